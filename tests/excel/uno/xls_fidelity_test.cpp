// What the engine's save keeps of Excel-made .xls workbooks (reference files
// of Debian's source packages, fetched by scripts/setup.sh), put through a
// real engine as a run does: each one runs OK keeping its sheets, stored
// values and formula results, or is refused naming the loss, with the
// original on disk.
#include "core/probe.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/uno_engine_trial.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/working_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;

const fs::path reference_files = fs::path(ORVALDE_XLS_REFERENCE_FILES) / "libapache-poi-java/test-data/spreadsheet";

std::string bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Case {
    const char* file;
    // The start of the failure's text after the workbook's name, "" for OK.
    std::string failure;
};

const std::string on_load = "」は、表計算エンジン (LibreOffice) で読み込むと計算結果が変わるため処理しません（";
const std::string on_save =
    "」は、表計算エンジン (LibreOffice) で保存すると次の内容が壊れるため、元の内容に戻しました: ";

const Case cases[] = {
    {"12561-1.xls", ""},
    // 24 comments on the first of three sheets: their authors, which the
    // engine leaves blank, are put back (the later sheets move).
    {"33082.xls", ""},
    // Print areas of whole columns, which the engine's save would drop.
    {"53972.xls", ""},
    // The engine computes these formulas otherwise than Excel did.
    {"27852.xls", on_load + "シート「Sheet1」のセル C7, E7 の計算結果（表計算エンジンでは Excel と違う値になる））。"},
    // An empty text as a formula's result, which the engine stores as 0, is
    // stored as the empty text.
    {"55668.xls", ""},
    // A text as a formula's result stored as 0, also after calculating again.
    {"14330-2.xls", on_save + "シート「Sheet1」のセル A1 の保存される値（計算結果と違う）。"},
    {"45761.xls", on_save + "ブック全体のVBA プロジェクト（失われる）"},
    // Three comments the engine does not load.
    {"36947.xls", on_save + "シート「Sheet1」のコメント（129 件のうち 3 件が失われる）。"},
    {"12843-1.xls", on_save + "シート「"},
    {"46904.xls", on_save + "ブック全体のファイル形式（"},
};

TEST(UnoXlsFidelityTest, ExcelMadeXlsRunOkOrFailNamingTheLoss) {
    ASSERT_TRUE(fs::is_directory(reference_files))
        << reference_files << " is missing: run scripts/setup.sh, which fetches the source packages";
    TempDir dir("xls-fidelity");
    // The engine's own save and its check: a workbook whose macro changed
    // only cells would otherwise have them written into its file.
    UnoHostOptions options;
    options.patch_saves = false;
    const auto host = make_uno_host(options);
    EngineTrial trial(*host, dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path original = reference_files / c.file;
        const fs::path book = dir / c.file;
        fs::copy_file(original, book);
        const auto result = trial.run(book);
        if (!c.failure.empty()) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.message.rfind("ブック「" + book.string() + c.failure, 0), 0u) << result.message;
            EXPECT_EQ(bytes_of(book), bytes_of(original));
            continue;
        }
        ASSERT_TRUE(result.ok) << result.message;
        const auto before = save_check::read_xls_facts(original);
        const auto after = save_check::read_xls_facts(book);
        ASSERT_EQ(after.sheets.size(), before.sheets.size());
        for (std::size_t i = 0; i < before.sheets.size(); ++i) {
            EXPECT_EQ(after.sheets[i].name, before.sheets[i].name);
            EXPECT_EQ(after.sheets[i].comment_authors, before.sheets[i].comment_authors);
            EXPECT_EQ(after.sheets[i].print_area, before.sheets[i].print_area);
        }
        EXPECT_EQ(after.company, before.company);  // dropped by the engine, put back
        for (const auto& [sheet, cells] : before.cells)
            for (const auto& [at, cell] : cells) {
                const auto& kept = after.cells.at(sheet);
                const auto now = kept.find(at);
                ASSERT_NE(now, kept.end()) << sheet << " " << at.first << "," << at.second;
                EXPECT_EQ(now->second.text, cell.text);
                EXPECT_DOUBLE_EQ(now->second.number, cell.number);
            }
        // What the program wrote opens in the engine and runs again.
        const auto again = trial.run(book);
        EXPECT_TRUE(again.ok) << again.message;
    }
}

