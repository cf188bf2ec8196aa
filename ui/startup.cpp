#include "ui/startup.hpp"

#include "core/probe.hpp"
#include "core/run.hpp"
#include "ui/main_window.hpp"
#include "ui/termination.hpp"

#include <QApplication>
#include <QMainWindow>

#include <iostream>

namespace orvalde::ui {

Program::~Program() = default;

std::unique_ptr<Program> start_up(ExcelHost& host, HostFactory run_host) {
    FolderProbe probe = probe_working_folder(host, std::cout, std::cerr);
    std::unique_ptr<Program> program(
        new Program{Session{host, std::move(probe.workbooks), std::move(run_host)}, nullptr});
    program->window = make_main_window(program->session, probe.sheet_names);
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

void Exit() {
    // Leaves the event loop; mainGUI returns and the windows go with it.
    QApplication::exit(0);
}

}  // namespace orvalde::ui
