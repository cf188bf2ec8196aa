/*
 * Shows that a workbook's original content can be held while another program saves over it, and
 * put back whole afterwards. The fixture writes a sample with a chosen mode and an old
 * modification time; a test then keeps or adopts the original, overwrites the book in the engine's
 * stead, restores, and compares with what was recorded. Keeping has to come before the
 * overwriting, since a restore has only what was held at that moment. The last test covers the new
 * file written beside a workbook before it takes the workbook's place.
 */
#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/replacement.hpp"

#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvalde::save_check {
namespace {

using orvalde::testing::read_file;
using orvalde::testing::TempDir;
using orvalde::testing::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class KeptOriginalTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_ / "books");
        fs::create_directories(work_ / "engine");
        book_ = orvalde::testing::write_sample_workbook(work_ / "books", "帳簿.xlsx");
        // The folder must hold the workbook alone, because expect_original_back compares its whole
        // listing.
        fs::remove(work_ / "books" / "picture.png");
        bytes_ = read_file(book_);
        fs::permissions(book_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // A day back, so that a file written during the test cannot match by chance; taken from
        // the file's own stamp, so the file system can store it and equality holds.
        mtime_ = fs::last_write_time(book_) - std::chrono::hours(24);
        fs::last_write_time(book_, mtime_);
    }

    // What an engine's save leaves: other bytes, other permissions, now.
    void engine_saves(std::string_view bytes) {
        // Removed first, so the saved file is a new one and does not inherit the mode and time set
        // above.
        fs::remove(book_);
        write_file(book_, bytes);
    }

    void expect_original_back() {
        EXPECT_EQ(read_file(book_), bytes_);
        EXPECT_EQ(fs::status(book_).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(fs::last_write_time(book_), mtime_);
        EXPECT_EQ(names_in(work_ / "books"), std::vector<std::string>{"帳簿.xlsx"});  // no temporary left
    }

    TempDir work_{"kept-original"};
    fs::path book_;
    std::string bytes_;
    fs::file_time_type mtime_;
};

TEST_F(KeptOriginalTest, SmallWorkbookKeptInMemoryAndPutBack) {
    const auto kept = KeptOriginal::keep(book_, work_ / "engine");
    EXPECT_TRUE(kept.in_memory());
    EXPECT_TRUE(fs::is_empty(work_ / "engine"));
    engine_saves("saved by the engine");
    kept.restore();
    expect_original_back();
}

TEST_F(KeptOriginalTest, BigWorkbookKeptAsACopyInTheEngineFolder) {
    {
        // The limit of 1024 bytes lies below the sample's size, which sends the copy to disk
        // without a truly big workbook.
        const auto kept = KeptOriginal::keep(book_, work_ / "engine", /*memory_limit=*/1024);
        EXPECT_FALSE(kept.in_memory());
        ASSERT_EQ(names_in(work_ / "engine").size(), 1u);
        engine_saves("saved by the engine");
        // By now the book is overwritten, so an empty result shows that the copy alone still reads
        // as the original.
        EXPECT_EQ(describe(check_save(kept.source(), std::string_view(bytes_))), "");
        kept.restore();
        expect_original_back();
    }
    EXPECT_TRUE(fs::is_empty(work_ / "engine"));  // the copy goes with it
}

TEST_F(KeptOriginalTest, AdoptedBackupIsUsedAndLeftInPlace) {
    const auto backup = work_ / "engine" / "backup.xlsx";
    fs::copy_file(book_, backup);
    // A copy has the time of copying; the backup gets the book's, which the restored file must
    // show.
    fs::last_write_time(backup, mtime_);
    {
        const auto kept = KeptOriginal::adopt(book_, backup);
        engine_saves("saved by the engine");
        kept.restore();
    }
    EXPECT_EQ(read_file(book_), bytes_);
    EXPECT_EQ(fs::last_write_time(book_), mtime_);
    // kept is gone by now: a copy made by keep goes with its object, an adopted one stays.
    EXPECT_TRUE(fs::exists(backup));
}

TEST_F(KeptOriginalTest, CheckOrRestorePutsBackOnlyADamagingSave) {
    const auto kept = KeptOriginal::keep(book_, work_ / "engine");

    // A save that keeps everything stays.
    orvalde::testing::edit_part(book_, "xl/worksheets/sheet2.xml",
                                [](std::string& xml) { orvalde::testing::replace_once(xml, "<v>9</v>", "<v>42</v>"); });
    const std::string good_save = read_file(book_);
    EXPECT_TRUE(check_or_restore(kept).empty());
    EXPECT_EQ(read_file(book_), good_save);

    // A save that drops the header picture is undone.
    orvalde::testing::edit_part(book_, "xl/worksheets/sheet1.xml", [](std::string& xml) {
        orvalde::testing::replace_once(xml, "&amp;L&amp;G", "&amp;L");
    });
    // kept still holds the state before the first edit, so this undo also takes back the harmless
    // 42.
    const auto findings = check_or_restore(kept);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].invariant, Invariant::header_picture);
    expect_original_back();
}

