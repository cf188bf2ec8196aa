#include "core/spare_engine.hpp"

#include "excel/forwarding_host.hpp"

#include <chrono>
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

SpareEngine::SpareEngine(Factory factory, Signal may_start)
    : factory_(std::move(factory)), may_start_(std::move(may_start)), thread_([this] { main(); }) {}

SpareEngine::~SpareEngine() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SpareEngine::run(Work work) {
    {
        const std::lock_guard lock(mutex_);
        work_ = std::move(work);
    }
    changed_.notify_all();
}

bool SpareEngine::ready() const {
    const std::lock_guard lock(mutex_);
    return ready_;
}

SpareEngine::Signal SpareEngine::ready_signal() const {
    return [flag = ready_flag_] { return flag->load(); };
}

void SpareEngine::set_ready() {
    {
        const std::lock_guard lock(mutex_);
        ready_ = true;
    }
    ready_flag_->store(true);
    changed_.notify_all();
}

void SpareEngine::main() {
    if (may_start_) {
        // Its turn, asked now and then: what it waits for lives elsewhere.
        std::unique_lock lock(mutex_);
        while (!work_ && !closing_ && !may_start_()) changed_.wait_for(lock, std::chrono::milliseconds(20));
        if (!work_ && closing_) {
            lock.unlock();
            set_ready();
            return;
        }
    }
    std::unique_ptr<ExcelHost> host;
    InstanceHandle instance{};
    try {
        host = factory_();
        if (host) instance = host->start_instance();
    } catch (...) {
        // Not an error yet: the run that takes this starts its own instance
        // and reports what goes wrong then.
    }
    set_ready();
    Work work;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return work_ || closing_; });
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
