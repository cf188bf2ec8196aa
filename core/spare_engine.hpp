// An engine instance started before the run that will use it, so that a run
// does not wait for the engine's start.
#pragma once

#include "excel/excel_host.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    using Signal = std::function<bool()>;

    // Starts the thread; a failure to start the instance is kept quiet until
    // a run takes it, and that run then starts its own. With `may_start`, the
    // instance is started once it says true (or at once when a run takes
    // this spare first).
    explicit SpareEngine(Factory factory, Signal may_start = {});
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
    // True once this spare's instance has started or failed to start, or the
    // spare has ended; it may be asked after the spare is gone.
    Signal ready_signal() const;

private:
    void main();
    void set_ready();

    Factory factory_;
    Signal may_start_;
    std::shared_ptr<std::atomic<bool>> ready_flag_ = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Work work_;
    bool ready_ = false;
    bool closing_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

// The spares of a run's further engines, when it has several. Each starts
// after the one before it has its instance: engines starting side by side
// slow each other down.
class SparePool {
public:
    explicit SparePool(SpareEngine::Factory factory) : factory_(std::move(factory)) {}
    // Ends the spares that wait.
    ~SparePool() = default;
    SparePool(const SparePool&) = delete;
    SparePool& operator=(const SparePool&) = delete;

    // Starts spares until `count` wait, the first once `after` says true
    // (when given); ends those beyond `count`.
    void keep(std::size_t count, const SpareEngine::Signal& after = {});
    // The spare waiting longest, or none.
    std::unique_ptr<SpareEngine> take();
    std::size_t size() const;

private:
    SpareEngine::Factory factory_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<SpareEngine>> spares_;
};

}  // namespace orvalde
