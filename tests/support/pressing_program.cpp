// The program as a user starts it on the real engine (console, the window,
// its signals), whose user presses 実行 once the window is shown. Like the
// program it reads no command line beyond its one number: the working folder
// and the settings folder (XDG_CONFIG_HOME) say what it runs.
//
//   orvalde_pressing_program
//     For the tests that need the program as a process of its own (a second
//     program in the same folder, a signal mid-run): presses at once and
//     leaves when that run has ended. With ORVALDE_TEST_CLOSE_WHEN naming a
//     file, its user closes the main window once that file exists instead,
//     as a window manager's close button does.
//   orvalde_pressing_program <milliseconds>
//     For bench_goal, which times the press to the first workbook's OK:
//     presses that long after the window is shown, printing "pressed <steady
//     clock in ns>" on the output stream just before, and otherwise behaves
//     as the program: the console lines follow, and SIGTERM ends it and its run.
#include "app/run_driver.hpp"
#include "app/startup.hpp"
#include "core/console.hpp"
#include "excel/uno/uno_host.hpp"
#include "ui/japanese_ui.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

// Set for the benchmark's press: how long after the window is shown.
std::optional<int> wait_ms;

QMainWindow* main_window() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<QMainWindow*>(window); main && main->isVisible()) return main;
    return nullptr;
}

void press(QMainWindow* window) {
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("実行")) {
            if (wait_ms) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::cout << "pressed " << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()
                          << std::endl;
            }
            QTest::mouseClick(button, Qt::LeftButton);
        }
}

// The tests' user: leaves when the run has ended, or closes the window once
// the file ORVALDE_TEST_CLOSE_WHEN names exists.
void leave_when_done(QMainWindow* window) {
    auto* watch = new QTimer(window);
    if (const char* signal_file = std::getenv("ORVALDE_TEST_CLOSE_WHEN")) {
        QObject::connect(watch, &QTimer::timeout, window, [window, watch, file = std::string(signal_file)] {
            if (!std::filesystem::exists(file)) return;
            watch->stop();
            QCloseEvent close;
            QApplication::sendEvent(window, &close);
        });
    } else {
        QObject::connect(watch, &QTimer::timeout, window, [window] {
            if (!orvalde::app::run_driver(window)->running()) QApplication::exit(0);
        });
    }
    watch->start(100);
}

void press_when_shown() {
    QMainWindow* window = main_window();
    if (!window) {
        QTimer::singleShot(20, press_when_shown);
        return;
    }
    if (wait_ms) {
        QTimer::singleShot(*wait_ms, window, [window] { press(window); });
        return;
    }
    press(window);
    leave_when_done(window);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1) wait_ms = std::atoi(argv[1]);
    orvalde::setup_console();
    QApplication app(argc, argv);
    orvalde::ui::install_japanese_ui(app);
    std::unique_ptr<orvalde::ExcelHost> host = orvalde::make_uno_host();
    QTimer::singleShot(0, press_when_shown);
    return orvalde::app::mainGUI(*host, [] { return orvalde::make_uno_host(); });
}
