/*
 * Starts a Python launcher for the fake BlueZ service, reads the bus address it prints, points
 * DBUS_SYSTEM_BUS_ADDRESS at that address, and opens a D-Bus connection and proxy on that bus.
 * Each public method forwards to one method of the fake's control interface through the proxy,
 * converting between sdbus types and the header's plain structs and Value variants. Impl holds the
 * child process, its pipes, the connection and the saved environment value. start must run before
 * any call, and stop undoes its steps in reverse; stop also runs when start throws.
 */
#include "fake_bluez.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

// Passed unchanged to posix_spawn, so the launcher inherits this process's environment.
extern char** environ;

namespace quelmo::test {
namespace {

// The two macro levels let QUELMO_SOURCE_DIR expand before # turns it into text.
#define QUELMO_FAKE_BLUEZ_STR2(x) #x
#define QUELMO_FAKE_BLUEZ_STR(x) QUELMO_FAKE_BLUEZ_STR2(x)

constexpr const char* kInterface = "com.quelmo.FakeBluez1";
constexpr const char* kPython = "/usr/bin/python3";

// QUELMO_SOURCE_DIR comes from CMake, quoted or not; QUELMO_SOURCE_DIR in the
// environment overrides it (handy when the helper is compiled standalone).
std::string source_dir() {
    // The variable is used only when it is set and non-empty.
    if (const char* env = std::getenv("QUELMO_SOURCE_DIR"); env != nullptr && *env != '\0') return env;
#ifdef QUELMO_SOURCE_DIR
    std::string dir = QUELMO_FAKE_BLUEZ_STR(QUELMO_SOURCE_DIR);
    // A macro defined as "/src" stringizes to text that keeps the quotes, and they are stripped
    // here to give /src; an unquoted /src gives /src directly.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    return dir;
#else
    return ".";
#endif
}

// Polls every 10 ms. It returns true once the child is reaped, or when waitpid fails for any
// reason but EINTR, such as the pid no longer being a child. It returns false when the limit runs
// out.
bool wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Checks the types in a fixed order and returns the first match. Unsigned and 32-bit integers
// widen to int64 and object paths become strings; a value of any other type comes back as its
// D-Bus type signature text.
FakeBluez::Value from_variant(const sdbus::Variant& v) {
    if (v.containsValueOfType<bool>()) return v.get<bool>();
    if (v.containsValueOfType<double>()) return v.get<double>();
    if (v.containsValueOfType<std::uint8_t>()) return static_cast<std::int64_t>(v.get<std::uint8_t>());
    if (v.containsValueOfType<std::uint32_t>()) return static_cast<std::int64_t>(v.get<std::uint32_t>());
    if (v.containsValueOfType<std::int32_t>()) return static_cast<std::int64_t>(v.get<std::int32_t>());
    if (v.containsValueOfType<std::int64_t>()) return v.get<std::int64_t>();
    if (v.containsValueOfType<std::string>()) return v.get<std::string>();
    if (v.containsValueOfType<sdbus::ObjectPath>()) return std::string(v.get<sdbus::ObjectPath>());
    if (v.containsValueOfType<std::vector<std::string>>()) {
        std::string joined;  // lists travel as comma-separated text
        // {"a", "b"} becomes "a,b", and an empty list becomes "".
        for (const auto& s : v.get<std::vector<std::string>>()) joined += (joined.empty() ? "" : ",") + s;
        return joined;
    }
    return std::string(v.peekValueType());
}

sdbus::Variant to_variant(const FakeBluez::Value& v) {
    // Builds the Variant from whichever alternative is held: bool, int64, double or string.
    return std::visit([](const auto& x) { return sdbus::Variant(x); }, v);
}

}  // namespace

struct FakeBluez::Impl {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    std::string address;
    // Empty when the variable was unset, so stop then unsets it instead of restoring a value.
    std::optional<std::string> previous_address;
    // The proxy is built on this connection, which is why stop resets the proxy first.
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;

