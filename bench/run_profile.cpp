// Where the run spends its time per workbook, step by step, next to a bare
// loop of the same engine doing the same work (open, select the sheet, run
// the macro, store, close) and to the engine's floor (open, store, close).
// The three go in turns within one process, round after round, so that a
// busy machine weighs on all of them alike.
//
//   bench_run_profile [--quick] [workbooks per round, default 100] [rounds, default 3]
//
// --quick: a few workbooks, one round; to see that it runs.
#include "core/run.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/uno_host.hpp"
#include "excel/uno/uno_support.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <xlsxwriter.h>

#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XModel3.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/script/provider/XScript.hpp>
#include <com/sun/star/script/provider/XScriptProvider.hpp>
#include <com/sun/star/script/provider/XScriptProviderSupplier.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace uno = orvalde::uno;
namespace css = com::sun::star;
using Clock = std::chrono::steady_clock;
using orvalde::InstanceHandle;
using orvalde::WorkbookHandle;
using Steps = std::map<std::string, std::vector<double>>;  // step -> milliseconds of each call

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs f and files its duration under `step`. The time is recorded by a destructor, so one form
// serves calls with and without a result, and a call that throws is recorded too.
template <class F>
auto timed(Steps& steps, const char* step, F&& f) {
    const auto t = Clock::now();
    struct Add {
        // A reference to the caller's map, so the entry outlives this guard.
        Steps& steps;
        const char* step;
        Clock::time_point t;
        ~Add() { steps[step].push_back(ms(Clock::now() - t)); }
    } add{steps, step, t};
    // The result is complete before `add` is destroyed, so the whole call lies inside the measured
    // span.
    return f();
}

// Times every engine call the run makes, by kind.
class StepHost : public orvalde::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    // Calls append in order. program_run matches the i-th entry of a step with the i-th workbook,
    // which holds only while a step is called once per workbook.
    Steps steps;

    // Recorded under a name in parentheses that program_run leaves out of both the table and the
    // per-workbook sums, since it is not a workbook's own cost.
    WorkbookHandle open_macro_book(InstanceHandle i, const std::string& path) override {
        return timed(steps, "(open macro book)", [&] { return inner_.open_macro_book(i, path); });
    }
    WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
        return timed(steps, "open", [&] { return inner_.open_workbook(i, path); });
    }
    WorkbookHandle macro_book(InstanceHandle i, const std::string& path) override {
        return timed(steps, "macro book lookup", [&] { return inner_.macro_book(i, path); });
    }
    void select_sheet(WorkbookHandle w, const std::string& name) override {
        timed(steps, "select sheet", [&] { inner_.select_sheet(w, name); });
    }
    void run_macro(WorkbookHandle w, const std::string& name) override {
        timed(steps, "macro", [&] { inner_.run_macro(w, name); });
    }
    void save_workbook(WorkbookHandle w) override {
        timed(steps, "store", [&] { inner_.save_workbook(w); });
    }
    void close_workbook(WorkbookHandle w) override {
        timed(steps, "close", [&] { inner_.close_workbook(w); });
    }
};

struct Round {
    Steps steps;  // "whole": each workbook from its opening to its closing, and what comes between
};

// For an even count this takes the upper middle value, not an average: {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The macro names no workbook or sheet: it writes to whatever document is current and whatever
// sheet is active there. The callers must therefore open the workbook and select its sheet before
// running it.
const char* const macro_source =
    "Sub Mark\n"
    "    StarDesktop.CurrentComponent.CurrentController.ActiveSheet.getCellRangeByName(\"B2\").setValue(42)\n"
    "End Sub\n";

