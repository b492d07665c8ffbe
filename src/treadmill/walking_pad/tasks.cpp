#include "treadmill/walking_pad/tasks.hpp"

#include <algorithm>

#include "core/events.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/way_out.hpp"
#include "treadmill/adapter.hpp"
#include "treadmill/characteristics.hpp"
#include "treadmill/link.hpp"
#include "treadmill/walking_pad/connection.hpp"
#include "treadmill/walking_pad/events.hpp"
#include "treadmill/walking_pad/protocol.hpp"
#include "treadmill/walking_pad/state.hpp"
#include "treadmill/walking_pad/status.hpp"

namespace quelmo::walking_pad {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::walking_pad";
using Clock = std::chrono::steady_clock;

core::Task<core::Result<std::shared_ptr<ble::Characteristic>>> characteristic(ble::Device& device, std::uint16_t uuid) {
    co_return co_await treadmill::get_characteristic(device, ble::Uuid::from_u16(kServiceUuid16),
                                                     ble::Uuid::from_u16(uuid));
}

bool is_status_frame(const ble::Bytes& value) { return value.size() >= 2 && value[0] == 0xF8 && value[1] == 0xA2; }

// Whether the status arriving now was asked after the latest start queued had been written: it
// answers the oldest request still unanswered (the pad answers in order); requests unanswered for
// the silence limit are given up first. A status nobody asked for is as fresh as the last write.
bool asked_after_start(Session& session, Clock::time_point now) {
    while (!session.asked.empty() && now - session.asked.front().at >= treadmill::silence_limit.get())
        session.asked.pop_front();
    std::uint64_t written = session.start_written;
    if (!session.asked.empty()) {
        written = session.asked.front().start_written;
        session.asked.pop_front();
    }
    const std::uint64_t latest = session.queue.latest_start();
    return latest != 0 && written >= latest;
}

// One notification, in one look at the slot: false once the slot no longer holds this connection,
// so a later connection never receives an earlier one's status; a status frame is stored and
// its event sent (under the lock, so events keep the order of the statuses), anything else is
// skipped.
core::Task<bool> take_notification(Held& held, const ble::Bytes& value) {
    auto slot = co_await device_slot().lock();
    if (!slot->holds(held)) co_return false;
    if (!is_status_frame(value)) co_return true;
    const Clock::time_point now = Clock::now();
    held.session.status_at = now;
    auto status = parse_status(value);
    if (!status) co_return true;
    status->asked_after_start = asked_after_start(held.session, now);
    core::log::debug(kTarget, "Received Status: {}", status->debug_form());
    held.session.status = status;
    core::send_event(WalkingPadStatusUpdatedEvent{status});
    co_return true;
}

// Notes a status request about to go out; false once the slot no longer holds this connection.
core::Task<bool> note_status_request(Held& held) {
    auto slot = co_await device_slot().lock();
    if (!slot->holds(held)) co_return false;
    held.session.asked.push_back({Clock::now(), held.session.start_written});
    co_return true;
}

// The next frame to write while the slot holds this connection; once it does not, the frames
// still waiting are dropped with it. On a way out every frame but a stop is dropped.
core::Task<std::optional<QueuedFrame>> next_frame_if_current(Held& held, bool& current) {
    auto slot = co_await device_slot().lock();
    current = slot->holds(held);
    if (!current) {
        held.session.queue.clear();
        co_return std::nullopt;
    }
    while (auto next = held.session.queue.pop()) {
        if (kind_of(next->frame) == FrameKind::Stop || !core::only_stops()) co_return next;
        core::log::debug(kTarget, "Dropped a queued frame: only stops go out on the way out");
    }
    co_return std::nullopt;
}

// Whether the next frame to write is a start; false once the slot no longer holds this connection.
core::Task<bool> start_is_next(Held& held) {
    auto slot = co_await device_slot().lock();
    co_return slot->holds(held) && held.session.queue.next_is_start();
}

// A start at the head of the queue waits start_hold in its slot, looked at every idle check: a
// stop that comes meanwhile drops it and goes out in its place.
core::Task<void> hold_start(Held& held) {
    const Clock::time_point until = Clock::now() + start_hold.get();
    while (co_await start_is_next(held)) {
        const Clock::time_point now = Clock::now();
        if (now >= until) co_return;
        co_await core::sleep_for(std::min<Clock::duration>(until - now, writer_idle_check.get()));
    }
}

core::Task<void> start_frame_written(Held& held, std::uint64_t ordinal) {
    auto slot = co_await device_slot().lock();
    held.session.start_written = std::max(held.session.start_written, ordinal);
}

// When the pad was last heard from: the later of `started` and its last status; nothing once the
// slot no longer holds this connection.
core::Task<std::optional<Clock::time_point>> last_heard(Held& held, Clock::time_point started) {
    auto slot = co_await device_slot().lock();
    if (!slot->holds(held)) co_return std::nullopt;
    co_return std::max(started, held.session.status_at.value_or(started));
}

// The pad may still take writes: the belt gets its stop before the link goes down as on request.
core::Task<void> take_down_silent(const Held& held) {
    const double seconds = std::chrono::duration<double>(treadmill::silence_limit.get()).count();
    core::log::warn(kTarget, "The WalkingPad answered no status request for {} s; taking its link down as lost",
                    core::display_f64(seconds));
    co_await halt_belt();
    // A disconnect or another connection meanwhile is not this task's to undo.
    if (!co_await device_slot().holds(held)) co_return;
    co_await disconnect_walking_pad();
}

// Nothing queued earlier may start the belt again once it has stopped.
void clear_queue(Session& session) { session.queue.clear(); }

// A stop frame that missed the pad because its link went: queued for a later connection to the
// same pad held by now, or owed to that pad, whose next set-up queues it.
core::Task<void> keep_missed_stop(const Held& held) {
    const std::shared_ptr<Held> later = co_await device_slot().stop_missed(held, queue_stop);
    if (!later) core::log::debug(kTarget, "The link went before the stop was written: the pad's next set-up queues it");
}

bool lost_link(const Held& held, const core::Status& outcome) {
    return !outcome && (!held.connection.device->is_connected() || outcome.error() == "DEVICE_NOT_CONNECTED");
}

// A stop to a pad a connect is bringing up, past the queue of a session it does not have yet;
// its set-up queues a stop first as well, so whatever fails here is left to it.
core::Task<core::Status> stop_linking_pad(std::shared_ptr<ble::Device> device) {
    if (!device->is_connected()) {
        core::log::debug(kTarget, "The stop waits for the set-up: the link is not up yet");
        co_return core::Status{};
    }
    auto command = co_await characteristic(*device, kCommandCharacteristicUuid16);
    if (!command) {
        core::log::debug(kTarget, "The stop waits for the set-up: {}", command.error());
        co_return core::Status{};
    }
    core::log::debug(kTarget, "Write CMD: stop belt (the link is being set up)");
    ble::Bytes stop = stop_frame();
    auto written = co_await (*command)->write(std::move(stop), ble::WriteType::WithoutResponse);
    if (!written) core::log::debug(kTarget, "The stop waits for the set-up: {}", written.error().text);
    co_return core::Status{};
}

}  // namespace

