// The engine backend, operation by operation, on a real engine.
#include "excel/save_check/compound_file.hpp"
#include "excel/uno/engine.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/excel/uno/test_books.hpp"
#include "tests/support/host_contract.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// The engine's private folder, from its command line.
fs::path private_dir_of(int pid) {
    // The kernel separates the arguments in cmdline with zero bytes, so an argument's value runs
    // from its key up to the next zero byte.
    const std::string cmdline = orvalde::uno::read_process_file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string key = "-env:UserInstallation=file://";
    const auto at = cmdline.find(key);
    // An empty path stands for "no such argument"; the caller's is_directory assertion then fails.
    if (at == std::string::npos) return {};
    return fs::path(cmdline.substr(at + key.size(), cmdline.find('\0', at) - at - key.size())).parent_path();
}

// Whether the engine a program of ours started has ended, waiting a little
// for it (the engine's private folder is named after the program).
bool engine_of_program_ended(const std::string& program_pid) {
    const auto runs = [&] {
        // The dash after the pid keeps program 12 from matching an engine of program 123.
        const std::string marker = "orvalde-uno-" + program_pid + "-";
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string cmdline = orvalde::uno::read_process_file(e.path() / "cmdline");
            // Both must match: the name alone would also catch engines of other programs, such as
            // tests running at the same time.
            if (cmdline.find("soffice.bin") != std::string::npos && cmdline.find(marker) != std::string::npos)
                return true;
        }
        return false;
    };
    // Up to 100 looks, 50 ms apart, so about five seconds at worst and no wait at all once the
    // engine is gone.
    for (int i = 0; i < 100 && runs(); ++i) ::usleep(50'000);
    // Looks once more, so an engine that ended during the last sleep still counts as ended.
    return !runs();
}

// Every test gets an engine and a folder of its own. The macro book is only written here; a test
// that runs macros opens it first and then asks for it with macro_book.
class UnoHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_macro_book((dir / "macros.ods").string(), test_macros);
        host = make_uno_host();
        instance = host->start_instance();
    }
    void TearDown() override {
        // Some tests have killed the instance themselves by now, so kill_instance has to bear a
        // second call with the same handle.
        host->kill_instance(instance);
        EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Members go in reverse order, so the folder, declared first, outlives the host that works on
    // files in it.
    TempDir dir;
    std::unique_ptr<ExcelHost> host;
    InstanceHandle instance;
};

// VBA-mode code sees the target as ActiveWorkbook only through an engine side
// effect (making the VBA globals of the macro book, then of each target);
// the second workbook shows whether it still holds.
TEST_F(UnoHostTest, BasicAndVbaMacrosActOnTheSelectedSheetOfTheActiveWorkbook) {
    make_workbook(path("a.xlsx"), {{"一覧", {{"A1", "1"}}}, {"集計", {}}, {"Sheet3", {}}});
    make_workbook(path("b.xlsx"), {{"Sheet1", {}}, {"集計", {}}});

    // A relative path counts from the current directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    const WorkbookHandle a = host->open_workbook(instance, "a.xlsx");
    fs::current_path(cwd);
    EXPECT_EQ(host->list_sheet_names(a), (std::vector<std::string>{"一覧", "集計", "Sheet3"}));
    EXPECT_THAT([&] { host->select_sheet(a, "sheet3"); },
                ThrowsMessage<ExcelError>("ブック「" + path("a.xlsx") + "」にシート「sheet3」がありません。"));
    host->select_sheet(a, "集計");
    // Opened after a target: the target is opened again after it.
    const WorkbookHandle book = host->open_macro_book(instance, path("macros.ods"));
    EXPECT_EQ(host->macro_book(instance, path("macros.ods")), book);
    host->run_macro(book, "MarkBasic");
    host->run_macro(book, "MarkVba");
    host->save_workbook(a);
    host->close_workbook(a);

    const WorkbookHandle b = host->open_workbook(instance, path("b.xlsx"));
    host->select_sheet(b, "集計");
    host->run_macro(host->macro_book(instance, path("macros.ods")), "MarkVba");
    host->run_macro(host->macro_book(instance, path("macros.ods")), "MarkBasic");
    host->save_workbook(b);
    host->close_workbook(b);

    EXPECT_EQ(read_cell(path("a.xlsx"), "集計", "B2"), "basic:集計");
    EXPECT_EQ(read_cell(path("a.xlsx"), "集計", "C3"), "vba:集計:a.xlsx");
    EXPECT_EQ(read_cell(path("a.xlsx"), "一覧", "B2"), "");
    EXPECT_EQ(read_cell(path("b.xlsx"), "集計", "C3"), "vba:集計:b.xlsx");
    EXPECT_EQ(read_cell(path("b.xlsx"), "集計", "B2"), "basic:集計");
    EXPECT_EQ(read_cell(path("b.xlsx"), "Sheet1", "C3"), "");
}

