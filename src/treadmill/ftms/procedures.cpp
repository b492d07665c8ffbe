#include "treadmill/ftms/procedures.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/log.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/ftms/identifiers.hpp"
#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {
namespace {

// At exit or when the UI is lost, the Stop's answer is waited for only briefly: nobody reads it
// but the log, and the link is taken down next.
constexpr std::chrono::milliseconds kHaltAnswerLimit{250};

core::Task<core::Status> write_control_point_command(std::shared_ptr<Held> held, std::uint8_t op_code,
                                                     std::vector<std::uint8_t> parameters,
                                                     std::chrono::steady_clock::duration answer_limit) {
    if (!held) co_return core::err("DEVICE_NOT_CONNECTED");
    auto control_point = co_await treadmill::get_characteristic(*held->connection.device, uuid(kFtmsService),
                                                                uuid(kControlPointCharacteristic));
    if (!control_point) co_return core::err(control_point.error());
    // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
    ble::Bytes message = control_point_message(op_code, parameters);
    co_return co_await held->session.control.run(**control_point, std::move(message), answer_limit);
}

// The procedure on the treadmill the slot holds now.
core::Task<core::Status> run_procedure(std::uint8_t op_code, std::vector<std::uint8_t> parameters,
                                       std::chrono::steady_clock::duration answer_limit) {
    std::shared_ptr<Held> held = co_await device_slot().current();
    co_return co_await write_control_point_command(std::move(held), op_code, std::move(parameters), answer_limit);
}

// A stop while no treadmill is held: when a connect is bringing one up, its set-up writes a stop
// first, and while its link is up the stop goes to it now, past the control point of a session
// it does not have yet. "DEVICE_NOT_CONNECTED" when no connect is under way.
core::Task<core::Status> stop_linking_treadmill() {
    const std::shared_ptr<ble::Device> device = co_await device_slot().stop_while_linking();
    if (!device) co_return core::err("DEVICE_NOT_CONNECTED");
    if (!device->is_connected()) co_return core::Status{};
    auto control_point =
        co_await treadmill::get_characteristic(*device, uuid(kFtmsService), uuid(kControlPointCharacteristic));
    if (!control_point) {
        core::log::debug(kOperationsTarget, "The stop waits for the set-up: {}", control_point.error());
        co_return core::Status{};
    }
    ble::Bytes request_control(1, kOpRequestControl);
    (void)co_await (*control_point)->write(std::move(request_control), ble::WriteType::WithResponse);
    ble::Bytes stop = control_point_message(kOpStopOrPause, std::vector<std::uint8_t>(1, kStopParameter));
    auto written = co_await (*control_point)->write(std::move(stop), ble::WriteType::WithResponse);
    if (!written) core::log::debug(kOperationsTarget, "The stop waits for the set-up: {}", written.error().text);
    co_return core::Status{};
}

}  // namespace

core::Task<core::Status> send_reset_command() {
    core::log::debug(kOperationsTarget, "Sending Reset Command");
    co_return co_await run_procedure(kOpReset, std::vector<std::uint8_t>(), control_point_answer_limit.get());
}

core::Task<core::Status> send_start_command() {
    core::log::debug(kOperationsTarget, "Sending Start Command");
    co_return co_await run_procedure(kOpStartOrResume, std::vector<std::uint8_t>(), control_point_answer_limit.get());
}

core::Task<core::Status> send_stop_command() {
    core::log::debug(kOperationsTarget, "Sending Stop Command");
    std::shared_ptr<Held> held = co_await device_slot().current();
    if (!held) co_return co_await stop_linking_treadmill();
    std::vector<std::uint8_t> parameters(1, kStopParameter);
    co_return co_await write_control_point_command(std::move(held), kOpStopOrPause, std::move(parameters),
                                                   control_point_answer_limit.get());
}

core::Task<core::Status> send_pause_command() {
    core::log::debug(kOperationsTarget, "Sending Pause Command");
    std::vector<std::uint8_t> parameters(1, kPauseParameter);
    co_return co_await run_procedure(kOpStopOrPause, std::move(parameters), control_point_answer_limit.get());
}

core::Task<core::Status> send_set_target_speed_command(double kmh) {
    core::log::debug(kOperationsTarget, "Sending Set Target Speed Command [{}]", core::display_f64(kmh));
    // The treadmill and its range in one look, so the speed is held to the range of the
    // treadmill it goes to.
    std::shared_ptr<Held> held;
    std::optional<FTMSSupportedSpeedRange> range;
    {
        auto slot = co_await device_slot().lock();
        held = slot->held;
        if (held) range = held->session.speed_range;
    }
    const std::uint16_t target = encode_target_speed(kmh, range);
    std::vector<std::uint8_t> parameters = {static_cast<std::uint8_t>(target & 0xFF),
                                            static_cast<std::uint8_t>(target >> 8)};
    co_return co_await write_control_point_command(std::move(held), kOpSetTargetSpeed, std::move(parameters),
                                                   control_point_answer_limit.get());
}

core::Task<void> halt_belt() {
    std::shared_ptr<Held> held = co_await device_slot().current();
    if (!held) {
        (void)co_await stop_linking_treadmill();
        co_return;
    }
    core::log::debug(kOperationsTarget, "Sending Stop Command");
    std::vector<std::uint8_t> parameters(1, kStopParameter);
    const auto limit =
        std::min<std::chrono::steady_clock::duration>(kHaltAnswerLimit, control_point_answer_limit.get());
    auto stopped = co_await write_control_point_command(std::move(held), kOpStopOrPause, std::move(parameters), limit);
    // A stop after it took its place: that one is written.
    if (!stopped && stopped.error() != "SUPERSEDED")
        core::log::warn(kTarget, "Could not stop the belt: {}", stopped.error());
}

}  // namespace quelmo::ftms
