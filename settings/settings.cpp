/*
 * Works out where the settings live on this system and loads or stores the macro names and the
 * reference path there. The path rules are plain functions of the values handed to them;
 * locations() feeds them the environment and checks the resulting folder. Operations on the two
 * settings files begin with locations(), so that check runs again on each call. Loading then
 * checks the file before reading it, and saving makes the folder before writing.
 */
#include "settings/settings.hpp"

#include "settings/xlsx_reader.hpp"
#include "settings/xlsx_writer.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace orvalde::settings {

namespace {

bool is_set(const char* value) { return value != nullptr; }

// A lookup that fails counts as a missing file, since the error code is dropped and the result is
// then false.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path_from_utf8(path), ec);
}

}  // namespace

void make_settings_folder(const std::string& folder) {
    if (const std::error_code ec = make_private_folder(path_from_utf8(folder)))
        throw SettingsError("設定フォルダー「" + folder + "」を作れません: " + ec.message());
}

void check_own_file(const std::string& file) {
    if (const std::string why = not_own_reason(path_from_utf8(file)); !why.empty())
        throw SettingsError("設定ファイル「" + file + "」は使えません（" + why +
                            "）。自分だけが書き込めるファイルにしてください。");
}

void check_settings_folder(const std::string& folder) {
    if (const std::string why = untrusted_folder_reason(path_from_utf8(folder)); !why.empty())
        throw SettingsError("設定フォルダー「" + folder + "」は使えません（" + why +
                            "）。ほかのユーザーが中身を変えられるフォルダーの設定やバックアップは使いません。");
}

Locations windows_locations() { return {"C:\\VORTAN", "C:\\VORTAN\\MACROs.xlsx", "C:\\VORTAN\\Setting.xlsx"}; }

std::optional<std::string> windows_default_macro_book_path(const char* homedrive, const char* homepath) {
    if (!is_set(homedrive) || !is_set(homepath)) return std::nullopt;
    return std::string(homedrive) + homepath + "\\AppData\\Roaming\\Microsoft\\Excel\\XLSTART\\PERSONAL.XLSB";
}

std::optional<Locations> unix_locations(const char* xdg_config_home, const char* home) {
    std::string config;
    // A relative or empty XDG_CONFIG_HOME is to be ignored.
    if (xdg_config_home && xdg_config_home[0] == '/')
        config = xdg_config_home;
    else if (home && home[0] != '\0')
        config = std::string(home) + "/.config";
    else
        return std::nullopt;
    while (config.size() > 1 && config.back() == '/') config.pop_back();
    const std::string folder = config + "/VORTAN";
    return Locations{folder, folder + "/MACROs.xlsx", folder + "/Setting.xlsx"};
}

Locations locations() {
#ifdef _WIN32
    Locations l = windows_locations();
#else
    auto found = unix_locations(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!found)
        throw SettingsError(
            "設定フォルダーの場所を決められません: 環境変数 XDG_CONFIG_HOME も HOME も設定されていません");
    Locations l = std::move(*found);
#endif
    check_settings_folder(l.folder);
    return l;
}

std::string data_folder() {
#ifdef _WIN32
    const char* local = std::getenv("LOCALAPPDATA");
    // A relative value is refused like an unset one, as it would make the folder depend on the
    // current directory.
    if (!local || !path_from_utf8(local).is_absolute())
        throw SettingsError(
            "ログとバックアップのフォルダーの場所を決められません: 環境変数 LOCALAPPDATA が設定されていません");
    return std::string(local) + "\\Orvalde";
#else
    return locations().folder;
#endif
}

std::string default_macro_book_path() {
#ifdef _WIN32
    const auto p = windows_default_macro_book_path(std::getenv("HOMEDRIVE"), std::getenv("HOMEPATH"));
    if (!p)
        throw SettingsError(
            "個人用マクロブックの場所を決められません: 環境変数 HOMEDRIVE または HOMEPATH が設定されていません");
    return *p;
#else
    return locations().folder + "/PERSONAL.ods";
#endif
}

MacroNames load_macro_names() {
    const std::string file = locations().macro_names_file;
    if (!exists(file)) return {};
    check_own_file(file);
    const auto v = xlsx::read_active_sheet_cells(file, {"A1", "A2", "A3"});
    // The reader returns one value per requested cell, in order, so the three indexes exist even
    // when cells are empty.
    return {v[0], v[1], v[2]};
}

void save_macro_names(const MacroNames& names) {
    const Locations l = locations();
    make_settings_folder(l.folder);
    xlsx::write_column_a(l.macro_names_file, {names[0], names[1], names[2]});
}

// A missing file and an empty A1 mean different things. After clear_reference the default path
// applies, while store_reference("") leaves a workbook without A1, which gives nullopt here.
std::optional<std::string> resolve_macro_book_path() {
    const std::string file = locations().reference_file;
    if (!exists(file)) return default_macro_book_path();
    check_own_file(file);
    std::string path = xlsx::read_active_sheet_cells(file, {"A1"})[0];
    if (path.empty()) return std::nullopt;
    return path;
}

void store_reference(const std::string& path) {
    const Locations l = locations();
    make_settings_folder(l.folder);
    xlsx::write_column_a(l.reference_file, {path});
}

void clear_reference() {
    const std::string file = locations().reference_file;
    std::error_code ec;
    // Removing a file that is not there sets no error, so clearing twice succeeds.
    std::filesystem::remove(path_from_utf8(file), ec);
    if (ec) throw SettingsError("参照設定ファイル「" + file + "」を削除できません: " + ec.message());
}

}  // namespace orvalde::settings
