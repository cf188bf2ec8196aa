// What the engine's save does to the file on disk, which decides how a run's
// backups keep the originals: the save writes a new file in place of a file
// with one name, but writes into a file that has other hard links (it keeps
// them). So a hard link made before the save would see the saved bytes: the
// originals must be copied. And a run's backups on this engine, undone.
#include "core/restore.hpp"
#include "core/run.hpp"
#include "core/run_backup.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/excel/uno/test_books.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

const std::vector<std::string> formats = {"book.xls", "book.xlsx", "book.xlsm"};

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

class UnoSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_macro_book(macros().string(), test_macros);
        host = make_uno_host();
        instance = host->start_instance();
        host->open_macro_book(instance, macros().string());
    }
    void TearDown() override { host->kill_instance(instance); }

    fs::path macros() const { return dir / "macros.ods"; }
    fs::path make_book(const std::string& name) const {
        const fs::path workbook = dir / "work" / name;
        fs::create_directories(workbook.parent_path());
        make_workbook(workbook.string(), {{"データ", {{"A1", name}}}});
        return workbook;
    }
    // A run's step on one workbook: a macro writes a cell (B2 or C3), then
    // the save.
    void change_and_save(const fs::path& workbook, const std::string& macro = "MarkBasic") {
        const WorkbookHandle book = host->open_workbook(instance, workbook.string());
        host->select_sheet(book, "データ");
        host->run_macro(host->macro_book(instance, macros().string()), macro);
        host->save_workbook(book);
        host->close_workbook(book);
    }

    TempDir dir;
    std::unique_ptr<ExcelHost> host;
    InstanceHandle instance;
};

TEST_F(UnoSaveTest, ReplacesALoneFileButWritesIntoAHardLinkedOne) {
    for (const auto& name : formats) {
        SCOPED_TRACE(name);
        const fs::path workbook = make_book(name);
        const ino_t alone = inode_of(workbook);
        change_and_save(workbook);
        EXPECT_EQ(read_cell(workbook.string(), "データ", "B2"), "basic:データ");
        EXPECT_NE(inode_of(workbook), alone);

        const fs::path link = dir / ("link-" + name);
        fs::create_hard_link(workbook, link);
        const std::string before = file_bytes(workbook);
        const ino_t linked = inode_of(workbook);
        change_and_save(workbook, "MarkVba");
        EXPECT_EQ(read_cell(workbook.string(), "データ", "C3"), "vba:データ:" + name);
        EXPECT_EQ(inode_of(workbook), linked);
        EXPECT_EQ(fs::hard_link_count(workbook), 2u);
        EXPECT_NE(file_bytes(link), before);
        EXPECT_EQ(file_bytes(link), file_bytes(workbook));
    }
}

// A run over every format keeps copies of the originals; the undo (what
// ツール → 元に戻す does) brings every workbook back byte for byte.
TEST_F(UnoSaveTest, RunThenUndoLeavesEveryWorkbookAsBefore) {
    std::map<std::string, std::string> originals;
    for (const auto& name : formats) originals[name] = file_bytes(make_book(name));
    RunRequest request{{"MarkBasic", "MarkVba", ""},
                       "データ",
                       formats,
                       dir / "work",
                       {[this] { return std::optional<std::string>(macros().string()); }, [](const MacroNames&) {}}};
    RunOptions options;
    options.backups = {dir / "settings", EngineSave::rewrites_in_place, {}};
    RunControl control;
    std::ostringstream out, err;
    const RunSummary summary = controlled_run(request, *host, control, options, out, err);
    ASSERT_EQ(summary.end, RunEnd::finished) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("バックアップ: " + summary.backup_folder + "\n"));
    for (const auto& name : formats) {
        EXPECT_EQ(read_cell((dir / "work" / name).string(), "データ", "B2"), "basic:データ") << name;
        EXPECT_NE(file_bytes(dir / "work" / name), originals[name]) << name;
    }

    const auto result = restore_last_run(dir / "settings", dir / "work");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->restored, formats.size());
    for (const auto& name : formats) EXPECT_EQ(file_bytes(dir / "work" / name), originals[name]) << name;
    EXPECT_FALSE(restore_last_run(dir / "settings", dir / "work"));
}

// Told wrongly that this engine replaces the file, the backup sees the save
// land in its link and stops the run instead of keeping the saved bytes as
// the original.
TEST_F(UnoSaveTest, LinkedOriginalWrittenIntoIsCaught) {
    make_book("book.xlsx");
    RunBackup backup(dir / "settings", dir / "work", EngineSave::replaces_file);
    backup.keep_original("book.xlsx");
    change_and_save(dir / "work" / "book.xlsx");
    EXPECT_THAT(
        [&] { backup.record_saved("book.xlsx"); },
        ThrowsMessage<BackupError>(HasSubstr("ブック「book.xlsx」は保存で元のファイルがそのまま書き換えられた")));
}

}  // namespace
}  // namespace orvalde::testing
