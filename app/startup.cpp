#include "app/startup.hpp"

#include "app/macro_list.hpp"
#include "app/run_driver.hpp"
#include "app/termination.hpp"

#include "core/console.hpp"
#include "core/folder_lock.hpp"
#include "core/probe.hpp"
#include "core/restore.hpp"
#include "core/run_error.hpp"
#include "core/workbooks.hpp"
#include "settings/options.hpp"
#include "settings/recent_folders.hpp"
#include "settings/settings.hpp"
#include "settings/settings_error.hpp"
#include "settings/xlsx_reader.hpp"
#include "text/utf8.hpp"
#include "text/workbook_names.hpp"
#include "ui/main_window.hpp"
#include "ui/message_box.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace orvalde::app {

namespace {

namespace fs = std::filesystem;

// The first workbook's sheets without an engine: read from the file for an
// xlsx or xlsm file, none without a workbook. Otherwise nullopt, and the
// engine reads them (and reports a workbook that cannot be read, as it
// always has).
std::optional<std::vector<std::string>> sheets_without_engine(const std::vector<std::string>& workbooks) {
    if (workbooks.empty()) return std::vector<std::string>{};
    const std::string& first = workbooks.front();
    if (!is_package(workbook_kind(first))) return std::nullopt;
    try {
        return settings::xlsx::sheet_names(first);
    } catch (const settings::SettingsError&) {
        return std::nullopt;
    }
}

// The working folder under 実行, and the recent folders in its
// menu, with this one first when it was `chosen`. The recent folders are a
// convenience: a file that cannot be read or written costs only them.
void show_working_folder(ui::MainWindow& window, const std::vector<std::string>& other_case, bool chosen) {
    const std::string folder = path_to_utf8(fs::current_path());
    window.show_folder(folder, other_case);
    try {
        window.set_recent_folders(chosen ? settings::remember_folder(folder) : settings::load_recent_folders());
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
}

// The folder's last run, when it was cut short, said once the window is up:
// an all-or-nothing one is put back first. A folder that a run holds now is
// left to it.
void tell_of_cut_short_run(QWidget* window) {
    const fs::path settings_folder = path_from_utf8(settings::data_folder());
    std::error_code error;
    if (!fs::exists(backups_folder(settings_folder), error)) return;  // no run yet
    std::string notice;
    try {
        const FolderLock lock(path_from_utf8(settings::locks_folder()), fs::current_path());
        notice = finish_cut_short_run(settings_folder, fs::current_path()).notice;
    } catch (const RunError&) {
        return;  // held by a run, or no lock to be had: that run or the next one tells
    } catch (const std::exception& e) {
        notice = e.what();
    }
    if (notice.empty()) return;
    std::cout << notice << std::endl;
    QMetaObject::invokeMethod(
        window, [window, notice] { ui::show_info(window, notice.c_str()); }, Qt::QueuedConnection);
}

// The macro fields' choices, read anew in the spare's instance; what an
// earlier listing finds later is dropped.
void list_macros(Program& program) {
    if (!program.with_macro_list) return;
    std::erase_if(program.listers, [](const std::unique_ptr<MacroLister>& lister) { return lister->finished(); });
    const int listing = ++program.latest_listing;
    ui::MainWindow* window = program.window.get();
    program.listers.push_back(std::make_unique<MacroLister>(
        program.session, window, [raw = &program, window, listing](const MacroListing& found) {
            if (listing == raw->latest_listing) window->set_macro_choices(found.macros, found.note);
        }));
}

}  // namespace

// The start-up probe on a thread of its own; its outcome goes to the
// windows' thread.
class SheetProbe {
public:
    struct Outcome {
        std::vector<std::string> sheet_names;
        std::optional<std::string> error;
    };

