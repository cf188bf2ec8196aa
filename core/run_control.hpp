// Steering a run in progress from another thread: stop after the workbook in
// hand, end the engines at once, and the time limit of each workbook. A run
// with several engines has a lane per engine, numbered from 0; a run with one
// has lane 0 only, the default of every lane argument.
#pragma once

#include "excel/excel_host.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvalde {

// The workbook whose time ran out, and what it was doing then.
struct TimeOut {
    std::string workbook;
    std::string macro;  // the macro that was running; "" in another step
    std::chrono::milliseconds limit{0};
};

// Shared by the run's thread and whoever watches it (the window, a signal).
// Every member is safe from any thread unless it says otherwise.
class RunControl {
public:
    RunControl() = default;
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Stop before the next workbook; the one in hand is finished.
    void request_stop() noexcept;
    bool stop_requested() const noexcept;
    // Stop now: the run's engine is ended at once and the workbook in hand
    // is left as it is on disk.
    void abort() noexcept;
    bool aborted() const noexcept;

    // For a lane's thread. The engine instance that abort() and the lane's
    // time limit end; when an abort came first, it is ended at once.
    void attach(ExcelHost& host, InstanceHandle instance, std::size_t lane = 0);
    void detach(std::size_t lane = 0) noexcept;
    // Starts the clock of a lane's workbook: if `limit` (above zero) passes
    // before disarm(), that lane's instance alone is ended and time_out()
    // tells about it.
    void arm(const std::string& workbook, std::chrono::milliseconds limit, std::size_t lane = 0);
    void set_macro(const std::string& macro, std::size_t lane = 0);
    // Stops the lane's clock; false when the time had already run out.
    bool disarm(std::size_t lane = 0);
    std::optional<TimeOut> time_out(std::size_t lane = 0) const;

private:
    void watch();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread watchdog_;
    bool stop_ = false;
    bool abort_ = false;
    bool quit_ = false;
    struct Lane {
        ExcelHost* host = nullptr;
        InstanceHandle instance;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        TimeOut current;
        std::optional<TimeOut> time_out;
    };
    std::map<std::size_t, Lane> lanes_;
};

}  // namespace orvalde
