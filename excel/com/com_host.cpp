#include "excel/com/com_host.hpp"

#include "excel/com/book_paths.hpp"
#include "excel/com/com_calls.hpp"
#include "excel/com/excel_process.hpp"
#include "excel/com/macro_run.hpp"
#include "excel/com/message_filter.hpp"
#include "excel/com/sheet_cells.hpp"
#include "excel/com/sheets.hpp"
#include "excel/com/workbook_open.hpp"

#include <map>
#include <mutex>
#include <set>

namespace orvalde {

namespace {

using com::absolute_path;
using com::Failure;
using com::named;
using com::OpenAs;
using com::Ptr;
using com::same_file;
using com::Variant;

class ComHost final : public ExcelHost {
public:
    explicit ComHost(const ComHostOptions& options);
    ~ComHost() override;

    InstanceHandle start_instance() override;
    void set_visible(InstanceHandle instance, bool visible) override;
    void set_display_alerts(InstanceHandle instance, bool on) override;
    WorkbookHandle open_workbook(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle open_macro_book(InstanceHandle instance, const std::string& path) override;
    WorkbookHandle macro_book(InstanceHandle instance, const std::string& path) override;
    std::vector<std::string> list_sheet_names(WorkbookHandle workbook) override;
    void select_sheet(WorkbookHandle workbook, const std::string& name) override;
    void run_macro(WorkbookHandle macro_book, const std::string& name) override;
    void save_workbook(WorkbookHandle workbook) override;
    void close_workbook(WorkbookHandle workbook) override;
    std::vector<SheetCells> read_cells(WorkbookHandle workbook, std::size_t cell_bound) override;
    void kill_instance(InstanceHandle instance) override;
    void abort_instance(InstanceHandle instance) noexcept override;
    bool instance_alive(InstanceHandle instance) noexcept override;
    // Excel is documented to save into a temporary file, delete the original
    // and rename the temporary file.
    bool save_replaces_file() const noexcept override { return true; }

private:
    struct Instance {
        Ptr<IDispatch> app;
        DWORD pid = 0;
        HANDLE process = nullptr;         // held from start to end, so the id cannot be reused
        std::uint32_t active_target = 0;  // the target the macros run on, 0 for none
        std::uint32_t macro_book = 0;     // the first book opened for its macros, 0 for none
        bool visibility_chosen = false;   // by set_visible, or shown before a dialog could come
        bool aborted = false;             // under processes_
    };
    struct Book {
        std::uint32_t instance = 0;
        Ptr<IDispatch> object;  // what Open returned; never looked up again
        std::wstring path;      // as we opened it
        OpenAs role = OpenAs::target;
        bool read_only = false;
        std::wstring reserved_by;
    };

    Instance& instance_of(InstanceHandle handle);
    Book& book_of(WorkbookHandle handle);
    WorkbookHandle add_book(std::uint32_t instance, const std::wstring& path, OpenAs role, com::OpenedBook opened);
    // Ends the process of an instance whose start failed half-way.
    void discard(Instance& instance, const std::wstring& program, const std::set<DWORD>& before);
    void release_quietly(Ptr<IDispatch>& object);
    void close(Instance& instance, Book& book, const std::string& what);
    // Makes the instance visible before a call that could show a dialog,
    // unless its visibility was chosen; a started instance waits hidden.
    void show_before_dialogs(Instance& instance);
    WorkbookHandle reopen_as_macro_book(Instance& instance, std::uint32_t id, Book& book);
    void forget_book(Instance& instance, std::uint32_t id);

    ComHostOptions options_;
    com::Caller caller_;
    std::wstring prog_id_;
    bool com_initialized_ = false;
    com::BusyRetryFilter* filter_ = nullptr;
    IMessageFilter* previous_filter_ = nullptr;
    bool filter_registered_ = false;
    com::ProcessJob job_;
    std::mutex processes_;  // instances_ is changed, and read by abort_instance, under it
    std::map<std::uint32_t, Instance> instances_;
    std::map<std::uint32_t, Book> books_;
    std::uint32_t next_instance_ = 1;
    std::uint32_t next_book_ = 1;
};

ComHost::ComHost(const ComHostOptions& options)
    : options_(options), caller_(options.busy_timeout), prog_id_(com::widen(options.prog_id)) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_initialized_ = SUCCEEDED(hr);  // S_FALSE too: it must be balanced
    filter_ = new com::BusyRetryFilter(static_cast<DWORD>(options.busy_timeout.count()));
    // Only a single-threaded apartment has a message filter; elsewhere
    // rejected calls come back to the caller's own retry at once.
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

WorkbookHandle ComHost::add_book(std::uint32_t instance, const std::wstring& path, OpenAs role,
                                 com::OpenedBook opened) {
    const std::uint32_t id = next_book_++;
    books_.emplace(
        id, Book{instance, std::move(opened.object), path, role, opened.read_only, std::move(opened.reserved_by)});
    return WorkbookHandle{instance, id};
}

void ComHost::release_quietly(Ptr<IDispatch>& object) {
    // A busy or dead Excel must not hold us up while we let go of it.
    filter_->set_retrying(false);
    object.reset();
    filter_->set_retrying(true);
}

void ComHost::discard(Instance& instance, const std::wstring& program, const std::set<DWORD>& before) {
    HANDLE process = instance.process;
    if (!process) {
        // Excel never said which process it is (it refused every call): the
        // one process of its program that appeared during the start is it.
        std::set<DWORD> appeared;
        for (const DWORD id : com::processes_of_program(program))
            if (!before.count(id)) appeared.insert(id);
        if (appeared.size() == 1) process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *appeared.begin());
    }
    if (process) {
        com::end_process(process);
        CloseHandle(process);
    }
    release_quietly(instance.app);
}

InstanceHandle ComHost::start_instance() {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(prog_id_.c_str(), &clsid);
    if (FAILED(hr))
        throw ExcelError(
            "Microsoft Excel が見つかりません。Excel がインストールされていないか、正しく登録されていません（" +
            options_.prog_id + "）。(HRESULT " + com::hex(hr) + ")");
    const std::wstring program = com::server_program_name(clsid);
    const std::set<DWORD> before = com::processes_of_program(program);
    // A process of our own, never the user's running Excel.
    Instance instance;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(instance.app.put()));
    if (FAILED(hr)) caller_.fail("Excel を起動できませんでした", Failure{hr, {}});

