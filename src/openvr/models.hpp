#pragma once
#include <string_view>

namespace quelmo::openvr {

enum class OpenVRStatus { Inactive, Initializing, Initialized };

constexpr std::string_view to_string(OpenVRStatus status) {
    switch (status) {
        case OpenVRStatus::Inactive: return "Inactive";
        case OpenVRStatus::Initializing: return "Initializing";
        case OpenVRStatus::Initialized: return "Initialized";
    }
    return "Inactive";
}

}  // namespace quelmo::openvr
