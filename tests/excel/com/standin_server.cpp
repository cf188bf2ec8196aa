// An out-of-process automation server that stands in for Excel in the
// Windows tests. It implements the part of the object model the COM backend
// calls, records every call in a journal and fails on request.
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
//   fail-save <text>         saving fails with that text
// Running a macro appends "ran <book>!<macro> on <active book>/<active sheet>"
// to the active book; saving writes the book's lines back to its file.
//
// Journal lines (file named by ORVALDE_STANDIN_JOURNAL, UTF-8):
//   <pid>\t<member>\t<argument>
#include "excel/com/com_support.hpp"

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// {9A8AD8EC-3F99-4F9C-997C-3E34C4BFC08B}
const CLSID kClsid = {0x9a8ad8ec, 0x3f99, 0x4f9c, {0x99, 0x7c, 0x3e, 0x34, 0xc4, 0xbf, 0xc0, 0x8b}};
const wchar_t* kClsidText = L"{9A8AD8EC-3F99-4F9C-997C-3E34C4BFC08B}";
// The code Excel gives to most of its own errors.
constexpr HRESULT kExcelError = static_cast<HRESULT>(0x800A03EC);

using orvalde::com::narrow;
using orvalde::com::widen;

bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

void journal(const std::wstring& member, const std::wstring& argument = {}) {
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ORVALDE_STANDIN_JOURNAL", path, MAX_PATH)) return;
    std::ofstream out(std::filesystem::path(path), std::ios::app | std::ios::binary);
    out << GetCurrentProcessId() << '\t' << narrow(member) << '\t' << narrow(argument) << '\n';
}

// An error raised to the caller as Excel raises one: DISP_E_EXCEPTION with
// the code and a description.
struct Raise {
    HRESULT code;
    std::wstring description;
};

// ---------------------------------------------------------------- lifetime

LONG g_objects = 0;
bool g_visible = false;

void maybe_quit() {
    // A visible instance stays for its user after the last release, as
    // Excel does; a hidden one ends.
    if (g_objects == 0 && !g_visible) PostQuitMessage(0);
}

// ---------------------------------------------------------------- the model

struct Book {
    std::wstring full_name;
    std::wstring name;
    std::vector<std::string> lines;  // the file's lines, as saved
    std::vector<std::wstring> sheets;
    std::set<std::wstring> macros;
    std::vector<std::pair<std::wstring, std::wstring>> failing_macros;
    std::wstring save_failure;
    std::size_t active_sheet = 0;
};

struct Model {
    std::vector<std::shared_ptr<Book>> books;
    std::shared_ptr<Book> active;
    bool display_alerts = true;
    HWND window = nullptr;
};
Model g_model;

std::shared_ptr<Book> load_book(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) throw Raise{kExcelError, L"'" + path + L"' が見つかりません。"};
    auto book = std::make_shared<Book>();
    book->full_name = path;
    book->name = path.substr(path.find_last_of(L"\\/") + 1);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        book->lines.push_back(line);
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::wstring rest = space == std::string::npos ? L"" : widen(line.substr(space + 1));
        if (key == "sheet")
            book->sheets.push_back(rest);
        else if (key == "macro")
            book->macros.insert(rest);
        else if (key == "fail-save")
            book->save_failure = rest;
        else if (key == "fail-macro") {
            const auto gap = rest.find(L' ');
            book->failing_macros.emplace_back(rest.substr(0, gap), rest.substr(gap + 1));
        }
    }
    if (book->sheets.empty()) book->sheets.push_back(L"Sheet1");
    return book;
}

// ---------------------------------------------------------------- automation

std::wstring text_arg(VARIANT& v) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantChangeType(&copy, &v, 0, VT_BSTR))) throw Raise{DISP_E_TYPEMISMATCH, L"型が一致しません。"};
    std::wstring s(copy.bstrVal, SysStringLen(copy.bstrVal));
    VariantClear(&copy);
    return s;
}

bool bool_arg(VARIANT& v) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantChangeType(&copy, &v, 0, VT_BOOL))) throw Raise{DISP_E_TYPEMISMATCH, L"型が一致しません。"};
    return copy.boolVal != VARIANT_FALSE;
}

