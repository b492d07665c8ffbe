// The headset's yaw from its pose matrix.
#include "openvr/yaw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelmo::openvr {
namespace {

using Matrix = openvr_binding::abi::HmdMatrix34;
using Rotation = std::array<std::array<double, 3>, 3>;

// Rotation about the y axis, which is the vertical one here, with the angle in degrees; the rows
// are laid out as the pose matrix stores them.
Rotation about_vertical(double degrees) {
    const double a = degrees * M_PI / 180.0;
    return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
}
// Rotation about the x axis, used to pitch the head without turning it.
Rotation about_sideways(double degrees) {
    const double a = degrees * M_PI / 180.0;
    return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
}
// Plain 3x3 product; in times(a, b), b rotates about a's already turned axes, so a pitch after a
// turn uses the turned sideways axis.
Rotation times(const Rotation& a, const Rotation& b) {
    Rotation out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) out[r][c] += a[r][k] * b[k][c];
    return out;
}
// With a position in the fourth column, which the yaw ignores.
Matrix pose(const Rotation& rotation) {
    // Entries are narrowed to float as the matrix holds them, and the fourth column gets 1.5 in
    // every row.
    Matrix m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m.m[r][c] = static_cast<float>(rotation[r][c]);
        m.m[r][3] = 1.5f;
    }
    return m;
}

// An unrotated head gives 180, and a turn of +θ about the vertical gives 180 + θ. So +90 gives
// 270, −90 gives 90, and 180 gives 360 rather than 0. A pitch alone leaves the yaw at 180. The +45
// value is what the float entries produce, and the 1e-4 tolerance covers it.
TEST(HeadsetYaw, FromTheRotationAboutTheVerticalAxis) {
    const struct {
        const char* what;
        Matrix matrix;
        double yaw;
    } cases[] = {
        {"identity", pose(about_vertical(0)), 180.0},
        {"+90 about the vertical", pose(about_vertical(90)), 270.0},
        {"-90", pose(about_vertical(-90)), 90.0},
        {"+90 then pitched 30 about its own sideways axis", pose(times(about_vertical(90), about_sideways(30))), 270.0},
        {"pitched 30 alone", pose(about_sideways(30)), 180.0},
        {"180", pose(about_vertical(180)), 360.0},
        {"+45", pose(about_vertical(45)), 224.99999821209434},
    };
    for (const auto& c : cases) {
        const std::optional<double> yaw = yaw_from_pose(c.matrix);
        ASSERT_TRUE(yaw) << c.what;
        EXPECT_NEAR(*yaw, c.yaw, 1e-4) << c.what;
    }
}

// Only a proper rotation in the 3x3 part yields a yaw. Non-finite entries, a uniform scale of 2
// and a mirror all give no value.
TEST(HeadsetYaw, NoneFromAMatrixThatIsNoRotation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Matrix with_nan = pose(about_vertical(0));
    with_nan.m[1][2] = nan;
    Matrix with_inf = pose(about_vertical(30));
    with_inf.m[0][0] = inf;
    Matrix scaled = pose(about_vertical(30));
    for (auto& row : scaled.m)
        for (int c = 0; c < 3; ++c) row[c] *= 2.0f;
    Matrix mirrored = pose(about_vertical(0));
    // Flips one axis, so the rows stay unit length but the determinant becomes −1.
    mirrored.m[0][0] = -1.0f;
    const struct {
        const char* what;
        Matrix matrix;
    } cases[] = {
        {"all zero", Matrix{}},  {"NaN entry", with_nan}, {"infinite entry", with_inf},
        {"scaled by 2", scaled}, {"mirrored", mirrored},
    };
    for (const auto& c : cases) EXPECT_FALSE(yaw_from_pose(c.matrix)) << c.what;

    // The position column may hold anything.
    Matrix far = pose(about_vertical(90));
    // Only the position column is spoiled, and a yaw still comes out.
    far.m[0][3] = nan;
    EXPECT_TRUE(yaw_from_pose(far));
}

}  // namespace
}  // namespace quelmo::openvr
