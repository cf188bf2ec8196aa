#include "app/macro_list.hpp"

#include "core/instance_guard.hpp"
#include "settings/settings.hpp"
#include "text/utf8.hpp"

#include <QMetaObject>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

namespace orvalde::app {

namespace {

std::vector<std::string> list_macro_book(const HostFactory& factory) {
    try {
        const std::optional<std::string> book = settings::resolve_macro_book_path();
        std::error_code ec;
        if (!book || book->empty() || !std::filesystem::is_regular_file(path_from_utf8(*book), ec)) return {};
        const std::unique_ptr<ExcelHost> host = factory();
        // What the engine would say goes nowhere: the listing is a convenience.
        std::ostringstream quiet;
        InstanceGuard instance(*host, quiet, quiet);
        std::vector<std::string> macros = host->list_macros(host->open_macro_book(instance.handle(), *book));
        instance.end();
        return macros;
    } catch (...) {
        return {};
    }
}

}  // namespace

MacroLister::MacroLister(HostFactory factory, SpareEngine::Signal may_start, QObject* receiver,
                         std::function<void(const std::vector<std::string>&)> done)
    : thread_([closing = closing_, finished = finished_, factory = std::move(factory), may_start = std::move(may_start),
               receiver, done = std::move(done)] {
          // Its turn, asked now and then: another engine starting at the
          // same time would slow both.
          while (may_start && !closing->load() && !may_start())
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (!closing->load()) {
              const std::vector<std::string> macros = list_macro_book(factory);
              QMetaObject::invokeMethod(
                  receiver, [done, macros] { done(macros); }, Qt::QueuedConnection);
          }
          finished->store(true);
      }) {}

MacroLister::~MacroLister() {
    closing_->store(true);
    thread_.join();
}

}  // namespace orvalde::app
