/*
 * The tracking link's three states, with every variant through Initialized listed for the
 * enum-name helpers that give to_string its text.
 */
#pragma once
#include <string_view>

#include "core/enum_names.hpp"

namespace quelmo::openvr {

enum class OpenVRStatus { Inactive, Initializing, Initialized };
consteval auto enum_names(OpenVRStatus) { return core::variants_through<OpenVRStatus::Initialized>(); }

constexpr std::string_view to_string(OpenVRStatus status) { return core::variant_name(status); }

}  // namespace quelmo::openvr
