/*
 * Implements the in-memory BLE fake declared in the header. Most operations bump their call
 * counter, then ask their Failure whether to fail, then serve from state guarded by the object's
 * own mutex. Notifications and connection changes fan out through StreamHub. The adapter keeps
 * advertisers and scans: a scan gets matching advertisements when it starts, and later ones arrive
 * through offer, which set_advertising and advertise_again call with the adapter's lock held.
 * install_adapter points the library's adapter provider at a test adapter and counts how often it
 * is asked.
 */
#include "ble_memory_fake.hpp"

#include <algorithm>

#include "core/timeout.hpp"

namespace quelmo::test {

using ble::Error;

// A remaining_ of -1 marks "always"; take never counts a negative value down.
void Failure::always(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    remaining_ = -1;
}

// Countdown example: times(2, "x") makes take return "x" twice, then nullopt. With n of 0, nothing
// fails. A negative n acts like always.
void Failure::times(int n, std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    remaining_ = n;
}

void Failure::clear() {
    std::lock_guard lock(mutex_);
    text_.reset();
    remaining_ = 0;
}

// Fails only when a text is set and calls remain. The countdown is done under the lock, so
// concurrent callers never use up more than n failures.
std::optional<std::string> Failure::take() {
    std::lock_guard lock(mutex_);
    if (!text_ || remaining_ == 0) return std::nullopt;
    if (remaining_ > 0) --remaining_;
    return text_;
}

// --- characteristic -------------------------------------------------------------------------

core::Task<ble::Result<ble::Bytes>> MemoryCharacteristic::read() {
    // The counter goes up before the failure check, so failed reads are counted too.
    ++read_calls;
    if (auto failure = read_failure.take()) co_return core::Err{Error{*failure}};
    std::lock_guard lock(mutex_);
    co_return value_;
}

core::Task<ble::Status> MemoryCharacteristic::write(ble::Bytes value, ble::WriteType type) {
    // A failed write is neither recorded nor passed to the on_write handler.
    if (auto failure = write_failure.take()) co_return core::Err{Error{*failure}};
    // The handler is copied under the lock and run after the lock is released. This lets it call
    // writes(), notify or on_write without deadlocking on the non-recursive mutex_.
    std::function<void(const ble::Bytes&, ble::WriteType)> handler;
    {
        std::lock_guard lock(mutex_);
        writes_.push_back({value, type});
        handler = on_write_;
    }
    if (handler) handler(value, type);
    // The write is already recorded and handled before this delay. Only the reply is late, so a
    // handler's notification can arrive before write completes.
    const std::chrono::milliseconds delay = write_delay_;
    if (delay.count() > 0) co_await core::sleep_for(delay);
    co_return ble::Status{};
}

core::Task<ble::Result<std::unique_ptr<ble::Stream<ble::Bytes>>>> MemoryCharacteristic::subscribe(
    ble::Repeats repeats, std::shared_ptr<ble::Arrivals> arrivals) {
    ++subscribe_calls;
    if (auto failure = subscribe_failure.take()) co_return core::Err{Error{*failure}};
    // Each subscription gets its own channel in the hub. notify and end_subscriptions reach it
    // there.
    co_return subscribers_.open(repeats, std::move(arrivals));
}

void MemoryCharacteristic::set_value(ble::Bytes value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
}

std::vector<MemoryCharacteristic::Write> MemoryCharacteristic::writes() {
    std::lock_guard lock(mutex_);
    return writes_;
}

void MemoryCharacteristic::clear_writes() {
    std::lock_guard lock(mutex_);
    writes_.clear();
}

// Returns how many streams got the value. A Dropped stream does not count when the value repeats
// its last one.
int MemoryCharacteristic::notify(const ble::Bytes& value) { return subscribers_.push(value); }

void MemoryCharacteristic::on_write(std::function<void(const ble::Bytes&, ble::WriteType)> handler) {
    std::lock_guard lock(mutex_);
    on_write_ = std::move(handler);
}

// --- service --------------------------------------------------------------------------------

core::Task<ble::Result<std::vector<std::shared_ptr<ble::Characteristic>>>> MemoryService::characteristics() {
    ++characteristics_calls;
    if (auto failure = characteristics_failure.take()) co_return core::Err{Error{*failure}};
    // Copies the shared pointers into a vector of the base type. Tests keep their typed
    // MemoryCharacteristic handles.
    co_return std::vector<std::shared_ptr<ble::Characteristic>>(characteristics_.begin(), characteristics_.end());
}

std::shared_ptr<MemoryCharacteristic> MemoryService::characteristic(std::uint16_t short_uuid) const {
    const auto wanted = ble::Uuid::from_u16(short_uuid);
    for (const auto& c : characteristics_) {
        // The whole Uuid is compared, built from the 16-bit form, so only the first match is
        // returned.
        if (c->uuid() == wanted) return c;
    }
    return nullptr;
}

std::shared_ptr<MemoryService> svc(std::uint16_t uuid, const std::vector<std::uint16_t>& characteristics) {
    std::vector<std::shared_ptr<MemoryCharacteristic>> list;
    for (auto c : characteristics) list.push_back(std::make_shared<MemoryCharacteristic>(ble::Uuid::from_u16(c)));
    return std::make_shared<MemoryService>(ble::Uuid::from_u16(uuid), std::move(list));
}

// --- device ---------------------------------------------------------------------------------

core::Task<ble::Result<std::string>> MemoryDevice::name() {
    ++name_calls;
    std::lock_guard lock(mutex_);
    // The call is counted even when no name is set. That case yields an error.
    if (!name_) co_return core::Err{Error{"name not available"}};
    co_return *name_;
}

core::Task<ble::Result<std::unique_ptr<ble::Stream<bool>>>> MemoryDevice::watch_connection() {
    if (auto failure = watch_failure.take()) co_return core::Err{Error{*failure}};
    co_return watchers_.open();
}

core::Task<ble::Result<std::vector<std::shared_ptr<ble::Service>>>> MemoryDevice::discover_services_uncached() {
    ++discover_calls;
    if (auto failure = discover_failure.take()) co_return core::Err{Error{*failure}};
    co_return std::vector<std::shared_ptr<ble::Service>>(services_.begin(), services_.end());
}

core::Task<ble::Result<std::vector<std::shared_ptr<ble::Service>>>> MemoryDevice::services() {
    ++services_calls;
    if (auto failure = services_failure.take()) co_return core::Err{Error{*failure}};
    co_return std::vector<std::shared_ptr<ble::Service>>(services_.begin(), services_.end());
}

void MemoryDevice::set_connected(bool connected) {
    // exchange returns the old state. An unchanged state returns early, so watchers only ever see
    // transitions.
    if (connected_.exchange(connected) == connected) return;
    if (!connected) {
        for (const auto& s : services_) {
            // Subscriptions end before watchers are told false. Code that reacts to the disconnect
            // already finds its notification streams closed.
            for (const auto& c : s->all()) c->end_subscriptions();
        }
    }
    watchers_.push(connected);
}

void MemoryDevice::set_name(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::shared_ptr<MemoryService> MemoryDevice::service(std::uint16_t short_uuid) const {
    const auto wanted = ble::Uuid::from_u16(short_uuid);
    for (const auto& s : services_) {
        if (s->uuid() == wanted) return s;
    }
    return nullptr;
}

std::shared_ptr<MemoryCharacteristic> MemoryDevice::characteristic(std::uint16_t service_uuid,
                                                                   std::uint16_t uuid) const {
    auto s = service(service_uuid);
    return s ? s->characteristic(uuid) : nullptr;
}

bool MemoryDevice::offers_any(const std::vector<ble::Uuid>& services) const {
    // An empty filter matches every device, even one with no services.
    if (services.empty()) return true;
    return std::any_of(services_.begin(), services_.end(), [&](const auto& s) {
        return std::find(services.begin(), services.end(), s->uuid()) != services.end();
    });
}

// --- adapter --------------------------------------------------------------------------------

core::Task<ble::Status> MemoryAdapter::wait_available(std::chrono::steady_clock::duration limit) {
    ++wait_calls;
    if (auto failure = wait_failure.take()) co_return core::Err{Error{*failure}};
    // Capacity 1 lets set_powered's single try_send always land while the waiter is listed.
    auto waiter = std::make_shared<core::Channel<bool>>(1);
    {
        std::lock_guard lock(mutex_);
        // Already powered: returns at once without registering a waiter.
        if (powered_) co_return ble::Status{};
        power_waiters_.push_back(waiter);
    }
    // The waiter is removed after either a wake-up or the time limit, so power_waiters_ holds only
    // pending calls.
    auto woken = co_await core::with_timeout(waiter->receive(), limit);
    {
        std::lock_guard lock(mutex_);
        std::erase(power_waiters_, waiter);
    }
    // Error when the wait timed out or produced no true value.
    if (!woken || !*woken) co_return core::Err{Error{"adapter not powered on within the time limit"}};
    co_return ble::Status{};
}

core::Task<ble::Result<std::vector<std::shared_ptr<ble::Device>>>> MemoryAdapter::connected_devices(
    std::vector<ble::Uuid> services) {
    ++connected_devices_calls;
    if (auto failure = connected_devices_failure.take()) co_return core::Err{Error{*failure}};
    std::vector<std::shared_ptr<ble::Device>> list;
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        // Only devices connected at the time of the call, filtered as offers_any does, with empty
        // meaning all.
        if (d->is_connected() && d->offers_any(services)) list.push_back(d);
    }
    co_return list;
}

core::Task<ble::Result<std::shared_ptr<ble::Device>>> MemoryAdapter::open_device(std::string id) {
    ++open_calls;
    if (auto failure = open_failure.take()) co_return core::Err{Error{*failure}};
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
        // The first device with that id wins. Duplicate ids leave later devices unreachable here.
        if (d->id() == id) co_return std::shared_ptr<ble::Device>(d);
    }
    co_return core::Err{Error{"no device " + id}};
}

