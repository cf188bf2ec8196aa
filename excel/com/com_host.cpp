#include "excel/com/com_host.hpp"

#include "excel/com/com_support.hpp"
#include "excel/com/message_filter.hpp"
#include "text/utf8.hpp"

#include <cstdio>
#include <filesystem>
#include <map>

namespace orvalde {

namespace {

using com::Failure;
using com::Ptr;
using com::Variant;

std::string hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

bool is_busy(HRESULT hr) { return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER; }

bool is_gone(HRESULT hr) {
    return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED || hr == RPC_E_SERVER_DIED_DNE ||
           hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring absolute_path(const std::string& utf8) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path_from_utf8(utf8), ec);
    return ec ? com::widen(utf8) : p.wstring();
}

bool has_xls_extension(const std::wstring& path) {
    return path.size() >= 4 && same_path(path.substr(path.size() - 4), L".xls");
}

class ComHost final : public ExcelHost {
public:
    explicit ComHost(const ComHostOptions& options);
    ~ComHost() override;

    InstanceHandle start_instance() override;
    void set_visible(InstanceHandle instance, bool visible) override;
    void set_display_alerts(InstanceHandle instance, bool on) override;
    WorkbookHandle open_workbook(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle macro_book(InstanceHandle instance, const std::string& path) override;
    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override;
    void select_sheet(WorkbookHandle workbook, const std::string& name) override;
    void run_macro(WorkbookHandle macro_book, const std::string& name) override;
    void save_workbook(WorkbookHandle workbook) override;
    void close_workbook(WorkbookHandle workbook) override;
    void kill_instance(InstanceHandle instance) override;

private:
    struct Instance {
        Ptr<IDispatch> app;
        DWORD pid = 0;
        HANDLE process = nullptr;  // held from start to end, so the id cannot be reused
    };
    struct Book {
        std::uint32_t instance = 0;
        Ptr<IDispatch> object;
        std::wstring full_name;
    };

    Instance& instance_of(InstanceHandle handle);
    Book& book_of(WorkbookHandle handle);
    WorkbookHandle add_book(std::uint32_t instance, Ptr<IDispatch> object, std::wstring full_name);

    // Throws the ExcelError for a failed step: `what` says what could not be
    // done; Excel's description and the HRESULT follow.
    [[noreturn]] void fail(const std::string& what, const Failure& failure) const;

    // Calls that throw with `what` on failure.
    void call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args, VARIANT* result,
              const std::string& what) const;
    Ptr<IDispatch> get_object(IDispatch* object, const wchar_t* name, std::vector<Variant*> args,
                              const std::string& what) const;
    std::wstring get_text(IDispatch* object, const wchar_t* name, const std::string& what) const;
    long get_int(IDispatch* object, const wchar_t* name, const std::string& what) const;

    ComHostOptions options_;
    std::wstring prog_id_;
    bool com_initialized_ = false;
    com::BusyRetryFilter* filter_ = nullptr;
    IMessageFilter* previous_filter_ = nullptr;
    bool filter_registered_ = false;
    std::map<std::uint32_t, Instance> instances_;
    std::map<std::uint32_t, Book> books_;
    std::uint32_t next_instance_ = 1;
    std::uint32_t next_book_ = 1;
};

ComHost::ComHost(const ComHostOptions& options) : options_(options), prog_id_(com::widen(options.prog_id)) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialized_ = SUCCEEDED(hr);  // S_FALSE too: it must be balanced
    filter_ = new com::BusyRetryFilter(static_cast<DWORD>(options.busy_timeout.count()));
    // Only a single-threaded apartment has a message filter; elsewhere
    // rejected calls simply fail.
    filter_registered_ = SUCCEEDED(CoRegisterMessageFilter(filter_, &previous_filter_));
}

ComHost::~ComHost() {
    std::vector<std::uint32_t> live;
    for (const auto& [id, _] : instances_) live.push_back(id);
    for (const auto id : live) {
        try {
            kill_instance(InstanceHandle{id});
        } catch (...) {
        }
    }
    if (filter_registered_) {
        IMessageFilter* ours = nullptr;
        CoRegisterMessageFilter(previous_filter_, &ours);
        if (ours) ours->Release();
        if (previous_filter_) previous_filter_->Release();
    }
    filter_->Release();
    if (com_initialized_) CoUninitialize();
}

