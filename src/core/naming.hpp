#pragma once
// Wire names of events: the kebab-case form of the payload type's name, computed at compile
// time from the type itself, so the name is written once, in the type's declaration. A new
// word starts at an upper-case letter after a lower-case one, and at the last capital of a run
// of capitals that a lower-case letter follows ("VRChat" -> "vr-chat", "OSCQuery" -> "osc-query").
#include <cstddef>
#include <string_view>

namespace quelmo::core {

template <std::size_t N>
struct FixedName {
    char text[N]{};
    std::size_t size = 0;
    constexpr std::string_view view() const { return {text, size}; }
};

/// Room for the longest type name we give an event, twice over for the hyphens.
inline constexpr std::size_t kMaxWireName = 160;

consteval FixedName<kMaxWireName> kebab_case(std::string_view name) {
    FixedName<kMaxWireName> out;
    auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const std::size_t len = name.size();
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

namespace detail {
template <class T>
consteval std::string_view pretty_function() {
    return __PRETTY_FUNCTION__;
}
}  // namespace detail

/// The unqualified name of a class type, as the compiler spells it (no template arguments).
template <class T>
consteval std::string_view type_name() {
    // GCC: "... [with T = quelmo::ftms::FooEvent; std::string_view = ...]";
    // Clang: "... [T = quelmo::ftms::FooEvent]".
    std::string_view text = detail::pretty_function<T>();
    const std::size_t start = text.find("T = ") + 4;
    std::size_t end = text.find_first_of(";]", start);
    text = text.substr(start, end - start);
    const std::size_t colon = text.rfind("::");
    return colon == std::string_view::npos ? text : text.substr(colon + 2);
}

template <class T>
inline constexpr auto kWireNameOf = kebab_case(type_name<T>());

}  // namespace quelmo::core
