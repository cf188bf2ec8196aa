/*
 * Runs the settings functions against real .xlsx files in a throwaway configuration folder. A
 * value usually goes out through a save function and comes back through the matching load
 * function, and a direct read of column A then pins the cell it landed in. Files as a user might
 * type them are written straight into that column, to check defaults, accepted spellings and
 * errors that name the file, the cell and the value. The fixture steers the code through
 * XDG_CONFIG_HOME and HOME, which belong to the whole process, so its tests must not run side by
 * side in one process. The path rules are tested apart, as plain functions of their arguments.
 */
#include "settings/options.hpp"
#include "settings/recent_folders.hpp"
#include "settings/settings.hpp"
#include "settings/xlsx_writer.hpp"
#include "settings/xlsx_reader.hpp"
#include "tests/support/temp_dir.hpp"
#ifndef _WIN32
#include "tests/support/small_disk.hpp"
#endif
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace orvalde;
using namespace orvalde::settings;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

namespace {

const std::string fixtures = ORVALDE_FIXTURES;

// Points the configuration folder at a temporary folder for one test.
class SettingsFiles : public ::testing::Test {
protected:
    // HOME is kept too, although SetUp leaves it alone, because one test unsets both variables and
    // TearDown has to put both back.
    void SetUp() override {
        // The value is copied into a std::string at once, since a later setenv may invalidate the
        // pointer that getenv returned.
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_xdg_ = v;
        if (const char* v = std::getenv("HOME")) saved_home_ = v;
        ::setenv("XDG_CONFIG_HOME", path_to_utf8(tmp_.path() / "config").c_str(), 1);
    }
    // gtest calls this after a failed assertion as well, so a failing test does not leave its
    // folder in the environment of the next one.
    void TearDown() override {
        restore("XDG_CONFIG_HOME", saved_xdg_);
        restore("HOME", saved_home_);
    }
    // An unset variable is removed again rather than set to "", because the two are different
    // states to whoever reads the environment next.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Spells out the expected place independently of the code under test. It does not create the
    // folder, and several tests rely on it being absent at first.
    fs::path folder() const { return tmp_.path() / "config" / "VORTAN"; }
    // Lists files and directories alike, so a leftover temporary file shows up as an extra name.
    // Throws if the folder does not exist yet.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder())) out.push_back(path_to_utf8(e.path().filename()));
        // directory_iterator gives no fixed order, so the names are sorted to be comparable with a
        // literal list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // gtest builds a new fixture object for each test, so each one starts with its own folder. It
    // is destroyed after TearDown, when the environment no longer points into it.
    orvalde::testing::TempDir tmp_;
    // nullopt means that the variable was not set before the test.
    std::optional<std::string> saved_xdg_, saved_home_;
};

}  // namespace

TEST_F(SettingsFiles, NamesRoundTripAndCreateTheMissingFolder) {
    EXPECT_EQ(load_macro_names(), (MacroNames{"", "", ""}));  // no folder at all
    // Loading must not create the folder as a side effect; the first save does that.
    EXPECT_FALSE(fs::exists(folder()));

    // The lone space must come back as a space: a reader or writer that trims text would turn it
    // into the empty name beside it.
    const MacroNames names{"集計マクロ", "", " "};
    save_macro_names(names);
    EXPECT_EQ(load_macro_names(), names);
    EXPECT_EQ(entries(), std::vector<std::string>{"MACROs.xlsx"});  // no temporary file left

    // A later save replaces the file whole.
    save_macro_names({"Module1.整形", "=SUM(A1)", ""});
    // The name starting with "=" has to return as the same text, so it must be stored as a string
    // and not as a formula to calculate.
    EXPECT_EQ(load_macro_names(), (MacroNames{"Module1.整形", "=SUM(A1)", ""}));
    save_macro_names({"", "", ""});
    EXPECT_EQ(load_macro_names(), (MacroNames{"", "", ""}));
    // Saving three empty names keeps the file in place, holding empty names, instead of deleting
    // it.
    EXPECT_EQ(entries(), std::vector<std::string>{"MACROs.xlsx"});
}

