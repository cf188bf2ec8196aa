// The .xls save check against Excel-made workbooks (fetched by
// scripts/setup.sh): every one reads, none loses anything against itself, and
// each kind of loss, made by rewriting a real workbook's compound file, gives
// its one finding.
#include "excel/save_check/biff.hpp"
#include "excel/save_check/carry_over.hpp"
#include "excel/save_check/compound_file.hpp"
#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/save_check/xls_values.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvalde::save_check {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

const fs::path kPoi = fs::path(ORVALDE_XLS_REFERENCE_FILES) / "libapache-poi-java/test-data/spreadsheet";
const fs::path kFreexl = fs::path(ORVALDE_XLS_REFERENCE_FILES) / "freexl/tests/testdata";

// A missing folder is a test failure and not a skip, and the loop goes on so that the other folder
// is still read. The list is sorted because a directory is walked in no fixed order.
std::vector<fs::path> reference_files() {
    std::vector<fs::path> out;
    for (const auto& folder : {kPoi, kFreexl}) {
        if (!fs::is_directory(folder)) {
            ADD_FAILURE() << folder << " is missing: run scripts/setup.sh (as root) to fetch the reference workbooks";
            continue;
        }
        for (const auto& entry : fs::directory_iterator(folder))
            if (is_xls(entry.path())) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// --- Rewriting a compound file with libgsf -------------------------------

// Called for every storage (data null) and stream of the copy, by its path:
// false drops it (a storage with all it holds); it may rename it or change a
// stream's bytes.
using Edit = std::function<bool(const std::string& path, std::string& name, std::string* data)>;

// Walks the tree depth first and copies each child that the edit lets through. Paths are built
// from the names in the source, so an edit matches the original path even where it has renamed a
// storage further up.
void copy_storage(GsfInfile* from, GsfOutfile* to, const std::string& prefix, const Edit& edit) {
    for (int i = 0; i < gsf_infile_num_children(from); ++i) {
        GsfInput* child = gsf_infile_child_by_index(from, i);
        std::string name = gsf_input_name(child);
        const std::string path = prefix + name;
        // In a compound file libgsf hands out streams as infiles too, so the type test alone does
        // not tell them apart; a count below zero marks a child that cannot hold children. An
        // empty storage has 0 and still counts as a storage.
        const bool storage = GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
        std::string data;
        if (!storage) {
            data.resize(static_cast<std::size_t>(gsf_input_size(child)));
            if (!data.empty()) gsf_input_read(child, data.size(), reinterpret_cast<guint8*>(data.data()));
        }
        // The null pointer tells the edit that this is a storage. On false nothing is created and
        // the recursion below is not entered, which is how a dropped storage takes its content
        // along.
        if (edit(path, name, storage ? nullptr : &data)) {
            GsfOutput* out = gsf_outfile_new_child(to, name.c_str(), storage);
            if (storage) {
                copy_storage(GSF_INFILE(child), GSF_OUTFILE(out), path + "/", edit);
            } else {
                gsf_output_write(out, data.size(), reinterpret_cast<const guint8*>(data.data()));
            }
            // A child has to be closed before its parent, because the compound file's directory is
            // laid out when the outermost storage closes.
            gsf_output_close(out);
            g_object_unref(out);
        }
        g_object_unref(child);
    }
}

// Copies a whole compound file in memory, passing each entry through the edit. The result holds
// the same entries but need not be the same bytes, even if the edit changes nothing.
std::string rewrite(const std::string& bytes, const Edit& edit) {
    // FALSE leaves the buffer with the caller: libgsf reads straight from `bytes`, which outlives
    // the input released at the end.
    GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                           static_cast<gsf_off_t>(bytes.size()), FALSE);
    GsfInfile* from = gsf_infile_msole_new(input, nullptr);
    // EXPECT does not leave the function, so `from` may still be null below and is tested before
    // each use; the result is then an empty compound file.
    EXPECT_NE(from, nullptr);
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* to = gsf_outfile_msole_new(sink);
    if (from) copy_storage(from, to, "", edit);
    // Order matters: closing the outer storage writes the allocation tables and the directory into
    // the sink, and only then may the sink be closed and its bytes taken.
    gsf_output_close(GSF_OUTPUT(to));
    gsf_output_close(sink);
    // Copied out before the sink is released, since the sink owns the buffer.
    const std::string out(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink))),
                          static_cast<std::size_t>(gsf_output_size(sink)));
    g_object_unref(to);
    g_object_unref(sink);
    if (from) g_object_unref(from);
    g_object_unref(input);
    return out;
}

