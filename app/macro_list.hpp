// The macro book's macros, read with the spare engine for the main window's
// macro fields.
#pragma once

#include "app/session.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvalde::app {

// What a listing found: the macros, or why the engine gives none (Excel
// without trust of access to the VBA project), said once in the window.
struct MacroListing {
    std::vector<std::string> macros;
    std::string note;
};

// Lent to the session's spare engine (see lend_to_spare): opens the macro
// book a run would open in the spare's instance, lists its macros and closes
// it again, so that the engine started for the list is the one the next run
// uses. `done` gets the listing on `receiver`'s thread. A macro book that is
// not there opens nothing; a failure other than the engine's refusal gives
// an empty listing and says nothing, as the run reports a missing macro book.
class MacroLister {
public:
    MacroLister(Session& session, QObject* receiver, std::function<void(const MacroListing&)> done);
    // What the listing finds later goes nowhere; its engine is the spare's,
    // ended with it.
    ~MacroLister();
    MacroLister(const MacroLister&) = delete;
    MacroLister& operator=(const MacroLister&) = delete;

    // True once the listing has ended (its outcome may still be on its way).
    bool finished() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvalde::app
