#pragma once
// The Fitness Machine Control Point of one link: message bytes, and the procedures, run one at a
// time as the FTMS standard asks (procedure_queue.hpp: at most the newest speed waits, and a stop
// drops whatever waits and goes next), each preceded by Request Control while control is not held.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/tunable.hpp"
#include "platform/ble/ble.hpp"
#include "treadmill/ftms/belt_motion.hpp"
#include "treadmill/ftms/models.hpp"
#include "treadmill/ftms/procedure_queue.hpp"

namespace quelmo::ftms {

inline constexpr std::uint8_t kOpRequestControl = 0x00;
inline constexpr std::uint8_t kOpReset = 0x01;
inline constexpr std::uint8_t kOpSetTargetSpeed = 0x02;
inline constexpr std::uint8_t kOpStartOrResume = 0x07;
inline constexpr std::uint8_t kOpStopOrPause = 0x08;
inline constexpr std::uint8_t kStopParameter = 0x01;
inline constexpr std::uint8_t kPauseParameter = 0x02;

/// How long a procedure waits for the treadmill's answer before it counts the acknowledged
/// write as done.
inline core::Tunable<std::chrono::milliseconds> control_point_answer_limit{std::chrono::seconds(1)};
/// The longest a Stop waits for the control point's indications to be on before it is written
/// without them: a treadmill that takes it so stops at once.
inline constexpr std::chrono::milliseconds kStopWaitForIndications{100};

/// Target speed in 0.01 km/h: 0 or below (and not-a-number) is 0; a positive speed is clamped
/// to the supported range when known and rounded to the nearest hundredth, within 0..65535.
std::uint16_t encode_target_speed(double kmh, const std::optional<FTMSSupportedSpeedRange>& range);

/// The whole message: op code followed by its parameters.
ble::Bytes control_point_message(std::uint8_t op_code, std::span<const std::uint8_t> parameters);

/// The result code of an answer (80, op code, result) to `op_code`; nothing for any other value.
std::optional<std::uint8_t> response_result(std::span<const std::uint8_t> value, std::uint8_t op_code);

/// The control point of one link, from the moment a connect begins to bring it up (so a stop to a
/// device not held yet shares the queue of the set-up's writes). Thread-safe.
///
/// One procedure at a time: the next write goes out once the one before it is answered, or its
/// answer limit passed (after which the next ones count their acknowledged write as done, until
/// any answer shows that the treadmill answers again). Of those waiting their turn, a newer Set
/// Target Speed takes the place of the one waiting ("SUPERSEDED"), and a Stop drops all
/// ("SUPERSEDED") and goes next; it ends the answer wait of the procedure in flight, which counts
/// its acknowledged write as done, and one in flight writes nothing more. So nothing asked before
/// a Stop reaches the treadmill after it. Each procedure takes only an answer to its op code that
/// came after its own write. Acknowledged writes are told to the connection's BeltMotion.
///
/// Request Control goes first while control is not held (from the link's start, after a Reset,
/// after an answer Control Not Permitted), and the op code follows once control is granted: its
/// answer, or, on a treadmill that does not answer, its acknowledged write. A treadmill that keeps
/// to the standard takes control-point writes only while their indications are on (else ATT
/// error 0xFD), so they are turned on once for the link (`turn_answers_on`); a procedure waits
/// for them at most its answer limit, a Stop at most kStopWaitForIndications. A refusal the app
/// can mend is mended and the write goes again as soon as it can: ATT 0xFD (the indications
/// turned on, by the turn-on under way or a new one), ATT 0xFE (a procedure in progress: once the
/// treadmill answers one, or after the answer limit), and the result Control Not Permitted
/// (Request Control first). A Stop is mended after every such refusal until it is accepted, its
/// link ends or a newer Stop takes over; any other procedure once per cause.
class ControlPoint : public std::enable_shared_from_this<ControlPoint> {
public:
    using Clock = std::chrono::steady_clock;

    /// Turns a link's control-point indications on.
    class AnswersOn {
    public:
        virtual ~AnswersOn() = default;
        /// Starts the write that turns them on and returns at once. The outcome goes to
        /// `control.answers_turned_on`, then every indication to `control.received` until they end
        /// (`control.answers_ended`), each with `subscription`.
        virtual void start(std::shared_ptr<ControlPoint> control, std::uint64_t subscription) = 0;
    };

    /// Without `answers_on` the indications are never on: procedures count their acknowledged
    /// writes as done.
    explicit ControlPoint(std::shared_ptr<AnswersOn> answers_on);

    /// Starts turning the indications on unless that is under way or they are on.
    void turn_answers_on();

    /// Writes `message` when its turn comes, preceded by Request Control while control is not
    /// held. While a way out is under way (core::only_stops) only a Stop is written; anything else
    /// answers "STOPS_ONLY". `motion` (may be null) is told each acknowledged write of `message`.
    /// Errors: "SUPERSEDED", "STOPS_ONLY", "WRITE_COMMAND_FAILED", "CONTROL_POINT_REJECTED".
    core::Task<core::Status> run(ble::Characteristic& characteristic, ble::Bytes message, Clock::duration answer_limit,
                                 BeltMotion* motion);

    /// Told by the turn-on of `subscription`: whether the indications are on.
    void answers_turned_on(std::uint64_t subscription, bool on);
    /// One indication; false once a later turn-on took this subscription's place.
    bool received(std::uint64_t subscription, ble::Bytes value);
    /// The indications of `subscription` ended (the link is gone, say).
    void answers_ended(std::uint64_t subscription);

private:
    class Procedure;
    enum class Indications { Off, TurningOn, On, Unavailable };
    // What reaches the procedure in flight while it waits.
    struct Signal {
        enum class Kind { Answer, StopCame, Indications } kind;
        ble::Bytes answer;
    };
    using Signals = core::Channel<Signal>;

    // A channel for the procedure in flight from now on: what was signalled before is dropped.
    std::shared_ptr<Signals> fresh_signals();
    void signal(Signal value);
    // Which states of the indications a turn-on starts from; none starts while one is under way.
    enum class TurnOnFrom { Off, OffOrUnavailable, Any };
    void turn_on(TurnOnFrom from);
    Indications indications();
    bool control_held();
    void set_control_held(bool held);
    // Answers are waited for: the indications are on and the treadmill answers.
    bool answers_expected();

    const std::shared_ptr<AnswersOn> answers_on_;
    ProcedureQueue procedures_;
    std::mutex mutex_;
    std::shared_ptr<Signals> signals_;            // guarded by mutex_
    Indications indications_ = Indications::Off;  // guarded by mutex_
    std::uint64_t subscription_ = 0;              // guarded by mutex_: the latest turn-on's
    bool control_held_ = false;                   // guarded by mutex_
    std::atomic<bool> answering_{true};
    std::atomic<bool> silence_reported_{false};
};

}  // namespace quelmo::ftms
