/*
 * Works out which Basic procedure a macro name means, wraps it in a guard function and puts the
 * guard's answer into words. scan_module makes Procedure records from module source;
 * find_procedure and GuardModules work on the list collected from them. The string the guard
 * returns goes through parse_guard_result, whose outcome macro_failure_message turns into the
 * user's text. GuardModules remembers between calls which guards it has handed out.
 */
#include "excel/uno/macro_lookup.hpp"

#include "excel/excel_host.hpp"
#include "excel/uno/engine_messages.hpp"

#include <algorithm>
#include <regex>
#include <sstream>

namespace orvalde::uno {

namespace {

std::string bracket(const std::string& s) { return "「" + s + "」"; }

// Basic compares names without regard to the case of ASCII letters.
std::string lower_ascii(std::string s) {
    // The bytes of a multi-byte UTF-8 character are all outside A to Z, so Japanese names pass
    // through unchanged.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool same_name(const std::string& a, const std::string& b) { return lower_ascii(a) == lower_ascii(b); }

// Empty parts are kept: "Main." gives "Main" and "", and an empty name gives one empty part.
std::vector<std::string> split_at_dots(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// The number of parts decides how much of the qualified name is compared. Four or more parts match
// nothing, so find_procedure reports such a name as not found.
bool matches(const Procedure& procedure, const std::vector<std::string>& parts) {
    switch (parts.size()) {
        case 1:
            return same_name(procedure.name, parts[0]);
        case 2:
            return same_name(procedure.module, parts[0]) && same_name(procedure.name, parts[1]);
        case 3:
            return same_name(procedure.library, parts[0]) && same_name(procedure.module, parts[1]) &&
                   same_name(procedure.name, parts[2]);
        default:
            return false;
    }
}

}  // namespace

std::vector<Procedure> scan_module(const std::string& library, const std::string& module, const std::string& source,
                                   bool library_vba) {
    // Group 4 is the name, which ends at a blank, a tab, an opening parenthesis or the line's end:
    // "Public Sub Main(x)" gives "Main". "End Sub" does not match, as only modifiers may stand
    // before the keyword.
    static const std::regex declaration(
        R"(^[ \t]*((public|private|friend|static|global)[ \t]+)*(sub|function)[ \t]+([^ \t(\r\n]+))",
        std::regex::icase);
    static const std::regex is_private(R"(^[ \t]*((public|friend|static|global)[ \t]+)*private[ \t])",
                                       std::regex::icase);
    static const std::regex vba_option(R"(^[ \t]*option[ \t]+vbasupport[ \t]+1)", std::regex::icase);
    static const std::regex macro_book_itself(R"(\b(thiscomponent|thisworkbook)\b)", std::regex::icase);
    static const std::regex compatible_option(R"(^[ \t]*option[ \t]+compatible\b)", std::regex::icase);
    bool vba = library_vba, compatible = false;
    std::vector<std::pair<std::string, bool>> names;  // and whether its body names the macro book
    // True from a private declaration to the next declaration. Without it, a private procedure's
    // mention of ThisComponent would be charged to the public one listed before it.
    bool in_private = false;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
        // getline cuts at the line feed only, so a source with CRLF line ends leaves a carriage
        // return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch match;
        if (std::regex_search(line, vba_option)) vba = true;
        if (std::regex_search(line, compatible_option)) compatible = true;
        if (std::regex_search(line, match, declaration)) {
            in_private = std::regex_search(line, is_private);
            if (!in_private) names.emplace_back(match[4].str(), false);
        } else if (!in_private && !names.empty() && std::regex_search(line, macro_book_itself)) {
            names.back().second = true;
        }
    }
    std::vector<Procedure> found;
    found.reserve(names.size());
    // The modes are filled in after the whole source is read, so an option line counts for every
    // procedure listed from the module.
    for (auto& [name, names_macro_book] : names)
        found.push_back({library, module, name, vba, vba || compatible, names_macro_book});
    return found;
}

// The result refers into `procedures`, so that list must outlive it and stay unchanged. With Main
// in Module1 and Module2, "Main" has two hits and throws, listing both places, while
// "Module1.Main" has one.
const Procedure& find_procedure(const std::vector<Procedure>& procedures, const std::string& name,
                                const std::string& macro_book_path) {
    const auto parts = split_at_dots(name);
    std::vector<const Procedure*> hits;
    for (const auto& procedure : procedures)
        if (matches(procedure, parts)) hits.push_back(&procedure);
    if (hits.empty())
        throw ExcelError("マクロ" + bracket(name) + "がマクロブック" + bracket(macro_book_path) + "に見つかりません。");
    if (hits.size() > 1) {
        std::string where;
        for (const auto* hit : hits) where += (where.empty() ? "" : "、") + hit->qualified();
        throw ExcelError("マクロ" + bracket(name) + "はマクロブック" + bracket(macro_book_path) +
                         "の複数の場所にあります（" + where + "）。「モジュール名.マクロ名」の形で指定してください。");
    }
    return *hits.front();
}

GuardModules::Guard GuardModules::guard_for(const std::vector<Procedure>& procedures, const Procedure& procedure) {
    const std::string key = lower_ascii(procedure.qualified());
    // A procedure that already has a guard gets the call alone; the empty module name tells
    // install_guard that nothing has to be written.
    if (const auto it = calls_.find(key); it != calls_.end()) return {it->second, {}, {}};
    const std::string module = procedure.vba ? guard_vba_module : guard_basic_module;
    // Numbered over all libraries and modes together. Entries are not removed from calls_, so one
    // GuardModules does not give a number twice.
    const std::string function = "OrvaldeGuard" + std::to_string(calls_.size() + 1);
    // Entered before the source is built, because the loop below writes only procedures found in
    // calls_. `procedure` must be in `procedures` too, or its new guard would be missing from the
    // module.
    calls_.emplace(key, module + "." + function);

    // Every guard of this library and mode, the new one included.
    // Compatible, as VBA mode is, so that it may call a procedure named in
    // Japanese, which the engine's plain Basic does not read.
    std::string source = procedure.vba ? "Option VBASupport 1\n" : "Option Compatible\n";
    for (const auto& other : procedures) {
        const auto it = calls_.find(lower_ascii(other.qualified()));
        if (it == calls_.end() || other.library != procedure.library || other.vba != procedure.vba) continue;
        // The filter leaves only guards of this same module, so the prefix to cut is known:
        // "OrvaldeGuard.OrvaldeGuard2" minus 12 letters and the dot is "OrvaldeGuard2".
        const std::string fn = it->second.substr(module.size() + 1);
        source += "Function " + fn + "() As String\n";
        source += "    On Error GoTo Failed\n";
        source += "    " + other.module + "." + other.name + "\n";
        source += "    " + fn + " = \"OK\"\n";
        // Without this a macro that ended well would run on into Failed and have its "OK"
        // overwritten.
        source += "    Exit Function\n";
        source += "Failed:\n";
        source += "    " + fn + " = \"ERR \" & Err & \": \" & Error$\n";
        source += "End Function\n";
    }
    return {calls_.at(key), module, source};
}

MacroOutcome parse_guard_result(const std::string& text) {
    if (text == "OK") return {MacroOutcome::Kind::ok, {}, {}};
    // An empty text ends here as well, which is what run_macro_on_active_workbook passes when the
    // script returned no string.
    if (!text.starts_with("ERR ")) return {MacroOutcome::Kind::not_run, {}, {}};
    // The message group takes in line breaks, which a dot would not, so a message of several lines
    // stays whole. "ERR 9: Bad index" gives "9" and "Bad index"; a text without a readable number
    // keeps everything after "ERR " as its message.
    static const std::regex shape(R"(^ERR (-?\d+): ?([\s\S]*)$)");
    std::smatch match;
    if (std::regex_match(text, match, shape))
        return {MacroOutcome::Kind::runtime_error, match[1].str(), match[2].str()};
    return {MacroOutcome::Kind::runtime_error, {}, text.substr(4)};
}

std::string macro_failure_message(const std::string& name, const Procedure& procedure, const MacroOutcome& outcome,
                                  const std::vector<Procedure>& procedures) {
    const std::string which = "マクロ" + bracket(name) + "（" + procedure.qualified() + "）";
    if (outcome.kind == MacroOutcome::Kind::runtime_error) {
        // The engine's own exceptions may say no more than where in its
        // sources they were raised, which tells the user nothing.
        std::string said = without_source_locations(outcome.error_message);
        // True when the raw text had a "Message:" part that went away with the source locations.
        // What is left then explains nothing, so the general sentence replaces it.
        const bool message_gone =
            outcome.error_message.find("Message:") != std::string::npos && said.find("Message:") == std::string::npos;
        if (said.empty() || message_gone)
            said = "表計算エンジンがこの操作を受け付けませんでした（最後のシートの削除など、ブックにできない操作です）";
        // Erl would only name the guard's own line, so the line of the fault
        // is not available.
        const std::string hint =
            procedure.names_macro_book
                ? "マクロブックのコードでは ThisComponent（VBA では ThisWorkbook）はマクロブック自身を指します。"
                  "処理中のブックには StarDesktop.CurrentComponent（VBA モードでは ActiveWorkbook）を使ってください。"
                : "";
        return which + "の実行中にエラーが発生しました" +
               (outcome.error_number.empty() ? ": " + said : "（エラー " + outcome.error_number + "）: " + said) +
               (hint.empty() ? "" : "（" + hint + "）");
    }
    // A name in Japanese in a plain Basic module does not compile, and with
    // it no macro of its library runs.
    for (const auto& other : procedures)
        if (other.library == procedure.library && !other.unicode_names &&
            std::any_of(other.name.begin(), other.name.end(), [](char c) { return (c & 0x80) != 0; }))
            return which + "を実行できませんでした。モジュール" + bracket(other.library + "." + other.module) + "の" +
                   bracket(other.name) +
                   "のように ASCII 以外の文字を含む名前は、表計算エンジン (LibreOffice) の Basic では、先頭に "
                   "Option Compatible（または Option VBASupport 1）と書いたモジュールでしか使えません。そのため"
                   "ライブラリ" +
                   bracket(other.library) + "のマクロはどれも実行できません。";
    // No name was found to blame, which is also the case when the caller leaves `procedures`
    // empty, so only general advice remains.
    return which + "を実行できませんでした。モジュールに文法の誤りがないか確かめてください。";
}

}  // namespace orvalde::uno
