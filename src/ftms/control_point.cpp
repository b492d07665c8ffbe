/*
 * Writes the FTMS control point procedures and matches their indications. Each procedure loads the
 * stored connection and the characteristic, and takes the connection's control mutex so procedures
 * on one connection never interleave. It writes Request Control, then the op code with its
 * parameters, and waits up to the response limit for an indication answering that op code. Silence
 * counts as success and is logged once per connection; any result code other than success fails
 * with CONTROL_POINT_REJECTED.
 */
#include "ftms/control_point.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "bt/bt.hpp"
#include "core/log.hpp"
#include "core/timeout.hpp"
#include "ftms/identifiers.hpp"
#include "ftms/state.hpp"

namespace quelmo::ftms {
namespace {

// A response indication starts with this byte, followed by the op code it answers and a result
// code, where 0x01 is success.
constexpr std::uint8_t kResponseCode = 0x80;
constexpr std::uint8_t kResultSuccess = 0x01;

// A nanosecond count in an atomic, so tests can shorten the wait while procedures read it.
std::atomic<std::int64_t> g_response_limit_ns{
    std::chrono::duration_cast<std::chrono::nanoseconds>(kControlPointResponseLimit).count()};

std::chrono::steady_clock::duration response_limit() {
    return std::chrono::nanoseconds(g_response_limit_ns.load());
}

// The next response to `op_code`; responses to other procedures (Request Control among them)
// are passed over. Nothing when the stream has ended.
core::Task<std::optional<std::uint8_t>> next_response(ble::Stream<ble::Bytes>& responses, std::uint8_t op_code) {
    // Indications for other op codes are consumed and dropped, so a stale answer with a different
    // op code cannot be taken for this procedure's answer.
    while (auto value = co_await responses.next()) {
        if (auto result = response_result(*value, op_code)) co_return result;
    }
    co_return std::nullopt;
}

core::Task<core::Status> write_control_point_command(std::uint8_t op_code, std::vector<std::uint8_t> parameters) {
    const std::shared_ptr<Connection> connection = co_await current_connection();
    if (!connection) co_return core::err("DEVICE_NOT_CONNECTED");
    auto control_point =
        co_await bt::get_characteristic(*connection->device, uuid(kFtmsService), uuid(kControlPointCharacteristic));
    if (!control_point) co_return core::err(control_point.error());

    // The lock is held through the response wait, so one procedure's indication is never read by
    // another.
    auto procedure = co_await connection->control_mutex.lock();
    // The outcome of Request Control is ignored: the procedure's own write and response decide.
    ble::Bytes request_control(1, kOpRequestControl);
    (void)co_await (*control_point)->write(std::move(request_control), ble::WriteType::WithResponse);
    auto written = co_await (*control_point)->write(control_point_message(op_code, parameters), ble::WriteType::WithResponse);
    if (!written) {
        core::log::error(kOperationsTarget, "WRITE_COMMAND_FAILED: {}", written.error().text);
        co_return core::err("WRITE_COMMAND_FAILED");
    }
    // With no subscription, a write acknowledged at the link level counts as done.
    if (!connection->control_responses) co_return core::Status{};

    auto response = co_await core::with_timeout(next_response(*connection->control_responses, op_code), response_limit());
    // An empty outer result means the limit passed; an empty inner one means the stream ended.
    // Both count as success.
    if (!response || !*response) {
        // exchange returns the previous flag, so only the first silent procedure of a connection
        // logs the warning.
        if (!connection->silence_reported.exchange(true))
            core::log::warn(kOperationsTarget,
                            "The treadmill does not answer on the control point; acknowledged writes count as done");
        co_return core::Status{};
    }
    if (**response != kResultSuccess) {
        core::log::error(kOperationsTarget, "CONTROL_POINT_REJECTED: op code 0x{:02X}, result code 0x{:02X}", op_code,
                         **response);
        co_return core::err("CONTROL_POINT_REJECTED");
    }
    co_return core::Status{};
}

}  // namespace

void set_control_point_response_limit(std::chrono::steady_clock::duration limit) {
    g_response_limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
}

// Examples: 8.5 km/h gives 850. With a range of 0.5 to 6.0, it clamps to 6.0 and gives 600.
// Without a range, -3 gives 0 and infinity gives 65535.
std::uint16_t encode_target_speed(double kmh, const std::optional<FTMSSupportedSpeedRange>& range) {
    if (std::isnan(kmh)) return 0;
    // A range whose ends are the wrong way round says nothing usable.
    if (range && range->min_speed <= range->max_speed) kmh = std::clamp(kmh, range->min_speed, range->max_speed);
    const double hundredths = std::round(kmh * 100.0);
    // The clamp comes before the cast, so the conversion to 16 bits never sees an out-of-range
    // value.
    return static_cast<std::uint16_t>(std::clamp(hundredths, 0.0, 65535.0));
}

ble::Bytes control_point_message(std::uint8_t op_code, std::span<const std::uint8_t> parameters) {
    ble::Bytes message{op_code};
    message.insert(message.end(), parameters.begin(), parameters.end());
    return message;
}

std::optional<std::uint8_t> response_result(std::span<const std::uint8_t> value, std::uint8_t op_code) {
    // Returns nothing for a value shorter than three bytes or one that answers another op code.
    // Bytes after the third are ignored.
    if (value.size() < 3 || value[0] != kResponseCode || value[1] != op_code) return std::nullopt;
    return value[2];
}

core::Task<void> enable_control_point_responses(std::shared_ptr<Connection> connection) {
    auto control_point =
        co_await bt::get_characteristic(*connection->device, uuid(kFtmsService), uuid(kControlPointCharacteristic));
    if (!control_point) {
        core::log::warn(kOperationsTarget, "Could not enable control point responses: {}", control_point.error());
        co_return;
    }
    auto responses = co_await (*control_point)->subscribe();
    if (!responses) {
        core::log::warn(kOperationsTarget, "Could not enable control point responses: {}", responses.error().text);
        co_return;
    }
    // The stream is stored under the control mutex, so a procedure that is running sees either no
    // stream or the whole one.
    auto procedure = co_await connection->control_mutex.lock();
    connection->control_responses = std::move(*responses);
}

core::Task<core::Status> send_reset_command() {
    core::log::debug(kOperationsTarget, "Sending Reset Command");
    co_return co_await write_control_point_command(kOpReset, std::vector<std::uint8_t>());
}

core::Task<core::Status> send_start_command() {
    core::log::debug(kOperationsTarget, "Sending Start Command");
    co_return co_await write_control_point_command(kOpStartOrResume, std::vector<std::uint8_t>());
}

core::Task<core::Status> send_stop_command() {
    core::log::debug(kOperationsTarget, "Sending Stop Command");
    // Stop and pause share one op code and differ only in this parameter byte.
    std::vector<std::uint8_t> parameters(1, kStopParameter);
    co_return co_await write_control_point_command(kOpStopOrPause, std::move(parameters));
}

core::Task<core::Status> send_pause_command() {
    core::log::debug(kOperationsTarget, "Sending Pause Command");
    std::vector<std::uint8_t> parameters(1, kPauseParameter);
    co_return co_await write_control_point_command(kOpStopOrPause, std::move(parameters));
}

core::Task<core::Status> send_set_target_speed_command(double kmh) {
    core::log::debug(kOperationsTarget, "Sending Set Target Speed Command [{}]", core::display_f64(kmh));
    // The range is read from the slot at send time; before any connect it is empty, and no range
    // clamp applies.
    const std::optional<FTMSSupportedSpeedRange> range = co_await speed_range_slot().load();
    const std::uint16_t target = encode_target_speed(kmh, range);
    // Little-endian, low byte first: 850 is 0x0352 and is sent as 0x52 then 0x03.
    std::vector<std::uint8_t> parameters = {static_cast<std::uint8_t>(target & 0xFF),
                                            static_cast<std::uint8_t>(target >> 8)};
    co_return co_await write_control_point_command(kOpSetTargetSpeed, std::move(parameters));
}

}  // namespace quelmo::ftms
