// The spare engine on the real engine: a run takes the instance started
// ahead (the press to the first OK is timed against a run that starts its
// engine at the press), and the real program ends its spare when it is told
// to end, or dies with it.
#include "settings/settings.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/console.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"
#include "app/run_driver.hpp"
#include "app/startup.hpp"
#include "ui/japanese_ui.hpp"
// After the others: moc stumbles over the engine's headers included first.
#include "excel/uno/uno_host.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace orvalde::testing;
namespace settings = orvalde::settings;

namespace {

std::string path_to(const fs::path& p) { return orvalde::path_to_utf8(p); }

bool contains(const std::vector<int>& pids, int pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// The engines' private folders (see the UNO engine): an engine ended by the
// program leaves none; one that merely died with it leaves its own.
std::set<std::string> engine_folders() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (const std::string name = entry.path().filename().string(); name.starts_with("orvalde-uno-"))
            names.insert(name);
    return names;
}

}  // namespace

class SpareEngineTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        make_macro_book(settings::default_macro_book_path(), {{"Module1",
                                                               "Option VBASupport 1\n"
                                                               "Sub 印()\n"
                                                               "    ActiveSheet.Range(\"B2\").Value = \"済\"\n"
                                                               "End Sub\n"}});
    }

    // The window's first run takes the engine started ahead; the next one
    // gets an engine started after the first run. Printed: press to the
    // first workbook's OK with a spare waiting, and with the engine started
    // at the press (as when there is none).
    void a_run_takes_the_engine_started_ahead() {
        TempDir folder("orvalde-spare");
        make_workbook(path_to(folder / "a.xlsx"), {{"S", {}}});
        const fs::path previous = fs::current_path();
        fs::current_path(folder.path());
        const std::unique_ptr<orvalde::ExcelHost> host = orvalde::make_uno_host();
        std::unique_ptr<orvalde::app::Program> program =
            orvalde::app::start_up(*host, [] { return orvalde::make_uno_host(); });
        QMainWindow* window = program->window.get();
        window->show();
        window->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->setText(QStringLiteral("Module1.印"));
        QPushButton* run = window->findChild<QPushButton*>(QStringLiteral("run_button"));

        double seconds[2] = {};
        for (const bool spare_waits : {true, false}) {
            if (spare_waits)
                QTRY_VERIFY_WITH_TIMEOUT(program->session.spare && program->session.spare->ready(), 120000);
            else
                program->session.spare.reset();  // the run starts its engine at the press
            const std::vector<int> before = child_engine_pids();
            QCOMPARE(before.size(), std::size_t{spare_waits ? 1u : 0u});
            Console console;
            const auto pressed = std::chrono::steady_clock::now();
            QTest::mouseClick(run, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(console.out.str().find("a.xlsx .......OK") != std::string::npos, 120000);
            seconds[spare_waits ? 0 : 1] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
            QTRY_VERIFY_WITH_TIMEOUT(!orvalde::app::run_driver(window)->running(), 60000);
            QCOMPARE(console.err.str(), std::string());
            // The engine that waited was the run's and is gone with it; the
            // next run's is there, or on its way.
            QTRY_VERIFY(child_engine_pids().size() <= 1);
            for (const int pid : before) QVERIFY(!contains(child_engine_pids(), pid));
        }
        qInfo("press to first OK: %.2f s with the spare waiting, %.2f s starting the engine at the press", seconds[0],
              seconds[1]);
        QCOMPARE(read_cell(path_to(folder / "a.xlsx"), "S", "B2"), std::string("済"));
        program.reset();
        fs::current_path(previous);
        QVERIFY(child_engine_pids().empty());
    }

    // The real program in a folder of one xlsx starts a spare at once; asked
    // to end (while it starts or once it waits), it ends it; killed, the
    // spare dies with it.
    void the_program_ends_its_spare_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("wait_ms");
        QTest::newRow("SIGTERM while it starts") << int{SIGTERM} << 0;
        QTest::newRow("SIGTERM once it waits") << int{SIGTERM} << 8000;
        QTest::newRow("SIGKILL once it waits") << int{SIGKILL} << 8000;
    }
    void the_program_ends_its_spare() {
        QFETCH(int, signal);
        QFETCH(int, wait_ms);
        TempDir folder("orvalde-spare");
        make_workbook(path_to(folder / "a.xlsx"), {{"S", {}}});
        const std::set<std::string> folders = engine_folders();
        QProcess program;
        program.setProgram(QStringLiteral(ORVALDE_PROGRAM));
        program.setWorkingDirectory(QString::fromStdString(path_to(folder.path())));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start();
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!our_engine_pids().empty(), 60000);
        QTest::qWait(wait_ms);
        // The spare only: the macro book's macros are read in its instance.
        QTRY_COMPARE_WITH_TIMEOUT(our_engine_pids().size(), std::size_t{1}, 60000);
        ::kill(static_cast<pid_t>(program.processId()), signal);
        QVERIFY(program.waitForFinished(60000));
        if (signal != SIGKILL) {
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 128 + signal);
            QVERIFY(our_engine_pids().empty());
            QCOMPARE(engine_folders(), folders);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(our_engine_pids().empty(), 30000);
        }
    }
};

int main(int argc, char* argv[]) {
    TempDir config("orvalde-spare-config");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    orvalde::ui::install_japanese_ui(app);
    SpareEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "spare_engine_test.moc"
