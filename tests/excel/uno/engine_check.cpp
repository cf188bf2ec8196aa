// Fails when an engine started by the tests that share this temporary
// folder is still running.
#include "tests/support/uno_fixtures.hpp"

#include <iostream>

int main() {
    const auto pids = orvalde::testing::our_engine_pids();
    for (int pid : pids) std::cerr << "engine still running: pid " << pid << "\n";
    return pids.empty() ? 0 : 1;
}