TEST(XlsxCells, ReadsWhatOtherWritersStore) {
    // expected[i] answers refs[i]. A cell without content still takes its place in the result as
    // "", so the two lists keep the same length.
    struct Case {
        const char* file;
        std::vector<std::string> refs, expected;
    };
    const Case cases[] = {
        // a number in A1, an empty A2, a second sheet that is not active
        {"calc_number_gap.xlsx", {"A1", "A2", "A3", "A4"}, {"42", "", "集計マクロ", ""}},
        // the second sheet active; formula results: text, number, boolean
        {"calc_formulas_second_active.xlsx", {"A1", "A2", "A3"}, {"Module1.Run", "1.5", "TRUE"}},
        // absolute targets, prefixed names, cells without references, inline
        // and rich-text strings (the phonetic reading left out), blanks, an
        // error value, a false boolean
        {"forms_absolute_targets.xlsx",
         {"A1", "B1", "A2", "A3", "B3"},
         {"InlineA", "#N/A", "売上集計", "   ", "FALSE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(xlsx::read_active_sheet_cells(fixtures + "/" + c.file, c.refs), c.expected);
    }
}

// The names follow the workbook's order and not the active sheet: "First" leads although the
// second sheet is the active one in that file.
TEST(XlsxSheetNames, InWorkbookOrderWhateverTheWriterAndFailingNamingTheFile) {
    EXPECT_EQ(xlsx::sheet_names(fixtures + "/calc_formulas_second_active.xlsx"),
              (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(xlsx::sheet_names(fixtures + "/forms_absolute_targets.xlsx"), (std::vector<std::string>{"Only"}));
    for (const char* file : {"not_a_workbook.xlsx", "missing.xlsx"}) {
        const std::string path = fixtures + "/" + file;
        try {
            xlsx::sheet_names(path);
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler and fails the test through gtest.
            ADD_FAILURE() << "read " << file;
        } catch (const SettingsError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(path));
        }
    }
}

// The expected texts are those of printf's %.15G, except that negative zero loses its sign. With
// 15 significant digits 0.30000000000000004 rounds to 0.3, and 123456789012 stays plain while
// 1E+20 keeps its exponent.
TEST(XlsxCells, NumbersShowAsASpreadsheetShowsThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"42", "42"},
        {"1.5", "1.5"},
        {"0.30000000000000004", "0.3"},
        {"-0", "0"},
        {"1E+20", "1E+20"},
        {"1.0000000000000001E-5", "1E-05"},
        {"123456789012", "123456789012"},
    };
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(xlsx::number_text(stored), shown);
    }
}

TEST_F(SettingsFiles, BrokenFilesFailNamingTheFile) {
    fs::create_directories(folder());
    const std::string names_file = path_to_utf8(folder() / "MACROs.xlsx");
    const std::string reference_file = path_to_utf8(folder() / "Setting.xlsx");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> read;
        std::string file;
    };
    // The cases run in order in one folder. The second needs overwrite_existing because the first
    // left a file of that name, and the third must complain about the reference file although the
    // names file is still broken.
    const Case cases[] = {
        {"plain text", [&] { std::ofstream(names_file) << "A1,A2,A3\n"; }, [] { load_macro_names(); }, names_file},
        {"zip without a workbook",
         [&] { fs::copy_file(fixtures + "/not_a_workbook.xlsx", names_file, fs::copy_options::overwrite_existing); },
         [] { load_macro_names(); }, names_file},
        {"empty reference file", [&] { std::ofstream(reference_file) << ""; }, [] { resolve_macro_book_path(); },
         reference_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // A reference file of zero bytes is an error, unlike a missing one, which selects the
        // default macro book.
        EXPECT_THAT(c.read, ThrowsMessage<SettingsError>(HasSubstr("設定ファイル「" + c.file + "」を読めません")));
    }
}