// --- Editing the records of the workbook stream --------------------------

struct Record {
    std::uint16_t type;
    // The payload without its four-byte header. A CONTINUE is an entry of its own and is not
    // joined to the record before it.
    std::string data;
    std::size_t offset;  // in the original stream
};

using RecordEdit = std::function<void(std::vector<Record>&)>;

// An edit of the Workbook stream's records; the sheets' positions in their
// BOUNDSHEET records follow the records' moves.
Edit records(RecordEdit edit_records) {
    return [edit_records](const std::string& path, std::string&, std::string* data) {
        // Storages come with null data. They and the other streams pass through unchanged.
        if (path != "Workbook" || !data) return true;
        std::vector<Record> list;
        biff::Reader reader(*data, 0);
        biff::Record r;
        while (reader.next(r)) list.push_back({r.type, std::string(r.data), r.offset});
        edit_records(list);
        // Maps where a record's header began in the old stream to where it begins in the new one.
        // Dropping a record with 10 bytes of payload moves all that follow down by 14.
        std::map<std::size_t, std::size_t> moved;
        std::string out;
        for (const auto& rec : list) {
            moved[rec.offset] = out.size();
            // Writes the header anew, type and then length, low byte first: type 0x0809 becomes
            // the bytes 09 08. The length comes from the edited payload, so an edit may resize it
            // as long as it fits 16 bits.
            out += {static_cast<char>(rec.type & 0xFF), static_cast<char>(rec.type >> 8),
                    static_cast<char>(rec.data.size() & 0xFF), static_cast<char>(rec.data.size() >> 8)};
            out += rec.data;
        }
        // A second pass is needed because the BOUNDSHEET records stand before the sheets they
        // point to, whose new places are known only once everything is written. Eight bytes must
        // be left for the header and the position behind it.
        for (std::size_t at = 0; at + 8 <= out.size(); at += 4 + biff::u16(out, at + 2)) {
            if (biff::u16(out, at) != biff::kBoundSheet) continue;
            // The position is the offset of the sheet's first record. `at` throws if an edit has
            // dropped that record, so edits must leave the first record of each sheet in place.
            const std::size_t position = moved.at(biff::u32(out, at + 4));
            // Overwrites the four position bytes, low byte first; the visibility, type and name
            // after them stay.
            for (int i = 0; i < 4; ++i) out[at + 4 + i] = static_cast<char>((position >> (8 * i)) & 0xFF);
        }
        *data = out;
        return true;
    };
}

using Match = std::function<bool(const Record&)>;

Match type_is(std::uint16_t type) {
    return [type](const Record& r) { return r.type == type; };
}

// The first record that matches.
std::vector<Record>::iterator first(std::vector<Record>& list, const Match& match) {
    const auto it = std::find_if(list.begin(), list.end(), match);
    EXPECT_NE(it, list.end()) << "the reference workbook no longer has what the edit expects";
    return it;
}

// Takes out this one record and nothing else: a count or a header record that speaks of it keeps
// its old value.
Edit drop_first(Match match) {
    return records([match](std::vector<Record>& list) { list.erase(first(list, match)); });
}

// Unlike drop_first, this accepts a stream without such a record; the finding a test expects then
// has to show that something was dropped.
Edit drop_all(std::uint16_t type) {
    return records([type](std::vector<Record>& list) { std::erase_if(list, type_is(type)); });
}

// The change may shorten or lengthen the payload, as records() works out the length and the sheet
// positions afterwards.
Edit change_first(Match match, std::function<void(std::string&)> change) {
    return records([match, change](std::vector<Record>& list) { change(first(list, match)->data); });
}

Match object_of_kind(std::uint16_t kind) {
    // An OBJ record opens with a sub-record whose own type and size fill four bytes; the kind of
    // object comes right after them.
    return [kind](const Record& r) { return r.type == biff::kObj && biff::u16(r.data, 4) == kind; };
}

// A drawing of no kind of its own: a line, a rectangle, an oval, an arc,
// a polygon, a drawing shape.
bool a_shape(const Record& r) {
    static constexpr std::uint16_t kShapes[] = {0x01, 0x02, 0x03, 0x04, 0x09, 0x1E};
    return r.type == biff::kObj &&
           std::find(std::begin(kShapes), std::end(kShapes), biff::u16(r.data, 4)) != std::end(kShapes);
}

