// The console window: the program's lines as they are written, from any
// thread, while the streams still get them; ツール → コンソール; an error
// shows it when the program has no console of its own.
#include "settings/settings.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "ui/console_window.hpp"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <iostream>
#include <thread>

namespace settings = orvalde::settings;
namespace ui = orvalde::ui;
using namespace orvalde::testing;

class ConsoleWindowTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

private slots:
    void init() { under_test.begin(); }
    void cleanup() { under_test.end(); }

    // Both streams, in the order written, a line written in two pieces whole,
    // and a run's thread's lines too; the streams keep getting everything,
    // and get their own buffers back at the end.
    void lines_of_both_streams_from_any_thread() {
        Console console;
        std::streambuf* out_before = std::cout.rdbuf();
        std::streambuf* err_before = std::cerr.rdbuf();
        {
            ui::ConsoleWindow window;
            std::cout << "a.xlsx ......." << std::flush;
            std::cout << "OK" << std::endl;
            std::cerr << "ブック「b.xlsx」を開けません" << std::endl;
            std::thread([] { std::cout << "マクロの実行が完了しました" << std::endl; }).join();
            QTRY_COMPARE(window.text(),
                         qstr("a.xlsx .......OK\nブック「b.xlsx」を開けません\nマクロの実行が完了しました\n"));
            auto* view = window.findChild<QPlainTextEdit*>(QStringLiteral("console"));
            QVERIFY(view->isReadOnly());
            // The error's line is marked apart from the others.
            const QTextBlock error_line = view->document()->findBlockByNumber(1);
            QVERIFY(error_line.begin().fragment().charFormat().foreground() !=
                    view->document()->firstBlock().begin().fragment().charFormat().foreground());
            QVERIFY(!window.isVisible());
        }
        QCOMPARE(std::cout.rdbuf(), out_before);
        QCOMPARE(std::cerr.rdbuf(), err_before);
        std::cout << "after" << std::endl;
        QCOMPARE(console.out.str(), std::string("a.xlsx .......OK\nマクロの実行が完了しました\nafter\n"));
        QCOMPARE(console.err.str(), std::string("ブック「b.xlsx」を開けません\n"));
    }

    // ツール → コンソール shows it under the main window, with what the
    // window's actions wrote (a press without a macro name).
    void the_menu_shows_it_under_the_main_window() {
        WorkingFolder folder{"a.xlsx"};
        settings::save_macro_names({"", "", ""});
        QMainWindow* window = under_test.start();
        QTest::mousePress(button(window, "実行"), Qt::LeftButton);
        wait_for_run(window);
        menu_entry(window, "コンソール")->trigger();
        QWidget* shown = top_level(qstr("コンソール"));
        QVERIFY(shown);
        QVERIFY(shown->y() >= window->frameGeometry().bottom());
        auto* pane = qobject_cast<ui::ConsoleWindow*>(shown);
        QVERIFY(pane);
        QTRY_VERIFY(pane->text().contains(qstr("マクロを入力してください\n")));
    }

    // Without a console of the program's own, an error shows the window.
    void an_error_shows_it_without_a_console_of_its_own() {
        for (const bool show_on_error : {false, true}) {
            Console console;
            ui::ConsoleWindow window(show_on_error);
            std::cout << "line" << std::endl;
            QTRY_VERIFY(window.text().endsWith(QStringLiteral("line\n")));
            QVERIFY(!window.isVisible());
            std::cerr << "失敗" << std::endl;
            if (show_on_error)
                QTRY_VERIFY(window.isVisible());
            else
                QTRY_VERIFY(window.text().endsWith(qstr("失敗\n")));
            QCOMPARE(window.isVisible(), show_on_error);
        }
    }
};

ORVALDE_UI_TEST_MAIN(ConsoleWindowTest)

#include "console_window_test.moc"