// Three states are told apart: no reference file gives the default book, a stored path gives that
// path, and a stored empty text gives nullopt.
TEST_F(SettingsFiles, ReferenceDecidesTheMacroBook) {
    const std::string default_book = path_to_utf8(folder() / "PERSONAL.ods");
    EXPECT_EQ(default_macro_book_path(), default_book);
    // Neither the folder nor PERSONAL.ods exists at this point, so resolving returns a path
    // without requiring the book to be there.
    EXPECT_EQ(resolve_macro_book_path(), default_book);  // no reference file
    EXPECT_NO_THROW(clear_reference());                  // nothing to clear

    store_reference("/srv/マクロ/共有.ods");
    EXPECT_EQ(resolve_macro_book_path(), "/srv/マクロ/共有.ods");

    store_reference("");  // an empty reference is no path, with no fallback
    EXPECT_EQ(resolve_macro_book_path(), std::nullopt);

    // Puts a second file beside the reference, so that the listing below can show that clearing
    // takes away Setting.xlsx and nothing else.
    save_macro_names({"a", "b", "c"});
    clear_reference();
    EXPECT_EQ(resolve_macro_book_path(), default_book);
    EXPECT_EQ(entries(), std::vector<std::string>{"MACROs.xlsx"});  // only the reference went
}

TEST_F(SettingsFiles, AFailedWriteNamesTheFileAndLeavesNoDebris) {
    // A directory with something in it cannot be replaced by a file of the same name, not even by
    // root, for whom a failure based on permissions would not happen.
    fs::create_directories(folder() / "Setting.xlsx" / "in-the-way");
    const std::string reference_file = path_to_utf8(folder() / "Setting.xlsx");
    EXPECT_THAT([] { store_reference("/x.ods"); },
                ThrowsMessage<SettingsError>(HasSubstr("設定ファイル「" + reference_file + "」を書けません")));
    // A temporary file left behind by the failed write would appear here as a second entry.
    EXPECT_EQ(entries(), std::vector<std::string>{"Setting.xlsx"});
    EXPECT_TRUE(fs::is_directory(folder() / "Setting.xlsx" / "in-the-way"));
}

