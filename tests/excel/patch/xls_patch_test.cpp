/*
 * Checks that patch_xls writes single cells into the bytes of an .xls workbook and leaves the rest
 * of it as it was. Each test reads a workbook, patches it in memory and reads the result in two
 * ways: read_back asks an outside Python reader for the cells and for a verdict on the stored
 * positions, while other_streams, untouched_records and formula_records look at the raw streams
 * and records. What must be there afterwards is the map read before the patch with the written
 * places changed, so a stray change to another cell fails too. take_xls_tokens, which fills in the
 * tokens a new formula needs, is tested apart, and the last test holds what must be refused with a
 * reason.
 */
#include "excel/patch/xls_patch.hpp"

#include "excel/patch/xls_formula.hpp"

#include "excel/save_check/biff.hpp"
#include "excel/save_check/compound_file.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace orvalde::patch {
namespace {

namespace fs = std::filesystem;
using orvalde::testing::TempDir;
using Kind = CellWrite::Kind;
using Formula = CellWrite::Formula;

// データ: A1 1, A2 売上, A3 =A1*2, A4 =A2&"x" (stored as 0), B5 7.5 in bold,
// A6:C6 10 20 30 (one MULRK), A7 text; Other: A1 5. Made by the engine.
const fs::path kEngineBook = fs::path(ORVALDE_PATCH_TEST_DATA) / "engine_book.xls";
// Excel-made, with row blocks indexed (INDEX, DBCELL) and shared texts.
const fs::path kExcelBook = fs::path(ORVALDE_XLS_REFERENCE_FILES) / "countblankExamples.xls";

// The cells an independent reader reads, by "sheet row column", and whether
// the positions the stream stores point where they should.
struct ReadBack {
    // Rows and columns count from 0, so B5 of a sheet is "sheet 4 1". The value part is the
    // reader's own print, which is why a written 42 comes back as 42.0.
    std::map<std::string, std::string> cells;  // -> "kind<TAB>value"
    // Stays empty when the reader prints no verdict, so a comparison with "ok" also fails if the
    // reader did not run to its end.
    std::string positions;
};

// The reader takes a path, so the bytes go through a temporary file. It prints one "positions: "
// line and one line of tab-separated fields for a cell: sheet, row, column, kind, value.
ReadBack read_back(const std::string& bytes) {
    TempDir dir;
    const fs::path file = dir.path() / "book.xls";
    orvalde::testing::write_file(file, bytes);
    const std::string command = "/usr/bin/python3 " ORVALDE_PATCH_XLS_READER " '" + file.string() + "'";
    // pclose waits for the reader to end; its exit status is not looked at, so a failed run shows
    // as missing cells and a missing verdict. dir is declared earlier and therefore outlives the
    // pipe and the process that reads from it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    ReadBack read;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("positions: ")) {
            // 11 is the length of "positions: ", so what remains is the bare verdict.
            read.positions = line.substr(11);
            continue;
        }
        std::istringstream fields(line);
        std::string sheet, row, column, rest;
        std::getline(fields, sheet, '\t');
        std::getline(fields, row, '\t');
        std::getline(fields, column, '\t');
        // Without a delimiter getline takes the rest of the line, so the tab between kind and
        // value stays in the string, as the expected maps write it.
        std::getline(fields, rest);
        std::string place = sheet;
        place.append(" ").append(row).append(" ").append(column);
        read.cells[place] = rest;
    }
    return read;
}

// Objects of libgsf are reference counted by GObject; each constructor or child call used below
// gives one reference, and this drops it. unique_ptr does not call the deleter for a null pointer.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Every stream of the compound file by its path, the workbook stream left out.
void collect(GsfInfile* storage, const std::string& prefix, std::map<std::string, std::string>& out) {
    // Walks the storages depth first and joins the names with "/", so streams of the same name in
    // different storages do not overwrite each other in out.
    for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
        const std::unique_ptr<GsfInput, ObjectUnref> child(gsf_infile_child_by_index(storage, i));
        const std::string path = prefix + gsf_infile_name_by_index(storage, i);
        // The children of an OLE storage are infile objects even when they are plain streams, so
        // the type alone does not tell them apart. A stream reports -1 children and an empty
        // storage 0, hence the test for 0 or more.
        if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
            collect(GSF_INFILE(child.get()), path + "/", out);
        } else if (path != "Workbook") {
            // The comparison above is with the whole path, so a stream called Workbook inside a
            // substorage is collected like the others. The string gets its full size first because
            // gsf reads straight into its buffer.
            std::string bytes(static_cast<std::size_t>(gsf_input_size(child.get())), '\0');
            gsf_input_read(child.get(), bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
            out[path] = bytes;
        }
    }
}

