// Where a stop goes, decided by the device slot: every stop is either routed to the held
// treadmill's session or recorded for a set-up, and a set-up that holds a treadmill takes a
// recorded stop in the same step, so no order of a stop and a set-up's hold loses it.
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

// Each row runs its steps in order and checks where the stop went; `recorded` is whether the next
// set-up's hold finds a stop to write first.
TEST(DeviceSlot, AStopIsRoutedToTheHeldSessionOrRecordedForTheNextSetUp) {
    const auto pad = device("pad");
    const auto later = device("later");
    struct Case {
        const char* what;
        std::function<void(Slot&)> steps;
        bool recorded;
    };
    const Case cases[] = {
        {"no treadmill held and no connect: recorded",
         [](Slot& slot) {
             const auto to = route(slot);
             EXPECT_FALSE(to.held);
             EXPECT_FALSE(to.linking);
         },
         true},
        {"a device being linked: it comes back for the stop, which is recorded too",
         [&](Slot& slot) {
             test::run(slot.set_linking(pad));
             EXPECT_EQ(route(slot).linking, pad);
         },
         true},
        {"a connect that ends before its set-up took the stop leaves it recorded",
         [&](Slot& slot) {
             test::run(slot.set_linking(pad));
             (void)route(slot);
             test::run(slot.set_linking(nullptr));
         },
         true},
        {"a treadmill held: the stop goes to its session and nothing is recorded",
         [&](Slot& slot) {
             const auto held = hold(slot, pad);
             EXPECT_FALSE(held.stop_asked);
             const auto to = route(slot);
             EXPECT_EQ(to.held, held.held);
             EXPECT_EQ(held.held->session.stops, 1);
         },
         false},
        {"the set-up's hold takes the recorded stop, once",
         [&](Slot& slot) {
             (void)route(slot);
             EXPECT_TRUE(hold(slot, pad).stop_asked);
         },
         false},
        {"a stop that missed a treadmill whose link went is recorded",
         [&](Slot& slot) {
             const auto held = hold(slot, pad);
             (void)route(slot);
             EXPECT_FALSE(test::run(slot.stop_missed(*held.held, count_stop)));
         },
         true},
        {"a stop that missed a treadmill goes to a later one held by now",
         [&](Slot& slot) {
             const auto first = hold(slot, pad);
             (void)route(slot);
             const auto second = hold(slot, later);
             EXPECT_EQ(test::run(slot.stop_missed(*first.held, count_stop)), second.held);
             EXPECT_EQ(second.held->session.stops, 1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot;
        c.steps(slot);
        EXPECT_EQ(hold(slot, later).stop_asked, c.recorded);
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
        EXPECT_NE(to_session, holding.stop_asked);
        EXPECT_EQ(holding.held->session.stops, to_session ? 1 : 0);
        (to_session ? routed : taken) += 1;
    }
    // Both orders came up (a check of the test, not of the slot).
    RecordProperty("routed_to_session", routed);
    RecordProperty("taken_by_set_up", taken);
}

}  // namespace
}  // namespace quelmo::treadmill
