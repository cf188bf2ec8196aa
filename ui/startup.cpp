#include "ui/windows.hpp"

#include "core/workbooks.hpp"

#include <QApplication>
#include <QMainWindow>

#include <iostream>

namespace orvalde::ui {

std::vector<std::string> probe_working_folder(ExcelHost& host) {
    const InstanceHandle instance = host.start_instance();
    std::vector<std::string> sheet_names;
    try {
        host.set_visible(instance, false);
        host.set_display_alerts(instance, false);
        Apply_files = list_workbooks();
        // Only the first workbook of a fresh listing is opened, however many
        // there are. A folder without workbooks leaves the chooser empty.
        const std::vector<std::string> names = list_workbooks();
        if (!names.empty()) {
            const WorkbookHandle book = host.open_workbook(instance, names.front());
            sheet_names = host.list_sheet_names(book);
            host.close_workbook(book);
        }
    } catch (...) {
        try {
            host.kill_instance(instance);
        } catch (const std::exception& e) {
            report_failure(std::cout, std::cerr, e.what());
        }
        throw;
    }
    host.kill_instance(instance);
    return sheet_names;
}

std::unique_ptr<QMainWindow> start_up(ExcelHost& host) {
    const std::vector<std::string> sheet_names = probe_working_folder(host);
    return make_main_window(host, sheet_names);
}

int mainGUI(ExcelHost& host) {
    std::unique_ptr<QMainWindow> window;
    try {
        window = start_up(host);
    } catch (const std::exception& e) {
        report_failure(std::cout, std::cerr, e.what());
        return 1;
    }
    window->show();
    return QApplication::exec();
}

void Exit() {
    // Leaves the event loop; mainGUI returns and the windows go with it.
    QApplication::exit(0);
}

}  // namespace orvalde::ui
