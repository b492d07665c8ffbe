#include "platform/desktop/session_bus.hpp"

#include <thread>

#include "core/blocking.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"

namespace quelmo::platform::desktop {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::platform::desktop";

std::mutex slot_mutex;
std::shared_ptr<SessionBus> slot;

std::shared_ptr<SessionBus> connect() {
    {
        std::lock_guard lock(slot_mutex);
        if (slot) return slot;
    }
    std::shared_ptr<SessionBus> bus;
    try {
        bus = std::make_shared<SessionBus>(sdbus::createSessionBusConnection());
    } catch (const sdbus::Error& e) {
        core::log::debug(kTarget, "no session bus: {}", core::debug_str(e.getMessage()));
        return nullptr;
    }
    std::lock_guard lock(slot_mutex);
    if (slot) return slot;  // another caller connected meanwhile; this connection goes unused
    slot = bus;
    // The loop ends with an error when the bus goes away; the next call then connects anew.
    std::thread([bus] { bus->run_loop(); }).detach();
    return slot;
}

}  // namespace

SessionBus::~SessionBus() {
    // Proxies go before the connection they belong to.
    proxies_.clear();
}

sdbus::IProxy& SessionBus::proxy(const std::string& service, const std::string& path) {
    std::lock_guard lock(proxies_mutex_);
    auto& proxy = proxies_[{service, path}];
    if (!proxy) proxy = sdbus::createProxy(*connection_, service, path);
    return *proxy;
}

void SessionBus::forget_if_gone(const sdbus::Error& error) {
    if (error.getName() != "org.freedesktop.DBus.Error.Disconnected" &&
        error.getName() != "org.freedesktop.DBus.Error.NoServer")
        return;
    std::lock_guard lock(slot_mutex);
    if (slot.get() == this) slot.reset();
}

void SessionBus::run_loop() {
    try {
        connection_->enterEventLoop();
    } catch (const sdbus::Error& e) {
        core::log::debug(kTarget, "the session bus went away: {}", core::debug_str(e.getMessage()));
    }
    std::lock_guard lock(slot_mutex);
    if (slot.get() == this) slot.reset();
}

core::Task<std::shared_ptr<SessionBus>> session_bus() { co_return co_await core::run_blocking(connect); }

}  // namespace quelmo::platform::desktop
