#include "excel/com/com_host_impl.hpp"

namespace orvalde::com {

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
    if (it == instances_.end()) throw ExcelError("Excel のインスタンスはもう終了しています");
    return it->second;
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
        instance.main_window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwnd));
        GetWindowThreadProcessId(instance.main_window, &instance.pid);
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
        // A new Excel shows its alerts and waits at each.
        com::alerts_off(caller_, instance.app.get(), "Excel の警告表示（DisplayAlerts）を切れませんでした");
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

}  // namespace orvalde::com
