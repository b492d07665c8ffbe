#include "treadmill/ftms/control_point.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cmath>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "core/way_out.hpp"
#include "support/ble_memory_fake.hpp"

namespace quelmo::ftms {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes set_speed_message(double kmh, const std::optional<FTMSSupportedSpeedRange>& range = std::nullopt) {
    const std::uint16_t target = encode_target_speed(kmh, range);
    const std::uint8_t parameters[] = {static_cast<std::uint8_t>(target & 0xFF),
                                       static_cast<std::uint8_t>(target >> 8)};
    return control_point_message(kOpSetTargetSpeed, parameters);
}

TEST(TargetSpeed, RoundsToTheNearestHundredth) {
    const std::pair<double, Bytes> cases[] = {
        {0.0, {0x02, 0x00, 0x00}},  {3.5, {0x02, 0x5E, 0x01}},          {2.3, {0x02, 0xE6, 0x00}},
        {0.29, {0x02, 0x1D, 0x00}}, {5.0, {0x02, 0xF4, 0x01}},          {1000.0, {0x02, 0xFF, 0xFF}},
        {-2.0, {0x02, 0x00, 0x00}}, {std::nan(""), {0x02, 0x00, 0x00}},
    };
    for (const auto& [kmh, bytes] : cases) EXPECT_EQ(set_speed_message(kmh), bytes) << kmh;
}

// Positive targets are held inside the range; zero and below stay 0 and the treadmill's answer
// decides (raised to the minimum, they moved a belt that was asked to stand still).
TEST(TargetSpeed, PositiveTargetsAreClampedToTheSupportedRange) {
    const FTMSSupportedSpeedRange range{0.5, 6.0, 0.1};
    EXPECT_EQ(encode_target_speed(9.0, range), 600);
    EXPECT_EQ(encode_target_speed(0.2, range), 50);
    EXPECT_EQ(encode_target_speed(2.3, range), 230);
    EXPECT_EQ(encode_target_speed(0.0, range), 0);
    EXPECT_EQ(encode_target_speed(-2.0, range), 0);
    // A range with its ends the wrong way round is not used.
    EXPECT_EQ(encode_target_speed(9.0, FTMSSupportedSpeedRange{6.0, 0.5, 0.1}), 900);
}

TEST(ControlPointMessages, OpCodesAndParameters) {
    const std::uint8_t stop[] = {kStopParameter};
    const std::uint8_t pause[] = {kPauseParameter};
    EXPECT_EQ(control_point_message(kOpReset, {}), (Bytes{0x01}));
    EXPECT_EQ(control_point_message(kOpStartOrResume, {}), (Bytes{0x07}));
    EXPECT_EQ(control_point_message(kOpStopOrPause, stop), (Bytes{0x08, 0x01}));
    EXPECT_EQ(control_point_message(kOpStopOrPause, pause), (Bytes{0x08, 0x02}));
}

TEST(ControlPointResponses, OnlyTheAnswerToTheProcedureCounts) {
    EXPECT_EQ(response_result(Bytes{0x80, 0x07, 0x01}, kOpStartOrResume), 0x01);
    EXPECT_EQ(response_result(Bytes{0x80, 0x07, 0x05}, kOpStartOrResume), 0x05);
    EXPECT_EQ(response_result(Bytes{0x80, 0x00, 0x01}, kOpStartOrResume), std::nullopt);  // Request Control's
    EXPECT_EQ(response_result(Bytes{0x80, 0x07}, kOpStartOrResume), std::nullopt);
    EXPECT_EQ(response_result(Bytes{0x07, 0x80, 0x01}, kOpStartOrResume), std::nullopt);
}

}  // namespace
}  // namespace quelmo::ftms

// --- procedures on a treadmill that answers late ----------------------------------------------

namespace quelmo::ftms {
namespace {

using namespace std::chrono_literals;

const Bytes kRequest = {0x00};
const Bytes kReset = {0x01};
const Bytes kStart = {0x07};
const Bytes kStop = {0x08, 0x01};
const Bytes kPause = {0x08, 0x02};
Bytes speed(double kmh) { return set_speed_message(kmh); }

// A control point on a treadmill that answers as real ones do: each write is acknowledged one
// connection interval late, and its answer (success) follows the acknowledgement. The procedures
// are asked on one strand, so they join the queue in the order the test asks them, and those
// asked at a write join while that write waits for its acknowledgement.
struct LateTreadmill : std::enable_shared_from_this<LateTreadmill> {
    static constexpr auto kReply = 40ms;

