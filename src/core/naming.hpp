#pragma once
// Wire names of events: the kebab-case form of the payload type's name, computed at compile
// time. A new word starts at an upper-case letter after a lower-case one, and at the last
// capital of a run of capitals that a lower-case letter follows ("VRChat" -> "vr-chat",
// "OSCQuery" -> "osc-query").
#include <cstddef>
#include <string_view>

namespace quelmo::core {

template <std::size_t N>
struct FixedName {
    char text[N]{};
    std::size_t size = 0;
    constexpr std::string_view view() const { return {text, size}; }
};

template <std::size_t N>
consteval FixedName<2 * N> kebab_case(const char (&name)[N]) {
    FixedName<2 * N> out;
    auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const std::size_t len = N - 1;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = name[i];
        bool boundary = false;
        if (i > 0 && is_upper(c)) {
            if (is_lower(name[i - 1])) boundary = true;
            if (is_upper(name[i - 1]) && i + 1 < len && is_lower(name[i + 1])) boundary = true;
        }
        if (boundary) out.text[out.size++] = '-';
        out.text[out.size++] = is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace quelmo::core
