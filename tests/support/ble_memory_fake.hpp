#pragma once
// An in-memory stand-in for the Bluetooth LE client (platform/ble/ble.hpp), for unit tests of
// the drivers and of bt. Everything is configured from the test: devices, services,
// characteristics, scripted failures, notifications and connection changes pushed at will, and
// counts of the calls the code under test made. Thread-safe: the code under test runs on the
// run time's workers while the test thread configures and inspects.
//
//   auto fake = std::make_shared<quelmo::test::MemoryAdapter>();
//   auto pad = fake->add_device("pad-1", "R1 Pro", {svc(0xFE00, {0xFE01, 0xFE02})});
//   quelmo::test::install_adapter(fake);        // default_adapter() now gives `fake`
//   ...
//   quelmo::test::uninstall_adapter();          // back to the system client
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "platform/ble/ble.hpp"
#include "support/run.hpp"

namespace quelmo::test {

/// A scripted failure of one operation: always, or the next `n` calls. Thread-safe.
class Failure {
public:
    void always(std::string text);
    void times(int n, std::string text);
    void clear();
    /// The error text when this call is to fail (counts down `times`).
    std::optional<std::string> take();

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
    int remaining_ = 0;  // -1: always
};

/// A stream fed by the fake. Ends when the fake ends it or the holder drops it.
template <class T>
class MemoryStream final : public ble::Stream<T> {
public:
    explicit MemoryStream(std::shared_ptr<core::Channel<T>> channel) : channel_(std::move(channel)) {}
    ~MemoryStream() override { channel_->close(); }
    core::Task<std::optional<T>> next() override { co_return co_await channel_->receive(); }
    void close() override { channel_->close(); }

private:
    std::shared_ptr<core::Channel<T>> channel_;
};

/// The fake's side of its open streams: pushes to each one still held, forgets dropped ones.
/// A stream opened with `Repeats::Dropped` is left out of a push of the value it got last, as
/// the system client does; its arrivals, when given, note every push.
template <class T>
class StreamHub {
public:
    std::unique_ptr<ble::Stream<T>> open(ble::Repeats repeats = ble::Repeats::Kept,
                                         std::shared_ptr<ble::Arrivals> arrivals = nullptr) {
        auto channel = std::make_shared<core::Channel<T>>(kCapacity);
        std::lock_guard lock(mutex_);
        subscribers_.push_back({channel, repeats, std::nullopt, std::move(arrivals)});
        return std::make_unique<MemoryStream<T>>(channel);
    }
    /// Number of streams it delivered to.
    int push(const T& value) {
        std::lock_guard lock(mutex_);
        int delivered = 0;
        forget_closed();
        for (auto& subscriber : subscribers_) {
            if (subscriber.arrivals) subscriber.arrivals->note(std::chrono::steady_clock::now());
            const bool drops = subscriber.repeats == ble::Repeats::Dropped;
            if (drops && subscriber.last == value) continue;
            if (!subscriber.channel->try_send(value)) continue;
            ++delivered;
            if (drops) subscriber.last = value;
        }
        return delivered;
    }
    void end_all() {
        std::lock_guard lock(mutex_);
        for (auto& subscriber : subscribers_) subscriber.channel->close();
        subscribers_.clear();
    }
    int open_count() {
        std::lock_guard lock(mutex_);
        forget_closed();
        return static_cast<int>(subscribers_.size());
    }

private:
    struct Subscriber {
        std::shared_ptr<core::Channel<T>> channel;
        ble::Repeats repeats;
        std::optional<T> last;
        std::shared_ptr<ble::Arrivals> arrivals;
    };
    void forget_closed() {
        std::erase_if(subscribers_, [](const Subscriber& s) { return !s.channel->is_open(); });
    }

    static constexpr std::size_t kCapacity = 4096;
    std::mutex mutex_;
    std::vector<Subscriber> subscribers_;
};

class MemoryCharacteristic final : public ble::Characteristic {
public:
    struct Write {
        ble::Bytes bytes;
        ble::WriteType type;
    };
    explicit MemoryCharacteristic(ble::Uuid uuid) : uuid_(uuid) {}

