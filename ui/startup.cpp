#include "ui/startup.hpp"

#include "core/probe.hpp"
#include "core/run.hpp"
#include "core/workbooks.hpp"
#include "settings/settings_error.hpp"
#include "settings/xlsx_reader.hpp"
#include "ui/main_window.hpp"
#include "ui/termination.hpp"

#include <QApplication>
#include <QMainWindow>

#include <iostream>
#include <optional>

namespace orvalde::ui {

namespace {

// The working folder without an engine when the first workbook is an xlsx or
// xlsm file whose sheets can be read from the file, or when there is none:
// the window then shows at once. Otherwise nullopt, and the engine's probe
// reads it (and reports a workbook that cannot be read, as it always has).
std::optional<FolderProbe> probe_without_engine() {
    FolderProbe probe{list_workbooks(), {}};
    if (probe.workbooks.empty()) return probe;
    const std::string& first = probe.workbooks.front();
    if (!first.ends_with(".xlsx") && !first.ends_with(".xlsm")) return std::nullopt;
    try {
        probe.sheet_names = settings::xlsx::sheet_names(first);
    } catch (const settings::SettingsError&) {
        return std::nullopt;
    }
    return probe;
}

}  // namespace

Program::~Program() = default;

std::unique_ptr<Program> start_up(ExcelHost& host, HostFactory run_host) {
    std::optional<FolderProbe> quick = probe_without_engine();
    FolderProbe probe = quick ? std::move(*quick) : probe_working_folder(host, std::cout, std::cerr);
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