Match builtin_name(std::uint8_t code) {
    return [code](const Record& r) {
        // Bit 0x0020 marks a built-in name, stored as a one-byte code in place of text. In BIFF8
        // fourteen bytes of fixed fields and the string's flags byte come first, which puts the
        // code at 15; the size is tested before that byte is read.
        return r.type == biff::kName && (biff::u16(r.data, 0) & 0x0020) && r.data.size() > 15 &&
               static_cast<std::uint8_t>(r.data[15]) == code;
    };
}

// Drops the first chart embedded in a sheet: its BOF to its EOF.
Edit drop_embedded_chart() {
    return records([](std::vector<Record>& list) {
        // Counts the open BOF records. A sheet's own BOF brings it to 1, so 2 means something
        // embedded in a sheet; a chart sheet is itself at depth 1 and is left alone.
        int depth = 0;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->type == biff::kEof) --depth;
            if (it->type != biff::kBof) continue;
            if (++depth == 2 && biff::u16(it->data, 2) == biff::kChart) {
                auto end = it;
                // Finds the EOF that closes this chart: its own BOF makes the count 1, an inner
                // pair adds and takes away one, and the count is back at 0 on the matching EOF.
                // That record is erased too, hence `end + 1` below.
                for (int inner = 0; end != list.end(); ++end) {
                    inner += end->type == biff::kBof ? 1 : end->type == biff::kEof ? -1 : 0;
                    if (inner == 0) break;
                }
                list.erase(it, end + 1);
                // Returning at once keeps it to the first chart; it is also needed because the
                // erase has invalidated the loop's iterators.
                return;
            }
        }
        // Reached only if no chart was found, so that an edit which did nothing does not go
        // unseen.
        ADD_FAILURE() << "no embedded chart";
    });
}

// Needs the full path from the root, with storages separated by "/". Naming a storage drops all it
// holds.
Edit drop_entry(const std::string& entry) {
    return [entry](const std::string& path, std::string&, std::string*) { return path != entry; };
}

Edit rename_entry(const std::string& entry, const std::string& to) {
    return [entry, to](const std::string& path, std::string& name, std::string*) {
        if (path == entry) name = to;
        return true;
    };
}

// One line for each finding, each with its line break: an empty string means no findings, and an
// expected text ends in "\n".
std::string texts(const std::vector<Finding>& findings) {
    std::string out;
    for (const auto& f : findings) out += f.text + "\n";
    return out;
}

TEST(XlsCheckTest, ReferenceWorkbooksReadAndLoseNothingAgainstThemselves) {
    std::map<std::string, int> kinds;
    const auto files = reference_files();
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        XlsFacts facts;
        try {
            facts = read_xls_facts(file);
        } catch (const PackageError& e) {
            // Excel 2.x to 4.0 wrote the BIFF stream without a compound file.
            const std::string head = read_file(file).substr(0, 2);
            // The lengths are given because one of the strings ends in a zero byte, at which a
            // plain literal would stop. These are the first two bytes of a BOF record, low byte
            // first: types 0x0009, 0x0209 and 0x0409.
            EXPECT_TRUE(head == std::string("\x09\x00", 2) || head == std::string("\x09\x02", 2) ||
                        head == std::string("\x09\x04", 2))
                << name << ": " << e.what();
            ++kinds["BIFF2-4"];
            continue;
        }
        if (!facts.encryption.empty()) {
            // For an encrypted workbook the reader tells the encryption and gives no sheets, but
            // the checks below must still pass on it.
            EXPECT_TRUE(facts.sheets.empty()) << name;
            ++kinds["encrypted"];
        } else {
            ++kinds[facts.biff_version == 0x0600 ? "BIFF8" : facts.biff_version == 0x0500 ? "BIFF5" : "other"];
            // 61300.xls is a damaged file of the collection, without sheets.
            EXPECT_TRUE(!facts.sheets.empty() || name == "61300.xls") << name;
        }
        // Run once with the original as a path and once as bytes, since both ways of calling the
        // check must agree.
        EXPECT_EQ(texts(check_xls_save(file, file)), "") << name;
        const std::string bytes = read_file(file);
        EXPECT_EQ(texts(check_xls_save(std::string_view(bytes), file)), "") << name;
    }
    for (const auto& [kind, count] : kinds) std::printf("%s: %d\n", kind.c_str(), count);
    // Lower bounds, so that a shrunken collection, or a reader that puts the files in the wrong
    // class, cannot pass with next to nothing checked.
    EXPECT_GT(kinds["BIFF8"], 300);
    EXPECT_GE(kinds["BIFF5"], 5);
    EXPECT_GE(kinds["encrypted"], 5);
    EXPECT_GE(kinds["BIFF2-4"], 2);
    EXPECT_EQ(kinds["other"], 0);
}