    BeltMotion motion;
    ControlPoint control{motion};
    std::shared_ptr<test::MemoryCharacteristic> characteristic =
        std::make_shared<test::MemoryCharacteristic>(ble::Uuid::from_u16(0x2AD9));
    core::asio::strand<core::asio::any_io_executor> strand = core::asio::make_strand(core::executor());
    std::mutex mutex;
    std::deque<std::future<core::Status>> outcomes;  // in the order asked; a deque keeps them in place
    Bytes trigger;
    std::vector<Bytes> then;

    /// `settled`: the set-up has settled the indications (on) before anything is asked.
    static std::shared_ptr<LateTreadmill> make(bool settled = true) {
        auto treadmill = std::make_shared<LateTreadmill>();
        treadmill->characteristic->set_write_delay(kReply);
        std::weak_ptr<LateTreadmill> weak = treadmill;
        treadmill->characteristic->on_write([weak](const Bytes& value, ble::WriteType) {
            if (auto t = weak.lock()) t->received(value);
        });
        if (settled) treadmill->control.answers_enabled();
        return treadmill;
    }

    // Asks these in order, from the strand: none runs before all have been asked.
    void ask_all(std::vector<Bytes> messages) {
        core::asio::post(strand, [self = shared_from_this(), messages = std::move(messages)]() mutable {
            for (auto& message : messages) self->ask(std::move(message));
        });
    }

private:
    // On the strand: the procedure joins the queue when the strand runs it.
    void ask(Bytes message) {
        auto promise = std::make_shared<std::promise<core::Status>>();
        {
            std::lock_guard lock(mutex);
            outcomes.push_back(promise->get_future());
        }
        core::spawn_on(strand, procedure(shared_from_this(), std::move(message), promise));
    }

public:
    // The outcomes of the first `count` procedures asked, as "ok" or the error code; empty when
    // one did not come in time.
    std::vector<std::string> outcome_texts(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::vector<std::string> texts;
        while (texts.size() < count) {
            std::future<core::Status>* next = nullptr;
            {
                std::lock_guard lock(mutex);
                if (texts.size() < outcomes.size()) next = &outcomes[texts.size()];
            }
            if (next == nullptr) {
                if (std::chrono::steady_clock::now() > deadline) return {};
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (next->wait_until(deadline) != std::future_status::ready) return {};
            const core::Status status = next->get();
            texts.push_back(status ? "ok" : status.error());
        }
        return texts;
    }

private:
    static core::Task<void> procedure(std::shared_ptr<LateTreadmill> t, Bytes message,
                                      std::shared_ptr<std::promise<core::Status>> promise) {
        promise->set_value(co_await t->control.run(*t->characteristic, std::move(message), 1s));
    }

    static core::Task<void> answer(std::shared_ptr<LateTreadmill> t, std::uint8_t op_code) {
        co_await core::sleep_for(kReply + 10ms);
        t->control.received({0x80, op_code, 0x01});
    }

    // On the strand, inside the write: what it asks joins while the write waits for its reply.
    void received(const Bytes& value) {
        core::spawn(answer(shared_from_this(), value.at(0)));
        std::vector<Bytes> asked;
        {
            std::lock_guard lock(mutex);
            if (value != trigger) return;
            trigger.clear();
            asked = std::exchange(then, {});
        }
        ask_all(std::move(asked));
    }
};

// Each row asks `first`, and `then` once the treadmill receives `trigger`; every write the
// treadmill got is listed, Request Control included.
TEST(ControlPointQueue, AtMostTheNewestSpeedWaitsAndAStopDropsWhatWaitsAndGoesNext) {
    struct Case {
        const char* what;
        std::vector<Bytes> first;
        Bytes trigger;
        std::vector<Bytes> then;
        std::vector<Bytes> written;
        std::vector<std::string> outcomes;  // of `first`, then of `then`
    };
    const Case cases[] = {
        {"a burst of speeds leaves the newest in the oldest one's place",
         {kStart},
         kStart,
         {speed(1.0), speed(2.0), speed(3.0)},
         {kRequest, kStart, kRequest, speed(3.0)},
         {"ok", "SUPERSEDED", "SUPERSEDED", "ok"}},
        {"a newer speed keeps the waiting one's place among the others",
         {kStart},
         kStart,
         {speed(1.0), kReset, speed(2.0), kPause},
         {kRequest, kStart, kRequest, speed(2.0), kRequest, kReset, kRequest, kPause},
         {"ok", "SUPERSEDED", "ok", "ok", "ok"}},
        {"a stop drops every waiting procedure and is written next",
         {speed(1.0)},
         speed(1.0),
         {kStart, speed(2.0), kReset, kPause, kStop},
         {kRequest, speed(1.0), kRequest, kStop},
         {"ok", "SUPERSEDED", "SUPERSEDED", "SUPERSEDED", "SUPERSEDED", "ok"}},
        {"a stop drops an earlier stop still waiting",
         {speed(1.0)},
         speed(1.0),
         {kStop, kStop},
         {kRequest, speed(1.0), kRequest, kStop},
         {"ok", "SUPERSEDED", "ok"}},
        {"a stop during a Request Control keeps that procedure's op code back",
         {speed(1.0), speed(2.0)},
         kRequest,
         {kStop},
         {kRequest, kRequest, kStop},
         {"SUPERSEDED", "SUPERSEDED", "ok"}},
        {"what is asked after a stop waits behind it",
         {speed(1.0)},
         speed(1.0),
         {kStop, speed(2.0), kStart},
         {kRequest, speed(1.0), kRequest, kStop, kRequest, speed(2.0), kRequest, kStart},
         {"ok", "ok", "ok", "ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto treadmill = LateTreadmill::make();
        treadmill->trigger = c.trigger;
        treadmill->then = c.then;
        treadmill->ask_all(c.first);
        EXPECT_EQ(treadmill->outcome_texts(c.outcomes.size()), c.outcomes);
        std::vector<Bytes> written;
        for (const auto& write : treadmill->characteristic->writes()) written.push_back(write.bytes);
        EXPECT_EQ(written, c.written);
    }
}

// From the first moment of a way out only the stop reaches the treadmill: a procedure asked then
// answers "STOPS_ONLY" at once, and one that was waiting its turn answers so when its turn comes.
TEST(ControlPointQueue, OnAWayOutOnlyTheStopIsWritten) {
    {
        auto treadmill = LateTreadmill::make();
        core::begin_way_out(core::WayOut::Close);
        treadmill->ask_all({speed(1.0), kStart, kStop, kReset});
        EXPECT_EQ(treadmill->outcome_texts(4),
                  (std::vector<std::string>{"STOPS_ONLY", "STOPS_ONLY", "ok", "STOPS_ONLY"}));
        core::end_way_out(core::WayOut::Close);
        std::vector<Bytes> written;
        for (const auto& write : treadmill->characteristic->writes()) written.push_back(write.bytes);
        EXPECT_EQ(written, (std::vector<Bytes>{kRequest, kStop}));
    }
    {
        auto treadmill = LateTreadmill::make();
        treadmill->ask_all({speed(1.0), kStart});
        const auto written = [&treadmill] {
            std::vector<Bytes> list;
            for (const auto& write : treadmill->characteristic->writes()) list.push_back(write.bytes);
            return list;
        };
        for (auto until = std::chrono::steady_clock::now() + 5s;
             written().size() < 2 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        core::begin_way_out(core::WayOut::Close);  // the speed waits for its reply, the start its turn
        EXPECT_EQ(treadmill->outcome_texts(2), (std::vector<std::string>{"ok", "STOPS_ONLY"}));
        core::end_way_out(core::WayOut::Close);
        EXPECT_EQ(written(), (std::vector<Bytes>{kRequest, speed(1.0)}));
    }
}

// A treadmill that keeps to the standard refuses control-point writes while their indications
// are off: a procedure asked while the set-up turns them on writes nothing until they are
// settled, and then goes with them on; one whose set-up never settles them goes after its answer
// limit without them (its acknowledged write counting as done).
TEST(ControlPointQueue, AProcedureWaitsForTheIndicationsToBeSettled) {
    const auto written = [](LateTreadmill& treadmill) {
        std::vector<Bytes> list;
        for (const auto& write : treadmill.characteristic->writes()) list.push_back(write.bytes);
        return list;
    };
    {
        auto treadmill = LateTreadmill::make(false);
        treadmill->ask_all({kStop});
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(written(*treadmill), std::vector<Bytes>{}) << "written before the indications were settled";
        treadmill->control.answers_enabled();
        EXPECT_EQ(treadmill->outcome_texts(1), std::vector<std::string>{"ok"});
        EXPECT_EQ(written(*treadmill), (std::vector<Bytes>{kRequest, kStop}));
    }
    {
        auto treadmill = LateTreadmill::make(false);
        treadmill->ask_all({kStop});
        EXPECT_EQ(treadmill->outcome_texts(1), std::vector<std::string>{"ok"});
        EXPECT_EQ(written(*treadmill), (std::vector<Bytes>{kRequest, kStop}));
    }
}

}  // namespace
}  // namespace quelmo::ftms
