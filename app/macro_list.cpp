#include "app/macro_list.hpp"

#include "core/instance_guard.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"

#include <QMetaObject>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <system_error>

namespace orvalde::app {

// What the thread shares with the one that ends it: the engine of the
// listing under way, which may be ended from there.
struct MacroLister::State {
    std::mutex mutex;
    bool closing = false;
    bool finished = false;
    ExcelHost* host = nullptr;
    InstanceHandle instance{};
};

namespace {

// Makes the listing's engine known to the state while it lives.
class Exposed {
public:
    Exposed(MacroLister::State& state, ExcelHost& host, InstanceHandle instance) : state_(state) {
        const std::lock_guard lock(state_.mutex);
        if (state_.closing) throw std::runtime_error("closing");
        state_.host = &host;
        state_.instance = instance;
    }
    ~Exposed() {
        const std::lock_guard lock(state_.mutex);
        state_.host = nullptr;
    }
    Exposed(const Exposed&) = delete;
    Exposed& operator=(const Exposed&) = delete;

private:
    MacroLister::State& state_;
};

std::vector<std::string> list_macro_book(const HostFactory& factory, MacroLister::State& state) {
    try {
        const std::optional<std::string> book = settings::resolve_macro_book_path();
        std::error_code ec;
        if (!book || book->empty() || !std::filesystem::is_regular_file(path_from_utf8(*book), ec)) return {};
        const std::unique_ptr<ExcelHost> host = factory();
        // What the engine would say goes nowhere: the listing is a convenience.
        std::ostringstream quiet;
        InstanceGuard instance(*host, quiet, quiet);
        std::vector<std::string> macros;
        {
            const Exposed exposed(state, *host, instance.handle());
            macros = host->list_macros(host->open_macro_book(instance.handle(), *book));
        }
        instance.end();
        return macros;
    } catch (...) {
        return {};
    }
}

bool closing(MacroLister::State& state) {
    const std::lock_guard lock(state.mutex);
    return state.closing;
}

}  // namespace

MacroLister::MacroLister(HostFactory factory, SpareEngine::Signal may_start, QObject* receiver,
                         std::function<void(const std::vector<std::string>&)> done)
    : state_(std::make_shared<State>()),
      thread_([state = state_, factory = std::move(factory), may_start = std::move(may_start), receiver,
               done = std::move(done)] {
          // Its turn, asked now and then: another engine starting at the
          // same time would slow both.
          while (may_start && !closing(*state) && !may_start())
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (!closing(*state)) {
              const std::vector<std::string> macros = list_macro_book(factory, *state);
              if (!closing(*state))
                  QMetaObject::invokeMethod(
                      receiver, [done, macros] { done(macros); }, Qt::QueuedConnection);
          }
          const std::lock_guard lock(state->mutex);
          state->finished = true;
      }) {}

MacroLister::~MacroLister() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->closing = true;
        if (state_->host) state_->host->abort_instance(state_->instance);
    }
    thread_.join();
}

bool MacroLister::finished() const {
    const std::lock_guard lock(state_->mutex);
    return state_->finished;
}

}  // namespace orvalde::app