[[noreturn]] void ComHost::fail(const std::string& what, const Failure& failure) const {
    std::wstring description = failure.description;
    if (is_busy(failure.hr)) {
        description = L"Excel が処理中のため応答しません（ダイアログが開いているか、セルを編集中です）。" +
                      std::to_wstring(options_.busy_timeout.count() / 1000) +
                      L" 秒待ちましたが受け付けられませんでした。";
    } else if (is_gone(failure.hr)) {
        description = L"Excel が終了したか、応答しなくなりました。";
    } else if (failure.hr == DISP_E_UNKNOWNNAME) {
        description = L"Excel にこの操作がありません。";
    } else if (description.empty()) {
        description = com::system_message(failure.hr);
    }
    std::string message = what + "。";
    if (!description.empty()) message += com::narrow(description) + " ";
    message += "(HRESULT " + hex(failure.hr) + ")";
    throw ExcelError(message);
}

void ComHost::call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant*> args, VARIANT* result,
                   const std::string& what) const {
    Failure failure;
    if (FAILED(com::invoke(object, name, flags, std::move(args), result, failure))) fail(what, failure);
}

Ptr<IDispatch> ComHost::get_object(IDispatch* object, const wchar_t* name, std::vector<Variant*> args,
                                   const std::string& what) const {
    Variant result;
    call(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(args), result.get(), what);
    if (result->vt != VT_DISPATCH || !result->pdispVal)
        fail(what, Failure{E_UNEXPECTED, L"Excel が結果を返しませんでした。"});
    result->pdispVal->AddRef();
    return Ptr<IDispatch>(result->pdispVal);
}

std::wstring ComHost::get_text(IDispatch* object, const wchar_t* name, const std::string& what) const {
    Variant result;
    call(object, name, DISPATCH_PROPERTYGET, {}, result.get(), what);
    if (FAILED(VariantChangeType(result.get(), result.get(), 0, VT_BSTR))) fail(what, Failure{DISP_E_TYPEMISMATCH, {}});
    return std::wstring(result->bstrVal, SysStringLen(result->bstrVal));
}

long ComHost::get_int(IDispatch* object, const wchar_t* name, const std::string& what) const {
    Variant result;
    call(object, name, DISPATCH_PROPERTYGET, {}, result.get(), what);
    if (FAILED(VariantChangeType(result.get(), result.get(), 0, VT_I4))) fail(what, Failure{DISP_E_TYPEMISMATCH, {}});
    return result->lVal;
}

ComHost::Instance& ComHost::instance_of(InstanceHandle handle) {
    const auto it = instances_.find(handle.id);
    if (it == instances_.end())
        throw ExcelError("Excel のインスタンス（" + std::to_string(handle.id) + "）はもうありません");
    return it->second;
}

ComHost::Book& ComHost::book_of(WorkbookHandle handle) {
    const auto it = books_.find(handle.id);
    if (it == books_.end() || it->second.instance != handle.instance)
        throw ExcelError("ブック（" + std::to_string(handle.id) + "）はもう開かれていません");
    instance_of(InstanceHandle{handle.instance});
    return it->second;
}

WorkbookHandle ComHost::add_book(std::uint32_t instance, Ptr<IDispatch> object, std::wstring full_name) {
    const std::uint32_t id = next_book_++;
    books_.emplace(id, Book{instance, std::move(object), std::move(full_name)});
    return WorkbookHandle{instance, id};
}

InstanceHandle ComHost::start_instance() {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(prog_id_.c_str(), &clsid);
    if (FAILED(hr))
        throw ExcelError(
            "Microsoft Excel が見つかりません。Excel がインストールされていないか、正しく登録されていません（" +
            options_.prog_id + "）。(HRESULT " + hex(hr) + ")");
    // A process of our own, never the user's running Excel.
    Ptr<IDispatch> app;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, reinterpret_cast<void**>(app.put()));
    if (FAILED(hr)) fail("Excel を起動できませんでした", Failure{hr, {}});

    Instance instance;
    instance.app = app;
    try {
        const long hwnd = get_int(app.get(), L"Hwnd", "Excel のウィンドウを取得できませんでした");
        GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwnd)), &instance.pid);
        if (instance.pid == 0)
            fail("Excel のプロセスを特定できませんでした", Failure{HRESULT_FROM_WIN32(GetLastError()), {}});
        instance.process =
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, instance.pid);
        if (!instance.process)
            fail("Excel のプロセス（ID " + std::to_string(instance.pid) + "）を開けませんでした",
                 Failure{HRESULT_FROM_WIN32(GetLastError()), {}});
        // Left visible, so that a dialog raised by a macro or by Excel can be
        // seen and answered; start-up hides its own instance.
        Variant on = Variant::boolean(true);
        call(app.get(), L"Visible", DISPATCH_PROPERTYPUT, {&on}, nullptr, "Excel を表示できませんでした");
    } catch (const ExcelError&) {
        if (instance.process) {
            app.reset();
            instance.app.reset();
            TerminateProcess(instance.process, 1);
            WaitForSingleObject(instance.process, 10000);
            CloseHandle(instance.process);
        } else {
            Failure ignored;
            com::invoke(app.get(), L"Quit", DISPATCH_METHOD, {}, nullptr, ignored);
        }
        throw;
    }
    const std::uint32_t id = next_instance_++;
    instances_.emplace(id, std::move(instance));
    return InstanceHandle{id};
}

