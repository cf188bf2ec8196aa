// What the backend answers when the engine would ask a user something.
// Internal to the backend: this header pulls in UNO.
#pragma once

#include "excel/uno/engine_messages.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/task/XInteractionHandler.hpp>
#include <cppuhelper/implbase1.hxx>

#include <mutex>
#include <string>
#include <vector>

namespace orvalde::uno {

// A question the engine asked, by its kind.
struct EngineQuestion {
    enum class Kind {
        locked_by_other,     // someone else has the workbook open; `user` as the engine shows it
        locked_by_us,        // an engine of the same user has it open; the lock file tells who
        password,            // the file is encrypted
        lock_file_unusable,  // the engine cannot make or read the workbook's lock file
        error,               // an error report; `trouble` from its code
        other,
    } kind = Kind::other;
    std::string user;
    Trouble trouble = Trouble::none;
    std::string text;  // the engine's text, for messages that have nothing better
};

// Answers every question with "cancel", so that no hidden dialog can stall a
// run, and remembers what was asked.
class RefusingHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const css::uno::Reference<css::task::XInteractionRequest>& request) override;
    // The questions since the last call.
    std::vector<EngineQuestion> take();

private:
    std::mutex mutex_;
    std::vector<EngineQuestion> asked_;
};

}  // namespace orvalde::uno
