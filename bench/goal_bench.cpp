// The figures a user waits for, as a table: launch to window (the real
// program on a virtual display of its own, until its main window is mapped),
// press to the first workbook's OK (the window's run, pressed a few seconds
// after the window is shown), the time per workbook of `orvalde run` at
// several folder sizes and engine counts beside the engine's floor (bare
// open, store, close loops of the same engine over the same files, as many
// side by side as the run has engines), and the resident memory of the
// program and its engines over the largest runs.
//
//   bench_goal [--quick] [--sizes 40,200,1000] [--engines 1,2] [--press-delay SECONDS]
//              [--repeat N] [--program PATH] [--press-helper PATH]
//
// A shared machine's speed drifts by more than the differences measured, so
// each size up to 200 workbooks is measured N times (3 unless --repeat says
// otherwise), the engine counts and their floors taking turns, and the
// medians are printed; larger sizes once.
//
// Everything it uses it makes: small workbooks, a settings folder
// (XDG_CONFIG_HOME) with the macro book and the macro names.
#include "bench/goal_support.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/uno_support.hpp"
#include "settings/settings.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <xlsxwriter.h>

#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include <signal.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::ms;

// The defaults are the full measurement. The two paths come from macros that the build has to
// define; --program and --press-helper replace them.
struct Config {
    bool quick = false;
    std::vector<int> sizes{40, 200, 1000};
    std::vector<int> engines{1, 2};
    int launches = 5, presses = 3, repeats = 3;
    int press_delay_ms = 4000;
    fs::path program = ORVALDE_PROGRAM, press_helper = ORVALDE_PRESS_HELPER;
};

// Entries are raised to at least 1, since sizes and engine counts are divided by later: "40,x,0"
// gives 40, 1, 1, because atoi reads text without digits as 0.
std::vector<int> numbers(const std::string& list) {
    std::vector<int> v;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) v.push_back(std::max(1, std::atoi(item.c_str())));
    return v;
}

// Arguments are applied from left to right and a later one wins: "--quick --sizes 10" measures 10
// workbooks, while "--sizes 10 --quick" ends up with 6.
Config parse(int argc, char** argv) {
    Config c;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop does not take the value for an argument of its own;
        // throws when the argument is the last one.
        const auto value = [&] {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--quick") {
            c.quick = true;
            c.sizes = {6};
            c.launches = 1;
            c.presses = 1;
            c.press_delay_ms = 2000;
            c.repeats = 1;
        } else if (a == "--sizes") {
            c.sizes = numbers(value());
        } else if (a == "--engines") {
            c.engines = numbers(value());
        } else if (a == "--press-delay") {
            // Seconds with a fraction are accepted: 1.5 becomes 1500 ms.
            c.press_delay_ms = static_cast<int>(std::atof(value().c_str()) * 1000);
        } else if (a == "--repeat") {
            c.repeats = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--program") {
            c.program = value();
        } else if (a == "--press-helper") {
            c.press_helper = value();
        } else {
            throw std::runtime_error("unknown argument " + a);
        }
    }
    return c;
}

// The macro sets one cell, so that little besides the program's own work per workbook is timed.
// Its name and its module's must stay in step with the "Module1.Mark" in command_run and main.
const char* const macro_source =
    "Sub Mark\n"
    "    StarDesktop.CurrentComponent.CurrentController.ActiveSheet.getCellRangeByName(\"B2\").setValue(42)\n"
    "End Sub\n";

// Writes book0001.xlsx onwards; the padding keeps name order and number order the same up to 9999.
// Each workbook needs the sheet データ, which command_run names with --sheet. The folder is returned
// so that callers can create and name it in one statement.
fs::path make_folder(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "book%04d.xlsx", i + 1);
        lxw_workbook* wb = workbook_new((folder / name).c_str());
        worksheet_write_number(workbook_add_worksheet(wb, "Sheet1"), 0, 0, 1, nullptr);
        worksheet_write_number(workbook_add_worksheet(wb, "データ"), 0, 0, i, nullptr);
        // libxlsxwriter writes the file and frees the workbook in this call, so a full disk or a
        // bad path shows up here.
        if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + (folder / name).string());
    }
    return folder;
}