void ComHost::set_visible(InstanceHandle handle, bool visible) {
    Instance& instance = instance_of(handle);
    Variant flag = Variant::boolean(visible);
    call(instance.app.get(), L"Visible", DISPATCH_PROPERTYPUT, {&flag}, nullptr,
         visible ? "Excel を表示できませんでした" : "Excel を非表示にできませんでした");
}

void ComHost::set_display_alerts(InstanceHandle handle, bool on) {
    Instance& instance = instance_of(handle);
    Variant flag = Variant::boolean(on);
    call(instance.app.get(), L"DisplayAlerts", DISPATCH_PROPERTYPUT, {&flag}, nullptr,
         "Excel の警告表示（DisplayAlerts）を設定できませんでした");
}

WorkbookHandle ComHost::open_workbook(InstanceHandle handle, const std::string& path) {
    Instance& instance = instance_of(handle);
    const std::wstring full = absolute_path(path);
    const std::string what = "ブック「" + com::narrow(full) + "」を開けませんでした";
    Ptr<IDispatch> workbooks = get_object(instance.app.get(), L"Workbooks", {}, what);
    Variant filename = Variant::text(full);
    Variant update_links = Variant::int32(0);  // stated, so Excel never asks
    Ptr<IDispatch> book = get_object(workbooks.get(), L"Open", {&filename, &update_links}, what);
    std::wstring full_name = full;
    Variant name;
    Failure ignored;
    if (SUCCEEDED(com::invoke(book.get(), L"FullName", DISPATCH_PROPERTYGET, {}, name.get(), ignored)) &&
        name->vt == VT_BSTR)
        full_name.assign(name->bstrVal, SysStringLen(name->bstrVal));
    return add_book(handle.id, std::move(book), std::move(full_name));
}

WorkbookHandle ComHost::macro_book(InstanceHandle handle, const std::string& path) {
    Instance& instance = instance_of(handle);
    const std::wstring wanted = absolute_path(path);
    const std::string what = "マクロブック「" + com::narrow(wanted) + "」を探せませんでした";
    Ptr<IDispatch> workbooks = get_object(instance.app.get(), L"Workbooks", {}, what);
    const long count = get_int(workbooks.get(), L"Count", what);
    for (long i = 1; i <= count; ++i) {
        Variant index = Variant::int32(i);
        Ptr<IDispatch> book = get_object(workbooks.get(), L"Item", {&index}, what);
        const std::wstring full_name = get_text(book.get(), L"FullName", what);
        if (!same_path(full_name, wanted)) continue;
        for (const auto& [id, known] : books_)
            if (known.instance == handle.id && same_path(known.full_name, full_name))
                return WorkbookHandle{handle.id, id};
        return add_book(handle.id, std::move(book), full_name);
    }
    throw ExcelError("マクロブック「" + com::narrow(wanted) + "」が Excel で開かれていません");
}

std::vector<std::string> ComHost::list_sheet_names(WorkbookHandle handle) {
    Book& book = book_of(handle);
    const std::string what = "ブック「" + com::narrow(book.full_name) + "」のシート名を読めませんでした";
    Ptr<IDispatch> sheets = get_object(book.object.get(), L"Worksheets", {}, what);
    const long count = get_int(sheets.get(), L"Count", what);
    std::vector<std::string> names;
    for (long i = 1; i <= count; ++i) {
        Variant index = Variant::int32(i);
        Ptr<IDispatch> sheet = get_object(sheets.get(), L"Item", {&index}, what);
        names.push_back(com::narrow(get_text(sheet.get(), L"Name", what)));
    }
    return names;
}