    // `done` is called on `receiver`'s thread, unless `receiver` is gone.
    SheetProbe(ExcelHost& host, HostFactory factory, bool any_case, QObject* receiver,
               std::function<void(const Outcome&)> done)
        : thread_([&host, factory = std::move(factory), any_case, receiver, done = std::move(done)] {
              Outcome outcome;
              try {
                  // Made, used and ended on this thread; never the spare.
                  const std::unique_ptr<ExcelHost> own = factory ? factory() : nullptr;
                  outcome.sheet_names =
                      probe_working_folder(own ? *own : host, std::cout, std::cerr, any_case).sheet_names;
              } catch (const std::exception& e) {
                  outcome.error = e.what();
              } catch (...) {
                  outcome.error = "予期しないエラーが発生しました";
              }
              QMetaObject::invokeMethod(
                  receiver, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
          }) {}
    // Waits for the probe: its engine is ended by then.
    ~SheetProbe() { thread_.join(); }
    SheetProbe(const SheetProbe&) = delete;
    SheetProbe& operator=(const SheetProbe&) = delete;

private:
    std::thread thread_;
};

Program::~Program() = default;

std::unique_ptr<ui::MainWindow> make_main_window(Session& session,
                                                 const std::optional<std::vector<std::string>>& sheet_names) {
    auto window = std::make_unique<ui::MainWindow>(session.Apply_files, sheet_names);
    new RunDriver(window.get(), session);
    // The number of engines may have changed: as many spares as it asks,
    // unless a run or the start-up's probe goes on.
    QObject::connect(window.get(), &ui::MainWindow::optionsSaved, window.get(), [&session] {
        if (session.spare) prepare_spare(session);
    });
    return window;
}

std::unique_ptr<Program> start_up(ExcelHost& host, HostFactory run_host, bool own_console, bool with_macro_list) {
    // First, so that it has every line; with no console of the program's
    // own, the only place where errors are seen.
    auto console = std::make_unique<ui::ConsoleWindow>(!own_console);
    const bool any_case = settings::load_any_case_extensions();
    WorkbookListing listing = scan_workbooks(fs::current_path(), any_case);
    const std::optional<std::vector<std::string>> sheets = sheets_without_engine(listing.workbooks);
    std::unique_ptr<Program> program(new Program{Session{host, std::move(listing.workbooks), std::move(run_host)},
                                                 std::move(console),
                                                 nullptr,
                                                 nullptr,
                                                 with_macro_list,
                                                 {},
                                                 0});
    Session& session = program->session;
    program->window = make_main_window(session, sheets);
    ui::MainWindow* window = program->window.get();
    QObject::connect(window, &ui::MainWindow::consoleRequested, window,
                     [raw = program.get()] { raw->console->show_below(raw->window.get()); });
    show_working_folder(*window, listing.other_case, false);
    tell_of_cut_short_run(window);
    QObject::connect(window, &ui::MainWindow::folderRequested, window,
                     [raw = program.get()](const std::string& folder) { open_working_folder(*raw, folder); });
    QObject::connect(window, &ui::MainWindow::macroBookChanged, window, [raw = program.get()] { list_macros(*raw); });
    if (sheets) {
        prepare_spare(session);
        list_macros(*program);
        return program;
    }
    program->probe =
        std::make_unique<SheetProbe>(host, session.run_host, any_case, window,
                                     [window, &session, raw = program.get()](const SheetProbe::Outcome& outcome) {
                                         if (outcome.error) {
                                             report_failure(std::cout, std::cerr, *outcome.error);
                                             show_info(window, outcome.error->c_str());
                                             QApplication::exit(1);
                                             return;
                                         }
                                         window->fill_sheet_chooser(outcome.sheet_names);
                                         // Only now: two engines starting at once would slow both.
                                         prepare_spare(session);
                                         list_macros(*raw);
                                     });
    return program;
}

void open_working_folder(Program& program, const std::string& folder) {
    ui::MainWindow* window = program.window.get();
    std::error_code ec;
    const fs::path path = fs::absolute(path_from_utf8(folder), ec);
    if (ec || !fs::is_directory(path, ec)) {
        const std::string message = "フォルダー「" + folder + "」が見つかりません。";
        report_failure(std::cout, std::cerr, message);
        show_info(window, message.c_str());
        return;
    }
    const bool any_case = settings::load_any_case_extensions();
    WorkbookListing listing;
    try {
        listing = scan_workbooks(path, any_case);
        fs::current_path(path);
    } catch (const fs::filesystem_error& e) {
        const std::string message = "フォルダー「" + folder + "」を開けません: " + e.code().message();
        report_failure(std::cout, std::cerr, message);
        show_info(window, message.c_str());
        return;
    }
    // As at start-up: the run list and the sheets follow the new folder.
    program.session.Apply_files = std::move(listing.workbooks);
    show_working_folder(*window, listing.other_case, true);
    tell_of_cut_short_run(window);
    program.probe.reset();  // an earlier one has ended: the entry waits for it
    Session& session = program.session;
    // The further engines follow the new run list, as after オプション.
    auto spares_follow = [&session] {
        if (session.spare) prepare_spare(session);
    };
    if (const auto sheets = sheets_without_engine(session.Apply_files)) {
        window->fill_sheet_chooser(*sheets);
        spares_follow();
        return;
    }
    window->await_sheets();
    program.probe = std::make_unique<SheetProbe>(session.host, session.run_host, any_case, window,
                                                 [window, spares_follow](const SheetProbe::Outcome& outcome) {
                                                     // Unlike at start-up, the program goes on: the folder is shown
                                                     // without its sheets, and a run selects none.
                                                     if (outcome.error) {
                                                         report_failure(std::cout, std::cerr, *outcome.error);
                                                         show_info(window, outcome.error->c_str());
                                                     }
                                                     window->fill_sheet_chooser(outcome.sheet_names);
                                                     spares_follow();
                                                 });
}

int mainGUI(ExcelHost& host, HostFactory run_host, bool with_macro_list) {
    std::unique_ptr<Program> program;
    try {
        program = start_up(host, std::move(run_host), has_console(), with_macro_list);
    } catch (const std::exception& e) {
        report_failure(std::cout, std::cerr, e.what());
        return 1;
    }
    on_termination_request([](int status) { QApplication::exit(status); });
    program->window->show();
    if (!has_console()) program->console->show_below(program->window.get());
    const int status = QApplication::exec();
    // The window goes first: a run still going is aborted and waited for.
    program.reset();
    return status;
}

}  // namespace orvalde::app