// The contract every engine keeps (tests/support/host_contract.hpp).
// An .xls whose macro wrote only cells gets them in its workbook stream:
// its other streams (which the engine's save writes anew) stay as they were,
// and a second open and save without a change leaves the file byte for byte.
TEST_F(UnoHostTest, CellsAMacroWroteIntoAnXlsGoIntoItsOwnFile) {
    make_workbook(path("t.xls"), {{"一覧", {{"A1", "1"}, {"A3", "=A1*2"}}}, {"集計", {}}});
    const std::string original = file_bytes(dir / "t.xls");
    const WorkbookHandle macros = host->open_macro_book(instance, path("macros.ods"));
    const WorkbookHandle book = host->open_workbook(instance, path("t.xls"));
    host->select_sheet(book, "集計");
    host->run_macro(macros, "MarkBasic");
    host->save_workbook(book);
    host->close_workbook(book);

    EXPECT_EQ(read_cell(path("t.xls"), "集計", "B2"), "basic:集計");
    EXPECT_EQ(read_cell(path("t.xls"), "一覧", "A3"), "2");
    const save_check::CompoundFile before{save_check::Source{std::string_view(original)}};
    const save_check::CompoundFile after{save_check::Source{fs::path(path("t.xls"))}};
    for (const char* stream : {"\x05SummaryInformation", "\x05DocumentSummaryInformation", "\x01CompObj"})
        EXPECT_EQ(after.stream(stream), before.stream(stream)) << stream;
    EXPECT_NE(after.stream("Workbook"), before.stream("Workbook"));

    const std::string written = file_bytes(dir / "t.xls");
    const WorkbookHandle again = host->open_workbook(instance, path("t.xls"));
    host->save_workbook(again);
    host->close_workbook(again);
    EXPECT_EQ(file_bytes(dir / "t.xls"), written);
}

