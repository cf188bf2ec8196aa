// Shows the windows on a display with sample content and saves pictures of
// them: the main window with its menu open, each dialog, and the progress
// window beside the main window in the middle of a run. Used by
// scripts/screenshots.sh under a virtual display; the engine is scripted.
#include "core/workbooks.hpp"
#include "settings/settings.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "ui/dialogs.hpp"
#include "ui/progress_window.hpp"
#include "app/run_driver.hpp"
#include "app/startup.hpp"
#include "ui/japanese_ui.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;

namespace {

void save(const QRect& area, const QString& file) {
    QTest::qWait(300);
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(file)) {
        std::cerr << "cannot write " << file.toStdString() << std::endl;
        std::exit(1);
    }
    // Past the program's console window, which shows what std::cout carries.
    std::printf("%s %dx%d\n", file.toStdString().c_str(), area.width(), area.height());
    std::fflush(stdout);
}

// Macros that take their time, so that the run shows times and an estimate.
class SlowHost : public orvalde::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    // The delay comes before the call is passed on, so a macro that the scripted engine holds has
    // already taken its 1.5 seconds.
    void run_macro(orvalde::WorkbookHandle book, const std::string& name) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        inner_.run_macro(book, name);
    }
};

// Runs the event loop while it waits. A window that does not appear in time ends the program, as a
// picture of the bare screen would be worthless.
void wait_until_shown(QWidget* window) {
    if (!QTest::qWaitForWindowExposed(window)) {
        std::cerr << "window not shown: " << window->windowTitle().toStdString() << std::endl;
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: orvalde_screenshots OUTPUT_FOLDER" << std::endl;
        return 2;
    }
    const QString out = QString::fromStdString(fs::absolute(argv[1]).string());
    orvalde::testing::TempDir config("orvalde-shots-config"), folder("orvalde-shots");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    for (const char* name : {"売上_4月.xlsx", "売上_5月.xlsx", "在庫.xlsm", "集計表.xls"})
        std::ofstream(folder / name).put('x');
    fs::current_path(folder.path());
    orvalde::settings::save_macro_names({"Module1.整形", "集計", ""});

    QApplication app(argc, argv);
    orvalde::ui::install_japanese_ui(app);
    orvalde::testing::ScriptedHost host;
    host.sheets[orvalde::list_workbooks().front()] = {"データ", "集計", "グラフ"};

    std::unique_ptr<orvalde::app::Program> program = orvalde::app::start_up(host);
    QMainWindow* window = program->window.get();
    window->move(0, 0);
    window->show();
    wait_until_shown(window);
    // The first workbook is no xlsx to read: the engine fills the sheets in.
    while (!window->findChild<QComboBox*>(QStringLiteral("EditBox4"))->isEnabled()) QTest::qWait(10);
    save(window->frameGeometry(), out + "/main-window.png");
    QMenu* tools = window->menuBar()->actions().front()->menu();
    window->menuBar()->setActiveAction(tools->menuAction());
    wait_until_shown(tools);
    save(window->frameGeometry().united(tools->geometry()), out + "/main-window-menu.png");
    tools->hide();

    QWidget* reference = orvalde::ui::tool1(window);
    reference->move(0, 0);
    wait_until_shown(reference);
    save(reference->frameGeometry(), out + "/reference-dialog.png");
    reference->close();

    QWidget* selection = orvalde::ui::tool2(window, program->session.Apply_files);
    selection->move(0, 0);
    wait_until_shown(selection);
    auto* list = selection->findChild<QListWidget*>();
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    save(selection->frameGeometry(), out + "/selection-dialog.png");
    selection->close();

    QWidget* options = orvalde::ui::tool3(window);
    options->move(0, 0);
    wait_until_shown(options);
    save(options->frameGeometry(), out + "/options-dialog.png");
    options->close();

    // A run held inside the third of the four workbooks.
    program->session.run_host = [&host] { return std::make_unique<SlowHost>(host); };
    for (const auto& name : orvalde::list_workbooks())
        host.sheets[fs::canonical(name).string()] = {"データ", "集計", "グラフ"};
    host.hold_at("run_macro", 5);
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("実行")) QTest::mouseClick(button, Qt::LeftButton);
    while (!host.wait_until_held(std::chrono::milliseconds(10))) QTest::qWait(10);
    QTest::qWait(300);
    QWidget* progress = orvalde::app::run_driver(window)->progress_window();
    wait_until_shown(progress);
    save(progress->frameGeometry(), out + "/progress-window.png");

    // A trial whose macros changed cells: its summary, with 適用.
    host.release();
    while (orvalde::app::run_driver(window)->running()) QTest::qWait(10);
    host.write_on_save = true;
    // The trial opens copies: workbooks are known by their names.
    host.path_key = [](const std::string& path) { return fs::path(path).filename().string(); };
    for (const auto& name : orvalde::list_workbooks()) {
        host.sheets[name] = {"データ", "集計", "グラフ"};
        host.contents[name] = {{"データ", false, {{0, 0, "1", true, ""}, {1, 0, "2", true, ""}}}};
    }
    host.macro_edits["Module1.整形"] = [](std::vector<orvalde::SheetCells>& sheets) {
        if (!sheets.empty())
            for (auto& cell : sheets[0].cells) cell.value = "10";
    };
    window->findChild<QAction*>(QStringLiteral("trial_entry"))->trigger();
    while (orvalde::app::run_driver(window)->running()) QTest::qWait(10);
    QTest::qWait(300);
    QWidget* trial = orvalde::app::run_driver(window)->progress_window();
    wait_until_shown(trial);
    save(trial->frameGeometry(), out + "/trial-summary.png");
    trial->close();

    // The console's lines of those runs, under the main window.
    program->console->show_below(window);
    wait_until_shown(program->console.get());
    QTest::qWait(300);
    save(program->console->frameGeometry(), out + "/console-window.png");
    return 0;
}
