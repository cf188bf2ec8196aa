// Wine hands no rejected call back to the caller's message filter, so its
// decisions are checked here directly.
#include "excel/com/message_filter.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BusyRetryFilter, RetriesBusyRejectionsOnlyWithinTheBound) {
    using orvalde::com::BusyRetryFilter;
    constexpr DWORD give_up = static_cast<DWORD>(-1);
    struct Case {
        DWORD tick;
        DWORD reject_type;
        bool retrying;
        DWORD expected;
    };
    const Case cases[] = {
        {0, SERVERCALL_RETRYLATER, true, BusyRetryFilter::retry_delay_ms},
        {4999, SERVERCALL_RETRYLATER, true, BusyRetryFilter::retry_delay_ms},
        {5000, SERVERCALL_RETRYLATER, true, give_up},
        {0, SERVERCALL_REJECTED, true, BusyRetryFilter::retry_delay_ms},
        {4999, SERVERCALL_REJECTED, true, BusyRetryFilter::retry_delay_ms},
        {5000, SERVERCALL_REJECTED, true, give_up},
        {0, SERVERCALL_REJECTED, false, give_up},
        {0, SERVERCALL_RETRYLATER, false, give_up},  // while an instance is being ended
    };
    auto* filter = new BusyRetryFilter(5000);
    for (const auto& c : cases) {
        filter->set_retrying(c.retrying);
        EXPECT_EQ(filter->RetryRejectedCall(nullptr, c.tick, c.reject_type), c.expected)
            << "tick " << c.tick << ", type " << c.reject_type << ", retrying " << c.retrying;
    }
    filter->Release();
}

}  // namespace
