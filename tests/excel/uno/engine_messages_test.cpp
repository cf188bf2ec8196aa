// The engine backend's messages for failed opens and saves: built from the
// engine's codes, checked without an engine.
#include "excel/uno/engine_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace orvalde::uno {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks, by tables of inputs and expected results, how engine codes and texts become something a
// user can read. Two tests turn the engine's numeric codes into a Trouble, two clean up raw text
// (source locations, lock file contents), and the last two build whole messages for failed opens
// and saves from a reason and an engine text. Each loop sets a trace for its row and uses EXPECT
// checks, so a failing row is identified and the rows after it still run.
std::string hex(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// The upper digits alone don't settle the result: 0x4B0B and 0x4B2A mean encrypted while 0x4B04 is
// general, and 0x81F is a long name while 0x81A is general. Bits set above the code must not
// matter either, so 0x909, 0x80000909 and 0x04000909 all give no_space.
TEST(UnoEngineMessages, ErrorCodesAreReadByTheirKindNotTheirText) {
    const struct {
        std::uint32_t code;
        Trouble trouble;
    } cases[] = {
        {0x0, Trouble::none},
        {0x909, Trouble::no_space},       // out of space
        {0x80000909, Trouble::no_space},  // ... as a warning
        {0x04000909, Trouble::no_space},  // ... with a message of its own attached
        {0x11B, Trouble::aborted},        // a question answered with cancel
        {0x507, Trouble::access_denied},  // access denied
        {0x525, Trouble::access_denied},  // write protected
        {0x518, Trouble::access_denied},  // invalid access
        {0x81F, Trouble::name_too_long},  // name too long
        {0x302, Trouble::not_found},      // does not exist
        {0x31C, Trouble::not_found},      // its folder does not exist
        {0x708, Trouble::locked},         // lock violation
        {0xF15, Trouble::wrong_format},   // wrong format
        {0xF26, Trouble::wrong_format},   // broken package
        {0x4B0B, Trouble::encrypted},     // wrong password
        {0x4B2A, Trouble::encrypted},     // no password given
        {0x4B04, Trouble::general},       // load failed
        {0x20D, Trouble::general},        // general I/O error
        {0x81A, Trouble::general},        // invalid parameter
    };
    for (const auto& c : cases) {
        // The failure output shows the two Trouble values but not the code, so the trace adds it
        // in the same hex form as the table.
        SCOPED_TRACE(hex(c.code));
        EXPECT_EQ(trouble_of_error_code(c.code), c.trouble);
    }
}

// These codes have a numbering of their own and can't be passed to trouble_of_error_code: 0 is
// aborted here, but none there.
TEST(UnoEngineMessages, IoErrorCodesAreReadByTheirKind) {
    const struct {
        int code;
        Trouble trouble;
    } cases[] = {
        {0, Trouble::aborted},    {1, Trouble::access_denied},  {33, Trouble::access_denied},
        {27, Trouble::no_space},  {21, Trouble::name_too_long}, {22, Trouble::not_found},
        {23, Trouble::not_found}, {19, Trouble::locked},        {34, Trouble::wrong_format},
        {12, Trouble::general},   {8, Trouble::general},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(trouble_of_io_error(c.code), c.trouble);
    }
}

// A location is a source path with a line number, and perhaps a column, so "notes.h" without a
// number stays. The word "at" before it goes too, and the gap closes to one blank: "first at
// a/b.hxx:1 then at c/d.cpp:22" becomes "first then". A "Message:" label stays when other text
// follows it.
TEST(UnoEngineMessages, SourceLocationsAreTakenOutOfEngineTexts) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"at ./sfx2/source/doc/docfile.cxx:1064", ""},
        {"SfxBaseModel::storeSelf: 0x909 at ./sfx2/source/doc/sfxbasemodel.cxx:1693", "SfxBaseModel::storeSelf: 0x909"},
        {"/build/libreoffice/sc/source/ui/docshell/docsh.cxx:120:7: no filter found", "no filter found"},
        {"first at a/b.hxx:1 then at c/d.cpp:22", "first then"},
        {"Division by zero.", "Division by zero."},
        {"ファイル「Book1.xlsx」が見つかりません", "ファイル「Book1.xlsx」が見つかりません"},
        {"see the file notes.h", "see the file notes.h"},
        // A label left with nothing once the location is out goes too.
        {"Message: at ./sc/source/ui/unoobj/docuno.cxx:3834.", ""},
        {"Type: com.sun.star.uno.RuntimeException\nMessage: at ./sc/source/ui/unoobj/docuno.cxx:3834.\n",
         "Type: com.sun.star.uno.RuntimeException"},
        {"Message: the sheet is protected at ./sc/x.cxx:1", "Message: the sheet is protected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(without_source_locations(c.text), c.shown);
    }
}