// FALSE tells libgsf that it does not own the memory: it reads from the caller's bytes, which must
// stay alive until root and input are gone. The map owns copies and may outlive both.
std::map<std::string, std::string> other_streams(const std::string& bytes) {
    const std::unique_ptr<GsfInput, ObjectUnref> input(gsf_input_memory_new(
        reinterpret_cast<const guint8*>(bytes.data()), static_cast<gsf_off_t>(bytes.size()), FALSE));
    // Bytes that are no compound file give a null root, and the map then stays empty.
    const std::unique_ptr<GsfInfile, ObjectUnref> root(gsf_infile_msole_new(input.get(), nullptr));
    std::map<std::string, std::string> out;
    if (root) collect(root.get(), "", out);
    return out;
}

// The workbook stream's records but those a cell write changes (the cells'
// and rows', the shared texts, each sheet's dimensions and index, each
// sheet's position in its BOUNDSHEET).
std::vector<std::string> untouched_records(const std::string& bytes) {
    // Types listed here are not compared at all, so add one only if writing a cell can really
    // change such records. The set is static and built once, as the function runs twice for a
    // comparison.
    static const std::set<std::uint16_t> written{0x0006, 0x00BD, 0x00BE, 0x00D7, 0x00FD, 0x0201, 0x0203, 0x0205,
                                                 0x0207, 0x0208, 0x027E, 0x00FC, 0x00FF, 0x0200, 0x020B};
    const auto stream = save_check::CompoundFile(save_check::Source{std::string_view(bytes)}).stream("Workbook");
    std::vector<std::string> out;
    save_check::biff::Reader reader(*stream, 0);
    save_check::biff::Record r;
    std::uint16_t previous = 0;
    while (reader.next(r)) {
        // The shared texts can run on into 0x003C records, which have to be left out with them.
        // previous is not moved on for such a part, so in the run 0x00FC, 0x003C, 0x003C it still
        // reads 0x00FC at the last one.
        const bool sst_part = r.type == 0x003C && (previous == 0x00FC || previous == 0x003C);
        if (!sst_part) previous = r.type;
        if (written.contains(r.type) || sst_part) continue;
        // The first four bytes of a BOUNDSHEET are the sheet's place in the stream, which shifts
        // as soon as records before it grow or shrink. The rest of the record, with the sheet's
        // name, still has to match.
        out.emplace_back(r.type == 0x0085 ? r.data.substr(4) : r.data);
    }
    return out;
}

// Values travel as text, numbers included. Formula::none writes a plain value, Formula::kept a new
// result for the formula the cell has, Formula::set a formula of its own; the last field here is
// the formula's text, empty for the first two.
CellWrite number(std::uint32_t row, std::uint32_t column, std::string value, Formula formula = Formula::none) {
    return {row, column, Kind::number, std::move(value), formula, {}};
}
CellWrite text(std::uint32_t row, std::uint32_t column, std::string value, Formula formula = Formula::none) {
    return {row, column, Kind::text, std::move(value), formula, {}};
}

// A new formula with its BIFF8 tokens and its result.
CellWrite formula(std::uint32_t row, std::uint32_t column, Kind kind, std::string value, std::string tokens) {
    CellWrite write{row, column, kind, std::move(value), Formula::set, "(printed)"};
    write.xls_tokens = std::move(tokens);
    return write;
}
// =A1*2 (relative), =SUM(A1:A2), =B5*2, ="a"&"b".
const std::string kA1Times2("\x44\x00\x00\x00\xC0\x1E\x02\x00\x05", 9);
// The byte counts have to be given because tokens contain zero bytes. Built from the bare literal,
// this string would end at the first zero and keep 1 byte of its 13. Whoever changes the tokens
// must change the count too.
const std::string kSumA1A2("\x25\x00\x00\x01\x00\x00\xC0\x00\xC0\x42\x01\x04\x00", 13);
const std::string kB5Times2("\x44\x04\x00\x01\xC0\x1E\x02\x00\x05", 9);
const std::string kAB("\x17\x01\x00\x61\x17\x01\x00\x62\x08", 9);