#ifndef _WIN32
// A settings file on a full disk says so, in the program's words only.
TEST(SettingsFileWriter, AFullDiskIsNamedAndNothingElseIsPrinted) {
    orvalde::testing::TempDir dir{"orvalde-settings-disk"};
    const auto answer = orvalde::testing::in_small_tmpfs(dir.path(), 16, [&]() -> std::string {
        // The unnamed stream is flushed and closed at the end of this statement, so the filler
        // occupies the disk before the settings file is written.
        std::ofstream(dir / "filler", std::ios::binary) << std::string(12 * 1024, 'x');
        // Stays in place if no error is thrown, so an unexpected success shows up in the
        // comparison below.
        std::string said = "written";
        const std::string printed = orvalde::testing::c_stderr_of([&] {
            try {
                xlsx::write_column_a(path_to_utf8(dir / "Setting.xlsx"), {std::string(8'000, 'a')});
            } catch (const SettingsError& e) {
                said = e.what();
            }
        });
        // Joins the error's text and whatever went to stderr with a bar. The expected text ends in
        // the bar, so one printed character is enough to fail.
        return said + "|" + printed;
    });
    // Where the small file system cannot be set up the test is skipped, as that says nothing about
    // the writer.
    if (!answer) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(*answer,
              "設定ファイル「" + path_to_utf8(dir / "Setting.xlsx") + "」を書けません: ディスクの空きが足りません|");
}
#endif

// Both variables have to go, because HOME is the fallback when XDG_CONFIG_HOME is unset. Reading,
// writing and working out the default path must each fail with the same message, which names both
// variables.
TEST_F(SettingsFiles, WithoutAConfigurationFolderEveryOperationFails) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    const auto names_the_variables = ThrowsMessage<SettingsError>(
        AllOf(HasSubstr("設定フォルダーの場所を決められません"), HasSubstr("XDG_CONFIG_HOME"), HasSubstr("HOME")));
    EXPECT_THAT([] { load_macro_names(); }, names_the_variables);
    EXPECT_THAT([] { save_macro_names({"a", "", ""}); }, names_the_variables);
    EXPECT_THAT([] { resolve_macro_book_path(); }, names_the_variables);
    EXPECT_THAT([] { default_macro_book_path(); }, names_the_variables);
    EXPECT_THAT([] { store_reference("x"); }, names_the_variables);
}

#ifndef _WIN32
// The settings decide which macro book runs: a folder or a file that someone
// else can change is refused, naming it, before anything is read or written;
// what is written is the user's only, whatever the umask.
TEST_F(SettingsFiles, FolderOrFileOthersCanChangeIsRefusedAndWhatIsWrittenIsTheUsersOnly) {
    // With this umask, files and folders created with the usual modes would be readable by others
    // (0644 and 0755). The exact 0600 and 0700 expected below therefore have to come from the
    // settings code, whatever umask the test was started with.
    const mode_t old_umask = ::umask(022);
    save_macro_names({"Module1.集計", "", ""});
    store_reference("/books/PERSONAL.ods");
    save_run_options(StoredOptions{});
    ::umask(old_umask);
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
    // The parent "config" did not exist either, and the save that created it must have made it
    // just as private.
    EXPECT_EQ(fs::status(tmp_.path() / "config").permissions(), fs::perms::owner_all);
    for (const char* file : {"MACROs.xlsx", "Setting.xlsx", "Options.xlsx"})
        EXPECT_EQ(fs::status(folder() / file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;

    const std::string name = path_to_utf8(folder());
    // Opens the folder to other users while the files inside keep their private modes, so the
    // refusals that follow are due to the folder alone.
    fs::permissions(folder(), fs::perms::all);
    const auto refused = ThrowsMessage<SettingsError>(
        AllOf(HasSubstr("設定フォルダー「" + name + "」は使えません"), HasSubstr("ほかのユーザーも書き込めます")));
    EXPECT_THAT([] { load_macro_names(); }, refused);
    EXPECT_THAT([] { resolve_macro_book_path(); }, refused);
    EXPECT_THAT([] { load_run_options(); }, refused);
    EXPECT_THAT([] { save_macro_names({"x", "", ""}); }, refused);
    // Makes the folder private again, so that the next refusal can come only from the file's own
    // mode.
    fs::permissions(folder(), fs::perms::owner_all);

    fs::permissions(folder() / "Setting.xlsx", fs::perms::all);
    EXPECT_THAT([] { resolve_macro_book_path(); },
                ThrowsMessage<SettingsError>(HasSubstr("設定ファイル「" + name + "/Setting.xlsx」は使えません")));
    // The refusal is per file: the names still load while Setting.xlsx is refused. The old name
    // also shows that the refused save of "x" changed nothing.
    EXPECT_EQ(load_macro_names(), (MacroNames{"Module1.集計", "", ""}));
}
#endif

// These functions take their input as arguments or use fixed paths, so the Windows rules can be
// checked on other platforms too.
TEST(SettingsPaths, WindowsRules) {
    const Locations w = windows_locations();
    EXPECT_EQ(w.folder, "C:\\VORTAN");
    EXPECT_EQ(w.macro_names_file, "C:\\VORTAN\\MACROs.xlsx");
    EXPECT_EQ(w.reference_file, "C:\\VORTAN\\Setting.xlsx");

    // Plain concatenation: no separator added, nothing normalised.
    EXPECT_EQ(windows_default_macro_book_path("D:", "\\Users\\山田"),
              "D:\\Users\\山田\\AppData\\Roaming\\Microsoft\\Excel\\XLSTART\\PERSONAL.XLSB");
    // An empty drive is accepted and simply adds nothing, so the result starts with "x". Only a
    // null pointer, meaning an unset variable, gives nullopt below.
    EXPECT_EQ(windows_default_macro_book_path("", "x"),
              "x\\AppData\\Roaming\\Microsoft\\Excel\\XLSTART\\PERSONAL.XLSB");
    EXPECT_EQ(windows_default_macro_book_path(nullptr, "\\Users\\a"), std::nullopt);
    EXPECT_EQ(windows_default_macro_book_path("C:", nullptr), std::nullopt);
}

TEST(SettingsPaths, ConfigurationFolderElsewhere) {
    struct Case {
        // nullptr stands for an unset variable and "" for one that is set but empty.
        const char* xdg;
        const char* home;
        std::optional<std::string> folder;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset and falls back to .config under the
    // home folder. A trailing slash is not doubled, so "/cfg/" and "/cfg" give the same folder. An
    // empty home leaves no place at all.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/VORTAN"},
        {"/cfg/", "/home/u", "/cfg/VORTAN"},
        {nullptr, "/home/u", "/home/u/.config/VORTAN"},
        {"", "/home/u", "/home/u/.config/VORTAN"},
        {"relative", "/home/u", "/home/u/.config/VORTAN"},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The tests for null come first because building a std::string from a null pointer is
        // undefined behaviour.
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " | " + (c.home ? c.home : "(unset)"));
        const auto l = unix_locations(c.xdg, c.home);
        // ASSERT stops the test on a mismatch, so that *c.folder below is not read while empty.
        ASSERT_EQ(l.has_value(), c.folder.has_value());
        if (!l) continue;
        EXPECT_EQ(l->folder, *c.folder);
        EXPECT_EQ(l->macro_names_file, *c.folder + "/MACROs.xlsx");
        EXPECT_EQ(l->reference_file, *c.folder + "/Setting.xlsx");
    }
}

TEST_F(SettingsFiles, RunOptionsRoundTripBesideTheOtherFiles) {
    // Without a file the first option is off and the time limit is ten minutes.
    EXPECT_EQ(load_run_options(), (StoredOptions{false, std::chrono::seconds(600)}));  // no folder at all
    EXPECT_FALSE(fs::exists(folder()));

    save_macro_names({"a", "", ""});
    // Keeps the raw bytes of the names file, to prove further down that saving the options does
    // not rewrite it.
    const std::string names_bytes = [&] {
        std::ifstream in(folder() / "MACROs.xlsx", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // Three seconds is 0.05 minutes, which a binary fraction cannot hold exactly, so reading has
    // to arrive back at whole seconds. The pass with 90 seconds must stay last, because the cells
    // checked after the loop are the ones it wrote.
    for (const StoredOptions& options :
         {StoredOptions{true, std::chrono::seconds(600)}, StoredOptions{false, std::chrono::seconds(3)},
          StoredOptions{true, std::chrono::seconds(90)}}) {
        SCOPED_TRACE(options.time_limit.count());
        save_run_options(options);
        EXPECT_EQ(load_run_options(), options);
    }
    // A2 holds minutes: 90 / 60 gives "1.5".
    EXPECT_EQ(xlsx::read_active_sheet_cells(path_to_utf8(folder() / "Options.xlsx"), {"A1", "A2"}),
              (std::vector<std::string>{"1", "1.5"}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"MACROs.xlsx", "Options.xlsx"}));
    std::ifstream in(folder() / "MACROs.xlsx", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), names_bytes);
    EXPECT_EQ(options_file(), path_to_utf8(folder() / "Options.xlsx"));
    EXPECT_EQ(logs_folder(), path_to_utf8(folder() / "logs"));
    EXPECT_EQ(locks_folder(), path_to_utf8(folder() / "locks"));
}

// A file edited by hand: what it may hold, and what names the cell at fault.
TEST_F(SettingsFiles, RunOptionsAsTypedByHand) {
    struct Case {
        std::string a1, a2;
        std::optional<StoredOptions> read;  // nullopt: an error naming the cell
        const char* cell;
    };
    // Blank cells mean the defaults, truth values are accepted in either case or as digits, and
    // spaces around a number are ignored. A2 is in minutes and may be a fraction, so "0.5" gives
    // 30 seconds. Zero, a negative number or a number with a unit is refused instead of being
    // replaced by the default.
    const Case cases[] = {
        {"", "", StoredOptions{}, ""},
        {"TRUE", "10", StoredOptions{true, std::chrono::seconds(600)}, ""},
        {"false", "0.5", StoredOptions{false, std::chrono::seconds(30)}, ""},
        {"0", " 2 ", StoredOptions{false, std::chrono::seconds(120)}, ""},
        {"yes", "", std::nullopt, "A1"},
        {"1", "0", std::nullopt, "A2"},
        {"1", "-3", std::nullopt, "A2"},
        {"1", "10分", std::nullopt, "A2"},
        {"1", "1e9", std::nullopt, "A2"},
    };
    const std::string file = path_to_utf8(folder() / "Options.xlsx");
    // No save has created the folder yet, so it is made here before the file is written directly.
    fs::create_directories(folder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a1 + " | " + c.a2);
        xlsx::write_column_a(file, {c.a1, c.a2});
        if (c.read) {
            EXPECT_EQ(load_run_options(), *c.read);
        } else {
            // The message must quote the offending text as typed. Each failing row has one bad
            // cell, and c.cell tells which of the two texts to look for.
            EXPECT_THAT([] { load_run_options(); },
                        ThrowsMessage<SettingsError>(
                            AllOf(HasSubstr("設定ファイル「" + file + "」の " + c.cell),
                                  HasSubstr("「" + (c.cell == std::string("A1") ? c.a1 : c.a2) + "」"))));
        }
    }
}

// A5: how many engines share a run.
TEST_F(SettingsFiles, EnginesRoundTripAndAsTypedByHand) {
    StoredOptions stored;
    stored.engines = 2;
    save_run_options(stored);
    EXPECT_EQ(load_run_options(), stored);
    EXPECT_EQ(xlsx::read_active_sheet_cells(options_file(), {"A5"}), (std::vector<std::string>{"2"}));

    struct Case {
        std::string a5;
        // Zero can serve as the marker because it is not a valid number of engines itself.
        std::size_t engines;  // 0: an error naming A5 and the value
    };
    for (const Case& c :
         {Case{"", 1}, Case{"1", 1}, Case{" 4 ", 4}, Case{"0", 0}, Case{"-2", 0}, Case{"1.5", 0}, Case{"two", 0}}) {
        SCOPED_TRACE(c.a5);
        // An option is found by its row alone, so four blank cells come first to put the value in
        // A5. They read as defaults and cause no error of their own.
        xlsx::write_column_a(options_file(), {"", "", "", "", c.a5});
        if (c.engines > 0)
            EXPECT_EQ(load_run_options().engines, c.engines);
        else
            EXPECT_THAT([] { load_run_options(); },
                        ThrowsMessage<SettingsError>(
                            AllOf(HasSubstr("「" + options_file() + "」の A5"), HasSubstr("「" + c.a5 + "」"))));
    }
    // A file of the four cells before: one engine.
    xlsx::write_column_a(options_file(), {"1", "10", "5", "2"});
    // The column ends at A4 here, and a missing A5 reads like a blank one.
    EXPECT_EQ(load_run_options().engines, 1u);
}

// A6: the change report, on unless turned off.
TEST_F(SettingsFiles, ChangeReportRoundTripsAndIsOnUnlessTurnedOff) {
    StoredOptions stored;
    // False is the value to store, since true is the default and would come back even if the
    // option were never written.
    stored.change_report = false;
    save_run_options(stored);
    EXPECT_EQ(load_run_options(), stored);
    EXPECT_EQ(xlsx::read_active_sheet_cells(options_file(), {"A6"}), (std::vector<std::string>{"0"}));
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true}, {"1", true}, {"TRUE", true}, {"false", false}, {"0", false}};
    for (const auto& [a6, on] : cases) {
        SCOPED_TRACE(a6);
        xlsx::write_column_a(options_file(), {"", "", "", "", "", a6});
        EXPECT_EQ(load_run_options().change_report, on);
    }
    // Only the known spellings are taken: the Japanese word for "no" is an error and does not
    // count as off.
    xlsx::write_column_a(options_file(), {"", "", "", "", "", "いいえ"});
    EXPECT_THAT([] { load_run_options(); },
                ThrowsMessage<SettingsError>(AllOf(HasSubstr("の A6（変更の一覧）"), HasSubstr("「いいえ」"))));
}

