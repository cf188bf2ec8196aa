// The engine backend's macro lookup and guard routines: string work on
// module sources, checked without an engine.
#include "excel/excel_host.hpp"
#include "excel/uno/macro_lookup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvalde::uno {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// Keeps the order of the scan, so that a comparison also checks that order.
std::vector<std::string> names_of(const std::vector<Procedure>& procedures) {
    std::vector<std::string> names;
    for (const auto& p : procedures) names.push_back(p.name);
    return names;
}

TEST(UnoMacroLookup, ScanFindsThePublicSubsAndFunctionsOfAModule) {
    // The first seven lines must be found: they vary the case, the indent (spaces or a tab), the
    // line ending, the modifier and the presence of parentheses, and one name is Japanese. The
    // rest must be passed over: private procedures, even with Public in front, both kinds of Basic
    // comment, a variable whose name begins with "Sub", and End or Exit lines that hold the
    // keyword without declaring anything.
    const std::string source =
        "Sub Plain\n"
        "  sub lower()\r\n"
        "\tPublic Function WithType(x As Integer) As String\n"
        "Static Sub Kept()\n"
        "Friend Function AlsoKept\n"
        "Global Sub Glob\n"
        "Sub 集計()\n"
        "Private Sub Hidden\n"
        "Public Private Sub AlsoHidden\n"
        "' Sub Commented\n"
        "Rem Sub Remark\n"
        "Dim Subtotal As Integer\n"
        "    Subtotal = 1\n"
        "End Sub\n"
        "Exit Function\n";
    // The last argument says whether the library is in VBA mode; here it is not.
    const auto found = scan_module("Standard", "Module1", source, false);
    EXPECT_EQ(names_of(found),
              (std::vector<std::string>{"Plain", "lower", "WithType", "Kept", "AlsoKept", "Glob", "集計"}));
    for (const auto& p : found) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.library, "Standard");
        EXPECT_EQ(p.module, "Module1");
        // Neither the library nor an option line in the source asks for VBA mode.
        EXPECT_FALSE(p.vba);
    }
}

