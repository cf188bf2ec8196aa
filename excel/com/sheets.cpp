/*
 * Lists a workbook's worksheets and activates one by its exact name. Both jobs go through the
 * Worksheets collection, which counts from 1 and leaves out chart sheets. Activation asks for the
 * name directly first and walks the collection only when the sheet it gets is spelled differently.
 */
#include "excel/com/sheets.hpp"

#include "excel/com/book_paths.hpp"
#include "excel/excel_host.hpp"

namespace orvalde::com {

std::vector<std::string> sheet_names(const Caller& caller, IDispatch* workbook, const std::wstring& path) {
    const std::string what = "ブック" + named(path) + "のシート名を読めませんでした";
    Ptr<IDispatch> sheets = caller.get_object(workbook, L"Worksheets", {}, what);
    const long count = caller.get_int(sheets.get(), L"Count", what);
    std::vector<std::string> names;
    for (long i = 1; i <= count; ++i) {
        Variant index = Variant::int32(i);
        Ptr<IDispatch> sheet = caller.get_object(sheets.get(), L"Item", {&index}, what);
        names.push_back(narrow(caller.get_text(sheet.get(), L"Name", what)));
    }
    return names;
}

void activate_sheet(const Caller& caller, IDispatch* workbook, const std::wstring& path, const std::string& name) {
    const std::string what = "シート「" + name + "」をブック" + named(path) + "で選択できませんでした";
    Ptr<IDispatch> sheets = caller.get_object(workbook, L"Worksheets", {}, what);
    // Excel finds sheets regardless of case; the name must match exactly.
    const std::wstring wanted = widen(name);
    Variant key = Variant::text(wanted);
    Ptr<IDispatch> sheet = caller.get_object(sheets.get(), L"Item", {&key}, what);
    // Asked for "Data", Item can return a sheet named "DATA". That one is dropped and the names
    // are compared one by one, so a difference in case ends in the error below, not in activating
    // the wrong sheet. The loop stops at the first match because sheet is then set.
    if (caller.get_text(sheet.get(), L"Name", what) != wanted) {
        sheet.reset();
        const long count = caller.get_int(sheets.get(), L"Count", what);
        for (long i = 1; i <= count && !sheet; ++i) {
            Variant index = Variant::int32(i);
            Ptr<IDispatch> candidate = caller.get_object(sheets.get(), L"Item", {&index}, what);
            if (caller.get_text(candidate.get(), L"Name", what) == wanted) sheet = candidate;
        }
        if (!sheet)
            throw ExcelError("シート「" + name + "」がブック" + named(path) +
                             "にありません（シート名は大文字・小文字まで一致する必要があります）");
    }
    caller.call(sheet.get(), L"Activate", DISPATCH_METHOD, {}, nullptr, what);
}

}  // namespace orvalde::com
