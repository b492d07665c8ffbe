/*
 * Holds each shared value of the server in its own function-local static Guarded, created on first
 * use, and maps access modes to the numbers 0 to 3.
 */
#include "lullmerevr_oscquery/server_state.hpp"

namespace lullmerevr_oscquery {

namespace core = quelmo::core;

// Read and write work as separate bits: 1 is read, 2 is write, 3 is both and 0 is neither.
std::uint8_t access_number(OSCQueryAccess access) {
    switch (access) {
        case OSCQueryAccess::WriteOnly: return 2;
        case OSCQueryAccess::ReadOnly: return 1;
        case OSCQueryAccess::ReadWrite: return 3;
        case OSCQueryAccess::NoValue: return 0;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

// Searches the children in order for an exact name match and returns the first one, or nullptr
// when no child has that name.
OSCQueryNode* OSCQueryNode::child(std::string_view name) {
    for (auto& [child_name, node] : contents)
        if (child_name == name) return &node;
    return nullptr;
}

namespace state {
core::Guarded<bool>& initialized() {
    static core::Guarded<bool> value(false);
    return value;
}
core::Guarded<std::optional<std::string>>& service_name() {
    static core::Guarded<std::optional<std::string>> value;
    return value;
}
core::Guarded<std::optional<std::uint16_t>>& osc_port() {
    static core::Guarded<std::optional<std::uint16_t>> value;
    return value;
}
core::Guarded<std::optional<std::uint16_t>>& http_port() {
    static core::Guarded<std::optional<std::uint16_t>> value;
    return value;
}
core::Guarded<std::shared_ptr<HttpService>>& http_service() {
    static core::Guarded<std::shared_ptr<HttpService>> value;
    return value;
}
core::Guarded<std::vector<OSCQueryMethod>>& methods() {
    static core::Guarded<std::vector<OSCQueryMethod>> value;
    return value;
}
// Empty until the first method is added after init, and empty again after deinit.
core::Guarded<std::optional<OSCQueryNode>>& root_node() {
    static core::Guarded<std::optional<OSCQueryNode>> value;
    return value;
}
}  // namespace state

}  // namespace lullmerevr_oscquery
