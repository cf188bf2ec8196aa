// Undoing the last run of a working folder: its workbooks' originals put
// back from its backup.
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
    bool cut_short = false;        // the run did not end (the program was killed)
};

// The newest run in `working_folder`, unless it has been undone (only the
// last run of a folder can be undone, and only once), or, once it has been,
// the run before it if that one was cut short; nullopt when there is none.
// The caller holds the folder's lock (see FolderLock).
std::optional<UndoableRun> undoable_run(const std::filesystem::path& settings_folder,
                                        const std::filesystem::path& working_folder);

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
    // Entries of the record that name no file inside the working folder (an
    // absolute name, or one with ".."): nothing is written for them.
    std::vector<std::string> refused;
    // After this one, the run before it can be undone: it was cut short.
    bool earlier_cut_short = false;
};

// Undoes the run of `working_folder` that undoable_run names: every workbook still as the run
// saved it gets its original back, byte for byte, in the file the run wrote:
// through a symbolic link into the file it leads to, and into the file
// itself where it has other names (hard links), so that every name has the
// original again; otherwise through a copy beside it renamed over it. The run
// is then marked undone. nullopt when there is nothing to undo. The caller
// holds the folder's lock. Both throw BackupError naming the folder when the
// record of a run that may be the folder's newest cannot be read.
std::optional<RestoreResult> restore_last_run(const std::filesystem::path& settings_folder,
                                              const std::filesystem::path& working_folder);

// The same for the run whose backup is in `backup_folder`, newest or not:
// a run that puts back what it saved itself when it cannot finish all.
std::optional<RestoreResult> restore_run(const std::filesystem::path& backup_folder);

// What an undo did, in lines for the console and a message box.
std::string restore_report(const RestoreResult& result);

// What a program says of the folder's last run when that run was cut short
// (the program killed), before anything else is done in the folder: an
// all-or-nothing run is put back first, as it promised, and what that did is
// said; of an ordinary one, that it can be undone. "" when the last run
// ended. The caller holds the folder's lock. Throws BackupError when the
// all-or-nothing run's record cannot be read.
struct CutShortRun {
    std::string notice;   // "" when there is none
    bool failed = false;  // an all-or-nothing run's workbooks not all put back
};
CutShortRun finish_cut_short_run(const std::filesystem::path& settings_folder,
                                 const std::filesystem::path& working_folder);

}  // namespace orvalde
