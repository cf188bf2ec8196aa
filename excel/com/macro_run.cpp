#include "excel/com/macro_run.hpp"

#include "excel/com/book_paths.hpp"
#include "excel/excel_host.hpp"

namespace orvalde::com {

namespace {

// What Application.Run returns for a macro that stopped on an unhandled VBA
// runtime error; Excel gives no description with it.
constexpr HRESULT vba_runtime_error = static_cast<HRESULT>(0x800A9C68);

}  // namespace

void run_macro(const Caller& caller, IDispatch* app, const std::wstring& book_name, const std::string& macro,
               const std::wstring& macro_book_path, const std::wstring& target_path) {
    // "'<book>'!<macro>", the book's apostrophes doubled.
    std::wstring reference = L"'";
    for (const wchar_t c : book_name) {
        if (c == L'\'') reference += L'\'';
        reference += c;
    }
    reference += L"'!" + widen(macro);
    Variant argument = Variant::text(reference);
    Variant result;
    Failure failure;
    if (SUCCEEDED(caller.try_call(app, L"Run", DISPATCH_METHOD, {&argument}, result.get(), failure))) return;
    if (failure.hr == vba_runtime_error && failure.description.empty())
        throw ExcelError(
            "マクロ「" + macro + "」が" + (target_path.empty() ? std::string() : "ブック" + named(target_path) + "の") +
            "処理中にエラーで停止しました（マクロブック" + named(macro_book_path) +
            "）。マクロの中で実行時エラーが起き、マクロがそれを処理しませんでした。(HRESULT " + hex(failure.hr) + ")");
    caller.fail("マクロ「" + macro + "」を実行できませんでした（マクロブック" + named(macro_book_path) + "）", failure);
}

}  // namespace orvalde::com