// One edit of one workbook and the single finding it must give; with an empty finding the
// invariant is not looked at.
struct Loss {
    const char* file;  // in the Apache POI folder
    Edit edit;
    Invariant invariant;
    std::string finding;  // "" for an edit that loses nothing
};

TEST(XlsCheckTest, EachLossOfARealWorkbookGivesItsFinding) {
    // Shortens the note to its eight fixed bytes and adds four zeros: a character count of 0 in
    // two bytes, the string's flags byte and one byte of padding. The literal needs its length
    // because it begins with a zero byte.
    const auto set_author_blank = [](std::string& note) {
        note.resize(8);                              // row, column, flags, object id
        note += std::string("\x00\x00\x00\x00", 4);  // an empty author and its padding
    };
    // The first entry changes nothing and must give no finding, which shows that rewriting the
    // file loses nothing by itself; the findings of the others then come from their edits. Where a
    // sheet has several of a kind and loses one, the text gives both numbers, as in 2 個のうち 1 個.
    const std::vector<Loss> losses = {
        {"29982.xls", [](const std::string&, std::string&, std::string*) { return true; }, Invariant::package, ""},
        {"44010-SingleChart.xls", drop_entry("_VBA_PROJECT_CUR"), Invariant::vba_project,
         "ブック全体のVBA プロジェクト（失われる）"},
        {"15573.xls", rename_entry("Workbook", "Book"), Invariant::file_format,
         "ブック全体のファイル形式（Excel 97-2003 形式からBook ストリームの BIFF8に変わる）"},
        {"SimpleScatterChart.xls",
         change_first(
             [](const Record& r) {
                 // A BOUNDSHEET record has the position in bytes 0 to 3, the visibility in 4 and
                 // the type in 5, where 2 is a chart sheet and 0 a worksheet. The edit changes
                 // only the type byte, so the sheet's records stay those of a chart.
                 return r.type == biff::kBoundSheet && r.data.size() > 5 && static_cast<std::uint8_t>(r.data[5]) == 2;
             },
             [](std::string& d) { d[5] = 0; }),
         Invariant::sheets, "シート「Chart1」の種類（グラフシートからワークシートに変わる）"},
        {"SimpleScatterChart.xls", drop_embedded_chart(), Invariant::lost_content,
         "シート「Sheet1」のグラフ（失われる）"},
        {"34775.xls", drop_embedded_chart(), Invariant::lost_content,
         "シート「Sheet1」のグラフ（2 個のうち 1 個が失われる）"},
        {"45565.xls", drop_first(object_of_kind(0x06)), Invariant::lost_content,
         "シート「Sheet1」のテキスト ボックス（2 個のうち 1 個が失われる）"},
        {"39634.xls", drop_first(object_of_kind(0x07)), Invariant::lost_content,
         "シート「5. BBU Data」のボタンなどのフォーム コントロール（失われる）"},
        {"15228.xls", drop_first(object_of_kind(0x08)), Invariant::lost_content,
         "シート「LinearLag」の画像（失われる）"},
        {"DrawingAndComments.xls", drop_first(a_shape), Invariant::lost_content,
         "シート「Sheet1」の図形（2 個のうち 1 個が失われる）"},
        {"29982.xls", drop_first(type_is(biff::kCf)), Invariant::lost_content,
         "シート「Plan1」の条件付き書式のルール（3 件のうち 1 件が失われる）"},
        {"33082.xls", drop_first(type_is(biff::kDv)), Invariant::lost_content,
         "シート「Sheet1」の入力規則（5 件のうち 1 件が失われる）"},
        {"47924.xls", change_first(type_is(biff::kNote), set_author_blank), Invariant::comment_author,
         "シート「Sheet1」のセル A1 のコメントの作成者（空欄になる）"},
        {"19599-1.xls", drop_first(builtin_name(0x06)), Invariant::lost_content,
         "シート「customer」の印刷範囲（失われる）"},
        {"19599-1.xls", drop_first(builtin_name(0x07)), Invariant::lost_content,
         "シート「customer」の印刷タイトル（失われる）"},
        {"SimpleWithAutofilter.xls", drop_first(builtin_name(0x0D)), Invariant::lost_content,
         "シート「Sheet1」のオートフィルターの範囲（失われる）"},
        {"48026.xls", drop_entry("Revision Log"), Invariant::lost_content,
         "ブック全体の共有ブックの変更履歴（失われる）"},
        {"48026.xls", drop_all(biff::kUserBView), Invariant::lost_content,
         "ブック全体のユーザー設定のビュー（失われる）"},
        {"47847.xls",
         drop_first([](const Record& r) { return r.type == biff::kFeat && biff::u16(r.data, 12) == 0x0002; }),
         Invariant::lost_content, "シート「Input_File」の編集を許可する範囲（7 件のうち 1 件が失われる）"},
    };
    for (const auto& loss : losses) {
        const std::string original = read_file(kPoi / loss.file);
        const std::string saved = rewrite(original, loss.edit);
        // Both sides are handed over as bytes, so no edited workbook is written to disk.
        const auto findings = check_xls_save(std::string_view(original), std::string_view(saved));
        if (loss.finding.empty()) {
            EXPECT_EQ(texts(findings), "") << loss.file;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u) << loss.file << "\n" << texts(findings);
        EXPECT_EQ(findings[0].text, loss.finding) << loss.file;
        EXPECT_EQ(findings[0].invariant, loss.invariant) << loss.file;
    }
}

