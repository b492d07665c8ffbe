#pragma once
// One connection to the session bus for the whole process, with its own event-loop thread. It
// is made on first use (a blocking connect, run on the blocking pool) and made anew after the
// bus went away. Calls are asynchronous: their replies arrive on the loop's thread, so neither
// it nor a worker of the run time waits on the bus. Thread-safe.
//
// Order at the end: the loop is stopped and joined first, then the proxies go (which cancels
// the calls still pending: their reply callbacks are released without running), then the
// connection. So no reply callback runs once anything it may use is being destroyed, and the
// loop thread never outlives the connection. The process's connection is closed that way on the
// way out (`close_session_bus`), and by itself at the exit of a process that never called it.
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/runtime.hpp"

namespace quelmo::platform::desktop {

/// How long closing waits for the loop thread to end. It ends at once unless a reply callback
/// is still running, and callbacks only hand their reply on; past it the loop is left running
/// with everything it uses, rather than freed under its feet.
inline constexpr std::chrono::milliseconds kLoopStopLimit{2000};

class SessionBus {
public:
    /// Connects to the session bus and starts the loop; throws sdbus::Error without one. The
    /// last reference may go on any thread, the loop's own included.
    static std::shared_ptr<SessionBus> open();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    /// Runs `use` with a proxy for an object of a service; the proxy is made once and kept until
    /// the connection closes, which waits for `use` to end. `use` only starts a call. Throws
    /// sdbus::Error (Disconnected) once the connection is closed.
    void with_proxy(const std::string& service, const std::string& path,
                    const std::function<void(sdbus::IProxy&)>& use);
    /// After a failed call: when the bus is gone, the next `session_bus()` connects anew.
    void forget_if_gone(const sdbus::Error& error);
    /// False once the bus went away or the connection was closed.
    bool usable() const { return !gone_; }
    /// Stops and joins the loop (within `kLoopStopLimit`), then cancels the pending calls and
    /// ends the connection. False when the loop did not stop in time: everything it uses is
    /// then kept. Never from the loop's own thread; a second call only repeats the answer.
    bool close();

private:
    explicit SessionBus(std::unique_ptr<sdbus::IConnection> connection);
    ~SessionBus();
    static void release(SessionBus* bus);
    void run_loop();

    std::unique_ptr<sdbus::IConnection> connection_;
    std::atomic<bool> gone_{false};
    std::promise<void> loop_ended_;
    std::future<void> loop_ended_future_;
    std::thread loop_;
    std::mutex mutex_;  // guards the proxies and the connection's end
    bool closed_ = false;
    bool stopped_in_time_ = true;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<sdbus::IProxy>> proxies_;
};

/// The process's session-bus connection; null when there is no session bus.
core::Task<std::shared_ptr<SessionBus>> session_bus();

/// Closes the process's connection, if there is one, in the order above; a later
/// `session_bus()` connects anew. Called on the way out once nothing calls on the bus any more;
/// bounded by `kLoopStopLimit`.
void close_session_bus();

}  // namespace quelmo::platform::desktop
