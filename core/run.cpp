#include "core/run.hpp"

#include "core/change_report.hpp"
#include "core/folder_lock.hpp"
#include "core/macro_name.hpp"
#include "core/restore.hpp"
#include "core/run_lanes.hpp"
#include "core/run_log.hpp"
#include "core/workbooks.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace orvalde {

namespace {

// Stores the names, checks them and finds the macro book. nullopt, said on
// `out`, when no name is given. What the engine would refuse about the
// files ends the run before an instance starts.
std::optional<Prepared> prepare(const RunRequest& request, const ExcelHost& host, std::ostream& out) {
    const std::optional<std::string> macro_book_path = request.settings.resolve_macro_book_path();
    request.settings.save_macro_names(request.names);

    Prepared prepared;
    for (const auto& n : request.names)
        if (!n.empty()) prepared.given.push_back(n);
    if (prepared.given.empty()) {
        out << "マクロを入力してください" << std::endl;
        return std::nullopt;
    }
    for (const auto& n : prepared.given)
        if (!is_plain_macro_name(n))
            throw RunError("マクロ名「" + n +
                           "」は使えません。マクロ名には文字・数字・_ だけを使い、"
                           "モジュール名とは . でつないでください。");
    if (!macro_book_path || macro_book_path->empty())
        throw RunError("個人用マクロブックの参照先が空です。「参照設定」でパスを設定してください。");
    prepared.macro_book = *macro_book_path;
    // Saving the macro book as a target would run it over itself.
    prepared.run_list = distinct_files(
        without_macro_book(request.run_list, request.working_folder, prepared.macro_book), request.working_folder);
    std::vector<NamedFile> files{{prepared.macro_book, prepared.macro_book}};
    for (const auto& workbook : prepared.run_list)
        files.push_back({workbook, path_to_utf8(request.working_folder / path_from_utf8(workbook))});
    if (const std::string refused = host.refused_before_run(files); !refused.empty()) throw RunError(refused);
    return prepared;
}

// Ends the run's backup, however the run ended: drops the originals of what
// was not saved, keeps the backups within their bound and says where this
// run's are.
void end_backup(RunBackup& backup, const BackupSetup& setup, RunLog* log, RunSummary& summary, std::ostream& out,
                std::ostream& err) {
    // What follows goes on a line of its own; the failing workbook's line
    // stays without OK.
    auto own_line = [&] {
        // The flag is cleared with the line break, so further calls add no blank lines.
        if (!summary.line_open) return;
        out << std::endl;
        summary.line_open = false;
    };
    try {
        // Comes first because finish() settles which entries count as saved, which
        // lost_originals() reads, and releases the mark of a run going on. A failure is reported
        // and the steps below still run.
        backup.finish();
    } catch (const BackupError& e) {
        own_line();
        report_failure(out, err, e.what());
    }
    // This run's folder now counts towards the bound. With keep_runs at 5 and six runs on disk,
    // the oldest that may be removed goes; the newest run and the last finished one of each
    // working folder stay.
    prune_backups(setup.settings_folder, setup.limits);
    if (const std::vector<std::string> lost = backup.lost_originals(); !lost.empty()) {
        summary.backup_loss = "バックアップフォルダー「" + path_to_utf8(backup.folder()) +
                              "」が実行中に消されたため、次のブックの元のファイルがありません。元に戻せません:";
        for (const auto& workbook : lost) summary.backup_loss += " " + workbook;
        own_line();
        report_failure(out, err, summary.backup_loss);
    }
    std::error_code ec;
    // finish() removes the folder when no workbook was saved; backup_folder then stays empty and
    // no backup line is written.
    if (!std::filesystem::exists(backup.folder(), ec)) return;
    summary.backup_folder = path_to_utf8(backup.folder());
    own_line();
    out << "バックアップ: " << summary.backup_folder << std::endl;
    if (log)
        log->add(LogEntry{std::chrono::system_clock::now(), summary.backup_folder, "バックアップ", 0,
                          "保存したブックの元のファイル（ツール → 元に戻す）"});
}

// The folder's last run cut short: an all-or-nothing one is put back whole
// before this run starts, as it promised; of an ordinary one, the console
// says that it can be undone.
void finish_cut_short(const std::filesystem::path& settings_folder, const std::filesystem::path& working_folder,
                      std::ostream& out) {
    const CutShortRun cut = finish_cut_short_run(settings_folder, working_folder);
    if (cut.notice.empty()) return;
    out << cut.notice << std::endl;
    if (cut.failed)
        throw BackupError(
            "前回の実行で保存したブックを元に戻せないため、実行しません。もう一度実行すると、やり直します。");
}

// All or nothing: the workbooks the run saved get their originals back.
void roll_back(const RunBackup& backup, RunSummary& summary, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::exists(backup.folder(), ec)) return;  // nothing was saved
    try {
        // Needs the manifest as finish() left it, so end_backup has to come before. Workbooks that
        // could not be put back are part of the report, while an unreadable record arrives as
        // BackupError.
        const auto result = restore_run(backup.folder());
        if (!result) return;
        summary.rolled_back = "すべてのブックを処理できなかったため、この実行で保存したブックを元に戻しました: " +
                              restore_report(*result);
    } catch (const BackupError& e) {
        summary.rolled_back = std::string("この実行で保存したブックを元に戻せません: ") + e.what();
    }
    // A failed run's summary is not said; this is.
    if (summary.end == RunEnd::failed) report_failure(out, err, summary.rolled_back);
}

