// A run shared among two engines: each workbook once, whole console lines,
// stop, abort, the time limit and failures per lane. Both lanes reach the
// scripted engine through hosts of their own over one ScriptedHost, which
// numbers their instances apart; a gate holds their macros where a test
// needs to know that both are in a workbook.
#include "core/run.hpp"
#include "core/run_lanes.hpp"
#include "core/spare_engine.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace orvalde;
using namespace std::chrono_literals;
using orvalde::ForwardingHost;
using orvalde::testing::ScriptedHost;
using orvalde::testing::TempDir;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

namespace {

const std::string kBook = "/books/PERSONAL.ods";
const fs::path kFolder = "/work/folder";

std::string in_folder(const std::string& name) { return path_to_utf8(fs::absolute(kFolder / name)); }

// Holds every macro call until the test lets one lane or all of them go.
class Gate {
public:
    explicit Gate(bool open) : open_(open) {}
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || tickets_ > 0; });
        --waiting_;
        if (!open_) --tickets_;
    }
    bool wait_until_waiting(int lanes) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return waiting_ >= lanes; });
    }
    void let_one_go() {
        const std::lock_guard lock(mutex_);
        ++tickets_;
        changed_.notify_all();
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int waiting_ = 0;
    int tickets_ = 0;
};

// One lane's host: its macros pass the gate first, and take `macro_time`.
class LaneHost : public ForwardingHost {
public:
    LaneHost(ExcelHost& inner, Gate& gate, std::chrono::milliseconds macro_time)
        : ForwardingHost(inner), gate_(gate), macro_time_(macro_time) {}
    void run_macro(WorkbookHandle w, const std::string& name) override {
        gate_.pass();
        std::this_thread::sleep_for(macro_time_);
        inner_.run_macro(w, name);
    }

private:
    Gate& gate_;
    std::chrono::milliseconds macro_time_;
};

struct Harness {
    ScriptedHost host;
    Gate gate{false};
    std::chrono::milliseconds macro_time{0};
    LaneHost first{host, gate, macro_time};
    RunControl control;
    RunOptions options;
    TempDir settings{"orvalde-lanes-settings"};
    std::ostringstream out, err;
    std::mutex events_mutex;
    std::vector<std::string> events;  // as "begin 0 a.xlsx", "end 1"
    std::vector<std::string> list;
    RunSummary summary;

    explicit Harness(int workbooks = 6) {
        for (int i = 1; i <= workbooks; ++i) list.push_back("Book" + std::to_string(i) + ".xlsx");
        options.log_folder = settings / "logs";
        options.engines = 2;
        options.engine_cap = 2;  // side by side, also on one core
        options.engine_factory = [this] { return std::make_unique<LaneHost>(host, gate, macro_time); };
        options.progress.workbook_started = [this](std::size_t i, const std::string& name) {
            const std::lock_guard lock(events_mutex);
            events.push_back("begin " + std::to_string(i) + " " + name);
        };
        options.progress.workbook_ended = [this](std::size_t done) {
            const std::lock_guard lock(events_mutex);
            events.push_back("end " + std::to_string(done));
        };
    }
    RunRequest request() const {
        return {{"A", "B", ""},
                "",
                list,
                kFolder,
                {[] { return std::optional<std::string>(kBook); }, [](const MacroNames&) {}}};
    }
    std::thread start() {
        return std::thread([this] { summary = controlled_run(request(), first, control, options, out, err); });
    }
    void run() { start().join(); }

    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    // The workbook lines between the run's first line and its last.
    std::vector<std::string> workbook_lines() const {
        std::vector<std::string> found;
        for (const auto& line : lines())
            if (line.starts_with("Book")) found.push_back(line);
        return found;
    }
    // The instance each target was opened in, by path.
    std::map<std::string, std::vector<std::string>> opened_in() const {
        std::map<std::string, std::vector<std::string>> by_path;
        for (const auto& args : host.arguments_of("open_workbook")) {
            const auto comma = args.find(',');
            if (args.substr(comma + 1) != kBook) by_path[args.substr(comma + 1)].push_back(args.substr(0, comma));
        }
        return by_path;
    }
    // Every instance started was ended, and only once.
    void expect_every_engine_ended(std::size_t failed_starts = 0) const {
        EXPECT_TRUE(host.live_instances().empty());
        const auto started = host.arguments_of("start_instance").size() - failed_starts;
        EXPECT_EQ(host.arguments_of("kill_instance").size(), started);
    }
    void wait_for_calls(const std::string& operation, std::size_t count) const {
        for (int i = 0; i < 500 && host.arguments_of(operation).size() < count; ++i) std::this_thread::sleep_for(10ms);
    }
};

