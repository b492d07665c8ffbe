/*
 * Picks the adapter for default_adapter: a provider stored by set_adapter_provider wins, otherwise
 * the BlueZ system adapter. The provider is copied under the mutex and awaited outside it, so
 * replacing it never waits on a running lookup.
 */
#include <mutex>

#include "platform/ble/ble.hpp"
#include "platform/ble/bluez/system_adapter.hpp"

namespace quelmo::ble {
namespace {

std::mutex g_provider_mutex;
AdapterProvider g_provider;

}  // namespace

core::Task<std::shared_ptr<Adapter>> default_adapter() {
    AdapterProvider provider;
    {
        std::lock_guard lock(g_provider_mutex);
        provider = g_provider;
    }
    if (provider) co_return co_await provider();
    co_return co_await bluez::system_default_adapter();
}

void set_adapter_provider(AdapterProvider provider) {
    std::lock_guard lock(g_provider_mutex);
    g_provider = std::move(provider);
}

}  // namespace quelmo::ble
