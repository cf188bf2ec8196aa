// An out-of-process automation server that stands in for Excel in the
// Windows tests. It implements the part of the object model the COM backend
// calls, behaves as Excel is documented to where the backend must steer
// clear of it, records every call in a journal and fails on request.
//
//   standin_server /regserver <ProgID> <user|machine>   register
//   standin_server /unregserver <ProgID> <user|machine> remove that registration
// (Wine looks classes up for the machine only; Windows takes them per user.)
//   (started by COM with -Embedding)      serve one Application object
//
// A "workbook" is a UTF-8 text file of lines:
//   sheet <name>             a worksheet, in order (none: Sheet1)
//   macro <name>             a macro the book holds
//   fail-macro <name> <text> a macro that raises an error with that text
//   vba-error-macro <name>   a macro that stops on an unhandled VBA error
//                            (Run fails with 0x800A9C68 and no description)
//   slow-macro <name>        a macro that takes two minutes
//   fail-save <text>         saving fails with that text
//   password <pw>            protected: Open asks for the password unless
//                            Password is given; a wrong one fails
//   write-password <pw>      write-reserved: Open asks unless ReadOnly or
//                            WriteResPassword is given; a wrong one fails
//   read-only-recommended    Open asks unless IgnoreReadOnlyRecommended or
//                            ReadOnly is True
//   in-use-by <user>         someone has it open: Open asks unless ReadOnly is
//                            True or Notify False; then it opens read-only
//                            and WriteReservedBy names the user
//   links                    external links: Open asks unless UpdateLinks
//                            is given
//   on-open-msgbox <text>    its Workbook_Open shows a message box
//   msgbox-macro <name> <text>  a macro that shows a message box (owned by
//                            the main window, which it disables) and waits
//   progress-macro <name>    a macro that shows a window of its own (not
//                            modal) for two seconds
//   macro-sets-alerts <name> a macro that sets DisplayAlerts itself: when it
//                            ends, Excel turns alerts on again
//   corrupt                  damaged: Open without CorruptLoad fails (asking
//                            first while alerts are on); with CorruptLoad 1
//                            or 2 it opens repaired (reporting the repair
//                            while alerts are on)
//   calculation manual       saved while Excel calculated manually: the first
//                            workbook opened in an instance sets its mode;
//                            a save writes the mode Excel is in then
// A file whose Zone.Identifier stream (its Mark of the Web) says ZoneId=3 or
// more came from the Internet: Office blocks its macros.
// A file with the read-only attribute opens read-only. Excel's owner file of
// an open workbook ("~$<name>") is not a workbook: opening it fails.
//
// Application.AutomationSecurity starts at 1 (low), as under automation:
// a workbook opened then has its macros enabled and its Workbook_Open runs
// while EnableEvents is True; 3 disables them; 2 asks for a book with code.
// Running a macro appends "ran <book>!<macro> on <active book>/<active
// sheet>" to the active book; saving writes the book's lines to a new file
// that then replaces the workbook's, as Excel saves; saving a book that
// opened read-only asks (Save As).
//
// Where Excel would wait at a dialog, the stand-in journals "prompt" with
// the dialog and fails the call, so that a test sees it instead of hanging.
//
// Environment (COM starts the server from the test's process under Wine):
//   ORVALDE_STANDIN_JOURNAL    the journal file
//   ORVALDE_STANDIN_REJECT_MS  every call is refused (SERVERCALL_REJECTED)
//                              for that long after Excel's start, as while a
//                              sign-in or licence window is up
// Journal lines (UTF-8): <pid>\t<member>\t<argument>
#include "tests/excel/com/standin.hpp"

#include <shellapi.h>

#include <string>

namespace {

using namespace standin;

// {9A8AD8EC-3F99-4F9C-997C-3E34C4BFC08B}
const CLSID kClsid = {0x9a8ad8ec, 0x3f99, 0x4f9c, {0x99, 0x7c, 0x3e, 0x34, 0xc4, 0xbf, 0xc0, 0x8b}};
const wchar_t* kClsidText = L"{9A8AD8EC-3F99-4F9C-997C-3E34C4BFC08B}";

ULONGLONG g_reject_until = 0;

// Refuses every incoming call until g_reject_until.
class RejectingFilter : public IMessageFilter {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IMessageFilter) {
            *out = static_cast<IMessageFilter*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        if (GetTickCount64() >= g_reject_until) return SERVERCALL_ISHANDLED;
        if (!journaled_) journal(L"rejecting");
        journaled_ = true;
        return SERVERCALL_REJECTED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return static_cast<DWORD>(-1); }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

private:
    bool journaled_ = false;
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        journal(L"start");
        wchar_t reject_ms[32];
        if (GetEnvironmentVariableW(L"ORVALDE_STANDIN_REJECT_MS", reject_ms, 32))
            g_reject_until = GetTickCount64() + std::wcstoul(reject_ms, nullptr, 10);
        Object* app = make_application();
        const HRESULT hr = app->QueryInterface(riid, out);
        app->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            object_added();
        else
            object_removed();
        return S_OK;
    }
};

// Where classes are registered: HKEY_CLASSES_ROOT, or the user's own.
HKEY g_root = HKEY_CLASSES_ROOT;
std::wstring g_classes;

bool set_key(const std::wstring& key, const std::wstring& value) {
    HKEY h;
    if (RegCreateKeyExW(g_root, (g_classes + key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

int register_server(const std::wstring& prog_id) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring clsid_key = std::wstring(L"CLSID\\") + kClsidText;
    const bool ok = set_key(clsid_key, L"Orvalde stand-in automation server") &&
                    set_key(clsid_key + L"\\LocalServer32", std::wstring(L"\"") + exe + L"\" /automation") &&
                    set_key(clsid_key + L"\\ProgID", prog_id) && set_key(prog_id + L"\\CLSID", kClsidText);
    return ok ? 0 : 1;
}

int unregister_server(const std::wstring& prog_id) {
    RegDeleteTreeW(g_root, (g_classes + L"CLSID\\" + kClsidText).c_str());
    RegDeleteTreeW(g_root, (g_classes + prog_id).c_str());
    return 0;
}

int serve() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    static RejectingFilter filter;
    CoRegisterMessageFilter(&filter, nullptr);

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvaldeStandInMain";
    RegisterClassW(&wc);
    // A hidden top-level window, as Excel's, that owns its dialogs; message-only
    // where there is no display to create one on.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Stand-in", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (!window)
        window = CreateWindowExW(0, wc.lpszClassName, L"Stand-in", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, HWND_MESSAGE,
                                 nullptr, wc.hInstance, nullptr);
    set_main_window(window);

    static Factory factory;
    DWORD cookie = 0;
    // One process per instance, as Excel.
    if (FAILED(CoRegisterClassObject(kClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie))) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CoRevokeClassObject(cookie);
    journal(L"exit");
    CoUninitialize();
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    const std::wstring prog_id = argc > 2 ? argv[2] : L"Excel.Application";
    if (argc > 3 && std::wstring(argv[3]) == L"user") {
        g_root = HKEY_CURRENT_USER;
        g_classes = L"Software\\Classes\\";
    }
    if (same_text_ignoring_case(command, L"/regserver")) return register_server(prog_id);
    if (same_text_ignoring_case(command, L"/unregserver")) return unregister_server(prog_id);
    return serve();
}
