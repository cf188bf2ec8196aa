/*
 * Lets other threads stop a run or end its engine instances, and cuts off workbooks that overrun
 * their time limit. One mutex guards the flags and the lane map, which callers share with the
 * watchdog thread. A lane is attached to an instance, then armed and disarmed around each
 * workbook; the first arm() with a limit above zero starts the watchdog, and the destructor joins
 * it.
 */
#include "core/run_control.hpp"

namespace orvalde {

using Lock = std::unique_lock<std::mutex>;

RunControl::~RunControl() {
    {
        const Lock lock(mutex_);
        quit_ = true;
        changed_.notify_all();
    }
    // Joined with the lock released: watch() must get the mutex back to leave its wait and see
    // quit_.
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
    // The hosts are called under the lock, so once detach() has returned, no abort reaches that
    // lane's instance.
    for (const auto& [number, lane] : lanes_)
        if (lane.host) lane.host->abort_instance(lane.instance);
}

bool RunControl::aborted() const noexcept {
    const Lock lock(mutex_);
    return abort_;
}

void RunControl::attach(ExcelHost& host, InstanceHandle instance, std::size_t lane) {
    const Lock lock(mutex_);
    Lane& l = lanes_[lane];
    l.host = &host;
    l.instance = instance;
    // An abort() that ran before this lane had a host could not end its instance.
    if (abort_) host.abort_instance(instance);
}

void RunControl::detach(std::size_t lane) noexcept {
    const Lock lock(mutex_);
    if (const auto it = lanes_.find(lane); it != lanes_.end()) it->second.host = nullptr;
}

void RunControl::arm(const std::string& workbook, std::chrono::milliseconds limit, std::size_t lane) {
    const Lock lock(mutex_);
    Lane& l = lanes_[lane];
    l.current = TimeOut{workbook, "", limit};
    l.time_out.reset();
    l.deadline.reset();
    if (limit <= std::chrono::milliseconds::zero()) return;
    l.deadline = std::chrono::steady_clock::now() + limit;
    if (!watchdog_.joinable()) watchdog_ = std::thread([this] { watch(); });
    // A watchdog asleep until a deadline 60 s away must wake when this one is 10 s away.
    changed_.notify_all();
}

void RunControl::set_macro(const std::string& macro, std::size_t lane) {
    const Lock lock(mutex_);
    lanes_[lane].current.macro = macro;
}

bool RunControl::disarm(std::size_t lane) {
    const Lock lock(mutex_);
    Lane& l = lanes_[lane];
    // Needs no notify: the watchdog wakes at the old time at the latest and looks for the nearest
    // deadline again.
    l.deadline.reset();
    return !l.time_out;
}

std::optional<TimeOut> RunControl::time_out(std::size_t lane) const {
    const Lock lock(mutex_);
    const auto it = lanes_.find(lane);
    return it != lanes_.end() ? it->second.time_out : std::nullopt;
}

// One watchdog for every lane: it sleeps until the nearest deadline.
void RunControl::watch() {
    Lock lock(mutex_);
    while (!quit_) {
        std::optional<std::chrono::steady_clock::time_point> nearest;
        for (const auto& [number, lane] : lanes_)
            if (lane.deadline && (!nearest || *lane.deadline < *nearest)) nearest = lane.deadline;
        if (!nearest) {
            changed_.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < *nearest) {
            changed_.wait_until(lock, *nearest);
            continue;
        }
        // Decided under the lock, so a workbook that is disarmed in time is
        // never cut off afterwards.
        for (auto& [number, lane] : lanes_) {
            if (!lane.deadline || now < *lane.deadline) continue;
            lane.deadline.reset();
            // A copy, so a later set_macro() does not alter what is reported; it stays until the
            // next arm().
            lane.time_out = lane.current;
            if (lane.host) lane.host->abort_instance(lane.instance);
        }
    }
}

}  // namespace orvalde
