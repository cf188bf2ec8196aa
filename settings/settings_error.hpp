// The error of the settings folder and files.
#pragma once

#include <stdexcept>

namespace orvalde::settings {

// A settings file or folder that cannot be located, read or written; the
// message names it.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace orvalde::settings
