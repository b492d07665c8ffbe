#pragma once
// The names of an enumeration's values, each written once: a variant is named as its enumerator
// is declared, and the enumeration as the compiler spells its type (`core::type_name`). Both
// travel on the wire (command arguments and answers, event payloads, the command catalogue), so
// renaming an enumerator renames its variant there. An enumeration takes part by declaring beside
// it, in its namespace, an `enum_names` that lists its variants (argument lookup finds it):
//
//   enum class WalkingPadMode : std::uint8_t { Automatic = 0, Manual = 1, Standby = 2 };
//   consteval auto enum_names(WalkingPadMode) { return core::variants_through<WalkingPadMode::Standby>(); }
//
// The list may also be written out as pairs of a name and a value, where a name must differ from
// its enumerator's.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_forms.hpp"
#include "core/naming.hpp"

namespace quelmo::core {

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
    enum_names(E{});
};

/// The variants of a named enumeration, pairs of a name and a value.
template <NamedEnum E>
inline constexpr auto kEnumNames = enum_names(E{});

/// The listed enumerators, each with its name.
template <auto... Values>
consteval auto variants() {
    static_assert((!enumerator_name<Values>().empty() && ...), "every variant is a declared enumerator");
    using E = std::common_type_t<decltype(Values)...>;
    return std::array<std::pair<std::string_view, E>, sizeof...(Values)>{{{enumerator_name<Values>(), Values}...}};
}

namespace detail {
template <auto Last, std::size_t... Index>
consteval auto numbered(std::index_sequence<Index...>) {
    return variants<static_cast<decltype(Last)>(Index)...>();
}

template <auto Last, std::size_t... Bit>
consteval auto single_bits(std::index_sequence<Bit...>) {
    using E = decltype(Last);
    return variants<static_cast<E>(std::underlying_type_t<E>{1} << Bit)...>();
}
}  // namespace detail

/// Every value from 0 up to `Last`: for an enumeration numbered from 0 without a gap.
template <auto Last>
consteval auto variants_through() {
    return detail::numbered<Last>(std::make_index_sequence<static_cast<std::size_t>(Last) + 1>());
}

/// Every bit from 1 << 0 up to `Last`: for an enumeration of one-bit flags without a gap.
template <auto Last>
consteval auto flags_through() {
    constexpr auto last_bit = std::countr_zero(static_cast<std::uint64_t>(Last));
    return detail::single_bits<Last>(std::make_index_sequence<last_bit + 1>());
}

/// The variant name of an enumeration value; empty for a value that is no variant.
template <NamedEnum E>
constexpr std::string_view variant_name(E value) {
    for (const auto& [name, variant] : kEnumNames<E>)
        if (variant == value) return name;
    return {};
}

/// The value of a variant name, exactly as written.
template <NamedEnum E>
constexpr std::optional<E> variant_from_name(std::string_view name) {
    for (const auto& [variant_name, value] : kEnumNames<E>)
        if (variant_name == name) return value;
    return std::nullopt;
}

/// The JSON form of a list of variants: their names, in order.
template <NamedEnum E>
Json names_json(const std::vector<E>& list) {
    Json out = Json::array();
    for (const E value : list) out.push_back(std::string(variant_name(value)));
    return out;
}

}  // namespace quelmo::core