// The run as the command line does it: folder lock, log, backups.
Round program_run(const fs::path& folder, const std::vector<std::string>& names, const std::string& macro_book,
                  const fs::path& settings) {
    // Declared before `timing`, which forwards to it, so that it is destroyed after it.
    const auto host = orvalde::make_uno_host();
    StepHost timing(*host);
    orvalde::RunRequest request;
    request.names = {"Mark", "", ""};
    request.sheet_name = "データ";
    request.run_list = names;
    // The run works on the same files as the bare loops, in place.
    request.working_folder = folder;
    // Answers with the known path at once, and the next line drops the macro names, so nothing is
    // asked for or remembered.
    request.settings.resolve_macro_book_path = [&] { return std::optional<std::string>(macro_book); };
    request.settings.save_macro_names = [](const orvalde::MacroNames&) {};
    orvalde::RunOptions options;
    // Logs, locks and backup settings all go under this round's own folder, so they stay out of
    // the user's settings and one round does not find what another left.
    options.log_folder = settings / "logs";
    options.lock_folder = settings / "locks";
    options.backups.settings_folder = settings;
    Clock::time_point began;
    std::vector<double> whole;
    // A single start time is enough because the workbooks follow one another; each start
    // overwrites the last once its end has been recorded.
    options.progress.workbook_started = [&](std::size_t, const std::string&) { began = Clock::now(); };
    options.progress.workbook_ended = [&](std::size_t) { whole.push_back(ms(Clock::now() - began)); };
    orvalde::RunControl control;
    std::ostringstream out, err;
    const auto summary = orvalde::controlled_run(request, timing, control, options, out, err);
    // A failed workbook would skip steps and distort the figures, so anything short of a full
    // success stops the benchmark with the run's error text.
    if (summary.ok != names.size()) throw std::runtime_error("the run failed: " + err.str());
    Round round;
    round.steps = timing.steps;
    round.steps.erase("(open macro book)");
    // A map keeps references to its entries valid when others are added, so `own` can be filled
    // while "whole" is still to come.
    auto& own = round.steps["run's own (log, backup, console, rest)"];
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // What the timed engine calls do not explain. If a workbook took 50 ms and its open,
        // lookup, select, macro, store and close add up to 44, the run's own share is 6.
        double engine = 0;
        // Goes over timing.steps rather than round.steps, which already holds the row being filled
        // here. The size check passes over steps that were called fewer times than there are
        // workbooks.
        for (const auto& [step, times] : timing.steps)
            if (step != "(open macro book)" && i < times.size()) engine += times[i];
        own.push_back(whole[i] - engine);
    }
    round.steps["whole"] = whole;
    return round;
}

// One flag covers both uses: the macro book is opened read-only with macros allowed and no prompt,
// a workbook is opened writable with its macros disabled.
css::uno::Reference<css::lang::XComponent> load(uno::Engine& engine, const std::string& path, bool macros) {
    using css::document::MacroExecMode::ALWAYS_EXECUTE_NO_WARN;
    using css::document::MacroExecMode::NEVER_EXECUTE;
    return engine.desktop()->loadComponentFromURL(
        uno::file_url(path), rtl::OUString("_blank"), 0,
        uno::props({uno::prop("Hidden", css::uno::Any(true)),
                    uno::prop("MacroExecutionMode", css::uno::Any(macros ? ALWAYS_EXECUTE_NO_WARN : NEVER_EXECUTE)),
                    uno::prop("ReadOnly", css::uno::Any(macros))}));
}

// The same engine without the program: with the macro, or only open, store, close.
Round bare_loop(const fs::path& folder, const std::vector<std::string>& names, const std::string& macro_book,
                bool with_macro) {
    using namespace css::uno;
    // A separate engine for this loop, started before the timing, so its start-up is not in any
    // row.
    uno::Engine engine;
    Reference<css::script::provider::XScript> script;
    // The script is resolved once, outside the timed steps; the loop pays only for invoking it.
    // "location=document" looks it up in the macro book, which is the document that supplied the
    // provider.
    if (with_macro) {
        const Reference<css::script::provider::XScriptProviderSupplier> supplier(load(engine, macro_book, true),
                                                                                 UNO_QUERY_THROW);
        script = supplier->getScriptProvider()->getScript(
            rtl::OUString("vnd.sun.star.script:Standard.Module1.Mark?language=Basic&location=document"));
    }
    Round round;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto began = Clock::now();
        // Loading by way of the same helper and step names as the run lets the tables be read side
        // by side.
        const auto doc = timed(round.steps, "open", [&] { return load(engine, (folder / names[i]).string(), false); });
        if (with_macro) {
            // Declared outside the timed lambda because it is used again after the macro.
            Reference<css::sheet::XSpreadsheet> sheet;
            timed(round.steps, "select sheet", [&] {
                const Reference<css::sheet::XSpreadsheetDocument> document(doc, UNO_QUERY_THROW);
                sheet.set(document->getSheets()->getByName(uno::to_ou("データ")), UNO_QUERY_THROW);
                const Reference<css::frame::XModel> model(doc, UNO_QUERY_THROW);
                // Needed for the macro, which writes to the active sheet; fetching the sheet by
                // name alone would not make it active.
                Reference<css::sheet::XSpreadsheetView>(model->getCurrentController(), UNO_QUERY_THROW)
                    ->setActiveSheet(sheet);
            });
            timed(round.steps, "macro", [&] {
                Sequence<sal_Int16> out_index;
                Sequence<Any> out;
                script->invoke(Sequence<Any>(), out_index, out);
            });
            // The macro must have reached the target, or the loop measures nothing.
            if (i == 0 && sheet->getCellByPosition(1, 1)->getValue() != 42)
                throw std::runtime_error("the bare loop's macro missed its workbook");
        }
        // Stores back to the file the workbook came from, so later rounds open the result of
        // earlier ones.
        timed(round.steps, "store", [&] { Reference<css::frame::XStorable>(doc, UNO_QUERY_THROW)->store(); });
        timed(round.steps, "close", [&] { Reference<css::util::XCloseable>(doc, UNO_QUERY_THROW)->close(true); });
        // Spans everything since `began`, including the small gaps between steps, so it can exceed
        // the sum of the rows.
        round.steps["whole"].push_back(ms(Clock::now() - began));
    }
    // Ended only after the last sample, so the shutdown is not measured.
    engine.kill();
    return round;
}

