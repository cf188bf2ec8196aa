#include "core/spare_engine.hpp"

#include <chrono>
#include <utility>

namespace orvalde {

namespace {

// The run's engine: its first start_instance hands over the waiting
// instance; everything else goes to the host that started it. Every call of
// the interface is passed on, so that the engine's own versions apply.
class HandOver : public ExcelHost {
public:
    HandOver(std::unique_ptr<ExcelHost> inner, InstanceHandle waiting) : inner_(std::move(inner)), waiting_(waiting) {}
    // A spare the run never took (it ended before starting an engine) goes
    // with the run: the next run gets a spare of its own.
    ~HandOver() override { end_waiting(); }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    InstanceHandle start_instance() override {
        const InstanceHandle spare = std::exchange(waiting_, {});
        if (spare.id != 0) {
            if (inner_->instance_alive(spare)) return spare;
            // It died while waiting: what it left goes, and a fresh one
            // takes its place.
            end(spare);
        }
        return inner_->start_instance();
    }
    std::string refused_before_run(const std::vector<NamedFile>& files) const override {
        return inner_->refused_before_run(files);
    }
    void set_visible(InstanceHandle i, bool visible) override { inner_->set_visible(i, visible); }
    void set_display_alerts(InstanceHandle i, bool on) override { inner_->set_display_alerts(i, on); }
    WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
        return inner_->open_workbook(i, path);
    }
    WorkbookHandle open_macro_book(InstanceHandle i, const std::string& path) override {
        return inner_->open_macro_book(i, path);
    }
    WorkbookHandle macro_book(InstanceHandle i, const std::string& path) override {
        return inner_->macro_book(i, path);
    }
    std::vector<std::string> list_sheet_names(WorkbookHandle w) override { return inner_->list_sheet_names(w); }
    void select_sheet(WorkbookHandle w, const std::string& name) override { inner_->select_sheet(w, name); }
    void run_macro(WorkbookHandle w, const std::string& name) override { inner_->run_macro(w, name); }
    bool workbook_changed(WorkbookHandle w) override { return inner_->workbook_changed(w); }
    std::vector<std::string> list_macros(WorkbookHandle w) override { return inner_->list_macros(w); }
    void save_workbook(WorkbookHandle w) override { inner_->save_workbook(w); }
    void close_workbook(WorkbookHandle w) override { inner_->close_workbook(w); }
    std::vector<SheetCells> read_cells(WorkbookHandle w, std::size_t bound) override {
        return inner_->read_cells(w, bound);
    }
    KeptCells keep_cells(WorkbookHandle w, std::size_t bound) override { return inner_->keep_cells(w, bound); }
    CellReads reread_cells(WorkbookHandle w, KeptCells kept) override {
        return inner_->reread_cells(w, std::move(kept));
    }
    void kill_instance(InstanceHandle i) override { inner_->kill_instance(i); }
    void abort_instance(InstanceHandle i) noexcept override { inner_->abort_instance(i); }
    bool instance_alive(InstanceHandle i) noexcept override { return inner_->instance_alive(i); }
    bool save_replaces_file() const noexcept override { return inner_->save_replaces_file(); }

private:
    void end_waiting() {
        if (waiting_.id != 0) end(std::exchange(waiting_, {}));
    }
    void end(InstanceHandle instance) noexcept {
        try {
            inner_->kill_instance(instance);
        } catch (...) {
            // Nothing of the run's depends on it; the engine's process is
            // gone either way.
        }
    }

    std::unique_ptr<ExcelHost> inner_;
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
