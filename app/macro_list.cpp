#include "app/macro_list.hpp"

#include "settings/settings.hpp"
#include "text/utf8.hpp"

#include <QMetaObject>

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace orvalde::app {

// What the errand shares with the lister, which may be gone when it ends.
struct MacroLister::State {
    std::mutex mutex;
    bool closing = false;
    bool finished = false;
};

namespace {

// The macro book's macros in the spare's instance; the book is closed again
// before the run takes the instance. What open and close throw goes to the
// spare, which then ends the instance.
MacroListing list_macro_book(ExcelHost& host, InstanceHandle instance) {
    MacroListing listing;
    std::optional<std::string> book;
    try {
        book = settings::resolve_macro_book_path();
    } catch (const std::exception&) {
        return listing;  // the run says why
    }
    std::error_code ec;
    if (!book || book->empty() || !std::filesystem::is_regular_file(path_from_utf8(*book), ec)) return listing;
    const WorkbookHandle opened = host.open_macro_book(instance, *book);
    try {
        listing.macros = host.list_macros(opened);
    } catch (const ExcelError& e) {
        listing.note = e.what();
    }
    host.close_workbook(opened);
    return listing;
}

// The listing to `receiver`'s thread, unless the lister is gone.
void tell(MacroLister::State& state, QObject* receiver, const std::function<void(const MacroListing&)>& done,
          const MacroListing& listing) {
    const std::lock_guard lock(state.mutex);
    state.finished = true;
    if (state.closing) return;
    QMetaObject::invokeMethod(
        receiver, [done, listing] { done(listing); }, Qt::QueuedConnection);
}

}  // namespace

MacroLister::MacroLister(Session& session, QObject* receiver, std::function<void(const MacroListing&)> done)
    : state_(std::make_shared<State>()) {
    lend_to_spare(session,
                  [state = state_, receiver, done = std::move(done)](ExcelHost* host, InstanceHandle instance) {
                      MacroListing listing;
                      try {
                          if (host) listing = list_macro_book(*host, instance);
                      } catch (...) {
                          tell(*state, receiver, done, {});
                          throw;  // the spare ends its instance
                      }
                      tell(*state, receiver, done, listing);
                  });
}

MacroLister::~MacroLister() {
    const std::lock_guard lock(state_->mutex);
    state_->closing = true;
}

bool MacroLister::finished() const {
    const std::lock_guard lock(state_->mutex);
    return state_->finished;
}

}  // namespace orvalde::app
