/*
 * Building a Trial does the whole trial: it copies the targets into a new temporary folder, notes
 * each original's facts, runs the request there and compares each copy with those facts to see
 * what was saved. The console output passes through a stream that puts the user's folder in place
 * of the temporary one. apply() works from the saved flags and the copies, so it needs the Trial
 * still alive: the destructor deletes the folder. apply_report() turns the outcome into text.
 */
#include "core/trial_run.hpp"

#include "core/folder_lock.hpp"
#include "core/run_backup.hpp"
#include "core/workbooks.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <sstream>

namespace orvalde {

namespace fs = std::filesystem;

namespace {

// The search goes on behind the inserted text, so an original path that happens to contain the
// copies' path is not replaced again. `copies` must not be empty, which would match everywhere.
void rename_copies(std::string& text, const std::string& copies, const std::string& originals) {
    for (std::size_t at = 0; (at = text.find(copies, at)) != std::string::npos; at += originals.size())
        text.replace(at, copies.size(), originals);
}

// The trial's console: what names a copy names the user's workbook instead.
class CopiesRenamed : public std::ostream {
public:
    // The base class is built before buffer_, so it only gets the buffer's address here; nothing
    // can be written until both exist.
    CopiesRenamed(std::ostream& target, std::string copies, std::string originals)
        : std::ostream(&buffer_), buffer_(target, std::move(copies), std::move(originals)) {}
    // Passes on text written since the last flush; buffer_ is still alive while this body runs.
    ~CopiesRenamed() override { buffer_.pubsync(); }
    CopiesRenamed(const CopiesRenamed&) = delete;
    CopiesRenamed& operator=(const CopiesRenamed&) = delete;

private:
    // Holds back what is written until a flush, so that a path put together from several writes is
    // whole when it is searched for.
    class Buffer : public std::stringbuf {
    public:
        Buffer(std::ostream& target, std::string copies, std::string originals)
            : target_(target), copies_(std::move(copies)), originals_(std::move(originals)) {}

    protected:
        int sync() override {
            std::string text = str();
            if (text.empty()) return 0;
            rename_copies(text, copies_, originals_);
            target_ << text << std::flush;
            // Empties the buffer, else the next flush would write the same text again.
            str("");
            return 0;
        }

    private:
        std::ostream& target_;
        std::string copies_, originals_;
    };
    Buffer buffer_;
};

// A folder that cannot be listed gives an empty loop. An error while stepping through it throws,
// and new_trial_folder() turns that into a RunError.
void remove_trials_of_ended_processes(const fs::path& temp) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temp, error)) {
        const std::string name = path_to_utf8(entry.path().filename());
        constexpr std::string_view prefix = "orvalde-trial-";
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        unsigned long owner = 0;
        // The number must be followed by a hyphen: "orvalde-trial-1234-x" gives owner 1234, while
        // "orvalde-trial-1234" and "orvalde-trial-x" are passed over.
        const auto [end, parse_error] = std::from_chars(rest.data(), rest.data() + rest.size(), owner);
        const bool numbered =
            parse_error == std::errc{} && end != rest.data() && end != rest.data() + rest.size() && *end == '-';
        // Copies of a process that still runs may be in use, and that includes other trials of
        // this process.
        if (!numbered || process_running(owner)) continue;
        std::error_code ignored;
        // A folder that fails the ownership check stays; a failed removal is ignored, as it must
        // not stop the new trial.
        if (not_own_reason(entry.path()).empty()) fs::remove_all(entry.path(), ignored);
    }
}

// In the user's own temporary folder, so that no other user reads the
// copies; named after this process, so that the next trial removes the
// copies of one that was killed.
fs::path new_trial_folder() {
    try {
        const fs::path temp = private_temp_folder();
        remove_trials_of_ended_processes(temp);
        // The hyphen after the process number is what remove_trials_of_ended_processes() looks
        // for; the two must change together.
        return make_unique_folder(temp, "orvalde-trial-" + std::to_string(current_process_id()) + "-");
    } catch (const std::system_error& e) {
        throw RunError("試し実行の一時フォルダーを作れません（" + std::string(e.what()) + "）。");
    }
}

}  // namespace