TEST(UnoMacroLookup, ScanTellsVbaModeFromTheModuleOrItsLibrary) {
    // Either source of the mode is enough: the library's flag or the module's own option line. The
    // option counts wherever it stands in the module, but only with the value 1.
    const struct {
        const char* what;
        std::string source;
        bool library_vba;
        bool vba;
    } cases[] = {
        {"plain Basic", "Sub A\nEnd Sub\n", false, false},
        {"module option", "Option VBASupport 1\nSub A\nEnd Sub\n", false, true},
        {"module option in any case, after the procedure", "Sub A\nEnd Sub\n  option vbasupport 1\n", false, true},
        {"option switched off", "Option VBASupport 0\nSub A\nEnd Sub\n", false, false},
        {"library in VBA mode", "Sub A\nEnd Sub\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = scan_module("Standard", "M", c.source, c.library_vba);
        // An assertion that stops the test, since the next line reads the first element.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].vba, c.vba);
    }
}

// Shared by the two lookup tests below. "Common" exists in two libraries, so the plain name is
// ambiguous while a module or library in front settles it; the other names occur once.
const std::vector<Procedure> book = {
    {"Standard", "Basic1", "MarkBasic", false}, {"Standard", "Basic1", "Common", false},
    {"Standard", "Vba1", "MarkVba", true},      {"Extra", "Tools", "Common", false},
    {"Standard", "集計", "印", false},
};

TEST(UnoMacroLookup, NamesAreMatchedPlainOrQualifiedInAnyAsciiCase) {
    // A name may have one, two or three parts, read from the right: procedure, module, library.
    const struct {
        const char* name;
        const char* finds;
    } cases[] = {
        {"MarkBasic", "Standard.Basic1.MarkBasic"},
        {"markBASIC", "Standard.Basic1.MarkBasic"},
        {"basic1.markbasic", "Standard.Basic1.MarkBasic"},
        {"Standard.Vba1.MarkVba", "Standard.Vba1.MarkVba"},
        {"Tools.Common", "Extra.Tools.Common"},
        {"EXTRA.tools.common", "Extra.Tools.Common"},
        {"Basic1.Common", "Standard.Basic1.Common"},
        {"集計.印", "Standard.集計.印"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result carries the spelling of the declaration, not the one typed: "markBASIC" comes
        // back as Standard.Basic1.MarkBasic.
        EXPECT_EQ(find_procedure(book, c.name, "/m/book.ods").qualified(), c.finds);
    }
}

TEST(UnoMacroLookup, AMissingOrAmbiguousNameIsAnErrorNamingTheMacroAndTheBook) {
    // A qualifier that does not fit is not dropped in favour of the plain name: MarkBasic exists,
    // yet "Vba1.MarkBasic" is not found. Neither is a name with a fourth part or one ending in a
    // dot. An ambiguous name lists its candidates in the order of the book.
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"Common", "の複数の場所にあります（Standard.Basic1.Common、Extra.Tools.Common）"},
        {"Nothing", "に見つかりません"},
        {"Vba1.MarkBasic", "に見つかりません"},
        {"Extra.Basic1.MarkBasic", "に見つかりません"},
        {"Standard.Basic1.MarkBasic.More", "に見つかりません"},
        {"MarkBasic.", "に見つかりません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The message quotes the name as typed, so a user can recognise the entry.
        EXPECT_THAT([&] { find_procedure(book, c.name, "/m/book.ods"); },
                    ThrowsMessage<ExcelError>(AllOf(HasSubstr(std::string("マクロ「") + c.name + "」"),
                                                    HasSubstr("マクロブック「/m/book.ods」"), HasSubstr(c.says))));
    }
}

TEST(UnoMacroLookup, GuardsShareAModulePerLibraryAndModeAndAreWrittenOnlyWhenNew) {
    const std::vector<Procedure> all = {
        {"Standard", "Basic1", "First", false},
        {"Standard", "Basic1", "Second", false},
        {"Standard", "Vba1", "InVba", true},
        {"Extra", "Tools", "Elsewhere", false},
    };
    // One object serves the whole test and remembers the guards it has handed out, so the calls
    // below depend on their order: the numbers run from 1 to 4 across all modules and libraries.
    GuardModules guards;

    const auto first = guards.guard_for(all, all[0]);
    // The call names module and function without the library. The function returns its result as
    // text, which parse_guard_result reads: "OK", or "ERR " with the number and the message.
    EXPECT_EQ(first.call, "OrvaldeGuard.OrvaldeGuard1");
    EXPECT_EQ(first.module, "OrvaldeGuard");
    // Compatible, so that it may call a procedure named in Japanese.
    EXPECT_EQ(first.module_source,
              "Option Compatible\n"
              "Function OrvaldeGuard1() As String\n"
              "    On Error GoTo Failed\n"
              "    Basic1.First\n"
              "    OrvaldeGuard1 = \"OK\"\n"
              "    Exit Function\n"
              "Failed:\n"
              "    OrvaldeGuard1 = \"ERR \" & Err & \": \" & Error$\n"
              "End Function\n");

    // Known already: nothing to write.
    const auto again = guards.guard_for(all, all[0]);
    EXPECT_EQ(again.call, first.call);
    // An empty module name tells the caller that the guard is already in place.
    EXPECT_EQ(again.module, "");

    // The module is rewritten with both guards of the library.
    const auto second = guards.guard_for(all, all[1]);
    EXPECT_EQ(second.call, "OrvaldeGuard.OrvaldeGuard2");
    EXPECT_EQ(second.module, "OrvaldeGuard");
    // The first guard must be in the new text too, because the text stands for the whole module;
    // without it the call handed out earlier would find no function.
    EXPECT_THAT(second.module_source, AllOf(HasSubstr("Function OrvaldeGuard1()"), HasSubstr("    Basic1.First\n"),
                                            HasSubstr("Function OrvaldeGuard2()"), HasSubstr("    Basic1.Second\n")));

    // VBA-mode code runs from a VBA-mode guard, apart from the Basic ones.
    const auto vba = guards.guard_for(all, all[2]);
    EXPECT_EQ(vba.call, "OrvaldeGuardVba.OrvaldeGuard3");
    EXPECT_EQ(vba.module, "OrvaldeGuardVba");
    // The number goes on from the Basic guards, and the option comes first in the text, with no
    // Option Compatible before it.
    EXPECT_TRUE(vba.module_source.starts_with("Option VBASupport 1\nFunction OrvaldeGuard3() As String\n"));
    EXPECT_THAT(vba.module_source, AllOf(HasSubstr("    Vba1.InVba\n"), Not(HasSubstr("Basic1."))));

    // Another library gets a module of its own.
    const auto other = guards.guard_for(all, all[3]);
    EXPECT_EQ(other.call, "OrvaldeGuard.OrvaldeGuard4");
    // The module has the same name as the one in Standard but holds only guards for its own
    // library.
    EXPECT_THAT(other.module_source, AllOf(HasSubstr("    Tools.Elsewhere\n"), Not(HasSubstr("Basic1."))));
}

TEST(UnoMacroLookup, TheGuardsResultTellsHowTheMacroEnded) {
    using Kind = MacroOutcome::Kind;
    // The number ends at the first colon and the message is what follows, line breaks included; it
    // may be empty, as in "ERR 91:". Without a number, all the text after "ERR " becomes the
    // message. "OK" must match in exact case: any text that is neither form counts as not run.
    const struct {
        std::string text;
        Kind kind;
        const char* number;
        const char* message;
    } cases[] = {
        {"OK", Kind::ok, "", ""},
        {"ERR 11: Division by zero.", Kind::runtime_error, "11", "Division by zero."},
        {"ERR -1: minus", Kind::runtime_error, "-1", "minus"},
        {"ERR 91:", Kind::runtime_error, "91", ""},
        {"ERR 5: two\nlines", Kind::runtime_error, "5", "two\nlines"},
        {"ERR no number", Kind::runtime_error, "", "no number"},
        // A guard that did not run at all (the module does not compile)
        // returns nothing.
        {"", Kind::not_run, "", ""},
        {"ok", Kind::not_run, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto outcome = parse_guard_result(c.text);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.error_number, c.number);
        EXPECT_EQ(outcome.error_message, c.message);
    }
}

TEST(UnoMacroLookup, FailureMessagesNameTheMacroAndWhereItLives) {
    const Procedure divide{"Standard", "Basic1", "Divide", false};
    using Kind = MacroOutcome::Kind;
    // The name appears twice on purpose: first as the user typed it, then qualified as declared.
    // The next case types "divide" in lower case to show the difference, and its empty number
    // drops the bracketed error code.
    EXPECT_EQ(
        macro_failure_message("Divide", divide, {Kind::runtime_error, "11", "Division by zero."}),
        "マクロ「Divide」（Standard.Basic1.Divide）の実行中にエラーが発生しました（エラー 11）: Division by zero.");
    EXPECT_EQ(macro_failure_message("divide", divide, {Kind::runtime_error, "", "odd"}),
              "マクロ「divide」（Standard.Basic1.Divide）の実行中にエラーが発生しました: odd");
    // An engine exception that says only where in the engine's sources it arose.
    EXPECT_EQ(macro_failure_message("Divide", divide,
                                    {Kind::runtime_error, "1",
                                     "An exception occurred \nType: com.sun.star.uno.RuntimeException\n"
                                     "Message: at ./sc/source/ui/unoobj/docuno.cxx:3834."}),
              "マクロ「Divide」（Standard.Basic1.Divide）の実行中にエラーが発生しました（エラー 1）: "
              "表計算エンジンがこの操作を受け付けませんでした（最後のシートの削除など、ブックにできない操作です）");
    // With no result from the guard there is no number or message to show, so the text points to
    // the module's syntax instead.
    EXPECT_EQ(macro_failure_message("Divide", divide, {Kind::not_run, "", ""}),
              "マクロ「Divide」（Standard.Basic1.Divide）を実行できませんでした。"
              "モジュールに文法の誤りがないか確かめてください。");
}

}  // namespace
}  // namespace orvalde::uno
