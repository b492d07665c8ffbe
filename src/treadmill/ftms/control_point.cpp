#include "treadmill/ftms/control_point.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/ftms/identifiers.hpp"
#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {
namespace {

constexpr std::uint8_t kResponseCode = 0x80;
constexpr std::uint8_t kResultSuccess = 0x01;
// Answers queued between two procedures; more are not kept (each procedure drops them anyway).
constexpr std::size_t kSignalCapacity = 64;
// At exit or when the UI is lost, the Stop's answer is waited for only briefly: nobody reads it
// but the log, and the link is taken down next.
constexpr std::chrono::milliseconds kHaltAnswerLimit{250};

bool is_stop(const ble::Bytes& message) {
    return message.size() == 2 && message[0] == kOpStopOrPause && message[1] == kStopParameter;
}

bool is_answer(const ble::Bytes& value) { return value.size() >= 3 && value[0] == kResponseCode; }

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

core::Task<core::Status> write_control_point_command(std::uint8_t op_code, std::vector<std::uint8_t> parameters,
                                                     std::chrono::steady_clock::duration answer_limit) {
    const std::shared_ptr<Held> held = co_await current_connection();
    if (!held) co_return core::err("DEVICE_NOT_CONNECTED");
    auto control_point = co_await treadmill::get_characteristic(*held->connection.device, uuid(kFtmsService),
                                                                uuid(kControlPointCharacteristic));
    if (!control_point) co_return core::err(control_point.error());
    // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
    ble::Bytes message = control_point_message(op_code, parameters);
    co_return co_await held->control.run(**control_point, std::move(message), answer_limit);
}

}  // namespace

ControlPoint::ControlPoint() : signals_(std::make_shared<Signals>(kSignalCapacity)) {}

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

void ControlPoint::answers_enabled() { enabled_ = true; }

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
}

core::Task<core::Status> ControlPoint::run(ble::Characteristic& characteristic, ble::Bytes message,
                                           std::chrono::steady_clock::duration answer_limit) {
    const std::uint8_t op_code = message.front();
    const bool stop = is_stop(message);
    if (stop) {
        // Counted before the wake-up: a procedure that has not begun its wait yet sees the count.
        ++stops_waiting_;
        signal(std::nullopt);
    }
    auto procedure = co_await procedure_.lock();
    if (stop) --stops_waiting_;
    const std::shared_ptr<Signals> signals = fresh_signals();

    ble::Bytes request_control(1, kOpRequestControl);
    (void)co_await characteristic.write(std::move(request_control), ble::WriteType::WithResponse);
    auto written = co_await characteristic.write(std::move(message), ble::WriteType::WithResponse);
    if (!written) {
        core::log::error(kOperationsTarget, "WRITE_COMMAND_FAILED: {}", written.error().text);
        co_return core::err("WRITE_COMMAND_FAILED");
    }
    if (!enabled_ || !answering_ || (!stop && stops_waiting_ > 0)) co_return core::Status{};

    auto answer = answer_to(signals, op_code);
    auto outcome = co_await core::with_timeout(std::move(answer), answer_limit);
    if (!outcome) {
        answering_ = false;
        if (!silence_reported_.exchange(true))
            core::log::warn(kOperationsTarget,
                            "The treadmill does not answer on the control point; acknowledged writes count as done");
        co_return core::Status{};
    }
    if (!*outcome) co_return core::Status{};
    if (**outcome != kResultSuccess) {
        core::log::error(kOperationsTarget, "CONTROL_POINT_REJECTED: op code 0x{:02X}, result code 0x{:02X}", op_code,
                         **outcome);
        co_return core::err("CONTROL_POINT_REJECTED");
    }
    co_return core::Status{};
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

core::Task<core::Status> send_reset_command() {
    core::log::debug(kOperationsTarget, "Sending Reset Command");
    co_return co_await write_control_point_command(kOpReset, std::vector<std::uint8_t>(),
                                                   control_point_answer_limit.get());
}

core::Task<core::Status> send_start_command() {
    core::log::debug(kOperationsTarget, "Sending Start Command");
    co_return co_await write_control_point_command(kOpStartOrResume, std::vector<std::uint8_t>(),
                                                   control_point_answer_limit.get());
}

core::Task<core::Status> send_stop_command() {
    core::log::debug(kOperationsTarget, "Sending Stop Command");
    std::vector<std::uint8_t> parameters(1, kStopParameter);
    co_return co_await write_control_point_command(kOpStopOrPause, std::move(parameters),
                                                   control_point_answer_limit.get());
}

core::Task<core::Status> send_pause_command() {
    core::log::debug(kOperationsTarget, "Sending Pause Command");
    std::vector<std::uint8_t> parameters(1, kPauseParameter);
    co_return co_await write_control_point_command(kOpStopOrPause, std::move(parameters),
                                                   control_point_answer_limit.get());
}

core::Task<core::Status> send_set_target_speed_command(double kmh) {
    core::log::debug(kOperationsTarget, "Sending Set Target Speed Command [{}]", core::display_f64(kmh));
    const std::optional<FTMSSupportedSpeedRange> range = co_await speed_range_slot().load();
    const std::uint16_t target = encode_target_speed(kmh, range);
    std::vector<std::uint8_t> parameters = {static_cast<std::uint8_t>(target & 0xFF),
                                            static_cast<std::uint8_t>(target >> 8)};
    co_return co_await write_control_point_command(kOpSetTargetSpeed, std::move(parameters),
                                                   control_point_answer_limit.get());
}

core::Task<void> halt_belt() {
    if (!co_await current_connection()) co_return;
    core::log::debug(kOperationsTarget, "Sending Stop Command");
    std::vector<std::uint8_t> parameters(1, kStopParameter);
    const auto limit =
        std::min<std::chrono::steady_clock::duration>(kHaltAnswerLimit, control_point_answer_limit.get());
    auto stopped = co_await write_control_point_command(kOpStopOrPause, std::move(parameters), limit);
    if (!stopped) core::log::warn(kTarget, "Could not stop the belt: {}", stopped.error());
}

}  // namespace quelmo::ftms