TEST(XlsCheckTest, EncryptionRemovedAndUnreadableSavesAreFound) {
    const auto encrypted = kPoi / "xor-encryption-abc.xls";
    const auto plain = kPoi / "15573.xls";
    // The direction counts: the first argument is the original and the second the save, so
    // swapping the two files turns a loss into none.
    EXPECT_EQ(texts(check_xls_save(encrypted, plain)), "ブック全体のパスワードによる暗号化（解除される）\n");
    EXPECT_EQ(texts(check_xls_save(plain, encrypted)), "");  // encryption added loses nothing

    const auto broken = check_xls_save(plain, std::string_view("not a workbook"));
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].invariant, Invariant::package);
    EXPECT_TRUE(broken[0].text.starts_with("ブック全体（開けないファイルになる: ")) << broken[0].text;
    // An original that does not read has nothing to lose.
    EXPECT_TRUE(check_xls_save(std::string_view("not a workbook"), plain).empty());
    // The reader throws, whereas check_xls_save above turns an unreadable save into a finding and
    // an unreadable original into no findings.
    EXPECT_THROW(read_xls_facts(kPoi / "testEXCEL_4.xls"), PackageError);
}

// The engine saves an .xls without its company; the carry-over puts it back
// in a rewritten compound file whose other streams are as they were.
TEST(XlsCheckTest, CompanyDroppedBySavingComesBack) {
    const auto original = kPoi / "12561-1.xls";
    const CompoundFile read(original);
    ASSERT_EQ(read.company(), "アクチュエイトジャパン（株）");
    testing::TempDir dir("xls-company");
    const auto saved = dir / "saved.xls";
    const std::string without = read.with_company("");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(saved, std::ios::binary).write(without.data(), static_cast<std::streamsize>(without.size()));
    ASSERT_EQ(CompoundFile(saved).company(), "");

    EXPECT_TRUE(carry_over_xls(original, saved));
    const CompoundFile back(saved);
    EXPECT_EQ(back.company(), "アクチュエイトジャパン（株）");
    // The company lives outside the Workbook stream, so putting it back must leave that stream
    // equal byte for byte.
    EXPECT_EQ(back.stream("Workbook"), read.stream("Workbook"));
    EXPECT_EQ(texts(check_xls_save(original, saved)), "");
    // Nothing to put back: a company kept, or none in the original.
    EXPECT_FALSE(carry_over_xls(original, saved));
    // This original has no company while the saved file has one: the carry-over reports no change.
    EXPECT_FALSE(carry_over_xls(kPoi / "15573.xls", saved));
}