std::vector<std::string> ok_lines(const std::vector<std::string>& names) {
    std::vector<std::string> lines;
    for (const auto& n : names) lines.push_back(n + " .......OK");
    return lines;
}

}  // namespace

TEST(RunLanes, HowManyEnginesARunGets) {
    RunOptions options;
    options.engines = 2;
    EXPECT_EQ(lane_count(options, 10), 1u);  // no factory: the caller's engine alone
    options.engine_factory = [] { return std::unique_ptr<ExcelHost>(); };
    EXPECT_EQ(lane_count(options, 1), 1u);  // never more than the workbooks
    EXPECT_EQ(lane_count(options, 0), 1u);
    EXPECT_EQ(lane_count(options, 10), std::min<std::size_t>(2, max_engines()));
    options.engines = 1000;
    EXPECT_EQ(lane_count(options, 10000), max_engines());
    EXPECT_GE(max_engines(), 1u);
    options.engine_cap = 3;  // a cap of its own instead of the cores
    EXPECT_EQ(lane_count(options, 10000), 3u);
}

TEST(RunLanes, EachWorkbookIsDoneOnceWithOneWholeConsoleLine) {
    Harness h(8);
    std::thread run = h.start();
    ASSERT_TRUE(h.gate.wait_until_waiting(2));  // both lanes hold a workbook
    h.gate.open();
    run.join();

    EXPECT_EQ(h.summary.end, RunEnd::finished);
    EXPECT_EQ(h.summary.ok, 8u);
    EXPECT_EQ(h.err.str(), "");
    const auto lines = h.lines();
    ASSERT_EQ(lines.size(), 10u) << h.out.str();
    EXPECT_EQ(lines.front(), "マクロを実行しています.......");
    EXPECT_EQ(lines.back(), "マクロの実行が完了しました");
    EXPECT_THAT(h.workbook_lines(), UnorderedElementsAreArray(ok_lines(h.list)));

    std::vector<std::string> paths;
    for (const auto& name : h.list) paths.push_back(in_folder(name));
    EXPECT_THAT(h.host.saved, UnorderedElementsAreArray(paths));
    const auto opened = h.opened_in();
    std::set<std::string> instances;
    for (const auto& [path, in] : opened) {
        EXPECT_EQ(in.size(), 1u) << path;
        instances.insert(in.begin(), in.end());
    }
    EXPECT_EQ(opened.size(), 8u);
    EXPECT_EQ(instances.size(), 2u);  // both engines worked
    // Each engine opened the macro book of its own.
    EXPECT_THAT(h.host.arguments_of("open_workbook"), ::testing::Contains("1," + kBook));
    EXPECT_THAT(h.host.arguments_of("open_workbook"), ::testing::Contains("2," + kBook));
    h.expect_every_engine_ended();

    // Progress counts across lanes: every index begun once, done 1 to 8.
    std::vector<std::string> begun, ended;
    for (const auto& e : h.events) (e.starts_with("begin") ? begun : ended).push_back(e);
    EXPECT_EQ(begun.size(), 8u);
    EXPECT_EQ(std::set<std::string>(begun.begin(), begun.end()).size(), 8u);
    EXPECT_THAT(ended, ElementsAre("end 1", "end 2", "end 3", "end 4", "end 5", "end 6", "end 7", "end 8"));

    std::ifstream log(path_from_utf8(h.summary.log_file));
    int log_lines = 0;
    for (std::string line; std::getline(log, line);) log_lines += line.find("\tOK\t") != std::string::npos;
    EXPECT_EQ(log_lines, 8);
}

// A further lane takes an engine started ahead: its work goes on the spare's
// thread with the instance already waiting, and no other is started for it.
TEST(RunLanes, AFurtherLaneTakesTheSpareStartedForIt) {
    Harness h;
    std::mutex threads_mutex;
    std::set<std::thread::id> made_on;
    auto factory = [&]() -> std::unique_ptr<ExcelHost> {
        const std::lock_guard lock(threads_mutex);
        made_on.insert(std::this_thread::get_id());
        return std::make_unique<LaneHost>(h.host, h.gate, h.macro_time);
    };
    h.options.lane_spares = std::make_shared<SparePool>(factory);
    h.options.lane_spares->keep(1);
    h.wait_for_calls("start_instance", 1);
    h.options.engine_factory = [] { return std::unique_ptr<ExcelHost>(); };  // would fail the run

    std::thread run = h.start();
    ASSERT_TRUE(h.gate.wait_until_waiting(2));
    h.gate.open();
    run.join();

    EXPECT_EQ(h.summary.end, RunEnd::finished);
    EXPECT_EQ(h.summary.ok, 6u);
    EXPECT_EQ(h.options.lane_spares->size(), 0u);
    EXPECT_EQ(made_on.size(), 1u);  // the spare's own thread made its engine
    EXPECT_EQ(h.host.arguments_of("start_instance").size(), 2u);
    std::set<std::string> instances;
    for (const auto& [path, in] : h.opened_in()) instances.insert(in.begin(), in.end());
    EXPECT_EQ(instances, (std::set<std::string>{"1", "2"}));  // 1: the spare's
    h.expect_every_engine_ended();
}