// Each FORMULA record of the workbook stream by "sheet-less row column": its
// tokens, and whether it is marked to be calculated on opening.
std::map<std::string, std::pair<std::string, bool>> formula_records(const std::string& bytes) {
    // The key has no sheet in it, so formulas at the same place on two sheets share an entry and
    // the later one stays. That suits the engine's book, where Other has just a number.
    const auto stream = save_check::CompoundFile(save_check::Source{std::string_view(bytes)}).stream("Workbook");
    std::map<std::string, std::pair<std::string, bool>> out;
    save_check::biff::Reader reader(*stream, 0);
    for (save_check::biff::Record r; reader.next(r);) {
        if (r.type != 0x0006) continue;
        const std::string place =
            std::to_string(save_check::biff::u16(r.data, 0)) + " " + std::to_string(save_check::biff::u16(r.data, 2));
        // The number at offset 20 is the length of the tokens, which start at 22; bytes after them
        // are left out, so the string can be compared with the constants above. Bit 0 of the flags
        // at 14 asks for calculation on opening.
        out[place] = {std::string(r.data.substr(22, save_check::biff::u16(r.data, 20))),
                      (save_check::biff::u16(r.data, 14) & 0x0001) != 0};
    }
    return out;
}

// Lists only the places a case changes; for the rest, what was read before the patch is expected
// again.
struct Case {
    const char* name;
    std::vector<CellWrite> writes;
    std::map<std::string, std::string> read;  // what the reader then reads, "" for nothing
};

TEST(XlsPatch, WritesEachKindOfCellAndKeepsEveryOtherRecordAndStream) {
    const std::string original = orvalde::testing::read_file(kEngineBook);
    const ReadBack before = read_back(original);
    // The position check is worth something after a patch only if the untouched book passes it.
    ASSERT_EQ(before.positions, "ok");
    // Rows and columns count from 0: {4, 1} is B5. Writing (5, 1) hits the middle of A6:C6, one
    // record for three cells, so 10 and 30 must still be read on either side of the text. Writing
    // 42 into A1 leaves the stored result of A3 as it was, since the patch does not calculate; a
    // new result has to be handed in with Formula::kept.
    const std::vector<Case> cases{
        {"number over number", {number(0, 0, "42")}, {{"データ 0 0", "number\t42.0"}}},
        {"a number that needs all its bits", {number(0, 0, "0.1")}, {{"データ 0 0", "number\t0.1"}}},
        {"number over text", {number(1, 0, "3.25")}, {{"データ 1 0", "number\t3.25"}}},
        {"text over number", {text(0, 0, "売上")}, {{"データ 0 0", "text\t売上"}}},
        {"text into an empty cell of a new row", {text(9, 1, "新しい")}, {{"データ 9 1", "text\t新しい"}}},
        {"number beside a row's cells", {number(0, 3, "-7")}, {{"データ 0 3", "number\t-7.0"}}},
        {"inside several cells' record", {text(5, 1, "mid")}, {{"データ 5 1", "text\tmid"}}},
        {"a formula's recalculated result", {number(2, 0, "84", Formula::kept)}, {{"データ 2 0", "number\t84.0"}}},
        {"a formula's text result", {text(3, 0, "売上y", Formula::kept)}, {{"データ 3 0", "text\t売上y"}}},
        {"an error", {{4, 1, Kind::error, "#DIV/0!", Formula::none, {}}}, {{"データ 4 1", "error\t#DIV/0!"}}},
        {"a cell emptied", {{6, 0, Kind::empty, {}, Formula::none, {}}}, {{"データ 6 0", ""}}},
        {"a new formula into an empty cell",
         {formula(0, 2, Kind::number, "2", kA1Times2)},
         {{"データ 0 2", "number\t2.0"}}},
        {"a new formula over a number",
         {formula(0, 0, Kind::number, "15", kB5Times2)},
         {{"データ 0 0", "number\t15.0"}}},
        {"a new formula over a kept formula",
         {formula(2, 0, Kind::number, "1", kSumA1A2)},
         {{"データ 2 0", "number\t1.0"}}},
        {"a new formula of a text result over a text",
         {formula(1, 0, Kind::text, "ab", kAB)},
         {{"データ 1 0", "text\tab"}}},
        {"all at once, on both sheets",
         {number(0, 0, "0.5"), text(1, 0, "x"), text(3, 0, "t", Formula::kept), number(5, 0, "1e300"),
          text(70, 200, "遠く"), text(40, 0, "売上")},
         {{"データ 0 0", "number\t0.5"},
          {"データ 1 0", "text\tx"},
          {"データ 3 0", "text\tt"},
          {"データ 5 0", "number\t1e+300"},
          {"データ 70 200", "text\t遠く"},
          {"データ 40 0", "text\t売上"}}},
    };
    // Each case patches the original bytes, so no case depends on the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SheetWrites> sheets{{"データ", c.writes}};
        // The case's name decides whether a second sheet is written, so renaming that case would
        // silently drop the write to Other.
        if (std::string_view(c.name).find("both sheets") != std::string_view::npos) {
            sheets.push_back({"Other", {text(0, 0, "他")}});
        }
        const auto result = patch_xls(original, sheets);
        ASSERT_TRUE(result.package) << result.why_not;
        const ReadBack after = read_back(*result.package);
        EXPECT_EQ(after.positions, "ok");
        auto expected = before.cells;
        for (const auto& [place, value] : c.read) {
            // An emptied cell is absent from the reader's output instead of being there with an
            // empty value, so its entry has to go.
            if (value.empty())
                expected.erase(place);
            else
                expected[place] = value;
        }
        if (sheets.size() > 1) expected["Other 0 0"] = "text\t他";
        EXPECT_EQ(after.cells, expected);
        EXPECT_EQ(other_streams(*result.package), other_streams(original));
        EXPECT_EQ(untouched_records(*result.package), untouched_records(original));
        // The reader shows results, not formulas, so the record itself is examined: the tokens
        // must be stored byte for byte and the mark to calculate on opening must be set.
        const auto formulas = formula_records(*result.package);
        for (const CellWrite& w : c.writes) {
            if (w.formula != Formula::set) continue;
            const auto found = formulas.find(std::to_string(w.row) + " " + std::to_string(w.column));
            ASSERT_NE(found, formulas.end());
            EXPECT_EQ(found->second, std::make_pair(w.xls_tokens, true));
        }
    }
}