    try {
        const long hwnd = caller_.get_int(instance.app.get(), L"Hwnd", "Excel のウィンドウを取得できませんでした");
        GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwnd)), &instance.pid);
        if (instance.pid == 0)
            caller_.fail("Excel のプロセスを特定できませんでした", Failure{HRESULT_FROM_WIN32(GetLastError()), {}});
        instance.process =
            OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                        instance.pid);
        if (!instance.process)
            caller_.fail("Excel のプロセス（ID " + std::to_string(instance.pid) + "）を開けませんでした",
                         Failure{HRESULT_FROM_WIN32(GetLastError()), {}});
        // In the job first: from here on it cannot outlive the program.
        if (const DWORD error = job_.assign(instance.process))
            caller_.fail("Excel のプロセス（ID " + std::to_string(instance.pid) +
                             "）を、このプログラムと一緒に終わるように設定できませんでした",
                         Failure{HRESULT_FROM_WIN32(error), {}});
    } catch (const ExcelError&) {
        discard(instance, program, before);
        throw;
    }
    const std::uint32_t id = next_instance_++;
    const std::lock_guard lock(processes_);
    instances_.emplace(id, std::move(instance));
    return InstanceHandle{id};
}

void ComHost::set_visible(InstanceHandle handle, bool visible) {
    Instance& instance = instance_of(handle);
    caller_.put(instance.app.get(), L"Visible", Variant::boolean(visible),
                visible ? "Excel を表示できませんでした" : "Excel を非表示にできませんでした");
    instance.visibility_chosen = true;
}

void ComHost::show_before_dialogs(Instance& instance) {
    if (instance.visibility_chosen) return;
    // Visible, so that a dialog can be seen and answered.
    caller_.put(instance.app.get(), L"Visible", Variant::boolean(true), "Excel を表示できませんでした");
    instance.visibility_chosen = true;
}

