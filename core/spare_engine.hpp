// An engine instance started before the run that will use it, so that a run
// does not wait for the engine's start.
#pragma once

#include "excel/excel_host.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvalde {

// A thread of its own that makes a host with the factory, starts one
// instance at once and waits for the one run that takes it. The run's work
// then goes on that same thread (an engine may be bound to the thread that
// made it, as Excel's apartment is).
class SpareEngine {
public:
    using Factory = std::function<std::unique_ptr<ExcelHost>()>;
    // The run's work. `make_host` gives it its engine, on this thread: a host
    // whose first start_instance hands over the waiting instance, or a fresh
    // one when that died meanwhile or never started; later start_instance
    // calls start fresh instances. What make_host throws is the run's failure.
    using Work = std::function<void(const Factory& make_host)>;

    // Starts the thread; a failure to start the instance is kept quiet until
    // a run takes it, and that run then starts its own.
    explicit SpareEngine(Factory factory);
    // Without work, ends the waiting instance; with work, waits until the
    // work has returned. Either way the thread is joined.
    ~SpareEngine();
    SpareEngine(const SpareEngine&) = delete;
    SpareEngine& operator=(const SpareEngine&) = delete;

    // Hands `work` to the thread; once only.
    void run(Work work);

    // True once the instance has started or failed to start (for tests and
    // measurements; nothing needs to wait for it).
    bool ready() const;

private:
    void main();

    Factory factory_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Work work_;
    bool ready_ = false;
    bool closing_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace orvalde