// New formulas in an .xls take the engine's own tokens: into the workbook
// stream (the other streams stay), read back by the engine as written.
TEST_F(UnoHostTest, FormulasAMacroWroteIntoAnXlsGoIntoItsOwnFile) {
    make_workbook(path("f.xls"), {{"一覧", {{"A1", "1"}, {"A2", "2"}, {"A3", "=A1*2"}, {"B2", "5"}}}});
    const std::string original = file_bytes(dir / "f.xls");
    make_macro_book(path("formulas.ods"), {{"Formulas",
                                            "Sub WriteFormulas\n"
                                            "    Dim sheet As Object\n"
                                            "    sheet = StarDesktop.CurrentComponent.Sheets.getByName(\"一覧\")\n"
                                            "    sheet.getCellRangeByName(\"A2\").Formula = \"=B2*2\"\n"
                                            "    sheet.getCellRangeByName(\"A4\").Formula = \"=SUM(A1:A3)\"\n"
                                            "End Sub\n"}});
    const WorkbookHandle macros = host->open_macro_book(instance, path("formulas.ods"));
    const WorkbookHandle book = host->open_workbook(instance, path("f.xls"));
    host->run_macro(macros, "WriteFormulas");
    host->save_workbook(book);
    host->close_workbook(book);

    const save_check::CompoundFile before{save_check::Source{std::string_view(original)}};
    const save_check::CompoundFile after{save_check::Source{fs::path(path("f.xls"))}};
    for (const char* stream : {"\x05SummaryInformation", "\x05DocumentSummaryInformation", "\x01CompObj"})
        EXPECT_EQ(after.stream(stream), before.stream(stream)) << stream;
    EXPECT_EQ(read_formula(path("f.xls"), "一覧", "A2"), "=B2*2");
    EXPECT_EQ(read_formula(path("f.xls"), "一覧", "A4"), "=SUM(A1:A3)");
    EXPECT_EQ(read_cell(path("f.xls"), "一覧", "A2"), "10");
    EXPECT_EQ(read_cell(path("f.xls"), "一覧", "A4"), "13");
    // The engine's copy for the tokens is gone from its private folder.
    for (const int pid : child_engine_pids()) {
        const fs::path engine_dir = private_dir_of(pid);
        ASSERT_FALSE(engine_dir.empty());
        for (const auto& entry : fs::directory_iterator(engine_dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with("formulas-")) << entry.path();
    }
}

TEST_F(UnoHostTest, KeepsTheContractOfEveryEngine) {
    make_workbook(path("list.xlsx"), {{"Sheet1", {}}});
    check_host_contract(*host, {path("macros.ods"), path("list.xlsx"), "Sheet1"});
}

TEST_F(UnoHostTest, FailuresToOpenNameTheFile) {
    fs::create_directory(dir / "folder.xlsx");
    // Plain text under a workbook's name must be refused, not imported as a sheet of words.
    std::ofstream(dir / "text.xlsx") << "just some words\nand more\n";
    std::ofstream(dir / "broken.xls") << std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << "garbage";

    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"missing.xlsx", "が見つかりません"},
        {"folder.xlsx", "はフォルダーです"},
        {"text.xlsx", "はブックとして開けません"},
        {"broken.xls", "はブックとして開けません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both parts are required: the full path in brackets and the reason for this very case.
        EXPECT_THAT([&] { host->open_workbook(instance, path(c.name)); },
                    ThrowsMessage<ExcelError>(AllOf(HasSubstr("「" + path(c.name) + "」"), HasSubstr(c.says))));
    }
    // The instance still works after all of them.
    EXPECT_EQ(host->list_sheet_names(host->open_workbook(instance, path("macros.ods"))),
              std::vector<std::string>{"Sheet1"});
}

TEST_F(UnoHostTest, MacroNamesAreFoundInEveryModuleOfEveryLibrary) {
    make_workbook(path("t.xlsx"), {{"Sheet1", {}}});
    const WorkbookHandle book = host->open_macro_book(instance, path("macros.ods"));
    host->open_workbook(instance, path("t.xlsx"));

    const struct {
        const char* name;
        const char* says;  // nullptr: runs
    } cases[] = {
        {"MarkBasic", nullptr},
        {"markbasic", nullptr},
        {"Basic1.MarkBasic", nullptr},
        {"Standard.Vba1.MarkVba", nullptr},
        {"Tools.Common", nullptr},
        {"Extra.Tools.Common", nullptr},
        {"Common", "の複数の場所にあります（Standard.Basic1.Common、Extra.Tools.Common）"},
        {"Nothing", "に見つかりません"},
        {"Vba1.MarkBasic", "に見つかりません"},
        {"Hidden", "に見つかりません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.says) {
            EXPECT_NO_THROW(host->run_macro(book, c.name));
            continue;
        }
        EXPECT_THAT([&] { host->run_macro(book, c.name); },
                    ThrowsMessage<ExcelError>(AllOf(HasSubstr(std::string("マクロ「") + c.name + "」"),
                                                    HasSubstr(path("macros.ods")), HasSubstr(c.says))));
    }
}