// A7: all or nothing, off unless turned on.
TEST_F(SettingsFiles, AllOrNothingRoundTripsAndIsOffUnlessTurnedOn) {
    StoredOptions stored;
    // Set against its default of off, so that a save which dropped the option would be noticed.
    stored.all_or_nothing = true;
    save_run_options(stored);
    EXPECT_EQ(load_run_options(), stored);
    EXPECT_EQ(xlsx::read_active_sheet_cells(options_file(), {"A7"}), (std::vector<std::string>{"1"}));
    // Six cells end at A6, so A7 is missing altogether and must read as off.
    xlsx::write_column_a(options_file(), {"", "", "", "", "", ""});
    EXPECT_FALSE(load_run_options().all_or_nothing);
    xlsx::write_column_a(options_file(), {"", "", "", "", "", "", "はい"});
    EXPECT_THAT([] { load_run_options(); }, ThrowsMessage<SettingsError>(HasSubstr("の A7（")));
}

// A9: files with the extension in upper case, off unless turned on.
TEST_F(SettingsFiles, AnyCaseExtensionsRoundTripAndAreOffUnlessTurnedOn) {
    StoredOptions stored;
    stored.any_case_extensions = true;
    save_run_options(stored);
    EXPECT_EQ(load_run_options(), stored);
    EXPECT_EQ(xlsx::read_active_sheet_cells(options_file(), {"A9"}), (std::vector<std::string>{"1"}));
    xlsx::write_column_a(options_file(), {"", "", "", "", "", "", "", "", "TRUE"});
    EXPECT_TRUE(load_run_options().any_case_extensions);
    // A column of one cell leaves A9 missing, which turns the option off again after the "TRUE"
    // above.
    xlsx::write_column_a(options_file(), {"1"});
    EXPECT_FALSE(load_run_options().any_case_extensions);
    xlsx::write_column_a(options_file(), {"", "", "", "", "", "", "", "", "はい"});
    EXPECT_THAT([] { load_run_options(); }, ThrowsMessage<SettingsError>(HasSubstr("の A9（")));
}

