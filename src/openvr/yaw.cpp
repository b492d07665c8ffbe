/*
 * Turns the headset's pose matrix into a yaw in degrees by way of a quaternion, after checking
 * that its 3×3 block is a rotation; the translation column plays no part.
 */
#include "openvr/yaw.hpp"

#include <cmath>

namespace quelmo::openvr {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kYawOffset = 180.0;

bool is_rotation(const float (&m)[3][4]) {
    for (const auto& row : m)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(row[c])) return false;
    const double det = double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1]) -
                       double(m[0][1]) * (double(m[1][0]) * m[2][2] - double(m[1][2]) * m[2][0]) +
                       double(m[0][2]) * (double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0]);
    // Rejects reflections (det near -1), the zero matrix and blocks scaled beyond this band.
    return det >= 0.9 && det <= 1.1;
}

}  // namespace

std::optional<double> yaw_from_pose(const openvr_binding::abi::HmdMatrix34& matrix) {
    const auto& m = matrix.m;
    if (!is_rotation(m)) return std::nullopt;
    // The orientation as a quaternion, its sums and differences in f32 as the runtime's own
    // helpers make them; only the rotation about the vertical axis is kept.
    const float sw = 1.0f + m[0][0] + m[1][1] + m[2][2];
    const float sx = 1.0f + m[0][0] - m[1][1] - m[2][2];
    const float sy = 1.0f - m[0][0] + m[1][1] - m[2][2];
    const float sz = 1.0f - m[0][0] - m[1][1] + m[2][2];
    const float dx = m[2][1] - m[1][2];
    const float dy = m[0][2] - m[2][0];
    const float dz = m[1][0] - m[0][1];
    // fmax clamps sums that float rounding pushes just below zero, which sqrt would turn into NaN.
    const double w = std::sqrt(std::fmax(double(sw), 0.0)) * 0.5;
    const double x = std::copysign(std::sqrt(std::fmax(double(sx), 0.0)) * 0.5, double(dx));
    const double y = std::copysign(std::sqrt(std::fmax(double(sy), 0.0)) * 0.5, double(dy));
    const double z = std::copysign(std::sqrt(std::fmax(double(sz), 0.0)) * 0.5, double(dz));
    const double n = std::sqrt((w * w + y * y) + (x * x + z * z));
    if (n == 0.0) return std::nullopt;
    // w is never negative, so atan2 stays within ±90°, doubling gives ±180° and the offset moves
    // it to [0, 360]. The identity gives 0 + 180 = 180; a quarter turn (m[0][2] = 1, m[2][0] = -1,
    // m[1][1] = 1, other block entries 0) gives y = w = √0.5, so 2·45 + 180 = 270.
    return 2.0 * std::atan2(y / n, w / n) * kDegreesPerRadian + kYawOffset;
}

}  // namespace quelmo::openvr
