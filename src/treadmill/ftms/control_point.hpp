#pragma once
// The Fitness Machine Control Point of one connection: message bytes, and the procedures run one
// at a time, each preceded by Request Control and waiting a short time for the treadmill's
// answer. Nothing waits in front of a stop: at most the newest speed waits, and a stop drops
// whatever waits and goes next (procedure_queue.hpp).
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

/// Target speed in 0.01 km/h: 0 or below (and not-a-number) is 0; a positive speed is clamped
/// to the supported range when known and rounded to the nearest hundredth, within 0..65535.
std::uint16_t encode_target_speed(double kmh, const std::optional<FTMSSupportedSpeedRange>& range);

/// The whole message: op code followed by its parameters.
ble::Bytes control_point_message(std::uint8_t op_code, std::span<const std::uint8_t> parameters);

/// The result code of an answer (80, op code, result) to `op_code`; nothing for any other value.
std::optional<std::uint8_t> response_result(std::span<const std::uint8_t> value, std::uint8_t op_code);

/// The control point of one connection. Procedures run one at a time, each preceded by Request
/// Control. Of those waiting their turn, a newer Set Target Speed takes the place of the one
/// waiting (which answers "SUPERSEDED"), and a Stop drops all (each answers "SUPERSEDED") and
/// goes next; it also ends the answer wait of the procedure in flight (which counts its
/// acknowledged write as done), and a procedure in flight that has not written its op code yet
/// answers "SUPERSEDED" without writing it. So nothing asked before a Stop reaches the treadmill
/// after it. Each procedure takes only an answer to its op code that came after its own write:
/// answers still queued from earlier procedures (late ones among them) are dropped first. After
/// a procedure got no answer in time, the next ones count their acknowledged write as done, until
/// any answer shows that the treadmill answers again. Acknowledged writes are told to the
/// connection's BeltMotion.
///
/// A treadmill that keeps to the FTMS standard takes control-point writes only while their
/// indications are on (else ATT error 0xFD), so the set-up settles them first: a procedure in
/// flight waits until they are settled (`answers_enabled` or `answers_unavailable`), at most its
/// answer limit. A Stop refused for a cause the app can mend is mended and written again at
/// once, once per cause: the indications off (turned on through the caller's `answers_on`, then
/// Request Control and the Stop again) and the answer Control Not Permitted (Request Control
/// and the Stop again). Thread-safe.
class ControlPoint {
public:
    /// Turns the control point's indications on for the connection; true when they are.
    class AnswersOn {
    public:
        virtual ~AnswersOn() = default;
        virtual core::Task<bool> turn_on() = 0;
    };

    explicit ControlPoint(BeltMotion& motion);

    /// Writes Request Control (its outcome ignored), then `message`, when its turn comes. While
    /// a way out is under way (core::only_stops) only a Stop is written; anything else answers
    /// "STOPS_ONLY". `answers_on` (may be null) mends a Stop refused with the indications off.
    /// Errors: "SUPERSEDED", "STOPS_ONLY", "WRITE_COMMAND_FAILED", "CONTROL_POINT_REJECTED".
    core::Task<core::Status> run(ble::Characteristic& characteristic, ble::Bytes message,
                                 std::chrono::steady_clock::duration answer_limit, AnswersOn* answers_on = nullptr);

    /// The indications are on: procedures wait for answers from now on.
    void answers_enabled();
    /// The indications could not be turned on: procedures count acknowledged writes as done.
    void answers_unavailable();
    /// One indication of the control point, from the connection's answer task.
    void received(ble::Bytes value);
    /// The indications ended (the link is gone): a waiting procedure stops waiting.
    void answers_ended();

private:
    // An answer, or nothing: a Stop's wake-up.
    using Signal = std::optional<ble::Bytes>;
    using Signals = core::Channel<Signal>;

    std::shared_ptr<Signals> fresh_signals();
    void signal(Signal value);
    void settle(bool enabled);
    core::Task<void> answers_settled(std::chrono::steady_clock::duration limit);

    BeltMotion& motion_;
    ProcedureQueue procedures_;
    std::mutex mutex_;
    std::shared_ptr<Signals> signals_;  // guarded by mutex_
    // Closed once the set-up has settled the indications, on or not.
    std::shared_ptr<core::Channel<bool>> settled_;  // guarded by mutex_
    std::atomic<bool> enabled_{false};
    std::atomic<bool> answering_{true};
    std::atomic<bool> silence_reported_{false};
};

}  // namespace quelmo::ftms