TEST_F(UnoHostTest, FailingMacroReportsTheEnginesMessageAndLeavesTheBookAsItWas) {
    const std::string before = file_bytes(dir / "macros.ods");
    make_workbook(path("t.xlsx"), {{"Sheet1", {{"A1", "fail"}}}});
    const WorkbookHandle book = host->open_macro_book(instance, path("macros.ods"));
    const WorkbookHandle t = host->open_workbook(instance, path("t.xlsx"));

    EXPECT_THAT(
        [&] { host->run_macro(book, "Divide"); },
        ThrowsMessage<ExcelError>(HasSubstr(
            "マクロ「Divide」（Standard.Basic1.Divide）の実行中にエラーが発生しました（エラー 11）: Division by zero.")));
    // A macro after a failed one runs and reports success.
    host->run_macro(book, "MarkBasic");
    host->save_workbook(t);
    EXPECT_EQ(read_cell(path("t.xlsx"), "Sheet1", "B2"), "basic:Sheet1");

    host->kill_instance(instance);
    EXPECT_EQ(file_bytes(dir / "macros.ods"), before);
    EXPECT_FALSE(fs::exists(dir / ".~lock.macros.ods#"));
}

TEST_F(UnoHostTest, FailedSaveNamesTheBook) {
    fs::create_directory(dir / "sub");
    make_workbook(path("sub/t.xls"), {{"Sheet1", {}}});
    const WorkbookHandle t = host->open_workbook(instance, path("sub/t.xls"));
    // The folder goes while the book is open, which leaves the save no place to write to.
    fs::remove_all(dir / "sub");
    EXPECT_THAT([&] { host->save_workbook(t); },
                ThrowsMessage<ExcelError>(HasSubstr("ブック「" + path("sub/t.xls") + "」を保存できませんでした")));

    // A workbook someone else has open opens read-only and can be read.
    make_workbook(path("locked.xlsx"), {{"Sheet1", {}}});
    // The lock file must be there before the open, since that is when the engine decides on
    // read-only.
    lock_as_other_user(dir / "locked.xlsx");
    const std::string before = file_bytes(dir / "locked.xlsx");
    const WorkbookHandle locked = host->open_workbook(instance, path("locked.xlsx"));
    EXPECT_EQ(host->list_sheet_names(locked), std::vector<std::string>{"Sheet1"});
    // The text is compared whole. The user and the time in it come from the first and fourth
    // fields of the lock file: "他の人" and "15.12.2026 08:00".
    EXPECT_THAT(
        [&] { host->save_workbook(locked); },
        ThrowsMessage<ExcelError>(
            "ブック「" + path("locked.xlsx") +
            "」はほかの人が使用中のため（使用者: 他の人 ( 15.12.2026 08:00 )）、読み取り専用で開かれていて保存できません。"
            "閉じてからやり直してください。"));
    EXPECT_EQ(file_bytes(dir / "locked.xlsx"), before);
}

