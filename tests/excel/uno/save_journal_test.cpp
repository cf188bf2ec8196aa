// Clearing what an engine killed during a save left beside the workbooks,
// without an engine: only its own temporary files go.
#include "excel/uno/save_journal.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace orvalde::uno {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void make_file(const fs::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

void make_older(const fs::path& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(UnoSaveJournal, OnlyTheTemporaryFilesOfTheSavesInTheJournalAreRemoved) {
    TempDir private_dir, work, elsewhere;
    make_file(work / "lu_older.tmp", "", 0600);  // there before the save began
    make_older(work / "lu_older.tmp");
    note_save(private_dir.path(), work.path());

    make_file(work / "lu4b2k9x.tmp", "", 0600);                           // left by the engine
    make_file(work / ".~帳簿.xlsm.orvalde.tmp", "half a package", 0644);  // left by the backend
    make_file(work / "lu_with_data.tmp", "someone's data", 0600);
    make_file(work / "lu_readable.tmp", "", 0644);
    make_file(work / "notes.tmp", "", 0600);
    make_file(work / "lu.tmp.xlsx", "", 0600);
    make_file(work / "帳簿.xlsx", "", 0600);
    make_file(work / "lu_open.tmp", "", 0600);  // another office's save going on
    const int held = ::open((work / "lu_open.tmp").c_str(), O_RDONLY);
    fs::create_symlink(work / "lu4b2k9x.tmp", work / "lu_link.tmp");
    make_file(elsewhere / "lu77.tmp", "", 0600);  // a folder the engine did not save into

    auto removed = remove_save_leftovers(private_dir.path());
    ::close(held);

    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path>{work / ".~帳簿.xlsm.orvalde.tmp", work / "lu4b2k9x.tmp"}));
    for (const char* kept : {"lu_older.tmp", "lu_with_data.tmp", "lu_readable.tmp", "notes.tmp", "lu.tmp.xlsx",
                             "帳簿.xlsx", "lu_open.tmp"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(fs::exists(work / kept));
    }
    EXPECT_TRUE(fs::is_symlink(work / "lu_link.tmp"));
    EXPECT_TRUE(fs::exists(elsewhere / "lu77.tmp"));
}

TEST(UnoSaveJournal, WithoutAJournalNothingIsRemoved) {
    TempDir private_dir, work;
    make_file(work / "lu4b2k9x.tmp", "", 0600);
    EXPECT_EQ(remove_save_leftovers(private_dir.path()), std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(work / "lu4b2k9x.tmp"));
}

}  // namespace
}  // namespace orvalde::uno