// Counts what the macros changed for the summary and writes the change
// report beside the log, however the run ended, when there is something to
// report; said on the console.
void end_changes(const ChangeReport& report, const RunLog* log, RunSummary& summary, std::ostream& out,
                 std::ostream& err) {
    const std::vector<WorkbookChanges> workbooks = report.workbooks();
    for (const auto& w : workbooks)
        summary.changes.push_back({w.workbook, w.cell_count(),
                                   w.sheets_added.size() + w.sheets_removed.size() + w.sheets_renamed.size(),
                                   w.unread.empty() && w.not_compared.empty()});
    // Without anything to say there is no report.
    if (!log || std::none_of(workbooks.begin(), workbooks.end(), [](const WorkbookChanges& w) {
            return w.any() || !w.not_compared.empty() || !w.unread.empty();
        }))
        return;
    const std::filesystem::path file = change_report_file(log->file());
    std::size_t left_out = 0;
    try {
        left_out = write_change_report(file, report);
    } catch (const RunError& e) {
        if (summary.line_open) out << std::endl;
        summary.line_open = false;
        report_failure(out, err, e.what());
        return;
    }
    summary.change_report = path_to_utf8(file);
    // A run that did not end well says it among its summary's lines.
    if (summary.end == RunEnd::finished && ended_well(summary))
        out << "変更の一覧: " << summary.change_report << std::endl;
    if (left_out > 0)
        out << "変更の一覧に載せきれなかった " << left_out << " 行は省略しました（集計のシートは全件です）。"
            << std::endl;
}

}  // namespace