// The content is split at commas, and "\," is a comma inside a field. The first field is the
// user's name, the second the system user that stands in when the name is empty, and the fourth
// the time shown in brackets. Without a time the brackets go. With neither name the result is
// empty, even if host and time are there.
TEST(UnoEngineMessages, TheLockFileTellsWhoHasTheWorkbookOpen) {
    const struct {
        const char* content;
        const char* user;
    } cases[] = {
        {"他の人,other,otherhost,15.12.2026 08:00,file:///home/other/.config/libreoffice/4;",
         "他の人 ( 15.12.2026 08:00 )"},
        // An engine with no name in its profile: the system user.
        {",root,vm,15.12.2026 10:45,file:///tmp/orvalde-uno-1-1-1/profile;", "root ( 15.12.2026 10:45 )"},
        {"Yamada\\, Taro,yt,host,01.01.2027 09:00,file:///x;", "Yamada, Taro ( 01.01.2027 09:00 )"},
        {"山田,yamada,host,,file:///x;", "山田"},
        {",,host,01.01.2027 09:00,;", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(lock_file_user(c.content), c.user);
    }
}

// Shared by the two tests below. It carries a source location on purpose, so that their check for
// ".cxx" shows the location has been taken out before the text reaches the user.
const std::string engine_text = "SfxBaseModel::storeSelf: 0x909 at ./sfx2/source/doc/sfxbasemodel.cxx:1693";

// Every row passes the same engine text, but only engine_error expects it quoted, without its
// location. The other reasons are told in words of their own.
TEST(UnoEngineMessages, OpenFailuresNameTheFileAndSayWhatItIs) {
    using Reason = OpenFailure::Reason;
    const struct {
        Reason reason;
        // A fragment of the message, so wording outside it can change without breaking the row.
        // Most begin with the particle that follows the closing bracket of the file name.
        const char* says;
    } cases[] = {
        {Reason::encrypted, "はパスワードで保護されているため開けません"},
        {Reason::lock_file_name_too_long, "はファイル名が長すぎるため、表計算エンジンがロックファイルを作れず"},
        {Reason::lock_file_folder_unwritable, "のあるフォルダーに書き込めないため"},
        {Reason::lock_file_unusable, "のロックファイルを表計算エンジンが作れないか読めない"},
        {Reason::access_denied, "を読み取る権限がない"},
        {Reason::not_a_workbook, "はブックとして開けません（表計算のファイルではないか、壊れています）"},
        {Reason::engine_error, "を開けませんでした（表計算エンジンのメッセージ: SfxBaseModel::storeSelf: 0x909）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_THAT(open_failure_message("/w/帳簿.xlsx", {c.reason, engine_text}),
                    AllOf(StartsWith("「/w/帳簿.xlsx」"), HasSubstr(c.says), Not(HasSubstr(".cxx")), EndsWith("。")));
    }
}

TEST(UnoEngineMessages, SaveFailuresNameTheFileAndSayWhetherItIsUnchanged) {
    using Reason = SaveFailure::Reason;
    const struct {
        Reason reason;
        // Whether the file on disk is still as it was. no_space is listed with both values to show
        // that the same reason gets the extra sentence only when this is true.
        bool unchanged;
        const char* says;
    } cases[] = {
        {Reason::no_space, true,
         "を保存できませんでした。ディスクの空き容量が足りません。ディスク上のファイルは元のままです。"},
        {Reason::no_space, false, "を保存できませんでした。ディスクの空き容量が足りません。"},
        {Reason::access_denied, true,
         "ファイルかフォルダーに書き込む権限がありません。ディスク上のファイルは元のままです。"},
        {Reason::folder_unwritable, false, "のあるフォルダーに書き込めないため、保存できません"},
        {Reason::file_unwritable, false, "は書き込みが禁止されたファイルのため、保存できません"},
        {Reason::read_only, false, "は読み取り専用で開かれているため保存できません。"},
        {Reason::engine_error, true,
         "を保存できませんでした（表計算エンジンのメッセージ: SfxBaseModel::storeSelf: 0x909）。"
         "ディスク上のファイルは元のままです。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string message = save_failure_message("/w/帳簿.xlsx", {c.reason, engine_text, c.unchanged});
        EXPECT_THAT(message, AllOf(StartsWith("ブック「/w/帳簿.xlsx」"), HasSubstr(c.says), Not(HasSubstr(".cxx"))));
        // Finding the fragment isn't enough for a row with unchanged false, since it would also
        // match a message that goes on to promise an untouched file. This compares both ways: the
        // promise must be there when true and absent when false.
        EXPECT_EQ(message.find("元のまま") != std::string::npos, c.unchanged);
    }
}

}  // namespace
}  // namespace orvalde::uno