core::Task<core::Status> write_command(ble::Bytes frame, std::shared_ptr<Held> held) {
    const bool current = co_await device_slot().holds(*held);
    if (!current) co_return core::err("DEVICE_NOT_CONNECTED");
    auto command = co_await characteristic(*held->connection.device, kCommandCharacteristicUuid16);
    if (!command) co_return core::err(command.error());
    auto written = co_await (*command)->write(std::move(frame), ble::WriteType::WithoutResponse);
    if (!written) {
        core::log::error(kTarget, "CMD_WRITE_FAILED: {}", written.error().text);
        co_return core::err("CMD_WRITE_FAILED");
    }
    co_return core::Status{};
}

core::Task<void> status_notify_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready) {
    treadmill::ReadyReport report(std::move(ready));
    auto status_characteristic = co_await characteristic(*held->connection.device, kStatusCharacteristicUuid16);
    if (!status_characteristic) {
        report.send(status_characteristic.error());
        co_return;
    }
    auto stream = co_await (*status_characteristic)->subscribe(ble::Repeats::Kept);
    if (!stream) {
        core::log::error(kTarget, "NOTIFY_SUBSCRIPTION_FAILED: {}", stream.error().text);
        report.send("NOTIFY_SUBSCRIPTION_FAILED");
        co_return;
    }
    report.send("");
    for (;;) {
        auto value = co_await (*stream)->next();
        if (!value) co_return;
        const bool current = co_await take_notification(*held, *value);
        if (!current) co_return;
    }
}

