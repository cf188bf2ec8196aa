// The program on the real engine: start-up in a folder of real workbooks and
// presses of 実行 on the window; a run ended by its time limit, a run that
// goes past broken workbooks; and the program as a process of its own
// (tests/support/pressing_program.cpp) ended by a signal, or started a second
// time in the same folder.
#include "core/workbooks.hpp"
#include "excel/uno/uno_host.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/console.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"
#include "app/run_driver.hpp"
#include "app/startup.hpp"
#include "ui/japanese_ui.hpp"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace orvalde::testing;
using namespace std::chrono_literals;
namespace settings = orvalde::settings;

namespace {

std::string path_to(const fs::path& p) { return orvalde::path_to_utf8(p); }

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Module1: 印 marks the active sheet; 数える counts its runs in A1, and
// ゆっくり数える too, after a second and a half; 待つ
// never ends on a sheet whose A1 reads "loop"; 壊す fails on one whose A1
// reads "fail".
void make_test_macro_book() {
    make_macro_book(settings::default_macro_book_path(),
                    {{"Module1",
                      "Option VBASupport 1\n"
                      "Sub 印()\n"
                      "    ActiveSheet.Range(\"B2\").Value = \"済:\" & ActiveSheet.Name\n"
                      "End Sub\n"
                      "Sub 数える()\n"
                      "    ActiveSheet.Range(\"A1\").Value = ActiveSheet.Range(\"A1\").Value + 1\n"
                      "End Sub\n"
                      "Sub ゆっくり数える()\n"
                      "    Wait 1500\n"
                      "    ActiveSheet.Range(\"A1\").Value = ActiveSheet.Range(\"A1\").Value + 1\n"
                      "End Sub\n"
                      "Sub 待つ()\n"
                      "    If ActiveSheet.Range(\"A1\").Value = \"loop\" Then\n"
                      "        Do : Loop\n"
                      "    End If\n"
                      "    ActiveSheet.Range(\"B2\").Value = \"済\"\n"
                      "End Sub\n"
                      "Sub 壊す()\n"
                      "    If ActiveSheet.Range(\"A1\").Value = \"fail\" Then Err.Raise 1000, , \"わざと失敗\"\n"
                      "    ActiveSheet.Range(\"B2\").Value = \"済\"\n"
                      "End Sub\n"}});
}

// The window keeps an engine started ahead for its next run. Before a press:
// that engine, once its process is there.
std::vector<int> spare_engine() {
    if (!QTest::qWaitFor([] { return child_engine_pids().size() == 1; }, 60000))
        QTest::qFail("no spare engine", __FILE__, __LINE__);
    return child_engine_pids();
}

// After a run: the engine it took is gone, and at most the next run's is
// there.
bool run_engine_gone(const std::vector<int>& spare) {
    const std::vector<int> now = child_engine_pids();
    return now.size() <= 1 && (spare.empty() || std::find(now.begin(), now.end(), spare.front()) == now.end());
}

// The program under the test's own process, in `folder`: started, then
// pressed as a user would.
class InProcess {
public:
    // With `list_macros`, the macro fields get the macro book's macros, as in
    // the program.
    explicit InProcess(const fs::path& folder, bool list_macros = false) : previous_(fs::current_path()) {
        fs::current_path(folder);
        host_ = orvalde::make_uno_host();
        program_ = orvalde::app::start_up(
            *host_, [] { return orvalde::make_uno_host(); }, true, list_macros);
        program_->window->show();
    }
    ~InProcess() {
        program_.reset();
        fs::current_path(previous_);
    }
    QMainWindow* window() const { return program_->window.get(); }
    orvalde::app::Session& session() { return program_->session; }
    void type(const char* macro) {
        window()->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->setText(QString::fromUtf8(macro));
    }
    QPushButton* run_button() const {
        for (auto* b : window()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("実行")) return b;
        return nullptr;
    }
    bool running() const { return orvalde::app::run_driver(window())->running(); }

private:
    fs::path previous_;
    std::unique_ptr<orvalde::ExcelHost> host_;
    std::unique_ptr<orvalde::app::Program> program_;
};

// The program as a process of its own in `folder`, pressing 実行 at once.
class OwnProcess {
public:
    explicit OwnProcess(const fs::path& folder) {
        process_.setProgram(QStringLiteral(ORVALDE_PRESSING_PROGRAM));
        process_.setWorkingDirectory(QString::fromStdString(path_to(folder)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.start();
    }
    ~OwnProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    QProcess& process() { return process_; }
    // Everything written so far.
    std::string out() {
        out_ += process_.readAllStandardOutput().toStdString();
        return out_;
    }
    std::string err() {
        err_ += process_.readAllStandardError().toStdString();
        return err_;
    }

private:
    QProcess process_;
    std::string out_, err_;
};

}  // namespace

class UiEngineTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        settings::save_run_options({});
        make_test_macro_book();
    }

