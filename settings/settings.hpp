// The settings folder, the macro-names file, the reference file and the
// default macro-book path. Every operation opens and closes its file within
// the call; nothing is cached.
#pragma once

#include "settings/settings_error.hpp"
#include "text/macro_names.hpp"

#include <optional>
#include <string>

namespace orvalde::settings {

struct Locations {
    std::string folder;            // settings folder
    std::string macro_names_file;  // MACROs.xlsx
    std::string reference_file;    // Setting.xlsx
};

// The Windows rules, as pure functions of their inputs.
Locations windows_locations();
// nullopt when either variable is unset.
std::optional<std::string> windows_default_macro_book_path(const char* homedrive, const char* homepath);

// Elsewhere: VORTAN in the configuration folder ($XDG_CONFIG_HOME, else
// $HOME/.config); nullopt when neither variable is set.
std::optional<Locations> unix_locations(const char* xdg_config_home, const char* home);

// The rules of this system, from the current environment. Throw
// SettingsError when the path cannot be formed, or when the settings folder
// is not the user's own to trust (check_settings_folder).
Locations locations();

// The settings folder, and what it holds, is used only when nobody but the
// user can change it: the folder (and those above it) and every file read
// from it. Each throws SettingsError naming the folder or file and why.
void check_settings_folder(const std::string& folder);
void check_own_file(const std::string& file);
// Where the program keeps what it writes beyond the two settings files (the
// options, logs, backups and locks): the settings folder, except on Windows,
// where C:\VORTAN serves every account of the machine and what one account
// keeps of its workbooks goes to its own %LOCALAPPDATA%\Orvalde. Throws
// SettingsError when it cannot be formed.
std::string data_folder();
// Makes the settings folder (or one in it) readable by the user only.
void make_settings_folder(const std::string& folder);
std::string default_macro_book_path();

MacroNames load_macro_names();
void save_macro_names(const MacroNames& names);
// The stored path when the reference file exists (nullopt when its A1 is
// empty), otherwise the default path.
std::optional<std::string> resolve_macro_book_path();
void store_reference(const std::string& path);
void clear_reference();

}  // namespace orvalde::settings
