/*
 * Lists macros by walking the components of a workbook's VBA project, fetching the text of each
 * standard module and searching it line by line for declarations. Being refused the project and
 * failing while reading it are caught apart, because the user needs different advice for each.
 * Either way an ExcelError leaves the function and no partial list is returned.
 */
#include "excel/com/vba_macros.hpp"

#include "excel/com/book_paths.hpp"
#include "excel/excel_host.hpp"

#include <regex>
#include <sstream>

namespace orvalde::com {

namespace {

// vbext_ComponentType: a standard module (not a class, form or a sheet's module).
constexpr long kStandardModule = 1;

}  // namespace

// Works on single lines with patterns, not a VBA parser. A declaration may have only Public or
// Static before Sub or Function, so "Public Static Function Total(x)" gives Total and a plain "Sub
// Go()" gives Go, as VBA procedures are public by default. "Private Sub" and "End Sub" do not
// match.
std::vector<std::string> public_procedures(const std::string& code) {
    static const std::regex declaration(R"(^[ \t]*((public|static)[ \t]+)*(sub|function)[ \t]+([^ \t(\r\n]+))",
                                        std::regex::icase);
    static const std::regex private_module(R"(^[ \t]*option[ \t]+private[ \t]+module\b)", std::regex::icase);
    std::vector<std::string> names;
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Drops the names already collected too, so the result does not depend on where the option
        // stands.
        if (std::regex_search(line, private_module)) return {};
        std::smatch match;
        if (std::regex_search(line, match, declaration)) names.push_back(match[4].str());
    }
    return names;
}

std::vector<std::string> vba_macros(const Caller& caller, IDispatch* workbook, const std::wstring& path) {
    const std::string what = "マクロブック" + named(path) + "の VBA プロジェクトを読めませんでした";
    Ptr<IDispatch> project;
    try {
        // Stands in its own try so that a failure here is reported as access refused, with the
        // setting to change; the text of the caught error is not passed on.
        project = caller.get_object(workbook, L"VBProject", {}, what);
    } catch (const ExcelError&) {
        throw ExcelError("Excel がマクロブック" + named(path) +
                         "の VBA プロジェクトを読ませないため、マクロの一覧を出せません。一覧に出すには、Excel の"
                         "［ファイル］→［オプション］→［トラスト センター］→［トラスト センターの設定］→"
                         "［マクロの設定］で「VBA プロジェクト オブジェクト モデルへのアクセスを信頼する」を"
                         "オンにしてください。マクロ名を入力すれば、一覧がなくても実行できます。");
    }
    std::vector<std::string> macros;
    try {
        Ptr<IDispatch> components = caller.get_object(project.get(), L"VBComponents", {}, what);
        const long count = caller.get_int(components.get(), L"Count", what);
        for (long i = 1; i <= count; ++i) {
            Variant index = Variant::int32(i);
            Ptr<IDispatch> component = caller.get_object(components.get(), L"Item", {&index}, what);
            if (caller.get_int(component.get(), L"Type", what) != kStandardModule) continue;
            const std::string module = narrow(caller.get_text(component.get(), L"Name", what));
            Ptr<IDispatch> code_module = caller.get_object(component.get(), L"CodeModule", {}, what);
            const long lines = caller.get_int(code_module.get(), L"CountOfLines", what);
            // An empty module has no first line to ask for.
            if (lines <= 0) continue;
            // Lines takes a start line and a number of lines, so 1 and CountOfLines fetch the
            // whole module in one call.
            Variant first = Variant::int32(1);
            Variant all = Variant::int32(lines);
            Variant text;
            caller.call(code_module.get(), L"Lines", DISPATCH_PROPERTYGET, {&first, &all}, text.get(), what);
            if (text->vt != VT_BSTR) continue;
            const std::string code = narrow(std::wstring(text->bstrVal, SysStringLen(text->bstrVal)));
            // The module name keeps procedures of the same name in different modules apart, as in
            // Module1.Go and Module2.Go.
            for (const auto& name : public_procedures(code)) macros.push_back(module + "." + name);
        }
    } catch (const ExcelError& e) {
        // A project locked with a password shows no modules.
        throw ExcelError(std::string(e.what()) + "（パスワードで保護されたプロジェクトのマクロは一覧にできません）");
    }
    return macros;
}

}  // namespace orvalde::com