void ComHost::set_display_alerts(InstanceHandle handle, bool on) {
    caller_.put(instance_of(handle).app.get(), L"DisplayAlerts", Variant::boolean(on),
                "Excel の警告表示（DisplayAlerts）を設定できませんでした");
}

WorkbookHandle ComHost::open_workbook(InstanceHandle handle, const std::string& path) {
    Instance& instance = instance_of(handle);
    const std::wstring full = absolute_path(path);
    show_before_dialogs(instance);
    const WorkbookHandle book =
        add_book(handle.id, full, OpenAs::target, com::open_book(caller_, instance.app.get(), full, OpenAs::target));
    instance.active_target = book.id;
    return book;
}

WorkbookHandle ComHost::open_macro_book(InstanceHandle handle, const std::string& path) {
    return macro_book(handle, path);
}

WorkbookHandle ComHost::macro_book(InstanceHandle handle, const std::string& path) {
    Instance& instance = instance_of(handle);
    const std::wstring wanted = absolute_path(path);
    // The object Open returned is the macro book for as long as it is open.
    if (instance.macro_book != 0 && same_file(books_.at(instance.macro_book).path, wanted))
        return WorkbookHandle{handle.id, instance.macro_book};
    for (auto& [id, book] : books_) {
        if (book.instance != handle.id || !same_file(book.path, wanted)) continue;
        if (book.role == OpenAs::macro_book) return WorkbookHandle{handle.id, id};
        return reopen_as_macro_book(instance, id, book);
    }
    show_before_dialogs(instance);
    const WorkbookHandle opened = add_book(handle.id, wanted, OpenAs::macro_book,
                                           com::open_book(caller_, instance.app.get(), wanted, OpenAs::macro_book));
    if (instance.macro_book == 0) instance.macro_book = opened.id;
    return opened;
}

WorkbookHandle ComHost::reopen_as_macro_book(Instance& instance, std::uint32_t id, Book& book) {
    // Opened as a workbook: its macros are off and it is writable. It is
    // opened again as the macro book, and the target the macros are to run
    // on is made the active workbook again.
    com::OpenedBook opened;
    try {
        show_before_dialogs(instance);
        close(instance, book, "マクロブック" + named(book.path) + "を開き直せませんでした");
        opened = com::open_book(caller_, instance.app.get(), book.path, OpenAs::macro_book);
    } catch (const ExcelError&) {
        forget_book(instance, id);  // closed, or half so: never used again
        throw;
    }
    book.object = std::move(opened.object);
    book.role = OpenAs::macro_book;
    book.read_only = opened.read_only;
    if (instance.active_target == id) instance.active_target = 0;
    if (instance.macro_book == 0) instance.macro_book = id;
    if (instance.active_target != 0) {
        const Book& target = books_.at(instance.active_target);
        caller_.call(target.object.get(), L"Activate", DISPATCH_METHOD, {}, nullptr,
                     "ブック" + named(target.path) + "をアクティブにできませんでした");
    }
    return WorkbookHandle{book.instance, id};
}

void ComHost::forget_book(Instance& instance, std::uint32_t id) {
    books_.erase(id);
    if (instance.active_target == id) instance.active_target = 0;
    if (instance.macro_book == id) instance.macro_book = 0;
}

std::vector<std::string> ComHost::list_sheet_names(WorkbookHandle handle) {
    const Book& book = book_of(handle);
    return com::sheet_names(caller_, book.object.get(), book.path);
}

void ComHost::select_sheet(WorkbookHandle handle, const std::string& name) {
    Book& book = book_of(handle);
    caller_.call(book.object.get(), L"Activate", DISPATCH_METHOD, {}, nullptr,
                 "シート「" + name + "」をブック" + named(book.path) + "で選択できませんでした");
    if (book.role == OpenAs::target) instance_of(InstanceHandle{handle.instance}).active_target = handle.id;
    com::activate_sheet(caller_, book.object.get(), book.path, name);
}

