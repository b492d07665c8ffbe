#pragma once
// One connection to the system bus for the BlueZ client, with its own event-loop thread and the
// object tracker it feeds. Method calls are asynchronous: the reply is decoded on the event-loop
// thread and handed to the waiting task through a channel, so neither that thread nor a worker
// of the run time ever waits on the bus. D-Bus errors become `ble::Error` here.
#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/channel.hpp"
#include "platform/ble/ble.hpp"
#include "platform/ble/bluez/object_tracker.hpp"

namespace quelmo::ble::bluez {

inline constexpr const char* kBluezService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";

/// "org.bluez.Error.Failed: Not connected".
Error to_error(const sdbus::Error& error);

class BusClient {
public:
    /// Connects, subscribes to BlueZ's signals and reads the object tree once. Blocks on the
    /// bus; run it on a thread of its own, never on the run time. Null when the bus cannot be
    /// reached or BlueZ does not answer.
    static std::shared_ptr<BusClient> open(std::string* failure);
    ~BusClient();

    ObjectTracker& tracker() { return tracker_; }

    /// Calls a method; `fill` appends the arguments, `decode` reads the reply (both run on
    /// whatever thread they are called on, before the call and on the event-loop thread).
    template <class T>
    core::Task<Result<T>> call(const std::string& path, const char* interface, const char* method,
                               std::function<void(sdbus::MethodCall&)> fill,
                               std::function<T(sdbus::MethodReply&)> decode) {
        using Outcome = std::shared_ptr<Result<T>>;
        auto channel = std::make_shared<core::Channel<Outcome>>(1);
        start_call(path, interface, method, std::move(fill),
                   [channel, decode = std::move(decode)](sdbus::MethodReply* reply, const sdbus::Error* error) {
                       if (error) {
                           channel->try_send(std::make_shared<Result<T>>(core::Err{to_error(*error)}));
                           return;
                       }
                       try {
                           channel->try_send(std::make_shared<Result<T>>(decode(*reply)));
                       } catch (const sdbus::Error& e) {
                           channel->try_send(std::make_shared<Result<T>>(core::Err{to_error(e)}));
                       }
                   });
        auto outcome = co_await channel->receive();
        if (!outcome) co_return core::Err{Error{"the bus connection was closed"}};
        co_return std::move(**outcome);
    }
    /// The same for a method without a result.
    core::Task<Status> call_void(const std::string& path, const char* interface, const char* method,
                                 std::function<void(sdbus::MethodCall&)> fill = {});
    /// Starts a call whose outcome only goes to the debug log.
    void call_and_forget(const std::string& path, const char* interface, const char* method,
                         std::function<void(sdbus::MethodCall&)> fill = {});

    /// Notification users per characteristic: BlueZ keeps one notify session per client, so
    /// StopNotify goes out only when the last stream of this process lets go.
    void notify_user_added(const std::string& path);
    /// True when that was the last user.
    bool notify_user_removed(const std::string& path);

private:
    using ReplyHandler = std::function<void(sdbus::MethodReply*, const sdbus::Error*)>;
    BusClient() = default;
    void start_call(const std::string& path, const char* interface, const char* method,
                    std::function<void(sdbus::MethodCall&)> fill, ReplyHandler handler);
    void on_signal(sdbus::Message& message);

    std::unique_ptr<sdbus::IConnection> connection_;
    std::mutex proxies_mutex_;
    // Kept for the client's life: a proxy that goes away cancels its pending replies.
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
    std::vector<sdbus::Slot> matches_;
    std::mutex notify_mutex_;
    std::map<std::string, int> notify_users_;
    ObjectTracker tracker_;
};

}  // namespace quelmo::ble::bluez
