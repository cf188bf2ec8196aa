#include "app/session.hpp"

#include "app/stored_options.hpp"

#include <algorithm>

namespace orvalde::app {

namespace {

// The engines of the next run beyond its first, as the options file and the
// run list have them now.
std::size_t further_engines(const Session& session) {
    const std::size_t lanes = std::min(stored_engines(), session.Apply_files.size());
    return lanes > 1 ? lanes - 1 : 0;
}

}  // namespace

void prepare_spare(Session& session) {
    if (!session.run_host) return;
    if (!session.spare) session.spare = std::make_unique<SpareEngine>(session.run_host);
    for (auto& errand : session.errands) session.spare->lend(std::move(errand));
    session.errands.clear();
    if (!session.lane_spares) session.lane_spares = std::make_shared<SparePool>(session.run_host);
    session.lane_spares->keep(further_engines(session), session.spare->ready_signal());
}

void lend_to_spare(Session& session, SpareEngine::Errand errand) {
    if (session.spare)
        session.spare->lend(std::move(errand));
    else if (session.run_host)
        session.errands.push_back(std::move(errand));
    else
        errand(nullptr, InstanceHandle{});
}

}  // namespace orvalde::app