    void start() {
        const std::string script = source_dir() + "/tests/fixtures/fake_bluez/start_fake_bluez.py";
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("FakeBluez: pipe failed");
        // If the second pipe fails, the first pair is closed before throwing.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("FakeBluez: pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(kPython), const_cast<char*>(script.c_str()), nullptr};
        // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
        const int rc = ::posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The pipe ends are stored before rc is checked, so stop closes them even when the spawn
        // failed.
        stdin_fd = in[1];
        stdout_fd = out[0];
        if (rc != 0) {
            // Clearing pid keeps stop from waiting on or signalling a process that never started.
            pid = -1;
            throw std::runtime_error(std::string("FakeBluez: cannot start ") + kPython + ": " + std::strerror(rc));
        }
        // Blocks for up to 30 seconds waiting for the launcher's first line.
        address = read_address();
        if (address.empty()) throw std::runtime_error("FakeBluez: launcher gave no bus address (" + script + ")");
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previous_address = old;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        // The connection goes straight to the private address, not to the machine's system bus.
        connection = sdbus::createSessionBusConnectionWithAddress(address);
        // The proxy targets the name org.bluez at /com/quelmo/FakeBluez; every call names
        // kInterface.
        proxy = sdbus::createProxy(*connection, "org.bluez", "/com/quelmo/FakeBluez");
    }

    std::string read_address() {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Reads chunks until a line feed arrives; any bytes after the first line feed are
        // discarded.
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // An empty result means timeout, poll failure, end of file or read error, and start
            // treats it as failure; EINTR from poll or read is retried.
            if (left.count() <= 0) return {};
            pollfd p{stdout_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return {};
            char buf[512];
            const ssize_t n = ::read(stdout_fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};
            line.append(buf, static_cast<std::size_t>(n));
        }
        line.resize(line.find('\n'));
        return line;
    }

