/*
 * Keeps the driver's shared values in function-local static Guarded slots, created on first use,
 * and numbers connections from 1. holds and release compare by address, so an older Connection
 * that has been replaced in the slot neither matches nor clears its successor.
 */
#include "ftms/state.hpp"

namespace quelmo::ftms {

std::shared_ptr<Connection> make_connection(std::shared_ptr<ble::Device> device) {
    // An atomic counter gives concurrent connects distinct ids; the first is 1.
    static std::atomic<std::uint64_t> next_id{1};
    return std::make_shared<Connection>(next_id.fetch_add(1), std::move(device));
}

core::Guarded<std::shared_ptr<Connection>>& device_slot() {
    static core::Guarded<std::shared_ptr<Connection>> slot;
    return slot;
}

core::Guarded<StoredState>& state_slot() {
    static core::Guarded<StoredState> slot;
    return slot;
}

core::Guarded<std::optional<MachineFeatures>>& machine_features_slot() {
    static core::Guarded<std::optional<MachineFeatures>> slot;
    return slot;
}

core::Guarded<std::optional<TargetSettingFeatures>>& target_setting_features_slot() {
    static core::Guarded<std::optional<TargetSettingFeatures>> slot;
    return slot;
}

core::Guarded<std::optional<FTMSSupportedSpeedRange>>& speed_range_slot() {
    static core::Guarded<std::optional<FTMSSupportedSpeedRange>> slot;
    return slot;
}

core::Task<std::shared_ptr<Connection>> current_connection() { return device_slot().load(); }

core::Task<bool> holds(const Connection& connection) {
    auto guard = co_await device_slot().lock();
    co_return guard->get() == &connection;
}

core::Task<bool> release(const Connection& connection) {
    auto guard = co_await device_slot().lock();
    // A slot that now holds another connection, or none, is left untouched, and the answer is
    // false.
    if (guard->get() != &connection) co_return false;
    guard->reset();
    co_return true;
}

}  // namespace quelmo::ftms