// The last 600 bytes of a child's error output, for exception messages. A file that cannot be
// opened gives an empty string, so the message that is being built still gets out.
std::string tail_of(const fs::path& file) {
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

// A workbook's console line that ended well: "book.xlsx .......OK", with
// what the change report counted after it: "OK（変更 2 セル）", "OK（変更なし）".
bool ends_ok(const std::string& line) {
    // The last OK counts, because a workbook's name may hold one too. "OK.xlsx failed" leaves
    // ".xlsx failed" after it and is refused; "BOOK.xlsx .......OK" leaves nothing and is
    // accepted.
    const std::size_t at = line.rfind("OK");
    if (at == std::string::npos) return false;
    const std::string_view rest = std::string_view(line).substr(at + 2);
    return rest.empty() || rest.starts_with("（");
}

// Launch to the main window's mapping, `count` times; nothing when no display can be had.
std::vector<double> launch_times(bench::VirtualDisplay& display, const Config& c, const fs::path& folder,
                                 const std::vector<std::string>& env, const fs::path& errors) {
    // Every launch is a new process that is ended before the next one starts, so the launches do
    // not compete with each other for the machine.
    std::vector<double> times;
    for (int i = 0; i < c.launches; ++i) {
        auto child_env = env;
        child_env.push_back("DISPLAY=" + display.name());
        bench::Child program({c.program.string()}, folder, child_env, errors);
        const auto shown = display.wait_for_window("Orvalde", Clock::now() + std::chrono::seconds(120));
        if (shown) times.push_back(ms(*shown - program.started()));
        // Ends the program whether or not the window came. The throw below waits until after
        // wait(), so that the process is gone and its error output complete when tail_of reads it.
        program.signal(SIGTERM);
        program.wait();
        if (!shown) throw std::runtime_error("the main window did not appear: " + tail_of(errors));
    }
    return times;
}

// Starts the helper anew for each press and reads its lines until the first workbook's OK. The
// helper is expected to print "pressed " and a time when it presses, followed by the run's console
// lines.
std::vector<double> press_times(const Config& c, const fs::path& folder, const std::vector<std::string>& env,
                                const fs::path& errors) {
    std::vector<double> times;
    for (int i = 0; i < c.presses; ++i) {
        auto child_env = env;
        child_env.push_back("QT_QPA_PLATFORM=offscreen");
        bench::Child helper({c.press_helper.string(), std::to_string(c.press_delay_ms)}, folder, child_env, errors);
        // One deadline for the whole round: the helper's start, the delay before the press and the
        // first workbook all have to fit into it.
        const auto until = Clock::now() + std::chrono::seconds(180);
        std::optional<Clock::time_point> pressed;
        while (const auto line = helper.next_line(until)) {
            // The number after the 8 characters of "pressed " must be nanoseconds on the same
            // clock as Clock, as it is subtracted from a time taken in this process. An OK read
            // before this line is ignored.
            if (line->second.starts_with("pressed "))
                pressed = Clock::time_point(std::chrono::nanoseconds(std::stoll(line->second.substr(8))));
            else if (pressed && ends_ok(line->second)) {
                times.push_back(ms(line->first - *pressed));
                break;
            }
        }
        helper.signal(SIGTERM);
        helper.wait();
        // Each round adds exactly one time, so after round i there must be i + 1; fewer means the
        // lines ended or the deadline passed without an OK.
        if (times.size() != static_cast<std::size_t>(i + 1))
            throw std::runtime_error("the window's run gave no OK: " + tail_of(errors));
    }
    return times;
}

// What one run of the command gives: steady leaves the engines' start out, whole includes it, and
// samples holds the memory readings taken meanwhile.
struct RunFigures {
    double steady = 0;  // ms per workbook between the first and the last workbook done
    double whole = 0;   // ms per workbook from the start to the end
    std::size_t engines_seen = 0;
    std::vector<bench::MemorySample> samples;
};

// Runs the command over the folder while this thread reads its lines and a second one samples its
// memory. Throws unless the status is 0 and there are exactly as many OK lines as workbooks, so a
// partly failed run gives no figures.
RunFigures command_run(const Config& c, const fs::path& folder, int workbooks, int engines,
                       const std::vector<std::string>& env, const fs::path& errors) {
    bench::Child run({c.program.string(), "run", "--macro", "Module1.Mark", "--sheet", "データ", "--engines",
                      std::to_string(engines), folder.string()},
                     folder, env, errors);
    std::atomic<std::size_t> done{0};
    std::atomic<bool> over{false};
    std::mutex mutex;
    RunFigures f;
    // The sampler uses run, done, over and f by reference, so it has to be joined before this
    // function returns. Each sample carries the number of workbooks done so far, which lets memory
    // be set against progress.
    std::thread sampler([&] {
        while (!over) {
            auto s = bench::sample_memory(run.pid());
            s.done = done;
            // A reading without any memory for the program is dropped; as a zero it would distort
            // the growth worked out from the samples.
            if (s.program_kib > 0) {
                const std::lock_guard lock(mutex);
                f.samples.push_back(std::move(s));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::vector<Clock::time_point> ends;
    // The 30 minutes start again with each line, so they limit the silence between two lines and
    // not the length of the run.
    while (const auto line = run.next_line(Clock::now() + std::chrono::minutes(30)))
        if (ends_ok(line->second)) {
            ends.push_back(line->first);
            ++done;
        }
    const int status = run.wait();
    const auto finished = Clock::now();
    // The end time is taken before this, because the join can wait for the sampler's 200 ms sleep,
    // which would otherwise count as part of the run. The join also has to come before the throw:
    // destroying a joinable thread terminates the process.
    over = true;
    sampler.join();
    if (status != 0 || ends.size() != static_cast<std::size_t>(workbooks))
        throw std::runtime_error("orvalde run ended with " + std::to_string(status) + " after " +
                                 std::to_string(ends.size()) + " OK: " + tail_of(errors));
    // Workbooks done at 5000, 5300 and 5600 ms give 600 / 2 = 300 ms each, without the start-up
    // before the first. If the process ended at 5700 ms, the whole figure is 5700 / 3 = 1900 ms. A
    // single workbook has no interval and gives 0.
    f.steady = ends.size() > 1 ? ms(ends.back() - ends.front()) / static_cast<double>(ends.size() - 1) : 0;
    f.whole = ms(finished - run.started()) / workbooks;
    // The highest number in any one sample; an engine that lives for less than the 200 ms between
    // samples can be missed.
    for (const auto& s : f.samples) f.engines_seen = std::max(f.engines_seen, s.engines_kib.size());
    return f;
}

// `engines` bare loops side by side over the folder's workbooks, shared
// out in turn; ms per workbook between the first and the last one done.
double floor_run(const fs::path& folder, int engines) {
    namespace ouno = orvalde::uno;
    namespace css = com::sun::star;
    std::vector<fs::path> books;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".xlsx") books.push_back(e.path());
    // A directory is listed in no particular order; sorting gives each lane the same workbooks in
    // every round.
    std::sort(books.begin(), books.end());
    std::mutex mutex;
    std::vector<Clock::time_point> ends;
    // Holds the lanes back until their engines have started, so that an engine's start does not
    // fall between the first and the last workbook's time.
    std::barrier ready(engines);
    std::vector<std::thread> lanes;
    std::string failure;
    for (int lane = 0; lane < engines; ++lane)
        lanes.emplace_back([&, lane] {
            try {
                // The engine as the program starts it for this many engines.
                ouno::EngineOptions options;
                // Shares the processors out among the engines: 8 with 2 engines gives 4 threads
                // each. hardware_concurrency may return 0, which the lower bound turns into 1. A
                // single engine keeps its default.
                if (engines > 1)
                    options.threads =
                        std::max(1u, std::thread::hardware_concurrency() / static_cast<unsigned>(engines));
                ouno::Engine engine(options);
                ready.arrive_and_wait();
                // With 2 engines lane 0 takes workbooks 0, 2, 4 and lane 1 takes 1, 3, 5, so each
                // workbook is done once and no queue is needed.
                for (std::size_t i = static_cast<std::size_t>(lane); i < books.size();
                     i += static_cast<std::size_t>(engines)) {
                    const auto doc = engine.desktop()->loadComponentFromURL(
                        ouno::file_url(books[i].string()), rtl::OUString("_blank"), 0,
                        ouno::props({ouno::prop("Hidden", css::uno::Any(true))}));
                    // Stores to the file it was loaded from, so the folder's own workbooks are
                    // rewritten.
                    css::uno::Reference<css::frame::XStorable>(doc, css::uno::UNO_QUERY_THROW)->store();
                    css::uno::Reference<css::util::XCloseable>(doc, css::uno::UNO_QUERY_THROW)->close(true);
                    const std::lock_guard lock(mutex);
                    ends.push_back(Clock::now());
                }
                engine.kill();
            } catch (const std::exception& e) {
                const std::lock_guard lock(mutex);
                failure = e.what();
            } catch (const css::uno::Exception& e) {
                // UNO exceptions do not derive from std::exception and need a handler of their
                // own; one that left the thread function would terminate the benchmark. The
                // message is kept and thrown again after the joins.
                const std::lock_guard lock(mutex);
                failure = ouno::to_utf8(e.Message);
            }
        });
    for (auto& t : lanes) t.join();
    if (!failure.empty()) throw std::runtime_error("floor: " + failure);
    std::sort(ends.begin(), ends.end());
    // The divisor counts the workbooks of all lanes together: 40 workbooks on 2 engines give 39
    // intervals, so the figure is the joint pace and compares directly with the run's steady one.
    return ends.size() > 1 ? ms(ends.back() - ends.front()) / static_cast<double>(ends.size() - 1) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Config c = parse(argc, argv);
        orvalde::testing::TempDir dir("orvalde-bench-goal");
        const fs::path config = dir / "config";
        fs::create_directories(config / "VORTAN");
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // Handed to the children, while the setenv above serves this process: save_macro_names
        // below has to write to the same settings folder that the program will read.
        const std::vector<std::string> env{"XDG_CONFIG_HOME=" + config.string(), "LANG=C.UTF-8"};
        orvalde::testing::make_macro_book((config / "VORTAN" / "PERSONAL.ods").string(), {{"Module1", macro_source}});
        orvalde::settings::save_macro_names({"Module1.Mark", "", ""});
        const fs::path errors = dir / "errors.txt";

        std::printf("bench_goal%s: program %s\n\n", c.quick ? " --quick" : "", c.program.c_str());
        const int small = *std::min_element(c.sizes.begin(), c.sizes.end());
        // At least 5 workbooks, however small the sizes asked for: the default sizes give 40 here,
        // --sizes 2 gives 5.
        const fs::path press_folder = make_folder(dir / "press", std::max(small, 5));
        const fs::path xls_folder = dir / "xls";
        fs::create_directories(xls_folder);
        // An .xls first workbook takes the other way through start-up: its sheets are read by an
        // engine and not straight from the file, so the launch is timed for both.
        orvalde::testing::make_workbook((xls_folder / "book.xls").string(),
                                        {{"Sheet1", {{"A1", "1"}}}, {"データ", {{"A1", "2"}}}});

        std::vector<double> engine_starts;
        for (int i = 0; i < c.launches; ++i) {
            // Destroyed at the end of each turn, so every turn times a fresh start.
            orvalde::uno::Engine engine;
            engine_starts.push_back(ms(engine.start_time()));
        }
        std::vector<double> xlsx_launch, xls_launch;
        // A missing display costs just the launch figures: times already returned are still
        // printed, row leaves out an empty list, and the other measurements go on. A failure in
        // press_times, in contrast, ends the benchmark.
        try {
            bench::VirtualDisplay display;
            xlsx_launch = launch_times(display, c, press_folder, env, errors);
            xls_launch = launch_times(display, c, xls_folder, env, errors);
        } catch (const std::exception& e) {
            std::printf("launch to window not measured: %s\n", e.what());
        }
        const auto presses = press_times(c, press_folder, env, errors);

        std::printf("%-44s %10s %10s %8s\n", "what (median of runs)", "measured", "goal", "runs");
        const auto row = [](const char* what, const std::vector<double>& v, const char* goal) {
            if (v.empty()) return;
            std::printf("%-44s %7.0f ms %10s %8zu\n", what, bench::median(v), goal, v.size());
        };
        row("launch to window, .xlsx first workbook", xlsx_launch, "< 500 ms");
        row("launch to window, .xls first workbook", xls_launch, "< 500 ms");
        row("a bare engine's start, for comparison", engine_starts, "");
        std::printf("press to first OK, %.1f s after the window %9.0f ms %10s %8zu\n\n", c.press_delay_ms / 1000.0,
                    bench::median(presses), "< 1000 ms", presses.size());

        std::printf("%10s %8s %14s %14s %14s %10s %8s %6s %12s\n", "workbooks", "engines", "run ms/book",
                    "(start to end)", "floor ms/book", "run/floor", "seen", "runs", "vs 1 engine");
        // By size, then engine count. Each round overwrites the one before, so the memory and the
        // engines seen come from the last round, while the times are medians over all rounds.
        std::map<int, std::map<int, RunFigures>> runs;
        for (const int size : c.sizes) {
            const fs::path folder = make_folder(dir / ("books" + std::to_string(size)), size);
            const int repeats = size <= 200 ? c.repeats : 1;
            std::map<int, std::vector<double>> steady, whole, floors;
            // The rounds are the outer loop so that a slow spell of the machine falls on all
            // engine counts and not on one of them.
            for (int round = 0; round < repeats; ++round)
                for (const int engines : c.engines) {
                    RunFigures f = command_run(c, folder, size, engines, env, errors);
                    // Measured right after the run it is compared with, over the same files as
                    // that run left them, so that both meet a similar machine.
                    floors[engines].push_back(floor_run(folder, engines));
                    steady[engines].push_back(f.steady);
                    whole[engines].push_back(f.whole);
                    runs[size][engines] = std::move(f);
                }
            for (const int engines : c.engines) {
                // The ratio is taken between the two medians: 330 ms for the run and 300 ms for
                // the floor print as 1.10.
                const double run = bench::median(steady[engines]), floor = bench::median(floors[engines]);
                std::printf("%10d %8d %14.1f %14.1f %14.1f %10.2f %8zu %6d", size, engines, run,
                            bench::median(whole[engines]), floor, run / floor, runs[size][engines].engines_seen,
                            repeats);
                // The speed-up over one engine: 300 ms against 160 ms prints 1.88x. It needs a
                // measurement with 1 engine, so --engines 2,4 leaves the column empty.
                if (engines != 1 && steady.contains(1)) std::printf(" %11.2fx", bench::median(steady[1]) / run);
                if (repeats > 1) {
                    std::printf("   rounds:");
                    for (std::size_t i = 0; i < steady[engines].size(); ++i)
                        std::printf(" %.1f/%.1f", steady[engines][i], floors[engines][i]);
                }
                std::printf("\n");
            }
            // Output to a file or pipe is buffered; flushing lets the finished sizes be read while
            // the next, longer one runs.
            std::fflush(stdout);
        }
        const int largest = *std::max_element(c.sizes.begin(), c.sizes.end());
        std::printf("\nresident memory at the end of the %d-workbook runs (growth: least squares over the run):\n",
                    largest);
        // The largest size has the longest run and so the most samples, which makes growth easiest
        // to tell from noise.
        for (const auto& [engines, f] : runs[largest]) bench::print_memory(f.samples, largest, engines);
        std::printf(
            "\n(run ms/book: between the first and the last workbook's OK; floor likewise; medians of \"runs\" "
            "rounds, each round's run/floor after \"rounds:\". \"seen\": engine processes the program had at "
            "once.)\n");
    } catch (const std::exception& e) {
        std::cerr << "bench_goal: " << e.what() << "\n";
        return 1;
    } catch (const com::sun::star::uno::Exception& e) {
        std::cerr << "bench_goal: " << orvalde::uno::to_utf8(e.Message) << "\n";
        return 1;
    }
    return 0;
}
