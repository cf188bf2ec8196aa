// The settings files on Windows: libxlsxwriter and libzip take narrow file
// names, which the program's manifest makes UTF-8, so Japanese folders work.
// This program carries the same manifest.
#include "settings/settings.hpp"
#include "settings/xlsx_reader.hpp"
#include "settings/xlsx_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/held_stderr.hpp"
#include "text/utf8.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace orvalde;
using namespace orvalde::settings;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using Cells = std::vector<std::string>;

namespace {

// Wine's ntdll exports wine_get_version and Windows' own does not, so finding the symbol is the
// whole test.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Names without their folder, sorted because directory_iterator promises no order. Comparing the
// whole list makes a leftover temporary file fail a test.
Cells entries(const fs::path& folder) {
    Cells out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(path_to_utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The Japanese paths below pass through narrow strings. Without the manifest this check fails
// first and points at the cause.
TEST(WindowsProgram, NarrowFileNamesAreUtf8) { EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)); }

TEST(XlsxFilesInAJapaneseFolder, WrittenAtomicallyReadBackAndReplacedWhole) {
    const orvalde::testing::TempDir tmp{"orvalde-設定"};
    const fs::path folder = tmp / path_from_utf8("ユーザー 山田/VORTAN");
    fs::create_directories(folder);
    const std::string names = path_to_utf8(folder / "MACROs.xlsx");
    const std::string reference = path_to_utf8(folder / "Setting.xlsx");

    // The empty middle value keeps its row: the third value is read back from A3, not A2.
    xlsx::write_column_a(names, {"集計マクロ", "", "Module1.印"});
    xlsx::write_column_a(reference, {"C:\\Users\\山田\\マクロ\\個人用.xlsb"});
    EXPECT_EQ(xlsx::read_active_sheet_cells(names, {"A1", "A2", "A3"}), (Cells{"集計マクロ", "", "Module1.印"}));
    EXPECT_EQ(xlsx::read_active_sheet_cells(reference, {"A1"}), Cells{"C:\\Users\\山田\\マクロ\\個人用.xlsb"});
    EXPECT_EQ(entries(folder), (Cells{"MACROs.xlsx", "Setting.xlsx"}));  // no temporary file left

    // One value over the earlier three: A3 held "Module1.印" and must now read empty, which shows
    // the file was replaced and not patched cell by cell.
    xlsx::write_column_a(names, {"整形"});
    EXPECT_EQ(xlsx::read_active_sheet_cells(names, {"A1", "A2", "A3"}), (Cells{"整形", "", ""}));
    EXPECT_EQ(entries(folder), (Cells{"MACROs.xlsx", "Setting.xlsx"}));
}

TEST(XlsxFilesInAJapaneseFolder, AFailedWriteNamesTheFileAndKeepsTheOldOne) {
    const orvalde::testing::TempDir tmp{"orvalde-設定"};
    const fs::path folder = tmp / path_from_utf8("設定");
    // A folder with a child in it takes the target's own name, so no file can be put in its place
    // and the write has to fail.
    fs::create_directories(folder / "Setting.xlsx" / "邪魔");
    const std::string reference = path_to_utf8(folder / "Setting.xlsx");
    EXPECT_THAT([&] { xlsx::write_column_a(reference, {"x"}); },
                ThrowsMessage<SettingsError>(HasSubstr("設定ファイル「" + reference + "」を書けません")));
    EXPECT_EQ(entries(folder), Cells{"Setting.xlsx"});
    EXPECT_TRUE(fs::is_directory(folder / "Setting.xlsx" / "邪魔"));
}

// What reaches the process's error stream (descriptor 2) while `body` runs.
std::string error_stream_of(const std::function<void()>& body) {
    // The process id keeps test programs running at the same time from sharing one capture file.
    const fs::path file = fs::temp_directory_path() / ("orvalde-stderr-" + std::to_string(GetCurrentProcessId()));
    // Text buffered before the switch must go to the real stream, not into the capture.
    std::fflush(stderr);
    const int saved = _dup(2);
    // Binary mode keeps "\n" from turning into "\r\n", so callers can compare the text exactly.
    const int capture = _wopen(file.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    // Works on the descriptor rather than on std::cerr, so output a C library sends to stderr is
    // caught too. Descriptor 2 keeps the file open once `capture` is closed.
    _dup2(capture, 2);
    _close(capture);
    body();
    // Flushed while descriptor 2 still points at the file; later, the rest would land on the
    // console and be absent from the result.
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Windows normally refuses to delete a file that is still open.
    in.close();
    fs::remove(file);
    return text;
}

// The writer library's own lines about a file it cannot make stay off the
// console; the failure is said in the program's words, other lines pass.
TEST(XlsxFilesInAJapaneseFolder, AWriteTheLibraryFailsPrintsNothingOfItsOwn) {
    const orvalde::testing::TempDir tmp{"orvalde-設定"};
    // The folder 無い is never made, so the file cannot be created inside it.
    const std::string reference = path_to_utf8(tmp / path_from_utf8("無い/Setting.xlsx"));
    std::string said;
    const std::string printed = error_stream_of([&] {
        // Caught inside the body, so that error_stream_of goes on to restore descriptor 2 and
        // return what was printed.
        try {
            xlsx::write_column_a(reference, {"x"});
        } catch (const SettingsError& e) {
            said = e.what();
        }
        const HeldLibraryLines held;
        // Checks the filter directly: one call writes a line in the library's form, which must
        // vanish, and an ordinary one, which must pass.
        std::fputs("[ERROR][packager.c:1]: raw\nour own line\n", stderr);
    });
    EXPECT_THAT(said, HasSubstr("設定ファイル「" + reference + "」を書けません"));
    EXPECT_EQ(printed, "our own line\n");
}

TEST(XlsxFilesInAJapaneseFolder, ReadsAWorkbookThatAnotherProgramWrote) {
    const orvalde::testing::TempDir tmp{"orvalde-設定"};
    std::string fixtures = ORVALDE_FIXTURES;
    if (fixtures.front() == '/') fixtures = "Z:" + fixtures;  // the build machine's files under Wine
    const fs::path copy = tmp / path_from_utf8("読み取り.xlsx");
    // Copied under a Japanese name, so that reading, too, goes through a non-ASCII path.
    fs::copy_file(path_from_utf8(fixtures + "/calc_number_gap.xlsx"), copy);
    EXPECT_EQ(xlsx::read_active_sheet_cells(path_to_utf8(copy), {"A1", "A2", "A3"}), (Cells{"42", "", "集計マクロ"}));
}

// The program's own settings folder, C:\VORTAN: only inside Wine's private
// prefix, never on a real machine's settings.
TEST(SettingsFilesInTheSettingsFolder, NamesAndReferenceRoundTrip) {
    // The skip returns from the test before the remove_all below, which deletes the settings
    // folder.
    if (!under_wine()) GTEST_SKIP() << "only under Wine, in its private prefix";
    const Locations l = locations();
    std::error_code ec;
    fs::remove_all(path_from_utf8(l.folder), ec);

    // With the folder gone, loading gives three empty names and does not fail.
    EXPECT_EQ(load_macro_names(), (MacroNames{"", "", ""}));
    save_macro_names({"集計", "Module1.整形", ""});
    EXPECT_EQ(load_macro_names(), (MacroNames{"集計", "Module1.整形", ""}));
    store_reference("D:\\共有\\マクロ.xlsm");
    EXPECT_EQ(resolve_macro_book_path(), std::optional<std::string>("D:\\共有\\マクロ.xlsm"));
    clear_reference();
    // With the stored reference cleared, the path falls back to the default book; the folder then
    // holds the names file alone.
    EXPECT_EQ(resolve_macro_book_path(), default_macro_book_path());
    EXPECT_EQ(entries(path_from_utf8(l.folder)), Cells{"MACROs.xlsx"});
    fs::remove_all(path_from_utf8(l.folder), ec);
}