// Opened to read, a workbook keeps no lock of the engine's and takes none
// from a user who has it open, and it is never saved.
TEST_F(UnoHostTest, AWorkbookOpenedToReadTakesNoLockAndIsNeverSaved) {
    make_workbook(path("t.xlsx"), {{"Sheet1", {}}, {"データ", {}}});
    make_workbook(path("locked.xlsx"), {{"Sheet1", {}}});
    lock_as_other_user(dir / "locked.xlsx");
    const std::string others_lock = file_bytes(dir / ".~lock.locked.xlsx#");
    const std::string before = file_bytes(dir / "t.xlsx");

    const WorkbookHandle t = host->open_to_read(instance, path("t.xlsx"));
    const WorkbookHandle locked = host->open_to_read(instance, path("locked.xlsx"));
    EXPECT_EQ(host->list_sheet_names(t), (std::vector<std::string>{"Sheet1", "データ"}));
    EXPECT_EQ(host->list_sheet_names(locked), std::vector<std::string>{"Sheet1"});
    EXPECT_FALSE(fs::exists(dir / ".~lock.t.xlsx#"));
    EXPECT_EQ(file_bytes(dir / ".~lock.locked.xlsx#"), others_lock);
    EXPECT_THAT([&] { host->save_workbook(t); }, ThrowsMessage<ExcelError>(HasSubstr(path("t.xlsx"))));
    host->close_workbook(t);
    host->close_workbook(locked);

    EXPECT_EQ(file_bytes(dir / "t.xlsx"), before);
    EXPECT_EQ(file_bytes(dir / ".~lock.locked.xlsx#"), others_lock);
}

// A small disk of its own (a tmpfs; mounting needs root), gone at the end.
class SmallDisk {
public:
    SmallDisk(const fs::path& where, const std::string& size) : where_(where), options_("size=" + size) {
        fs::create_directories(where_);
        // Without the right to mount, this only leaves mounted() false; the caller has to ask
        // before relying on the size limit.
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
    }
    ~SmallDisk() {
        // The lazy unmount works even while the engine still has a file open there. A disk that
        // was never mounted is left alone.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool make_read_only() {
        // A remount takes the options anew, so the size is passed again along with the read-only
        // flag.
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
    }
    // Takes all the room left.
    void fill() {
        std::ofstream filler(where_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes blocks of 4096 bytes until one fails, at most 256 of them on a disk of "1m". The
        // file stays, so the room stays taken. Meant for the small disk alone: elsewhere it would
        // fill the real one.
        while (filler.write(block.data(), block.size())) {
        }
    }

private:
    fs::path where_;
    std::string options_;
    bool mounted_ = false;
};

// Each failure says what happened, naming the file, from the engine's codes
// and questions; no message carries the engine's source locations.
TEST_F(UnoHostTest, FailuresToOpenOrSaveSayWhatHappened) {
    const bool root = ::geteuid() == 0;
    const struct Case {
        const char* what;
        const char* name;  // under dir
        std::function<void(const fs::path&)> prepare;
        bool fails_at_save;
        const char* says;
        bool needs_root;
    } cases[] = {
        {"password-protected", "secret.xls",
         [](const fs::path& p) {
             make_workbook(p.string(), {{"Sheet1", {}}}, "秘密");
         },
         false, "はパスワードで保護されているため開けません。", false},
        {"file name too long for its lock file", "",  // named below
         nullptr, false, "はファイル名が長すぎるため、表計算エンジンがロックファイルを作れず開けません。", false},
        {"disk full at save", "full/t.xlsx", nullptr, true,
         "を保存できませんでした。ディスクの空き容量が足りません。ディスク上のファイルは元のままです。", true},
        {"folder that cannot be written", "locked-folder/t.xlsx", nullptr, true,
         "のあるフォルダーに書き込めないため、保存できません", false},
        {"in use by another engine", "held.xlsx",
         [](const fs::path& p) {
             make_workbook(p.string(), {{"Sheet1", {}}});
             hold_open(p.string(), "山田太郎");
         },
         true, "はほかの人が使用中のため（使用者: 山田太郎 ( ", false},
    };
    const std::string long_name = [] {
        std::string name;
        for (int i = 0; i < 83; ++i) name += "長";
        return name + ".xlsx";  // 254 bytes; its lock file's name would be 262
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !root) {
            std::cout << "not checked without root (needs a tmpfs): " << c.what << std::endl;
            continue;
        }
        const fs::path file = c.name[0] ? dir / c.name : dir / long_name;
        std::unique_ptr<SmallDisk> disk;
        if (c.prepare) {
            c.prepare(file);
        } else if (c.what == std::string("disk full at save")) {
            disk = std::make_unique<SmallDisk>(file.parent_path(), "1m");
            ASSERT_TRUE(disk->mounted());
            make_workbook(file.string(), {{"Sheet1", {{"A1", "1"}}}});
        } else if (c.what == std::string("folder that cannot be written")) {
            fs::create_directories(file.parent_path());
            if (root) disk = std::make_unique<SmallDisk>(file.parent_path(), "1m");
            make_workbook(file.string(), {{"Sheet1", {}}});
            if (root)
                ASSERT_TRUE(disk->make_read_only());
            else
                fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            make_workbook(path("short.xlsx"), {{"Sheet1", {}}});
            fs::rename(dir / "short.xlsx", file);
        }
        const std::string before = file_bytes(file);

        const auto message =
            ThrowsMessage<ExcelError>(AllOf(HasSubstr("「" + file.string() + "」" + c.says), Not(HasSubstr(".cxx"))));
        if (c.fails_at_save) {
            // The engine's own save: a workbook nothing changed in is not written otherwise.
            UnoHostOptions engine_saves;
            engine_saves.patch_saves = false;
            const auto saving_host = make_uno_host(engine_saves);
            const InstanceHandle saving = saving_host->start_instance();
            const WorkbookHandle book = saving_host->open_workbook(saving, file.string());
            if (disk && c.needs_root) disk->fill();
            EXPECT_THAT([&] { saving_host->save_workbook(book); }, message);
            saving_host->close_workbook(book);
            saving_host->kill_instance(saving);
        } else {
            EXPECT_THAT([&] { host->open_workbook(instance, file.string()); }, message);
        }
        EXPECT_EQ(file_bytes(file), before);
        release_held();
        if (!root) fs::permissions(file.parent_path(), fs::perms::owner_all);
    }
}

