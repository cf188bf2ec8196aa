// The options dialog (ツール → オプション), on the offscreen platform.
#include "core/run.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "settings/xlsx_reader.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "ui/dialogs.hpp"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace settings = orvalde::settings;
using namespace orvalde::testing;
using namespace std::chrono_literals;

// Drives the options dialog through its real widgets and compares what it shows with what the
// settings functions store and load. Each test makes a working folder, starts the program, opens
// the dialog, finds fields by object name, then presses OK or cancel and reads the options file
// back. The tests share the program object, begun and ended around each of them, and the one
// options file, so the order of saves, openings and clicks inside a test matters.
class OptionsDialogTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

    QWidget* open_dialog() {
        // The trigger has to return while the dialog is still open: the next line looks it up by
        // its title, and gives null when no such window came up.
        menu_entry(under_test.program->window.get(), "オプション")->trigger();
        return top_level(qstr("オプション"));
    }

private slots:
    // Qt Test runs init and cleanup around each test slot, also when a failed check returns from
    // the slot early.
    void init() { under_test.begin(); }
    void cleanup() { under_test.end(); }

    void shows_the_stored_options_and_ok_stores_them() {
        WorkingFolder folder{"a.xlsx"};
        under_test.start();
        QWidget* dialog = open_dialog();
        QVERIFY(dialog);
        auto* keep_going = dialog->findChild<QCheckBox*>(QStringLiteral("keep_going"));
        auto* time_limit = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("time_limit"));
        QVERIFY(!keep_going->isChecked());  // the defaults, without a file
        QCOMPARE(time_limit->value(), 10);
        // Both fields are changed before cancelling, so the missing file below shows that the
        // edits were dropped, not that there was nothing to store.
        keep_going->setChecked(true);
        time_limit->setValue(3);
        QTest::mouseClick(button(dialog, "キャンセル"), Qt::LeftButton);
        // Waits until the window is gone; otherwise the next open_dialog() could find the old one
        // by the same title.
        QTRY_VERIFY(!top_level(qstr("オプション")));
        QVERIFY(!fs::exists(settings::options_file()));

        dialog = open_dialog();
        // The fields are looked up again after each opening, since the earlier pointers belong to
        // the dialog that was closed.
        QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("backup_runs"))->value(), 5);
        QCOMPARE(dialog->findChild<QDoubleSpinBox*>(QStringLiteral("backup_gigabytes"))->value(), 2.0);
        dialog->findChild<QCheckBox*>(QStringLiteral("keep_going"))->setChecked(true);
        dialog->findChild<QDoubleSpinBox*>(QStringLiteral("time_limit"))->setValue(3);
        dialog->findChild<QSpinBox*>(QStringLiteral("backup_runs"))->setValue(8);
        dialog->findChild<QDoubleSpinBox*>(QStringLiteral("backup_gigabytes"))->setValue(0.5);
        // Engines: one by default, at most the cores, with the warning beside.
        auto* engines = dialog->findChild<QSpinBox*>(QStringLiteral("engines"));
        QCOMPARE(engines->value(), 1);
        QCOMPARE(engines->minimum(), 1);
        QCOMPARE(engines->maximum(), static_cast<int>(orvalde::max_engines()));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("engines_note"))->text().contains(qstr("エンジン 1 つ")));
        engines->setValue(engines->maximum());
        // The cells compared: the default, and only while the report is on.
        auto* cells = dialog->findChild<QSpinBox*>(QStringLiteral("cells_compared"));
        QCOMPARE(cells->value(), 30'000);
        auto* report = dialog->findChild<QCheckBox*>(QStringLiteral("change_report"));
        // Switched off and on again to see both states; it ends checked, and the expected options
        // below leave it at its default.
        report->setChecked(false);
        QVERIFY(!cells->isEnabled());
        report->setChecked(true);
        QVERIFY(cells->isEnabled());
        cells->setValue(200'000);
        auto* any_case = dialog->findChild<QCheckBox*>(QStringLiteral("any_case_extensions"));
        QVERIFY(!any_case->isChecked());
        any_case->setChecked(true);
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
        QTRY_VERIFY(!top_level(qstr("オプション")));
        // The boxes and the stored values differ in unit: 3 minutes become 180s, and 0.5 gigabytes
        // become 512 << 20 = 536,870,912 bytes, so a gigabyte here is 1 << 30.
        settings::StoredOptions expected{true, 180s, 8, std::uintmax_t{512} << 20, orvalde::max_engines()};
        expected.cells_compared = 200'000;
        expected.any_case_extensions = true;
        QCOMPARE(settings::load_run_options(), expected);

        // More engines stored than there are cores show as the cores.
        settings::save_run_options({false, 60s, 5, std::uintmax_t{2} << 30, orvalde::max_engines() + 3});
        dialog = open_dialog();
        QCOMPARE(dialog->findChild<QSpinBox*>(QStringLiteral("engines"))->value(),
                 static_cast<int>(orvalde::max_engines()));
        // Cancelled, so the clamped number is not written; the next save replaces the whole set
        // anyway.
        QTest::mouseClick(button(dialog, "キャンセル"), Qt::LeftButton);
        QTRY_VERIFY(!top_level(qstr("オプション")));

        // Seconds set by hand show as minutes with their fraction, and come
        // back as they were; so does what the box cannot show exactly.
        settings::save_run_options({false, 90s, 5, std::uintmax_t{1} << 28});
        dialog = open_dialog();
        auto* minutes = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("time_limit"));
        // 90s / 60 = 1.5 minutes; the text check after it also rules out a padded form such as
        // 1.50.
        QCOMPARE(minutes->value(), 1.5);
        QCOMPARE(minutes->text(), QStringLiteral("1.5"));
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("keep_going"))->isChecked());
        // OK without touching a field: 1 << 28 bytes is 0.25 gigabytes, and it has to come back to
        // the byte, not as the box would round it.
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
        QTRY_VERIFY(!top_level(qstr("オプション")));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(settings::load_run_options(), (settings::StoredOptions{false, 90s, 5, std::uintmax_t{1} << 28}));
    }

    // An option is one descriptor: the dialog shows it and OK writes it in
    // its cell, beside the run's options, which keep theirs.
    void shows_and_stores_an_option_from_its_descriptor_alone() {
        // Static, because the option list holds its address and the loaded values are looked up by
        // that same address.
        static constexpr settings::OptionDescriptor pause{.name = "pause",
                                                          .cell = "B2",
                                                          .kind = settings::OptionKind::fraction,
                                                          .fallback = 3,
                                                          .what = "休止、秒",
                                                          .label = "休止（秒）：",
                                                          .low = 0,
                                                          .high = 60,
                                                          .hint = "0 以上の数を入れてください。",
                                                          .decimals = 1};
        // A copy of the program's own descriptors, so that one more can be appended for this test
        // alone.
        std::vector<const settings::OptionDescriptor*> options(settings::stored_option::all.begin(),
                                                               settings::stored_option::all.end());
        options.push_back(&pause);
        WorkingFolder folder{"a.xlsx"};
        under_test.start();
        // Called directly instead of through the menu, as the extended list has to be passed in.
        QWidget* dialog = orvalde::ui::options_dialog(under_test.program->window.get(), options);
        auto* box = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("pause"));
        QVERIFY(box);
        QCOMPARE(box->value(), 3.0);  // its default, without a file
        QCOMPARE(box->maximum(), 60.0);
        const auto labels = dialog->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](const QLabel* label) { return label->text() == qstr("休止（秒）："); }));
        box->setValue(4.5);
        dialog->findChild<QCheckBox*>(QStringLiteral("keep_going"))->setChecked(true);
        QTest::mouseClick(button(dialog, "OK"), Qt::LeftButton);
        QTRY_VERIFY(!top_level(qstr("オプション")));

        // B2 holds the number as text, and A10 still reads as empty.
        QCOMPARE(settings::xlsx::read_active_sheet_cells(settings::options_file(), {"B2", "A10"}),
                 (std::vector<std::string>{"4.5", ""}));
        QCOMPARE(settings::load_options(options).at(&pause), 4.5);
        // Every run option but keep_going stays at its default, which shows that the extra cell
        // disturbed none of them.
        settings::StoredOptions expected;
        expected.keep_going = true;
        QCOMPARE(settings::load_run_options(), expected);

        dialog = orvalde::ui::options_dialog(under_test.program->window.get(), options);
        QCOMPARE(dialog->findChild<QDoubleSpinBox*>(QStringLiteral("pause"))->value(), 4.5);
        QTest::mouseClick(button(dialog, "キャンセル"), Qt::LeftButton);
        QTRY_VERIFY(!top_level(qstr("オプション")));
    }

    // A file that is no workbook must not be taken for missing: the defaults would then show, and
    // OK could write over it.
    void a_broken_options_file_is_named_and_opens_nothing() {
        WorkingFolder folder{"a.xlsx"};
        under_test.start();
        // The output stream creates the file but not its folder. Being a temporary, it is closed
        // at the end of its statement, so the text is on disk before the dialog reads it.
        fs::create_directories(settings::locations().folder);
        std::ofstream(settings::options_file()) << "not a workbook";
        // Set up before the dialog is asked for, so that the message is caught in err.
        Console console;
        QVERIFY(!open_dialog());
        QVERIFY2(console.err.str().find(settings::options_file()) != std::string::npos, console.err.str().c_str());
    }
};

ORVALDE_UI_TEST_MAIN(OptionsDialogTest)

#include "options_dialog_test.moc"