// The engine saves an .xls with its comments' authors blank; the carry-over
// puts back each one whose comment kept its text.
TEST(XlsCheckTest, CommentAuthorsBlankedBySavingComeBack) {
    const auto original = kPoi / "33082.xls";
    const CompoundFile read(original);
    const std::string stream = *read.stream("Workbook");
    // The authors made blanks of the same length, and the first comment's text changed.
    std::string blanked = stream;
    // Reads from `stream` while the changes go into `blanked`. No byte is added or removed, so the
    // offsets are good for both.
    biff::Reader reader(stream, 0);
    biff::Record r;
    bool text_changed = false;
    while (reader.next(r)) {
        const std::size_t data = r.offset + 4;
        if (r.type == biff::kNote) {
            // The author's length in characters is at byte 8 of the payload, the flags at 10 and
            // the text from 11. Bit 0 of the flags means two bytes a character, so a name of 3
            // characters takes 6 bytes, written as 20 00 20 00 20 00.
            const std::size_t count = biff::u16(r.data, 8);
            const std::size_t width = (static_cast<unsigned char>(r.data[10]) & 0x01) ? 2 : 1;
            for (std::size_t i = 0; i < count * width; ++i) blanked[data + 11 + i] = i % width == 0 ? ' ' : '\0';
        } else if (r.type == 0x01B6 && !text_changed && reader.peek() == biff::kContinue && reader.next(r)) {
            // The condition has already moved `r` on to the CONTINUE that holds the text. One byte
            // is replaced in place, so the lengths still agree, and text_changed keeps this to the
            // first comment.
            blanked[r.offset + 4 + 1] = '#';  // after the flags byte
            text_changed = true;
        }
    }
    ASSERT_TRUE(text_changed);
    testing::TempDir dir("xls-authors");
    const auto saved = dir / "saved.xls";
    const std::string file = read.rewritten(nullptr, {{"Workbook", blanked}});
    std::ofstream(saved, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    // Makes sure the blanked authors are noticed at all, or the carry-over below would prove
    // nothing.
    ASSERT_NE(texts(check_xls_save(original, saved)), "");

    EXPECT_TRUE(carry_over_xls(original, saved));
    const auto before = read_xls_facts(original, false).sheets[0].comment_authors;
    const auto after = read_xls_facts(saved, false).sheets[0].comment_authors;
    ASSERT_EQ(after.size(), before.size());
    std::size_t kept = 0, blank = 0;
    for (const auto& [at, author] : after) {
        // `at` throws if a comment has moved to a cell the original has no comment in, so the
        // cells are compared along with the authors.
        if (author == before.at(at)) ++kept;
        if (author.find_first_not_of(' ') == std::string::npos) ++blank;
    }
    // All authors are back but one. The changed text no longer tells that the comment is the
    // original's, so its author stays blank.
    EXPECT_EQ(kept, before.size() - 1);
    EXPECT_EQ(blank, 1u);  // the comment whose text changed
    // Nothing more to put back.
    EXPECT_FALSE(carry_over_xls(original, saved));
}

// The engine stores a formula's empty text as 0; with what the engine held,
// the carry-over stores the empty text again, in the record as it was.
TEST(XlsCheckTest, EmptyTextStoredAsANumberComesBack) {
    const auto original = kPoi / "55668.xls";  // Sheet1!A1: a formula giving ""
    const CompoundFile read(original);
    const std::string stream = *read.stream("Workbook");
    std::string as_zero = stream;
    biff::Reader reader(stream, 0);
    biff::Record r;
    std::size_t formulas = 0;
    while (reader.next(r))
        if (r.type == biff::kFormula && biff::u16(r.data, 0) == 0 && biff::u16(r.data, 2) == 0) {
            // A FORMULA record keeps its last result in eight bytes after row, column and format,
            // two bytes each, hence the 6; the 4 is the record's header. Eight zero bytes are the
            // number 0.0.
            as_zero.replace(r.offset + 4 + 6, 8, std::string(8, '\0'));
            ++formulas;
        }
    // The loop looks at A1 of every sheet without telling them apart, so this also makes sure that
    // only one of them has a formula there.
    ASSERT_EQ(formulas, 1u);
    testing::TempDir dir("xls-empty-text");
    const auto saved = dir / "saved.xls";
    const std::string file = read.rewritten(nullptr, {{"Workbook", as_zero}});
    std::ofstream(saved, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    // Confirms the starting point: the saved cell reads as a number before anything is carried
    // over.
    ASSERT_EQ(read_xls_facts(saved).cells.at("Sheet1").at({0, 0}).kind, XlsCell::Kind::number);

    EngineState engine;
    EngineValue empty;
    empty.is_text = true;
    // The key is row and column from 0, so this is A1, held by the engine as a text with nothing
    // in it.
    engine.values["Sheet1"][{0, 0}] = empty;
    EXPECT_FALSE(carry_over_xls(original, saved));  // without what the engine held
    EXPECT_TRUE(carry_over_xls(original, saved, &engine));
    // The whole stream is compared, so the carry-over may change nothing but the result that was
    // zeroed.
    EXPECT_EQ(CompoundFile(saved).stream("Workbook"), stream);
    EXPECT_FALSE(carry_over_xls(original, saved, &engine));
}

TEST(XlsCheckTest, FactsOfRealWorkbooks) {
    const XlsFacts chart = read_xls_facts(kPoi / "SimpleScatterChart.xls", false);
    ASSERT_EQ(chart.sheets.size(), 2u);
    EXPECT_EQ(chart.sheets[1].name, "Chart1");
    EXPECT_EQ(chart.sheets[1].type, XlsSheet::Type::chart);
    // Counts the chart embedded in the worksheet; the chart sheet is told by its type.
    EXPECT_EQ(chart.sheets[0].charts, 1);
    EXPECT_TRUE(chart.cells.empty());  // not asked for

    const XlsFacts hidden = read_xls_facts(kPoi / "45761.xls", false);
    ASSERT_EQ(hidden.sheets.size(), 3u);
    EXPECT_EQ(hidden.sheets[0].visibility, XlsSheet::Visibility::visible);
    EXPECT_EQ(hidden.sheets[1].visibility, XlsSheet::Visibility::hidden);
    EXPECT_EQ(hidden.sheets[2].visibility, XlsSheet::Visibility::very_hidden);
    EXPECT_TRUE(hidden.vba_project);
    EXPECT_FALSE(hidden.vba_streams.empty());
    EXPECT_NE(hidden.vba_hash, read_xls_facts(kPoi / "44010-SingleChart.xls", false).vba_hash);
    EXPECT_EQ(hidden.company, "Pearl Group");

    const XlsFacts shared = read_xls_facts(kPoi / "48026.xls", false);
    EXPECT_TRUE(shared.revision_log);
    EXPECT_EQ(shared.custom_views, 7);
    // Row 0 and column 12, counted from 0, is cell M1.
    EXPECT_EQ(shared.sheets[0].comment_authors.at({0, 12}), "Iva Pisova");

    // Sheet names in UTF-16, and BIFF5's in the code page.
    EXPECT_EQ(read_xls_facts(kPoi / "12843-1.xls", false).sheets[6].name, "POTS-表");
    const XlsFacts biff5 = read_xls_facts(kPoi / "testEXCEL_95.xls", false);
    EXPECT_EQ(biff5.stream, "Book");
    EXPECT_EQ(biff5.biff_version, 0x0500);
    EXPECT_EQ(biff5.sheets[0].name, "Feuil1");
    // Code page 932 takes two bytes for each of these characters, and some second bytes are plain
    // ASCII values (0x56, 0x5b, 0x67), so decoding byte by byte would go wrong.
    EXPECT_EQ(biff::CodePage(932).decode("\x82\xa0\x83\x56\x81\x5b\x83\x67"), "あシート");
    // 0 names no code page; the decoder then falls back to one in which 0xE9 is é.
    EXPECT_EQ(biff::CodePage(0).decode("caf\xe9"), "café");
}

// Row and column count from 0. What a kind does not use is expected at 0 or empty: a boolean is 1
// or 0 in `number` with no text, and an error has its code in `number` and its shown form in
// `text`.
struct CellCase {
    fs::path file;
    std::string sheet;
    int row, column;
    XlsCell::Kind kind;
    double number;
    std::string text;
    bool formula;
};

TEST(XlsCheckTest, CellsStoredValuesAndFormulaResults) {
    using K = XlsCell::Kind;
    const std::vector<CellCase> cases = {
        {kFreexl / "testbool.xls", "Sheet1", 1, 0, K::text, 0, "val1", false},
        {kFreexl / "testbool.xls", "Sheet1", 1, 1, K::boolean, 0, "", false},
        {kFreexl / "testbool.xls", "Sheet1", 2, 1, K::boolean, 1, "", false},
        {kFreexl / "testbool.xls", "Sheet1", 1, 3, K::number, 2.3, "", false},
        {kPoi / "unicodeNameRecord.xls", "Sheet1", 0, 0, K::text, 0, "あ", false},
        {kPoi / "testEXCEL_95.xls", "Feuil1", 0, 0, K::text, 0, "Sample Excel Worksheet - Numbers and their Squares",
         false},
        {kPoi / "testEXCEL_95.xls", "Feuil1", 6, 1, K::number, 2, "", true},
        {kPoi / "FormulaEvalTestData.xls", "EverythingTests", 11, 5, K::text, 0, "sp ace s", true},
        {kPoi / "FormulaEvalTestData.xls", "EverythingTests", 34, 3, K::boolean, 1, "", true},
        {kPoi / "FormulaEvalTestData.xls", "EverythingTests", 22, 8, K::error, 0x0F, "#VALUE!", true},
    };
    // Several cases share a workbook, so each file is read once and its facts are kept.
    std::map<fs::path, XlsFacts> read;
    for (const auto& c : cases) {
        if (!read.contains(c.file)) read[c.file] = read_xls_facts(c.file);
        // The subscript makes an empty sheet if the name is unknown, so a wrong name ends in the
        // message of the ASSERT below and not in an exception.
        const auto& cells = read[c.file].cells[c.sheet];
        const auto cell = cells.find({c.row, c.column});
        ASSERT_NE(cell, cells.end()) << c.file.filename() << " " << c.row << "," << c.column;
        EXPECT_EQ(cell->second.kind, c.kind) << c.file.filename() << " " << c.row << "," << c.column;
        EXPECT_DOUBLE_EQ(cell->second.number, c.number) << c.file.filename() << " " << c.row << "," << c.column;
        EXPECT_EQ(cell->second.text, c.text) << c.file.filename() << " " << c.row << "," << c.column;
        EXPECT_EQ(cell->second.formula, c.formula) << c.file.filename() << " " << c.row << "," << c.column;
    }
}

// On loading, Excel's stored results against the engine's: a random number
// changes on every calculation, and an empty text is a placeholder of a
// writer that does not calculate; only what is left differs.
TEST(XlsStoredValues, LoadedResultsDifferOnlyWhereExcelsDid) {
    auto number = [](double n) { return EngineValue{false, n, {}}; };
    XlsFacts file;
    file.cells["S"] = {{{0, 0}, {XlsCell::Kind::number, 3, {}, true}},
                       {{0, 1}, {XlsCell::Kind::text, 0, "", true}},
                       {{0, 2}, {XlsCell::Kind::number, 0.5, {}, true}},
                       {{0, 3}, {XlsCell::Kind::number, 4, {}, true}}};
    EngineState engine;
    // A1 agrees, 3 and 3. B1 has an empty text in the file against 5, which is passed over. C1
    // differs, 0.5 against 0.25, but is named as random. D1 with 4 against 7 is the one left to
    // report.
    engine.values["S"] = {{{0, 0}, number(3)}, {{0, 1}, number(5)}, {{0, 2}, number(0.25)}, {{0, 3}, number(7)}};
    // The caller tells which cells are random; here that is C1, row 0 and column 2.
    const auto random = [](const std::string&, int row, int column) { return row == 0 && column == 2; };
    EXPECT_EQ(describe(loaded_result_differences(file, engine, random)),
              "シート「S」のセル D1 の計算結果（表計算エンジンでは Excel と違う値になる）");
}

}  // namespace
}  // namespace orvalde::save_check

