#pragma once
#include <array>
#include <string_view>
#include <utility>

#include "core/arg_codecs.hpp"

namespace quelmo::openvr {

enum class OpenVRStatus { Inactive, Initializing, Initialized };

}  // namespace quelmo::openvr

template <>
struct quelmo::core::EnumNames<quelmo::openvr::OpenVRStatus> {
    using Status = quelmo::openvr::OpenVRStatus;
    static constexpr std::string_view kTypeName = "OpenVRStatus";
    static constexpr std::array kVariants = {
        std::pair{std::string_view("Inactive"), Status::Inactive},
        std::pair{std::string_view("Initializing"), Status::Initializing},
        std::pair{std::string_view("Initialized"), Status::Initialized},
    };
};

namespace quelmo::openvr {

constexpr std::string_view to_string(OpenVRStatus status) { return core::variant_name(status); }

}  // namespace quelmo::openvr
