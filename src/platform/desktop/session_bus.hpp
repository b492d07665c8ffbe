#pragma once
// One connection to the session bus for the whole process, with its own event-loop thread. It
// is made on first use (a blocking connect, run on the blocking pool) and made anew after the
// bus went away. Calls are asynchronous: their replies arrive on the loop's thread, so neither
// it nor a worker of the run time waits on the bus. Thread-safe.
#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/runtime.hpp"

namespace quelmo::platform::desktop {

class SessionBus {
public:
    explicit SessionBus(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {}
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    /// A proxy for an object of a service, made once and kept as long as the connection: a
    /// proxy that goes away cancels its pending replies.
    sdbus::IProxy& proxy(const std::string& service, const std::string& path);
    /// After a failed call: when the bus is gone, the next `session_bus()` connects anew.
    void forget_if_gone(const sdbus::Error& error);
    /// Runs the event loop on the calling thread until the bus goes away.
    void run_loop();

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::mutex proxies_mutex_;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<sdbus::IProxy>> proxies_;
};

/// The process's session-bus connection; null when there is no session bus.
core::Task<std::shared_ptr<SessionBus>> session_bus();

}  // namespace quelmo::platform::desktop
