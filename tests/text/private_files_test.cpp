// What the program takes up again, or makes for one user only, on a machine
// that others log into: the checks of ownership and modes, and the private
// temporary folder, on files made here under Debian's default umask.
#include "text/private_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace orvalde;

namespace {

class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        old_umask_ = ::umask(022);
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("orvalde-private-test-" + std::to_string(random()));
        fs::create_directory(dir_);
        fs::permissions(dir_, fs::perms(0755));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        ::umask(old_umask_);
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat facts {};
        return ::lstat(p.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 07777;
    }
    fs::path file(const std::string& name, unsigned mode) {
        std::ofstream(dir_ / name) << "x";
        ::chmod((dir_ / name).c_str(), mode);
        return dir_ / name;
    }
    fs::path dir_;
    mode_t old_umask_ = 022;
};

TEST_F(PrivateFiles, OnlyTheUsersOwnFilesThatNobodyElseWritesAreTakenUp) {
    const struct {
        const char* name;
        unsigned mode;
        const char* reason;
    } cases[] = {{"own", 0600, ""},
                 {"readable", 0644, ""},
                 {"group-writable", 0660, "ほかのユーザーも書き込めます"},
                 {"world-writable", 0666, "ほかのユーザーも書き込めます"}};
    for (const auto& c : cases) EXPECT_EQ(not_own_reason(file(c.name, c.mode)), c.reason) << c.name;
    fs::create_symlink(dir_ / "own", dir_ / "link");
    EXPECT_EQ(not_own_reason(dir_ / "link"), "シンボリックリンクです");
    EXPECT_EQ(not_own_reason(dir_ / "missing"), "");
    if (::geteuid() == 0) {
        const fs::path other = file("other", 0600);
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        EXPECT_EQ(not_own_reason(other), "ほかのユーザー (uid 65534) のものです");
    }
}

TEST_F(PrivateFiles, FoldersAreMadeForTheUserOnlyAndOwnOpenOnesAreClosed) {
    ASSERT_FALSE(make_private_folder(dir_ / "a" / "b" / "c"));
    for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir_ / level), 0700u) << level;

    fs::create_directory(dir_ / "open");
    ASSERT_EQ(mode_of(dir_ / "open"), 0755u);
    ASSERT_FALSE(make_private_folder(dir_ / "open"));
    EXPECT_EQ(mode_of(dir_ / "open"), 0700u);

    file("in-the-way", 0600);
    EXPECT_TRUE(make_private_folder(dir_ / "in-the-way"));
    if (::geteuid() == 0) {
        fs::create_directory(dir_ / "others");
        ::chmod((dir_ / "others").c_str(), 0777);
        ASSERT_EQ(::chown((dir_ / "others").c_str(), 65534, 65534), 0);
        EXPECT_TRUE(make_private_folder(dir_ / "others"));
        EXPECT_EQ(mode_of(dir_ / "others"), 0777u);  // another's is left alone

        make_private_file(file("written", 0644));
        EXPECT_EQ(mode_of(dir_ / "written"), 0600u);
    }
}

TEST_F(PrivateFiles, SettingsFolderIsTrustedOnlyWhereNobodyElseCanChangeIt) {
    fs::create_directories(dir_ / "home" / "VORTAN");
    EXPECT_EQ(untrusted_folder_reason(dir_ / "home" / "VORTAN"), "");
    EXPECT_EQ(untrusted_folder_reason(dir_ / "home" / "missing"), "");

    ::chmod((dir_ / "home" / "VORTAN").c_str(), 0777);
    EXPECT_EQ(untrusted_folder_reason(dir_ / "home" / "VORTAN"), "ほかのユーザーも書き込めます");
    ::chmod((dir_ / "home" / "VORTAN").c_str(), 0700);

    // A folder above that everyone can write lets them swap ours for theirs,
    // unless only an entry's owner may remove it (as in /tmp).
    ::chmod((dir_ / "home").c_str(), 0777);
    EXPECT_EQ(untrusted_folder_reason(dir_ / "home" / "VORTAN"),
              "上のフォルダー「" + (dir_ / "home").string() + "」にほかのユーザーも書き込めます");
    ::chmod((dir_ / "home").c_str(), 01777);
    EXPECT_EQ(untrusted_folder_reason(dir_ / "home" / "VORTAN"), "");

    // Through a symbolic link, the folder it leads to counts.
    fs::create_symlink(dir_ / "home" / "VORTAN", dir_ / "link");
    EXPECT_EQ(untrusted_folder_reason(dir_ / "link"), "");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((dir_ / "home" / "VORTAN").c_str(), 65534, 65534), 0);
        EXPECT_EQ(untrusted_folder_reason(dir_ / "link"), "ほかのユーザー (uid 65534) のものです");
    }
}

TEST_F(PrivateFiles, TemporaryFolderIsTheUsersOwnAndOneTakenByAnotherIsLeftAlone) {
    const std::string uid = std::to_string(::geteuid());
    fs::create_directory(dir_ / "runtime");
    ::chmod((dir_ / "runtime").c_str(), 0700);
    EXPECT_EQ(private_temp_folder(dir_, (dir_ / "runtime").c_str()), dir_ / "runtime" / "orvalde");
    EXPECT_EQ(mode_of(dir_ / "runtime" / "orvalde"), 0700u);

    // Without a runtime folder of the user's (or with an open one): the usual name.
    ::chmod((dir_ / "runtime").c_str(), 0755);
    const fs::path usual = dir_ / ("orvalde-" + uid);
    EXPECT_EQ(private_temp_folder(dir_, (dir_ / "runtime").c_str()), usual);
    EXPECT_EQ(private_temp_folder(dir_, nullptr), usual);
    EXPECT_EQ(mode_of(usual), 0700u);

    // Made first by someone else (or opened to others): a folder nobody can
    // guess instead, found again by the next run; the usual one is not touched.
    ::chmod(usual.c_str(), 0777);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
    }
    std::ofstream(usual / "planted") << "x";
    const fs::path fresh = private_temp_folder(dir_, nullptr);
    EXPECT_NE(fresh, usual);
    EXPECT_EQ(fresh.filename().string().rfind("orvalde-" + uid + "-", 0), 0u);
    EXPECT_EQ(fresh.filename().string().size(), ("orvalde-" + uid + "-").size() + 16);
    EXPECT_EQ(mode_of(fresh), 0700u);
    EXPECT_EQ(private_temp_folder(dir_, nullptr), fresh);
    EXPECT_EQ(mode_of(usual), 0777u);
    EXPECT_TRUE(fs::exists(usual / "planted"));

    const fs::path trial = make_unique_folder(fresh, "orvalde-trial-");
    EXPECT_EQ(mode_of(trial), 0700u);
    EXPECT_NE(make_unique_folder(fresh, "orvalde-trial-"), trial);
}

}  // namespace