core::Task<ble::Result<std::unique_ptr<ble::Stream<ble::Advertisement>>>> MemoryAdapter::scan(
    std::vector<ble::Uuid> services) {
    ++scan_calls;
    if (auto failure = scan_failure.take()) co_return core::Err{Error{*failure}};
    // Each scan gets its own channel. Advertisements beyond its capacity are handed to try_send,
    // which may refuse them.
    auto channel = std::make_shared<core::Channel<ble::Advertisement>>(1024);
    std::lock_guard lock(mutex_);
    // scan_filters_ keeps every filter ever requested. scan_list_ drops scans whose channel has
    // closed.
    scan_filters_.push_back(services);
    std::erase_if(scan_list_, [](const Scan& s) { return !s.channel->is_open(); });
    scan_list_.push_back({services, channel});
    for (const auto& a : advertisers_) {
        // Devices already advertising are reported once at the start of the scan.
        if (a.device->offers_any(services)) channel->try_send(ble::Advertisement{a.device, a.local_name});
    }
    co_return std::make_unique<MemoryStream<ble::Advertisement>>(channel);
}

void MemoryAdapter::connect(std::shared_ptr<ble::Device> device) {
    ++connect_calls;
    // When connects are set to fail, the call is still counted. The device silently stays
    // disconnected, since connect reports nothing.
    if (!connect_succeeds_.load()) return;
    // Devices that are not MemoryDevice are ignored here and in disconnect.
    if (auto memory = std::dynamic_pointer_cast<MemoryDevice>(device)) memory->set_connected(true);
}

