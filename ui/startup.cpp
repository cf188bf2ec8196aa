#include "ui/startup.hpp"

#include "core/probe.hpp"
#include "core/run.hpp"
#include "ui/main_window.hpp"

#include <QApplication>
#include <QMainWindow>

#include <iostream>

namespace orvalde::ui {

Program::~Program() = default;

std::unique_ptr<Program> start_up(ExcelHost& host) {
    FolderProbe probe = probe_working_folder(host, std::cout, std::cerr);
    std::unique_ptr<Program> program(new Program{Session{host, std::move(probe.workbooks)}, nullptr});
    program->window = make_main_window(program->session, probe.sheet_names);
    return program;
}

int mainGUI(ExcelHost& host) {
    std::unique_ptr<Program> program;
    try {
        program = start_up(host);
    } catch (const std::exception& e) {
        report_failure(std::cout, std::cerr, e.what());
        return 1;
    }
    program->window->show();
    return QApplication::exec();
}

void Exit() {
    // Leaves the event loop; mainGUI returns and the windows go with it.
    QApplication::exit(0);
}

}  // namespace orvalde::ui
