#include "core/spare_engine.hpp"

#include "excel/forwarding_host.hpp"

#include <condition_variable>
#include <utility>

namespace orvalde {

namespace {

// The run's engine: its first start_instance hands over the waiting
// instance; everything else goes to the host that started it.
class HandOver : public ForwardingHost {
public:
    HandOver(std::unique_ptr<ExcelHost> inner, InstanceHandle waiting)
        : ForwardingHost(std::move(inner)), waiting_(waiting) {}
    // A spare the run never took (it ended before starting an engine) goes
    // with the run: the next run gets a spare of its own.
    ~HandOver() override { end_waiting(); }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    InstanceHandle start_instance() override {
        const InstanceHandle spare = std::exchange(waiting_, {});
        if (spare.id != 0) {
            if (inner_.instance_alive(spare)) return spare;
            // It died while waiting: what it left goes, and a fresh one
            // takes its place.
            end(spare);
        }
        return inner_.start_instance();
    }

private:
    void end_waiting() {
        if (waiting_.id != 0) end(std::exchange(waiting_, {}));
    }
    void end(InstanceHandle instance) noexcept {
        try {
            inner_.kill_instance(instance);
        } catch (...) {
            // Nothing of the run's depends on it; the engine's process is
            // gone either way.
        }
    }

    InstanceHandle waiting_;
};

}  // namespace

void Readiness::set() {
    std::vector<std::function<void()>> wake;
    {
        const std::lock_guard lock(mutex_);
        if (set_) return;
        set_ = true;
        wake.swap(waiting_);
    }
    for (const auto& w : wake) w();
}

bool Readiness::is_set() const {
    const std::lock_guard lock(mutex_);
    return set_;
}

void Readiness::when_set(std::function<void()> wake) const {
    {
        const std::lock_guard lock(mutex_);
        if (!set_) {
            waiting_.push_back(std::move(wake));
            return;
        }
    }
    wake();
}

struct SpareEngine::Sync {
    std::mutex mutex;
    std::condition_variable changed;
    bool turn = false;  // may_start_ is set
};

SpareEngine::SpareEngine(Factory factory, Signal may_start)
    : factory_(std::move(factory)),
      may_start_(std::move(may_start)),
      sync_(std::make_shared<Sync>()),
      thread_([this] { main(); }) {}

SpareEngine::~SpareEngine() {
    {
        const std::lock_guard lock(sync_->mutex);
        closing_ = true;
        if (lent_host_ && !taken_) lent_host_->abort_instance(lent_instance_);
    }
    sync_->changed.notify_all();
    thread_.join();
}

void SpareEngine::run(Work work) {
    {
        const std::lock_guard lock(sync_->mutex);
        work_ = std::move(work);
        taken_ = true;
    }
    sync_->changed.notify_all();
}

void SpareEngine::lend(Errand errand) {
    {
        const std::lock_guard lock(sync_->mutex);
        if (!over_ && !taken_) {
            errands_.push_back(std::move(errand));
            sync_->changed.notify_all();
            return;
        }
    }
    errand(nullptr, InstanceHandle{});
}

bool SpareEngine::ready() const { return readiness_->is_set(); }

SpareEngine::Signal SpareEngine::ready_signal() const { return readiness_; }

bool SpareEngine::wait_for_turn() {
    if (!may_start_) return true;
    may_start_->when_set([sync = sync_] {
        {
            const std::lock_guard lock(sync->mutex);
            sync->turn = true;
        }
        sync->changed.notify_all();
    });
    std::unique_lock lock(sync_->mutex);
    sync_->changed.wait(lock, [this] { return work_ || closing_ || sync_->turn; });
    return work_ || !closing_;
}

void SpareEngine::do_errands(ExcelHost* host, InstanceHandle& instance) {
    for (;;) {
        std::unique_lock lock(sync_->mutex);
        sync_->changed.wait(lock, [this] { return !errands_.empty() || work_ || closing_; });
        if (errands_.empty()) return;
        const Errand errand = std::move(errands_.front());
        errands_.erase(errands_.begin());
        // A spare that ends does no errand: it only tells each so.
        ExcelHost* lent = host && instance.id != 0 && !(closing_ && !taken_) ? host : nullptr;
        lent_host_ = lent;
        lent_instance_ = instance;
        lock.unlock();
        try {
            errand(lent, instance);
        } catch (...) {
            if (lent) {
                try {
                    lent->kill_instance(std::exchange(instance, {}));
                } catch (...) {
                    // The engine's process is gone either way.
                }
            }
        }
        lock.lock();
        lent_host_ = nullptr;
    }
}

void SpareEngine::finish_errands() {
    std::vector<Errand> left;
    {
        const std::lock_guard lock(sync_->mutex);
        over_ = true;
        left.swap(errands_);
    }
    for (const auto& errand : left) errand(nullptr, InstanceHandle{});
}

void SpareEngine::main() {
    std::unique_ptr<ExcelHost> host;
    InstanceHandle instance{};
    if (wait_for_turn()) {
        try {
            host = factory_();
            if (host) instance = host->start_instance();
        } catch (...) {
            // Not an error yet: the run that takes this starts its own
            // instance and reports what goes wrong then.
        }
    }
    readiness_->set();
    do_errands(host.get(), instance);
    Work work;
    {
        const std::lock_guard lock(sync_->mutex);
        work = std::move(work_);
    }
    if (work) {
        const Factory make_host = [&]() -> std::unique_ptr<ExcelHost> {
            if (!host) return factory_();
            return std::make_unique<HandOver>(std::move(host), std::exchange(instance, {}));
        };
        work(make_host);
    }
    // Not taken: the program is ending, or the work ended before it needed
    // an engine.
    if (host && instance.id != 0) {
        try {
            host->kill_instance(instance);
        } catch (...) {
            // The engine's process is gone either way.
        }
    }
    finish_errands();
}

void SparePool::keep(std::size_t count, const SpareEngine::Signal& after) {
    std::vector<std::unique_ptr<SpareEngine>> ended;
    const std::lock_guard lock(mutex_);
    while (spares_.size() > count) {
        ended.push_back(std::move(spares_.back()));
        spares_.pop_back();
    }
    while (spares_.size() < count) {
        SpareEngine::Signal turn = spares_.empty() ? after : spares_.back()->ready_signal();
        spares_.push_back(std::make_unique<SpareEngine>(factory_, std::move(turn)));
    }
    // `ended` goes after the lock: their ends may take a moment.
}

std::unique_ptr<SpareEngine> SparePool::take() {
    const std::lock_guard lock(mutex_);
    if (spares_.empty()) return nullptr;
    std::unique_ptr<SpareEngine> spare = std::move(spares_.front());
    spares_.erase(spares_.begin());
    return spare;
}

std::size_t SparePool::size() const {
    const std::lock_guard lock(mutex_);
    return spares_.size();
}

}  // namespace orvalde