// The start-up probe only reads the first workbook: one that a run refuses
// because the engine computes its results otherwise still gives its sheets.
TEST(UnoXlsFidelityTest, TheProbeReadsTheSheetsOfAWorkbookThatARunRefuses) {
    TempDir dir("xls-probe");
    fs::copy_file(reference_files / "27852.xls", dir / "27852.xls");
    std::vector<std::string> in_file;
    for (const auto& sheet : save_check::read_xls_facts(dir / "27852.xls").sheets) in_file.push_back(sheet.name);
    const auto host = make_uno_host();
    std::ostringstream out, err;
    FolderProbe probe;
    {
        const CurrentFolder in_folder(dir.path());
        probe = probe_working_folder(*host, out, err);
    }
    EXPECT_EQ(probe.workbooks, std::vector<std::string>{"27852.xls"});
    EXPECT_EQ(probe.sheet_names, in_file);
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(fs::exists(dir / ".~lock.27852.xls#"));
}

// A file recommending read-only that the engine fails to load again as
// editable (it closes the document): the workbook fails, saying so.
TEST(UnoXlsFidelityTest, AWorkbookTheEngineCannotMakeEditableFailsSayingSo) {
    TempDir dir("xls-read-only");
    const auto host = make_uno_host();
    EngineTrial trial(*host, dir.path());
    const fs::path book = dir / "43251.xls";
    fs::copy_file(reference_files / "43251.xls", book);
    const auto result = trial.run(book);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "ブック「" + book.string() +
                                  "」は読み取り専用で開くよう勧める設定のブックで、表計算エンジン (LibreOffice) "
                                  "が編集できるように開き直せないため処理しません。ファイルは元のままです。");
    EXPECT_TRUE(bytes_of(book) == bytes_of(reference_files / "43251.xls"));
}

// A cell an .xls cannot hold (below its last row) is left out by the save,
// also on a sheet whose stored cells are otherwise as the file had them, and
// also when the macro marks the workbook unchanged afterwards.
TEST(UnoXlsFidelityTest, ACellTheSaveLeavesOutFailsTheWorkbook) {
    TempDir dir("xls-left-out");
    const std::string macros = (dir / "macros.ods").string();
    make_macro_book(macros,
                    {{"Module1",
                      "Sub Far\n"
                      "    StarDesktop.CurrentComponent.Sheets.getByIndex(0).getCellByPosition(0, 70000).setValue(7)\n"
                      "End Sub\n"
                      "Sub FarUnmarked\n"
                      "    Far\n"
                      "    StarDesktop.CurrentComponent.setModified(False)\n"
                      "End Sub\n"}});
    const auto host = make_uno_host();
    const auto instance = host->start_instance();
    const auto macro_book = host->open_macro_book(instance, macros);
    for (const char* macro : {"Far", "FarUnmarked"}) {
        SCOPED_TRACE(macro);
        const fs::path book = dir / (std::string(macro) + ".xls");
        fs::copy_file(reference_files / "12561-1.xls", book);
        const auto workbook = host->open_workbook(instance, book.string());
        host->run_macro(host->macro_book(instance, macros), macro);
        try {
            host->save_workbook(workbook);
            ADD_FAILURE() << "saved";
        } catch (const ExcelError& e) {
            EXPECT_NE(std::string(e.what()).find("のセル A70001 の保存される値"), std::string::npos) << e.what();
        }
        host->close_workbook(workbook);
        EXPECT_TRUE(bytes_of(book) == bytes_of(reference_files / "12561-1.xls"));
    }
    (void)macro_book;
    host->kill_instance(instance);
}

}  // namespace
}  // namespace orvalde::testing