// 中止 once: both lanes finish the workbook in hand and take no other.
TEST(RunLanes, AStopFinishesTheWorkbookInHandOfEveryLane) {
    Harness h;
    std::thread run = h.start();
    ASSERT_TRUE(h.gate.wait_until_waiting(2));
    h.control.request_stop();
    h.gate.open();
    run.join();

    EXPECT_EQ(h.summary.end, RunEnd::stopped);
    EXPECT_EQ(h.summary.ok, 2u);
    EXPECT_EQ(h.host.saved.size(), 2u);
    EXPECT_EQ(h.opened_in().size(), 2u);
    EXPECT_THAT(h.workbook_lines(), UnorderedElementsAreArray(ok_lines({"Book1.xlsx", "Book2.xlsx"})));
    EXPECT_THAT(h.lines(), ::testing::Contains("実行を中止しました。6 件中 2 件のブックを処理しました。"));
    EXPECT_EQ(h.err.str(), "");
    h.expect_every_engine_ended();
}

// 中止 twice: both engines are ended at once, nothing is saved.
TEST(RunLanes, AnAbortEndsEveryLanesEngine) {
    Harness h;
    h.options.keep_going = true;  // an abort is no failure to go past
    std::thread run = h.start();
    ASSERT_TRUE(h.gate.wait_until_waiting(2));
    h.control.abort();
    h.gate.open();  // the held macros meet their ended engines
    run.join();

    EXPECT_EQ(h.summary.end, RunEnd::stopped);
    EXPECT_THAT(h.host.arguments_of("abort_instance"), UnorderedElementsAreArray({"1", "2"}));
    EXPECT_TRUE(h.host.saved.empty());
    EXPECT_THAT(h.workbook_lines(), UnorderedElementsAreArray({"Book1.xlsx .......中止", "Book2.xlsx .......中止"}));
    EXPECT_EQ(h.err.str(), "");
    h.expect_every_engine_ended();
}

// One lane's workbook runs out of time: only its engine is ended and, with
// keep-going, only that lane starts a new one.
TEST(RunLanes, OneLanesTimeLimitEndsOnlyItsEngine) {
    Harness h(10);
    h.gate.open();
    h.options.keep_going = true;
    h.options.time_limit = 1s;
    h.host.hold_at("run_macro", 1);  // the first macro of either lane never ends
    // The other lane's workbooks take 0.2 s each: some are left for the late
    // lane when its time has run out.
    h.macro_time = 100ms;
    LaneHost first(h.host, h.gate, h.macro_time);
    h.summary = controlled_run(h.request(), first, h.control, h.options, h.out, h.err);

    EXPECT_EQ(h.summary.end, RunEnd::finished);
    ASSERT_EQ(h.summary.failures.size(), 1u);
    const std::string late = h.summary.failures[0].workbook;
    const std::string message = "ブック「" + late +
                                "」のマクロ「A」が制限時間（1 秒）を過ぎても終わらないため、表計算エンジンを終了"
                                "しました。このブックは保存していません。";
    EXPECT_EQ(h.summary.failures[0].message, message);
    EXPECT_EQ(h.err.str(), message + "\n");
    EXPECT_EQ(h.summary.ok, 9u);
    EXPECT_EQ(h.host.saved.size(), 9u);
    EXPECT_THAT(h.workbook_lines(), ::testing::Contains(late + " .......失敗"));
    // The late workbook's engine alone was ended, and started afresh once.
    const auto aborted = h.host.arguments_of("abort_instance");
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(h.opened_in()[in_folder(late)], std::vector<std::string>{aborted[0]});
    EXPECT_EQ(h.host.arguments_of("start_instance").size(), 3u);
    EXPECT_THAT(h.host.arguments_of("open_workbook"), ::testing::Contains("3," + kBook));
    h.expect_every_engine_ended();
}

