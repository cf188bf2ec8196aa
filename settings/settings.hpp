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
// SettingsError when the path cannot be formed.
Locations locations();
std::string default_macro_book_path();

MacroNames load_macro_names();
void save_macro_names(const MacroNames& names);
// The stored path when the reference file exists (nullopt when its A1 is
// empty), otherwise the default path.
std::optional<std::string> resolve_macro_book_path();
void store_reference(const std::string& path);
void clear_reference();

}  // namespace orvalde::settings
