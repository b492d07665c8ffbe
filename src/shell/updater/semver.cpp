/*
 * Parses semantic version strings into SemVer and orders them by precedence. parse strips a
 * leading "v", checks and drops build data after "+", splits the pre-release after the first "-"
 * into identifiers and requires exactly three numeric core parts; compare orders by the core
 * numbers, then puts a pre-release before its release and compares identifiers one by one.
 */
#include "shell/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace quelmo::shell::updater {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero.
std::optional<unsigned long long> number(std::string_view text) {
    // Leading zeros are refused ("01" fails, "0" passes), and from_chars refuses values beyond
    // unsigned long long, so an oversized part makes the version invalid.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool identifier_ok(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    // A numeric identifier may start with 0 only when it is the single digit "0"; "0a" passes
    // since it is not all digits.
    return !all_digits(id) || id.size() == 1 || id[0] != '0';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    // Always at least one part: "" gives one empty part and "1..2" an empty middle one, which the
    // callers then reject.
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

int compare_identifiers(std::string_view a, std::string_view b) {
    const bool na = all_digits(a);
    const bool nb = all_digits(b);
    if (na && nb) {
        // Without leading zeros a longer number is larger: "10" against "9" returns 1 on length
        // alone, and equal lengths compare as text.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
        return a.compare(b);
    }
    if (na != nb) return na ? -1 : 1;  // numeric identifiers come first
    return a.compare(b);
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build data is cut off first, so a "-" inside it is not taken for a pre-release; its
    // identifiers need only be non-empty.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (id.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!identifier_ok(id)) return std::nullopt;
            version.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release precedes its release.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i)
        if (int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c < 0 ? -1 : 1;
    // When all shared identifiers match, the longer list follows: "1.0.0-alpha" < "1.0.0-alpha.1".
    if (a.pre_release.size() != b.pre_release.size()) return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
    return 0;
}

}  // namespace quelmo::shell::updater
