// The backup of one run: each workbook's original kept before the run saves
// it, so that the run can be undone; and the bound on the space all runs'
// backups take.
#pragma once

#include "core/backup_store.hpp"
#include "core/file_lock.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalde {

// How an engine's save treats the file it saves to. Only a save that writes a
// new file and renames it over the old one leaves a hard link to the
// original with the original bytes.
enum class EngineSave {
    replaces_file,
    rewrites_in_place,
};

// The bound on the space of the backups: the newest `keep_runs` runs stay,
// older ones are removed, and then the oldest go first while all backups
// together take more than `max_bytes`. Never removed: a run going on, and the
// last finished run of each working folder (so also the one before a run
// going on in that folder), and the newest run.
struct BackupLimits {
    std::size_t keep_runs = 5;
    std::uintmax_t max_bytes = std::uintmax_t{2} << 30;
};

// How a run keeps its backups.
struct BackupSetup {
    std::filesystem::path settings_folder;  // empty: the run keeps none
    // Unset: as the run's engine says it saves.
    std::optional<EngineSave> engine_save;
    BackupLimits limits;
};

class RunBackup {
public:
    // Makes the run's folder under `<settings folder>/backups` and its
    // manifest, and marks the run as going on until finish(). Throws
    // BackupError naming the folder when it cannot: call it before the run
    // changes anything.
    RunBackup(const std::filesystem::path& settings_folder, const std::filesystem::path& working_folder,
              EngineSave engine_save);
    // Ends the backup as finish() does, reporting nothing.
    ~RunBackup();
    RunBackup(const RunBackup&) = delete;
    RunBackup& operator=(const RunBackup&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // Before the workbook (named relative to the working folder) is saved:
    // keeps its original, as a hard link where the engine's save replaces
    // the file and the file system allows it, else as a copy. Throws
    // BackupError naming the workbook and the folder; then the workbook must
    // not be saved. A workbook kept before in this run keeps its first original.
    void keep_original(const std::string& workbook);
    // After the workbook's save succeeded: records the file as saved (one
    // saved with the bytes it had keeps no backup: there is nothing to undo).
    // Throws BackupError when the save turns out to have rewritten the linked
    // original in place.
    void record_saved(const std::string& workbook);
    // At the end of the run, however it ended: drops the originals of the
    // workbooks whose save was not recorded and that are on disk as they
    // were (a save that failed after writing keeps its original), and the
    // whole folder when no workbook was saved. Throws BackupError when the
    // manifest cannot be written.
    void finish();
    // After finish(): the workbooks the run saved whose originals are not in
    // its folder as they were kept (the folder removed meanwhile by hand or
    // by another program): an undo cannot bring them back.
    std::vector<std::string> lost_originals() const;

private:
    // The whole manifest, written beside and renamed over the old one.
    void write();
    // One event of the run, appended to the manifest (so that the writing
    // grows with the run, not with its square).
    std::error_code append(const ManifestEntry& entry);
    BackupError write_failure(const std::error_code& error) const;

    // Lanes of one run keep and record their workbooks side by side.
    std::mutex mutex_;
    std::filesystem::path folder_;
    std::filesystem::path working_folder_;
    EngineSave engine_save_;
    Manifest manifest_;
    std::vector<bool> linked_;  // per entry: kept as a hard link
    bool finished_ = false;
    bool rewrite_ = false;            // an append failed: the next write is whole
    std::unique_ptr<FileLock> mark_;  // held while the run goes on
};

// Applies the bound; returns the run folders removed.
std::vector<std::filesystem::path> prune_backups(const std::filesystem::path& settings_folder,
                                                 const BackupLimits& limits);

}  // namespace orvalde
