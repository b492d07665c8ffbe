/*
 * Connects to the system bus, fills the object tracker from one GetManagedObjects snapshot, and
 * then keeps it current from ObjectManager and PropertiesChanged signals dispatched on the
 * connection's event-loop thread. Method calls go through per-path proxies that are cached for the
 * client's life. `start_call` sends each call asynchronously and hands the reply or the error to a
 * handler, and the other call helpers are built on it. D-Bus variants become tracker property
 * values, and D-Bus errors become escaped one-line text.
 */
#include "platform/ble/bluez/bus_client.hpp"

#include <cctype>

#include "core/json_forms.hpp"
#include "core/log.hpp"

namespace quelmo::ble::bluez {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::platform::ble";
constexpr auto kSetupTimeout = std::chrono::seconds(5);

// Maps a variant by its D-Bus signature code: each integer width widens to int64_t, object paths
// become plain strings, and any other signature, such as a dictionary, becomes monostate, which
// the property getters report as absent.
PropertyValue to_value(const sdbus::Variant& v) {
    const std::string type = v.peekValueType();
    if (type == "b") return v.get<bool>();
    if (type == "s") return v.get<std::string>();
    if (type == "o") return std::string(v.get<sdbus::ObjectPath>());
    if (type == "y") return static_cast<std::int64_t>(v.get<std::uint8_t>());
    if (type == "n") return static_cast<std::int64_t>(v.get<std::int16_t>());
    if (type == "q") return static_cast<std::int64_t>(v.get<std::uint16_t>());
    if (type == "i") return static_cast<std::int64_t>(v.get<std::int32_t>());
    if (type == "u") return static_cast<std::int64_t>(v.get<std::uint32_t>());
    if (type == "x") return v.get<std::int64_t>();
    if (type == "as") return v.get<std::vector<std::string>>();
    if (type == "ay") return v.get<std::vector<std::uint8_t>>();
    return std::monostate{};
}

Properties to_properties(const std::map<std::string, sdbus::Variant>& raw) {
    Properties props;
    for (const auto& [name, value] : raw) props.emplace(name, to_value(value));
    return props;
}

using RawObjects = std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;

}  // namespace

Error to_error(const sdbus::Error& error) {
    // The text goes into log lines: BlueZ's messages may end in a line feed, and the peer
    // chooses what they hold, so line ends go and control characters are escaped.
    std::string text = error.getName() + ": " + error.getMessage();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const std::string quoted = core::debug_str(text);
    // Keeps the escaped body of `debug_str`'s output, without its first and last character.
    return Error{quoted.substr(1, quoted.size() - 2)};
}

