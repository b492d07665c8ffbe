#pragma once
// One skeleton for both treadmill drivers. A connect finds the device (already connected, or
// by a scan with a time limit), brings the link up and discovers the services with the adapter
// lease held, then hands the connection to the driver's own set-up (its values, its tasks with
// the readiness hand-shake, its disconnect watch). A disconnect empties the driver's slot before
// it waits for the link to end, so the connection's tasks see the slot empty and end.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/task_group.hpp"
#include "core/tunable.hpp"
#include "platform/ble/ble.hpp"

namespace quelmo::treadmill {

/// How long a connect scans for an advertising treadmill.
inline core::Tunable<std::chrono::milliseconds> scan_limit{std::chrono::seconds(5)};
/// The longest wait for the link after each connection request, and the pause after each failed
/// service discovery.
inline core::Tunable<std::chrono::milliseconds> retry_pause{std::chrono::seconds(1)};
/// A treadmill that answers nothing for this long is lost: its driver stops the belt and takes
/// the link down as a disconnect on request does (each driver's silence watch says when).
inline core::Tunable<std::chrono::milliseconds> silence_limit{std::chrono::seconds(3)};

/// One connection to a treadmill: its device and an identity no earlier connection had. Its
/// tasks and its disconnect watch carry it, so they can tell their own connection from a later
/// one and leave the later one alone.
struct Connection {
    std::uint64_t id = 0;
    std::shared_ptr<ble::Device> device;
};
Connection new_connection(std::shared_ptr<ble::Device> device);

/// The treadmill a driver holds: one connection and what the driver keeps for that connection
/// alone, its session. The session's values are reached under the device slot's lock (unless
/// the session says otherwise) and go with the treadmill when the slot lets it go.
template <class Session>
struct Held {
    explicit Held(Connection c) : connection(std::move(c)) {}
    const Connection connection;
    Session session;
};

/// A driver's device slot: the treadmill it holds, or none. A connection's tasks and its
/// disconnect watch act only while the slot holds their treadmill, so nothing left over from an
/// earlier connection touches a later one.
///
/// A stop never falls between two looks at the slot: `route_stop` decides in one locked step
/// whether it goes to the held treadmill's session, to a device being linked, or nowhere yet,
/// and records it for the next set-up unless a treadmill is held; `hold` takes that record in
/// the same step as it holds the treadmill. So a stop is either seen by the set-up or routed to
/// the held session, whichever comes first.
template <class Session>
class DeviceSlot {
public:
    using HeldPtr = std::shared_ptr<Held<Session>>;
    struct Contents {
        HeldPtr held;
        /// The connection held last, kept when the slot empties: a disconnect watch can tell
        /// from it whether a later connection has come since.
        std::uint64_t latest = 0;
        /// The device a connect is bringing up and does not hold yet (its link may be up, a belt
        /// on it may run); null otherwise.
        std::shared_ptr<ble::Device> linking;
        /// A stop that found no treadmill held (or whose write missed one whose link went): the
        /// next set-up writes a stop first of all. Kept until a set-up takes it, so a connect that
        /// fails before its set-up, or no connect at all, loses nothing.
        bool stop_asked = false;
        bool holds(const Held<Session>& h) const { return held.get() == &h; }
    };

    /// A treadmill newly held, and whether a stop was recorded for its set-up (taken now).
    struct Holding {
        HeldPtr held;
        bool stop_asked = false;
    };
    /// Holds a new treadmill on `connection`, in place of any other, and takes the stop recorded
    /// for it in the same step.
    core::Task<Holding> hold(Connection connection) {
        auto fresh = std::make_shared<Held<Session>>(std::move(connection));
        auto contents = co_await contents_.lock();
        contents->held = fresh;
        contents->latest = fresh->connection.id;
        co_return Holding{fresh, std::exchange(contents->stop_asked, false)};
    }
    /// A connect is bringing `device` up (null: it is done, its device held or let go).
    core::Task<void> set_linking(std::shared_ptr<ble::Device> device) {
        auto contents = co_await contents_.lock();
        contents->linking = std::move(device);
    }