    void start_up_and_run_on_real_workbooks() {
        TempDir folder("orvalde-ui-engine");
        // Two workbooks whose sheets differ, and a file that is none.
        make_workbook(path_to(folder / "四月.xlsx"), {{"表紙", {{"A1", "4月"}}}, {"データ", {}}});
        make_workbook(path_to(folder / "五月.xls"), {{"表紙", {}}, {"データ", {}}, {"メモ", {}}});
        make_workbook(path_to(folder / "notes.ods"), {{"Sheet1", {}}});
        const std::vector<std::string> books = orvalde::list_workbooks(folder.path());
        QCOMPARE(books.size(), std::size_t{2});

        std::string out, err;
        {
            InProcess program(folder.path());
            QVERIFY(QTest::qWaitForWindowExposed(program.window()));
            auto* sheets = program.window()->findChild<QComboBox*>(QStringLiteral("EditBox4"));
            QTRY_VERIFY_WITH_TIMEOUT(sheets->isEnabled(), 120000);  // an engine reads an .xls
            QStringList entries;
            for (int i = 0; i < sheets->count(); ++i) entries << sheets->itemText(i);
            const QStringList first_sheets =
                books.front() == "五月.xls" ? QStringList{"表紙", "データ", "メモ"} : QStringList{"表紙", "データ"};
            QCOMPARE(entries, first_sheets);

            program.type("Module1.印");
            sheets->setCurrentIndex(1);
            Console console;
            QTest::mousePress(program.run_button(), Qt::LeftButton);
            QTest::mouseRelease(program.run_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 120000);
            out = console.out.str();
            err = console.err.str();
        }
        QCOMPARE(err, std::string());
        QVERIFY2(out.find("マクロの実行が完了しました\n") != std::string::npos, out.c_str());
        for (const auto& book : books) {
            const std::string path = path_to(folder / book);
            QCOMPARE(read_cell(path, "データ", "B2"), std::string("済:データ"));
            QCOMPARE(read_cell(path, "表紙", "B2"), std::string());
        }
        QCOMPARE(read_cell(path_to(folder / "四月.xlsx"), "表紙", "A1"), std::string("4月"));
        QVERIFY(child_engine_pids().empty());
    }

    // The macro fields offer the macro book's macros, read in the spare's
    // engine: no other engine starts for them.
    void the_macro_fields_offer_the_macro_books_macros() {
        TempDir folder("orvalde-ui-engine");
        make_workbook(path_to(folder / "a.xlsx"), {{"S", {}}});
        Console console;
        {
            InProcess program(folder.path(), true);
            const QAbstractItemModel* choices =
                program.window()->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->completer()->model();
            QTRY_VERIFY_WITH_TIMEOUT(choices->rowCount() > 0, 120000);
            QStringList names;
            for (int row = 0; row < choices->rowCount(); ++row) names << choices->index(row, 0).data().toString();
            QCOMPARE(names, (QStringList{"Module1.印", "Module1.数える", "Module1.ゆっくり数える", "Module1.待つ",
                                         "Module1.壊す"}));
            QCOMPARE(child_engine_pids().size(), std::size_t{1});  // the spare's only
            // The run takes the engine that listed them: the book it closed
            // opens again.
            program.type("Module1.印");
            QTest::mousePress(program.run_button(), Qt::LeftButton);
            QTest::mouseRelease(program.run_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 120000);
            QVERIFY2(console.out.str().find("a.xlsx .......OK") != std::string::npos, console.out.str().c_str());
        }
        QCOMPARE(console.err.str(), std::string());
        QCOMPARE(read_cell(path_to(folder / "a.xlsx"), "S", "B2"), "済:S");
        QVERIFY(child_engine_pids().empty());
    }

