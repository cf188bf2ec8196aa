// Start-up and the end of the program, on the offscreen platform with the
// scripted engine.
#include "core/workbooks.hpp"
#include "settings/settings.hpp"
#include "settings/xlsx_reader.hpp"
#include "settings/xlsx_writer.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "app/run_driver.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace settings = orvalde::settings;
namespace app = orvalde::app;
namespace ui = orvalde::ui;
using namespace orvalde::testing;

class StartUpTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

private slots:
    void init() { under_test.begin(); }
    void cleanup() {
        under_test.end();
        QVERIFY(under_test.host.live_instances().empty());
    }

    // The probe's own steps are checked in core; here, what the window gets.
    void start_up_fills_the_window_from_the_probe_data() {
        QTest::addColumn<QStringList>("files");
        QTest::newRow("workbooks") << QStringList{"b.xlsx", "notes.txt", "c.XLSX", "a.xls", "d.xlsm"};
        QTest::newRow("no workbook") << QStringList{"notes.txt"};
    }
    void start_up_fills_the_window_from_the_probe() {
        QFETCH(QStringList, files);
        WorkingFolder folder;
        for (const QString& file : files) folder.add(file.toStdString());
        const std::vector<std::string> listed = orvalde::list_workbooks();
        if (!listed.empty()) under_test.host.sheets[listed.front()] = {"集計", "元データ", "Sheet3"};

        QMainWindow* window = under_test.start();
        // One probe with the engine; none without a workbook.
        QCOMPARE(string_list(under_test.host.arguments_of("start_instance")),
                 listed.empty() ? QStringList{} : QStringList{""});
        QCOMPARE(string_list(under_test.session().Apply_files), string_list(listed));
        QComboBox* sheets = sheet_chooser(window);
        QStringList entries;
        for (int i = 0; i < sheets->count(); ++i) entries << sheets->itemText(i);
        QCOMPARE(entries,
                 listed.empty() ? QStringList{} : (QStringList{qstr("集計"), qstr("元データ"), qstr("Sheet3")}));
        QCOMPARE(sheets->currentText(), listed.empty() ? QString() : qstr("集計"));

        if (listed.empty()) {  // a run then processes no workbook
            line_edit(window, "EditBox1")->setText(qstr("M1"));
            Console console;
            QTest::mouseClick(button(window, "実行"), Qt::LeftButton);
            wait_for_run(window);
            QCOMPARE(console.out.str(), std::string("マクロを実行しています.......\nマクロの実行が完了しました\n"));
        }
    }

    // An xlsx or xlsm first workbook is read from the file: the window is
    // there before any engine has started; an unreadable one goes to the
    // engine's probe as before.
    void window_comes_before_the_engine_for_an_xlsx_first_workbook_data() {
        QTest::addColumn<QString>("first");
        QTest::newRow("xlsx") << "a.xlsx";
        QTest::newRow("xlsm") << "a.xlsm";
    }
    void window_comes_before_the_engine_for_an_xlsx_first_workbook() {
        QFETCH(QString, first);
        WorkingFolder folder;
        settings::xlsx::write_column_a(first.toStdString(), {"x"});
        under_test.host.sheets[first.toStdString()] = {"not", "asked"};

        QMainWindow* window = under_test.start();
        QVERIFY(under_test.host.calls.empty());
        QComboBox* sheets = sheet_chooser(window);
        QCOMPARE(sheets->count(), 1);
        QCOMPARE(sheets->currentText().toStdString(), settings::xlsx::sheet_names(first.toStdString()).front());
    }

    // Any other first workbook needs the engine: the window comes first,
    // with the sheet chooser and 実行 disabled until the engine has read it.
    void window_comes_before_the_engine_for_an_xls_first_workbook() {
        WorkingFolder folder{"a.xls"};
        under_test.host.sheets["a.xls"] = {"集計", "元データ"};
        under_test.host.hold_at("start_instance");
        under_test.program = app::start_up(under_test.host);
        QMainWindow* window = under_test.program->window.get();
        show_window(window);
        QVERIFY(under_test.host.wait_until_held());
        QComboBox* sheets = sheet_chooser(window);
        QPushButton* run = button(window, "実行");
        QVERIFY(!sheets->isEnabled());
        QCOMPARE(sheets->count(), 0);
        QVERIFY(!run->isEnabled());
        line_edit(window, "EditBox1")->setText(qstr("M1"));
        QTest::mouseClick(run, Qt::LeftButton);  // does nothing
        QVERIFY(!app::run_driver(window)->running());

        under_test.host.release();
        QTRY_VERIFY(sheets->isEnabled());
        QVERIFY(run->isEnabled());
        QStringList entries;
        for (int i = 0; i < sheets->count(); ++i) entries << sheets->itemText(i);
        QCOMPARE(entries, (QStringList{qstr("集計"), qstr("元データ")}));
        QCOMPARE(sheets->currentIndex(), 0);
        QCOMPARE(under_test.host.arguments_of("open_to_read"), std::vector<std::string>{"1,a.xls"});
        QCOMPARE(under_test.host.arguments_of("kill_instance"), std::vector<std::string>{"1"});
    }

    void start_up_failure_ends_the_program_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("engine does not start") << "start_instance";
        QTest::newRow("first workbook does not open") << "open_to_read";
        QTest::newRow("sheets cannot be listed") << "list_sheet_names";
        QTest::newRow("broken macro-names file") << "settings";
    }
    // A failure of the engine's look comes when the window is there: said on
    // the error stream and in a box, then the program ends.
    void start_up_failure_ends_the_program() {
        QFETCH(QString, failing);
        WorkingFolder folder{"a.xlsx"};
        std::string expected_error = "起動に失敗しました: a.xlsx";
        if (failing == "settings") {
            const settings::Locations places = settings::locations();
            fs::create_directories(places.folder);
            std::ofstream(places.macro_names_file) << "not a workbook";
            expected_error = "設定ファイル「" + places.macro_names_file + "」を読めません";
        } else {
            under_test.host.fail_at(failing.toStdString(), 1, expected_error);
        }
        Console console;
        const BoxAnswer answer;
        QTimer stuck;  // ends a loop that would not end
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QApplication::exit(99); });
        stuck.start(5000);
        QCOMPARE(app::mainGUI(under_test.host), 1);
        QVERIFY2(console.err.str().starts_with(expected_error), console.err.str().c_str());
        if (failing == "settings") {
            QVERIFY(!answer.shown());
        } else {
            QVERIFY(answer.shown());
            QCOMPARE(answer.shown()->text, QString::fromStdString(expected_error));
        }
        QVERIFY(!top_level(qstr("Orvalde")));
    }

    void program_ends_by_exit_or_closing_data() {
        QTest::addColumn<bool>("by_exit");
        QTest::newRow("終了") << true;
        QTest::newRow("window closed") << false;
    }
    void program_ends_by_exit_or_closing() {
        QFETCH(bool, by_exit);
        WorkingFolder folder{"a.xlsx"};
        QPointer<QWidget> dialog;
        // Acts inside mainGUI's event loop, as the user would.
        QTimer::singleShot(0, [&] {
            auto* window = qobject_cast<QMainWindow*>(top_level(qstr("Orvalde")));
            QVERIFY(window);
            menu_entry(window, "参照設定")->trigger();
            dialog = top_level(qstr("参照設定"));
            if (by_exit)
                menu_entry(window, "終了")->trigger();
            else
                window->close();
        });
        QTimer stuck;  // ends a loop that would not end
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QApplication::exit(99); });
        stuck.start(5000);
        QCOMPARE(app::mainGUI(under_test.host), 0);
        QVERIFY(dialog.isNull());  // the dialogs go with the program
    }

    // Closed by the window manager during a run whose macro never ends: the
    // program does what the second 中止 does (the engine is ended, the
    // workbook left as it was) and ends, with the progress window gone too.
    void closing_the_window_during_a_run_aborts_it_and_ends_the_program() {
        WorkingFolder folder{"a.xlsx", "b.xlsx"};
        settings::save_macro_names({"M1", "", ""});
        under_test.host.hold_at("run_macro", 1);
        QPointer<QWidget> progress;
        QTimer::singleShot(0, [&] {
            auto* window = qobject_cast<QMainWindow*>(top_level(qstr("Orvalde")));
            QVERIFY(window);
            auto* run = window->findChild<QPushButton*>(QStringLiteral("run_button"));
            QTRY_VERIFY(run->isEnabled());  // once the engine has read the sheets
            QTest::mouseClick(run, Qt::LeftButton);
            QVERIFY(under_test.host.wait_until_held());
            QTRY_VERIFY((progress = progress_window()) != nullptr);
            QCloseEvent close;  // as the window manager sends it
            QApplication::sendEvent(window, &close);
        });
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QApplication::exit(99); });
        stuck.start(10000);
        Console console;
        QCOMPARE(app::mainGUI(under_test.host), 0);
        QVERIFY(progress.isNull());
        QCOMPARE(under_test.host.arguments_of("abort_instance").size(), std::size_t{1});
        QVERIFY(under_test.host.live_instances().empty());
        QVERIFY(under_test.host.saved.empty());
    }

    // The usual first run: the macro book does not open. The run fails, and
    // the program's end afterwards (which aborts a run) reaches no engine,
    // also when the run's engine went with the run's own host.
    void a_run_whose_macro_book_does_not_open_then_exit_data() {
        QTest::addColumn<bool>("own_host");
        QTest::newRow("session's engine") << false;
        QTest::newRow("run's own engine") << true;
    }
    void a_run_whose_macro_book_does_not_open_then_exit() {
        QFETCH(bool, own_host);
        WorkingFolder folder{"a.xlsx"};
        settings::save_macro_names({"M1", "", ""});
        under_test.host.fail_at("open_workbook", 1, "マクロブックを開けません");  // the probe's opens to read
        QTimer::singleShot(0, [&] {
            auto* window = qobject_cast<QMainWindow*>(top_level(qstr("Orvalde")));
            QVERIFY(window);
            auto* run = window->findChild<QPushButton*>(QStringLiteral("run_button"));
            QTRY_VERIFY(run->isEnabled());
            QTest::mouseClick(run, Qt::LeftButton);
            wait_for_run(window);
            QTRY_VERIFY(progress_window() && progress_window()->windowTitle() == qstr("実行結果"));
            QTest::mouseClick(button(progress_window(), "閉じる"), Qt::LeftButton);
            menu_entry(window, "終了")->trigger();
        });
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QApplication::exit(99); });
        stuck.start(10000);
        Console console;
        app::HostFactory run_host;
        if (own_host) run_host = [this] { return std::make_unique<orvalde::ForwardingHost>(under_test.host); };
        QCOMPARE(app::mainGUI(under_test.host, run_host), 0);
        QVERIFY2(console.err.str().find("マクロブックを開けません") != std::string::npos, console.err.str().c_str());
        QCOMPARE(under_test.host.arguments_of("abort_instance").size(), std::size_t{0});
        QVERIFY(under_test.host.live_instances().empty());
    }

    void qt_texts_are_japanese() {
        QVERIFY(QCoreApplication::translate("QLineEdit", "&Undo") != QStringLiteral("&Undo"));
    }
};

ORVALDE_UI_TEST_MAIN(StartUpTest)

#include "startup_test.moc"
