/*
 * Keeps the process-wide app handle and the mounted event registry that every UI event passes
 * through. send_event_json panics when there is no handle, when no registry is mounted, or when
 * the name was never registered; a failed emit is only logged.
 */
#include "core/events.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"

namespace quelmo::core {
namespace {

constexpr std::string_view kTarget = "quelmo_lib";

// Written once on the main thread before any module task exists, read by every send.
std::atomic<const EventRegistry*> g_mounted{nullptr};

}  // namespace

// A function-local static, so the cell exists on first use whatever the initialisation order
// across files.
SetOnce<std::shared_ptr<AppHandle>>& global_app_handle() {
    static SetOnce<std::shared_ptr<AppHandle>> cell;
    return cell;
}

void EventRegistry::add(std::string_view wire_name) {
    if (contains(wire_name)) panic("Another event with name " + std::string(wire_name) + " is already registered!");
    names_.push_back(wire_name);
}

bool EventRegistry::contains(std::string_view wire_name) const {
    return std::find(names_.begin(), names_.end(), wire_name) != names_.end();
}

// The sequentially consistent exchange pairs with the acquire load in send_event_json, so a sender
// sees a fully built registry; a second mount panics, and neither registry is freed.
void mount_event_registry(EventRegistry registry) {
    auto* mounted = new EventRegistry(std::move(registry));  // lives until the process ends
    if (g_mounted.exchange(mounted) != nullptr) panic("the event registry was mounted twice");
}

void send_event_json(std::string_view wire_name, const Json& payload) {
    const auto* handle = global_app_handle().get();
    if (handle == nullptr) panic("send_event: Failed to get global app handle");
    const EventRegistry* registry = g_mounted.load(std::memory_order_acquire);
    if (registry == nullptr)
        panic("the event registry is missing from the application state; did you forget to mount it?");
    if (!registry->contains(wire_name)) panic("Event " + std::string(wire_name) + " not found in registry!");
    // An empty text from emit means the event was delivered; anything else is only logged, and the
    // send returns normally.
    const std::string failure = (*handle)->emit(wire_name, json_text(payload));
    if (!failure.empty()) log::warn(kTarget, "send_event: Failed to emit event {}: {}", wire_name, failure);
}

}  // namespace quelmo::core