Trial::Trial(const RunRequest& request, ExcelHost& host, RunControl& control, RunOptions options, std::ostream& out,
             std::ostream& err)
    : working_folder_(request.working_folder), folder_(new_trial_folder()) {
    // The macro book is never a target, in a trial as in a run.
    std::vector<std::string> targets = request.run_list;
    // The resolver may be unset, or give no path or an empty one; the run list then stays as it
    // is.
    if (request.settings.resolve_macro_book_path)
        if (const auto book = request.settings.resolve_macro_book_path(); book && !book->empty())
            targets = without_macro_book(targets, request.working_folder, *book);

    RunRequest trial = request;
    trial.working_folder = folder_;
    trial.run_list.clear();
    for (const auto& name : targets) {
        // apply() finds the copy again with the same backup_path() call, so both must use the same
        // folder and name. The name may lie in a subfolder, hence the parent folders made next.
        const fs::path copy = backup_path(folder_, working_folder_, name);
        std::error_code ec;
        fs::create_directories(copy.parent_path(), ec);
        const auto facts = copy_with_facts(written_file(working_folder_ / path_from_utf8(name)), copy, ec);
        // A workbook that cannot be copied is left out of the copies: the
        // trial's run says it is missing, naming it.
        workbooks_.push_back({name, facts.value_or(FileFacts{}), false});
        // The console names the copy as the run list names the workbook.
        const bool inside = copy.lexically_normal() == (folder_ / path_from_utf8(name)).lexically_normal();
        // Each target adds one entry to workbooks_ and one to trial.run_list, so the same index
        // means the same workbook in both; the comparison after the run relies on it.
        trial.run_list.push_back(inside ? name : path_to_utf8(copy.lexically_relative(folder_)));
    }
    // `options` is the trial's own copy, so the caller's backup and lock settings stay as they
    // were.
    options.backups = BackupSetup{};
    options.all_or_nothing = false;
    options.lock_folder.clear();
    options.shard_lock_folder.clear();
    {
        // Messages name the folder of the copies as the user's folder.
        const std::string copies = path_to_utf8(folder_ / ""),
                          originals = path_to_utf8(fs::absolute(working_folder_) / "");
        // Both paths end in a separator, so a folder whose name merely begins like the copies'
        // folder does not match. The streams last until the end of this block, where their
        // destructors write out what is left.
        CopiesRenamed trial_out(out, copies, originals), trial_err(err, copies, originals);
        summary_ = controlled_run(trial, host, control, options, trial_out, trial_err);
        // The summary's texts do not go through the two streams, so they are renamed separately.
        for (auto& failure : summary_.failures) rename_copies(failure.message, copies, originals);
        rename_copies(summary_.error, copies, originals);
    }

    std::map<std::string, bool> failed;
    for (const auto& f : summary_.failures) failed[f.workbook] = true;
    for (std::size_t i = 0; i < workbooks_.size(); ++i) {
        // Failures carry the name the trial ran under, which can differ from the user's name in
        // workbooks_.
        if (failed.contains(trial.run_list[i])) continue;
        std::error_code ec;
        const auto now = file_facts(folder_ / path_from_utf8(trial.run_list[i]), ec);
        // Saved means that the copy's facts differ from those noted at copying. A workbook that
        // ran without failing but left its copy as it was does not count, and apply() passes it
        // over.
        workbooks_[i].saved = now && *now != workbooks_[i].original;
    }
}

// The error code keeps the removal from throwing out of the destructor.
Trial::~Trial() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::size_t Trial::saved() const {
    std::size_t n = 0;
    for (const auto& w : workbooks_) n += w.saved ? 1 : 0;
    return n;
}

ApplyResult Trial::apply(const BackupSetup& backups, const fs::path& lock_folder) const {
    ApplyResult result;
    // Declared before `backup`, so the lock is released after the backup object is gone, also when
    // something throws.
    std::optional<FolderLock> lock;
    if (!lock_folder.empty()) lock.emplace(lock_folder, working_folder_);
    if (backups.settings_folder.empty())
        throw RunError(
            "試し実行の結果を保存するには、元のファイルのバックアップが必要です（設定フォルダーがありません）。");
    prune_backups(backups.settings_folder, backups.limits);
    RunBackup backup(backups.settings_folder, working_folder_, EngineSave::replaces_file);
    {
        std::vector<fs::path> workbooks;
        for (const auto& w : workbooks_)
            if (w.saved) workbooks.push_back(working_folder_ / path_from_utf8(w.workbook));
        // Done before the loop below makes temporary files of its own beside the same workbooks.
        remove_copies_left_beside(workbooks);
    }
    for (const auto& w : workbooks_) {
        if (!w.saved) continue;
        const fs::path file = written_file(working_folder_ / path_from_utf8(w.workbook));
        std::error_code ec;
        const auto now = file_facts(file, ec);
        // A missing or unreadable original counts as changed too. The check comes right before the
        // backup, so that edits made since the trial are not overwritten.
        if (!now || *now != w.original) {
            result.changed_since.push_back(w.workbook);
            continue;
        }
        backup.keep_original(w.workbook);  // throws: nothing more is written
        // The result is first copied to a name beside the original and then renamed over it: the
        // slow copying never touches the original, and the rename stays within one folder.
        const fs::path temporary = unused_beside(file, "apply");
        if (!copy_with_facts(backup_path(folder_, working_folder_, w.workbook), temporary, ec)) {
            result.failed.push_back("ブック「" + w.workbook + "」に試し実行の結果を保存できません（" + ec.message() +
                                    "）。");
            continue;
        }
        fs::rename(temporary, file, ec);
        if (ec) {
            fs::remove(temporary, ec);
            result.failed.push_back("ブック「" + w.workbook + "」に試し実行の結果を保存できません（" + ec.message() +
                                    "）。");
            continue;
        }
        // Recorded only after the rename went through; a workbook whose copy or rename failed has
        // moved on to the next one by now.
        backup.record_saved(w.workbook);
        ++result.applied;
    }
    backup.finish();
    // Pruned a second time so that the backup just made counts towards the limits.
    prune_backups(backups.settings_folder, backups.limits);
    std::error_code ec;
    // The folder is named only when it exists now; otherwise the field stays empty and
    // apply_report() leaves out its sentence about the backup.
    if (fs::exists(backup.folder(), ec)) result.backup_folder = path_to_utf8(backup.folder());
    return result;
}

// The count is given even when it is 0. Entries of changed_since are bare names, those of `failed`
// whole messages, so each is listed as it stands. The text has no line break at its end.
std::string apply_report(const ApplyResult& result) {
    std::string text = std::to_string(result.applied) + " 件のブックに試し実行の結果を保存しました。";
    if (!result.backup_folder.empty())
        text += "元のファイルはバックアップフォルダー「" + result.backup_folder + "」にあります（ツール → 元に戻す）。";
    if (!result.changed_since.empty()) {
        text += "\n\n次のブックは試し実行のあとで変更されたため、保存していません。";
        for (const auto& workbook : result.changed_since) text += "\n・" + workbook;
    }
    if (!result.failed.empty()) {
        text += "\n\n次のブックは保存できませんでした。";
        for (const auto& message : result.failed) text += "\n・" + message;
    }
    return text;
}

}  // namespace orvalde