    void stop() {
        // The bus objects are dropped before the launcher is told to stop.
        proxy.reset();
        connection.reset();
        if (stdin_fd >= 0) ::close(stdin_fd);  // end of file: the launcher cleans up and exits
        stdin_fd = -1;
        // Escalates step by step: it waits 5 s after end of file, then sends SIGTERM and waits 3
        // s, then sends SIGKILL and waits 3 s.
        if (pid > 0 && !wait_exit(pid, std::chrono::seconds(5))) {
            ::kill(pid, SIGTERM);
            if (!wait_exit(pid, std::chrono::seconds(3))) {
                ::kill(pid, SIGKILL);
                wait_exit(pid, std::chrono::seconds(3));
            }
        }
        pid = -1;
        if (stdout_fd >= 0) ::close(stdout_fd);
        stdout_fd = -1;
        // The environment is touched only if start got an address, because setenv follows directly
        // after it.
        if (!address.empty()) {
            if (previous_address)
                ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_address->c_str(), 1);
            else
                ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

    template <typename... Args>
    void call(const char* method, const Args&... args) {
        // Sends one control call with the given arguments; no results are read.
        proxy->callMethod(method).onInterface(kInterface).withArguments(args...);
    }
};

// A constructor that throws runs no destructor, so stop is called here to close the pipes, end the
// launcher and restore the environment before rethrowing.
FakeBluez::FakeBluez() : impl_(std::make_unique<Impl>()) {
    try {
        impl_->start();
    } catch (...) {
        impl_->stop();
        throw;
    }
}

FakeBluez::~FakeBluez() { impl_->stop(); }

const std::string& FakeBluez::address() const { return impl_->address; }

void FakeBluez::set_adapter_powered(bool on) { impl_->call("SetAdapterPowered", on); }
void FakeBluez::remove_adapter() { impl_->call("RemoveAdapter"); }
void FakeBluez::add_adapter() { impl_->call("AddAdapter"); }
void FakeBluez::drop_link(const std::string& kind) { impl_->call("DropLink", kind); }
void FakeBluez::set_advertising(const std::string& kind, bool on) { impl_->call("SetAdvertising", kind, on); }
void FakeBluez::set_device_name(const std::string& kind, const std::string& name) {
    impl_->call("SetDeviceName", kind, name);
}
void FakeBluez::set_write_refusal(const std::string& kind, const std::string& uuid, bool on) {
    impl_->call("SetWriteRefusal", kind, uuid, on);
}
void FakeBluez::set_read_refusal(const std::string& kind, const std::string& uuid, bool on) {
    impl_->call("SetReadRefusal", kind, uuid, on);
}
void FakeBluez::set_notify_refusal(const std::string& kind, const std::string& uuid, bool on) {
    impl_->call("SetNotifyRefusal", kind, uuid, on);
}
void FakeBluez::set_service_hidden(const std::string& kind, const std::string& uuid, bool on) {
    impl_->call("SetServiceHidden", kind, uuid, on);
}
void FakeBluez::set_control_point_result(std::uint8_t code) { impl_->call("SetControlPointResult", code); }
void FakeBluez::lose_control() { impl_->call("LoseControl"); }
void FakeBluez::set_value(const std::string& kind, const std::string& uuid, const std::vector<std::uint8_t>& value) {
    impl_->call("SetValue", kind, uuid, value);
}
bool FakeBluez::notify(const std::string& kind, const std::string& uuid, const std::vector<std::uint8_t>& value) {
    // Stays false unless the reply says the notification was delivered.
    bool delivered = false;
    impl_->proxy->callMethod("Notify")
        .onInterface(kInterface)
        .withArguments(kind, uuid, value)
        .storeResultsTo(delivered);
    return delivered;
}

std::vector<FakeBluez::Write> FakeBluez::writes(const std::string& kind, const std::string& uuid) {
    std::vector<sdbus::Struct<std::vector<std::uint8_t>, std::string, double>> raw;
    impl_->proxy->callMethod("GetWrites").onInterface(kInterface).withArguments(kind, uuid).storeResultsTo(raw);
    std::vector<Write> out;
    out.reserve(raw.size());
    // Each struct's fields map in order onto bytes, type and time.
    for (const auto& w : raw) out.push_back(Write{std::get<0>(w), std::get<1>(w), std::get<2>(w)});
    return out;
}

std::vector<FakeBluez::Notification> FakeBluez::notifications(const std::string& kind, const std::string& uuid) {
    std::vector<sdbus::Struct<std::vector<std::uint8_t>, double>> raw;
    impl_->proxy->callMethod("GetNotifications").onInterface(kInterface).withArguments(kind, uuid).storeResultsTo(raw);
    std::vector<Notification> out;
    out.reserve(raw.size());
    for (const auto& n : raw) out.push_back(Notification{std::get<0>(n), std::get<1>(n)});
    return out;
}

void FakeBluez::clear_writes() { impl_->call("ClearWrites"); }

FakeBluez::Values FakeBluez::belt(const std::string& kind) {
    std::map<std::string, sdbus::Variant> raw;
    impl_->proxy->callMethod("GetBelt").onInterface(kInterface).withArguments(kind).storeResultsTo(raw);
    Values out;
    // Each entry's variant is turned into a Value by from_variant, keeping the keys.
    for (const auto& [k, v] : raw) out.emplace(k, from_variant(v));
    return out;
}

FakeBluez::Values FakeBluez::peripheral(const std::string& kind) {
    std::map<std::string, sdbus::Variant> raw;
    impl_->proxy->callMethod("GetPeripheral").onInterface(kInterface).withArguments(kind).storeResultsTo(raw);
    Values out;
    for (const auto& [k, v] : raw) out.emplace(k, from_variant(v));
    return out;
}

void FakeBluez::configure(const std::string& kind, const Values& options) {
    std::map<std::string, sdbus::Variant> raw;
    // Each Value is wrapped by to_variant, and the whole map is sent as one argument.
    for (const auto& [k, v] : options) raw.emplace(k, to_variant(v));
    impl_->call("Configure", kind, raw);
}

std::uint32_t FakeBluez::emit_burst(const std::string& kind, const std::string& uuid, std::uint32_t count,
                                    std::uint32_t interval_us) {
    std::uint32_t sent = 0;
    impl_->proxy->callMethod("EmitBurst")
        .onInterface(kInterface)
        .withArguments(kind, uuid, count, interval_us)
        .withTimeout(std::chrono::minutes(5))
        .storeResultsTo(sent);
    return sent;
}

void FakeBluez::reset() { impl_->call("Reset"); }

}  // namespace quelmo::test