    // Presses during a run do nothing, now or later: every macro runs once.
    // The macro takes its time, so that the presses all fall inside the run.
    void presses_during_a_run_are_not_queued() {
        TempDir folder("orvalde-ui-engine");
        for (const char* name : {"a.xlsx", "b.xlsx"}) make_workbook(path_to(folder / name), {{"S", {{"A1", "0"}}}});
        InProcess program(folder.path());
        program.type("Module1.ゆっくり数える");
        Console console;
        for (int press = 0; press < 3; ++press) {
            QTest::mousePress(program.run_button(), Qt::LeftButton);
            QTest::mouseRelease(program.run_button(), Qt::LeftButton);
            QTest::qWait(300);
        }
        QVERIFY(program.running());
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 120000);
        // What the presses queued, if anything, is delivered now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!program.running());
        for (const char* name : {"a.xlsx", "b.xlsx"}) QCOMPARE(read_cell(path_to(folder / name), "S", "A1"), "1");
        QCOMPARE(console.err.str(), std::string());
    }

    // A macro that never ends is ended by the time limit: the workbook stays
    // as it was, no engine is left, and the next run works.
    void the_time_limit_ends_a_macro_that_never_ends() {
        settings::save_run_options({false, 3s});
        TempDir folder("orvalde-ui-engine");
        const fs::path book = folder / "止まらない.xlsx";
        make_workbook(path_to(book), {{"S", {{"A1", "loop"}}}});
        const std::string before = bytes_of(book);
        InProcess program(folder.path());
        program.type("Module1.待つ");
        std::vector<int> spare = spare_engine();
        {
            Console console;
            QTest::mouseClick(program.run_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 120000);
            QCOMPARE(console.err.str(),
                     std::string("ブック「止まらない.xlsx」のマクロ「Module1.待つ」が制限時間（3 秒）を"
                                 "過ぎても終わらないため、表計算エンジンを終了しました。このブックは"
                                 "保存していません。\n"));
        }
        QCOMPARE(bytes_of(book), before);
        QTRY_VERIFY(run_engine_gone(spare));

        program.type("Module1.印");
        spare = spare_engine();
        Console console;
        QTest::mouseClick(program.run_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 120000);
        QCOMPARE(console.err.str(), std::string());
        QCOMPARE(read_cell(path_to(book), "S", "B2"), "済:S");
        QTRY_VERIFY(run_engine_gone(spare));
    }

    // With keep-going on, a broken workbook and a failing macro are reported
    // and left as they were; the others are done.
    void keep_going_past_a_broken_workbook_and_a_failing_macro() {
        settings::save_run_options({true, 600s});
        TempDir folder("orvalde-ui-engine");
        make_workbook(path_to(folder / "1.xlsx"), {{"S", {}}});
        InProcess program(folder.path());
        // Added after start-up, whose look at the first workbook must succeed.
        make_workbook(path_to(folder / "2.xlsx"), {{"S", {{"A1", "fail"}}}});
        make_workbook(path_to(folder / "4.xlsx"), {{"S", {}}});
        std::ofstream(folder / "3.xlsx", std::ios::binary) << bytes_of(folder / "4.xlsx").substr(0, 200);
        std::map<std::string, std::string> before;
        for (const char* name : {"2.xlsx", "3.xlsx"}) before[name] = bytes_of(folder / name);
        program.session().Apply_files = {"1.xlsx", "2.xlsx", "3.xlsx", "4.xlsx"};
        program.type("Module1.壊す");
        const std::vector<int> spare = spare_engine();
        Console console;
        QTest::mouseClick(program.run_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!program.running(), 180000);

        const std::string out = console.out.str();
        // The macro writes B2: one cell changed in each workbook it saved.
        QVERIFY2(out.find("1.xlsx .......OK（変更 1 セル）\n2.xlsx .......失敗\n3.xlsx .......失敗\n"
                          "4.xlsx .......OK（変更 1 セル）\nマクロの実行が完了しました\n") != std::string::npos,
                 out.c_str());
        QVERIFY2(out.find("\n成功 2 件、失敗 2 件\n2.xlsx: ") != std::string::npos, out.c_str());
        QVERIFY2(out.find("わざと失敗") != std::string::npos, out.c_str());
        // The engine's message names the broken workbook: the summary says it once.
        QVERIFY2(out.find("\n「" + path_to(folder / "3.xlsx") + "」はブックとして開けません") != std::string::npos,
                 out.c_str());
        QVERIFY2(out.find("3.xlsx: ") == std::string::npos, out.c_str());
        for (const char* name : {"1.xlsx", "4.xlsx"}) QCOMPARE(read_cell(path_to(folder / name), "S", "B2"), "済");
        for (const auto& [name, bytes] : before) QCOMPARE(bytes_of(folder / name), bytes);
        QTRY_VERIFY(run_engine_gone(spare));
    }

    // SIGTERM mid-run: the program ends its engine, removes its lock and
    // leaves every workbook as it was.
    void a_termination_signal_mid_run_leaves_nothing_behind() {
        TempDir folder("orvalde-ui-engine");
        for (const char* name : {"a.xlsx", "b.xlsx"}) make_workbook(path_to(folder / name), {{"S", {{"A1", "loop"}}}});
        std::map<std::string, std::string> before;
        for (const char* name : {"a.xlsx", "b.xlsx"}) before[name] = bytes_of(folder / name);
        settings::save_macro_names({"Module1.待つ", "", ""});
        OwnProcess program(folder.path());
        QTRY_VERIFY_WITH_TIMEOUT(program.out().find(".xlsx .......") != std::string::npos, 120000);
        QTest::qWait(1000);  // well inside the macro
        QVERIFY(!our_engine_pids().empty());
        QVERIFY(!fs::is_empty(settings::locks_folder()));
        program.process().terminate();
        QVERIFY(program.process().waitForFinished(30000));
        QCOMPARE(program.process().exitCode(), 128 + 15);
        QVERIFY2(program.out().find("実行を中止しました。2 件中 0 件") != std::string::npos, program.out().c_str());
        QVERIFY(our_engine_pids().empty());
        QVERIFY(fs::is_empty(settings::locks_folder()));
        for (const auto& [name, bytes] : before) {
            QCOMPARE(bytes_of(folder / name), bytes);
            QCOMPARE(read_cell(path_to(folder / name), "S", "A1"), "loop");
        }
    }

    // A second program in the folder is refused while the first runs, and
    // works once the first is gone, killed without a chance to clean up.
    void a_second_program_in_the_same_folder_waits_for_the_first() {
        TempDir folder("orvalde-ui-engine");
        make_workbook(path_to(folder / "a.xlsx"), {{"S", {{"A1", "loop"}}}});
        settings::save_macro_names({"Module1.待つ", "", ""});
        auto first = std::make_unique<OwnProcess>(folder.path());
        QTRY_VERIFY_WITH_TIMEOUT(first->out().find("a.xlsx .......") != std::string::npos, 120000);
        {
            OwnProcess second(folder.path());
            QVERIFY(second.process().waitForFinished(120000));
            const std::string busy =
                "フォルダー「" + path_to(fs::canonical(folder.path())) + "」では、別の Orvalde がマクロを実行中です。";
            QVERIFY2(second.err().find(busy) != std::string::npos, second.err().c_str());
            QVERIFY2(second.out().find("a.xlsx") == std::string::npos, second.out().c_str());
        }
        first->process().kill();
        QVERIFY(first->process().waitForFinished(30000));
        first.reset();
        QTRY_VERIFY_WITH_TIMEOUT(our_engine_pids().empty(), 30000);  // it died with its program

        settings::save_macro_names({"Module1.印", "", ""});
        OwnProcess third(folder.path());
        QVERIFY(third.process().waitForFinished(120000));
        QVERIFY2(third.out().find("a.xlsx .......OK（変更 1 セル）\nマクロの実行が完了しました\n") != std::string::npos,
                 third.out().c_str());
        QCOMPARE(read_cell(path_to(folder / "a.xlsx"), "S", "B2"), "済:S");
        QVERIFY(our_engine_pids().empty());
    }
};

int main(int argc, char* argv[]) {
    TempDir config("orvalde-ui-engine-config");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    QApplication app(argc, argv);
    orvalde::ui::install_japanese_ui(app);
    UiEngineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "engine_test.moc"
