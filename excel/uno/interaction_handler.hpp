// What the backend answers when the engine would ask a user something.
// Internal to the backend: this header pulls in UNO.
#pragma once

#include "excel/uno/uno_support.hpp"

#include <com/sun/star/task/XInteractionHandler.hpp>
#include <cppuhelper/implbase1.hxx>

#include <mutex>
#include <string>
#include <vector>

namespace orvalde::uno {

// Answers every question with "cancel", so that no hidden dialog can stall a
// run, and remembers what was asked.
class RefusingHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const css::uno::Reference<css::task::XInteractionRequest>& request) override;
    // The questions since the last call, as short notes ("locked:<who>" for
    // a workbook someone else has open, else the engine's text).
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

}  // namespace orvalde::uno
