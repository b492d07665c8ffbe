#include "treadmill/ftms/procedures.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/ftms/identifiers.hpp"
#include "treadmill/ftms/state.hpp"
#include "treadmill/ftms/tasks.hpp"

namespace quelmo::ftms {
namespace {

using Duration = std::chrono::steady_clock::duration;

// At exit or when the UI is lost, the Stop's answer is waited for only briefly: nobody reads it
// but the log, and the link is taken down next.
constexpr std::chrono::milliseconds kHaltAnswerLimit{250};
// The halt's stop, mended as often as the treadmill refuses it, ends after this: the exit takes the
// link down next, within the module's stop limit.
constexpr std::chrono::milliseconds kHaltLimit{750};

core::Task<core::Status> write_control_point_command(std::shared_ptr<Held> held, std::uint8_t op_code,
                                                     std::vector<std::uint8_t> parameters, Duration answer_limit) {
    if (!held) co_return core::err("DEVICE_NOT_CONNECTED");
    auto control_point = co_await treadmill::get_characteristic(*held->connection.device, uuid(kFtmsService),
                                                                uuid(kControlPointCharacteristic));
    if (!control_point) co_return core::err(control_point.error());
    // Named, not built inside the co_await: GCC 12 destroys such a temporary twice.
    ble::Bytes message = control_point_message(op_code, parameters);
    co_return co_await held->session.control->run(**control_point, std::move(message), answer_limit,
                                                  &held->session.motion);
}

// The procedure on the treadmill the slot holds now.
core::Task<core::Status> run_procedure(std::uint8_t op_code, std::vector<std::uint8_t> parameters,
                                       Duration answer_limit) {
    std::shared_ptr<Held> held = co_await device_slot().current();
    co_return co_await write_control_point_command(std::move(held), op_code, std::move(parameters), answer_limit);
}

core::Task<core::Status> write_stop(std::shared_ptr<Held> held, Duration answer_limit) {
    std::vector<std::uint8_t> parameters(1, kStopParameter);
    co_return co_await write_control_point_command(std::move(held), kOpStopOrPause, std::move(parameters),
                                                   answer_limit);
}

// The stop on a held treadmill. One that missed it because its link went meanwhile is not lost:
// it goes to a later connection to the same treadmill held by now, or is owed to that treadmill.
core::Task<core::Status> stop_on(std::shared_ptr<Held> held, Duration answer_limit) {
    core::Status stopped = co_await write_stop(held, answer_limit);
    if (stopped || stopped.error() == "SUPERSEDED" || held->connection.device->is_connected()) co_return stopped;
    std::shared_ptr<Held> later = co_await device_slot().stop_missed(*held, nullptr);
    if (later) co_return co_await write_stop(std::move(later), answer_limit);
    core::log::debug(kOperationsTarget,
                     "The link went before the stop was written: the treadmill's next set-up writes it");
    co_return core::Status{};
}

// A stop to a device a connect is bringing up, which no session holds yet: while its link is up,
// through the control point of that link, which the set-up's writes share (its set-up writes a
// stop first as well). Whatever fails here is left to the set-up.
core::Task<core::Status> stop_linking_treadmill(std::shared_ptr<ble::Device> device) {
    const std::shared_ptr<ControlPoint> control = link_control().of(*device);
    if (!control || !device->is_connected()) {
        core::log::debug(kOperationsTarget, "The stop waits for the set-up: the link is not up yet");
        co_return core::Status{};
    }
    auto control_point =
        co_await treadmill::get_characteristic(*device, uuid(kFtmsService), uuid(kControlPointCharacteristic));
    if (!control_point) {
        core::log::debug(kOperationsTarget, "The stop waits for the set-up: {}", control_point.error());
        co_return core::Status{};
    }
    ble::Bytes stop = control_point_message(kOpStopOrPause, std::vector<std::uint8_t>(1, kStopParameter));
    const core::Status stopped =
        co_await control->run(**control_point, std::move(stop), control_point_answer_limit.get(), nullptr);
    if (!stopped) core::log::debug(kOperationsTarget, "The stop waits for the set-up: {}", stopped.error());
    co_return core::Status{};
}

// One step of the device slot decides where the stop goes; with no treadmill held it is owed to
// the one whose link went and to the one being linked, and with neither it goes nowhere.
core::Task<core::Status> stop(Duration answer_limit) {
    const auto route = co_await device_slot().route_stop(nullptr);
    if (route.held) co_return co_await stop_on(route.held, answer_limit);
    if (route.linking) co_return co_await stop_linking_treadmill(route.linking);
    if (route.owed) {
        core::log::debug(kOperationsTarget, "The treadmill's link is down: its next set-up writes the stop first");
        co_return core::Status{};
    }
    core::log::debug(kOperationsTarget, "No treadmill is held or owed the stop");
    co_return core::err("DEVICE_NOT_CONNECTED");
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
    co_return co_await stop(control_point_answer_limit.get());
}

core::Task<core::Status> stop_held(std::shared_ptr<Held> held) {
    core::log::debug(kOperationsTarget, "Sending Stop Command");
    co_return co_await stop_on(std::move(held), control_point_answer_limit.get());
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
    core::log::debug(kOperationsTarget, "Sending Stop Command");
    const auto limit = std::min<Duration>(kHaltAnswerLimit, control_point_answer_limit.get());
    auto stopping = stop(limit);
    const std::optional<core::Status> stopped = co_await core::with_timeout(std::move(stopping), kHaltLimit);
    if (!stopped) {
        core::log::warn(kTarget, "Could not stop the belt: the treadmill took no stop within {} ms",
                        kHaltLimit.count());
        co_return;
    }
    // A stop after it took its place: that one is written. No treadmill: no belt to stop.
    if (!*stopped && stopped->error() != "SUPERSEDED" && stopped->error() != "DEVICE_NOT_CONNECTED")
        core::log::warn(kTarget, "Could not stop the belt: {}", stopped->error());
}

}  // namespace quelmo::ftms
