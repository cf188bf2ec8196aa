// The window as a user starts it, whose user presses 実行 a while after the
// window is shown; for bench_goal, which times the press to the first
// workbook's OK. Prints "pressed <steady clock in ns>" on the output stream
// just before the press and otherwise behaves as the program: the console
// lines follow, and SIGTERM ends it and its run.
//
//   bench_goal_press <milliseconds to wait after the window is shown>
#include "core/console.hpp"
#include "excel/uno/uno_host.hpp"
#include "app/startup.hpp"
#include "ui/japanese_ui.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace {

int wait_ms = 3000;

QMainWindow* main_window() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<QMainWindow*>(window); main && main->isVisible()) return main;
    return nullptr;
}

void press() {
    QMainWindow* window = main_window();
    if (!window) return;
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("実行")) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::cout << "pressed " << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << std::endl;
            QTest::mouseClick(button, Qt::LeftButton);
        }
}

void press_when_shown() {
    if (!main_window()) {
        QTimer::singleShot(20, press_when_shown);
        return;
    }
    QTimer::singleShot(wait_ms, press);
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