// The engine saves into the file a link or a second name points to; putting
// the original back does the same, so that every name sees it.
TEST_F(KeptOriginalTest, RestoreKeepsEveryNameOfTheWorkbook) {
    const auto link = work_ / "link.xlsx";
    fs::create_symlink(book_, link);
    const auto second = work_ / "second-name.xlsx";
    for (const bool hard_linked : {false, true}) {
        if (hard_linked) fs::create_hard_link(book_, second);
        for (const auto& opened : {book_, link}) {
            SCOPED_TRACE(opened.string() + (hard_linked ? ", with a second name" : ""));
            const auto kept = KeptOriginal::keep(opened, work_ / "engine");
            // Writes into the existing file. engine_saves would remove it first and so cut the
            // second name off from the book.
            std::ofstream(book_, std::ios::binary | std::ios::trunc) << "saved by the engine";
            kept.restore();
            expect_original_back();
            EXPECT_TRUE(fs::is_symlink(link));
            // A restore that renamed a new file over the book would leave the second name reading
            // "saved by the engine".
            EXPECT_EQ(read_file(hard_linked ? second : book_), bytes_);
        }
    }
}

TEST_F(KeptOriginalTest, XlsIsNotChecked) {
    const auto xls = work_ / "books" / "古い.xls";
    write_file(xls, "binary workbook");
    const auto kept = KeptOriginal::keep(xls, work_ / "engine");
    write_file(xls, "saved binary workbook");
    EXPECT_TRUE(check_or_restore(kept).empty());
    EXPECT_EQ(read_file(xls), "saved binary workbook");
}

TEST_F(KeptOriginalTest, FailuresNameTheWorkbook) {
    try {
        KeptOriginal::keep(work_ / "books" / "ない.xlsx", work_ / "engine");
        FAIL() << "kept a missing workbook";
    } catch (const KeepError& e) {
        EXPECT_NE(std::string(e.what()).find("ない.xlsx"), std::string::npos) << e.what();
    }

    const auto kept = KeptOriginal::keep(book_, work_ / "engine");
    fs::remove_all(work_ / "books");
    try {
        kept.restore();
        FAIL() << "restored into a folder that is gone";
    } catch (const KeepError& e) {
        EXPECT_NE(std::string(e.what()).find("帳簿.xlsx"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("元の内容に戻せません"), std::string::npos) << e.what();
    }

    // A damaging save that cannot be undone says what it damaged: here the
    // workbook's name now holds a folder, which nothing can be renamed over.
    fs::create_directories(book_ / "x");
    try {
        // A folder does not read as a workbook, so the check has a finding, then the restore
        // fails; the one exception must carry both.
        check_or_restore(kept);
        FAIL() << "restored over a folder";
    } catch (const KeepError& e) {
        EXPECT_NE(std::string(e.what()).find("元の内容に戻せません"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("保存で壊れた内容: ブック全体（開けないファイルになる"), std::string::npos)
            << e.what();
    }
}

// The new file beside a workbook is made afresh and only the user's: a link
// or a file someone put at its name is never written through.
TEST(Replacement, TheNewFileIsMadeAfreshOnlyTheUsersAndNeverThroughALink) {
    TempDir dir;
    write_file(dir.path() / "book.xlsx", "old");
    write_file(dir.path() / "other", "someone's");
    {
        const Replacement planted(dir.path() / "book.xlsx", "patch");
        fs::create_symlink(dir.path() / "other", planted.path());
        // The name is known before a file exists there, which lets the test plant a link; write
        // must refuse an occupied name.
        EXPECT_FALSE(planted.write("new"));
        fs::remove(planted.path());
    }
    EXPECT_EQ(read_file(dir.path() / "other"), "someone's");
    Replacement replacement(dir.path() / "book.xlsx", "patch");
    ASSERT_TRUE(replacement.write("new"));
    // The mask leaves the nine permission bits, without set-id and sticky ones, to compare with
    // 0600.
    EXPECT_EQ(fs::status(replacement.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    replacement.put_in_place();
    EXPECT_EQ(read_file(dir.path() / "book.xlsx"), "new");
}

}  // namespace
}  // namespace orvalde::save_check
