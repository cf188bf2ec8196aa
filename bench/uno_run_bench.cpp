// What a batch run costs per workbook on the LibreOffice engine, next to the
// bare minimum the same engine needs per file (open, store, close), and what
// the check of each save adds: the same work with the check on and off, on
// small workbooks, on data workbooks (3 sheets of 1,000 rows) and on
// Excel-made workbooks; and what the change report adds, on small, data and
// big data workbooks.
//
//   bench_uno_run [--quick] [number of workbooks, default 20] [folder of Excel-made workbooks,
//                 default: the libxlsxwriter reference files when present; .xlsx and .xls]
//
// --quick: a few workbooks of each kind, each way once; to see that it runs.
#include "bench/data_workbook.hpp"
#include "core/run.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/uno_support.hpp"
#include "excel/uno/uno_host.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/plain_run.hpp"
#include "tests/support/uno_engine_trial.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <xlsxwriter.h>

#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using orvalde::ExcelHost;
using orvalde::InstanceHandle;
using orvalde::WorkbookHandle;

// Keeps fractions of a millisecond: a duration of 1,500 microseconds comes back as 1.5, not 1.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times the engine's start and each target from its opening to its closing.
class TimingHost : public orvalde::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    // Holds the latest start only: a second start_instance on the same object overwrites it.
    double start_ms = 0;
    // One entry per completed close, in closing order. A workbook whose opening or closing throws
    // leaves no entry, so the count can be smaller than the number of targets.
    std::vector<double> per_workbook_ms;

    // The clock stops only after the inner host has returned, so the figure covers whatever that
    // call waits for. If the call throws, start_ms keeps its former value.
    InstanceHandle start_instance() override {
        const auto t = Clock::now();
        const auto i = inner_.start_instance();
        start_ms = ms(Clock::now() - t);
        return i;
    }
    // Starts the clock before forwarding, so the cost of opening counts towards the workbook's
    // time. The matching close_workbook reads the same began_.
    WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
        began_ = Clock::now();
        return inner_.open_workbook(i, path);
    }
    // Forwards first and reads the clock afterwards, so that closing is part of the measured span.
    // Swapping the two lines would leave it out.
    void close_workbook(WorkbookHandle w) override {
        inner_.close_workbook(w);
        per_workbook_ms.push_back(ms(Clock::now() - began_));
    }

private:
    // A single start time for the whole host, not one per handle. Workbooks must therefore be
    // opened and closed one after another; a second opening before the first closing would restart
    // the first one's clock.
    Clock::time_point began_;
};

// All values are in the unit of the input, which is milliseconds everywhere here. summarize fills
// the members by position, so their order matters.
struct Summary {
    double median, p10, p90, min, max;
};

// Takes the vector by value because it sorts it; the caller's order stays as it was. The vector
// must not be empty: front, back and size() - 1 all need at least one element.
Summary summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        // Picks the nearest measured value and does not interpolate. With 20 values the median is
        // at 0.5 * 19 = 9.5, which lround takes to index 10, the upper of the two middle ones; p10
        // is at 1.9, index 2, and p90 at 17.1, index 17. With 3 values p10 and p90 are simply the
        // smallest and the largest.
        return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))];
    };
    return {at(0.5), at(0.1), at(0.9), v.front(), v.back()};
}

// The label is padded to 34 characters so that the rows line up; a longer one is not cut but
// pushes its figures to the right.
void print(const char* what, const Summary& s) {
    std::printf("%-34s median %7.1f ms   p10 %7.1f   p90 %7.1f   min %7.1f   max %7.1f\n", what, s.median, s.p10, s.p90,
                s.min, s.max);
}

namespace fs = std::filesystem;

// A batch run over `names` in `folder`; the time of each workbook.
std::vector<double> batch_run_times(ExcelHost& host, const fs::path& folder, const std::vector<std::string>& names,
                                    const std::string& macro_book, double* start_ms = nullptr) {
    // Wraps the caller's host, so the run goes through the timing methods while the real work
    // stays with that host. The caller can pass the same host again, but gets new timings with
    // each call.
    TimingHost timing(host);
    orvalde::RunSettings settings;
    // Captures macro_book by reference, which holds because settings and the run both end before
    // this function returns.
    settings.resolve_macro_book_path = [&] { return std::optional<std::string>(macro_book); };
    settings.save_macro_names = [](const orvalde::MacroNames&) {};
    std::ostringstream out, err;
    orvalde::testing::run_or_throw({{"Mark", "", ""}, "データ", names, folder, settings}, timing, out, err);
    // Written only after the run has come back without throwing; callers that do not need the
    // start time leave the pointer null.
    if (start_ms) *start_ms = timing.start_ms;
    return timing.per_workbook_ms;
}

