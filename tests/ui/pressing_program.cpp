// The program as a user starts it on the real engine (console, the window,
// its signals), whose user presses 実行 as soon as the window is shown and
// leaves when that run has ended. For the tests that need the program as a
// process of its own: a second program in the same folder, a signal mid-run.
// Like the program it reads no command line: the working folder and the
// settings folder (XDG_CONFIG_HOME) say what it runs. With
// ORVALDE_TEST_CLOSE_WHEN naming a file, its user closes the main window once
// that file exists instead, as a window manager's close button does.
#include "core/console.hpp"
#include "excel/uno/uno_host.hpp"
#include "app/run_driver.hpp"
#include "app/startup.hpp"
#include "ui/japanese_ui.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

QMainWindow* main_window() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<QMainWindow*>(window); main && main->isVisible()) return main;
    return nullptr;
}

void press_when_shown() {
    QMainWindow* window = main_window();
    if (!window) {
        QTimer::singleShot(50, press_when_shown);
        return;
    }
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("実行")) QTest::mouseClick(button, Qt::LeftButton);
    if (const char* signal_file = std::getenv("ORVALDE_TEST_CLOSE_WHEN")) {
        auto* watch = new QTimer(window);
        QObject::connect(watch, &QTimer::timeout, window, [window, watch, file = std::string(signal_file)] {
            if (!std::filesystem::exists(file)) return;
            watch->stop();
            QCloseEvent close;
            QApplication::sendEvent(window, &close);
        });
        watch->start(100);
        return;
    }
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, window, [window] {
        if (!orvalde::app::run_driver(window)->running()) QApplication::exit(0);
    });
    watch->start(100);
}

}  // namespace

int main(int argc, char* argv[]) {
    orvalde::setup_console();
    QApplication app(argc, argv);
    orvalde::ui::install_japanese_ui(app);
    std::unique_ptr<orvalde::ExcelHost> host = orvalde::make_uno_host();
    QTimer::singleShot(0, press_when_shown);
    return orvalde::app::mainGUI(*host, [] { return orvalde::make_uno_host(); });
}
