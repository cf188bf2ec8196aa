/*
 * Opens a workbook in a running Excel so that no question should stop it, and reports why when it
 * can't. open_book first sets the application's alerts and macro security, which must be in place
 * before Open, then opens the file inside with_events_off, sets automatic calculation and last
 * reads whether the book came up read-only. The role given as OpenAs decides the security level,
 * the read-only request and the wording of messages.
 */
#include "excel/com/workbook_open.hpp"

#include "excel/excel_host.hpp"
#include "text/workbook_names.hpp"

#include <fstream>
#include <filesystem>

namespace orvalde::com {

namespace {

// MsoAutomationSecurity.
constexpr long automation_security_low = 1;
constexpr long automation_security_force_disable = 3;
// XlCalculation.
constexpr long calculation_automatic = -4105;

// Given as Password and WriteResPassword: an unprotected workbook ignores
// them, a protected one fails on them at once instead of asking.
const wchar_t* const dummy_password = L"Orvalde:NoPass";

}  // namespace

// An encrypted Office Open XML workbook is stored in a compound file instead of a ZIP package, so
// the first eight bytes tell them apart. Older formats are turned away first because they are
// compound files even without a password. A file that can't be opened or is shorter than eight
// bytes gives false.
bool looks_encrypted(const std::wstring& path) {
    const WorkbookKind kind = workbook_kind_of_path(std::filesystem::path(path));
    if (!is_package(kind) && kind != WorkbookKind::xlsb) return false;
    static constexpr unsigned char compound_file[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8] = {};
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    return std::equal(std::begin(head), std::end(head), std::begin(compound_file));
}

void alerts_off(const Caller& caller, IDispatch* app, const std::string& what) {
    caller.put(app, L"DisplayAlerts", Variant::boolean(false), what);
}

OpenedBook open_book(const Caller& caller, IDispatch* app, const std::wstring& path, OpenAs as) {
    const bool workbook = as != OpenAs::macro_book;  // its code never runs
    const std::string name = "「" + narrow(path) + "」";
    const std::string what = (workbook ? "ブック" : "マクロブック") + name + "を開けませんでした";
    // Again before each open: a macro may have turned them on.
    alerts_off(caller, app, what);
    // The setting belongs to the application, not to a book, so it is written before each open:
    // otherwise the low level used for a macro book would still hold for the next workbook.
    caller.put(app, L"AutomationSecurity",
               Variant::int32(workbook ? automation_security_force_disable : automation_security_low), what);

    Ptr<IDispatch> workbooks = caller.get_object(app, L"Workbooks", {}, what);
    // Workbooks.Open(Filename, UpdateLinks, ReadOnly, Format, Password,
    // WriteResPassword, IgnoreReadOnlyRecommended, Origin, Delimiter,
    // Editable, Notify, Converter, AddToMru)
    Variant filename = Variant::text(path);
    // 0 leaves external links as they are, without asking.
    Variant update_links = Variant::int32(0);
    // Only a target leaves the choice to Excel, so that ReadOnly, read back below, tells whether
    // it could be opened for writing.
    Variant read_only = as == OpenAs::target ? Variant::missing() : Variant::boolean(true);
    Variant password = Variant::text(dummy_password);
    Variant write_password = Variant::text(dummy_password);
    Variant ignore_recommendation = Variant::boolean(true);
    Variant notify = Variant::boolean(false);
    Variant add_to_mru = Variant::boolean(false);
    Variant format = Variant::missing(), origin = Variant::missing(), delimiter = Variant::missing(),
            editable = Variant::missing(), converter = Variant::missing();
    // The arguments go by position, so the order must stay that of the parameters listed above,
    // with missing variants holding the places not used.
    std::vector<Variant*> args = {
        &filename, &update_links, &read_only, &format, &password,  &write_password, &ignore_recommendation,
        &origin,   &delimiter,    &editable,  &notify, &converter, &add_to_mru};

    OpenedBook opened;
    auto open = [&] {
        Variant result;
        Failure failure;
        // The file's bytes are looked at only after Open has failed, to choose the message.
        if (FAILED(caller.try_call(workbooks.get(), L"Open", DISPATCH_METHOD, args, result.get(), failure)))
            caller.fail(looks_encrypted(path)
                            ? (workbook ? "ブック" : "マクロブック") + name +
                                  "はパスワードで保護されているため開けませんでした（パスワードは入力しません）"
                            : what,
                        failure);
        // A call that succeeds without giving an object is a failure too; the code below uses the
        // workbook without checking it again.
        if (result->vt != VT_DISPATCH || !result->pdispVal)
            caller.fail(what, Failure{E_UNEXPECTED, L"Excel が結果を返しませんでした。"});
        // The variant holds a reference of its own; this one is for opened.object, which outlives
        // it.
        result->pdispVal->AddRef();
        opened.object = Ptr<IDispatch>(result->pdispVal);
    };
    with_events_off(caller, app, what, open);
    // Excel takes the mode from the first workbook it opens; a macro may
    // have changed it since.
    try {
        // Excel accepts Calculation only while a workbook is open, so this can't move up to the
        // other settings.
        caller.put(app, L"Calculation", Variant::int32(calculation_automatic),
                   (workbook ? "ブック" : "マクロブック") + name + "を開いたあと、自動計算にできませんでした");
    } catch (const ExcelError&) {
        // Not handed out: closed unchanged here, or with its instance.
        Variant save_changes = Variant::boolean(false);
        // The result of Close is not looked at, so the error that goes on to the caller is the one
        // from setting Calculation.
        Failure ignored;
        with_events_off(caller, app, what, [&] {
            caller.try_call(opened.object.get(), L"Close", DISPATCH_METHOD, {&save_changes}, nullptr, ignored);
        });
        throw;
    }

    opened.read_only = caller.get_bool(opened.object.get(), L"ReadOnly", what);
    // The other roles asked for read-only themselves, so only for a target is it worth finding out
    // who holds the file. If that can't be read, reserved_by stays empty and read_only_message
    // gives its general reason.
    if (opened.read_only && as == OpenAs::target) {
        Variant who;
        Failure ignored;
        if (SUCCEEDED(caller.try_call(opened.object.get(), L"WriteReservedBy", DISPATCH_PROPERTYGET, {}, who.get(),
                                      ignored)) &&
            who->vt == VT_BSTR)
            opened.reserved_by.assign(who->bstrVal, SysStringLen(who->bstrVal));
    }
    return opened;
}

std::string read_only_message(const std::wstring& path, const std::wstring& reserved_by) {
    return "ブック「" + narrow(path) + "」は読み取り専用でしか開けませんでした（" +
           (reserved_by.empty() ? std::string("ほかの人が開いているか、ファイルが読み取り専用です")
                                : narrow(reserved_by) + " さんが使用中です") +
           "）。上書き保存できないため、マクロを実行する前に中止しました。";
}

}  // namespace orvalde::com
