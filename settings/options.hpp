// The run's options, kept in a file of their own in the settings folder, and
// the folders a run keeps there: its logs and its folder locks.
#pragma once

#include "settings/settings_error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvalde::settings {

struct RunOptions {
    // Go on with the next workbook when one fails.
    bool keep_going = false;
    // How long one workbook's steps may take before the engine is ended.
    std::chrono::seconds time_limit{600};
    // The backups that make runs undoable: the newest runs that keep theirs,
    // and the space all of them may take (older runs go first beyond it).
    std::size_t backup_runs = 5;
    std::uintmax_t backup_bytes = std::uintmax_t{2} << 30;
    // How many engines share a run's workbooks.
    std::size_t engines = 1;
    friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// Options.xlsx in the settings folder: A1 keep going (1 or 0, TRUE or FALSE),
// A2 the time limit in minutes (a number above 0, fractions allowed), A3 the
// runs whose backups are kept (a whole number from 1), A4 the space of the
// backups in GB of 1024³ bytes (a number above 0, fractions allowed), A5 the
// number of engines (a whole number from 1). A missing file or an empty cell
// gives the default. Throws SettingsError naming the file and the cell when a
// value cannot be read.
std::string options_file();
RunOptions load_run_options();
void save_run_options(const RunOptions& options);

// <settings folder>/logs: one log file per run.
std::string logs_folder();
// <settings folder>/locks: the lock files of the working folders with a run.
std::string locks_folder();

}  // namespace orvalde::settings
