/*
 * Turns raw characteristic bytes into the driver's model values, or into an error string when the
 * length is wrong. A small Reader reads little-endian integers from a span; it does not check
 * bounds itself, so every caller checks the remaining bytes or the whole length before reading.
 * Machine status decoding is driven by a table of parameter layouts indexed by op code. Treadmill
 * data decoding reads one row of fields per flag, in the order the fields appear in the
 * notification.
 */
#include "treadmill/ftms/parsing.hpp"

#include <array>

namespace quelmo::ftms {
namespace {

// Shared by both notification decoders; the feature and speed range decoders report their own
// codes.
constexpr const char* kInvalidData = "INVALID_DATA";

// Little-endian reads that refuse to run past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes, std::size_t position = 0) : bytes_(bytes), pos_(position) {}
    // Counts the bytes left after pos_; it stays correct only while pos_ never passes the end,
    // which holds because every read is checked first.
    bool has(std::size_t count) const { return bytes_.size() - pos_ >= count; }
    bool at_end() const { return pos_ == bytes_.size(); }
    std::uint8_t u8() { return bytes_[pos_++]; }
    std::uint16_t u16() {
        // Low byte first: bytes 0x34, 0x12 give 0x1234.
        const auto value = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return value;
    }
    // Same bits, read as signed: 0xFF, 0xFF gives -1.
    std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u24() {
        // Bytes 0x10, 0x27, 0x00 give 10000.
        const std::uint32_t value = bytes_[pos_] | (bytes_[pos_ + 1] << 8) | (bytes_[pos_ + 2] << 16);
        pos_ += 3;
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
};

// Paused takes one byte like U8 but is stored as a 1/0 flag rather than the raw byte.
enum class Field : std::uint8_t { Paused, U8, U16, S16, U24 };

std::size_t width(Field field) {
    switch (field) {
        case Field::Paused:
        case Field::U8: return 1;
        case Field::U16:
        case Field::S16: return 2;
        case Field::U24: return 3;
    }
    // Reached only for a value outside the enumeration, which then counts as zero width.
    return 0;
}

// The parameters that follow one op code, read in this order.
struct StatusLayout {
    MachineStatusKind kind;
    std::vector<Field> fields;
};

// Op codes 0x01-0x15 in order.
const std::array<StatusLayout, 21>& status_layouts() {
    using K = MachineStatusKind;
    using F = Field;
    // Built on first use; the entry for op code N sits at index N - 1, and the count of 21 makes
    // 0x15 the highest op code decoded.
    static const std::array<StatusLayout, 21> layouts = {{
        {K::Reset, {}},
        {K::StoppedOrPausedByUser, {F::Paused}},
        {K::StoppedBySafetyKey, {}},
        {K::StartedOrResumedByUser, {}},
        {K::TargetSpeedChanged, {F::U16}},
        {K::TargetInclineChanged, {F::S16}},
        {K::TargetResistanceLevelChanged, {F::S16}},
        {K::TargetPowerChanged, {F::S16}},
        {K::TargetHeartRateChanged, {F::U8}},
        {K::TargetedExpendedEnergyChanged, {F::U16}},
        {K::TargetedNumberOfStepsChanged, {F::U16}},
        {K::TargetedNumberOfStridesChanged, {F::U16}},
        {K::TargetedDistanceChanged, {F::U24}},
        {K::TargetedTrainingTimeChanged, {F::U16}},
        {K::TargetedTimeInTwoHeartRateZonesChanged, {F::U16, F::U16}},
        {K::TargetedTimeInThreeHeartRateZonesChanged, {F::U16, F::U16, F::U16}},
        {K::TargetedTimeInFiveHeartRateZonesChanged, {F::U16, F::U16, F::U16, F::U16, F::U16}},
        {K::IndoorBikeSimulationParametersChanged, {F::S16, F::S16, F::U8, F::U8}},
        {K::WheelCircumferenceChanged, {F::U16}},
        {K::SpinDownStatus, {F::U8}},
        {K::TargetedCadenceChanged, {F::U16}},
    }};
    return layouts;
}

bool flag_set(std::uint16_t flags, FTMSTreadmillDataFlag flag) {
    return (flags & static_cast<std::uint16_t>(flag)) != 0;
}

}  // namespace

core::Result<FTMSTreadmillDataReport> parse_treadmill_data(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return core::err(kInvalidData);
    // Bits 14 and 15 play no part.
    const auto flags = static_cast<std::uint16_t>(bytes[0] | ((bytes[1] & 0x3F) << 8));
    FTMSTreadmillDataReport report;
    // Each set bit becomes its own flag entry, lowest bit first.
    for (std::uint16_t bit = 0; bit < 14; ++bit)
        if ((flags & (1u << bit)) != 0) report.flags.push_back(static_cast<FTMSTreadmillDataFlag>(1u << bit));

    // Fields start after the two flag bytes.
    Reader in(bytes, 2);
    using Flag = FTMSTreadmillDataFlag;
    // Each present row must be complete; the first shortfall fails the whole notification.
    auto row = [&](bool present, std::size_t size, auto&& read) {
        if (!present) return true;
        if (!in.has(size)) return false;
        read();
        return true;
    };
    // Instantaneous speed is present when MoreData is clear, the reverse of every other flag. The
    // && chain stops at the first row that is too short, so later rows are not read. For example,
    // flags 0x0000 with two more bytes decode just the speed, and a fifth byte fails on the
    // leftover.
    const bool complete =
        row(!flag_set(flags, Flag::MoreData), 2, [&] { report.instantaneous_speed = in.u16(); }) &&
        row(flag_set(flags, Flag::AverageSpeedPresent), 2, [&] { report.average_speed = in.u16(); }) &&
        row(flag_set(flags, Flag::TotalDistancePresent), 3, [&] { report.total_distance = in.u24(); }) &&
        row(flag_set(flags, Flag::InclinationAndRampAngleSettingPresent), 4,
            [&] {
                report.inclination = in.s16();
                report.ramp_angle_setting = in.s16();
            }) &&
        row(flag_set(flags, Flag::ElevationGainPresent), 4,
            [&] {
                report.positive_elevation_gain = in.u16();
                report.negative_elevation_gain = in.u16();
            }) &&
        row(flag_set(flags, Flag::InstantaneousPacePresent), 1, [&] { report.instantaneous_pace = in.u8(); }) &&
        row(flag_set(flags, Flag::AveragePacePresent), 1, [&] { report.average_pace = in.u8(); }) &&
        row(flag_set(flags, Flag::ExpendedEnergyPresent), 5,
            [&] {
                report.total_energy = in.u16();
                report.energy_per_hour = in.u16();
                report.energy_per_minute = in.u8();
            }) &&
        row(flag_set(flags, Flag::HeartRatePresent), 1, [&] { report.heart_rate = in.u8(); }) &&
        row(flag_set(flags, Flag::MetabolicEquivalentPresent), 1, [&] { report.metabolic_equivalent = in.u8(); }) &&
        row(flag_set(flags, Flag::ElapsedTimePresent), 2, [&] { report.elapsed_time = in.u16(); }) &&
        row(flag_set(flags, Flag::RemainingTimePresent), 2, [&] { report.remaining_time = in.u16(); }) &&
        row(flag_set(flags, Flag::ForceOnBeltAndPowerOutputPresent), 4,
            [&] {
                report.force_on_belt = in.s16();
                report.power_output = in.s16();
            }) &&
        row(flag_set(flags, Flag::StepsPresent), 3, [&] { report.steps = in.u24(); });
    // Leftover bytes fail the notification just like missing ones.
    if (!complete || !in.at_end()) return core::err(kInvalidData);
    return report;
}

core::Result<FTMSMachineStatus> parse_machine_status(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return core::err(kInvalidData);
    const std::uint8_t op = bytes[0];
    // 0xFF is answered before the table is consulted, with no parameters read.
    if (op == 0xFF) return FTMSMachineStatus{MachineStatusKind::ControlPermissionLost, {}};
    // 0x00 and anything above 0x15 give Unknown rather than an error, and their parameters are
    // ignored.
    if (op == 0x00 || op > status_layouts().size()) return FTMSMachineStatus{MachineStatusKind::Unknown, {}};

    const StatusLayout& layout = status_layouts()[op - 1];
    std::size_t needed = 1;
    // Example: op 0x10 (three heart rate zones) needs 1 + 3 × 2 = 7 bytes.
    for (Field f : layout.fields) needed += width(f);
    // Only a shortfall fails; bytes past the layout are never read.
    if (bytes.size() < needed) return core::err(kInvalidData);

    FTMSMachineStatus status{layout.kind, {}};
    Reader in(bytes, 1);
    for (Field f : layout.fields) {
        switch (f) {
            // Byte 0x02 means paused (1); any other value is stored as stopped (0).
            case Field::Paused: status.params.push_back(in.u8() == 0x02 ? 1 : 0); break;
            case Field::U8: status.params.push_back(in.u8()); break;
            case Field::U16: status.params.push_back(in.u16()); break;
            case Field::S16: status.params.push_back(in.s16()); break;
            case Field::U24: status.params.push_back(in.u24()); break;
        }
    }
    return status;
}

core::Result<FeatureLists> parse_features(std::span<const std::uint8_t> bytes) {
    // The length must be exactly 8: machine features in bytes 0-3, target setting features in
    // bytes 4-7.
    if (bytes.size() != 8) return core::err("INVALID_FEATURES_DATA");
    auto mask17 = [&](std::size_t at) {
        // Takes two full bytes plus only the lowest bit of the third, giving bits 0-16; the fourth
        // byte of each field is never read.
        return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | ((bytes[at + 2] & 0x01) << 16));
    };
    return FeatureLists{machine_features_from_mask(mask17(0)), target_setting_features_from_mask(mask17(4))};
}

core::Result<FTMSSupportedSpeedRange> parse_speed_range(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 6) return core::err("INVALID_SPEED_RANGE_DATA");
    Reader in(bytes);
    FTMSSupportedSpeedRange range;
    // Wire units are 0.01 km/h: bytes 0x64, 0x00 give 100, which is 1.00 km/h.
    range.min_speed = in.u16() / 100.0;
    range.max_speed = in.u16() / 100.0;
    range.min_step = in.u16() / 100.0;
    return range;
}

std::string debug_bytes(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += ", ";
        // Decimal values, so bytes 0x32, 0x00 show as "[50, 0]".
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

}  // namespace quelmo::ftms
