#pragma once
// One skeleton for both treadmill drivers. A connect finds the device (already connected, or
// by a scan with a time limit), brings the link up and discovers the services with the adapter
// lease held, then hands the connection to the driver's own set-up (its values, its tasks with
// the readiness hand-shake, its disconnect watch). A disconnect empties the driver's slot before
// it waits for the link to end, so the connection's tasks see the slot empty and end.
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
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

/// How a treadmill leaves its slot: let go by the app (a disconnect on request, a failed set-up),
/// or its link went while the app held it.
enum class Parting { Released, LinkLost };

/// A driver's device slot: the treadmill it holds, or none. A connection's tasks and its
/// disconnect watch act only while the slot holds their treadmill, so nothing left over from an
/// earlier connection touches a later one.
///
/// A stop belongs to a treadmill. `route_stop` decides in one locked step whether it goes to the
/// held treadmill's session, or, with none held, is owed to the treadmill whose link went while
/// the slot held it and to a device a connect is bringing up (which also gets it at once); with
/// neither it goes nowhere. `hold` takes what is owed to its own device (by id) in the same step
/// as it holds the treadmill, so a stop is either seen by that set-up, which writes it first, or
/// routed to the held session, never neither; what is owed to another device waits for that one.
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
        /// The device whose link went while the slot held it, until the slot holds a treadmill
        /// again; empty otherwise. A stop asked meanwhile is owed to it.
        std::string lost;
        /// The devices owed a stop, by id: the next set-up of each writes one first of all. Kept
        /// until that set-up takes it, however long that is.
        std::set<std::string> owed;

        bool holds(const Held<Session>& h) const { return held.get() == &h; }
        void owe_stop(const ble::Device& device) { owed.insert(device.id()); }
        /// Empties the slot; a lost link leaves its device owed the stops asked from now.
        void let_go(Parting parting) {
            if (held && parting == Parting::LinkLost) lost = held->connection.device->id();
            held.reset();
        }
    };

    /// A treadmill newly held, and whether a stop was owed to its device (taken now).
    struct Holding {
        HeldPtr held;
        bool stop_owed = false;
    };
    /// Holds a new treadmill on `connection`, in place of any other, and takes the stop owed to
    /// its device in the same step.
    core::Task<Holding> hold(Connection connection) {
        auto fresh = std::make_shared<Held<Session>>(std::move(connection));
        const std::string device = fresh->connection.device->id();
        auto contents = co_await contents_.lock();
        contents->held = fresh;
        contents->latest = fresh->connection.id;
        contents->lost.clear();
        co_return Holding{fresh, contents->owed.erase(device) > 0};
    }
    /// A connect is bringing `device` up (null: it is done, its device held or let go).
    core::Task<void> set_linking(std::shared_ptr<ble::Device> device) {
        auto contents = co_await contents_.lock();
        contents->linking = std::move(device);
    }

    /// Where a stop goes. `held`: the treadmill held, whose session got `on_held` (may be null)
    /// under the slot's lock. Otherwise `owed` tells whether the stop is owed to a treadmill
    /// (the lost one, the one being linked, or both), and `linking` is the device a connect is
    /// bringing up, if any, so that the stop can go to it now. Neither: nobody is owed it.
    struct StopRoute {
        HeldPtr held;
        std::shared_ptr<ble::Device> linking;
        bool owed = false;
    };
    core::Task<StopRoute> route_stop(void (*on_held)(Session&)) {
        auto contents = co_await contents_.lock();
        if (contents->held) {
            if (on_held) on_held(contents->held->session);
            co_return StopRoute{contents->held, nullptr, false};
        }
        const bool to_lost = !contents->lost.empty();
        if (to_lost) contents->owed.insert(contents->lost);
        if (contents->linking) contents->owe_stop(*contents->linking);
        co_return StopRoute{nullptr, contents->linking, to_lost || contents->linking != nullptr};
    }
    /// A stop routed to `missed` could not be written because its link went. When a later
    /// connection to the same device is held by now, it comes back for the stop, its session given
    /// `on_later` (may be null) under the slot's lock; otherwise the stop is owed to that device.
    /// Never to another treadmill.
    core::Task<HeldPtr> stop_missed(const Held<Session>& missed, void (*on_later)(Session&)) {
        const std::string device = missed.connection.device->id();
        auto contents = co_await contents_.lock();
        if (contents->held && !contents->holds(missed) && contents->held->connection.device->id() == device) {
            if (on_later) on_later(contents->held->session);
            co_return contents->held;
        }
        contents->owed.insert(device);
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
    core::Task<bool> release(const Held<Session>& held, Parting parting) {
        auto contents = co_await contents_.lock();
        if (!contents->holds(held)) co_return false;
        contents->let_go(parting);
        co_return true;
    }
    /// Empties the slot on request: the device it held, or null. Nothing is owed to it.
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
    /// `linking`); otherwise the stop is owed to a treadmill whose link went, if any, and
    /// nothing waits.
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
