#include "core/run_control.hpp"

namespace orvalde {

using Lock = std::unique_lock<std::mutex>;

RunControl::~RunControl() {
    {
        const Lock lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }
    if (watchdog_.joinable()) watchdog_.join();
}

void RunControl::request_stop() noexcept {
    const Lock lock(mutex_);
    stop_ = true;
}

bool RunControl::stop_requested() const noexcept {
    const Lock lock(mutex_);
    return stop_;
}

void RunControl::abort() noexcept {
    const Lock lock(mutex_);
    stop_ = abort_ = true;
    if (host_) host_->abort_instance(instance_);
}

bool RunControl::aborted() const noexcept {
    const Lock lock(mutex_);
    return abort_;
}

void RunControl::attach(ExcelHost& host, InstanceHandle instance) {
    const Lock lock(mutex_);
    host_ = &host;
    instance_ = instance;
    if (abort_) host.abort_instance(instance);
}

void RunControl::detach() noexcept {
    const Lock lock(mutex_);
    host_ = nullptr;
}

void RunControl::arm(const std::string& workbook, std::chrono::milliseconds limit) {
    const Lock lock(mutex_);
    current_ = TimeOut{workbook, "", limit};
    time_out_.reset();
    deadline_.reset();
    if (limit <= std::chrono::milliseconds::zero()) return;
    deadline_ = std::chrono::steady_clock::now() + limit;
    if (!watchdog_.joinable()) watchdog_ = std::thread([this] { watch(); });
    changed_.notify_all();
}

void RunControl::set_macro(const std::string& macro) {
    const Lock lock(mutex_);
    current_.macro = macro;
}

bool RunControl::disarm() {
    const Lock lock(mutex_);
    deadline_.reset();
    return !time_out_;
}

std::optional<TimeOut> RunControl::time_out() const {
    const Lock lock(mutex_);
    return time_out_;
}

void RunControl::watch() {
    Lock lock(mutex_);
    while (!quit_) {
        if (!deadline_) {
            changed_.wait(lock);
            continue;
        }
        const auto deadline = *deadline_;
        if (std::chrono::steady_clock::now() < deadline) {
            changed_.wait_until(lock, deadline);
            continue;
        }
        // Decided under the lock, so a workbook that is disarmed in time is
        // never cut off afterwards.
        deadline_.reset();
        time_out_ = current_;
        if (host_) host_->abort_instance(instance_);
    }
}

}  // namespace orvalde