core::Task<void> MemoryAdapter::disconnect(std::shared_ptr<ble::Device> device) {
    ++disconnect_calls;
    if (auto memory = std::dynamic_pointer_cast<MemoryDevice>(device)) memory->set_connected(false);
    co_return;
}

std::shared_ptr<MemoryDevice> MemoryAdapter::add_device(std::string id, std::optional<std::string> name,
                                                        std::vector<std::shared_ptr<MemoryService>> services) {
    auto device = std::make_shared<MemoryDevice>(std::move(id), std::move(name), std::move(services));
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
    return device;
}

void MemoryAdapter::set_powered(bool powered) {
    std::lock_guard lock(mutex_);
    powered_ = powered;
    // Turning the radio off wakes no waiters. They stay waiting until powered or timed out.
    if (!powered) return;
    for (auto& waiter : power_waiters_) waiter->try_send(true);
}

void MemoryAdapter::set_advertising(const std::shared_ptr<MemoryDevice>& device, bool advertising,
                                    std::optional<std::string> local_name) {
    std::lock_guard lock(mutex_);
    // Any earlier entry for the device is removed first, so a device is listed once. Calling this
    // again replaces its local name and offers it anew.
    std::erase_if(advertisers_, [&](const Advertiser& a) { return a.device == device; });
    if (!advertising) return;
    advertisers_.push_back({device, std::move(local_name)});
    offer(advertisers_.back());
}

void MemoryAdapter::advertise_again(const std::shared_ptr<MemoryDevice>& device) {
    std::lock_guard lock(mutex_);
    for (const auto& a : advertisers_) {
        if (a.device == device) offer(a);
    }
}

// Takes no lock itself, because callers hold mutex_. Scans that are closed or whose filter does
// not match are skipped.
void MemoryAdapter::offer(const Advertiser& advertiser) {
    for (const auto& s : scan_list_) {
        if (s.channel->is_open() && advertiser.device->offers_any(s.filter)) {
            s.channel->try_send(ble::Advertisement{advertiser.device, advertiser.local_name});
        }
    }
}

// Counts open channels without pruning the closed ones.
int MemoryAdapter::running_scans() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(scan_list_.begin(), scan_list_.end(), [](const Scan& s) { return s.channel->is_open(); }));
}

std::vector<std::vector<ble::Uuid>> MemoryAdapter::scan_filters() {
    std::lock_guard lock(mutex_);
    return scan_filters_;
}

// --- provider -------------------------------------------------------------------------------

namespace {
// Reset by every install_adapter.
std::atomic<int> g_default_adapter_calls{0};
}

void install_adapter(std::shared_ptr<ble::Adapter> adapter) {
    g_default_adapter_calls = 0;
    // The lambda holds its own copy of the pointer, so the adapter stays alive until the provider
    // is replaced. A null adapter is handed out as null.
    ble::set_adapter_provider([adapter]() -> core::Task<std::shared_ptr<ble::Adapter>> {
        ++g_default_adapter_calls;
        co_return adapter;
    });
}

void uninstall_adapter() { ble::set_adapter_provider(nullptr); }

int default_adapter_calls() { return g_default_adapter_calls.load(); }

}  // namespace quelmo::test
