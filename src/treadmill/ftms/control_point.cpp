#include "treadmill/ftms/control_point.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "core/way_out.hpp"
#include "treadmill/ftms/identifiers.hpp"

namespace quelmo::ftms {
namespace {

constexpr std::uint8_t kResponseCode = 0x80;
constexpr std::uint8_t kResultSuccess = 0x01;
constexpr std::uint8_t kResultControlNotPermitted = 0x05;
// Answers queued between two procedures; more are not kept (each procedure drops them anyway).
constexpr std::size_t kSignalCapacity = 64;

bool is_stop(const ble::Bytes& message) {
    return message.size() == 2 && message[0] == kOpStopOrPause && message[1] == kStopParameter;
}

ProcedureKind kind_of(const ble::Bytes& message) {
    if (is_stop(message)) return ProcedureKind::Stop;
    return message.front() == kOpSetTargetSpeed ? ProcedureKind::Speed : ProcedureKind::Other;
}

// As the "Sending ... Command" lines name them.
std::string_view procedure_name(const ble::Bytes& message) {
    switch (message.front()) {
        case kOpReset: return "Reset Command";
        case kOpSetTargetSpeed: return "Set Target Speed Command";
        case kOpStartOrResume: return "Start Command";
        case kOpStopOrPause: return is_stop(message) ? "Stop Command" : "Pause Command";
        default: return "Control Point Command";
    }
}

bool is_answer(const ble::Bytes& value) { return value.size() >= 3 && value[0] == kResponseCode; }

// ATT error 0xFD (Client Characteristic Configuration Descriptor Improperly Configured): the
// treadmill takes control-point writes only while their indications are on. BlueZ reports an
// ATT error response only in its text, "Operation failed with ATT error: 0x%02x".
bool refused_with_indications_off(const ble::Error& error) {
    std::string text = error.text;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("att error: 0xfd") != std::string::npos;
}

using Signals = core::Channel<std::optional<ble::Bytes>>;

// The answer to `op_code` among the signals; nothing when a Stop woke the wait or the
// indications ended.
core::Task<std::optional<std::uint8_t>> answer_to(std::shared_ptr<Signals> signals, std::uint8_t op_code) {
    for (;;) {
        auto signal = co_await signals->receive();
        if (!signal || !*signal) co_return std::nullopt;
        if (auto result = response_result(**signal, op_code)) co_return result;
    }
}

}  // namespace

ControlPoint::ControlPoint(BeltMotion& motion)
    : motion_(motion),
      signals_(std::make_shared<Signals>(kSignalCapacity)),
      settled_(std::make_shared<core::Channel<bool>>(1)) {}

std::shared_ptr<ControlPoint::Signals> ControlPoint::fresh_signals() {
    auto fresh = std::make_shared<Signals>(kSignalCapacity);
    std::lock_guard lock(mutex_);
    // The old channel goes with whatever it still holds: answers to earlier procedures.
    signals_ = fresh;
    return fresh;
}

void ControlPoint::signal(Signal value) {
    std::lock_guard lock(mutex_);
    signals_->try_send(std::move(value));
}

void ControlPoint::settle(bool enabled) {
    enabled_ = enabled;
    std::lock_guard lock(mutex_);
    settled_->close();
}

void ControlPoint::answers_enabled() { settle(true); }

void ControlPoint::answers_unavailable() { settle(false); }

core::Task<void> ControlPoint::answers_settled(std::chrono::steady_clock::duration limit) {
    std::shared_ptr<core::Channel<bool>> settled;
    {
        std::lock_guard lock(mutex_);
        settled = settled_;
    }
    if (!settled->is_open()) co_return;
    auto wait = settled->receive();
    const auto in_time = co_await core::with_timeout(std::move(wait), limit);
    if (!in_time)
        core::log::debug(kOperationsTarget, "The control point's indications are not settled; writing without them");
}

void ControlPoint::received(ble::Bytes value) {
    if (!is_answer(value)) return;
    // Any answer, a late one too, shows that the treadmill answers: waiting resumes.
    answering_ = true;
    signal(std::move(value));
}

void ControlPoint::answers_ended() {
    enabled_ = false;
    std::lock_guard lock(mutex_);
    signals_->close();
    settled_->close();
}

core::Task<core::Status> ControlPoint::run(ble::Characteristic& characteristic, ble::Bytes message,
                                           std::chrono::steady_clock::duration answer_limit, AnswersOn* answers_on) {
    const std::uint8_t op_code = message.front();
    const std::string_view name = procedure_name(message);
    const bool stop = is_stop(message);
    // Once a way out has begun only stops reach the treadmill; asked again right before the op
    // code goes out, as the way out may begin while this one waits its turn.
    const auto refused_on_way_out = [stop, name] {
        if (stop || !core::only_stops()) return false;
        core::log::debug(kOperationsTarget, "Dropped {}: only stops go out on the way out", name);
        return true;
    };
    if (refused_on_way_out()) co_return core::err("STOPS_ONLY");
    ProcedureQueue::Turn turn = procedures_.join(kind_of(message), name);
    // After joining, which told the procedure in flight: it ends its answer wait, or sees the
    // stop before it waits.
    if (stop) signal(std::nullopt);
    const bool in_flight = co_await turn.wait();
    if (!in_flight) co_return core::err("SUPERSEDED");
    if (turn.stop_came()) {
        core::log::debug(kOperationsTarget, "Dropped {}: a stop came after it", name);
        co_return core::err("SUPERSEDED");
    }
    // Procedures asked while the set-up turns the indications on wait for them: without them a
    // treadmill that keeps to the standard refuses the write.
    co_await answers_settled(answer_limit);
    if (turn.stop_came()) {
        core::log::debug(kOperationsTarget, "Dropped {}: a stop came after it", name);
        co_return core::err("SUPERSEDED");
    }
    if (refused_on_way_out()) co_return core::err("STOPS_ONLY");

    // A Stop refused for a cause the app can mend goes again at once, once per cause.
    bool indications_mended = false;
    bool control_mended = false;
    for (;;) {
        ble::Bytes request_control(1, kOpRequestControl);
        (void)co_await characteristic.write(std::move(request_control), ble::WriteType::WithResponse);
        // Before the op code goes out, so its answer cannot slip past; answers to earlier
        // procedures stay in the old channel. A stop from now on wakes this one.
        const std::shared_ptr<Signals> signals = fresh_signals();
        if (turn.stop_came()) {
            core::log::debug(kOperationsTarget, "Dropped {} after its Request Control: a stop came after it", name);
            co_return core::err("SUPERSEDED");
        }
        if (refused_on_way_out()) co_return core::err("STOPS_ONLY");
        ble::Bytes sent = message;
        auto written = co_await characteristic.write(std::move(sent), ble::WriteType::WithResponse);
        if (!written) {
            if (stop && !indications_mended && answers_on && refused_with_indications_off(written.error())) {
                indications_mended = true;
                core::log::info(kOperationsTarget,
                                "The treadmill refused the Stop Command with the control point's indications off; "
                                "turning them on and writing it again");
                (void)co_await answers_on->turn_on();
                continue;
            }
            core::log::error(kOperationsTarget, "WRITE_COMMAND_FAILED: {}", written.error().text);
            co_return core::err("WRITE_COMMAND_FAILED");
        }
        motion_.written(message);
        if (!enabled_ || !answering_ || turn.stop_came()) co_return core::Status{};

        auto answer = answer_to(signals, op_code);
        auto outcome = co_await core::with_timeout(std::move(answer), answer_limit);
        if (!outcome) {
            answering_ = false;
            if (!silence_reported_.exchange(true))
                core::log::warn(
                    kOperationsTarget,
                    "The treadmill does not answer on the control point; acknowledged writes count as done");
            co_return core::Status{};
        }
        if (!*outcome) co_return core::Status{};
        if (**outcome == kResultControlNotPermitted && stop && !control_mended) {
            control_mended = true;
            core::log::info(kOperationsTarget,
                            "The treadmill refused the Stop Command without control; asking for control and writing "
                            "it again");
            continue;
        }
        if (**outcome != kResultSuccess) {
            core::log::error(kOperationsTarget, "CONTROL_POINT_REJECTED: op code 0x{:02X}, result code 0x{:02X}",
                             op_code, **outcome);
            co_return core::err("CONTROL_POINT_REJECTED");
        }
        co_return core::Status{};
    }
}

std::uint16_t encode_target_speed(double kmh, const std::optional<FTMSSupportedSpeedRange>& range) {
    // Zero and below mean "no speed": never raised to the range's minimum.
    if (std::isnan(kmh) || kmh <= 0.0) return 0;
    // A range whose ends are the wrong way round says nothing usable.
    if (range && range->min_speed <= range->max_speed) kmh = std::clamp(kmh, range->min_speed, range->max_speed);
    const double hundredths = std::round(kmh * 100.0);
    return static_cast<std::uint16_t>(std::clamp(hundredths, 0.0, 65535.0));
}

ble::Bytes control_point_message(std::uint8_t op_code, std::span<const std::uint8_t> parameters) {
    ble::Bytes message{op_code};
    message.insert(message.end(), parameters.begin(), parameters.end());
    return message;
}

std::optional<std::uint8_t> response_result(std::span<const std::uint8_t> value, std::uint8_t op_code) {
    if (value.size() < 3 || value[0] != kResponseCode || value[1] != op_code) return std::nullopt;
    return value[2];
}

}  // namespace quelmo::ftms
