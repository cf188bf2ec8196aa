#include "core/run.hpp"

#include "core/folder_lock.hpp"
#include "core/instance_guard.hpp"
#include "core/run_log.hpp"
#include "core/workbooks.hpp"
#include "text/utf8.hpp"

#include <cstdio>
#include <system_error>

namespace orvalde {

namespace {

using Clock = std::chrono::steady_clock;

std::string absolute_target(const std::filesystem::path& working_folder, const std::string& name) {
    std::filesystem::path p = working_folder / path_from_utf8(name);
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
    if (ec) resolved = std::filesystem::absolute(p);
    return path_to_utf8(resolved);
}

// What the steps before any engine found.
struct Prepared {
    std::vector<std::string> given;  // the macro names given, in field order
    std::string macro_book;
    std::vector<std::string> run_list;  // without the macro book
};

// Stores the names, checks them and finds the macro book. nullopt, said on
// `out`, when no name is given.
std::optional<Prepared> prepare(const RunRequest& request, std::ostream& out) {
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
    prepared.run_list = without_macro_book(request.run_list, request.working_folder, prepared.macro_book);
    return prepared;
}

std::string duration_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + " 分";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " 秒";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f 秒", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string time_out_message(const TimeOut& t) {
    const std::string what = t.macro.empty() ? "の処理" : "のマクロ「" + t.macro + "」";
    return "ブック「" + t.workbook + "」" + what + "が制限時間（" + duration_text(t.limit) +
           "）を過ぎても終わらないため、表計算エンジンを終了しました。このブックは保存していません。";
}

// The run's engine instance with the macro book open, known to the control
// so that an abort or the time limit can end it.
class RunEngine {
public:
    RunEngine(ExcelHost& host, RunControl& control, const std::string& macro_book, std::ostream& out, std::ostream& err)
        : host_(host), control_(control), macro_book_(macro_book), instance_(host, out, err) {
        open();
    }
    // Before the guard ends the instance: no abort may reach it meanwhile.
    ~RunEngine() { control_.detach(); }
    RunEngine(const RunEngine&) = delete;
    RunEngine& operator=(const RunEngine&) = delete;

    InstanceHandle handle() const { return instance_.handle(); }
    WorkbookHandle macro_book() const { return macro_book_handle_; }

    // A fresh instance in place of one that a failure ended.
    void restart() {
        control_.detach();
        instance_.restart();
        open();
    }
    void end() {
        control_.detach();
        instance_.end();
    }

private:
    void open() {
        control_.attach(host_, instance_.handle());
        macro_book_handle_ = host_.open_macro_book(instance_.handle(), macro_book_);
    }

    ExcelHost& host_;
    RunControl& control_;
    const std::string& macro_book_;
    InstanceGuard instance_;
    WorkbookHandle macro_book_handle_;
};

// The workbooks of the list, one after another. Throws what ends the run.
class WorkbookLoop {
public:
    WorkbookLoop(const Prepared& prepared, const RunRequest& request, ExcelHost& host, RunControl& control,
                 const RunOptions& options, RunLog* log, RunBackup* backup, std::ostream& out, std::ostream& err,
                 RunSummary& summary)
        : prepared_(prepared),
          request_(request),
          host_(host),
          control_(control),
          options_(options),
          log_(log),
          backup_(backup),
          out_(out),
          err_(err),
          summary_(summary) {}

    void run() {
        out_ << "マクロを実行しています......." << std::endl;
        if (options_.progress.started) options_.progress.started(prepared_.run_list.size());
        if (control_.stop_requested()) {
            summary_.end = RunEnd::stopped;
            return;
        }
        // A failing step ends the instance without saving: the failing
        // workbook stays as it is on disk.
        RunEngine engine(host_, control_, prepared_.macro_book, out_, err_);
        bool stopped = false;
        for (std::size_t i = 0; i < prepared_.run_list.size(); ++i) {
            if (control_.stop_requested()) {
                stopped = true;
                break;
            }
            if (needs_restart_) {
                engine.restart();
                needs_restart_ = false;
            }
            if (options_.progress.workbook_started) options_.progress.workbook_started(i, prepared_.run_list[i]);
            if (!work_on(engine, prepared_.run_list[i])) {
                stopped = true;
                break;
            }
            if (options_.progress.workbook_ended) options_.progress.workbook_ended(i + 1);
        }
        summary_.end = stopped ? RunEnd::stopped : RunEnd::finished;
        if (!stopped) out_ << "マクロの実行が完了しました" << std::endl;
        engine.end();
    }

private:
    // One workbook; false when an abort cut it off.
    bool work_on(RunEngine& engine, const std::string& name) {
        out_ << name << " ......." << std::flush;
        const auto began = Clock::now();
        const auto began_at = std::chrono::system_clock::now();
        const std::string path = absolute_target(request_.working_folder, name);
        auto record = [&](const char* result, const std::string& message) {
            const std::chrono::duration<double> took = Clock::now() - began;
            if (log_) log_->add(LogEntry{began_at, path, result, took.count(), message});
        };
        std::optional<WorkbookHandle> target;
        bool saved = false;
        try {
            control_.arm(name, options_.time_limit);
            target = host_.open_workbook(engine.handle(), path);
            if (!request_.sheet_name.empty()) host_.select_sheet(*target, request_.sheet_name);
            const WorkbookHandle book = host_.macro_book(engine.handle(), prepared_.macro_book);
            for (const auto& macro : prepared_.given) {
                control_.set_macro(macro);
                host_.run_macro(book, macro);
            }
            control_.set_macro("");
            if (backup_) backup_->keep_original(name);
            host_.save_workbook(*target);
            saved = true;
            if (backup_) backup_->record_saved(name);
            if (control_.disarm())
                host_.close_workbook(*target);
            else  // the time ran out just as the save ended: saved, but the engine is gone
                needs_restart_ = true;
        } catch (const BackupError& e) {
            // No workbook is saved without its original kept: the run stops,
            // also when it would keep going.
            control_.disarm();
            record("失敗", e.what());
            throw;
        } catch (const std::exception& e) {
            control_.disarm();
            if (control_.aborted()) {
                out_ << (saved ? "OK" : "中止") << std::endl;
                if (saved) ++summary_.ok;
                record(saved ? "OK" : "中止", saved ? "" : "中止しました");
                return false;
            }
            const std::optional<TimeOut> time_out = control_.time_out();
            const std::string message = time_out ? time_out_message(*time_out) : e.what();
            record("失敗", message);
            if (!options_.keep_going) {
                if (time_out) throw ExcelError(message);
                throw;
            }
            out_ << "失敗" << std::endl;
            report_failure(out_, err_, message);
            summary_.failures.push_back({name, message});
            needs_restart_ = time_out || !closed_unsaved(engine, target);
            return true;
        }
        out_ << "OK" << std::endl;
        ++summary_.ok;
        record("OK", "");
        return true;
    }

