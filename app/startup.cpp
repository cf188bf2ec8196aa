#include "app/startup.hpp"

#include "app/run_driver.hpp"
#include "app/termination.hpp"

#include "core/probe.hpp"
#include "core/run_error.hpp"
#include "core/workbooks.hpp"
#include "settings/settings_error.hpp"
#include "settings/xlsx_reader.hpp"
#include "ui/main_window.hpp"
#include "ui/message_box.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include <iostream>
#include <optional>
#include <thread>

namespace orvalde::app {

namespace {

// The first workbook's sheets without an engine: read from the file for an
// xlsx or xlsm file, none without a workbook. Otherwise nullopt, and the
// engine reads them (and reports a workbook that cannot be read, as it
// always has).
std::optional<std::vector<std::string>> sheets_without_engine(const std::vector<std::string>& workbooks) {
    if (workbooks.empty()) return std::vector<std::string>{};
    const std::string& first = workbooks.front();
    if (!first.ends_with(".xlsx") && !first.ends_with(".xlsm")) return std::nullopt;
    try {
        return settings::xlsx::sheet_names(first);
    } catch (const settings::SettingsError&) {
        return std::nullopt;
    }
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
    SheetProbe(ExcelHost& host, HostFactory factory, QObject* receiver, std::function<void(const Outcome&)> done)
        : thread_([&host, factory = std::move(factory), receiver, done = std::move(done)] {
              Outcome outcome;
              try {
                  // Made, used and ended on this thread; never the spare.
                  const std::unique_ptr<ExcelHost> own = factory ? factory() : nullptr;
                  outcome.sheet_names = probe_working_folder(own ? *own : host, std::cout, std::cerr).sheet_names;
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

std::unique_ptr<Program> start_up(ExcelHost& host, HostFactory run_host) {
    std::vector<std::string> workbooks = list_workbooks();
    const std::optional<std::vector<std::string>> sheets = sheets_without_engine(workbooks);
    std::unique_ptr<Program> program(
        new Program{Session{host, std::move(workbooks), std::move(run_host)}, nullptr, nullptr});
    Session& session = program->session;
    program->window = make_main_window(session, sheets);
    if (sheets) {
        prepare_spare(session);
        return program;
    }
    ui::MainWindow* window = program->window.get();
    program->probe = std::make_unique<SheetProbe>(host, session.run_host, window,
                                                  [window, &session](const SheetProbe::Outcome& outcome) {
                                                      if (outcome.error) {
                                                          report_failure(std::cout, std::cerr, *outcome.error);
                                                          show_info(window, outcome.error->c_str());
                                                          QApplication::exit(1);
                                                          return;
                                                      }
                                                      window->fill_sheet_chooser(outcome.sheet_names);
                                                      // Only now: two engines starting at once would slow both.
                                                      prepare_spare(session);
                                                  });
    return program;
}

int mainGUI(ExcelHost& host, HostFactory run_host) {
    std::unique_ptr<Program> program;
    try {
        program = start_up(host, std::move(run_host));
    } catch (const std::exception& e) {
        report_failure(std::cout, std::cerr, e.what());
        return 1;
    }
    on_termination_request([](int status) { QApplication::exit(status); });
    program->window->show();
    const int status = QApplication::exec();
    // The window goes first: a run still going is aborted and waited for.
    program.reset();
    return status;
}

}  // namespace orvalde::app