void ComHost::run_macro(WorkbookHandle handle, const std::string& name) {
    Book& book = book_of(handle);
    Instance& instance = instance_of(InstanceHandle{handle.instance});
    const Book* target = instance.active_target ? &books_.at(instance.active_target) : nullptr;
    // A target that Excel opened read-only cannot be saved: stop before its
    // first macro.
    if (target && target->read_only) throw ExcelError(com::read_only_message(target->path, target->reserved_by));
    show_before_dialogs(instance);
    const std::wstring book_name =
        caller_.get_text(book.object.get(), L"Name",
                         "マクロ「" + name + "」を実行できませんでした（マクロブック" + named(book.path) + "）");
    com::run_macro(caller_, instance.app.get(), book_name, name, book.path, target ? target->path : std::wstring());
}

void ComHost::save_workbook(WorkbookHandle handle) {
    Book& book = book_of(handle);
    if (book.read_only) throw ExcelError(com::read_only_message(book.path, book.reserved_by));
    const std::string what = "ブック" + named(book.path) + "を保存できませんでした";
    Instance& instance = instance_of(InstanceHandle{handle.instance});
    show_before_dialogs(instance);
    com::with_events_off(caller_, instance.app.get(), what, [&] {
        if (com::has_xls_extension(book.path)) {
            // Otherwise saving in the old format may stop at a compatibility dialog.
            caller_.put(book.object.get(), L"CheckCompatibility", Variant::boolean(false), what);
        }
        caller_.call(book.object.get(), L"Save", DISPATCH_METHOD, {}, nullptr, what);
    });
}

void ComHost::close(Instance& instance, Book& book, const std::string& what) {
    com::with_events_off(caller_, instance.app.get(), what, [&] {
        Variant save_changes = Variant::boolean(false);
        caller_.call(book.object.get(), L"Close", DISPATCH_METHOD, {&save_changes}, nullptr, what);
    });
    book.object.reset();
}

void ComHost::close_workbook(WorkbookHandle handle) {
    Book& book = book_of(handle);
    Instance& instance = instance_of(InstanceHandle{handle.instance});
    close(instance, book, "ブック" + named(book.path) + "を閉じられませんでした");
    forget_book(instance, handle.id);
}

std::vector<SheetCells> ComHost::read_cells(WorkbookHandle handle, std::size_t cell_bound) {
    Book& book = book_of(handle);
    return com::read_sheet_cells(caller_, book.object.get(), book.path, cell_bound);
}

void ComHost::kill_instance(InstanceHandle handle) {
    Instance instance;
    {
        const std::lock_guard lock(processes_);
        const auto it = instances_.find(handle.id);
        if (it == instances_.end()) return;
        instance = std::move(it->second);
        instances_.erase(it);
    }
    // Our references go first: a busy Excel must not hold us up here.
    filter_->set_retrying(false);
    for (auto b = books_.begin(); b != books_.end();)
        b = b->second.instance == handle.id ? books_.erase(b) : std::next(b);
    instance.app.reset();
    filter_->set_retrying(true);

    const DWORD error = com::end_process(instance.process);
    CloseHandle(instance.process);
    if (error)
        caller_.fail("Excel（プロセス ID " + std::to_string(instance.pid) + "）を終了できませんでした",
                     Failure{HRESULT_FROM_WIN32(error), {}});
}

void ComHost::abort_instance(InstanceHandle handle) noexcept {
    // Only the process is touched: the thread inside a call on this instance
    // gets its call back failed, and kill_instance cleans up after it.
    const std::lock_guard lock(processes_);
    const auto it = instances_.find(handle.id);
    if (it == instances_.end()) return;
    it->second.aborted = true;
    TerminateProcess(it->second.process, 1);
}

bool ComHost::instance_alive(InstanceHandle handle) noexcept {
    const std::lock_guard lock(processes_);
    const auto it = instances_.find(handle.id);
    // Aborted counts as ended at once: the process may take a moment to go.
    return it != instances_.end() && !it->second.aborted && WaitForSingleObject(it->second.process, 0) == WAIT_TIMEOUT;
}

}  // namespace

std::unique_ptr<ExcelHost> make_com_host() { return make_com_host(ComHostOptions{}); }

std::unique_ptr<ExcelHost> make_com_host(const ComHostOptions& options) { return std::make_unique<ComHost>(options); }

}  // namespace orvalde
