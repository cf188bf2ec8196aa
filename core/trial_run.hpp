// A trial run: the macros run on copies of the workbooks in a folder of the
// trial's own, so that the working folder is never written; what they did
// shows in the console lines and the change report. Its results may then be
// saved over the originals, as a run would have saved them, with backups.
#pragma once

#include "core/backup_store.hpp"
#include "core/run.hpp"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvalde {

struct TrialWorkbook {
    std::string workbook;  // as the run list names it (relative to the working folder)
    FileFacts original;    // the original's bytes as the trial copied them
    bool saved = false;    // the trial ran it OK and saved its copy
};

// What saving a trial's results did.
struct ApplyResult {
    std::size_t applied = 0;
    // Originals changed since the trial copied them (or gone): left alone.
    std::vector<std::string> changed_since;
    // Workbooks whose result could not be saved, one Japanese message each.
    std::vector<std::string> failed;
    std::string backup_folder;  // UTF-8; "" when nothing was saved
};

class Trial {
public:
    // Copies the request's workbooks into a new temporary folder and runs
    // the request there with `options`, without backups (nothing of the
    // user's is written) and without all or nothing. The console lines name
    // the workbooks as the run list does.
    Trial(const RunRequest& request, ExcelHost& host, RunControl& control, RunOptions options, std::ostream& out,
          std::ostream& err);
    ~Trial();  // removes the copies
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;

    const RunSummary& summary() const { return summary_; }
    const std::vector<TrialWorkbook>& workbooks() const { return workbooks_; }
    const std::filesystem::path& working_folder() const { return working_folder_; }
    // Workbooks the trial saved, whose results apply() would save.
    std::size_t saved() const;

    // Saves each result the trial saved over its original, when the original
    // is still byte for byte what the trial copied, keeping the original in
    // a backup of its own run (settings folder of `backups`) so that undo
    // puts it back. Holds the folder's lock (in `lock_folder`, unless empty)
    // while it writes. Throws BackupError or FolderLockError when the backup
    // or the lock cannot be had; nothing is written then.
    ApplyResult apply(const BackupSetup& backups, const std::filesystem::path& lock_folder) const;

private:
    std::filesystem::path working_folder_;  // the user's
    std::filesystem::path folder_;          // the copies
    std::vector<TrialWorkbook> workbooks_;
    RunSummary summary_;
};

// What apply() did, in lines for the console and a message box.
std::string apply_report(const ApplyResult& result);

}  // namespace orvalde
