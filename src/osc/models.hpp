#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json_forms.hpp"

namespace quelmo::osc {

/// One received OSC argument: its kind ("int", "float", "string", "boolean", "unsupported")
/// and its value as text (absent for "unsupported").
struct OSCValue {
    std::string kind;
    std::optional<std::string> value;
    core::Json to_json() const { return {{"kind", kind}, {"value", value ? core::Json(*value) : core::Json(nullptr)}}; }
};

/// A received OSC message.
struct OSCMessage {
    std::string address;
    std::vector<OSCValue> values;
    core::Json to_json() const {
        core::Json list = core::Json::array();
        for (const auto& v : values) list.push_back(v.to_json());
        return {{"address", address}, {"values", std::move(list)}};
    }
};

}  // namespace quelmo::osc
