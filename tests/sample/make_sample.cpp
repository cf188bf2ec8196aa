// Makes a sample working folder (a few workbooks with two sheets each) and a
// macro book with two macros at the default macro-book location. What the
// user already has there, a macro book or stored macro names, is kept.
#include "settings/settings.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "text/utf8.hpp"

#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using orvalde::testing::SheetSpec;

namespace {

// 集計 totals the quantities of the sheet データ into the active sheet; 印
// stamps the active sheet with the time of the run.
const char* const macro_source =
    "Option VBASupport 1\n"
    "\n"
    "Sub 集計()\n"
    "    Dim total As Double, r As Integer\n"
    "    For r = 2 To 4\n"
    "        total = total + ActiveWorkbook.Worksheets(\"データ\").Range(\"B\" & r).Value\n"
    "    Next r\n"
    "    ActiveSheet.Range(\"A1\").Value = \"数量の合計\"\n"
    "    ActiveSheet.Range(\"B1\").Value = total\n"
    "End Sub\n"
    "\n"
    "Sub 印()\n"
    "    ActiveSheet.Range(\"A3\").Value = \"処理済み\"\n"
    "    ActiveSheet.Range(\"B3\").Value = Format(Now, \"yyyy-mm-dd hh:mm:ss\")\n"
    "End Sub\n";

SheetSpec data_sheet(int month) {
    const std::string m = std::to_string(month);
    return {"データ",
            {{"A1", "品目"},
             {"B1", "数量"},
             {"A2", "りんご"},
             {"B2", std::to_string(10 + month)},
             {"A3", "みかん"},
             {"B3", std::to_string(20 + month)},
             {"A4", "ぶどう"},
             {"B4", m}}};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: orvalde_make_sample FOLDER" << std::endl;
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(orvalde::path_from_utf8(argv[1]));
        fs::create_directories(folder);
        const struct {
            const char* name;
            int month;
        } books[] = {{"売上_4月.xlsx", 4}, {"売上_5月.xlsx", 5}, {"売上_6月.xlsm", 6}, {"在庫.xls", 7}};
        for (const auto& b : books)
            orvalde::testing::make_workbook(orvalde::path_to_utf8(folder / orvalde::path_from_utf8(b.name)),
                                            {{"集計", {}}, data_sheet(b.month)});
        std::cout << "sample folder: " << orvalde::path_to_utf8(fs::absolute(folder)) << std::endl;

        const std::string macro_book = orvalde::settings::default_macro_book_path();
        if (fs::exists(orvalde::path_from_utf8(macro_book))) {
            std::cout << "macro book kept as it is: " << macro_book << std::endl;
        } else {
            fs::create_directories(orvalde::path_from_utf8(macro_book).parent_path());
            orvalde::testing::make_macro_book(macro_book, {{"Module1", macro_source}});
            std::cout << "macro book with Module1.集計 and Module1.印: " << macro_book << std::endl;
        }
        const auto places = orvalde::settings::locations();
        if (!fs::exists(orvalde::path_from_utf8(places.macro_names_file)))
            orvalde::settings::save_macro_names({"Module1.集計", "Module1.印", ""});
        if (fs::exists(orvalde::path_from_utf8(places.reference_file)))
            std::cout << "note: runs use the macro book named in " << places.reference_file
                      << " (ツール > 参照設定 > デフォルトに戻す uses the one above)" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