// The tokens of a new formula are those of the engine's own record of its cell.
TEST(XlsPatch, TakesANewFormulasTokensFromTheEnginesRecordOfItsCell) {
    // take_xls_tokens fills the writes in place. It returns nothing on success and a value when a
    // formula's tokens cannot be found.
    const std::string engine_copy = orvalde::testing::read_file(kEngineBook);
    // A3 of the engine's book holds =A1*2, so the first write must receive exactly those tokens.
    // The second is a plain number and must be left without tokens.
    std::vector<SheetWrites> sheets{{"データ", {formula(2, 0, Kind::number, "2", {}), number(0, 0, "1")}}};
    EXPECT_EQ(take_xls_tokens(engine_copy, sheets), std::nullopt);
    EXPECT_EQ(sheets[0].cells[0].xls_tokens, kA1Times2);
    EXPECT_TRUE(sheets[0].cells[1].xls_tokens.empty());
    // A1 holds a number in the engine's copy, so there is no formula to take tokens from; on the
    // sheet Other below, A3 does not exist at all.
    std::vector<SheetWrites> no_formula{{"データ", {formula(0, 0, Kind::number, "2", {})}}};
    EXPECT_NE(take_xls_tokens(engine_copy, no_formula), std::nullopt);
    std::vector<SheetWrites> other_sheet{{"Other", {formula(2, 0, Kind::number, "2", {})}}};
    EXPECT_NE(take_xls_tokens(engine_copy, other_sheet), std::nullopt);
}

// A workbook without shared texts gets its table; an empty sheet its first row.
TEST(XlsPatch, WritesTextsIntoAWorkbookWithoutAnyAndCellsIntoAnEmptySheet) {
    const std::string original = orvalde::testing::read_file(fs::path(ORVALDE_PATCH_TEST_DATA) / "engine_numbers.xls");
    // The two writes to 空 come in descending column order, 3 before 1, and both are expected back.
    const auto result =
        patch_xls(original, {{"数", {text(0, 1, "一")}}, {"空", {text(2, 3, "二"), number(2, 1, "3")}}});
    ASSERT_TRUE(result.package) << result.why_not;
    const ReadBack after = read_back(*result.package);
    EXPECT_EQ(after.positions, "ok");
    // The whole map is compared, so the untouched A1 must still be there and no other cell may
    // turn up.
    EXPECT_EQ(
        after.cells,
        (std::map<std::string, std::string>{
            {"数 0 0", "number\t1.0"}, {"数 0 1", "text\t一"}, {"空 2 1", "number\t3.0"}, {"空 2 3", "text\t二"}}));
    EXPECT_EQ(other_streams(*result.package), other_streams(original));
    // The new text table does not disturb this comparison, because its record types are among
    // those left out.
    EXPECT_EQ(untouched_records(*result.package), untouched_records(original));
}

