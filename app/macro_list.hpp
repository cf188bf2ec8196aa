// The macro book's macros, read in the background for the main window's
// macro fields.
#pragma once

#include "app/session.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvalde::app {

// On a thread of its own: once `may_start` says true (at once without it),
// makes an engine with `factory`, opens the macro book a run would open and
// lists its macros, then ends the engine. `done` gets them on `receiver`'s
// thread, unless `receiver` is gone. A macro book that is not there starts
// no engine; every failure gives an empty list and says nothing, as the run
// reports a missing macro book.
class MacroLister {
public:
    MacroLister(HostFactory factory, SpareEngine::Signal may_start, QObject* receiver,
                std::function<void(const std::vector<std::string>&)> done);
    // Gives up a start still waiting, and ends the engine of a listing under
    // way; the thread is joined.
    ~MacroLister();
    MacroLister(const MacroLister&) = delete;
    MacroLister& operator=(const MacroLister&) = delete;

    // True once the listing has ended (its outcome may still be on its way).
    bool finished() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace orvalde::app
