// The scripted engine keeps the contract every engine keeps, and so does a
// forwarder over it, as the spare engine's hand-over is.
#include "excel/forwarding_host.hpp"
#include "tests/support/host_contract.hpp"
#include "tests/support/scripted_host.hpp"

#include <gtest/gtest.h>

namespace {

const orvalde::testing::ContractBooks books{"/books/マクロ.xlsm", "/books/一覧.xlsx", "Sheet1"};

TEST(HostContract, KeptByTheScriptedEngineAndAForwarderOverIt) {
    orvalde::testing::ScriptedHost scripted;
    {
        SCOPED_TRACE("scripted");
        orvalde::testing::check_host_contract(scripted, books);
    }
    orvalde::ForwardingHost forwarding(scripted);
    SCOPED_TRACE("forwarded");
    orvalde::testing::check_host_contract(forwarding, books);
}

}  // namespace
