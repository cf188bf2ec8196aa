/*
 * Turns each question from the engine into an EngineQuestion, keeps it, and declines. handle
 * classifies the request, appends the result to asked_ and then picks a refusing continuation.
 * take hands the collected questions over and leaves the list empty. Both reach asked_ only under
 * mutex_, so a call from the engine and a take from another thread do not collide.
 */
#include "excel/uno/interaction_handler.hpp"

#include <com/sun/star/document/LockFileCorruptRequest.hpp>
#include <com/sun/star/document/LockFileIgnoreRequest.hpp>
#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/document/OwnLockOnDocumentRequest.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/ucb/InteractiveIOException.hpp>

#include <utility>

namespace orvalde::uno {

using namespace css::uno;

namespace {

// A request travels as its most derived type; extracting it as one of its
// bases works as well.
EngineQuestion read_question(const Any& request) {
    using Kind = EngineQuestion::Kind;
    EngineQuestion question;
    css::document::LockedDocumentRequest locked;
    css::document::OwnLockOnDocumentRequest own_lock;
    css::document::LockFileIgnoreRequest lock_file_ignore;
    css::document::LockFileCorruptRequest lock_file_corrupt;
    css::task::PasswordRequest password;
    css::task::ErrorCodeRequest error_code;
    css::ucb::InteractiveIOException io_error;
    css::uno::Exception exception;
    // The tests go from the specific request types to the plain Exception. That one is the base of
    // every UNO exception, so tested earlier it would match them all and the kind would be lost.
    if (request >>= locked) {
        question.kind = Kind::locked_by_other;
        question.user = to_utf8(locked.UserInfo);
    } else if (request >>= own_lock) {
        question.kind = Kind::locked_by_us;
    } else if ((request >>= lock_file_ignore) || (request >>= lock_file_corrupt)) {
        question.kind = Kind::lock_file_unusable;
    } else if (request >>= password) {
        question.kind = Kind::password;
    } else if (request >>= error_code) {
        question.kind = Kind::error;
        question.trouble = trouble_of_error_code(static_cast<std::uint32_t>(error_code.ErrCode));
        question.text = to_utf8(error_code.Message);
    } else if (request >>= io_error) {
        question.kind = Kind::error;
        question.trouble = trouble_of_io_error(static_cast<int>(io_error.Code));
        question.text = to_utf8(io_error.Message);
    } else if (request >>= exception) {
        question.text = to_utf8(exception.Message);
    }
    // A request of no known kind that brings no message is recorded by its UNO type name.
    if (question.kind == Kind::other && question.text.empty()) question.text = to_utf8(request.getValueTypeName());
    return question;
}

}  // namespace

void RefusingHandler::handle(const Reference<css::task::XInteractionRequest>& request) {
    EngineQuestion question = read_question(request->getRequest());
    {
        // The block ends the lock before a continuation is selected, so select does not call out
        // with mutex_ held.
        std::lock_guard lock(mutex_);
        asked_.push_back(std::move(question));
    }
    const auto continuations = request->getContinuations();
    // Abort is looked for in the whole list before disapprove, whichever order they are offered
    // in. With neither on offer nothing is selected, and the question is still on record.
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

std::vector<EngineQuestion> RefusingHandler::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
}

}  // namespace orvalde::uno
