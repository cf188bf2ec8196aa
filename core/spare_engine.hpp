// An engine instance started before the run that will use it, so that a run
// does not wait for the engine's start.
#pragma once

#include "excel/excel_host.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvalde {

// A spare's start, which later ones wait for: set once its instance has
// started or failed to start, or the spare has ended.
class Readiness {
public:
    void set();
    bool is_set() const;
    // Calls `wake` once it is set: at once when it is, else on the thread
    // that sets it (under no lock of this one's).
    void when_set(std::function<void()> wake) const;

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    mutable std::vector<std::function<void()>> waiting_;
};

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
    using Signal = std::shared_ptr<const Readiness>;
    // Something done with the waiting instance before a run takes it (the
    // macro book's macros read), on this thread: `host` and `instance` are
    // the spare's, or `host` is null when it has none (its start failed, the
    // spare is ending, or a run took it). Whatever it opens it closes again.
    // What it throws costs the instance: the run starts one of its own.
    using Errand = std::function<void(ExcelHost* host, InstanceHandle instance)>;

    // Starts the thread; a failure to start the instance is kept quiet until
    // a run takes it, and that run then starts its own. With `may_start`, the
    // instance is started once it is set (or at once when a run takes this
    // spare first).
    explicit SpareEngine(Factory factory, Signal may_start = {});
    // Without work, ends the waiting instance (an errand under way fails
    // at once: the instance is aborted); with work, waits until the work has
    // returned. Either way the thread is joined.
    ~SpareEngine();
    SpareEngine(const SpareEngine&) = delete;
    SpareEngine& operator=(const SpareEngine&) = delete;

    // Hands `work` to the thread; once only. Errands lent before it are done
    // first.
    void run(Work work);
    // Hands `errand` to the thread, done once the instance has started, in
    // the order lent; every errand is called once, one lent after run() at
    // once, without an instance.
    void lend(Errand errand);

    // True once the instance has started or failed to start (for tests and
    // measurements; nothing needs to wait for it).
    bool ready() const;
    // Set once this spare's instance has started or failed to start, or the
    // spare has ended; it may be asked after the spare is gone.
    Signal ready_signal() const;

private:
    struct Sync;
    void main();
    bool wait_for_turn();
    void do_errands(ExcelHost* host, InstanceHandle& instance);
    void finish_errands();

    Factory factory_;
    Signal may_start_;
    std::shared_ptr<Readiness> readiness_ = std::make_shared<Readiness>();
    // Shared with the wake of `may_start_`, which may come after this spare
    // is gone.
    std::shared_ptr<Sync> sync_;
    Work work_;
    std::vector<Errand> errands_;
    bool taken_ = false;  // run() was called
    bool closing_ = false;
    bool over_ = false;  // the thread does no more errands
    // While an errand goes on: the host it uses, for an abort at the end.
    ExcelHost* lent_host_ = nullptr;
    InstanceHandle lent_instance_{};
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

    // Starts spares until `count` wait, the first once `after` is set (when
    // given); ends those beyond `count`.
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
