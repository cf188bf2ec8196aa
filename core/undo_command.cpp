/*
 * Two commands that write to the streams they are given and return an exit code. undo_command()
 * takes the folder's lock, restores the last run and turns exceptions into a reported failure.
 * runs_command() takes no lock and reads each kept run's manifest for one table row.
 */
#include "core/undo_command.hpp"

#include "core/folder_lock.hpp"
#include "core/restore.hpp"
#include "core/run_error.hpp"
#include "text/utf8.hpp"

#include <optional>
#include <string>

namespace orvalde {

namespace fs = std::filesystem;

namespace {

// "000012_20261215-224001" -> "2026-12-15 22:40:01"; the name as it is
// when it has another form.
std::string run_time(const fs::path& run_folder) {
    std::string name = path_to_utf8(run_folder.filename());
    const std::size_t mark = name.find('_');
    const std::string stamp = mark == std::string::npos ? "" : name.substr(mark + 1);
    // Fifteen characters are eight for the date, a hyphen at index 8 and six for the time. The
    // check also keeps the substr() calls below in range; whether the rest are digits is not
    // tested.
    if (stamp.size() != 15 || stamp[8] != '-') return name;
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " + stamp.substr(9, 2) + ":" +
           stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

}  // namespace

int undo_command(const fs::path& working_folder, const fs::path& settings_folder, const fs::path& lock_folder,
                 std::ostream& out, std::ostream& err) {
    try {
        // Lives inside the try block, so the lock is already released when the handler below
        // reports a failure.
        std::optional<FolderLock> lock;
        if (!lock_folder.empty()) lock.emplace(lock_folder, working_folder);
        const std::optional<RestoreResult> result = restore_last_run(settings_folder, working_folder);
        if (!result) {
            out << "フォルダー「" << path_to_utf8(fs::absolute(working_folder))
                << "」には、元に戻せる実行はありません。" << std::endl;
            return 0;
        }
        out << "フォルダー: " << result->working_folder << "\n" << restore_report(*result) << std::endl;
        // A partly done undo returns 1 as well, although some workbooks may have been put back.
        return result->changed_since.empty() && result->failed.empty() && result->refused.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        report_failure(out, err, e.what());
        return 1;
    }
}

int runs_command(const fs::path& settings_folder, std::ostream& out) {
    out << "番号\t日時\tブック\t元に戻した\tフォルダー\n";
    for (const RunFolder& run : list_runs(settings_folder)) {
        const std::optional<Manifest> manifest = read_manifest(run.path);
        out << run.number << '\t' << run_time(run.path) << '\t';
        // An unreadable record still gets a row with all five columns, so scripts can split each
        // line alike.
        if (!manifest) {
            out << "-\t-\t(記録を読めません: " << path_to_utf8(run.path) << ")\n";
            continue;
        }
        // The order decides: a run in progress shows as such whatever its manifest says, and a run
        // cut short but since undone shows as undone.
        const char* undone = run_in_progress(run.path) ? "実行中"
                             : manifest->undone        ? "はい"
                             : cut_short(run.path)     ? "中断"
                                                       : "いいえ";
        out << manifest->entries.size() << '\t' << undone << '\t' << manifest->working_folder << '\n';
    }
    out.flush();
    return 0;
}

}  // namespace orvalde
