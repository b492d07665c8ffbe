#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after "-", build data after "+")
// and their precedence: "0.2.10" > "0.2.9", "1.0.0-beta" < "1.0.0", build data never counts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelmo::shell::updater {

struct SemVer {
    unsigned long long major = 0;
    unsigned long long minor = 0;
    unsigned long long patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers

    /// Nothing when `text` is not a version; a leading "v" is allowed.
    static std::optional<SemVer> parse(std::string_view text);
};

/// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare(const SemVer& a, const SemVer& b);

}  // namespace quelmo::shell::updater