// Each workbook, copied afresh, through an engine with the check on and one
// with it off, alternately; the times of those that ran OK both ways.
void compare_check(const char* what, const std::vector<fs::path>& books, const fs::path& work) {
    // Only check_saves differs between the two hosts; every other option keeps its default, so a
    // difference in time can be put down to the check.
    orvalde::UnoHostOptions off;
    off.check_saves = false;
    const auto host_on = orvalde::make_uno_host();
    const auto host_off = orvalde::make_uno_host(off);
    // Made before the loop because copy_file does not create missing parent folders.
    fs::create_directories(work / "on");
    fs::create_directories(work / "off");
    orvalde::testing::EngineTrial on(*host_on, work / "on");
    orvalde::testing::EngineTrial trial_off(*host_off, work / "off");
    std::vector<double> on_ms, off_ms, on_save_ms, off_save_ms;
    double on_total = 0, off_total = 0, on_save = 0, off_save = 0, on_cpu = 0, off_cpu = 0;
    int failed = 0;
    for (const auto& book : books) {
        // Both ways get their own copy under the same file name, so neither finds the other's
        // changes. Books are told apart by file name alone: two from different folders with the
        // same name would land on the same path.
        const fs::path a = work / "on" / book.filename(), b = work / "off" / book.filename();
        fs::copy_file(book, a, fs::copy_options::overwrite_existing);
        fs::copy_file(book, b, fs::copy_options::overwrite_existing);
        const auto with = on.run(a);
        const auto without = trial_off.run(b);
        // A book that fails one way is dropped from both, so the two sets of figures always cover
        // the same workbooks and the differences below compare like with like.
        if (!with.ok || !without.ok) {
            ++failed;
            continue;
        }
        on_ms.push_back(with.seconds * 1000);
        off_ms.push_back(without.seconds * 1000);
        on_save_ms.push_back(with.save_seconds * 1000);
        off_save_ms.push_back(without.save_seconds * 1000);
        on_total += with.seconds;
        off_total += without.seconds;
        on_save += with.save_seconds;
        off_save += without.save_seconds;
        on_cpu += with.cpu_seconds;
        off_cpu += without.cpu_seconds;
    }
    // With no books, or none that ran both ways, nothing is printed. This also guards what
    // follows: summarize needs at least one value and the means divide by the count.
    if (on_ms.empty()) return;
    std::printf("\n%s: %zu workbooks (%d left out: failing with the check on or off)\n", what, on_ms.size(), failed);
    print("per workbook, check on", summarize(on_ms));
    print("per workbook, check off", summarize(off_ms));
    print("save step, check on", summarize(on_save_ms));
    print("save step, check off", summarize(off_save_ms));
    const double count = static_cast<double>(on_ms.size());
    std::printf("mean per workbook: on %.1f ms, off %.1f ms; save step: on %.1f ms, off %.1f ms\n",
                on_total * 1000 / count, off_total * 1000 / count, on_save * 1000 / count, off_save * 1000 / count);
    // The extra time is taken from the save step alone, but the percentage is of the whole
    // workbook time with the check off. For 10 workbooks with save steps of 1.5 s and 1.0 s in
    // total and 5 s of whole time with the check off, this prints 50.0 ms and 10.0 %.
    std::printf("the check adds %.1f ms per workbook, %.1f %% of the time per workbook with it off\n",
                (on_save - off_save) * 1000 / count, (on_save - off_save) / off_total * 100);
    // Here the difference is between whole workbook times, so it also carries any variation in
    // opening and running the macro. That is why it can differ from the save step's figure above.
    std::printf("whole workbook (opening to closing), mean: the check adds %.1f ms, %.1f %%\n",
                (on_total - off_total) * 1000 / count, (on_total - off_total) / off_total * 100);
    // Processor time holds when other work shares the machine; wall-clock
    // time does not.
    std::printf(
        "processor time of the program and its engines per workbook, mean: on %.1f ms, off %.1f ms; "
        "the check adds %.1f ms, %.1f %%\n",
        on_cpu * 1000 / count, off_cpu * 1000 / count, (on_cpu - off_cpu) * 1000 / count,
        (on_cpu - off_cpu) / off_cpu * 100);
}