void set_text(VARIANT* result, const std::wstring& s) {
    if (!result) return;
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

void set_bool(VARIANT* result, bool b) {
    if (!result) return;
    result->vt = VT_BOOL;
    result->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
}

void set_int(VARIANT* result, long i) {
    if (!result) return;
    result->vt = VT_I4;
    result->lVal = i;
}

class Object : public IDispatch {
public:
    explicit Object(std::vector<std::wstring> members) : members_(std::move(members)) {
        InterlockedIncrement(&g_objects);
    }
    virtual ~Object() {
        InterlockedDecrement(&g_objects);
        maybe_quit();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (std::size_t m = 0; m < members_.size(); ++m)
                if (same_text_ignoring_case(members_[m], names[i])) ids[i] = static_cast<DISPID>(m + 1);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override {
        if (id < 1 || static_cast<std::size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
        std::vector<VARIANT*> args;  // natural order, named put value excluded
        for (UINT i = params->cArgs; i > params->cNamedArgs; --i) args.push_back(&params->rgvarg[i - 1]);
        VARIANT* put_value = params->cNamedArgs == 1 ? &params->rgvarg[0] : nullptr;
        if (result) VariantInit(result);
        try {
            member(members_[static_cast<std::size_t>(id) - 1], flags, args, put_value, result);
            return S_OK;
        } catch (const Raise& raise) {
            if (info) {
                *info = EXCEPINFO{};
                info->bstrSource = SysAllocString(L"Stand-in Excel");
                info->bstrDescription = SysAllocString(raise.description.c_str());
                info->scode = raise.code;
            }
            return DISP_E_EXCEPTION;
        }
    }

protected:
    virtual void member(const std::wstring& name, WORD flags, std::vector<VARIANT*>& args, VARIANT* put,
                        VARIANT* result) = 0;
    static void set_object(VARIANT* result, Object* object) {
        if (!result) {
            object->Release();
            return;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = object;  // the new object's first reference
    }

private:
    LONG refs_ = 1;
    std::vector<std::wstring> members_;
};

class Worksheet : public Object {
public:
    Worksheet(std::shared_ptr<Book> book, std::size_t index)
        : Object({L"Name", L"Activate", L"Select"}), book_(std::move(book)), index_(index) {}

protected:
    void member(const std::wstring& name, WORD, std::vector<VARIANT*>&, VARIANT*, VARIANT* result) override {
        if (name == L"Name") return set_text(result, book_->sheets[index_]);
        if (g_model.active != book_)
            throw Raise{kExcelError, L"Worksheet クラスの " + name + L" メソッドが失敗しました。"};
        journal(L"Worksheet." + name, book_->name + L"/" + book_->sheets[index_]);
        book_->active_sheet = index_;
    }

private:
    std::shared_ptr<Book> book_;
    std::size_t index_;
};

class Worksheets : public Object {
public:
    explicit Worksheets(std::shared_ptr<Book> book) : Object({L"Count", L"Item"}), book_(std::move(book)) {}

protected:
    void member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT*, VARIANT* result) override {
        if (name == L"Count") return set_int(result, static_cast<long>(book_->sheets.size()));
        if (args.empty()) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        VARIANT& key = *args[0];
        if (key.vt == VT_BSTR) {
            const std::wstring wanted(key.bstrVal, SysStringLen(key.bstrVal));
            for (std::size_t i = 0; i < book_->sheets.size(); ++i)  // any case, as Excel
                if (same_text_ignoring_case(book_->sheets[i], wanted))
                    return set_object(result, new Worksheet(book_, i));
        } else {
            VARIANT index;
            VariantInit(&index);
            if (SUCCEEDED(VariantChangeType(&index, &key, 0, VT_I4)) && index.lVal >= 1 &&
                static_cast<std::size_t>(index.lVal) <= book_->sheets.size())
                return set_object(result, new Worksheet(book_, static_cast<std::size_t>(index.lVal) - 1));
        }
        throw Raise{DISP_E_BADINDEX, L"インデックスが有効範囲にありません。"};
    }

private:
    std::shared_ptr<Book> book_;
};

class Workbook : public Object {
public:
    explicit Workbook(std::shared_ptr<Book> book)
        : Object({L"Name", L"FullName", L"Worksheets", L"Activate", L"Save", L"Close", L"CheckCompatibility"}),
          book_(std::move(book)) {}

protected:
    void member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT* put, VARIANT* result) override {
        auto& books = g_model.books;
        const bool open = std::find(books.begin(), books.end(), book_) != books.end();
        if (!open) throw Raise{static_cast<HRESULT>(0x800A01A8), L"オブジェクトが必要です。"};
        if (name == L"Name") return set_text(result, book_->name);
        if (name == L"FullName") return set_text(result, book_->full_name);
        if (name == L"Worksheets") return set_object(result, new Worksheets(book_));
        if (name == L"CheckCompatibility") {
            if (put) journal(L"Workbook.CheckCompatibility", book_->name + (bool_arg(*put) ? L"=True" : L"=False"));
            return set_bool(result, false);
        }
        journal(L"Workbook." + name, book_->name);
        if (name == L"Activate") {
            g_model.active = book_;
        } else if (name == L"Save") {
            if (!book_->save_failure.empty()) throw Raise{kExcelError, book_->save_failure};
            std::ofstream out(std::filesystem::path(book_->full_name), std::ios::binary | std::ios::trunc);
            for (const auto& line : book_->lines) out << line << '\n';
            if (!out) throw Raise{kExcelError, L"'" + book_->name + L"' を保存できません。"};
        } else if (name == L"Close") {
            if (args.empty() || bool_arg(*args[0])) throw Raise{kExcelError, L"保存するかどうかが指定されていません。"};
            books.erase(std::find(books.begin(), books.end(), book_));
            if (g_model.active == book_) g_model.active = books.empty() ? nullptr : books.back();
        }
    }

private:
    std::shared_ptr<Book> book_;
};

class Workbooks : public Object {
public:
    Workbooks() : Object({L"Open", L"Count", L"Item"}) {}

protected:
    void member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT*, VARIANT* result) override {
        auto& books = g_model.books;
        if (name == L"Count") return set_int(result, static_cast<long>(books.size()));
        if (args.empty()) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        if (name == L"Item") {
            VARIANT index;
            VariantInit(&index);
            if (FAILED(VariantChangeType(&index, args[0], 0, VT_I4)) || index.lVal < 1 ||
                static_cast<std::size_t>(index.lVal) > books.size())
                throw Raise{DISP_E_BADINDEX, L"インデックスが有効範囲にありません。"};
            return set_object(result, new Workbook(books[static_cast<std::size_t>(index.lVal) - 1]));
        }
        // Open(Filename, UpdateLinks, ...): a prompt would stall the run, so
        // UpdateLinks must be given.
        const std::wstring path = text_arg(*args[0]);
        std::wstring update_links = args.size() > 1 ? text_arg(*args[1]) : L"(none)";
        journal(L"Workbooks.Open", path + L" UpdateLinks=" + update_links);
        auto book = load_book(path);
        books.push_back(book);
        g_model.active = book;
        set_object(result, new Workbook(book));
    }
};

// "'<book>'!<macro>" with the apostrophes of the book name doubled.
bool parse_reference(const std::wstring& reference, std::wstring& book, std::wstring& macro) {
    if (reference.empty() || reference[0] != L'\'') return false;
    std::size_t i = 1;
    book.clear();
    while (i < reference.size()) {
        if (reference[i] == L'\'') {
            if (i + 1 < reference.size() && reference[i + 1] == L'\'') {
                book += L'\'';
                i += 2;
                continue;
            }
            break;
        }
        book += reference[i++];
    }
    if (i + 1 >= reference.size() || reference[i] != L'\'' || reference[i + 1] != L'!') return false;
    macro = reference.substr(i + 2);
    return !macro.empty();
}

class Application : public Object {
public:
    Application()
        : Object({L"Visible", L"DisplayAlerts", L"Hwnd", L"Workbooks", L"Run", L"Quit", L"ActiveWorkbook", L"Name"}) {}

protected:
    void member(const std::wstring& name, WORD, std::vector<VARIANT*>& args, VARIANT* put, VARIANT* result) override {
        if (name == L"Name") return set_text(result, L"Microsoft Excel");
        if (name == L"Hwnd") return set_int(result, static_cast<long>(reinterpret_cast<LONG_PTR>(g_model.window)));
        if (name == L"Workbooks") return set_object(result, new Workbooks());
        if (name == L"ActiveWorkbook") {
            if (!g_model.active)
                throw Raise{static_cast<HRESULT>(0x800A005B), L"オブジェクト変数が設定されていません。"};
            return set_object(result, new Workbook(g_model.active));
        }
        if (name == L"Visible" || name == L"DisplayAlerts") {
            bool& flag = name == L"Visible" ? g_visible : g_model.display_alerts;
            if (put) {
                flag = bool_arg(*put);
                journal(L"Application." + name, flag ? L"True" : L"False");
            }
            return set_bool(result, flag);
        }
        if (name == L"Quit") {
            journal(L"Application.Quit");
            g_visible = false;
            return;
        }
        // Run
        if (args.empty()) throw Raise{DISP_E_BADPARAMCOUNT, L"引数の数が正しくありません。"};
        const std::wstring reference = text_arg(*args[0]);
        journal(L"Application.Run", reference);
        std::wstring book_name, macro;
        const auto& books = g_model.books;
        const auto refused = Raise{kExcelError, L"マクロ '" + reference +
                                                    L"' を実行できません。このブックでマクロが使用できないか、"
                                                    L"またはすべてのマクロが無効になっている可能性があります。"};
        if (!parse_reference(reference, book_name, macro)) throw refused;
        const auto book = std::find_if(books.begin(), books.end(), [&](const auto& b) { return b->name == book_name; });
        if (book == books.end()) throw refused;
        for (const auto& [failing, description] : (*book)->failing_macros)
            if (failing == macro) throw Raise{kExcelError, description};
        if (!(*book)->macros.count(macro)) throw refused;
        if (!g_model.active) throw Raise{kExcelError, L"アクティブなブックがありません。"};
        auto& target = *g_model.active;
        target.lines.push_back("ran " + narrow(book_name + L"!" + macro) + " on " + narrow(target.name) + "/" +
                               narrow(target.sheets[target.active_sheet]));
        set_bool(result, true);
    }
};

// ---------------------------------------------------------------- server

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
        auto* app = new Application();
        const HRESULT hr = app->QueryInterface(riid, out);
        app->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&g_objects);
        else {
            InterlockedDecrement(&g_objects);
            maybe_quit();
        }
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
                    set_key(clsid_key + L"\\LocalServer32", std::wstring(L"\"") + exe + L"\"") &&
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

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OrvaldeStandInMain";
    RegisterClassW(&wc);
    // Message-only: there may be no display.
    g_model.window = CreateWindowExW(0, wc.lpszClassName, L"Stand-in", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                     HWND_MESSAGE, nullptr, wc.hInstance, nullptr);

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
