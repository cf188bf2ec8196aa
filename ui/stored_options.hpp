// The run's options as the options file and the settings folder give them,
// for the window's runs and the command line's alike.
#pragma once

#include "core/run.hpp"

namespace orvalde::ui {

// Reads the options file (throws SettingsError naming the file and the cell
// when a value cannot be read); the logs, locks and backups go under the
// settings folder.
RunOptions stored_run_options();

}  // namespace orvalde::ui
