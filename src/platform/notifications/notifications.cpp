#include "platform/notifications/notifications.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/blocking.hpp"
#include "core/channel.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"

namespace quelmo::platform::notifications {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::notifications";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr auto kCallLimit = std::chrono::seconds(5);

// The session-bus connection and the two proxies, made on first use (a blocking connect, run on
// the blocking pool) and made anew after the bus went away.
struct Bus {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> daemon;
    std::unique_ptr<sdbus::IProxy> server;
};

std::mutex bus_mutex;
std::shared_ptr<Bus> bus_slot;

std::shared_ptr<Bus> connect_bus() {
    {
        std::lock_guard lock(bus_mutex);
        if (bus_slot) return bus_slot;
    }
    auto bus = std::make_shared<Bus>();
    try {
        bus->connection = sdbus::createSessionBusConnection();
        bus->daemon = sdbus::createProxy(*bus->connection, kBus, "/org/freedesktop/DBus");
        bus->server = sdbus::createProxy(*bus->connection, kService, kObject);
    } catch (const sdbus::Error& e) {
        core::log::debug(kTarget, "no session bus: {}", core::debug_str(e.getMessage()));
        return nullptr;
    }
    // The loop ends with an error when the bus goes away; the next call then connects anew.
    std::thread([bus] {
        try {
            bus->connection->enterEventLoop();
        } catch (const sdbus::Error& e) {
            core::log::debug(kTarget, "the session bus went away: {}", core::debug_str(e.getMessage()));
        }
        std::lock_guard lock(bus_mutex);
        if (bus_slot == bus) bus_slot.reset();
    }).detach();
    std::lock_guard lock(bus_mutex);
    if (!bus_slot) bus_slot = bus;
    return bus_slot;
}

core::Task<std::shared_ptr<Bus>> session_bus() { co_return co_await core::run_blocking(connect_bus); }

// A call that failed because the bus is gone: the next call connects again.
void forget(const std::shared_ptr<Bus>& bus, const sdbus::Error& error) {
    if (error.getName() != "org.freedesktop.DBus.Error.Disconnected" &&
        error.getName() != "org.freedesktop.DBus.Error.NoServer")
        return;
    std::lock_guard lock(bus_mutex);
    if (bus_slot == bus) bus_slot.reset();
}

}  // namespace

core::Task<bool> server_present() {
    auto bus = co_await session_bus();
    if (!bus) co_return false;
    auto answer = std::make_shared<core::Channel<std::optional<bool>>>(1);
    try {
        bus->daemon->callMethodAsync("NameHasOwner")
            .onInterface(kBus)
            .withTimeout(kCallLimit)
            .withArguments(std::string(kService))
            .uponReplyInvoke([answer, bus](const sdbus::Error* error, bool owned) {
                if (error != nullptr) forget(bus, *error);
                answer->try_send(error == nullptr ? std::optional<bool>(owned) : std::nullopt);
            });
    } catch (const sdbus::Error& e) {
        forget(bus, e);
        co_return false;
    }
    auto owned = co_await answer->receive();
    co_return owned && *owned && **owned;
}

core::Task<core::Status> notify(std::string app_name, std::string summary, std::string body) {
    auto bus = co_await session_bus();
    if (!bus) co_return core::err("no session bus");
    auto answer = std::make_shared<core::Channel<std::string>>(1);  // empty on success
    try {
        bus->server->callMethodAsync("Notify")
            .onInterface(kService)
            .withTimeout(kCallLimit)
            .withArguments(app_name, std::uint32_t{0}, std::string(), summary, body, std::vector<std::string>{},
                           std::map<std::string, sdbus::Variant>{}, std::int32_t{-1})
            .uponReplyInvoke([answer, bus](const sdbus::Error* error, std::uint32_t) {
                if (error != nullptr) forget(bus, *error);
                answer->try_send(error == nullptr ? std::string() : error->getName() + ": " + error->getMessage());
            });
    } catch (const sdbus::Error& e) {
        forget(bus, e);
        co_return core::err(e.getName() + ": " + e.getMessage());
    }
    auto failure = co_await answer->receive();
    if (!failure) co_return core::err("the session bus connection was closed");
    if (!failure->empty()) co_return core::err(*failure);
    co_return core::Status{};
}

}  // namespace quelmo::platform::notifications
