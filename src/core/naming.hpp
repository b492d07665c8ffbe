#pragma once
// Names taken from the declarations themselves, at compile time, so each is written once: the
// names of types and of enumerators, and the wire names of events (the kebab-case form of the
// payload type's name). A new word starts at an upper-case letter after a lower-case one, and at
// the last capital of a run of capitals that a lower-case letter follows ("VRChat" -> "vr-chat",
// "OSCQuery" -> "osc-query").
#include <cstddef>
#include <string_view>
#include <type_traits>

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

/// The unqualified name of a class or enumeration type, as the compiler spells it (no template
/// arguments).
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

namespace detail {
template <auto V>
consteval std::string_view pretty_value() {
    return __PRETTY_FUNCTION__;
}

consteval bool is_identifier(std::string_view text) {
    if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}
}  // namespace detail

/// The name of an enumerator as declared ("Standby" for WalkingPadMode::Standby); empty for a
/// value that no enumerator names.
template <auto V>
    requires std::is_enum_v<decltype(V)>
consteval std::string_view enumerator_name() {
    // GCC: "... [with auto V = quelmo::walking_pad::WalkingPadMode::Standby; ...]"; Clang:
    // "... [V = quelmo::walking_pad::WalkingPadMode::Standby]". A value without an enumerator is
    // written as a cast, "(quelmo::walking_pad::WalkingPadMode)7", whose last part is no name.
    std::string_view text = detail::pretty_value<V>();
    const std::size_t start = text.find("V = ") + 4;
    text = text.substr(start, text.find_first_of(";]", start) - start);
    const std::size_t colon = text.rfind("::");
    if (colon != std::string_view::npos) text = text.substr(colon + 2);
    return detail::is_identifier(text) ? text : std::string_view();
}

template <class T>
inline constexpr auto kWireNameOf = kebab_case(type_name<T>());

}  // namespace quelmo::core
