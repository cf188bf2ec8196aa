/*
 * Carries options between the cells of a settings workbook and the members of StoredOptions. A
 * descriptor gives an option's cell, kind, range, fallback and unit. Loading turns cell text into
 * a checked double and then into the member; saving goes the other way. each_option pairs
 * descriptors with members for both directions, so they cannot drift apart.
 */
#include "settings/options.hpp"

#include "settings/settings.hpp"
#include "settings/xlsx_reader.hpp"
#include "settings/xlsx_writer.hpp"
#include "text/utf8.hpp"

#include <cmath>
#include <concepts>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

namespace orvalde::settings {

namespace {

std::string in_folder(const char* name) {
#ifdef _WIN32
    return data_folder() + "\\" + name;
#else
    return data_folder() + "/" + name;
#endif
}

// Changes a to z only, whatever the locale; the bytes of other UTF-8 characters stay as they are.
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Never returns, which is why the readers below can end in a call to it without a return value.
[[noreturn]] void unreadable(const OptionDescriptor& option, const std::string& text, const std::string& file) {
    throw SettingsError("設定ファイル「" + file + "」の " + option.cell + "（" + option.what + "）の値「" + text +
                        "」が読めません。" + option.hint);
}

// 1 or TRUE, 0 or FALSE (any case).
double read_flag(const OptionDescriptor& option, const std::string& text, const std::string& file) {
    const std::string value = upper_ascii(text);
    if (value == "1" || value == "TRUE") return 1;
    if (value == "0" || value == "FALSE") return 0;
    unreadable(option, text, file);
}

double read_number(const OptionDescriptor& option, const std::string& text, const std::string& file) {
    std::istringstream in(text);
    // The classic locale keeps "." as the decimal sign whatever the program's locale is.
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    const bool low_ok = option.low_excluded ? value > option.low : value >= option.low;
    // Only white space may follow the number: "10 " passes, "10x" does not. For a whole option
    // "2.0" passes and "1.5" is refused.
    if (!in || !(in >> std::ws).eof() || !low_ok || !(value <= option.high) ||
        (option.kind == OptionKind::whole && value != std::floor(value)))
        unreadable(option, text, file);
    return value;
}

// The shortest decimal that reads back as the same value: "10", "1.5".
std::string value_text(const OptionDescriptor& option, double value) {
    if (option.kind == OptionKind::flag) return value != 0 ? "1" : "0";
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Fifteen digits hide the binary remainder: 0.1 is written as "0.1", where seventeen would
    // give "0.10000000000000001".
    out.precision(15);
    out << value;
    return out.str();
}

// std::unsigned_integral accepts bool too, but this plain function wins for a bool, so flags are
// never divided by a unit.
double file_value(const OptionDescriptor&, bool on) { return on ? 1 : 0; }
double file_value(const OptionDescriptor& option, std::unsigned_integral auto units) {
    return static_cast<double>(units) / option.stored_unit;
}
// count() is in the duration's own ticks, so stored_unit must be too: 90 seconds with a unit of 60
// give 1.5.
template <class Rep, class Period>
double file_value(const OptionDescriptor& option, std::chrono::duration<Rep, Period> duration) {
    return static_cast<double>(duration.count()) / option.stored_unit;
}

// Calls `each` with every option's descriptor and its member of `options`.
template <class Options, class Each>
void each_option(Options& options, Each each) {
    // A member left out here is neither loaded nor saved. One listed here must also be in
    // stored_option::all, or `values.at` in load_run_options throws.
    each(stored_option::keep_going, options.keep_going);
    each(stored_option::time_limit, options.time_limit);
    each(stored_option::backup_runs, options.backup_runs);
    each(stored_option::backup_gigabytes, options.backup_bytes);
    each(stored_option::engines, options.engines);
    each(stored_option::change_report, options.change_report);
    each(stored_option::cells_compared, options.cells_compared);
    each(stored_option::all_or_nothing, options.all_or_nothing);
    each(stored_option::any_case_extensions, options.any_case_extensions);
}

}  // namespace

std::string options_file() { return in_folder("Options.xlsx"); }
std::string logs_folder() { return in_folder("logs"); }
std::string locks_folder() { return in_folder("locks"); }

OptionValues load_options(std::span<const OptionDescriptor* const> options) {
    OptionValues values;
    // Fallbacks go in first, so every requested option has a value even without a file or with an
    // empty cell. The key is the descriptor's address: look values up with the same object, not a
    // copy.
    for (const OptionDescriptor* option : options) values[option] = option->fallback;
    const std::string file = options_file();
    std::error_code ec;
    if (!std::filesystem::exists(path_from_utf8(file), ec)) return values;
    check_own_file(file);
    std::vector<std::string> cells;
    for (const OptionDescriptor* option : options) cells.emplace_back(option->cell);
    const std::vector<std::string> texts = xlsx::read_active_sheet_cells(file, cells);
    for (std::size_t i = 0; i < options.size(); ++i) {
        const OptionDescriptor& option = *options[i];
        if (texts[i].empty()) continue;
        values[&option] =
            option.kind == OptionKind::flag ? read_flag(option, texts[i], file) : read_number(option, texts[i], file);
    }
    return values;
}

void save_options(const OptionValues& values) {
    std::vector<std::pair<std::string, std::string>> cells;
    for (const auto& [option, value] : values) cells.emplace_back(option->cell, value_text(*option, value));
    // The folder may not exist before the first save, so it is made ahead of the write.
    make_settings_folder(data_folder());
    xlsx::write_cells(options_file(), cells);
}

StoredOptions load_run_options() {
    const OptionValues values = load_options(stored_option::all);
    StoredOptions options;
    each_option(options, [&](const OptionDescriptor& option, auto& member) {
        member = stored_value<std::remove_reference_t<decltype(member)>>(option, values.at(&option));
    });
    return options;
}

void save_run_options(const StoredOptions& options) {
    OptionValues values;
    each_option(options, [&](const OptionDescriptor& option, const auto& member) {
        values[&option] = file_value(option, member);
    });
    save_options(values);
}

// False also stands for settings that cannot be read. The catch is needed because an exception
// leaving a noexcept function ends the program.
bool load_any_case_extensions() noexcept {
    try {
        return load_run_options().any_case_extensions;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace orvalde::settings