namespace orvalde::save_check {
namespace {

// What an .xls stores against what the engine held as it saved.
TEST(XlsStoredValues, DifferFromTheEngineNamingTheCells) {
    auto text = [](std::string t) { return EngineValue{true, 0, std::move(t)}; };
    auto number = [](double n) { return EngineValue{false, n, {}}; };
    auto stored_text = [](std::string t) { return XlsCell{XlsCell::Kind::text, 0, std::move(t), true}; };
    auto stored_number = [](double n) { return XlsCell{XlsCell::Kind::number, n, {}, true}; };
    EngineState engine;
    // In doubles 0.1 + 0.2 is slightly more than 0.3, and the cases store 0.3, so the comparison
    // has to allow for rounding.
    engine.values["S"] = {{{0, 0}, text("合計")}, {{0, 1}, number(0.1 + 0.2)}, {{1, 0}, number(1)}};
    // The first two cases must pass: true stored as a boolean counts as the engine's 1. In the
    // last, B1 holds an error in place of a number and A2 is not stored at all; a cell the engine
    // held but the file lacks is reported like a wrong value.
    const struct {
        const char* name;
        XlsSheetCells stored;
        const char* findings;
    } cases[] = {
        {"the same", {{{0, 0}, stored_text("合計")}, {{0, 1}, stored_number(0.3)}, {{1, 0}, stored_number(1)}}, ""},
        {"a boolean is its number",
         {{{0, 0}, stored_text("合計")}, {{0, 1}, stored_number(0.3)}, {{1, 0}, {XlsCell::Kind::boolean, 1, {}, true}}},
         ""},
        {"text result stored as 0",
         {{{0, 0}, stored_number(0)}, {{0, 1}, stored_number(0.3)}, {{1, 0}, stored_number(1)}},
         "シート「S」のセル A1 の保存される値（計算結果と違う）"},
        {"value stored as an error, a cell left out",
         {{{0, 0}, stored_text("合計")}, {{0, 1}, {XlsCell::Kind::error, 7, "#DIV/0!", true}}},
         "シート「S」のセル B1, A2 の保存される値（計算結果と違う）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XlsFacts saved;
        saved.cells["S"] = c.stored;
        EXPECT_EQ(describe(stored_value_differences(engine, saved)), c.findings);
    }
}

}  // namespace
}  // namespace orvalde::save_check