TEST(XlsPatch, WritesIntoIndexedRowBlocksOfAnExcelMadeWorkbook) {
    // The workbook is reference data that may not be installed, so its absence skips the test
    // instead of failing it.
    if (!fs::exists(kExcelBook)) GTEST_SKIP() << kExcelBook << " is not there";
    const std::string original = orvalde::testing::read_file(kExcelBook);
    const ReadBack before = read_back(original);
    ASSERT_EQ(before.positions, "ok");
    // A new row inside the blocks, one after them, one far beyond (a block of its own), texts new and shared.
    const auto result = patch_xls(
        original,
        {{"Sheet1",
          {text(0, 0, "Range"), number(1, 3, "4"), text(3, 9, "新"), number(33, 1, "12.5"), text(300, 0, "遠く")}}});
    ASSERT_TRUE(result.package) << result.why_not;
    const ReadBack after = read_back(*result.package);
    // The row blocks' index records are left out of untouched_records because their positions
    // move, so it is the reader's verdict that covers them.
    EXPECT_EQ(after.positions, "ok");
    auto expected = before.cells;
    expected["Sheet1 0 0"] = "text\tRange";
    expected["Sheet1 1 3"] = "number\t4.0";
    expected["Sheet1 3 9"] = "text\t新";
    expected["Sheet1 33 1"] = "number\t12.5";
    expected["Sheet1 300 0"] = "text\t遠く";
    EXPECT_EQ(after.cells, expected);
    EXPECT_EQ(other_streams(*result.package), other_streams(original));
    EXPECT_EQ(untouched_records(*result.package), untouched_records(original));
}

TEST(XlsPatch, NothingToWriteGivesTheFileBackAndWhatCannotBeWrittenExactlyIsRefused) {
    const std::string original = orvalde::testing::read_file(kEngineBook);
    // Without writes, the answer is the input byte for byte, both for no sheets at all and for a
    // sheet with an empty list of cells.
    EXPECT_EQ(patch_xls(original, {}).package, original);
    EXPECT_EQ(patch_xls(original, {{"データ", {}}}).package, original);
    // Err:502 is an error of the engine with no counterpart in the file format. The last entry
    // gives a recalculated result to A1, which holds a number and no formula to keep.
    const struct {
        const char* name;
        std::vector<SheetWrites> sheets;
    } refused[] = {
        {"a new formula without its tokens", {{"データ", {{0, 0, Kind::number, "2", Formula::set, "A2+1"}}}}},
        {"a new formula with a reference to another sheet",
         {{"データ", {formula(0, 2, Kind::number, "5", std::string("\x3A\x00\x00\x00\x00\x00\xC0", 7))}}}},
        {"a new formula with a name",
         {{"データ", {formula(0, 2, Kind::number, "5", std::string("\x23\x01\x00\x00\x00", 5))}}}},
        {"a new formula with an add-in function",
         {{"データ", {formula(0, 2, Kind::number, "5", std::string("\x22\x01\xFF\x00", 4))}}}},
        {"a new formula's tokens cut short",
         {{"データ", {formula(0, 2, Kind::number, "5", std::string("\x24\x00", 2))}}}},
        {"a new formula of an array",
         {{"データ", {formula(0, 2, Kind::number, "5", std::string("\x60\x00\x00\x00\x00\x00\x00\x00", 8))}}}},
        {"a new number format", {{"データ", {{0, 0, Kind::number, "2", Formula::none, {}, "0.00%"}}}}},
        {"a sheet the file has not", {{"Nowhere", {number(0, 0, "1")}}}},
        {"an error the file format has not", {{"データ", {{0, 0, Kind::error, "Err:502", Formula::none, {}}}}}},
        {"a result where there is no formula", {{"データ", {number(0, 0, "1", Formula::kept)}}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const auto result = patch_xls(original, r.sheets);
        // A refusal is whole: there is no half-patched package, and why_not says what stood in the
        // way.
        EXPECT_FALSE(result.package);
        EXPECT_FALSE(result.why_not.empty());
    }
    // Both files lie beside the Excel-made book and are passed over when absent. They must be
    // turned down by an empty result, as an exception would fail the test.
    const fs::path poi = kExcelBook.parent_path();
    for (const char* name : {"password.xls", "testEXCEL_5.xls"}) {
        if (!fs::exists(poi / name)) continue;
        SCOPED_TRACE(name);
        const auto result = patch_xls(orvalde::testing::read_file(poi / name), {{"Sheet1", {number(1, 1, "1")}}});
        EXPECT_FALSE(result.package);
    }
}

}  // namespace
}  // namespace orvalde::patch
