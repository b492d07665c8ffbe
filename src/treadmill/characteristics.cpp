#include "treadmill/characteristics.hpp"

#include <map>

#include "core/async_mutex.hpp"
#include "core/log.hpp"

namespace quelmo::treadmill {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::bt";

// A device's characteristics by service and characteristic: two services may share a
// characteristic uuid, and a lookup must give the one of the service it names.
struct Key {
    ble::Uuid service;
    ble::Uuid characteristic;
    friend auto operator<=>(const Key&, const Key&) = default;
};
using DeviceEntry = std::map<Key, std::shared_ptr<ble::Characteristic>>;
using Cache = core::Guarded<std::map<std::string, DeviceEntry>>;

Cache& characteristic_cache() {
    static Cache cache;
    return cache;
}

}  // namespace

core::Task<core::Result<std::shared_ptr<ble::Characteristic>>> get_characteristic(ble::Device& device,
                                                                                  ble::Uuid service,
                                                                                  ble::Uuid characteristic) {
    Cache& cache = characteristic_cache();
    const Key key{service, characteristic};
    {
        auto guard = co_await cache.lock();
        auto entry = guard->find(device.id());
        if (entry != guard->end()) {
            auto found = entry->second.find(key);
            if (found != entry->second.end()) co_return found->second;
        }
    }

    // Only the refresh of the system's GATT cache matters; the lists are read from it below.
    auto discovered = co_await device.discover_services_uncached();
    if (!discovered) {
        core::log::error(kTarget, "DISCOVER_SERVICES_FAILED: {}", discovered.error().text);
        co_return core::err("DISCOVER_SERVICES_FAILED");
    }
    auto services = co_await device.services();
    if (!services) {
        core::log::error(kTarget, "SERVICES_NOT_FOUND: {}", services.error().text);
        co_return core::err("SERVICES_NOT_FOUND");
    }
    std::shared_ptr<ble::Service> match;
    for (const auto& s : *services) {
        if (s->uuid() == service) {
            match = s;
            break;
        }
    }
    if (!match) {
        core::log::error(kTarget, "SERVICE_NOT_FOUND");
        co_return core::err("SERVICE_NOT_FOUND");
    }
    auto characteristics = co_await match->characteristics();
    if (!characteristics) {
        core::log::error(kTarget, "CHARACTERISTICS_NOT_FOUND: {}", characteristics.error().text);
        co_return core::err("CHARACTERISTICS_NOT_FOUND");
    }

    {
        auto guard = co_await cache.lock();
        DeviceEntry& entry = (*guard)[device.id()];
        // In list order, so of two characteristics with one uuid the later stays cached.
        for (const auto& c : *characteristics) entry.insert_or_assign(Key{service, c->uuid()}, c);
    }
    for (const auto& c : *characteristics) {
        if (c->uuid() == characteristic) co_return c;
    }
    core::log::error(kTarget, "CHARACTERISTIC_NOT_FOUND");
    co_return core::err("CHARACTERISTIC_NOT_FOUND");
}

core::Task<void> forget_device(std::string device_id) {
    Cache& cache = characteristic_cache();
    auto guard = co_await cache.lock();
    guard->erase(device_id);
}

}  // namespace quelmo::treadmill