RunSummary controlled_run(const RunRequest& request, ExcelHost& host, RunControl& control, const RunOptions& options,
                          std::ostream& out, std::ostream& err) {
    RunSummary summary;
    summary.total = request.run_list.size();
    std::optional<RunLog> log;
    std::optional<RunBackup> backup;
    // Held until an all-or-nothing run has put back what it saved.
    std::optional<FolderLock> lock, shard_lock;
    std::optional<ChangeReport> changes;
    auto failed = [&](const std::string& message) {
        // An abort that cut the engine's start short is a stop, not a failure.
        if (control.aborted()) {
            summary.end = RunEnd::stopped;
            return;
        }
        summary.end = RunEnd::failed;
        summary.error = message;
        report_failure(out, err, message);
    };
    try {
        const std::optional<Prepared> prepared = prepare(request, host, out);
        if (!prepared) return summary;
        summary.total = prepared->run_list.size();
        if (!options.lock_folder.empty()) {
            const bool shard = !options.shard_lock_folder.empty();
            lock.emplace(options.lock_folder, request.working_folder,
                         shard ? FolderLock::Kind::shared : FolderLock::Kind::alone);
            if (shard) shard_lock.emplace(options.shard_lock_folder, request.working_folder);
        }
        if (!options.log_folder.empty()) {
            log.emplace(options.log_folder);
            summary.log_file = path_to_utf8(log->file());
        }
        if (options.all_or_nothing && options.backups.settings_folder.empty())
            throw RunError(
                "「1 件でも失敗したら、保存したブックをすべて元に戻す」には、元のファイルのバックアップが必要です（設定フォルダーがありません）。");
        // Before the engine starts: a backup that cannot be made changes nothing.
        if (!options.backups.settings_folder.empty()) {
            finish_cut_short(options.backups.settings_folder, request.working_folder, out);
            prune_backups(options.backups.settings_folder, options.backups.limits);
            const EngineSave engine_save = options.backups.engine_save.value_or(
                host.save_replaces_file() ? EngineSave::replaces_file : EngineSave::rewrites_in_place);
            backup.emplace(options.backups.settings_folder, request.working_folder, engine_save);
            if (options.all_or_nothing) std::ofstream(all_or_nothing_mark(backup->folder())) << "1\n";
        }
        if (options.compare_cells) changes.emplace(options.compare_bound);
        run_workbooks({*prepared, request, host, control, options, log ? &*log : nullptr, backup ? &*backup : nullptr,
                       changes ? &*changes : nullptr, out, err, summary});
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("予期しないエラーが発生しました");
    }
    if (backup) end_backup(*backup, options.backups, log ? &*log : nullptr, summary, out, err);
    if (changes) end_changes(*changes, log ? &*log : nullptr, summary, out, err);
    if (backup && options.all_or_nothing && summary.end != RunEnd::nothing_to_do && !ended_well(summary))
        roll_back(*backup, summary, out, err);
    if (summary.end != RunEnd::failed)
        for (const auto& line : summary_lines(summary)) out << line << std::endl;
    return summary;
}

// A lost original spoils a finished run even without failures, because it can no longer be undone
// in full.
bool ended_well(const RunSummary& summary) {
    return summary.end == RunEnd::nothing_to_do ||
           (summary.end == RunEnd::finished && summary.failures.empty() && summary.backup_loss.empty());
}

std::vector<std::string> summary_lines(const RunSummary& summary) {
    std::vector<std::string> lines;
    const std::size_t done = summary.ok + summary.failures.size();
    if (ended_well(summary)) return lines;
    switch (summary.end) {
        case RunEnd::nothing_to_do:
            return lines;
        case RunEnd::finished:
            break;
        case RunEnd::stopped:
            lines.push_back("実行を中止しました。" + std::to_string(summary.total) + " 件中 " + std::to_string(done) +
                            " 件のブックを処理しました。");
            break;
        case RunEnd::failed:
            lines.push_back("エラーのため実行を終了しました。" + std::to_string(summary.total) + " 件中 " +
                            std::to_string(summary.ok) + " 件のブックを処理しました。");
            lines.push_back(summary.error);
            break;
    }
    if (!summary.failures.empty()) {
        lines.push_back("成功 " + std::to_string(summary.ok) + " 件、失敗 " + std::to_string(summary.failures.size()) +
                        " 件");
        for (const auto& f : summary.failures)
            lines.push_back(names_workbook(f.message, f.workbook) ? f.message : f.workbook + ": " + f.message);
    }
    if (!summary.backup_loss.empty()) lines.push_back(summary.backup_loss);
    if (!summary.rolled_back.empty()) lines.push_back(summary.rolled_back);
    if (!summary.log_file.empty()) lines.push_back("ログ: " + summary.log_file);
    if (!summary.change_report.empty()) lines.push_back("変更の一覧: " + summary.change_report);
    return lines;
}

}  // namespace orvalde
