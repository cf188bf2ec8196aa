// The reader inside the engine's process gives exactly what reading over the
// bridge gives: numbers, texts, errors, formulas, blocks far apart, several
// sheets, and the bound; the values and places the checks of saves take.
#include "core/change_report.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/sheet_reading.hpp"
#include "excel/uno/uno_support.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/uno_fixtures.hpp"

#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/sheet/XHeaderFooterContent.hpp>
#include <com/sun/star/sheet/XNamedRanges.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/table/BorderLine2.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XMergeable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <tuple>

namespace orvalde::testing {
namespace {

namespace css = com::sun::star;
using Flat = std::vector<std::tuple<std::string, int, int, bool, double, std::string, bool>>;

// Lays the cells out in the order the maps yield them, so one EXPECT_EQ compares two reads field
// by field, numbers exactly. The first half of a cell's key is its row, the second its column. A
// sheet without cells leaves no trace here, so the number of sheets has to be checked apart from
// this.
Flat flat(const uno::SheetsValues& sheets) {
    Flat out;
    for (const auto& [name, cells] : sheets)
        for (const auto& [at, v] : cells)
            out.emplace_back(name, at.first, at.second, v.is_text, v.number, v.text, v.is_error);
    return out;
}

// Keeps one inner list per sheet, even an empty one, so a sheet without blocks still counts in a
// comparison. Each block becomes first column, first row, last column, last row, and the order of
// the blocks matters for equality.
std::vector<std::vector<std::array<int, 4>>> flat(const std::vector<uno::Blocks>& places) {
    std::vector<std::vector<std::array<int, 4>>> out;
    for (const auto& blocks : places) {
        auto& sheet = out.emplace_back();
        for (const auto& a : blocks) sheet.push_back({a.StartColumn, a.StartRow, a.EndColumn, a.EndRow});
    }
    return out;
}

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;
using uno::to_ou;
using uno::to_utf8;

// Builds one unsaved workbook, then asks for cells, values and places twice, over the bridge and
// through the reader. Since two equal answers could both be wrong, the bridge's answers are also
// held against literal expectations.
TEST(UnoInEngineReader, GivesWhatReadingOverTheBridgeGives) {
    uno::Engine engine;
    const auto reader = uno::load_in_engine_reader(engine.context());
    // An assert and not an expect: every comparison below hands this reader on, so going on
    // without it would prove nothing. The message names the library file that was looked up.
    ASSERT_TRUE(reader.is()) << "the reader's library: " << uno::in_engine_reader_file();

    const Reference<css::lang::XComponent> model = engine.desktop()->loadComponentFromURL(
        "private:factory/scalc", "_blank", 0, uno::props({uno::prop("Hidden", css::uno::Any(true))}));
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const auto sheets = doc->getSheets();
    sheets->insertNewByName(to_ou("集計"), 1);
    // The default sheet is taken by position, because the name the engine gives it depends on its
    // language.
    const Reference<css::sheet::XSpreadsheet> first(sheets->getByName(sheets->getElementNames()[0]), UNO_QUERY_THROW);
    const Reference<css::sheet::XSpreadsheet> second(sheets->getByName(to_ou("集計")), UNO_QUERY_THROW);
    first->getCellByPosition(0, 0)->setValue(1.25);
    // setFormula also takes plain content: without a leading "=" the string is stored as text.
    first->getCellByPosition(1, 0)->setFormula(to_ou("済み"));
    first->getCellByPosition(2, 0)->setFormula("=A1*2");
    first->getCellByPosition(3, 0)->setFormula("=1/0");
    // The result is an empty text, yet the cell has content. It must come back as a cell with an
    // empty value and its formula, not be skipped as blank.
    first->getCellByPosition(0, 1)->setFormula("=\"\"");
    first->getCellByPosition(200, 5000)->setValue(-3);  // a second block, far off
    // Numbers shown as a date and as a time; a formula's date result is not told.
    const Reference<css::util::XNumberFormatsSupplier> formats(model, UNO_QUERY_THROW);
    const Reference<css::util::XNumberFormatTypes> types(formats->getNumberFormats(), UNO_QUERY_THROW);
    // E1 gets a date with time, F1 a time and G1 a date. G1 holds a formula, so despite its date
    // format its is_date is expected to be false below.
    for (const auto& [column, type] :
         {std::pair{4, css::util::NumberFormat::DATETIME}, std::pair{5, css::util::NumberFormat::TIME},
          std::pair{6, css::util::NumberFormat::DATE}}) {
        const auto cell = first->getCellByPosition(column, 0);
        if (column == 6)
            cell->setFormula("=E1+1");
        else
            cell->setValue(column == 4 ? 46390.5 : 0.25);
        // The NumberFormat property wants a key from this document's own format table, not the
        // type constant, so the standard format of the type is looked up first.
        Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
            ->setPropertyValue("NumberFormat", css::uno::Any(types->getStandardFormat(type, css::lang::Locale())));
    }
    // Value and row are the same, and the column runs 0, 1, 2, 0 and so on. No cell touches one in
    // the same column above or below it, which keeps all 30 from joining into larger blocks.
    for (int row = 0; row < 30; ++row) second->getCellByPosition(row % 3, row)->setValue(row);

    // The large bound lets everything through. With 10, the first sheet's 9 cells still fit, but
    // the second's 30 bring the count to 39, so only that sheet is marked too big.
    for (const std::size_t bound : {std::size_t{1'000'000}, std::size_t{10}}) {
        SCOPED_TRACE(bound);
        const auto over_bridge = uno::sheet_cells(model, bound);
        EXPECT_EQ(uno::cells_read_in_engine(reader, model, bound), over_bridge);
        ASSERT_EQ(over_bridge.size(), 2U);
        EXPECT_EQ(over_bridge[0].cells.size(), 9U);
        EXPECT_EQ(over_bridge[1].too_big, bound == 10);
    }

    // What the reads hold, not only that both ways agree.
    const auto read = uno::sheet_cells(model, 1'000'000);
    std::vector<std::tuple<int, int, std::string, bool, std::string, bool>> got;
    for (const auto& c : read[0].cells) got.emplace_back(c.row, c.column, c.value, c.is_number, c.formula, c.is_date);
    // Listed by row, then column, both counted from 0. G1 is E1 plus one day: 46390.5 + 1 =
    // 46391.5. The error in D1 comes as text and not as a number, and the far cell at column 200,
    // row 5000 comes last.
    EXPECT_EQ(got, (decltype(got){{0, 0, "1.25", true, "", false},
                                  {0, 1, "済み", false, "", false},
                                  {0, 2, "2.5", true, "=A1*2", false},
                                  {0, 3, "#DIV/0!", false, "=1/0", false},
                                  {0, 4, "46390.5", true, "", true},
                                  {0, 5, "0.25", true, "", true},
                                  {0, 6, "46391.5", true, "=E1+1", false},
                                  {1, 0, "", false, "=\"\"", false},
                                  {5000, 200, "-3", true, "", false}}));

    const std::vector<std::string> names{to_utf8(sheets->getElementNames()[0]), "集計"};
    // Once for all content and once for formulas alone, so the reader's filtering is compared as
    // well as its values.
    for (const sal_Int16 flags : {uno::kContent, sal_Int16{css::sheet::CellFlags::FORMULA}}) {
        const auto over_bridge = uno::sheet_values(model, names, flags);
        EXPECT_EQ(flat(uno::values_read_in_engine(reader, model, names, flags)), flat(over_bridge));
        EXPECT_EQ(over_bridge.size(), 2U);  // the second sheet has no formula, and an entry all the same
    }
    const auto places = uno::content_places(model, {"集計"});
    EXPECT_EQ(flat(uno::places_read_in_engine(reader, model, {"集計"})), flat(places));
    EXPECT_EQ(flat(places).at(0).size(), 30U);  // one block per row: the columns alternate
    // Passing true hands over ownership: if something objects to closing now, it has to close the
    // document itself later.
    Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    engine.kill();
}

// Each error a formula gives is named as the workbook's file stores it (the
// engine's own "Err:502" as the #VALUE! its save writes), the same over the
// bridge, inside the engine and for the checks of saves.
TEST(UnoInEngineReader, NamesErrorsAsTheWorkbookShowsThem) {
    uno::Engine engine;
    const auto reader = uno::load_in_engine_reader(engine.context());
    ASSERT_TRUE(reader.is()) << "the reader's library: " << uno::in_engine_reader_file();
    const Reference<css::lang::XComponent> model = engine.desktop()->loadComponentFromURL(
        "private:factory/scalc", "_blank", 0, uno::props({uno::prop("Hidden", css::uno::Any(true))}));
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    const Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(0), UNO_QUERY_THROW);
    // Each entry goes into column A at the row of its index, so the order matters: "=A8" is entry
    // 7, lands in A8 and so refers to itself. An entry added or removed above it would end the
    // circular reference. "=10^400" is beyond what a double can hold (about 1.8e308).
    const std::pair<const char*, const char*> cases[] = {
        {"=1/0", "#DIV/0!"},
        {"=NA()", "#N/A"},
        {"=\"a\"+1", "#VALUE!"},
        {"=NOSUCHNAME", "#NAME?"},
        {"=10^400", "#NUM!"},
        {"=INDIRECT(\"Z0\")", "#REF!"},
        {"=SQRT(-1)", "#VALUE!"},   // the engine's Err:502
        {"=A8", "#VALUE!"},         // Err:522, a circular reference
        {"=IRR({-1;-1})", "#N/A"},  // Err:523
        {"=1§2", "#N/A"},           // Err:501
        {"=NOSUCHFUNC(1)", "#NAME?"},
    };
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row)
        sheet->getCellByPosition(0, row)->setFormula(to_ou(cases[row].first));

