#include "platform/notifications/notifications.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <memory>

#include "core/channel.hpp"
#include "core/timeout.hpp"
#include "platform/desktop/session_bus.hpp"

namespace quelmo::platform::notifications {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr auto kCallLimit = std::chrono::seconds(5);
constexpr const char* kBusObject = "/org/freedesktop/DBus";

using desktop::session_bus;

// The answer channel as a reply callback holds it: when the bus lets go of the callback without
// running it (a call cancelled as the connection closes), the channel closes, so the caller's
// wait ends at once instead of at its time limit. An answer sent before stays receivable.
template <class T>
std::shared_ptr<core::Channel<T>> closing_on_release(const std::shared_ptr<core::Channel<T>>& answer) {
    return {answer.get(), [answer](core::Channel<T>* channel) { channel->close(); }};
}

core::Task<bool> ask_server_present() {
    auto bus = co_await session_bus();
    if (!bus) co_return false;
    auto answer = std::make_shared<core::Channel<std::optional<bool>>>(1);
    try {
        // The bus holds a pending call and its callback until the reply comes: the callback holds
        // the bus only weakly, or a call still pending at exit would keep the bus alive by itself.
        bus->with_proxy(kBus, kBusObject, [&](sdbus::IProxy& proxy) {
            proxy.callMethodAsync("NameHasOwner")
                .onInterface(kBus)
                .withTimeout(kCallLimit)
                .withArguments(std::string(kService))
                .uponReplyInvoke([reply = closing_on_release(answer), weak_bus = std::weak_ptr(bus)](
                                     const sdbus::Error* error, bool owned) {
                    if (auto held = weak_bus.lock(); error != nullptr && held) held->forget_if_gone(*error);
                    reply->try_send(error == nullptr ? std::optional<bool>(owned) : std::nullopt);
                });
        });
    } catch (const sdbus::Error& e) {
        bus->forget_if_gone(e);
        co_return false;
    }
    auto owned = co_await answer->receive();
    co_return owned&&* owned&&** owned;
}

core::Task<core::Status> send_notify(std::string app_name, std::string summary, std::string body) {
    auto bus = co_await session_bus();
    if (!bus) co_return core::err("no session bus");
    auto answer = std::make_shared<core::Channel<std::string>>(1);  // empty on success
    try {
        bus->with_proxy(kService, kObject, [&](sdbus::IProxy& proxy) {
            proxy.callMethodAsync("Notify")
                .onInterface(kService)
                .withTimeout(kCallLimit)
                .withArguments(app_name, std::uint32_t{0}, std::string(), summary, body, std::vector<std::string>{},
                               std::map<std::string, sdbus::Variant>{}, std::int32_t{-1})
                .uponReplyInvoke([reply = closing_on_release(answer), weak_bus = std::weak_ptr(bus)](
                                     const sdbus::Error* error, std::uint32_t) {
                    if (auto held = weak_bus.lock(); error != nullptr && held) held->forget_if_gone(*error);
                    reply->try_send(error == nullptr ? std::string() : error->getName() + ": " + error->getMessage());
                });
        });
    } catch (const sdbus::Error& e) {
        bus->forget_if_gone(e);
        co_return core::err(e.getName() + ": " + e.getMessage());
    }
    auto failure = co_await answer->receive();
    if (!failure) co_return core::err("the session bus connection was closed");
    if (!failure->empty()) co_return core::err(*failure);
    co_return core::Status{};
}

}  // namespace

core::Task<bool> server_present() {
    auto ask = ask_server_present();
    auto owned = co_await core::with_timeout(std::move(ask), call_limit.get());
    co_return owned&&* owned;
}

core::Task<core::Status> notify(std::string app_name, std::string summary, std::string body) {
    auto send = send_notify(std::move(app_name), std::move(summary), std::move(body));
    auto shown = co_await core::with_timeout(std::move(send), call_limit.get());
    if (!shown) co_return core::err(kNoAnswer);
    co_return std::move(*shown);
}

}  // namespace quelmo::platform::notifications
