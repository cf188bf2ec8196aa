// The run's options as the options file and the settings folder give them,
// for the window's runs and the command line's alike.
#pragma once

#include "core/run_request.hpp"

#include <cstddef>

namespace orvalde::app {

// Reads the options file (throws SettingsError naming the file and the cell
// when a value cannot be read); the logs, locks and backups go under the
// settings folder.
RunOptions stored_run_options();

// The engines the options file asks for, at most max_engines(); 1 when it
// cannot be read (the run then says why).
std::size_t stored_engines() noexcept;

}  // namespace orvalde::app
