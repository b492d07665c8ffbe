// Where a stop goes, decided by the device slot: to the held treadmill's session, or owed to the
// treadmill whose link went while it was held and to one being linked, or to nobody; a set-up
// takes what is owed to its own device in the same step as it holds the treadmill, so no order
// of a stop and a set-up's hold loses it, and nothing owed to one treadmill reaches another.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ble_memory_fake.hpp"
#include "support/run.hpp"
#include "treadmill/link.hpp"

namespace quelmo::treadmill {
namespace {

// A session that counts the stops routed to it.
struct Counted {
    int stops = 0;
};
using Slot = DeviceSlot<Counted>;

void count_stop(Counted& session) { ++session.stops; }

std::shared_ptr<ble::Device> device(const std::string& id) {
    return std::make_shared<test::MemoryDevice>(id, std::nullopt, std::vector<std::shared_ptr<test::MemoryService>>{});
}

Slot::Holding hold(Slot& slot, const std::shared_ptr<ble::Device>& on) {
    return test::run(slot.hold(new_connection(on)));
}

Slot::StopRoute route(Slot& slot) { return test::run(slot.route_stop(count_stop)); }

void expect_nowhere(const Slot::StopRoute& to) {
    EXPECT_FALSE(to.held);
    EXPECT_FALSE(to.linking);
    EXPECT_FALSE(to.owed);
}

// Each row runs its steps on a fresh slot; then a set-up holds B, and another holds A: `to_a`
// and `to_b` are whether each found a stop owed to it, to write first.
TEST(DeviceSlot, AStopBelongsToTheTreadmillItWasAskedForOrMissed) {
    const auto a = device("A");
    const auto b = device("B");
    struct Case {
        const char* what;
        std::function<void(Slot&)> steps;
        bool to_a;
        bool to_b;
    };
    const Case cases[] = {
        {"nothing ever held: the stop goes nowhere", [](Slot& slot) { expect_nowhere(route(slot)); }, false, false},
        {"A held, its link lost, then a stop: owed to A alone",
         [&](Slot& slot) {
             const auto held = hold(slot, a);
             EXPECT_TRUE(test::run(slot.release(*held.held, Parting::LinkLost)));
             const auto to = route(slot);
             EXPECT_FALSE(to.held);
             EXPECT_TRUE(to.owed);
         },
         true, false},
        {"A disconnected on request, then a stop: owed to nobody",
         [&](Slot& slot) {
             (void)hold(slot, a);
             EXPECT_EQ(test::run(slot.take_device()), a);
             expect_nowhere(route(slot));
         },
         false, false},
        {"A let go after its set-up failed, then a stop: owed to nobody",
         [&](Slot& slot) {
             const auto held = hold(slot, a);
             EXPECT_TRUE(test::run(slot.release(*held.held, Parting::Released)));
             expect_nowhere(route(slot));
         },
         false, false},
        {"A lost, then B held and disconnected on request: a later stop is owed to nobody",
         [&](Slot& slot) {
             const auto held = hold(slot, a);
             (void)test::run(slot.release(*held.held, Parting::LinkLost));
             (void)hold(slot, b);
             (void)test::run(slot.take_device());
             expect_nowhere(route(slot));
         },
         false, false},
        {"A being linked: the stop comes back to go to it now, and is owed to it",
         [&](Slot& slot) {
             test::run(slot.set_linking(a));
             const auto to = route(slot);
             EXPECT_EQ(to.linking, a);
             EXPECT_TRUE(to.owed);
         },
         true, false},
        {"A's connect ends before its set-up took the stop: still owed to A",
         [&](Slot& slot) {
             test::run(slot.set_linking(a));
             (void)route(slot);
             test::run(slot.set_linking(nullptr));
         },
         true, false},
        {"A lost while B is being linked: the stop goes to B now and is owed to both",
         [&](Slot& slot) {
             const auto held = hold(slot, a);
             (void)test::run(slot.release(*held.held, Parting::LinkLost));
             test::run(slot.set_linking(b));
             EXPECT_EQ(route(slot).linking, b);
         },
         true, true},
        {"A held: the stop goes to its session and nothing is owed",
         [&](Slot& slot) {
             const auto held = hold(slot, a);
             EXPECT_FALSE(held.stop_owed);
             EXPECT_EQ(route(slot).held, held.held);
             EXPECT_EQ(held.held->session.stops, 1);
         },
         false, false},
        {"A's set-up takes the stop owed to it, once",
         [&](Slot& slot) {
             const auto held = hold(slot, a);
             (void)test::run(slot.release(*held.held, Parting::LinkLost));
             (void)route(slot);
             EXPECT_TRUE(hold(slot, a).stop_owed);
         },
         false, false},
        {"a stop that missed A, still held as its link goes: owed to A",
         [&](Slot& slot) {
             const auto held = hold(slot, a);
             (void)route(slot);
             EXPECT_FALSE(test::run(slot.stop_missed(*held.held, count_stop)));
         },
         true, false},
        {"a stop that missed A with B held by now: owed to A, never given to B",
         [&](Slot& slot) {
             const auto first = hold(slot, a);
             (void)route(slot);
             const auto second = hold(slot, b);
             EXPECT_FALSE(test::run(slot.stop_missed(*first.held, count_stop)));
             EXPECT_EQ(second.held->session.stops, 0);
         },
         true, false},
        {"a stop that missed a connection to A with a later one to A held by now: given to that one",
         [&](Slot& slot) {
             const auto first = hold(slot, a);
             (void)route(slot);
             const auto second = hold(slot, a);
             EXPECT_EQ(test::run(slot.stop_missed(*first.held, count_stop)), second.held);
             EXPECT_EQ(second.held->session.stops, 1);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot;
        c.steps(slot);
        EXPECT_EQ(hold(slot, b).stop_owed, c.to_b) << "B's set-up";
        EXPECT_EQ(hold(slot, a).stop_owed, c.to_a) << "A's set-up";
    }
}

// A stop and a set-up's hold at the same moment, many times over: whichever takes the slot first,
// the stop reaches the held session or the set-up, never neither and never both.
TEST(DeviceSlot, AStopAskedWhileTheSetUpTakesHoldIsSeenByExactlyOneOfThem) {
    const auto pad = device("pad");
    int routed = 0;
    int taken = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Slot slot;
        test::run(slot.set_linking(pad));
        std::promise<void> go;
        std::shared_future<void> ready = go.get_future().share();
        auto stop = std::async(std::launch::async, [&slot, ready] {
            ready.wait();
            return route(slot);
        });
        auto set_up = std::async(std::launch::async, [&slot, &pad, ready] {
            ready.wait();
            return hold(slot, pad);
        });
        go.set_value();
        const Slot::StopRoute to = stop.get();
        const Slot::Holding holding = set_up.get();
        const bool to_session = to.held != nullptr;
        EXPECT_NE(to_session, holding.stop_owed);
        EXPECT_EQ(holding.held->session.stops, to_session ? 1 : 0);
        (to_session ? routed : taken) += 1;
    }
    // Both orders came up (a check of the test, not of the slot).
    RecordProperty("routed_to_session", routed);
    RecordProperty("taken_by_set_up", taken);
}

}  // namespace
}  // namespace quelmo::treadmill
