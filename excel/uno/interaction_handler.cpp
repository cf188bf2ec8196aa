#include "excel/uno/interaction_handler.hpp"

#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/document/OwnLockOnDocumentRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>

#include <utility>

namespace orvalde::uno {

using namespace css::uno;

void RefusingHandler::handle(const Reference<css::task::XInteractionRequest>& request) {
    const Any question = request->getRequest();
    std::string note;
    css::document::LockedDocumentRequest locked;
    css::document::OwnLockOnDocumentRequest own_lock;
    css::uno::Exception exception;
    if (question >>= locked) {
        note = "locked:" + to_utf8(locked.UserInfo);
    } else if (question >>= own_lock) {
        note = "locked:" + to_utf8(own_lock.Message);
    } else if (question >>= exception) {
        note = to_utf8(exception.Message);
    }
    if (note.empty()) note = to_utf8(question.getValueTypeName());
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(note);
    }
    const auto continuations = request->getContinuations();
    for (const auto& continuation : continuations)
        if (Reference<css::task::XInteractionAbort>(continuation, UNO_QUERY).is()) {
            continuation->select();
            return;
        }
    for (const auto& continuation : continuations)
        if (Reference<css::task::XInteractionDisapprove>(continuation, UNO_QUERY).is()) {
            continuation->select();
            return;
        }
}

std::vector<std::string> RefusingHandler::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
}

}  // namespace orvalde::uno
