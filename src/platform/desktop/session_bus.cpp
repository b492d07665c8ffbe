#include "platform/desktop/session_bus.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>

#include "core/blocking.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"

namespace quelmo::platform::desktop {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::platform::desktop";
constexpr const char* kDisconnected = "org.freedesktop.DBus.Error.Disconnected";

// The process's connection. It is made on first use, so it ends before what was made before
// it: a process that exits without closing the connection closes it here, while everything its
// loop may use still exists.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<SessionBus> bus;
    ~Slot() {
        if (bus) bus->close();
    }
};

Slot& slot() {
    static Slot instance;
    return instance;
}

std::shared_ptr<SessionBus> connect() {
    Slot& held = slot();
    {
        std::lock_guard lock(held.mutex);
        if (held.bus && held.bus->usable()) return held.bus;
    }
    std::shared_ptr<SessionBus> bus;
    try {
        bus = SessionBus::open();
    } catch (const sdbus::Error& e) {
        core::log::debug(kTarget, "no session bus: {}", core::debug_str(e.getMessage()));
        return nullptr;
    }
    std::shared_ptr<SessionBus> replaced;  // a bus that went away; closed once the lock is let go
    std::lock_guard lock(held.mutex);
    if (held.bus && held.bus->usable())
        return held.bus;  // another caller connected meanwhile; this connection goes unused
    replaced = std::exchange(held.bus, bus);
    return bus;
}

}  // namespace

std::shared_ptr<SessionBus> SessionBus::open() {
    return std::shared_ptr<SessionBus>(new SessionBus(sdbus::createSessionBusConnection()), &SessionBus::release);
}

SessionBus::SessionBus(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {
    loop_ended_future_ = loop_ended_.get_future();
    loop_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "session-bus");
        run_loop();
    });
}

SessionBus::~SessionBus() = default;

void SessionBus::release(SessionBus* bus) {
    // Closing joins the loop: when a reply callback let go of the last reference, the loop's
    // own thread hands the close to the run time.
    if (std::this_thread::get_id() == bus->loop_.get_id()) {
        boost::asio::post(core::executor(), [bus] { release(bus); });
        return;
    }
    // A loop that did not stop keeps the bus: it is left, not freed under the loop's feet.
    if (bus->close()) delete bus;
}

void SessionBus::with_proxy(const std::string& service, const std::string& path,
                            const std::function<void(sdbus::IProxy&)>& use) {
    std::lock_guard lock(mutex_);
    if (closed_) throw sdbus::Error(kDisconnected, "the session bus connection was closed");
    auto& proxy = proxies_[{service, path}];
    if (!proxy) proxy = sdbus::createProxy(*connection_, service, path);
    use(*proxy);
}

void SessionBus::forget_if_gone(const sdbus::Error& error) {
    if (error.getName() == kDisconnected || error.getName() == "org.freedesktop.DBus.Error.NoServer") gone_ = true;
}

bool SessionBus::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return stopped_in_time_;
    closed_ = true;
    gone_ = true;
    try {
        connection_->leaveEventLoop();
    } catch (const sdbus::Error& e) {
        core::log::warn(kTarget, "The session bus's loop could not be told to stop: {}",
                        core::debug_str(e.getMessage()));
    }
    if (loop_ended_future_.wait_for(kLoopStopLimit) != std::future_status::ready) {
        core::log::warn(kTarget, "The session bus's loop did not stop in time; its connection is left open");
        loop_.detach();
        stopped_in_time_ = false;
        return false;
    }
    loop_.join();
    // Proxies go before the connection they belong to; a proxy that goes cancels its pending
    // calls, whose reply callbacks are released without running.
    proxies_.clear();
    connection_.reset();
    return true;
}

void SessionBus::run_loop() {
    try {
        connection_->enterEventLoop();
    } catch (const sdbus::Error& e) {
        // The bus went away; the next call connects anew.
        core::log::debug(kTarget, "the session bus went away: {}", core::debug_str(e.getMessage()));
    }
    gone_ = true;
    loop_ended_.set_value();
}

core::Task<std::shared_ptr<SessionBus>> session_bus() { co_return co_await core::run_blocking(connect); }

void close_session_bus() {
    std::shared_ptr<SessionBus> bus;
    {
        Slot& held = slot();
        std::lock_guard lock(held.mutex);
        bus = std::move(held.bus);
    }
    if (bus) bus->close();
}

}  // namespace quelmo::platform::desktop