TEST_F(UnoHostTest, KillLeavesNoProcessPipeProfileOrLockFile) {
    make_workbook(path("t.xlsx"), {{"Sheet1", {}}});
    host->open_workbook(instance, path("t.xlsx"));
    ASSERT_TRUE(fs::exists(dir / ".~lock.t.xlsx#"));
    const auto engines = child_engine_pids();
    ASSERT_EQ(engines.size(), 1u);
    // The folder and the pipe are looked up while the engine lives, as its command line is gone
    // once it has ended.
    const fs::path private_dir = private_dir_of(engines[0]);
    ASSERT_TRUE(fs::is_directory(private_dir)) << private_dir;
    const fs::path pipe = uno::single_instance_pipe(private_dir);
    ASSERT_TRUE(fs::exists(pipe)) << pipe;

    host->kill_instance(instance);
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    EXPECT_FALSE(fs::exists(dir / ".~lock.t.xlsx#"));
    EXPECT_FALSE(fs::exists(private_dir));
    EXPECT_FALSE(fs::exists(pipe));

    // An engine that died under us: the next call says so, and the kill
    // still cleans up.
    instance = host->start_instance();
    const WorkbookHandle t = host->open_workbook(instance, path("t.xlsx"));
    const auto second = child_engine_pids();
    ASSERT_EQ(second.size(), 1u);
    ::kill(second[0], SIGKILL);
    // The handle is from before the engine's death; using it must give this error, neither a hang
    // nor an empty list.
    EXPECT_THAT([&] { host->list_sheet_names(t); },
                ThrowsMessage<ExcelError>("表計算エンジン (LibreOffice) が異常終了しました。"));
    // Had the call written to the dead engine's pipe before the bridge saw it
    // close, SIGPIPE would have ended the program instead.
    struct sigaction on_pipe {};
    ::sigaction(SIGPIPE, nullptr, &on_pipe);
    // Whether a write meets the closed pipe is a matter of timing, so the handler itself is
    // checked, which gives the same answer on each run.
    EXPECT_EQ(on_pipe.sa_handler, SIG_IGN);
    host->kill_instance(instance);
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    // The engine had no chance to remove its lock file on SIGKILL, so its absence shows that
    // kill_instance did.
    EXPECT_FALSE(fs::exists(dir / ".~lock.t.xlsx#"));
}

