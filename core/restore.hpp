// Undoing the last run: its workbooks' originals put back from its backup.
#pragma once

#include "core/backup_store.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalde {

// What an undo would do, for the question put to the user first.
struct UndoableRun {
    std::filesystem::path folder;  // the run's backup folder
    std::string working_folder;    // UTF-8
    std::size_t workbooks = 0;     // workbooks the run saved and an undo would put back
};

// The newest run, unless it has been undone (only the last run can be undone,
// and only once); nullopt when there is none.
std::optional<UndoableRun> undoable_run(const std::filesystem::path& settings_folder);

struct RestoreResult {
    std::filesystem::path folder;  // the run's backup folder
    std::string working_folder;    // UTF-8
    std::size_t restored = 0;      // workbooks put back as they were before the run
    // Workbooks changed since the run saved them (or gone): left as they are,
    // their originals stay in `folder`. Names as the run list had them.
    std::vector<std::string> changed_since;
    // Workbooks that could not be put back, one Japanese message each; the
    // run stays undoable so that another undo retries them.
    std::vector<std::string> failed;
};

// Undoes the newest run: every workbook still as the run saved it gets its
// original back, byte for byte, through a copy beside it renamed over it.
// The run is then marked undone. nullopt when there is nothing to undo.
// Both throw BackupError naming the folder when the newest run's record
// cannot be read.
std::optional<RestoreResult> restore_last_run(const std::filesystem::path& settings_folder);

}  // namespace orvalde
