#pragma once
// The Bluetooth LE client the treadmill drivers stand on: the narrow interface they need, in
// the project's own words. The Linux implementation talks to BlueZ over the system D-Bus
// (platform/ble/bluez); tests may use an in-memory fake. Handles are shared references: copy a
// shared_ptr to hold the same object longer. Every call may be made from any task of the run
// time; no call blocks a worker thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quelmo::ble {

using Bytes = std::vector<std::uint8_t>;

/// A 128-bit Bluetooth uuid, compared as a whole.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    /// A 16-bit assigned number on the Bluetooth base uuid 0000XXXX-0000-1000-8000-00805F9B34FB.
    static Uuid from_u16(std::uint16_t short_uuid);
    /// Parses "0000180d-0000-1000-8000-00805f9b34fb" (any case); nothing when malformed.
    static std::optional<Uuid> parse(std::string_view text);
    /// Lower-case hyphenated form.
    std::string to_string() const;
    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

/// A failure of the client; its text serves only as the detail of a log line.
struct Error {
    std::string text;
};

template <class T>
using Result = core::Result<T, Error>;
using Status = core::Result<void, Error>;

enum class WriteType { WithResponse, WithoutResponse };

/// Whether a notification stream gives a value that equals the one before it.
enum class Repeats {
    Kept,
    /// Left out where the value arrives, so a device that sends the same value over and over
    /// (a standing treadmill's data every second) wakes no reader.
    Dropped,
};

/// Told when each value of a subscription arrives, the repeats that the stream leaves out
/// included: a reader that sleeps through repeats can still tell a device that keeps sending from
/// one that fell silent, and how often it sends. Called where the values arrive, one at a time
/// (the system client's event-loop thread), so an implementation does little, holds no lock
/// long and wakes no one.
class Arrivals {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~Arrivals() = default;
    virtual void note(Clock::time_point at) = 0;
};

/// A stream of values (notifications, scan results, status changes). `next` waits for the next
/// value and gives nothing once the stream has ended (link lost, unsubscribed, closed).
/// Dropping the stream ends it. Cancellable (it can be raced against a timer).
template <class T>
class Stream {
public:
    virtual ~Stream() = default;
    virtual core::Task<std::optional<T>> next() = 0;
    virtual void close() = 0;
};

class Characteristic {
public:
    virtual ~Characteristic() = default;
    virtual Uuid uuid() const = 0;
    virtual core::Task<Result<Bytes>> read() = 0;
    virtual core::Task<Status> write(Bytes value, WriteType type) = 0;
    /// Enables notifications (or indications, whichever the characteristic offers) and returns
    /// the stream of values, in the order the device sent them; with `Repeats::Dropped`, without
    /// a value equal to the one the stream gave before it. `arrivals`, when given, notes the
    /// arrival of every value, the left-out repeats too.
    virtual core::Task<Result<std::unique_ptr<Stream<Bytes>>>> subscribe(
        Repeats repeats, std::shared_ptr<Arrivals> arrivals = nullptr) = 0;
};

class Service {
public:
    virtual ~Service() = default;
    virtual Uuid uuid() const = 0;
    /// The service's characteristics from the system's GATT cache, in order.
    virtual core::Task<Result<std::vector<std::shared_ptr<Characteristic>>>> characteristics() = 0;
};

class Device {
public:
    virtual ~Device() = default;
    /// The identifier that opens the same device again; stable for a device.
    virtual std::string id() const = 0;
    virtual core::Task<Result<std::string>> name() = 0;
    /// Read without waiting; a status that cannot be read counts as not connected.
    virtual bool is_connected() const = 0;
    /// Every change of the connection status from now on (true connected, false not).
    virtual core::Task<Result<std::unique_ptr<Stream<bool>>>> watch_connection() = 0;
    /// Asks the device itself for its services, refreshing the system's GATT cache.
    virtual core::Task<Result<std::vector<std::shared_ptr<Service>>>> discover_services_uncached() = 0;
    /// The services from the system's GATT cache, in order.
    virtual core::Task<Result<std::vector<std::shared_ptr<Service>>>> services() = 0;
};

struct Advertisement {
    std::shared_ptr<Device> device;
    std::optional<std::string> local_name;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    /// Completes when the adapter's radio is on; fails after `limit` or on an error.
    virtual core::Task<Status> wait_available(std::chrono::steady_clock::duration limit) = 0;
    /// Connected devices that offer any of the services.
    virtual core::Task<Result<std::vector<std::shared_ptr<Device>>>> connected_devices(std::vector<Uuid> services) = 0;
    virtual core::Task<Result<std::shared_ptr<Device>>> open_device(std::string id) = 0;
    /// Starts a scan filtered on the services; it runs while the stream exists.
    virtual core::Task<Result<std::unique_ptr<Stream<Advertisement>>>> scan(std::vector<Uuid> services) = 0;
    /// A connection request; completes at once, the outcome shows in the connection status.
    virtual void connect(std::shared_ptr<Device> device) = 0;
    /// A disconnect request; its outcome is not examined.
    virtual core::Task<void> disconnect(std::shared_ptr<Device> device) = 0;
};

/// The system's default adapter, or nothing when there is none or the query fails.
core::Task<std::shared_ptr<Adapter>> default_adapter();

/// Replaces the client behind `default_adapter` (tests with an in-memory fake). Null restores
/// the system's client.
using AdapterProvider = std::function<core::Task<std::shared_ptr<Adapter>>()>;
void set_adapter_provider(AdapterProvider provider);

}  // namespace quelmo::ble