// What single engine calls of the run cost, each repeated on one open
// workbook: the median in microseconds.
void call_costs(const fs::path& workbook, const std::string& macro_book) {
    using namespace css::uno;
    uno::Engine engine;
    const Reference<css::script::provider::XScriptProviderSupplier> supplier(load(engine, macro_book, true),
                                                                             UNO_QUERY_THROW);
    // This workbook is changed in memory by the macro but not stored here, so its file stays as
    // written for the rounds that follow.
    const auto doc = load(engine, workbook.string(), false);
    const Reference<css::frame::XModel> model(doc, UNO_QUERY_THROW);
    // The filter name and URL are built once, so that making the strings does not count towards
    // the calls below.
    const rtl::OUString filter("FilterName");
    const rtl::OUString url("vnd.sun.star.script:Standard.Module1.Mark?language=Basic&location=document");
    const auto script = supplier->getScriptProvider()->getScript(url);
    // Times each repetition on its own and takes the median, so a slow first call or a brief
    // disturbance hardly shows. ms times 1000 gives microseconds: 0.25 ms prints as 250.
    const auto each = [](const char* what, auto&& call) {
        std::vector<double> times;
        for (int i = 0; i < 200; ++i) {
            const auto t = Clock::now();
            call();
            times.push_back(ms(Clock::now() - t) * 1000);
        }
        std::printf("  %-52s %8.0f us\n", what, median(times));
    };
    std::printf("Single engine calls, median of 200:\n");
    each("activate the frame", [&] { model->getCurrentController()->getFrame()->activate(); });
    // Resolving and invoking are measured apart, which shows what keeping a resolved script saves
    // on every workbook.
    each("resolve the script URL (getScriptProvider, getScript)",
         [&] { (void)supplier->getScriptProvider()->getScript(url); });
    each("run the macro, script resolved", [&] {
        Sequence<sal_Int16> out_index;
        Sequence<Any> out;
        script->invoke(Sequence<Any>(), out_index, out);
    });
    each("the document's arguments (getArgs)", [&] { (void)model->getArgs(); });
    // The counterpart of the call above: it asks for one named argument instead of the full list,
    // but pays for an interface query each time.
    each("query XModel3 and getArgs2(FilterName)", [&] {
        (void)Reference<css::frame::XModel3>(doc, UNO_QUERY_THROW)->getArgs2(Sequence<rtl::OUString>(&filter, 1));
    });
    // Two costs in one figure: fetching the current component and comparing the references, which
    // for UNO may query both for their base interface.
    each("which document is current (getCurrentComponent, compare)",
         [&] { (void)(engine.desktop()->getCurrentComponent() == doc); });
    each("still open? (getCurrentController)", [&] { (void)model->getCurrentController().is(); });
    each("its URL (getURL)", [&] { (void)model->getURL(); });
    each("read-only? (isReadonly)",
         [&] { (void)Reference<css::frame::XStorable>(doc, UNO_QUERY_THROW)->isReadonly(); });
    each("sheet names (getSheets, getElementNames)", [&] {
        (void)Reference<css::sheet::XSpreadsheetDocument>(doc, UNO_QUERY_THROW)->getSheets()->getElementNames();
    });
    engine.kill();
}

