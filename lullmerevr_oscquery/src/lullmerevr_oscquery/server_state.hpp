#pragma once
// The OSCQuery server's records and its process-wide values, each behind its own lock. The
// server operations write them; the HTTP service reads the tree, the name and the OSC port.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/json_forms.hpp"

namespace lullmerevr_oscquery {

enum class OSCQueryAccess { WriteOnly, ReadOnly, ReadWrite, NoValue };
/// The node's ACCESS number: 2, 1, 3, 0.
std::uint8_t access_number(OSCQueryAccess access);

enum class OSCQueryValueType { Bool, Int, Float, String, NoType };

struct OSCQueryMethod {
    std::string address;
    std::optional<std::string> value;
    std::optional<std::string> description;
    OSCQueryAccess access = OSCQueryAccess::NoValue;
    OSCQueryValueType value_type = OSCQueryValueType::NoType;
};

struct OSCQueryNode {
    std::string full_path;
    std::vector<quelmo::core::Json> value;
    std::optional<std::string> description;
    std::optional<std::string> value_type;
    /// Children by name, in the order they were added.
    std::vector<std::pair<std::string, OSCQueryNode>> contents;
    std::uint8_t access = 0;

    OSCQueryNode* child(std::string_view name);
};

class HttpService;

namespace state {
quelmo::core::Guarded<bool>& initialized();
quelmo::core::Guarded<std::optional<std::string>>& service_name();
quelmo::core::Guarded<std::optional<std::uint16_t>>& osc_port();
quelmo::core::Guarded<std::optional<std::uint16_t>>& http_port();
/// The running HTTP service; taking it out and stopping it is the shutdown.
quelmo::core::Guarded<std::shared_ptr<HttpService>>& http_service();
quelmo::core::Guarded<std::vector<OSCQueryMethod>>& methods();
quelmo::core::Guarded<std::optional<OSCQueryNode>>& root_node();
}  // namespace state

}  // namespace lullmerevr_oscquery