core::Task<void> status_poll_task(std::shared_ptr<Held> held) {
    const Clock::time_point started = Clock::now();
    for (;;) {
        const std::optional<Clock::time_point> heard = co_await last_heard(*held, started);
        if (!heard) co_return;
        if (Clock::now() - *heard >= treadmill::silence_limit.get()) {
            co_await take_down_silent(*held);
            co_return;
        }
        if (!co_await note_status_request(*held)) co_return;
        core::log::debug(kTarget, "Write CMD: request status");
        // The outcome is not needed: a failure has been logged where it happened, and the
        // next request follows anyway.
        ble::Bytes request = build_command_packet(kCmdRequestStatus, 0x00);
        auto written = co_await write_command(std::move(request), held);
        static_cast<void>(written);
        co_await core::sleep_for(status_request_interval.get());
    }
}

// One frame, then the pace the pad needs between frames; an empty queue is looked at again after
// the idle check. So the head of the queue, a stop say, goes out when the pace under way ends, or
// within one idle check of a writer with nothing to do; a start, start_hold later.
core::Task<void> command_writer_task(std::shared_ptr<Held> held, std::shared_ptr<treadmill::ReadyChannel> ready) {
    treadmill::ReadyReport report(std::move(ready));
    auto command = co_await characteristic(*held->connection.device, kCommandCharacteristicUuid16);
    if (!command) {
        report.send(command.error());
        co_return;
    }
    report.send("");
    for (;;) {
        bool current = false;
        std::optional<QueuedFrame> frame;
        co_await hold_start(*held);
        {
            auto wire = co_await held->session.wire.lock();
            frame = co_await next_frame_if_current(*held, current);
            if (frame) {
                const bool stop = kind_of(frame->frame) == FrameKind::Stop;
                auto written = co_await (*command)->write(std::move(frame->frame), ble::WriteType::WithoutResponse);
                if (!written) {
                    core::log::error(kTarget, "CMD_WRITE_FAILED: {}", written.error().text);
                    if (stop && !held->connection.device->is_connected()) co_await keep_missed_stop(*held);
                } else if (frame->start_ordinal != 0) {
                    co_await start_frame_written(*held, frame->start_ordinal);
                }
            }
        }
        if (!current) co_return;
        co_await core::sleep_for(frame ? writer_pace.get() : writer_idle_check.get());
    }
}

// Also after a disconnect on request, which has reported the status and the end already: the
// range is forgotten here, once the link is down.
core::Task<void> watch_walking_pad_disconnect(std::shared_ptr<Held> held) {
    co_await treadmill::wait_until_disconnected(*held->connection.device, kTarget);

    // The lease keeps a connect from running between the check and the reset below.
    auto lease = co_await treadmill::lease_adapter();
    {
        auto slot = co_await device_slot().lock();
        // A later connection has taken over: its own watch looks after it. After a disconnect on
        // request the slot is empty already, and nothing is owed to the pad.
        if (slot->latest != held->connection.id) co_return;
        let_go_held(*slot, treadmill::Parting::LinkLost);
    }
    core::log::info(kTarget, "WalkingPad disconnected!");
    std::string id = held->connection.device->id();
    co_await treadmill::forget_device(std::move(id));
    co_await set_supported_speed_range(std::nullopt);
    core::send_event(WalkingPadStatusUpdatedEvent{std::nullopt});
    core::send_event(WalkingPadDeviceConnectionStatusUpdatedEvent{false});
}

core::Task<core::Status> ask_stop() {
    const auto route = co_await device_slot().route_stop(queue_stop);
    if (route.held) {
        core::log::debug(kTarget, "Queued CMD: stop belt");
        co_return core::Status{};
    }
    if (route.linking) co_return co_await stop_linking_pad(route.linking);
    if (route.owed) {
        core::log::debug(kTarget, "The WalkingPad's link is down: its next set-up queues the stop first");
        co_return core::Status{};
    }
    core::log::debug(kTarget, "No WalkingPad is held or owed the stop");
    co_return core::err("DEVICE_NOT_CONNECTED");
}

core::Task<void> halt_belt() {
    const auto route = co_await device_slot().route_stop(clear_queue);
    if (route.linking) (void)co_await stop_linking_pad(route.linking);
    if (!route.held) co_return;
    const std::shared_ptr<Held> held = route.held;
    // After a frame the writer is writing now, never before it.
    auto wire = co_await held->session.wire.lock();
    core::log::debug(kTarget, "Write CMD: stop belt");
    ble::Bytes stop = stop_frame();
    auto stopped = co_await write_command(std::move(stop), held);
    if (lost_link(*held, stopped)) {
        co_await keep_missed_stop(*held);
        co_return;
    }
    if (!stopped) core::log::warn(kTarget, "Could not stop the belt: {}", stopped.error());
}

}  // namespace quelmo::walking_pad
