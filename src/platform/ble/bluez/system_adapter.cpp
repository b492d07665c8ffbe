#include "platform/ble/bluez/system_adapter.hpp"

#include <cstdlib>
#include <mutex>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "platform/ble/bluez/adapter1.hpp"
#include "platform/ble/bluez/bus_client.hpp"

namespace quelmo::ble::bluez {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::platform::ble";

// One client per bus address: the process keeps using the one it opened; tests that start a
// bus of their own get a client for it.
std::mutex g_client_mutex;
std::string g_client_address;
std::weak_ptr<BusClient> g_client;

std::string system_bus_address() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address ? address : "";
}

std::shared_ptr<BusClient> current_client(const std::string& address) {
    std::lock_guard lock(g_client_mutex);
    return g_client_address == address ? g_client.lock() : nullptr;
}

}  // namespace

core::Task<std::shared_ptr<Adapter>> system_default_adapter() {
    const std::string address = system_bus_address();
    std::shared_ptr<BusClient> client = current_client(address);
    if (!client) {
        // Opening talks to the bus synchronously, so it runs on the blocking pool; no worker of
        // the run time waits on the bus.
        using Opened = std::pair<std::shared_ptr<BusClient>, std::string>;
        auto open = [] {
            Opened opened;
            opened.first = BusClient::open(&opened.second);
            return opened;
        };
        Opened opened = co_await core::run_blocking(open);
        if (!opened.first) {
            core::log::debug(kTarget, "BlueZ cannot be reached: {}", opened.second);
            co_return nullptr;
        }
        std::lock_guard lock(g_client_mutex);
        if (auto other = g_client_address == address ? g_client.lock() : nullptr) {
            client = other;  // a racing call opened one first
        } else {
            client = opened.first;
            g_client = client;
            g_client_address = address;
        }
    }
    // The default adapter is the first in path order (hci0 before hci1), as bluetoothctl has it.
    auto adapters = client->tracker().objects_with(kAdapterInterface);
    if (adapters.empty()) co_return nullptr;
    co_return std::make_shared<Adapter1>(client, adapters.front().first);
}

}  // namespace quelmo::ble::bluez