    /// Where a stop goes. `held`: the treadmill held, whose session got `on_held` (may be null)
    /// under the slot's lock. Otherwise the stop is recorded for the next set-up, and `linking`
    /// is the device a connect is bringing up, if any, so that the stop can go to it now.
    struct StopRoute {
        HeldPtr held;
        std::shared_ptr<ble::Device> linking;
    };
    core::Task<StopRoute> route_stop(void (*on_held)(Session&)) {
        auto contents = co_await contents_.lock();
        if (contents->held) {
            if (on_held) on_held(contents->held->session);
            co_return StopRoute{contents->held, nullptr};
        }
        contents->stop_asked = true;
        co_return StopRoute{nullptr, contents->linking};
    }
    /// A stop routed to `missed` could not be written because its link went. When a later
    /// treadmill is held by now, it comes back for the stop, its session given `on_later` (may be
    /// null) under the slot's lock; otherwise the stop is recorded for the next set-up.
    core::Task<HeldPtr> stop_missed(const Held<Session>& missed, void (*on_later)(Session&)) {
        auto contents = co_await contents_.lock();
        if (contents->held && !contents->holds(missed)) {
            if (on_later) on_later(contents->held->session);
            co_return contents->held;
        }
        contents->stop_asked = true;
        co_return nullptr;
    }

    /// The treadmill in the slot, or null.
    core::Task<HeldPtr> current() {
        auto contents = co_await contents_.lock();
        co_return contents->held;
    }
    core::Task<bool> holds(const Held<Session>& held) {
        auto contents = co_await contents_.lock();
        co_return contents->holds(held);
    }
    /// Empties the slot when it holds this treadmill; true when it did.
    core::Task<bool> release(const Held<Session>& held) {
        auto contents = co_await contents_.lock();
        if (!contents->holds(held)) co_return false;
        contents->held.reset();
        co_return true;
    }
    /// Empties the slot: the device it held, or null.
    core::Task<std::shared_ptr<ble::Device>> take_device() {
        auto contents = co_await contents_.lock();
        const HeldPtr held = std::exchange(contents->held, nullptr);
        co_return held ? held->connection.device : nullptr;
    }
    /// The slot under its lock: for a session's values, and for what takes more than one step.
    core::Task<typename core::Guarded<Contents>::Locked> lock() { return contents_.lock(); }

private:
    core::Guarded<Contents> contents_;
};

/// The log lines of the search, in the driver's own words.
struct SearchTexts {
    std::string_view found_connected;  // Info, followed by the device's name
    std::string_view none_connected;   // Debug when no device is connected; may be empty
    std::string_view scanning;         // Debug
    std::string_view not_found;        // Debug when the scan time ran out
    std::string_view scan_found;       // Info, followed by the advertised name
    std::string_view connecting;       // Info
    std::string_view discovering;      // Info
};

/// What a driver adds to the skeleton.
struct LinkDriver {
    std::string_view target;  // log target
    std::uint16_t service;    // the assigned number the search filters on
    SearchTexts texts;
    /// True when the driver holds a device that still reads connected; it drops a stale one.
    core::Task<bool> (*holds_connected)();
    /// Stores the connection and brings the driver up on it; on failure nothing of the
    /// connection stays stored.
    core::Task<core::Status> (*set_up)(Connection connection);
    /// Empties the driver's slot: the device it held, or null.
    core::Task<std::shared_ptr<ble::Device>> (*take_device)();
    /// After a disconnect on request, with the treadmill out of the slot: reports the end.
    void (*report_disconnected)();
    /// Stops the belt of a held treadmill now (or of one a connect is bringing up: see
    /// `linking`); with neither, the stop is recorded for the next set-up and nothing waits.
    core::Task<void> (*halt)();
    /// Tells the driver which device a connect is bringing up (null once it is held or let go),
    /// so that a stop asked meanwhile reaches its belt.
    core::Task<void> (*linking)(std::shared_ptr<ble::Device> device);
    /// The connections' background tasks.
    core::TaskGroup& (*tasks)();
};

/// The whole connect; success also when the driver already holds a connected device. Codes:
/// those of the adapter and of the driver's set-up, "CHECK_ADAPTER_CONNECTED_DEVICES_FAILED",
/// "OPEN_DEVICE_FAILED", "SCAN_FAILED", "DEVICE_NOT_FOUND", "DISCOVER_SERVICES_FAILED". A
/// failed connect forgets the device's cached characteristics and takes down a link it brought
/// up.
core::Task<core::Status> connect(const LinkDriver& driver);

/// Takes the link down and resets the driver; nothing happens when it holds no device.
core::Task<void> disconnect(const LinkDriver& driver);

/// The driver's end at exit: the belt is stopped first, then the link is taken down, then what
/// is left of the connections' tasks ends; so the treadmill is neither left running with nobody
/// in control nor held for the next start.
core::Task<void> stop(const LinkDriver& driver);

/// Follows the device's connection status until it reads not connected.
core::Task<void> wait_until_disconnected(ble::Device& device, std::string_view log_target);

}  // namespace quelmo::treadmill