// Without keep-going the first failure ends the run: the other lane finishes
// the workbook in hand and takes no new one.
TEST(RunLanes, AFailureWithoutKeepGoingEndsEveryLane) {
    Harness h;
    h.host.fail_at("run_macro", 1, "マクロ「A」の実行時エラー");
    std::thread run = h.start();
    ASSERT_TRUE(h.gate.wait_until_waiting(2));
    h.gate.let_one_go();  // its macro fails, and its engine is ended
    h.wait_for_calls("kill_instance", 1);
    h.gate.open();
    run.join();

    EXPECT_EQ(h.summary.end, RunEnd::failed);
    // Named after the workbook it failed on, whichever lane had it.
    EXPECT_THAT(h.summary.error, AllOf(StartsWith("ブック「Book"), EndsWith("」: マクロ「A」の実行時エラー")));
    EXPECT_EQ(h.err.str(), h.summary.error + "\n");
    EXPECT_EQ(h.host.saved.size(), 1u);
    EXPECT_EQ(h.opened_in().size(), 2u);  // no workbook begun after the failure
    const auto lines = h.workbook_lines();
    ASSERT_EQ(lines.size(), 2u) << h.out.str();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.ends_with(".......失敗"); }), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.ends_with(".......OK"); }), 1);
    EXPECT_THAT(summary_lines(h.summary),
                ElementsAre("エラーのため実行を終了しました。6 件中 1 件のブックを処理しました。", h.summary.error,
                            "ログ: " + h.summary.log_file));
    h.expect_every_engine_ended();
}

// A lane whose engine does not start fails the run once the other lane has
// stopped; every engine started is ended.
TEST(RunLanes, ALaneWhoseEngineDoesNotStartFailsTheRun) {
    struct Case {
        const char* kind;
        std::function<void(Harness&)> arrange;
        std::string message;
        std::size_t failed_starts = 0;
    };
    const Case cases[] = {
        {"start fails", [](Harness& h) { h.host.fail_at("start_instance", 2, "エンジンを起動できません"); },
         "エンジンを起動できません", 1},
        {"no host", [](Harness& h) { h.options.engine_factory = [] { return std::unique_ptr<ExcelHost>(); }; },
         "表計算エンジンを用意できません。"},
        {"factory throws",
         [](Harness& h) {
             h.options.engine_factory = []() -> std::unique_ptr<ExcelHost> { throw ExcelError("接続できません"); };
         },
         "接続できません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Harness h;
        h.gate.open();
        c.arrange(h);
        h.run();
        EXPECT_EQ(h.summary.end, RunEnd::failed);
        EXPECT_EQ(h.summary.error, c.message);
        EXPECT_EQ(h.err.str(), c.message + "\n");
        // The lane that started may have done some workbooks, each once.
        EXPECT_EQ(h.host.saved.size(), h.summary.ok);
        EXPECT_EQ(h.workbook_lines(),
                  ok_lines(std::vector<std::string>(h.list.begin(), h.list.begin() + static_cast<long>(h.summary.ok))));
        h.expect_every_engine_ended(c.failed_starts);
    }
}

// An engine that cannot be ended says so on the error stream, whole, beside
// the failure that ended the run.
TEST(RunLanes, AFailingEndOfAnEngineIsSaidBesideTheFailure) {
    Harness h;
    h.host.fail_at("run_macro", 1, "macro failed");
    h.host.fail_at("kill_instance", 1, "kill failed");
    std::thread run = h.start();
    ASSERT_TRUE(h.gate.wait_until_waiting(2));
    h.gate.let_one_go();  // its macro fails, and its engine cannot be ended
    h.wait_for_calls("kill_instance", 1);
    h.gate.open();
    run.join();

    // Named after the workbook it failed on, whichever lane had it.
    EXPECT_THAT(h.summary.error, AllOf(StartsWith("ブック「Book"), EndsWith("」: macro failed")));
    EXPECT_EQ(h.err.str(), "kill failed\n" + h.summary.error + "\n");
    EXPECT_EQ(h.host.saved.size(), 1u);
}

// The macro book does not open (the usual first run, with no personal macro
// book yet): the run fails, and an abort afterwards (中止, the program's end)
// reaches none of its engines, whose hosts may be gone with their lanes.
TEST(RunLanes, AnEngineWhoseMacroBookDoesNotOpenIsLetGo) {
    for (const std::size_t engines : {1u, 2u}) {
        SCOPED_TRACE(engines);
        Harness h;
        h.options.engines = engines;
        for (int lane = 1; lane <= 2; ++lane) h.host.fail_at("open_workbook", lane, "マクロブックを開けません");
        h.run();
        EXPECT_EQ(h.summary.end, RunEnd::failed);
        EXPECT_EQ(h.summary.error, "マクロブックを開けません");
        EXPECT_EQ(h.host.arguments_of("open_workbook").size(), engines);
        h.expect_every_engine_ended();

        h.control.abort();
        EXPECT_THAT(h.host.arguments_of("abort_instance"), ElementsAre());
    }
}
