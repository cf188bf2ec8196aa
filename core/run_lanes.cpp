#include "core/run_lanes.hpp"

#include "core/instance_guard.hpp"
#include "core/lane_stream.hpp"
#include "core/run_error.hpp"
#include "core/spare_engine.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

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

// A lane known to the control, so that an abort or the lane's time limit can
// end its engine; let go when it goes, also when the engine's open throws.
class Attachment {
public:
    Attachment(RunControl& control, std::size_t lane) : control_(control), lane_(lane) {}
    ~Attachment() { control_.detach(lane_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    void attach(ExcelHost& host, InstanceHandle instance) { control_.attach(host, instance, lane_); }
    void detach() noexcept { control_.detach(lane_); }

private:
    RunControl& control_;
    std::size_t lane_;
};

// A lane's engine instance with the macro book open.
class RunEngine {
public:
    RunEngine(ExcelHost& host, RunControl& control, const std::string& macro_book, std::size_t lane, std::ostream& out,
              std::ostream& err)
        : host_(host), macro_book_(macro_book), instance_(host, out, err), attachment_(control, lane) {
        open();
    }

    InstanceHandle handle() const { return instance_.handle(); }
    WorkbookHandle macro_book() const { return macro_book_handle_; }

    // A fresh instance in place of one that a failure ended.
    void restart() {
        attachment_.detach();
        instance_.restart();
        open();
    }
    void end() {
        attachment_.detach();
        instance_.end();
    }

private:
    void open() {
        attachment_.attach(host_, instance_.handle());
        macro_book_handle_ = host_.open_macro_book(instance_.handle(), macro_book_);
    }

    ExcelHost& host_;
    const std::string& macro_book_;
    InstanceGuard instance_;
    // After the guard, so that it goes first: no abort reaches an instance
    // that the guard is ending.
    Attachment attachment_;
    WorkbookHandle macro_book_handle_;
};

// What the lanes of one run share. The mutex orders the console, the summary,
// the progress calls and the taking of workbooks.
struct Shared {
    Shared(const RunContext& run, bool several_)
        : prepared(run.prepared),
          request(run.request),
          control(run.control),
          options(run.options),
          log(run.log),
          backup(run.backup),
          changes(run.changes),
          out(run.out),
          err(run.err),
          summary(run.summary),
          several(several_) {}

    const Prepared& prepared;
    const RunRequest& request;
    RunControl& control;
    const RunOptions& options;
    RunLog* log;
    RunBackup* backup;
    ChangeReport* changes;
    std::ostream& out;
    std::ostream& err;
    RunSummary& summary;
    // With several lanes each workbook's console line is written whole when
    // it ends; with one, its name first and the result when it ends.
    bool several;

    std::mutex mutex;
    std::size_t next = 0;  // the next workbook of the list to take
    std::size_t done = 0;
    bool stopped = false;
    bool failed = false;       // no lane takes another workbook
    std::exception_ptr error;  // what ended the run, the first failure
};

// A failure's message that names its workbook: as it is when it does, else
// after the workbook's name.
std::string naming(const std::string& workbook, const std::string& message) {
    if (names_workbook(message, workbook)) return message;
    return "ブック「" + workbook + "」: " + message;
}

// One engine working through the shared run list. Throws what ends the run.
class Lane {
public:
    Lane(Shared& shared, ExcelHost& host, std::size_t number) : s_(shared), host_(host), number_(number) {}

    void run() {
        // A failing step ends the instance without saving: the failing
        // workbook stays as it is on disk. What the instance's end has to
        // say goes through the lane's own streams.
        LaneStream out(s_.out, s_.mutex), err(s_.err, s_.mutex);
        RunEngine engine(host_, s_.control, s_.prepared.macro_book, number_, s_.several ? out : s_.out,
                         s_.several ? err : s_.err);
        while (const std::optional<std::size_t> index = take()) {
            if (needs_restart_) {
                engine.restart();
                needs_restart_ = false;
            }
            const std::string& name = s_.prepared.run_list[*index];
            if (s_.options.progress.workbook_started) {
                const std::lock_guard lock(s_.mutex);
                s_.options.progress.workbook_started(*index, name);
            }
            if (!work_on(engine, name)) {
                const std::lock_guard lock(s_.mutex);
                s_.stopped = true;
                break;
            }
            const std::lock_guard lock(s_.mutex);
            ++s_.done;
            if (s_.options.progress.workbook_ended) s_.options.progress.workbook_ended(s_.done);
        }
        if (!s_.several && !s_.stopped) s_.out << "マクロの実行が完了しました" << std::endl;
        engine.end();
    }

private:
    std::optional<std::size_t> take() {
        const std::lock_guard lock(s_.mutex);
        if (s_.failed || s_.stopped || s_.next == s_.prepared.run_list.size()) return std::nullopt;
        if (s_.control.stop_requested()) {
            s_.stopped = true;
            return std::nullopt;
        }
        return s_.next++;
    }

    void begin_line(const std::string& name) {
        if (s_.several) return;
        s_.out << name << " ......." << std::flush;
        s_.summary.line_open = true;
    }
    // Ends the workbook's console line with `word`; with `message`, the
    // failure goes to the error stream and into the summary.
    void end_line(const std::string& name, const std::string& word, const std::string* message = nullptr) {
        const std::lock_guard lock(s_.mutex);
        if (s_.several) s_.out << name << " .......";
        s_.out << word << std::endl;
        s_.summary.line_open = false;
        if (message) {
            report_failure(s_.out, s_.err, naming(name, *message));
            s_.summary.failures.push_back({name, *message});
        }
    }
    // A failure without keep-going: no lane takes another workbook.
    void end_run(const std::string& name) {
        if (s_.several) end_line(name, "失敗");
        const std::lock_guard lock(s_.mutex);
        s_.failed = true;
    }

    // One workbook; false when an abort cut it off.
    bool work_on(RunEngine& engine, const std::string& name) {
        RunControl& control = s_.control;
        begin_line(name);
        const auto began = Clock::now();
        const auto began_at = std::chrono::system_clock::now();
        const std::string path = absolute_target(s_.request.working_folder, name);
        auto record = [&](const char* result, const std::string& message) {
            const std::chrono::duration<double> took = Clock::now() - began;
            if (s_.log) s_.log->add(LogEntry{began_at, path, result, took.count(), message});
            if (s_.changes) s_.changes->add_result({name, result, message});
        };
        std::optional<WorkbookHandle> target;
        std::optional<CellSnapshot> snapshot;
        std::optional<WorkbookChanges> changes;
        bool saved = false;
        bool unchanged = false;  // nothing to save: the file already holds the workbook
        try {
            control.arm(name, s_.options.time_limit, number_);
            target = host_.open_workbook(engine.handle(), path);
            if (!s_.request.sheet_name.empty()) host_.select_sheet(*target, s_.request.sheet_name);
            if (s_.changes) snapshot.emplace(host_, *target, s_.changes->bound());
            const WorkbookHandle book = host_.macro_book(engine.handle(), s_.prepared.macro_book);
            for (const auto& macro : s_.prepared.given) {
                control.set_macro(macro, number_);
                host_.run_macro(book, macro);
            }
            control.set_macro("", number_);
            if (snapshot) changes = snapshot->changes(name);
            unchanged = !host_.workbook_changed(*target);
            if (!unchanged) {
                if (s_.backup) s_.backup->keep_original(name);
                host_.save_workbook(*target);
                saved = true;
                if (s_.backup) s_.backup->record_saved(name);
            }
            if (changes) s_.changes->add(*changes);
            if (control.disarm(number_))
                host_.close_workbook(*target);
            else  // the time ran out just as the save ended: saved, but the engine is gone
                needs_restart_ = true;
        } catch (const BackupError& e) {
            // No workbook is saved without its original kept: the run stops,
            // also when it would keep going.
            control.disarm(number_);
            record("失敗", e.what());
            end_run(name);
            throw;
        } catch (const std::exception& e) {
            control.disarm(number_);
            if (control.aborted()) {
                const bool done = saved || unchanged;
                end_line(name, done ? "OK" + note(changes, unchanged) : "中止");
                if (done) {
                    const std::lock_guard lock(s_.mutex);
                    ++s_.summary.ok;
                }
                record(done ? "OK" : "中止", done ? "" : "中止しました");
                return false;
            }
            const std::optional<TimeOut> time_out = control.time_out(number_);
            const std::string message = time_out ? time_out_message(*time_out) : e.what();
            record("失敗", message);
            if (!s_.options.keep_going) {
                end_run(name);
                throw ExcelError(naming(name, message));
            }
            end_line(name, "失敗", &message);
            needs_restart_ = time_out || !closed_unsaved(engine, target);
            return true;
        }
        end_line(name, "OK" + note(changes, unchanged));
        {
            const std::lock_guard lock(s_.mutex);
            ++s_.summary.ok;
        }
        record("OK", "");
        return true;
    }

    static std::string note(const std::optional<WorkbookChanges>& changes, bool unchanged = false) {
        if (unchanged) return "（変更なし）";
        return changes ? change_note(*changes) : "";
    }

    // Closes the failed workbook without saving; false when the engine did
    // not answer, so that it is started afresh.
    bool closed_unsaved(RunEngine& engine, const std::optional<WorkbookHandle>& target) {
        try {
            if (target)
                host_.close_workbook(*target);
            else
                host_.list_sheet_names(engine.macro_book());
            return host_.instance_alive(engine.handle());
        } catch (const std::exception&) {
            return false;
        }
    }

    Shared& s_;
    ExcelHost& host_;
    std::size_t number_;
    bool needs_restart_ = false;
};

// Keeps the first failure as what ended the run; later ones (another lane's
// workbook in hand, or its engine's start) are said on the error stream.
// Called while the failure is handled.
void failed(Shared& s) noexcept {
    const std::lock_guard lock(s.mutex);
    s.failed = true;
    if (!s.error) {
        s.error = std::current_exception();
        return;
    }
    if (s.control.aborted()) return;  // an abort cuts the lanes short: no failure
    try {
        throw;
    } catch (const std::exception& e) {
        report_failure(s.out, s.err, e.what());
    } catch (...) {
        report_failure(s.out, s.err, "予期しないエラーが発生しました");
    }
}

void run_lane(Shared& s, ExcelHost& host, std::size_t number) noexcept {
    try {
        Lane(s, host, number).run();
    } catch (...) {
        failed(s);
    }
}

// A lane of its own engine, made with `make_host` on its thread and ended
// there.
void run_own_lane(Shared& s, std::size_t number, const EngineFactory& make_host) noexcept {
    try {
        const std::unique_ptr<ExcelHost> host = make_host();
        if (!host) throw ExcelError("表計算エンジンを用意できません。");
        Lane(s, *host, number).run();
    } catch (...) {
        failed(s);
    }
}

}  // namespace

std::size_t max_engines() { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t lane_count(const RunOptions& options, std::size_t workbooks) {
    if (!options.engine_factory) return 1;
    const std::size_t cap = options.engine_cap != 0 ? options.engine_cap : max_engines();
    return std::max<std::size_t>(1, std::min({options.engines, cap, workbooks}));
}

void run_workbooks(const RunContext& run) {
    const Prepared& prepared = run.prepared;
    const RunOptions& options = run.options;
    run.out << "マクロを実行しています......." << std::endl;
    if (options.progress.started) options.progress.started(prepared.run_list.size());
    if (run.control.stop_requested()) {
        run.summary.end = RunEnd::stopped;
        return;
    }
    const std::size_t lanes = lane_count(options, prepared.run_list.size());
    Shared shared(run, lanes > 1);
    std::vector<std::unique_ptr<SpareEngine>> spares;  // each runs a lane on its thread
    std::vector<std::thread> threads;
    for (std::size_t number = 1; number < lanes; ++number) {
        try {
            if (auto spare = options.lane_spares ? options.lane_spares->take() : nullptr) {
                spare->run(
                    [&shared, number](const EngineFactory& make_host) { run_own_lane(shared, number, make_host); });
                spares.push_back(std::move(spare));
                continue;
            }
            threads.emplace_back([&shared, number] { run_own_lane(shared, number, shared.options.engine_factory); });
        } catch (const std::system_error&) {
            failed(shared);
            break;
        }
    }
    run_lane(shared, run.host, 0);
    spares.clear();  // waits for their lanes
    for (auto& thread : threads) thread.join();
    if (shared.error) std::rethrow_exception(shared.error);
    run.summary.end = shared.stopped ? RunEnd::stopped : RunEnd::finished;
    if (shared.several && !shared.stopped) run.out << "マクロの実行が完了しました" << std::endl;
}

}  // namespace orvalde
