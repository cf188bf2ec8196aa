#include "settings/options.hpp"

#include "settings/settings.hpp"
#include "settings/xlsx_reader.hpp"
#include "settings/xlsx_writer.hpp"
#include "text/utf8.hpp"

#include <cmath>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace orvalde::settings {

namespace {

std::string in_folder(const char* name) {
#ifdef _WIN32
    return data_folder() + "\\" + name;
#else
    return data_folder() + "/" + name;
#endif
}

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The value of `option` in its cell's text; throws naming the file, the
// cell and the text when it is none the option may take.
double read_number(const NumberOption& option, const std::string& text, const std::string& file) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    const bool low_ok = option.low_excluded ? value > option.low : value >= option.low;
    if (!in || !(in >> std::ws).eof() || !low_ok || !(value <= option.high) ||
        (option.whole && value != std::floor(value)))
        throw SettingsError("設定ファイル「" + file + "」の " + option.cell + "（" + option.what + "）の値「" + text +
                            "」が読めません。" + option.hint);
    return value;
}

// 1 or TRUE, 0 or FALSE (any case); `empty` for an empty cell.
bool read_flag(const FlagOption& option, const std::string& text, const std::string& file, bool empty) {
    const std::string value = upper_ascii(text);
    if (value.empty()) return empty;
    if (value == "1" || value == "TRUE") return true;
    if (value == "0" || value == "FALSE") return false;
    throw SettingsError("設定ファイル「" + file + "」の " + option.cell + "（" + option.what + "）の値「" + text +
                        "」が読めません。1 か 0 を入れてください。");
}

// The shortest decimal that reads back as the same number of seconds.
std::string seconds_as_minutes(std::chrono::seconds time_limit) {
    const long long seconds = time_limit.count();
    if (seconds % 60 == 0) return std::to_string(seconds / 60);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << static_cast<double>(seconds) / 60.0;
    return out.str();
}

constexpr double kGigabyte = 1024.0 * 1024.0 * 1024.0;

std::string bytes_as_gigabytes(std::uintmax_t bytes) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << static_cast<double>(bytes) / kGigabyte;
    return out.str();
}

}  // namespace

std::string options_file() { return in_folder("Options.xlsx"); }
std::string logs_folder() { return in_folder("logs"); }
std::string locks_folder() { return in_folder("locks"); }

StoredOptions load_run_options() {
    const std::string file = options_file();
    StoredOptions options;
    std::error_code ec;
    if (!std::filesystem::exists(path_from_utf8(file), ec)) return options;
    check_own_file(file);
    const auto cells = xlsx::read_active_sheet_cells(
        file, {stored_option::keep_going.cell, stored_option::time_limit_minutes.cell, stored_option::backup_runs.cell,
               stored_option::backup_gigabytes.cell, stored_option::engines.cell, stored_option::change_report.cell,
               stored_option::all_or_nothing.cell, stored_option::cells_compared.cell,
               stored_option::any_case_extensions.cell});
    options.keep_going = read_flag(stored_option::keep_going, cells[0], file, options.keep_going);
    options.change_report = read_flag(stored_option::change_report, cells[5], file, options.change_report);
    options.all_or_nothing = read_flag(stored_option::all_or_nothing, cells[6], file, options.all_or_nothing);
    options.any_case_extensions =
        read_flag(stored_option::any_case_extensions, cells[8], file, options.any_case_extensions);
    if (!cells[1].empty()) {
        const double minutes = read_number(stored_option::time_limit_minutes, cells[1], file);
        options.time_limit = std::chrono::seconds(std::max<long long>(1, std::llround(minutes * 60)));
    }
    if (!cells[2].empty())
        options.backup_runs = static_cast<std::size_t>(read_number(stored_option::backup_runs, cells[2], file));
    if (!cells[3].empty())
        options.backup_bytes = static_cast<std::uintmax_t>(
            std::llround(read_number(stored_option::backup_gigabytes, cells[3], file) * kGigabyte));
    if (!cells[4].empty())
        options.engines = static_cast<std::size_t>(read_number(stored_option::engines, cells[4], file));
    if (!cells[7].empty())
        options.cells_compared = static_cast<std::size_t>(read_number(stored_option::cells_compared, cells[7], file));
    return options;
}

bool load_any_case_extensions() noexcept {
    try {
        return load_run_options().any_case_extensions;
    } catch (const std::exception&) {
        return false;
    }
}

void save_run_options(const StoredOptions& options) {
    make_settings_folder(data_folder());
    xlsx::write_column_a(options_file(), {options.keep_going ? "1" : "0", seconds_as_minutes(options.time_limit),
                                          std::to_string(options.backup_runs), bytes_as_gigabytes(options.backup_bytes),
                                          std::to_string(options.engines), options.change_report ? "1" : "0",
                                          options.all_or_nothing ? "1" : "0", std::to_string(options.cells_compared),
                                          options.any_case_extensions ? "1" : "0"});
}

}  // namespace orvalde::settings
