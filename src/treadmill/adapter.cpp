#include "treadmill/adapter.hpp"

#include "core/log.hpp"

namespace quelmo::treadmill {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::bt";
constexpr std::string_view kAdapterMissing =
    "No treadmill can be connected: this machine's Bluetooth adapter is off or missing. `bluetoothctl show` tells "
    "whether there is one and whether it is on (Powered: yes); `bluetoothctl power on` switches it on";

struct Slot {
    core::AsyncMutex mutex;
    std::shared_ptr<ble::Adapter> adapter;  // guarded by mutex; once stored, kept
    // Why the last try found no adapter (guarded by mutex); empty once one was found. The UI
    // tries again every few seconds: the same failure goes to the log once, not at every try.
    std::string failure;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

core::Task<void> report_failure(std::string line) {
    Slot& s = slot();
    auto guard = co_await s.mutex.lock();
    if (line == s.failure) {
        core::log::debug(kTarget, "{}", line);
        co_return;
    }
    core::log::error(kTarget, "{}", line);
    // The code says what failed; this says, once while the adapter stays away, what to do.
    if (s.failure.empty()) core::log::warn(kTarget, "{}", kAdapterMissing);
    s.failure = std::move(line);
}

}  // namespace

core::Task<core::Status> get_adapter() {
    Slot& s = slot();
    {
        auto guard = co_await s.mutex.lock();
        if (s.adapter) co_return core::Status{};
    }
    // The lease is not held while the radio is waited for: a disconnect must not wait on it.
    std::shared_ptr<ble::Adapter> adapter = co_await ble::default_adapter();
    if (!adapter) {
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        std::string line = "NO_ADAPTER_FOUND";
        co_await report_failure(std::move(line));
        co_return core::err("NO_ADAPTER_FOUND");
    }
    ble::Status available = co_await adapter->wait_available(adapter_wait_limit.get());
    if (!available) {
        std::string line = "ADAPTER_INIT_FAILED: " + available.error().text;
        co_await report_failure(std::move(line));
        co_return core::err("ADAPTER_INIT_FAILED");
    }
    auto guard = co_await s.mutex.lock();
    s.adapter = std::move(adapter);  // the last of two racing calls wins
    if (!s.failure.empty()) core::log::info(kTarget, "The Bluetooth adapter is available again");
    s.failure.clear();
    co_return core::Status{};
}

core::Task<core::Result<AdapterLease>> acquire_adapter() {
    if (auto ready = co_await get_adapter(); !ready) co_return core::err(ready.error());
    auto lease = co_await lease_adapter();
    // get_adapter stored one, and nothing but tests empties the slot.
    if (!lease) co_return core::err("NO_ADAPTER_FOUND");
    co_return std::move(*lease);
}

core::Task<std::optional<AdapterLease>> lease_adapter() {
    Slot& s = slot();
    auto guard = co_await s.mutex.lock();
    if (!s.adapter) co_return std::nullopt;
    std::shared_ptr<ble::Adapter> adapter = s.adapter;
    co_return AdapterLease(std::move(guard), std::move(adapter));
}

core::Task<void> forget_adapter() {
    Slot& s = slot();
    auto guard = co_await s.mutex.lock();
    s.adapter.reset();
    s.failure.clear();
}

}  // namespace quelmo::treadmill