    ble::Uuid uuid() const override { return uuid_; }
    core::Task<ble::Result<ble::Bytes>> read() override;
    core::Task<ble::Status> write(ble::Bytes value, ble::WriteType type) override;
    core::Task<ble::Result<std::unique_ptr<ble::Stream<ble::Bytes>>>> subscribe(
        ble::Repeats repeats, std::shared_ptr<ble::Arrivals> arrivals = nullptr) override;

    // Test side.
    void set_value(ble::Bytes value);
    /// How long a write takes to be acknowledged, as a device answers one connection interval
    /// late: the write arrives (is recorded, and `on_write` runs) at once, its reply comes later.
    void set_write_delay(std::chrono::milliseconds delay) { write_delay_ = delay; }
    std::vector<Write> writes();
    void clear_writes();
    /// Sends a notification to every open subscription that takes it; how many got it.
    int notify(const ble::Bytes& value);
    /// Ends every subscription stream (what a lost link does).
    void end_subscriptions() { subscribers_.end_all(); }
    int subscriber_count() { return subscribers_.open_count(); }
    /// Runs on each accepted write (an answer by notification, say); called outside the fake's lock.
    void on_write(std::function<void(const ble::Bytes&, ble::WriteType)> handler);

    Failure read_failure, write_failure, subscribe_failure;
    std::atomic<int> read_calls{0}, subscribe_calls{0};

private:
    ble::Uuid uuid_;
    std::mutex mutex_;
    ble::Bytes value_;
    std::vector<Write> writes_;
    std::function<void(const ble::Bytes&, ble::WriteType)> on_write_;
    std::atomic<std::chrono::milliseconds> write_delay_{std::chrono::milliseconds(0)};
    StreamHub<ble::Bytes> subscribers_;
};

class MemoryService final : public ble::Service {
public:
    MemoryService(ble::Uuid uuid, std::vector<std::shared_ptr<MemoryCharacteristic>> characteristics)
        : uuid_(uuid), characteristics_(std::move(characteristics)) {}
    ble::Uuid uuid() const override { return uuid_; }
    core::Task<ble::Result<std::vector<std::shared_ptr<ble::Characteristic>>>> characteristics() override;

    /// The characteristic with this 16-bit uuid (the first one); null when there is none.
    std::shared_ptr<MemoryCharacteristic> characteristic(std::uint16_t short_uuid) const;
    const std::vector<std::shared_ptr<MemoryCharacteristic>>& all() const { return characteristics_; }

    Failure characteristics_failure;
    std::atomic<int> characteristics_calls{0};

private:
    ble::Uuid uuid_;
    std::vector<std::shared_ptr<MemoryCharacteristic>> characteristics_;
};

/// A service of 16-bit uuid with characteristics of 16-bit uuids, in order.
std::shared_ptr<MemoryService> svc(std::uint16_t uuid, const std::vector<std::uint16_t>& characteristics);

class MemoryDevice final : public ble::Device {
public:
    MemoryDevice(std::string id, std::optional<std::string> name, std::vector<std::shared_ptr<MemoryService>> services)
        : id_(std::move(id)), name_(std::move(name)), services_(std::move(services)) {}

    std::string id() const override { return id_; }
    core::Task<ble::Result<std::string>> name() override;
    bool is_connected() const override { return connected_.load(); }
    core::Task<ble::Result<std::unique_ptr<ble::Stream<bool>>>> watch_connection() override;
    core::Task<ble::Result<std::vector<std::shared_ptr<ble::Service>>>> discover_services_uncached() override;
    core::Task<ble::Result<std::vector<std::shared_ptr<ble::Service>>>> services() override;