// The change report's cost: the same workbooks, copied afresh, run as the
// window runs them with the comparison on and off in turns; timed from the
// first workbook's start to the last one's end (the engine's start left out).
void compare_report(const char* what, const std::vector<fs::path>& books, const std::string& macro_book,
                    const fs::path& work, bool quick) {
    // Index 0 gathers the runs with the report on, index 1 those with it off. Times are in
    // milliseconds, summed over all rounds.
    struct Total {
        double wall = 0, cpu = 0;
        std::size_t workbooks = 0;
    } totals[2];
    // ORVALDE_BENCH_ROUNDS: more runs each way, on a machine whose speed drifts.
    const char* given_rounds = std::getenv("ORVALDE_BENCH_ROUNDS");
    // --quick wins over the variable. Unset means 3 rounds; text that is not a number reads as 0
    // and is raised to 1.
    const int rounds = quick ? 1 : given_rounds ? std::max(1, std::atoi(given_rounds)) : 3;
    for (int round = 0; round < rounds; ++round)
        for (const bool on : {true, false}) {
            // A folder for each round and way, such as on-0 and off-0, so every run starts from
            // unchanged copies.
            const fs::path folder = work / ((on ? "on-" : "off-") + std::to_string(round));
            fs::create_directories(folder);
            std::vector<std::string> names;
            for (const auto& book : books) {
                fs::copy_file(book, folder / book.filename(), fs::copy_options::overwrite_existing);
                names.push_back(book.filename().string());
            }
            orvalde::RunOptions options;
            options.compare_cells = on;
            options.log_folder = work / "logs";
            Clock::time_point began;
            double cpu_began = 0, wall = 0, cpu = 0;
            // Both callbacks write to locals of this round by reference, which is valid because
            // controlled_run returns before they go out of scope. Only index 0 starts the clocks,
            // which keeps the engine's start out.
            options.progress.workbook_started = [&](std::size_t index, const std::string&) {
                if (index != 0) return;
                began = Clock::now();
                cpu_began = orvalde::testing::EngineTrial::cpu_seconds_of_family();
            };
            // done is compared with the number of names, so only the end of the last workbook
            // stops the clocks. The processor time is the growth since the first workbook began,
            // turned from seconds into milliseconds.
            options.progress.workbook_ended = [&](std::size_t done) {
                if (done != names.size()) return;
                wall = ms(Clock::now() - began);
                cpu = (orvalde::testing::EngineTrial::cpu_seconds_of_family() - cpu_began) * 1000;
            };
            const orvalde::RunRequest request{
                {"Module1.Mark", "", ""},
                "",
                names,
                folder,
                {[macro_book] { return std::optional<std::string>(macro_book); }, [](const orvalde::MacroNames&) {}}};
            orvalde::RunControl control;
            std::ostringstream out, err;
            // A new host for each run, so no run takes over an engine already warmed up by the one
            // before.
            const auto host = orvalde::make_uno_host();
            const auto summary = orvalde::controlled_run(request, *host, control, options, out, err);
            // One failed run ends this comparison without a summary, since its totals would no
            // longer cover the same work both ways. main then goes on with the next comparison.
            if (!orvalde::ended_well(summary)) {
                std::printf("%s: a run failed: %s\n", what, err.str().c_str());
                return;
            }
            totals[on ? 0 : 1].wall += wall;
            totals[on ? 0 : 1].cpu += cpu;
            totals[on ? 0 : 1].workbooks += names.size();
        }
    // Workbooks are counted once per round: 5 books in 3 rounds give 15 each way, and the totals
    // are divided by that.
    const double n_on = static_cast<double>(totals[0].workbooks), n_off = static_cast<double>(totals[1].workbooks);
    const double wall_on = totals[0].wall / n_on, wall_off = totals[1].wall / n_off;
    const double cpu_on = totals[0].cpu / n_on, cpu_off = totals[1].cpu / n_off;
    std::printf("\nChange report, %s: %zu workbooks, %d runs each way\n", what, books.size(), rounds);
    std::printf("per workbook, report on %.1f ms, off %.1f ms: the report adds %.1f ms, %.1f %%\n", wall_on, wall_off,
                wall_on - wall_off, (wall_on - wall_off) / wall_off * 100);
    std::printf(
        "processor time of the program and its engines per workbook: on %.1f ms, off %.1f ms: "
        "the report adds %.1f ms, %.1f %%\n",
        cpu_on, cpu_off, cpu_on - cpu_off, (cpu_on - cpu_off) / cpu_off * 100);
}

}  // namespace

