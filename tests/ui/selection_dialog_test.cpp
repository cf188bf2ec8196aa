// 適用設定, the workbook selection dialog, on the offscreen platform.
#include "core/workbooks.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "ui/dialogs.hpp"

#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace ui = orvalde::ui;
using namespace orvalde::testing;

// Each test makes its WorkingFolder before it opens the dialog, because the program lists the
// workbooks at start-up and the dialog lists them when it is built.
class SelectionDialogTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

    // The dialog gets the session's own Apply_files, so a test can read there what OK has stored.
    QWidget* open_dialog() {
        QMainWindow* window = under_test.start();
        QWidget* dialog = ui::tool2(window, under_test.session().Apply_files);
        show_window(dialog);
        return dialog;
    }

private slots:
    void init() { under_test.begin(); }
    // QtTest calls this after each test. The engines are counted after end() has destroyed the
    // program, so one left running by start-up fails the test that started it.
    void cleanup() {
        under_test.end();
        QVERIFY(under_test.host.live_instances().empty());
    }

    void selection_dialog_layout() {
        WorkingFolder folder;
        // Fourteen workbooks are four more than the ten visible lines, so the list has to scroll.
        for (int i = 0; i < 14; ++i) folder.add("Book" + std::to_string(i) + ".xlsx");
        QWidget* dialog = open_dialog();
        QCOMPARE(dialog->windowTitle(), qstr("適用設定"));
        QVERIFY(label(dialog, qstr("マクロを実行するブック：")));
        auto* lb = dialog->findChild<QListWidget*>();
        QVERIFY(lb);
        QCOMPARE(lb->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(lb->selectedItems().isEmpty());
        // The folder's workbooks, in the listing's order.
        QStringList shown;
        for (int i = 0; i < lb->count(); ++i) shown << lb->item(i)->text();
        QCOMPARE(shown, string_list(orvalde::list_workbooks()));
        QCOMPARE(shown.size(), 14);
        // Whole lines only: with lines of 17 px, any height from 170 to 186 px counts as 10.
        QCOMPARE(lb->viewport()->height() / lb->sizeHintForRow(0), 10);
        check_chars("list box", lb->viewport()->width(), lb, 30);

        // The scroll bar beside the list drives it and follows it.
        QScrollBar* scroll_bar = nullptr;
        // The search also finds bars inside the list widget, which may be hidden or horizontal;
        // those are passed over.
        for (auto* bar : dialog->findChildren<QScrollBar*>())
            if (bar->isVisible() && bar->orientation() == Qt::Vertical) scroll_bar = bar;
        QVERIFY(scroll_bar);
        QCOMPARE(scroll_bar->geometry().top(), lb->geometry().top());
        QCOMPARE(scroll_bar->geometry().bottom(), lb->geometry().bottom());
        // The bar counts lines, not pixels: 14 workbooks less 10 visible ones leave 4 steps.
        QCOMPARE(scroll_bar->maximum(), 4);
        scroll_bar->setValue(3);
        // The point lies just inside the top line, so at value 3 it must hit row 3.
        QCOMPARE(lb->indexAt(QPoint(1, 1)).row(), 3);
        lb->scrollToTop();
        QCOMPARE(scroll_bar->value(), 0);
        QPushButton* ok = button(dialog, "OK");
        QVERIFY(ok);
        QVERIFY(ok->geometry().top() > lb->geometry().bottom());
    }

    void selection_dialog_sets_the_run_list() {
        // Added out of order on purpose; the expectations below go by row and do not assume how
        // the listing sorts.
        WorkingFolder folder{"b.xlsx", "a.xlsx", "c.xlsm", "d.xls", "e.xlsx"};
        QWidget* dialog = open_dialog();
        auto* lb = dialog->findChild<QListWidget*>();
        QPushButton* ok = button(dialog, "OK");
        // The item's rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the list itself.
        auto click = [lb](int row, Qt::KeyboardModifiers modifiers = {}) {
            QTest::mouseClick(lb->viewport(), Qt::LeftButton, modifiers, lb->visualItemRect(lb->item(row)).center());
        };
        auto names_at = [lb](std::initializer_list<int> rows) {
            std::vector<std::string> names;
            for (int row : rows) names.push_back(lb->item(row)->text().toStdString());
            return names;
        };
        // The text that one click on OK should print: the heading, then one name per line.
        auto echo = [](const std::vector<std::string>& names) {
            std::string lines = "マクロを実行するブック：\n";
            for (const auto& name : names) lines += name + "\n";
            return lines;
        };

        click(3);
        // Control adds row 1 to row 3, so the later row was clicked first.
        click(1, Qt::ControlModifier);
        {
            // Lives for this block only, so the output of the next clicks is compared on its own.
            Console console;
            QTest::mouseClick(ok, Qt::LeftButton);
            // list order, not click order
            QCOMPARE(string_list(under_test.session().Apply_files), string_list(names_at({1, 3})));
            QCOMPARE(console.out.str(), echo(names_at({1, 3})));
        }
        // The range runs from row 1 to row 4 and replaces the old selection; the Control click
        // then takes row 2 out, leaving 1, 3 and 4.
        click(4, Qt::ShiftModifier);  // range from the last clicked line
        click(2, Qt::ControlModifier);
        {
            Console console;
            QTest::mouseClick(ok, Qt::LeftButton);
            QTest::mouseClick(ok, Qt::LeftButton);
            // twice the same list, not doubled
            QCOMPARE(string_list(under_test.session().Apply_files), string_list(names_at({1, 3, 4})));
            QCOMPARE(console.out.str(), echo(names_at({1, 3, 4})) + echo(names_at({1, 3, 4})));
        }
        // A plain click drops the three selected rows and leaves row 0 alone.
        click(0);
        QCOMPARE(lb->selectedItems().size(), 1);

        // A new dialog lists a workbook added since and selects nothing.
        folder.add("f.xlsx");
        // The dialog already open keeps its five lines; it does not follow the folder.
        QCOMPARE(lb->count(), 5);
        // Built directly, since open_dialog would start a second program and lose the run list
        // stored so far.
        QWidget* fresh = ui::tool2(under_test.program->window.get(), under_test.session().Apply_files);
        show_window(fresh);
        QCOMPARE(fresh->findChild<QListWidget*>()->count(), 6);
        Console console;
        QTest::mouseClick(button(fresh, "OK"), Qt::LeftButton);
        // Apply_files still held three names from the earlier OK; confirming an empty selection
        // clears them.
        QVERIFY(under_test.session().Apply_files.empty());
        QCOMPARE(console.out.str(), std::string("マクロを実行するブック：\n"));
    }
};

ORVALDE_UI_TEST_MAIN(SelectionDialogTest)

#include "selection_dialog_test.moc"