    // Test side.
    /// Changes the connection status and tells the watchers; a lost link also ends every
    /// notification stream of the device, as BlueZ does.
    void set_connected(bool connected);
    /// A name that cannot be read when null.
    void set_name(std::optional<std::string> name);
    /// The service with this 16-bit uuid (the first one); null when there is none.
    std::shared_ptr<MemoryService> service(std::uint16_t short_uuid) const;
    /// Shorthand: the characteristic of service `service_uuid`.
    std::shared_ptr<MemoryCharacteristic> characteristic(std::uint16_t service_uuid, std::uint16_t uuid) const;
    bool offers_any(const std::vector<ble::Uuid>& services) const;
    int watcher_count() { return watchers_.open_count(); }

    Failure discover_failure, services_failure, watch_failure;
    std::atomic<int> discover_calls{0}, services_calls{0}, name_calls{0};

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    std::vector<std::shared_ptr<MemoryService>> services_;
    std::atomic<bool> connected_{false};
    StreamHub<bool> watchers_;
};

class MemoryAdapter final : public ble::Adapter, public std::enable_shared_from_this<MemoryAdapter> {
public:
    core::Task<ble::Status> wait_available(std::chrono::steady_clock::duration limit) override;
    core::Task<ble::Result<std::vector<std::shared_ptr<ble::Device>>>> connected_devices(
        std::vector<ble::Uuid> services) override;
    core::Task<ble::Result<std::shared_ptr<ble::Device>>> open_device(std::string id) override;
    core::Task<ble::Result<std::unique_ptr<ble::Stream<ble::Advertisement>>>> scan(
        std::vector<ble::Uuid> services) override;
    void connect(std::shared_ptr<ble::Device> device) override;
    core::Task<void> disconnect(std::shared_ptr<ble::Device> device) override;

    // Test side.
    std::shared_ptr<MemoryDevice> add_device(std::string id, std::optional<std::string> name,
                                             std::vector<std::shared_ptr<MemoryService>> services);
    /// Radio on or off; turning it on completes every waiting `wait_available`.
    void set_powered(bool powered);
    /// Whether a device is advertising, and with which local name; each running scan whose
    /// filter matches gets an advertisement now, and each later scan gets one at its start.
    void set_advertising(const std::shared_ptr<MemoryDevice>& device, bool advertising,
                         std::optional<std::string> local_name = std::nullopt);
    /// Sends one more advertisement of an advertising device to the running scans.
    void advertise_again(const std::shared_ptr<MemoryDevice>& device);
    /// Whether a connection request connects the device (default true).
    void set_connect_succeeds(bool succeeds) { connect_succeeds_ = succeeds; }
    int running_scans();
    std::vector<std::vector<ble::Uuid>> scan_filters();

    Failure wait_failure, connected_devices_failure, open_failure, scan_failure;
    std::atomic<int> wait_calls{0}, connected_devices_calls{0}, open_calls{0}, scan_calls{0}, connect_calls{0},
        disconnect_calls{0};

private:
    struct Advertiser {
        std::shared_ptr<MemoryDevice> device;
        std::optional<std::string> local_name;
    };
    struct Scan {
        std::vector<ble::Uuid> filter;
        std::shared_ptr<core::Channel<ble::Advertisement>> channel;
    };
    void offer(const Advertiser& advertiser);

    std::mutex mutex_;
    std::vector<std::shared_ptr<MemoryDevice>> devices_;
    std::vector<Advertiser> advertisers_;
    std::vector<Scan> scan_list_;
    std::vector<std::vector<ble::Uuid>> scan_filters_;
    std::vector<std::shared_ptr<core::Channel<bool>>> power_waiters_;
    bool powered_ = true;
    std::atomic<bool> connect_succeeds_{true};
};

/// Makes `default_adapter()` give `adapter` (null: "no adapter on this computer"); counts calls.
void install_adapter(std::shared_ptr<ble::Adapter> adapter);
/// Back to the system's client.
void uninstall_adapter();
/// How often `default_adapter()` was asked since the last install.
int default_adapter_calls();

}  // namespace quelmo::test
