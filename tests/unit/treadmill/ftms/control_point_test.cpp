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
#include "core/timeout.hpp"
#include "core/way_out.hpp"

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

// --- procedures on treadmills that keep to the standard ---------------------------------------

namespace quelmo::ftms {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Bytes kRequest = {0x00};
const Bytes kReset = {0x01};
const Bytes kStart = {0x07};
const Bytes kStop = {0x08, 0x01};
const Bytes kPause = {0x08, 0x02};
Bytes speed(double kmh) { return set_speed_message(kmh); }

// How a treadmill's control point behaves.
struct Rules {
    // Each write is acknowledged this late and answered (80, op code, result) this long after its
    // acknowledgement; 0: right before it, so the app has the answer with the acknowledgement.
    std::chrono::milliseconds ack = 20ms;
    std::chrono::milliseconds answer = 0ms;
    // Refuses a write with ATT error 0xFE while the procedure before it waits for its answer.
    bool one_at_a_time = true;
    // Refuses a write with ATT error 0xFD while its indications are off.
    bool needs_indications = true;
    // Turning the indications on succeeds at once; otherwise it is under way until `turn_on_now`.
    bool turns_on = true;
};

// A treadmill's control point as the control point under test reaches it: the characteristic it
// writes to and the turn-on of its indications. Every procedure but Request Control needs
// control, which Request Control grants and a Reset takes away.
class Treadmill final : public ble::Characteristic,
                        public ControlPoint::AnswersOn,
                        public std::enable_shared_from_this<Treadmill> {
public:
    struct Write {
        Bytes bytes;
        Clock::time_point at;
    };

    explicit Treadmill(Rules rules) : rules_(rules) {}

    ble::Uuid uuid() const override { return ble::Uuid::from_u16(0x2AD9); }
    core::Task<ble::Result<Bytes>> read() override { co_return core::Err{ble::Error{"not readable"}}; }
    core::Task<ble::Result<std::unique_ptr<ble::Stream<Bytes>>>> subscribe(ble::Repeats,
                                                                           std::shared_ptr<ble::Arrivals>) override {
        co_return core::Err{ble::Error{"reached through AnswersOn"}};
    }

    core::Task<ble::Status> write(Bytes value, ble::WriteType) override {
        std::string refusal;
        std::uint8_t result = 0;
        std::function<void()> then;
        {
            std::lock_guard lock(mutex_);
            if (rules_.needs_indications && !indications_on_)
                refusal = "Operation failed with ATT error: 0xfd";
            else if (rules_.one_at_a_time && in_progress_)
                refusal = "Operation failed with ATT error: 0xfe";
            if (refusal.empty()) {
                writes_.push_back({value, Clock::now()});
                in_progress_ = true;
                result = carry_out(value);
                if (value == trigger_) {
                    trigger_.clear();
                    then = std::exchange(then_, nullptr);
                }
            } else {
                refused_.push_back({value, Clock::now()});
            }
        }
        if (!refusal.empty()) co_return core::Err{ble::Error{refusal}};
        if (then) then();
        co_await core::sleep_for(rules_.ack);
        if (rules_.answer.count() == 0)
            answer(value.front(), result);
        else
            core::spawn(answer_later(shared_from_this(), value.front(), result));
        co_return ble::Status{};
    }

    void start(std::shared_ptr<ControlPoint> control, std::uint64_t subscription) override {
        {
            std::lock_guard lock(mutex_);
            control_ = control;
            subscription_ = subscription;
            ++turn_ons_;
        }
        if (rules_.turns_on) turn_on_now();
    }

    void turn_on_now() {
        std::shared_ptr<ControlPoint> control;
        std::uint64_t subscription = 0;
        {
            std::lock_guard lock(mutex_);
            indications_on_ = true;
            control = control_.lock();
            subscription = subscription_;
        }
        if (control) control->answers_turned_on(subscription, true);
    }
    // The treadmill ends its indications without a word.
    void end_indications() {
        std::lock_guard lock(mutex_);
        indications_on_ = false;
    }
    // It drops control without a word, and refuses the next `requests` Request Controls.
    void lose_control(int requests) {
        std::lock_guard lock(mutex_);
        control_held_ = false;
        control_refusals_ = requests;
    }
    // When the write `trigger` arrives, `then` runs (before its acknowledgement).
    void on_write(Bytes trigger, std::function<void()> then) {
        std::lock_guard lock(mutex_);
        trigger_ = std::move(trigger);
        then_ = std::move(then);
    }

    std::vector<Write> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::vector<Bytes> written() {
        std::vector<Bytes> list;
        for (const auto& write : writes()) list.push_back(write.bytes);
        return list;
    }
    std::vector<Bytes> refused() {
        std::lock_guard lock(mutex_);
        std::vector<Bytes> list;
        for (const auto& write : refused_) list.push_back(write.bytes);
        return list;
    }
    // The answers sent, with their times.
    std::vector<Write> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    int turn_ons() {
        std::lock_guard lock(mutex_);
        return turn_ons_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        writes_.clear();
        refused_.clear();
        answers_.clear();
    }

private:
    std::uint8_t carry_out(const Bytes& value) {
        if (value.front() == kOpRequestControl) {
            if (control_refusals_ > 0) {
                --control_refusals_;
                return 0x05;
            }
            control_held_ = true;
            return 0x01;
        }
        if (!control_held_) return 0x05;
        if (value.front() == kOpReset) control_held_ = false;
        return 0x01;
    }

    void answer(std::uint8_t op_code, std::uint8_t result) {
        const Bytes value = {0x80, op_code, result};
        std::shared_ptr<ControlPoint> control;
        std::uint64_t subscription = 0;
        {
            std::lock_guard lock(mutex_);
            in_progress_ = false;
            if (!indications_on_) return;
            answers_.push_back({value, Clock::now()});
            control = control_.lock();
            subscription = subscription_;
        }
        if (control) control->received(subscription, value);
    }

    static core::Task<void> answer_later(std::shared_ptr<Treadmill> self, std::uint8_t op_code, std::uint8_t result) {
        co_await core::sleep_for(self->rules_.answer);
        self->answer(op_code, result);
    }

    const Rules rules_;
    std::mutex mutex_;
    std::weak_ptr<ControlPoint> control_;
    std::uint64_t subscription_ = 0;
    int turn_ons_ = 0;
    bool indications_on_ = false;
    bool in_progress_ = false;
    bool control_held_ = false;
    int control_refusals_ = 0;
    std::vector<Write> writes_, refused_, answers_;
    Bytes trigger_;
    std::function<void()> then_;
};

// The control point under test on a treadmill, its link set up (the indications being turned on),
// and the procedures asked of it: from one strand, so they join its queue in the order asked.
struct Rig : std::enable_shared_from_this<Rig> {
    std::shared_ptr<Treadmill> treadmill;
    std::shared_ptr<ControlPoint> control;
    BeltMotion motion;
    Clock::duration limit;
    core::asio::strand<core::asio::any_io_executor> strand = core::asio::make_strand(core::executor());
    std::mutex mutex;
    std::deque<std::future<core::Status>> outcomes;  // in the order asked; a deque keeps them in place

