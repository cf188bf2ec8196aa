// ツール → 元に戻す, on the offscreen platform: the question, the undo and
// what it shows, over the backups of a run made in the settings folder.
#include "core/backup_store.hpp"
#include "core/folder_lock.hpp"
#include "core/run_backup.hpp"
#include "settings/options.hpp"
#include "settings/settings.hpp"
#include "tests/support/working_folder.hpp"
#include "tests/ui/ui_support.hpp"
#include "text/utf8.hpp"
#include "ui/message_box.hpp"

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace settings = orvalde::settings;
using namespace orvalde::testing;

namespace {

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Answers every box while in scope, a question with `which` and any other
// with OK, and keeps what each showed: its title and text.
class Answers {
public:
    explicit Answers(QMessageBox::StandardButton which) : which_(which) { arm(); }
    ~Answers() { orvalde::ui::answer_next_box(nullptr); }
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    std::vector<std::pair<std::string, std::string>> shown;

private:
    void arm() {
        orvalde::ui::answer_next_box([this](QMessageBox& box) {
            shown.emplace_back(box.windowTitle().toStdString(), box.text().toStdString());
            if (QAbstractButton* b = box.button(which_)) b->click();
            arm();
        });
    }
    QMessageBox::StandardButton which_;
};

using Shown = std::vector<std::pair<std::string, std::string>>;

}  // namespace

class UndoTest : public QObject {
    Q_OBJECT

    ProgramUnderTest under_test;

    // The backups of a run that saved these workbooks of the working folder
    // with new bytes; returns its backup folder.
    fs::path run_saving(const std::vector<std::string>& names) {
        orvalde::RunBackup backup(orvalde::path_from_utf8(settings::locations().folder), fs::current_path(),
                                  orvalde::EngineSave::rewrites_in_place);
        for (const auto& name : names) {
            backup.keep_original(name);
            write_bytes(name, "saved " + name);
            backup.record_saved(name);
        }
        backup.finish();
        return backup.folder();
    }
    void undo() { menu_entry(under_test.program->window.get(), "元に戻す")->trigger(); }

private slots:
    void init() { under_test.begin(); }
    void cleanup() { under_test.end(); }

    void asks_then_puts_back_what_was_not_changed_since_once() {
        WorkingFolder folder{"a.xlsx", "b.xls", "c.xlsm"};
        under_test.start();
        const Shown nothing = {{"info", "元に戻せる実行はありません。"}};
        {
            Answers answers(QMessageBox::Ok);
            undo();
            QVERIFY(answers.shown == nothing);
        }
        const fs::path backups = run_saving({"a.xlsx", "b.xls", "c.xlsm"});
        write_bytes("c.xlsm", "changed by the user");
        const std::string question = "前回の実行で保存した 3 件のブックを、実行前の状態に戻します。\nフォルダー: " +
                                     orvalde::path_to_utf8(fs::current_path());
        {
            Answers answers(QMessageBox::Cancel);
            undo();
            QCOMPARE(answers.shown.size(), std::size_t{1});
            QCOMPARE(answers.shown[0].first, std::string("元に戻す"));
            QVERIFY2(answers.shown[0].second.starts_with(question), answers.shown[0].second.c_str());
            QCOMPARE(bytes_of("a.xlsx"), std::string("saved a.xlsx"));
        }
        {
            Console console;
            Answers answers(QMessageBox::Ok);
            undo();
            for (const char* name : {"a.xlsx", "b.xls"}) QCOMPARE(bytes_of(name), std::string("x"));
            QCOMPARE(bytes_of("c.xlsm"), std::string("changed by the user"));
            const std::string result =
                "2 件のブックを実行前の状態に戻しました。\n\n"
                "次のブックは実行のあとで変更されているため、戻していません。"
                "元のファイルはバックアップフォルダー「" +
                orvalde::path_to_utf8(backups) + "」にあります。\n・c.xlsm";
            QCOMPARE(answers.shown.size(), std::size_t{2});
            QVERIFY2(answers.shown[0].second.starts_with(question), answers.shown[0].second.c_str());
            QCOMPARE(answers.shown[1].first, std::string("info"));
            QCOMPARE(answers.shown[1].second, result);
            QCOMPARE(console.out.str(), result + "\n");
        }
        // Once only.
        Answers answers(QMessageBox::Ok);
        undo();
        QVERIFY(answers.shown == nothing);
        QCOMPARE(bytes_of("c.xlsm"), std::string("changed by the user"));
    }