std::shared_ptr<BusClient> BusClient::open(std::string* failure) {
    std::shared_ptr<BusClient> client(new BusClient());
    try {
        client->connection_ = sdbus::createSystemBusConnection();
        // A raw pointer, because the match slots are owned by the client itself: capturing the
        // shared_ptr would keep the client alive through its own members, while the destructor
        // stops the loop before the slots are released.
        BusClient* self = client.get();
        // Matches first, then the snapshot: a signal that was sent before the snapshot was
        // taken arrives before its reply and is overwritten by it; later ones follow it.
        client->matches_.push_back(
            client->connection_->addMatch("type='signal',interface='org.freedesktop.DBus.ObjectManager',path='/'",
                                          [self](sdbus::Message& m) { self->on_signal(m); }));
        client->matches_.push_back(client->connection_->addMatch(
            "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            "path_namespace='/org/bluez'",
            [self](sdbus::Message& m) { self->on_signal(m); }));
        auto root = sdbus::createProxy(*client->connection_, kBluezService, "/");
        RawObjects raw;
        root->callMethod("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .withTimeout(kSetupTimeout)
            .storeResultsTo(raw);
        std::map<std::string, Interfaces> objects;
        for (const auto& [path, interfaces] : raw) {
            for (const auto& [name, props] : interfaces) objects[path][name] = to_properties(props);
        }
        client->tracker_.replace_all(std::move(objects));
        client->proxies_.emplace("/", std::move(root));
        // Signals and asynchronous replies are dispatched only from here on, on a thread that
        // sdbus creates; `on_signal` and every reply handler run there.
        client->connection_->enterEventLoopAsync();
    } catch (const sdbus::Error& e) {
        if (failure) *failure = to_error(e).text;
        return nullptr;
    }
    return client;
}

BusClient::~BusClient() {
    if (connection_) connection_->leaveEventLoop();
    // Proxies and matches go before the connection they belong to.
    proxies_.clear();
    matches_.clear();
}

// Routes each signal by its member name and ignores any other member. InterfacesAdded gives one
// Added event per interface. InterfacesRemoved goes through `tracker_.remove`, which emits the
// Removed events. A signal that fails to decode is only logged.
void BusClient::on_signal(sdbus::Message& message) {
    try {
        const std::string member = message.getMemberName();
        if (member == "InterfacesAdded") {
            sdbus::ObjectPath path;
            std::map<std::string, std::map<std::string, sdbus::Variant>> interfaces;
            message >> path >> interfaces;
            for (const auto& [name, props] : interfaces) {
                tracker_.apply({ObjectEvent::Kind::Added, path, name, to_properties(props)});
            }
        } else if (member == "InterfacesRemoved") {
            sdbus::ObjectPath path;
            std::vector<std::string> interfaces;
            message >> path >> interfaces;
            tracker_.remove(path, interfaces);
        } else if (member == "PropertiesChanged") {
            std::string interface;
            std::map<std::string, sdbus::Variant> changed;
            message >> interface >> changed;
            // Invalidated properties (RSSI when discovery stops) are gone from the object.
            std::vector<std::string> invalidated;
            message >> invalidated;
            Properties props = to_properties(changed);
            // Invalidation is applied after the changes, so a name listed in both ends up as
            // monostate, which the tracker stores and the getters report as absent.
            for (const auto& name : invalidated) props[name] = std::monostate{};
            tracker_.apply({ObjectEvent::Kind::Changed, message.getPath(), interface, std::move(props)});
        }
    } catch (const sdbus::Error& e) {
        core::log::debug(kTarget, "Malformed BlueZ signal: {}", to_error(e).text);
    }
}

// The mutex covers the proxy cache and the creation of the call, since tasks on several threads
// start calls. The handler later gets either a reply or an error, never both, on the event-loop
// thread. If creating or sending the call throws, the handler runs at once on the calling thread,
// after the lock is released.
void BusClient::start_call(const std::string& path, const char* interface, const char* method,
                           std::function<void(sdbus::MethodCall&)> fill, ReplyHandler handler) {
    try {
        std::lock_guard lock(proxies_mutex_);
        auto& proxy = proxies_[path];
        if (!proxy) proxy = sdbus::createProxy(*connection_, kBluezService, path);
        auto call = proxy->createMethodCall(interface, method);
        if (fill) fill(call);
        proxy->callMethod(call, [handler](sdbus::MethodReply& reply, const sdbus::Error* error) {
            handler(error ? nullptr : &reply, error);
        });
    } catch (const sdbus::Error& e) {
        handler(nullptr, &e);
    }
}

core::Task<Status> BusClient::call_void(const std::string& path, const char* interface, const char* method,
                                        std::function<void(sdbus::MethodCall&)> fill) {
    auto outcome =
        co_await call<bool>(path, interface, method, std::move(fill), [](sdbus::MethodReply&) { return true; });
    if (!outcome) co_return core::Err{outcome.error()};
    co_return Status{};
}

void BusClient::notify_user_added(const std::string& path) {
    std::lock_guard lock(notify_mutex_);
    ++notify_users_[path];
}

// True only when this path's count reaches zero, which also erases the entry; an unknown path, or
// one still held by another stream, gives false. For example, two adds followed by two removes
// give false, then true.
bool BusClient::notify_user_removed(const std::string& path) {
    std::lock_guard lock(notify_mutex_);
    auto found = notify_users_.find(path);
    if (found == notify_users_.end()) return false;
    if (--found->second > 0) return false;
    notify_users_.erase(found);
    return true;
}

// `what` is captured by value because the handler runs on the event-loop thread after this call
// has returned.
void BusClient::call_and_forget(const std::string& path, const char* interface, const char* method,
                                std::function<void(sdbus::MethodCall&)> fill) {
    const std::string what = std::string(method) + " on " + path;
    start_call(path, interface, method, std::move(fill), [what](sdbus::MethodReply*, const sdbus::Error* error) {
        if (error) core::log::debug(kTarget, "{} failed: {}", what, to_error(*error).text);
    });
}

}  // namespace quelmo::ble::bluez