// The newest first, each once, at most five; none without the file.
TEST_F(SettingsFiles, RecentFoldersKeepTheNewestFiveOnce) {
    EXPECT_TRUE(load_recent_folders().empty());
    // Six folders go into a list of five, so "/a", the oldest, drops out.
    for (const char* folder : {"/a", "/b", "/月次報告 2026年度", "/c", "/d", "/e"}) remember_folder(folder);
    EXPECT_EQ(load_recent_folders(), (std::vector<std::string>{"/e", "/d", "/c", "/月次報告 2026年度", "/b"}));
    // A folder already in the list moves to the front instead of being added twice, so nothing
    // drops out this time. The returned list is the new one, and the load after it shows that the
    // same list reached the disk.
    EXPECT_EQ(remember_folder("/c"), (std::vector<std::string>{"/c", "/e", "/d", "/月次報告 2026年度", "/b"}));
    EXPECT_EQ(load_recent_folders(), (std::vector<std::string>{"/c", "/e", "/d", "/月次報告 2026年度", "/b"}));
    // A broken file must raise an error that names it and not pass for an empty list.
    std::ofstream(recent_folders_file(), std::ios::trunc) << "not a workbook";
    EXPECT_THAT([] { load_recent_folders(); }, ThrowsMessage<SettingsError>(HasSubstr("Folders.xlsx")));
}