    const auto read = uno::sheet_cells(model, 1'000);
    // The 11 cells are far below the bound of 1,000, so a difference here can only come from how
    // cells are read and not from a cut.
    EXPECT_EQ(uno::cells_read_in_engine(reader, model, 1'000), read);
    const std::string name = to_utf8(Reference<css::container::XNamed>(sheet, UNO_QUERY_THROW)->getName());
    const auto values = uno::sheet_values(model, {name}, sal_Int16{css::sheet::CellFlags::FORMULA});
    const TempDir dir;
    const std::string saved = (dir.path() / "errors.xlsx").string();
    // Writes a copy and leaves the open model as it is. The filter name, not the extension, makes
    // the engine write the xlsx format whose error names are compared below.
    Reference<css::frame::XStorable>(model, UNO_QUERY_THROW)
        ->storeToURL(uno::file_url(saved),
                     uno::props({uno::prop("FilterName", css::uno::Any(to_ou("Calc MS Excel 2007 XML")))}));
    const std::string part = zip_entry(saved, "xl/worksheets/sheet1.xml");
    // The loop uses the case's index as the index into the cells, which is right only when each
    // case gave exactly one cell.
    ASSERT_EQ(read.at(0).cells.size(), std::size(cases));
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        SCOPED_TRACE(cases[row].first);
        EXPECT_EQ(read[0].cells[row].value, cases[row].second);
        EXPECT_EQ(values.at(name).at({static_cast<int>(row), 0}).text, cases[row].second);
        // The closing quote belongs to the search: without it "A1" would also match the start of
        // "A10" and "A11", and there are 11 cases.
        const std::string cell = "<c r=\"A" + std::to_string(row + 1) + "\"";
        const auto at = part.find(cell);
        ASSERT_NE(at, std::string::npos);
        // Searches from the cell's own start, so an earlier cell's value is not picked up. The 3
        // added to the position below skips the "<v>" itself.
        const auto value = part.find("<v>", at);
        EXPECT_EQ(part.substr(value + 3, part.find("</v>", value) - value - 3), cases[row].second);
        // Looks only between the start of the cell and its value, where the cell's attributes
        // stand. There t="e" marks the value as an error, so the same name stored as plain text
        // would fail.
        EXPECT_NE(part.substr(at, value - at).find("t=\"e\""), std::string::npos);
    }
    Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    engine.kill();
}

// Turns a change report into comparable lines, which also makes a failed check readable. A cell
// that went from 0 to 42 without a formula ends in "0| -> 42|". Added sheets start with "+",
// removed ones with "-", uncompared ones with "?", and a rename reads "old=>new".
std::vector<std::string> lines(const WorkbookChanges& c) {
    std::vector<std::string> out;
    for (const auto& x : c.cells)
        out.push_back(x.sheet + " " + x.cell + " " + x.before.value + "|" + x.before.formula + " -> " + x.after.value +
                      "|" + x.after.formula);
    for (const auto& x : c.sheets_added) out.push_back("+" + x);
    for (const auto& x : c.sheets_removed) out.push_back("-" + x);
    for (const auto& x : c.sheets_renamed) out.push_back(x.from + "=>" + x.to);
    for (const auto& x : c.not_compared) out.push_back("?" + x);
    return out;
}

// A read kept in the engine and compared there gives the changes that two
// whole reads give, and hands over only the cells that differ.
TEST(UnoInEngineReader, KeptReadGivesTheChangesOfTwoWholeReads) {
    uno::Engine engine;
    const auto reader = uno::load_in_engine_reader(engine.context());
    ASSERT_TRUE(reader.is());
    const Reference<css::lang::XComponent> model = engine.desktop()->loadComponentFromURL(
        "private:factory/scalc", "_blank", 0, uno::props({uno::prop("Hidden", css::uno::Any(true))}));
    const auto sheets = Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
    // Remembered now, because the sheet is also needed by name once others stand beside it.
    const rtl::OUString first_name = sheets->getElementNames()[0];
    sheets->insertNewByName(to_ou("旧名"), 1);
    sheets->insertNewByName(to_ou("大きい"), 2);
    // Looks the name up anew on each call, so it also finds the sheet that is inserted later, and
    // throws for a name that is gone.
    const auto sheet = [&](const char* name) {
        return Reference<css::sheet::XSpreadsheet>(sheets->getByName(to_ou(name)), UNO_QUERY_THROW);
    };
    const Reference<css::sheet::XSpreadsheet> first(sheets->getByName(first_name), UNO_QUERY_THROW);
    for (int row = 0; row < 100; ++row) first->getCellByPosition(0, row)->setValue(row);
    first->getCellByPosition(1, 0)->setFormula("=A1+1");
    first->getCellByPosition(2, 0)->setFormula(to_ou("ラベル"));
    first->getCellByPosition(3, 0)->setValue(0.0);
    sheet("旧名")->getCellByPosition(0, 0)->setValue(7);
    for (int row = 0; row < 50; ++row) sheet("大きい")->getCellByPosition(0, row)->setValue(row);

    // The bound counts over the whole workbook, not per sheet: the first sheet has 100 + 3 = 103
    // cells, the second brings it to 104, and the third's 50 would make 154.
    constexpr std::size_t bound = 130;  // the third sheet is over it
    // The kept read and the whole read must both come before the first edit, so that they describe
    // the same state.
    const auto id = uno::cells_kept_in_engine(reader, model, bound);
    const auto whole_before = uno::sheet_cells(model, bound);
    first->getCellByPosition(0, 0)->setValue(42);       // and B1's result with it
    first->getCellByPosition(0, 1)->setValue(1);        // the same value again
    first->getCellByPosition(2, 0)->setFormula("");     // emptied
    first->getCellByPosition(3, 0)->setValue(-0.0);     // reads differently
    first->getCellByPosition(4, 4)->setFormula("=A5");  // new
    // Removing the sheet at index 1 and inserting another at the same index is what the comparison
    // reports as a rename, not as one sheet removed and one added.
    sheets->removeByName(to_ou("旧名"));                // a new name in its place: renamed
    sheets->insertNewByName(to_ou("新名"), 1);
    sheet("新名")->getCellByPosition(0, 0)->setValue(8);
    const auto whole_after = uno::sheet_cells(model, bound);

    // Uses up the kept read, so this is the one call that can succeed for this id. The same call
    // further down has to throw.
    const auto reads = uno::changes_in_engine(reader, model, id);
    const auto expected = compare_cells(whole_before, whole_after);
    // The short reads go through the same comparison as the whole ones. Equal lines show that
    // leaving out the unchanged cells lost no change and invented none.
    EXPECT_EQ(lines(compare_cells(reads.before, reads.after)), lines(expected));
    EXPECT_EQ(lines(expected).size(), 8U);  // six cells, the rename and the sheet over the bound
    ASSERT_EQ(reads.after.size(), 3U);
    // The two sides need not hold the same cells: C1 was emptied and is found only before, E5 is
    // new and found only after. A2 was written again with the value it had, so it is on neither
    // side.
    EXPECT_EQ(reads.before[0].cells.size(), 4U);  // A1, B1, C1, D1: A2 to A100 are the same
    EXPECT_EQ(reads.after[0].cells.size(), 4U);   // A1, B1, D1, E5
    EXPECT_EQ(reads.after[1].cells.size(), 1U);   // the renamed sheet's cells are all there
    // A kept read is given once.
    EXPECT_THROW(uno::changes_in_engine(reader, model, id), css::uno::Exception);
    Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    engine.kill();
}

// The change report's read of a workbook just marked is the mark's own, up
// to its bound; once the workbook changed, a read is read afresh.
TEST(UnoInEngineReader, AReadKeptAfterAMarkIsTheCellsAsTheyAreThen) {
    TempDir dir;
    const std::string path = (dir / "book.xlsx").string();
    // Three cells and then two, five in all: a bound of 4 takes in Sheet1 and leaves out the
    // second sheet.
    orvalde::testing::make_workbook(
        path, {{"Sheet1", {{"A1", "1"}, {"A2", "2"}, {"A3", "=A1+A2"}}}, {"データ", {{"A1", "x"}, {"B1", "y"}}}});
    uno::Engine engine;
    const auto reader = uno::load_in_engine_reader(engine.context());
    ASSERT_TRUE(reader.is());
    // 4: データ is over the bound; 0: changed between the mark and the read.
    for (const std::size_t bound : {1000U, 4U, 0U}) {
        SCOPED_TRACE(bound);
        // Loaded afresh in each round and never saved, so the edits of one round do not reach the
        // next.
        const Reference<css::lang::XComponent> model = engine.desktop()->loadComponentFromURL(
            uno::file_url(path), "_blank", 0, uno::props({uno::prop("Hidden", css::uno::Any(true))}));
        const auto sheets = Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
        const Reference<css::sheet::XSpreadsheet> first(sheets->getByName("Sheet1"), UNO_QUERY_THROW);
        // The mark has its own bound of 1000 and so covers both sheets, whatever bound the kept
        // read gets below.
        const auto mark = uno::workbook_marked_in_engine(reader, model, 1000);
        // An edit after the mark makes the mark's cells out of date. The kept read must then start
        // from A1 = 4 and A3 = 6, not from the marked 1 and 3.
        if (bound == 0) first->getCellByPosition(0, 0)->setValue(4);
        // Zero is only the sign for the round with the early edit. That round reads with a bound
        // of 1000.
        const std::size_t kept_bound = bound == 0 ? 1000 : bound;
        const auto kept = uno::cells_kept_in_engine(reader, model, kept_bound);
        const auto whole_before = uno::sheet_cells(model, kept_bound);
        // A2 goes from 2 to 5 and takes the sum in A3 with it. Both starting reads have to be done
        // by now.
        first->getCellByPosition(0, 1)->setValue(5);
        const auto reads = uno::changes_in_engine(reader, model, kept);
        const auto changes = lines(compare_cells(reads.before, reads.after));
        EXPECT_EQ(changes, lines(compare_cells(whole_before, uno::sheet_cells(model, kept_bound))));
        EXPECT_EQ(changes.size(), bound == 4 ? 3U : 2U);  // A2, A3 and the sheet not compared
        std::string difference;
        std::vector<uno::WrittenFormat> formats;
        // The mark can still be used after the kept read has been given out. The last two
        // arguments are filled by the call, and an empty difference means that nothing beside the
        // cells changed.
        const auto marked = uno::changes_since_mark(reader, model, mark, difference, formats);
        EXPECT_EQ(difference, "");
        // Counted from the mark, the early edit shows too: A1 from 1 to 4, A2 from 2 to 5 and A3
        // from 3 to 9 make three. In the other rounds only A2 and A3 differ, and no sheet is left
        // uncompared.
        EXPECT_EQ(lines(compare_cells(marked.before, marked.after)).size(), bound == 0 ? 3U : 2U);
        Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    }
    engine.kill();
}

// What the fingerprint must catch: a macro that writes cells below the used
// area (into a row of a height of its own) changes nothing else; one that
// also changes anything of these does.
TEST(UnoInEngineReader, TheFingerprintSeesWhatChangedBesideTheCells) {
    TempDir dir;
    const std::string made = (dir / "made.xlsx").string();
    orvalde::testing::make_workbook(made, {{"Sheet1", {{"A1", "1"}, {"A2", "2"}, {"C3", "=A1+A2"}}}});
    uno::Engine engine;
    const auto reader = uno::load_in_engine_reader(engine.context());
    ASSERT_TRUE(reader.is());
    auto load = [&](const std::string& path) {
        return engine.desktop()->loadComponentFromURL(uno::file_url(path), "_blank", 0,
                                                      uno::props({uno::prop("Hidden", css::uno::Any(true))}));
    };
    auto first_sheet = [](const Reference<css::lang::XComponent>& model) {
        const auto sheets = Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
        return Reference<css::sheet::XSpreadsheet>(sheets->getByName("Sheet1"), UNO_QUERY_THROW);
    };
    // The Any has to carry the type the property expects, which is why the callers spell out
    // sal_Int32, float or bool.
    auto set = [](const Reference<css::uno::XInterface>& object, const char* name, const css::uno::Any& value) {
        Reference<css::beans::XPropertySet>(object, UNO_QUERY_THROW)->setPropertyValue(to_ou(name), value);
    };
    // The index counts from 0: row(sheet, 4) is the row numbered 5 in the workbook.
    auto row = [](const Reference<css::sheet::XSpreadsheet>& sheet, sal_Int32 i) {
        return Reference<css::uno::XInterface>(
            Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getRows()->getByIndex(i), UNO_QUERY_THROW);
    };
    // A sheet holds only the name of its page style. The style itself, with the header settings,
    // lives in the document's "PageStyles" family and is looked up there.
    auto page_style = [](const Reference<css::lang::XComponent>& model,
                         const Reference<css::sheet::XSpreadsheet>& sheet) {
        rtl::OUString name;
        Reference<css::beans::XPropertySet>(sheet, UNO_QUERY_THROW)->getPropertyValue("PageStyle") >>= name;
        const Reference<css::container::XNameAccess> pages(
            Reference<css::style::XStyleFamiliesSupplier>(model, UNO_QUERY_THROW)
                ->getStyleFamilies()
                ->getByName("PageStyles"),
            UNO_QUERY_THROW);
        return Reference<css::beans::XPropertySet>(pages->getByName(name), UNO_QUERY_THROW);
    };
    // A row of a height of its own below the used area, and a border.
    const std::string path = (dir / "book.xlsx").string();
    {
        // The used area ends at C3, so row 5 lies below it. The height is in hundredths of a
        // millimetre, here 12 mm.
        const auto model = load(made);
        set(row(first_sheet(model), 4), "Height", css::uno::Any(sal_Int32(1200)));
        css::table::BorderLine2 line;
        line.OuterLineWidth = 50;
        set(first_sheet(model)->getCellByPosition(0, 0), "BottomBorder2", css::uno::Any(line));
        // Saved and loaded again for each case, so the cases start from what an xlsx file gives
        // back and not from a model still being edited.
        Reference<css::frame::XStorable>(model, UNO_QUERY_THROW)
            ->storeToURL(uno::file_url(path),
                         uno::props({uno::prop("FilterName", css::uno::Any(to_ou("Calc MS Excel 2007 XML")))}));
        Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    }
    using Change =
        std::function<void(const Reference<css::lang::XComponent>&, const Reference<css::sheet::XSpreadsheet>&)>;
    // Each entry is a name for the trace and one change made beside the cell writes. The entry
    // with the empty name changes nothing more and is the control: it alone must give no
    // difference.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"", [](const auto&, const auto&) {}},
        {"a row's height",
         [&](const auto&, const auto& sheet) { set(row(sheet, 5), "Height", css::uno::Any(sal_Int32(1500))); }},
        {"a hidden row",
         [&](const auto&, const auto& sheet) { set(row(sheet, 1), "IsVisible", css::uno::Any(false)); }},
        {"a row hidden far below",
         [&](const auto&, const auto& sheet) { set(row(sheet, 500), "IsVisible", css::uno::Any(false)); }},
        {"a row's height far below",
         [&](const auto&, const auto& sheet) { set(row(sheet, 900), "Height", css::uno::Any(sal_Int32(1500))); }},
        {"a column's width far right",
         [&](const auto&, const auto& sheet) {
             set(Reference<css::uno::XInterface>(
                     Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns()->getByIndex(200),
                     UNO_QUERY_THROW),
                 "Width", css::uno::Any(sal_Int32(5000)));
         }},
        {"a page break",
         [&](const auto&, const auto& sheet) { set(row(sheet, 6), "IsStartOfNewPage", css::uno::Any(true)); }},
        {"a column's width",
         [&](const auto&, const auto& sheet) {
             set(Reference<css::uno::XInterface>(
                     Reference<css::table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns()->getByIndex(2),
                     UNO_QUERY_THROW),
                 "Width", css::uno::Any(sal_Int32(5000)));
         }},
        {"a font",
         [&](const auto&, const auto& sheet) {
             set(sheet->getCellByPosition(0, 1), "CharWeight", css::uno::Any(150.0F));
         }},
        {"a written cell's border",
         [&](const auto&, const auto& sheet) {
             // B5 is a cell the loop itself writes. A new value there is allowed, but a new border
             // on the same cell must still be noticed.
             css::table::BorderLine2 line;
             line.OuterLineWidth = 50;
             set(sheet->getCellByPosition(1, 4), "TopBorder2", css::uno::Any(line));
         }},
        {"the sheet's font", [&](const auto&, const auto& sheet) { set(sheet, "CharHeight", css::uno::Any(20.0F)); }},
        {"merged cells",
         [](const auto&, const auto& sheet) {
             Reference<css::util::XMergeable>(sheet->getCellRangeByPosition(0, 0, 1, 0), UNO_QUERY_THROW)->merge(true);
         }},
        {"a tab colour",
         [&](const auto&, const auto& sheet) { set(sheet, "TabColor", css::uno::Any(sal_Int32(0xFF0000))); }},
        {"a header's text",
         [&](const auto& model, const auto& sheet) {
             const auto page = page_style(model, sheet);
             const Reference<css::sheet::XHeaderFooterContent> header(page->getPropertyValue("RightPageHeaderContent"),
                                                                      UNO_QUERY_THROW);
             header->getCenterText()->setString(to_ou("見出し"));
             // The property hands out a content object, and editing its text does not reach the
             // page style until the object is set back.
             page->setPropertyValue("RightPageHeaderContent", css::uno::Any(header));
         }},
        {"a header turned off",
         [&](const auto& model, const auto& sheet) {
             // Counts as a change only because the header of the loaded page style is on.
             page_style(model, sheet)->setPropertyValue("HeaderIsOn", css::uno::Any(false));
         }},
        {"a name",
         [](const auto& model, const auto&) {
             Reference<css::sheet::XNamedRanges>(
                 Reference<css::beans::XPropertySet>(model, UNO_QUERY_THROW)->getPropertyValue("NamedRanges"),
                 UNO_QUERY_THROW)
                 ->addNewByName(to_ou("名前"), "$Sheet1.$A$1", css::table::CellAddress(), 0);
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        const auto model = load(path);
        const auto sheet = first_sheet(model);
        // The mark comes first, so that the cell writes and the extra change both fall after it.
        // The writes are the same in each case, which leaves the extra change as the only cause of
        // a difference.
        const auto mark = uno::workbook_marked_in_engine(reader, model, 1000);
        sheet->getCellByPosition(1, 4)->setValue(7);  // B5, in the row of its own
        sheet->getCellByPosition(2, 4)->setFormula(to_ou("日本語の文字"));
        change(model, sheet);
        std::string difference;
        std::vector<uno::WrittenFormat> formats;
        // The returned cell changes are left aside, as this test is about the difference text
        // alone.
        uno::changes_since_mark(reader, model, mark, difference, formats);
        // An empty name means the control case.
        if (*what == 0)
            EXPECT_EQ(difference, "");
        else
            EXPECT_NE(difference, "");
        Reference<css::util::XCloseable>(model, UNO_QUERY_THROW)->close(true);
    }
    engine.kill();
}

// The reader runs inside the engine: a file that others than its owner can
// change, or one in a folder they can change, is not taken.
TEST(UnoInEngineReader, IsTakenOnlyFromFoldersNobodyElseCanChange) {
    TempDir dir;
    namespace fs = std::filesystem;
    // Mirrors an installed layout: the program in bin, the reader in lib/orvalde/engine beside it.
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib" / "orvalde" / "engine");
    const fs::path file = dir / "lib" / "orvalde" / "engine" / uno::kInEngineReaderFile;
    // One byte is enough, since the lookup is expected to judge the path and the permissions, not
    // the content. The unnamed stream closes at the end of the statement, before the permissions
    // are set.
    std::ofstream(file) << "x";
    // Permissions are set outright so that the result does not hang on the umask. The group may
    // read and enter lib, which must not matter: only the right to write does.
    fs::permissions(dir / "lib", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(dir / "lib" / "orvalde", fs::perms::owner_all);
    fs::permissions(dir / "lib" / "orvalde" / "engine", fs::perms::owner_all);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // This file is never created. The lookup works from the program's path alone.
    const fs::path program = dir / "bin" / "orvalde";
    // Shows that the layout is accepted as it stands. Without this, the empty paths expected below
    // could have some other cause.
    EXPECT_EQ(uno::in_engine_reader_file(program), file);
    // The file and each folder above it up to lib are opened up one at a time, so every level has
    // to be checked on its own.
    for (const fs::path& opened : {file, dir / "lib" / "orvalde" / "engine", dir / "lib" / "orvalde", dir / "lib"}) {
        SCOPED_TRACE(opened);
        // Put back after each of the two tries, so that exactly one path has exactly one extra
        // right whenever the lookup runs.
        const auto was = fs::status(opened).permissions();
        fs::permissions(opened, fs::perms::group_write, fs::perm_options::add);
        EXPECT_EQ(uno::in_engine_reader_file(program), fs::path());
        fs::permissions(opened, was);
        fs::permissions(opened, fs::perms::others_write, fs::perm_options::add);
        EXPECT_EQ(uno::in_engine_reader_file(program), fs::path());
        fs::permissions(opened, was);
    }
    // With no reader to be found from the program's path, the answer is an empty path and not an
    // exception.
    EXPECT_EQ(uno::in_engine_reader_file(dir / "elsewhere" / "deeper" / "still" / "more" / "orvalde"), fs::path());
}

}  // namespace
}  // namespace orvalde::testing