    // A run cut short (the program killed) is told when the window starts on
    // its folder: an all-or-nothing one is put back first, with the
    // workbooks changed since listed and left; an ordinary one can be undone.
    void a_run_cut_short_is_told_at_start_data() {
        QTest::addColumn<bool>("all_or_nothing");
        QTest::newRow("all or nothing") << true;
        QTest::newRow("ordinary") << false;
    }
    void a_run_cut_short_is_told_at_start() {
        QFETCH(bool, all_or_nothing);
        WorkingFolder folder{"a.xlsx", "b.xlsx"};
        fs::path cut;
        {
            orvalde::RunBackup backup(orvalde::path_from_utf8(settings::locations().folder), fs::current_path(),
                                      orvalde::EngineSave::rewrites_in_place);
            if (all_or_nothing) std::ofstream(orvalde::all_or_nothing_mark(backup.folder())) << "1\n";
            for (const char* name : {"a.xlsx", "b.xlsx"}) {
                backup.keep_original(name);
                write_bytes(name, std::string("saved ") + name);
                backup.record_saved(name);
            }
            cut = backup.folder();
        }
        std::ofstream(orvalde::run_mark(cut)) << "";  // as a killed program leaves it
        write_bytes("b.xlsx", "changed by the user");
        Console console;
        Answers answers(QMessageBox::Ok);
        under_test.start();
        QTRY_COMPARE(answers.shown.size(), std::size_t{1});
        const std::string& told = answers.shown[0].second;
        QVERIFY2(console.out.str().find(told) != std::string::npos, console.out.str().c_str());
        if (all_or_nothing) {
            QVERIFY2(told.starts_with("前回の実行（1 件でも失敗したら保存したブックをすべて元に戻す）は途中で終わって"
                                      "いたため、その実行で保存したブックを元に戻しました: 1 件"),
                     told.c_str());
            QVERIFY2(told.ends_with("\n・b.xlsx"), told.c_str());
            QCOMPARE(bytes_of("a.xlsx"), std::string("x"));
        } else {
            QCOMPARE(told,
                     "前回の実行は途中で終わっています。その実行で保存した 2 件のブックは、「元に戻す」で"
                     "実行前の状態に戻せます。\nフォルダー: " +
                         orvalde::path_to_utf8(fs::current_path()));
            QCOMPARE(bytes_of("a.xlsx"), std::string("saved a.xlsx"));
        }
        QCOMPARE(bytes_of("b.xlsx"), std::string("changed by the user"));
    }

    // While a run (of this program or another) holds the folder, the undo is
    // refused with the message a second run gets, and nothing is put back.
    void refused_while_a_run_holds_the_folder() {
        WorkingFolder folder{"a.xlsx"};
        under_test.start();
        run_saving({"a.xlsx"});
        const orvalde::FolderLock other_program(settings::locks_folder(), fs::current_path());
        Answers answers(QMessageBox::Ok);
        undo();
        QCOMPARE(answers.shown.size(), std::size_t{1});
        QCOMPARE(answers.shown[0].second, orvalde::folder_busy_message(fs::current_path()));
        QCOMPARE(bytes_of("a.xlsx"), std::string("saved a.xlsx"));
    }
};

ORVALDE_UI_TEST_MAIN(UndoTest)

#include "undo_test.moc"
