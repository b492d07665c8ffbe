#pragma once
// The headset's yaw from its pose matrix: a pure function.
#include <optional>

#include "openvr_binding/runtime_abi.hpp"

namespace quelmo::openvr {

/// Degrees in [0, 360], 180 looking straight along the tracking space's forward axis; none
/// when the matrix's rotation part is not a rotation (a non-finite entry, a determinant outside
/// 0.9 to 1.1, the all-zero matrix among them).
std::optional<double> yaw_from_pose(const openvr_binding::abi::HmdMatrix34& matrix);

}  // namespace quelmo::openvr