    static std::shared_ptr<Rig> make(Rules rules, Clock::duration limit = 30s) {
        auto rig = std::make_shared<Rig>();
        rig->treadmill = std::make_shared<Treadmill>(rules);
        rig->control = std::make_shared<ControlPoint>(rig->treadmill);
        rig->limit = limit;
        rig->control->turn_answers_on();
        return rig;
    }

    void ask_all(std::vector<Bytes> messages) {
        core::asio::post(strand, [self = shared_from_this(), messages = std::move(messages)]() mutable {
            for (auto& message : messages) self->ask(std::move(message));
        });
    }
    // Asks `messages` when the treadmill receives `trigger`, before it acknowledges it.
    void ask_at(Bytes trigger, std::vector<Bytes> messages) {
        std::weak_ptr<Rig> weak = shared_from_this();
        treadmill->on_write(std::move(trigger), [weak, messages = std::move(messages)] {
            if (auto self = weak.lock()) self->ask_all(messages);
        });
    }

    // The outcomes of the first `count` procedures asked, as "ok" or the error code; empty when
    // one did not come within 5 s.
    std::vector<std::string> outcome_texts(std::size_t count) {
        const auto deadline = Clock::now() + 5s;
        std::vector<std::string> texts;
        while (texts.size() < count) {
            std::future<core::Status>* next = nullptr;
            {
                std::lock_guard lock(mutex);
                if (texts.size() < outcomes.size()) next = &outcomes[texts.size()];
            }
            if (next == nullptr) {
                if (Clock::now() > deadline) return {};
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (next->wait_until(deadline) != std::future_status::ready) return {};
            const core::Status status = next->get();
            texts.push_back(status ? "ok" : status.error());
        }
        return texts;
    }
    // Whether the first `count` outcomes are all in now.
    bool answered(std::size_t count) {
        std::lock_guard lock(mutex);
        if (outcomes.size() < count) return false;
        for (std::size_t n = 0; n < count; ++n)
            if (outcomes[n].wait_for(0s) != std::future_status::ready) return false;
        return true;
    }

private:
    void ask(Bytes message) {
        auto promise = std::make_shared<std::promise<core::Status>>();
        {
            std::lock_guard lock(mutex);
            outcomes.push_back(promise->get_future());
        }
        core::spawn_on(strand, procedure(shared_from_this(), std::move(message), promise));
    }

    static core::Task<void> procedure(std::shared_ptr<Rig> rig, Bytes message,
                                      std::shared_ptr<std::promise<core::Status>> promise) {
        promise->set_value(co_await rig->control->run(*rig->treadmill, std::move(message), rig->limit, &rig->motion));
    }
};

// A treadmill that takes overlapping procedures (as the project's fake does by default) and
// answers with each acknowledgement. Each row asks `first`, and `then` once the treadmill receives
// `trigger`; every write the treadmill got is listed, Request Control included: it goes first on
// the link, and again after a Reset.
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
         {kRequest, kStart, speed(3.0)},
         {"ok", "SUPERSEDED", "SUPERSEDED", "ok"}},
        {"a newer speed keeps the waiting one's place among the others",
         {kStart},
         kStart,
         {speed(1.0), kReset, speed(2.0), kPause},
         {kRequest, kStart, speed(2.0), kReset, kRequest, kPause},
         {"ok", "SUPERSEDED", "ok", "ok", "ok"}},
        {"a stop drops every waiting procedure and is written next",
         {speed(1.0)},
         speed(1.0),
         {kStart, speed(2.0), kReset, kPause, kStop},
         {kRequest, speed(1.0), kStop},
         {"ok", "SUPERSEDED", "SUPERSEDED", "SUPERSEDED", "SUPERSEDED", "ok"}},
        {"a stop drops an earlier stop still waiting",
         {speed(1.0)},
         speed(1.0),
         {kStop, kStop},
         {kRequest, speed(1.0), kStop},
         {"ok", "SUPERSEDED", "ok"}},
        {"a stop during a Request Control keeps that procedure's op code back",
         {speed(1.0), speed(2.0)},
         kRequest,
         {kStop},
         {kRequest, kStop},
         {"SUPERSEDED", "SUPERSEDED", "ok"}},
        {"what is asked after a stop waits behind it",
         {speed(1.0)},
         speed(1.0),
         {kStop, speed(2.0), kStart},
         {kRequest, speed(1.0), kStop, speed(2.0), kStart},
         {"ok", "ok", "ok", "ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = Rig::make({.one_at_a_time = false});
        rig->ask_at(c.trigger, c.then);
        rig->ask_all(c.first);
        EXPECT_EQ(rig->outcome_texts(c.outcomes.size()), c.outcomes);
        EXPECT_EQ(rig->treadmill->written(), c.written);
    }
}

// From the first moment of a way out only the stop reaches the treadmill: a procedure asked then
// answers "STOPS_ONLY" at once, and one that was waiting its turn answers so when its turn comes.
TEST(ControlPointQueue, OnAWayOutOnlyTheStopIsWritten) {
    {
        auto rig = Rig::make({});
        core::begin_way_out(core::WayOut::Close);
        rig->ask_all({speed(1.0), kStart, kStop, kReset});
        EXPECT_EQ(rig->outcome_texts(4), (std::vector<std::string>{"STOPS_ONLY", "STOPS_ONLY", "ok", "STOPS_ONLY"}));
        core::end_way_out(core::WayOut::Close);
        EXPECT_EQ(rig->treadmill->written(), (std::vector<Bytes>{kRequest, kStop}));
    }
    {
        auto rig = Rig::make({.ack = 100ms});
        // While the speed waits for its acknowledgement, the start its turn.
        rig->ask_at(speed(1.0), {});
        rig->ask_all({speed(1.0), kStart});
        for (auto until = Clock::now() + 5s; rig->treadmill->written().size() < 2 && Clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        core::begin_way_out(core::WayOut::Close);
        EXPECT_EQ(rig->outcome_texts(2), (std::vector<std::string>{"ok", "STOPS_ONLY"}));
        core::end_way_out(core::WayOut::Close);
        EXPECT_EQ(rig->treadmill->written(), (std::vector<Bytes>{kRequest, speed(1.0)}));
    }
}

// On a treadmill that answers 150 ms after each acknowledgement, the op code goes out only once
// Request Control is answered (no write refused as overlapping), and a procedure waits for the
// answer of the one before it; on one that does not answer at all (its indications never on),
// the acknowledged Request Control is enough.
TEST(ControlPointRules, TheOpCodeGoesOnlyOnceControlIsGranted) {
    {
        auto rig = Rig::make({.answer = 150ms});
        rig->ask_all({kStart, speed(2.0)});
        EXPECT_EQ(rig->outcome_texts(2), (std::vector<std::string>{"ok", "ok"}));
        EXPECT_EQ(rig->treadmill->written(), (std::vector<Bytes>{kRequest, kStart, speed(2.0)}));
        EXPECT_EQ(rig->treadmill->refused(), std::vector<Bytes>{});
        const auto writes = rig->treadmill->writes();
        const auto answers = rig->treadmill->answers();
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_GE(writes[1].at, answers[0].at) << "the op code before Request Control's answer";
        EXPECT_GE(writes[2].at, answers[1].at) << "the speed before the start's answer";
    }
    {
        auto rig = Rig::make({.needs_indications = false, .turns_on = false}, 200ms);
        rig->ask_all({kStart});
        EXPECT_EQ(rig->outcome_texts(1), (std::vector<std::string>{"ok"}));
        EXPECT_EQ(rig->treadmill->written(), (std::vector<Bytes>{kRequest, kStart}));
    }
}

// A refusal the app can mend is mended and the write goes again as soon as it can, never after a
// second's repeat (the answer limit here is 30 s, the wait for each outcome 5 s). A Stop is mended
// after every refusal, any other procedure once per cause. Rows name the refusals in order.
TEST(ControlPointRules, ARefusalTheAppCanMendIsMendedAndWrittenAgain) {
    enum class Arrange { LoseControl, EndIndications, TwoAtOnce };
    struct Case {
        const char* what;
        Rules rules;
        Arrange arrange;
        int control_refusals;
        std::vector<Bytes> asked;
        std::vector<Bytes> written;
        std::vector<Bytes> refused;
        std::vector<std::string> outcomes;
        Clock::duration limit = 30s;
    };
    const Case cases[] = {
        {"a stop, control lost and refused twice: 05 05 05",
         {},
         Arrange::LoseControl,
         2,
         {kStop},
         {kStop, kRequest, kRequest, kRequest, kStop},
         {},
         {"ok"}},
        {"a stop, control lost and refused three times: 05 05 05 05",
         {},
         Arrange::LoseControl,
         3,
         {kStop},
         {kStop, kRequest, kRequest, kRequest, kRequest, kStop},
         {},
         {"ok"}},
        {"a speed, control lost: 05",
         {},
         Arrange::LoseControl,
         0,
         {speed(2.0)},
         {speed(2.0), kRequest, speed(2.0)},
         {},
         {"ok"}},
        {"a speed, control lost and refused: 05 05, mended once",
         {},
         Arrange::LoseControl,
         1,
         {speed(2.0)},
         {speed(2.0), kRequest},
         {},
         {"CONTROL_POINT_REJECTED"}},
        {"a start, the indications ended: 0xFD", {}, Arrange::EndIndications, 0, {kStart}, {kStart}, {kStart}, {"ok"}},
        {"a speed, the indications ended: 0xFD",
         {},
         Arrange::EndIndications,
         0,
         {speed(2.0)},
         {speed(2.0)},
         {speed(2.0)},
         {"ok"}},
        {"a stop, the indications ended: 0xFD", {}, Arrange::EndIndications, 0, {kStop}, {kStop}, {kStop}, {"ok"}},
        {"a stop while a speed waits for its answer: 0xFE",
         {.answer = 150ms},
         Arrange::TwoAtOnce,
         0,
         {speed(2.0), kStop},
         {speed(2.0), kStop},
         {kStop},
         {"ok", "ok"}},
        {"a speed after a start whose answer came after its limit: 0xFE",
         {.answer = 150ms},
         Arrange::TwoAtOnce,
         0,
         {kStart, speed(2.0)},
         {kStart, speed(2.0)},
         {speed(2.0)},
         {"ok", "ok"},
         100ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = Rig::make(c.rules, c.limit);
        // Control held, and the indications on, through a first procedure answered in full.
        rig->ask_all({kPause});
        ASSERT_EQ(rig->outcome_texts(1), (std::vector<std::string>{"ok"}));
        std::this_thread::sleep_for(2 * c.rules.answer);
        rig->treadmill->clear();
        rig->outcomes.clear();
        switch (c.arrange) {
            case Arrange::LoseControl: rig->treadmill->lose_control(c.control_refusals); break;
            case Arrange::EndIndications: rig->treadmill->end_indications(); break;
            case Arrange::TwoAtOnce:
                // The second while the first waits for its answer (a stop), or once the first's
                // limit passed (the others).
                rig->ask_at(c.asked.front(), {c.asked.back()});
                break;
        }
        rig->ask_all(c.arrange == Arrange::TwoAtOnce ? std::vector<Bytes>{c.asked.front()} : c.asked);
        EXPECT_EQ(rig->outcome_texts(c.outcomes.size()), c.outcomes);
        EXPECT_EQ(rig->treadmill->written(), c.written);
        EXPECT_EQ(rig->treadmill->refused(), c.refused);
        if (c.arrange == Arrange::EndIndications) {
            EXPECT_EQ(rig->treadmill->turn_ons(), 2) << "the indications turned on again, once";
        }
        if (c.arrange == Arrange::TwoAtOnce) {
            const auto writes = rig->treadmill->writes();
            const auto answers = rig->treadmill->answers();
            ASSERT_FALSE(answers.empty());
            EXPECT_GE(writes.back().at, answers.front().at) << "written again before the first one was answered";
        }
    }
}

// The indications are being turned on (the write that turns them on not answered yet): a Stop
// waits for them only briefly, then goes without them. A treadmill that takes it so has it at
// once; one that keeps to the standard refuses it (0xFD) and has it again as soon as they are on,
// from that one turn-on, never a second. Any other procedure waits for them (up to its answer
// limit, 30 s here).
TEST(ControlPointRules, AStopDoesNotWaitForTheIndicationsToBeOn) {
    {
        SCOPED_TRACE("a treadmill that takes writes without indications");
        auto rig = Rig::make({.needs_indications = false, .turns_on = false});
        rig->ask_all({kStop});
        EXPECT_EQ(rig->outcome_texts(1), (std::vector<std::string>{"ok"}));
        EXPECT_EQ(rig->treadmill->written(), (std::vector<Bytes>{kRequest, kStop}));
        EXPECT_EQ(rig->treadmill->turn_ons(), 1);
    }
    {
        SCOPED_TRACE("a treadmill that keeps to the standard");
        auto rig = Rig::make({.turns_on = false});
        rig->ask_all({kStop});
        for (auto until = Clock::now() + 5s; rig->treadmill->refused().empty() && Clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(rig->treadmill->refused(), std::vector<Bytes>{kRequest}) << "written once without the indications";
        EXPECT_FALSE(rig->answered(1));
        rig->treadmill->turn_on_now();
        EXPECT_EQ(rig->outcome_texts(1), (std::vector<std::string>{"ok"}));
        EXPECT_EQ(rig->treadmill->written(), (std::vector<Bytes>{kRequest, kStop}));
        EXPECT_EQ(rig->treadmill->turn_ons(), 1) << "a second turn-on";
    }
    {
        SCOPED_TRACE("a start");
        auto rig = Rig::make({.turns_on = false});
        rig->ask_all({kStart});
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(rig->treadmill->refused(), std::vector<Bytes>{});
        EXPECT_EQ(rig->treadmill->written(), std::vector<Bytes>{});
        rig->treadmill->turn_on_now();
        EXPECT_EQ(rig->outcome_texts(1), (std::vector<std::string>{"ok"}));
        EXPECT_EQ(rig->treadmill->written(), (std::vector<Bytes>{kRequest, kStart}));
    }
}

}  // namespace
}  // namespace quelmo::ftms
