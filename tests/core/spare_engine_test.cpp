#include "core/spare_engine.hpp"

#include "excel/forwarding_host.hpp"
#include "tests/support/scripted_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace orvalde;
using orvalde::ForwardingHost;
using orvalde::testing::ScriptedHost;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

void wait_until_ready(const SpareEngine& spare) {
    auto ready = std::make_shared<std::promise<void>>();
    spare.ready_signal()->when_set([ready] { ready->set_value(); });
    ASSERT_EQ(ready->get_future().wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(spare.ready());
}

}  // namespace

// The run's work goes on the thread that made the engine, and its first
// start takes the instance started ahead; a later start (a restart after a
// failure) is a fresh instance.
TEST(SpareEngine, HandsTheWaitingInstanceToTheRunOnItsOwnThread) {
    ScriptedHost host;
    std::thread::id made_on, worked_on;
    std::vector<std::uint32_t> started;
    {
        SpareEngine spare([&] {
            made_on = std::this_thread::get_id();
            return std::make_unique<ForwardingHost>(host);
        });
        wait_until_ready(spare);
        EXPECT_EQ(host.calls, Calls{"start_instance()"});
        spare.run([&](const SpareEngine::Factory& make_host) {
            worked_on = std::this_thread::get_id();
            const std::unique_ptr<ExcelHost> engine = make_host();
            for (int i = 0; i < 2; ++i) started.push_back(engine->start_instance().id);
            for (const std::uint32_t id : started) engine->kill_instance(InstanceHandle{id});
        });
    }
    EXPECT_EQ(worked_on, made_on);
    EXPECT_NE(worked_on, std::this_thread::get_id());
    EXPECT_EQ(started, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(host.calls, (Calls{"start_instance()", "start_instance()", "kill_instance(1)", "kill_instance(2)"}));
}

// The engine handed over saves as its own engine does (the backups keep
// originals by linking them when a save replaces the file), and refuses the
// files its own engine refuses before a run.
TEST(SpareEngine, TheHandedOverEngineSavesAndRefusesAsItsOwn) {
    struct Replacing : ForwardingHost {
        using ForwardingHost::ForwardingHost;
        bool save_replaces_file() const noexcept override { return true; }
        std::string refused_before_run(const std::vector<NamedFile>& files) const override {
            return "refused " + files.at(0).name;
        }
    };
    ScriptedHost host;
    bool replaces = false;
    std::string refused;
    {
        SpareEngine spare([&] { return std::make_unique<Replacing>(host); });
        wait_until_ready(spare);
        spare.run([&](const SpareEngine::Factory& make_host) {
            const std::unique_ptr<ExcelHost> engine = make_host();
            replaces = engine->save_replaces_file();
            refused = engine->refused_before_run({{"Macros.xlsm", "/x/Macros.xlsm"}});
        });
    }
    EXPECT_TRUE(replaces);
    EXPECT_EQ(refused, "refused Macros.xlsm");
}

// Whatever became of the spare, the run gets a working instance without a
// word; only when its own engine cannot be made either does the run fail.
TEST(SpareEngine, ARunGetsAnInstanceWhateverBecameOfTheSpare) {
    struct Case {
        const char* what;
        int factory_failures;
        bool spare_fails;
        bool spare_dies;
        Calls calls;          // up to the run's start
        std::string outcome;  // the run's instance, or the failure it gets
    };
    const Case cases[] = {
        {"waiting", 0, false, false, {"start_instance()"}, "1"},
        {"died while waiting",
         0,
         false,
         true,
         {"start_instance()", "abort_instance(1)", "kill_instance(1)", "start_instance()"},
         "2"},
        {"did not start", 0, true, false, {"start_instance()", "start_instance()"}, "1"},
        {"no engine made", 1, false, false, {"start_instance()"}, "1"},
        {"no engine made twice", 2, false, false, {}, "engine refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        if (c.spare_fails) host.fail_at("start_instance");
        int failures = c.factory_failures;
        std::string outcome;
        {
            SpareEngine spare([&]() -> std::unique_ptr<ExcelHost> {
                if (failures-- > 0) throw ExcelError("engine refused");
                return std::make_unique<ForwardingHost>(host);
            });
            wait_until_ready(spare);
            if (c.spare_dies) host.abort_instance(InstanceHandle{1});
            spare.run([&](const SpareEngine::Factory& make_host) {
                try {
                    const std::unique_ptr<ExcelHost> engine = make_host();
                    const InstanceHandle instance = engine->start_instance();
                    outcome = std::to_string(instance.id);
                    engine->kill_instance(instance);
                } catch (const ExcelError& e) {
                    outcome = e.what();
                }
            });
        }
        EXPECT_EQ(outcome, c.outcome);
        Calls calls = host.calls;
        if (!calls.empty()) calls.pop_back();  // the run's kill_instance
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(host.live_instances().empty());
    }
}

// An instance no run took is ended: when the program ends (also while it is
// still starting), or when the run ended before it needed an engine.
TEST(SpareEngine, EndsTheInstanceNoRunTook) {
    for (const char* when : {"program ends", "program ends while it starts", "run needs no engine"}) {
        SCOPED_TRACE(when);
        ScriptedHost host;
        const std::string how = when;
        if (how == "program ends while it starts") host.hold_at("start_instance");
        auto spare = std::make_unique<SpareEngine>([&] { return std::make_unique<ForwardingHost>(host); });
        std::thread releases;
        if (how == "program ends while it starts") {
            ASSERT_TRUE(host.wait_until_held());
            releases = std::thread([&] {
                std::this_thread::sleep_for(50ms);
                host.release();
            });
        }
        if (how == "run needs no engine") spare->run([](const SpareEngine::Factory&) {});
        spare.reset();
        if (releases.joinable()) releases.join();
        EXPECT_EQ(host.calls, (Calls{"start_instance()", "kill_instance(1)"}));
        EXPECT_TRUE(host.live_instances().empty());
    }
}

// The spares of further engines start one after another, the first once
// it is its turn; they are taken oldest first, and those no run took are
// ended when fewer are wanted and when the pool goes.
TEST(SparePool, StartsItsSparesInTurnAndEndsThoseLeft) {
    ScriptedHost host;
    const auto turn = std::make_shared<Readiness>();
    auto pool = std::make_unique<SparePool>([&] { return std::make_unique<ForwardingHost>(host); });
    host.hold_at("start_instance");
    pool->keep(3, turn);
    EXPECT_TRUE(host.calls.empty());  // not its turn yet
    turn->set();
    ASSERT_TRUE(host.wait_until_held());
    // Nothing marks a spare that has not started: it is given the time to
    // start wrongly.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.calls, Calls{"start_instance()"});  // the second waits for the first
    host.release();

    std::unique_ptr<SpareEngine> first = pool->take();
    ASSERT_TRUE(first);
    wait_until_ready(*first);
    std::uint32_t taken = 0;
    first->run([&](const SpareEngine::Factory& make_host) {
        const std::unique_ptr<ExcelHost> engine = make_host();
        taken = engine->start_instance().id;
        engine->kill_instance(InstanceHandle{taken});
    });
    first.reset();
    EXPECT_EQ(taken, 1u);

    EXPECT_EQ(pool->size(), 2u);
    pool->keep(1);
    EXPECT_EQ(pool->size(), 1u);
    pool.reset();
    const auto starts = std::count(host.calls.begin(), host.calls.end(), "start_instance()");
    const auto kills = std::count_if(host.calls.begin(), host.calls.end(),
                                     [](const std::string& c) { return c.starts_with("kill_instance"); });
    EXPECT_EQ(kills, starts);  // the one ended by keep(1) may not have started yet
    EXPECT_TRUE(host.live_instances().empty());
}

// Errands go on the spare's thread with its instance, in the order lent and
// before the run's work, which then gets that same instance; one that throws
// costs the instance (the run starts its own); a spare without an instance,
// or one a run has taken, tells its errands so.
TEST(SpareEngine, LendsItsInstanceToErrandsBeforeTheRun) {
    struct Case {
        const char* what;
        bool start_fails;
        bool errand_throws;
        bool lent_after_the_run;
        std::vector<std::uint32_t> errands_got;  // the instance each errand got, 0 for none
        std::uint32_t run_got;
    };
    const Case cases[] = {
        {"instance lent", false, false, false, {1, 1}, 1},
        {"an errand throws", false, true, false, {1, 0}, 2},
        {"no instance", true, false, false, {0, 0}, 1},
        {"lent after the run took it", false, false, true, {0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        if (c.start_fails) host.fail_at("start_instance");
        std::vector<std::uint32_t> got;
        std::vector<std::thread::id> threads;
        std::thread::id worked_on;
        std::uint32_t run_got = 0;
        {
            SpareEngine spare([&] { return std::make_unique<ForwardingHost>(host); });
            auto errand = [&](ExcelHost* lent, InstanceHandle instance) {
                got.push_back(lent ? instance.id : 0);
                threads.push_back(std::this_thread::get_id());
                if (lent) lent->set_visible(instance, false);
                if (c.errand_throws && got.size() == 1) throw ExcelError("errand failed");
            };
            auto work = [&](const SpareEngine::Factory& make_host) {
                worked_on = std::this_thread::get_id();
                const std::unique_ptr<ExcelHost> engine = make_host();
                run_got = engine->start_instance().id;
                engine->kill_instance(InstanceHandle{run_got});
            };
            if (c.lent_after_the_run) {
                wait_until_ready(spare);
                spare.run(work);
            }
            spare.lend(errand);
            spare.lend(errand);
            if (!c.lent_after_the_run) spare.run(work);
        }
        EXPECT_EQ(got, c.errands_got);
        EXPECT_EQ(run_got, c.run_got);
        if (!c.lent_after_the_run && !c.start_fails) {
            for (const auto& id : threads) EXPECT_EQ(id, worked_on);
        }
        EXPECT_TRUE(host.live_instances().empty());
    }
}

// The program ends while an errand uses the instance: the instance is
// aborted, so that the errand ends at once, and then ended.
TEST(SpareEngine, EndingDuringAnErrandAbortsItsInstance) {
    ScriptedHost host;
    host.hold_at("set_visible");
    std::string outcome;
    {
        SpareEngine spare([&] { return std::make_unique<ForwardingHost>(host); });
        spare.lend([&](ExcelHost* lent, InstanceHandle instance) {
            try {
                lent->set_visible(instance, false);
                outcome = "went on";
            } catch (const ExcelError&) {
                outcome = "failed";
            }
        });
        ASSERT_TRUE(host.wait_until_held());
    }
    EXPECT_EQ(outcome, "failed");
    EXPECT_EQ(host.arguments_of("abort_instance"), std::vector<std::string>{"1"});
    EXPECT_TRUE(host.live_instances().empty());
}