void ComHost::select_sheet(WorkbookHandle handle, const std::string& name) {
    Book& book = book_of(handle);
    const std::string what =
        "シート「" + name + "」をブック「" + com::narrow(book.full_name) + "」で選択できませんでした";
    call(book.object.get(), L"Activate", DISPATCH_METHOD, {}, nullptr, what);
    Ptr<IDispatch> sheets = get_object(book.object.get(), L"Worksheets", {}, what);
    // Excel finds sheets regardless of case; the name must match exactly.
    const std::wstring wanted = com::widen(name);
    Variant key = Variant::text(wanted);
    Ptr<IDispatch> sheet = get_object(sheets.get(), L"Item", {&key}, what);
    if (get_text(sheet.get(), L"Name", what) != wanted) {
        sheet.reset();
        const long count = get_int(sheets.get(), L"Count", what);
        for (long i = 1; i <= count && !sheet; ++i) {
            Variant index = Variant::int32(i);
            Ptr<IDispatch> candidate = get_object(sheets.get(), L"Item", {&index}, what);
            if (get_text(candidate.get(), L"Name", what) == wanted) sheet = candidate;
        }
        if (!sheet)
            throw ExcelError("シート「" + name + "」がブック「" + com::narrow(book.full_name) +
                             "」にありません（シート名は大文字・小文字まで一致する必要があります）");
    }
    call(sheet.get(), L"Activate", DISPATCH_METHOD, {}, nullptr, what);
}

void ComHost::run_macro(WorkbookHandle handle, const std::string& name) {
    Book& book = book_of(handle);
    Instance& instance = instance_of(InstanceHandle{handle.instance});
    const std::string what =
        "マクロ「" + name + "」を実行できませんでした（マクロブック「" + com::narrow(book.full_name) + "」）";
    std::wstring book_name = get_text(book.object.get(), L"Name", what);
    std::wstring reference = L"'";
    for (const wchar_t c : book_name) {
        if (c == L'\'') reference += L'\'';
        reference += c;
    }
    reference += L"'!" + com::widen(name);
    Variant macro = Variant::text(reference);
    Variant result;
    call(instance.app.get(), L"Run", DISPATCH_METHOD, {&macro}, result.get(), what);
}

void ComHost::save_workbook(WorkbookHandle handle) {
    Book& book = book_of(handle);
    const std::string what = "ブック「" + com::narrow(book.full_name) + "」を保存できませんでした";
    if (has_xls_extension(book.full_name)) {
        // Otherwise saving in the old format may stop at a compatibility dialog.
        Variant off = Variant::boolean(false);
        call(book.object.get(), L"CheckCompatibility", DISPATCH_PROPERTYPUT, {&off}, nullptr, what);
    }
    call(book.object.get(), L"Save", DISPATCH_METHOD, {}, nullptr, what);
}

void ComHost::close_workbook(WorkbookHandle handle) {
    Book& book = book_of(handle);
    const std::string what = "ブック「" + com::narrow(book.full_name) + "」を閉じられませんでした";
    Variant save_changes = Variant::boolean(false);
    call(book.object.get(), L"Close", DISPATCH_METHOD, {&save_changes}, nullptr, what);
    books_.erase(handle.id);
}

void ComHost::kill_instance(InstanceHandle handle) {
    const auto it = instances_.find(handle.id);
    if (it == instances_.end()) return;
    Instance instance = std::move(it->second);
    instances_.erase(it);

    // Our references go first: a busy Excel must not hold us up here.
    filter_->set_retrying(false);
    for (auto b = books_.begin(); b != books_.end();)
        b = b->second.instance == handle.id ? books_.erase(b) : std::next(b);
    instance.app.reset();
    filter_->set_retrying(true);

    bool ended = WaitForSingleObject(instance.process, 0) == WAIT_OBJECT_0;
    DWORD error = ERROR_TIMEOUT;
    if (!ended) {
        if (!TerminateProcess(instance.process, 1)) error = GetLastError();
        ended = WaitForSingleObject(instance.process, 10000) == WAIT_OBJECT_0;
    }
    CloseHandle(instance.process);
    if (!ended)
        fail("Excel（プロセス ID " + std::to_string(instance.pid) + "）を終了できませんでした",
             Failure{HRESULT_FROM_WIN32(error), {}});
}

}  // namespace

std::unique_ptr<ExcelHost> make_com_host() { return make_com_host(ComHostOptions{}); }

std::unique_ptr<ExcelHost> make_com_host(const ComHostOptions& options) { return std::make_unique<ComHost>(options); }

}  // namespace orvalde