// The sheet to select comes second, so that selecting it means a real switch from the sheet shown
// first. `i` goes into A1, so the files differ while B2 is left for the macro.
void write_small_workbook(const fs::path& path, int i) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* first = workbook_add_worksheet(wb, "Sheet1");
    worksheet_write_number(first, 0, 0, 1, nullptr);
    // This name must stay equal to the one in program_run and bare_loop, or both fail to find the
    // sheet.
    lxw_worksheet* data = workbook_add_worksheet(wb, "データ");
    worksheet_write_number(data, 0, 0, i, nullptr);
    // Closing is what writes the file, so errors in path or disk surface here.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

// Per step, the median per workbook of each round, then the mean of all rounds' calls.
void print_rounds(const char* what, const std::vector<Round>& rounds) {
    // `medians` gets one value per round and `all` pools every call. A mean well above the medians
    // points to a few slow calls.
    std::map<std::string, std::vector<double>> medians, all;
    for (const auto& r : rounds)
        for (const auto& [step, times] : r.steps) {
            medians[step].push_back(median(times));
            all[step].insert(all[step].end(), times.begin(), times.end());
        }
    std::printf("%s; ms per workbook, median of each round, then mean of all:\n", what);
    // The map orders rows by step name, not by the order in which the steps run.
    for (const auto& [step, v] : medians) {
        std::printf("  %-40s", step.c_str());
        for (const double x : v) std::printf(" %7.2f", x);
        std::printf("   mean %7.2f\n", mean(all[step]));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Removed before the numbers are read, so the flag may stand anywhere among them.
    const bool quick = std::erase(args, "--quick") > 0;
    // Text that is not a number reads as 0 and is raised to 2. With --quick the given numbers are
    // ignored: 3 workbooks, 1 round.
    const int n = quick ? 3 : !args.empty() ? std::max(2, std::atoi(args[0].c_str())) : 100;
    const int rounds = quick ? 1 : args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 3;
    try {
        orvalde::testing::TempDir dir("orvalde-bench-steps");
        const fs::path folder = dir / "books";
        fs::create_directories(folder);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "book%04d.xlsx", i + 1);
            names.emplace_back(name);
            write_small_workbook(folder / name, i);
        }
        const std::string macro_book = (dir / "macros.ods").string();
        orvalde::testing::make_macro_book(macro_book, {{"Module1", macro_source}});

        call_costs(folder / names[0], macro_book);
        std::printf("\n");
        // Filled together, so the same index means the same round in all three; the ratios below
        // depend on it.
        std::vector<Round> program, bare, floor;
        for (int r = 0; r < rounds; ++r) {
            // The round number in the folder name gives each run fresh settings: settings0,
            // settings1 and so on.
            program.push_back(program_run(folder, names, macro_book, dir / ("settings" + std::to_string(r))));
            bare.push_back(bare_loop(folder, names, macro_book, true));
            floor.push_back(bare_loop(folder, names, macro_book, false));
        }
        std::printf("%d small workbooks (.xlsx, two sheets), one Basic macro, %d rounds\n\n", n, rounds);
        print_rounds("The run (lock, log, backups, checked saves)", program);
        print_rounds("Bare loop: open, select sheet, macro, store, close", bare);
        print_rounds("Floor: open, store, close", floor);
        // Compares within a round, where the machine's load was most alike: medians of 60 ms and
        // 50 ms print 1.200.
        std::printf("\nrun / bare loop, medians per workbook, by round:");
        for (int r = 0; r < rounds; ++r)
            std::printf(" %.3f", median(program[r].steps["whole"]) / median(bare[r].steps["whole"]));
        std::printf("\n");
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const css::uno::Exception& e) {
        // UNO exceptions do not derive from std::exception, so they need this handler of their
        // own, and their text is UTF-16 that must be converted.
        std::cerr << uno::to_utf8(e.Message) << "\n";
        return 1;
    }
    return 0;
}