TEST_F(UnoHostTest, AfterOurProgramDiesItsEngineIsGoneAndItsWorkbooksOpenAgain) {
    make_workbook(path("t.xlsx"), {{"Sheet1", {}}});
    const std::string command = std::string(ORVALDE_CRASH_HELPER) + " '" + path("t.xlsx") + "'";
    FILE* helper = ::popen(command.c_str(), "r");
    ASSERT_NE(helper, nullptr);
    // The helper's first line is its pid, by which its engine is found later.
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, helper), nullptr);
    const std::string helper_pid = std::to_string(std::atoi(line));
    ::pclose(helper);
    // The lock file of the dead program is still there, so the open below has to get past it.
    ASSERT_TRUE(fs::exists(dir / ".~lock.t.xlsx#"));

    // Its engine followed it.
    EXPECT_TRUE(engine_of_program_ended(helper_pid));
    const WorkbookHandle t = host->open_workbook(instance, path("t.xlsx"));
    EXPECT_EQ(host->list_sheet_names(t), std::vector<std::string>{"Sheet1"});
}

// A program killed during a save leaves the engine's temporary file beside
// the workbook (empty, mode 0600) for good; the next start of an engine
// removes it, and nothing else.
TEST_F(UnoHostTest, TheTemporaryFileOfASaveCutShortGoesAtTheNextStartAndNothingElse) {
    make_workbook(path("t.xlsx"), {{"Sheet1", {{"A1", "kept"}}}});
    const std::string command = std::string(ORVALDE_CRASH_HELPER) + " --save '" + path("t.xlsx") + "'";
    FILE* helper = ::popen(command.c_str(), "r");
    ASSERT_NE(helper, nullptr);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, helper), nullptr);
    const int helper_pid = std::atoi(line);
    // Text that is no number gives 0, and kill with 0 would signal the whole process group, this
    // test included.
    ASSERT_GT(helper_pid, 0);

    // What a save cut short leaves, and what looks like it but is not ours.
    const auto make_file = [&](const char* name, const std::string& content, fs::perms perms) {
        std::ofstream(dir / name) << content;
        fs::permissions(dir / name, perms);
    };
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    // Only this one has all the marks at once: a name from "lu" to ".tmp", no content and no
    // access for others. Each of the next three lacks exactly one of them.
    make_file("lu4fk2q7.tmp", "", owner_rw);
    make_file("lu_data.tmp", "someone's data", owner_rw);
    make_file("lu_shared.tmp", "", owner_rw | fs::perms::group_read | fs::perms::others_read);
    make_file("notes.tmp", "", owner_rw);
    ::kill(helper_pid, SIGKILL);
    ::pclose(helper);
    ASSERT_TRUE(engine_of_program_ended(std::to_string(helper_pid)));

    // Whether the file outlives the end of an engine cannot be asked here:
    // any test starting an engine meanwhile sweeps it, as it should.
    host->kill_instance(instance);
    // The fixture's engine started before these files were made, so it takes another start to
    // sweep them. The new handle goes into the same member, and TearDown ends it.
    instance = host->start_instance();

    EXPECT_FALSE(fs::exists(dir / "lu4fk2q7.tmp"));
    for (const char* kept : {"lu_data.tmp", "lu_shared.tmp", "notes.tmp", "t.xlsx", "macros.ods"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(fs::exists(dir / kept));
    }
    // The cut-short save must not have cost the workbook its content.
    EXPECT_EQ(read_cell(path("t.xlsx"), "Sheet1", "A1"), "kept");
}

}  // namespace
}  // namespace orvalde::testing