    // Closes the failed workbook without saving; false when the engine did
    // not answer, so that it is started afresh.
    bool closed_unsaved(RunEngine& engine, const std::optional<WorkbookHandle>& target) {
        try {
            if (target)
                host_.close_workbook(*target);
            else
                host_.list_sheet_names(engine.macro_book());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    const Prepared& prepared_;
    const RunRequest& request_;
    ExcelHost& host_;
    RunControl& control_;
    const RunOptions& options_;
    RunLog* log_;
    RunBackup* backup_;
    std::ostream& out_;
    std::ostream& err_;
    RunSummary& summary_;
    bool needs_restart_ = false;
};

// Ends the run's backup, however the run ended: drops the originals of what
// was not saved, keeps the backups within their bound and says where this
// run's are.
void end_backup(RunBackup& backup, const BackupSetup& setup, RunLog* log, RunSummary& summary, std::ostream& out,
                std::ostream& err) {
    try {
        backup.finish();
    } catch (const BackupError& e) {
        report_failure(out, err, e.what());
    }
    prune_backups(setup.settings_folder, setup.limits);
    std::error_code ec;
    if (!std::filesystem::exists(backup.folder(), ec)) return;
    summary.backup_folder = path_to_utf8(backup.folder());
    out << "バックアップ: " << summary.backup_folder << std::endl;
    if (log)
        log->add(LogEntry{std::chrono::system_clock::now(), summary.backup_folder, "バックアップ", 0,
                          "保存したブックの元のファイル（ツール → 元に戻す）"});
}

}  // namespace

void batch_run(const MacroNames& names, const std::string& sheet_name, const std::vector<std::string>& run_list,
               const std::filesystem::path& working_folder, ExcelHost& host, std::ostream& out, std::ostream& err,
               const RunSettings& settings) {
    const RunRequest request{names, sheet_name, run_list, working_folder, settings};
    const std::optional<Prepared> prepared = prepare(request, out);
    if (!prepared) return;
    RunControl control;
    const RunOptions options;
    RunSummary summary;
    WorkbookLoop(*prepared, request, host, control, options, nullptr, nullptr, out, err, summary).run();
}

RunSummary controlled_run(const RunRequest& request, ExcelHost& host, RunControl& control, const RunOptions& options,
                          std::ostream& out, std::ostream& err) {
    RunSummary summary;
    summary.total = request.run_list.size();
    std::optional<RunLog> log;
    std::optional<RunBackup> backup;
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
        const std::optional<Prepared> prepared = prepare(request, out);
        if (!prepared) return summary;
        summary.total = prepared->run_list.size();
        std::optional<FolderLock> lock;
        if (!options.lock_folder.empty()) lock.emplace(options.lock_folder, request.working_folder);
        if (!options.log_folder.empty()) {
            log.emplace(options.log_folder);
            summary.log_file = path_to_utf8(log->file());
        }
        // Before the engine starts: a backup that cannot be made changes nothing.
        if (!options.backups.settings_folder.empty()) {
            prune_backups(options.backups.settings_folder, options.backups.limits);
            backup.emplace(options.backups.settings_folder, request.working_folder, options.backups.engine_save);
        }
        WorkbookLoop(*prepared, request, host, control, options, log ? &*log : nullptr, backup ? &*backup : nullptr,
                     out, err, summary)
            .run();
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("予期しないエラーが発生しました");
    }
    if (backup) end_backup(*backup, options.backups, log ? &*log : nullptr, summary, out, err);
    if (summary.end != RunEnd::failed)
        for (const auto& line : summary_lines(summary)) out << line << std::endl;
    return summary;
}

std::vector<std::string> summary_lines(const RunSummary& summary) {
    std::vector<std::string> lines;
    const std::size_t done = summary.ok + summary.failures.size();
    switch (summary.end) {
        case RunEnd::nothing_to_do:
            return lines;
        case RunEnd::finished:
            if (summary.failures.empty()) return lines;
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
        for (const auto& f : summary.failures) lines.push_back(f.workbook + ": " + f.message);
    }
    if (!summary.log_file.empty()) lines.push_back("ログ: " + summary.log_file);
    return lines;
}

void report_failure(std::ostream& out, std::ostream& err, std::string_view message) {
    out.flush();
    err << message << std::endl;
}

}  // namespace orvalde