// A8: the cells the change report compares per workbook.
TEST_F(SettingsFiles, CellsComparedRoundTripAndAsTypedByHand) {
    StoredOptions stored;
    stored.cells_compared = 250'000;
    save_run_options(stored);
    EXPECT_EQ(load_run_options(), stored);
    // The number is stored as plain digits, without grouping or an exponent.
    EXPECT_EQ(xlsx::read_active_sheet_cells(options_file(), {"A8"}), (std::vector<std::string>{"250000"}));
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        // 0: an error naming A8 and the value
        {"", 30'000}, {"1", 1}, {" 1000000 ", 1'000'000}, {"0", 0}, {"-5", 0}, {"2.5", 0}, {"多め", 0}};
    for (const auto& [a8, cells] : cases) {
        SCOPED_TRACE(a8);
        xlsx::write_column_a(options_file(), {"", "", "", "", "", "", "", a8});
        if (cells > 0)
            EXPECT_EQ(load_run_options().cells_compared, cells);
        else
            EXPECT_THAT([] { load_run_options(); },
                        ThrowsMessage<SettingsError>(
                            AllOf(HasSubstr("の A8（比べるセルの上限）"), HasSubstr("「" + a8 + "」"))));
    }
}

// The backups' bound: A3 the runs kept, A4 the space in GB.
TEST_F(SettingsFiles, BackupOptionsRoundTripAndAsTypedByHand) {
    StoredOptions stored;
    stored.backup_runs = 12;
    // 512 << 20 is 536870912 bytes, half of 2^30, which is why A4 holds "0.5" below: one GB counts
    // as 2^30 bytes.
    stored.backup_bytes = std::uintmax_t{512} << 20;
    save_run_options(stored);
    EXPECT_EQ(load_run_options(), stored);
    EXPECT_EQ(xlsx::read_active_sheet_cells(options_file(), {"A3", "A4"}), (std::vector<std::string>{"12", "0.5"}));

    struct Case {
        std::string a3, a4;
        std::size_t runs;
        std::uintmax_t bytes;
        const char* cell;  // "" when read well
    };
    // Blank cells give 5 runs and 2 GB. The space may be a fraction, so "0.25" gives 256 << 20
    // bytes, while the number of runs must be whole and "2.5" is refused. The shifts are done in
    // uintmax_t because 2 << 30 already exceeds a 32-bit int.
    const Case cases[] = {
        {"", "", 5, std::uintmax_t{2} << 30, ""},
        {"1", "10", 1, std::uintmax_t{10} << 30, ""},
        {" 30 ", "0.25", 30, std::uintmax_t{256} << 20, ""},
        {"0", "", 0, 0, "A3"},
        {"2.5", "", 0, 0, "A3"},
        {"", "0", 0, 0, "A4"},
        {"", "2GB", 0, 0, "A4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a3 + " | " + c.a4);
        xlsx::write_column_a(options_file(), {"", "", c.a3, c.a4});
        // An empty cell name marks a row that must load. In the other rows runs and bytes are
        // placeholders and are not compared.
        if (*c.cell == '\0') {
            const StoredOptions read = load_run_options();
            EXPECT_EQ(read.backup_runs, c.runs);
            EXPECT_EQ(read.backup_bytes, c.bytes);
        } else {
            EXPECT_THAT([] { load_run_options(); },
                        ThrowsMessage<SettingsError>(
                            AllOf(HasSubstr("「" + options_file() + "」の " + c.cell),
                                  HasSubstr("「" + (std::string(c.cell) == "A3" ? c.a3 : c.a4) + "」"))));
        }
    }
}
