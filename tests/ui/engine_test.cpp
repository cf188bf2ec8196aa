// The program on the real engine: start-up in a folder of real workbooks and a
// press of 実行 on the window.
#include "core/workbooks.hpp"
#include "excel/uno/uno_host.hpp"
#include "settings/settings.hpp"
#include "tests/excel/uno/fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"
#include "ui/run_driver.hpp"
#include "ui/startup.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace orvalde::testing;
namespace settings = orvalde::settings;

class UiEngineTest : public QObject {
    Q_OBJECT

private slots:
    void start_up_and_run_on_real_workbooks() {
        TempDir folder("orvalde-ui-engine");
        // Two workbooks whose sheets differ, and a file that is none.
        make_workbook(path_to(folder / "四月.xlsx"), {{"表紙", {{"A1", "4月"}}}, {"データ", {}}});
        make_workbook(path_to(folder / "五月.xls"), {{"表紙", {}}, {"データ", {}}, {"メモ", {}}});
        make_workbook(path_to(folder / "notes.ods"), {{"Sheet1", {}}});
        make_macro_book(settings::default_macro_book_path(),
                        {{"Module1",
                          "Option VBASupport 1\n"
                          "Sub 印()\n"
                          "    ActiveSheet.Range(\"B2\").Value = \"済:\" & ActiveSheet.Name\n"
                          "End Sub\n"}});
        const fs::path previous = fs::current_path();
        fs::current_path(folder.path());
        const std::vector<std::string> books = orvalde::list_workbooks();
        QCOMPARE(books.size(), std::size_t{2});

        auto host = orvalde::make_uno_host();
        std::unique_ptr<orvalde::ui::Program> program = orvalde::ui::start_up(*host);
        QMainWindow* window = program->window.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(child_engine_pids().empty());

        auto* sheets = window->findChild<QComboBox*>(QStringLiteral("EditBox4"));
        QStringList entries;
        for (int i = 0; i < sheets->count(); ++i) entries << sheets->itemText(i);
        const QStringList first_sheets =
            books.front() == "五月.xls" ? QStringList{"表紙", "データ", "メモ"} : QStringList{"表紙", "データ"};
        QCOMPARE(entries, first_sheets);

        window->findChild<QLineEdit*>(QStringLiteral("EditBox1"))->setText(QStringLiteral("Module1.印"));
        sheets->setCurrentIndex(1);
        std::ostringstream out, err;
        std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
        std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
        QPushButton* run = nullptr;
        for (auto* b : window->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("実行")) run = b;
        QTest::mousePress(run, Qt::LeftButton);
        QTest::mouseRelease(run, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!orvalde::ui::run_driver(window)->running(), 120000);
        std::cout.rdbuf(old_out);
        std::cerr.rdbuf(old_err);
        fs::current_path(previous);

        QCOMPARE(err.str(), std::string());
        QVERIFY(out.str().ends_with("マクロの実行が完了しました\n"));
        for (const auto& book : books) {
            const std::string path = path_to(folder / book);
            QCOMPARE(read_cell(path, "データ", "B2"), std::string("済:データ"));
            QCOMPARE(read_cell(path, "表紙", "B2"), std::string());
        }
        QCOMPARE(read_cell(path_to(folder / "四月.xlsx"), "表紙", "A1"), std::string("4月"));
        QVERIFY(child_engine_pids().empty());
    }

private:
    static std::string path_to(const fs::path& p) { return orvalde::path_to_utf8(p); }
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