int main(int argc, char** argv) {
    namespace uno = orvalde::uno;
    namespace css = com::sun::star;
    namespace frame = css::frame;
    namespace util = css::util;
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool quick = std::erase(args, "--quick") > 0;
    // With --quick the count is always 3 and a given number is ignored. Otherwise the first
    // argument counts, with anything below 1 or not a number raised to 1.
    const int n = quick ? 3 : !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 20;
    const int data_count = quick ? 2 : 5;
    try {
        orvalde::testing::TempDir dir("orvalde-bench");
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back("book" + std::to_string(i + 1) + ".xlsx");
        // Afresh before each way of running, so that each finds the cell to change.
        auto make_books = [&] {
            for (int i = 0; i < n; ++i)
                orvalde::testing::make_workbook((dir / names[static_cast<std::size_t>(i)]).string(),
                                                {{"Sheet1", {{"A1", "1"}}}, {"データ", {{"A1", std::to_string(i)}}}});
        };
        make_books();
        // ORVALDE_BENCH_ENGINE_SAVE=1: every save by the engine, none by
        // writing the changed cells into the file.
        const bool engine_saves = std::getenv("ORVALDE_BENCH_ENGINE_SAVE") != nullptr;
        const std::string book = (dir / "macros.ods").string();
        orvalde::testing::make_macro_book(
            book,
            {{"Module1",
              "Sub Mark\n"
              "    StarDesktop.CurrentComponent.CurrentController.ActiveSheet.getCellRangeByName(\"B2\").setValue(42)\n"
              "End Sub\n"}});

        // ORVALDE_BENCH_REFERENCE_ONLY=1: the reference files' check only.
        const bool reference_only = std::getenv("ORVALDE_BENCH_REFERENCE_ONLY") != nullptr;
        // Everything in this block is skipped for a reference-only run; the macro book is made
        // either way.
        if (!reference_only) {
            // The batch run, as the run button does it, with saves checked and not.
            orvalde::UnoHostOptions checked_options;
            // Set to the same value for the checked and the unchecked run, so that the two differ
            // in the check alone.
            checked_options.patch_saves = !engine_saves;
            const auto host = orvalde::make_uno_host(checked_options);
            const auto run_began = Clock::now();
            double start_ms = 0;
            const auto checked = batch_run_times(*host, dir.path(), names, book, &start_ms);
            // Covers the engine's start and all work between workbooks too, so it is more than the
            // sum of the times per workbook.
            const double run_total = ms(Clock::now() - run_began);
            orvalde::UnoHostOptions unchecked_options;
            unchecked_options.check_saves = false;
            unchecked_options.patch_saves = !engine_saves;
            const auto unchecked_host = orvalde::make_uno_host(unchecked_options);
            // The run above worked on the files in dir itself, not on copies, so B2 already holds
            // 42 there. Without new books the unchecked run would find nothing to change.
            make_books();
            const auto unchecked = batch_run_times(*unchecked_host, dir.path(), names, book);
            // Also serves the report comparison further down: the plain loop only stores the files
            // again without running the macro, so B2 is still empty when they are copied there.
            make_books();

            // The same engine, opening, storing and closing the same files.
            const auto engine_began = Clock::now();
            uno::Engine engine;
            const double plain_start = ms(Clock::now() - engine_began);
            std::vector<double> plain;
            for (const auto& name : names) {
                const auto t = Clock::now();
                // Loaded hidden, and no macro is run, so this loop measures only the engine's own
                // work on the file.
                const auto doc = engine.desktop()->loadComponentFromURL(
                    uno::file_url((dir / name).string()), rtl::OUString("_blank"), 0,
                    uno::props({uno::prop("Hidden", css::uno::Any(true))}));
                // Query with throw: if the load gave no document, this raises an exception instead
                // of calling through an empty reference.
                css::uno::Reference<frame::XStorable>(doc, css::uno::UNO_QUERY_THROW)->store();
                css::uno::Reference<util::XCloseable>(doc, css::uno::UNO_QUERY_THROW)->close(true);
                plain.push_back(ms(Clock::now() - t));
            }
            engine.kill();

            const Summary run = summarize(checked);
            const Summary run_unchecked = summarize(unchecked);
            const Summary bare = summarize(plain);
            std::printf("%d small workbooks (.xlsx, two sheets), one Basic macro each\n\n", n);
            std::printf("engine start (batch run)           %7.1f ms\n", start_ms);
            std::printf("engine start (plain loop)          %7.1f ms\n", plain_start);
            std::printf("whole batch run                    %7.1f ms\n\n", run_total);
            print("per workbook, batch run", run);
            print("per workbook, batch run, no check", run_unchecked);
            print("per workbook, open+store+close", bare);
            // A ratio of 1.20 means that the batch run's median is a fifth above the bare open,
            // store and close.
            std::printf("\nratio of medians (batch run / plain loop): %.2f\n", run.median / bare.median);
            std::printf("ratio of medians (check on / off): %.3f\n", run.median / run_unchecked.median);

            // Written once and used twice: both comparisons work on copies, so these files stay as
            // made.
            std::vector<fs::path> data;
            data.reserve(data_count);
            for (int i = 0; i < data_count; ++i)
                data.push_back(orvalde::bench::write_data_workbook(dir / ("data" + std::to_string(i + 1) + ".xlsx")));
            compare_check("Data workbooks (3 sheets of 1,000 rows, 3,000 formulas)", data, dir / "data-runs");

            std::vector<fs::path> small;
            for (const auto& name : names) small.push_back(dir / name);
            compare_report("small workbooks (two sheets)", small, book, dir / "report-small", quick);
            compare_report("data workbooks (3 sheets of 1,000 rows)", data, book, dir / "report-data", quick);
            // Beyond the bound: the first sheet is compared, the other two are not.
            std::vector<fs::path> big;
            for (int i = 0; i < data_count; ++i)
                big.push_back(
                    orvalde::bench::write_data_workbook(dir / ("big" + std::to_string(i + 1) + ".xlsx"), 2'500));
            compare_report("big data workbooks (3 sheets of 2,500 rows)", big, book, dir / "report-big", quick);
            // Ends the program before the Excel-made workbooks. The measurements above have all
            // run by then, whatever this variable holds.
            if (std::getenv("ORVALDE_BENCH_REPORT_ONLY")) return 0;
        }

        // The folder is the second argument, so it can only be given together with a count, even
        // with --quick, where that count is not used.
        const fs::path excel_made = args.size() > 1
                                        ? fs::path(args[1])
                                        : fs::path("/var/cache/orvalde/libxlsxwriter/test/functional/xlsx_files");
        std::vector<fs::path> all, reference;
        // A folder that does not exist leaves the list empty, and compare_check then prints
        // nothing.
        if (fs::is_directory(excel_made))
            for (const auto& e : fs::directory_iterator(excel_made))
                if (e.path().extension() == ".xlsx" || e.path().extension() == ".xls") all.push_back(e.path());
        // A directory iterator gives its entries in no fixed order. Sorting makes the selection
        // below pick the same files on each run over the same folder.
        std::sort(all.begin(), all.end());
        // Every fourth, to keep every kind and a few minutes' run.
        const std::size_t every = quick ? 100 : 4;
        // Takes indexes 0, 4, 8 and so on: 3 of 10 files. With a step of 100 a folder of up to 100
        // files gives just the first.
        for (std::size_t i = 0; i < all.size(); i += every) reference.push_back(all[i]);
        compare_check(quick ? "Excel-made workbooks (every hundredth)" : "Excel-made workbooks (every fourth)",
                      reference, dir / "reference-runs");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
