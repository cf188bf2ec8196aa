/*
 * Calls Application.Run with a quoted reference to the macro while a DialogWatch looks on from its
 * own thread, then turns the outcome into a return or an ExcelError. The outcomes are tested from
 * the most specific cause to the least: a dialog left open, success, an unhandled VBA error, any
 * other failure.
 */
#include "excel/com/macro_run.hpp"

#include "excel/com/book_paths.hpp"
#include "excel/com/dialog_watch.hpp"
#include "excel/com/workbook_open.hpp"
#include "excel/excel_host.hpp"

namespace orvalde::com {

namespace {

// What Application.Run returns for a macro that stopped on an unhandled VBA
// runtime error; Excel gives no description with it.
constexpr HRESULT vba_runtime_error = static_cast<HRESULT>(0x800A9C68);

}  // namespace

void run_macro(const Caller& caller, IDispatch* app, const std::wstring& book_name, const std::string& macro,
               const std::wstring& macro_book_path, const std::wstring& target_path, const MacroWatch& watch) {
    // "'<book>'!<macro>", the book's apostrophes doubled.
    std::wstring reference = L"'";
    // A book It's.xlsm with the macro Module1.Go gives 'It''s.xlsm'!Module1.Go; a single
    // apostrophe would close the quoted name early.
    for (const wchar_t c : book_name) {
        if (c == L'\'') reference += L'\'';
        reference += c;
    }
    reference += L"'!" + widen(macro);
    Variant argument = Variant::text(reference);
    Variant result;
    Failure failure;
    const std::string on_target = target_path.empty() ? std::string() : "ブック" + named(target_path) + "の";
    std::wstring dialog;
    HRESULT hr = S_OK;
    {
        // The end of this block joins the watching thread, so the process can't be ended by it
        // while the outcome is being handled below.
        DialogWatch dialogs(watch.pid, watch.main_window, watch.grace, watch.end);
        hr = caller.try_call(app, L"Run", DISPATCH_METHOD, {&argument}, result.get(), failure);
        dialog = dialogs.dialog();
    }
    // Tested before hr, since ending Excel can make Run itself fail, and that error would hide the
    // cause.
    if (!dialog.empty()) {
        // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
        const auto seconds = std::to_string((watch.grace.count() + 500) / 1000);
        throw ExcelError(
            "マクロ「" + macro + "」が" + on_target + "処理中にダイアログ「" + narrow(dialog) + "」を開いたまま " +
            seconds + " 秒たっても閉じられなかったため、Excel を終了しました（マクロブック" + named(macro_book_path) +
            "）。このブックは保存していません。答えを待つ画面（MsgBox など）を出さないようにマクロを直してください。");
    }
    if (SUCCEEDED(hr)) {
        alerts_off(caller, app, "マクロ「" + macro + "」のあと、Excel の警告表示を切れませんでした");
        return;
    }
    if (failure.hr == vba_runtime_error && failure.description.empty())
        throw ExcelError("マクロ「" + macro + "」が" + on_target + "処理中にエラーで停止しました（マクロブック" +
                         named(macro_book_path) +
                         "）。マクロの中で実行時エラーが起き、マクロがそれを処理しませんでした。(HRESULT " +
                         hex(failure.hr) + ")");
    caller.fail("マクロ「" + macro + "」を実行できませんでした（マクロブック" + named(macro_book_path) + "）", failure);
}

}  // namespace orvalde::com
