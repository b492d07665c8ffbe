/*
 * Gives each supported argument type a codec of three static members. check returns nothing on
 * success or a mismatch text. read does no checking of its own and relies on a passed check.
 * describe returns the catalogue entry. The vector and optional codecs hand each element or the
 * inner value to the element type's codec, so nested types resolve recursively.
 */
#pragma once
// How a command argument of each type is read from its JSON member: the check (a mismatch text
// in the JSON library's words, or nothing), the read (only after a passing check) and the type's
// description for the command catalogue. Enumerations take part through their names
// (core/enum_names.hpp).
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/enum_names.hpp"
#include "core/json_forms.hpp"

namespace quelmo::core {

// Tells std::optional types apart at compile time; it is false for every other type.
template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

namespace arg_text {
/// "invalid type: <what the value is>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);
/// "invalid value: integer `<n>`, expected <expected>".
std::string invalid_integer(const Json& value, std::string_view expected);
/// The variant name of a string or of the object form {"Name": null}; else the mismatch text.
std::optional<std::string> variant_of(const Json& value, std::string& name);
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& variants);
/// A JSON number as a 32-bit float: beyond the float range it becomes infinite, never undefined.
float narrow_to_f32(double value);
}  // namespace arg_text

// Left undefined, so an argument of a type with no specialisation below fails to compile.
template <class T>
struct ArgCodec;

template <>
struct ArgCodec<std::string> {
    static std::optional<std::string> check(const Json& v) {
        if (v.is_string()) return std::nullopt;
        return arg_text::invalid_type(v, "a string");
    }
    static std::string read(const Json& v) { return v.get<std::string>(); }
    static Json describe() { return "string"; }
};

template <>
struct ArgCodec<bool> {
    static std::optional<std::string> check(const Json& v) {
        if (v.is_boolean()) return std::nullopt;
        return arg_text::invalid_type(v, "a boolean");
    }
    static bool read(const Json& v) { return v.get<bool>(); }
    static Json describe() { return "boolean"; }
};

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct ArgCodec<I> {
    // The catalogue name comes from size and signedness: std::int16_t gives "i16" and
    // std::uint32_t gives "u32". Any size other than 1, 2 or 4 falls to the 64-bit names.
    static constexpr std::string_view name() {
        constexpr bool s = std::is_signed_v<I>;
        switch (sizeof(I)) {
            case 1: return s ? "i8" : "u8";
            case 2: return s ? "i16" : "u16";
            case 4: return s ? "i32" : "u32";
            default: return s ? "i64" : "u64";
        }
    }
    static bool fits(const Json& v) {
        // A value stored as unsigned can only overflow upward, so only the maximum is compared:
        // 300 for std::uint8_t exceeds 255 and fails.
        if (v.is_number_unsigned())
            return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        // Integers stored as signed are bounds-checked here. For an unsigned target, -1 fails the
        // n >= 0 test before the cast to uint64 could wrap it.
        const std::int64_t n = v.get<std::int64_t>();
        if constexpr (std::is_signed_v<I>) {
            return n >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                   n <= static_cast<std::int64_t>(std::numeric_limits<I>::max());
        } else {
            return n >= 0 && static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
        }
    }
    static std::optional<std::string> check(const Json& v) {
        // The order gives two different texts. A value such as 1.5 or "5" gets an invalid-type
        // text, while an integer out of range, such as 70000 for i16, gets an invalid-value text.
        if (!v.is_number_integer()) return arg_text::invalid_type(v, name());
        if (!fits(v)) return arg_text::invalid_integer(v, name());
        return std::nullopt;
    }
    static I read(const Json& v) {
        // Reads through the JSON value's own storage kind, so unsigned values above the int64
        // maximum reach u64 intact.
        return v.is_number_unsigned() ? static_cast<I>(v.get<std::uint64_t>()) : static_cast<I>(v.get<std::int64_t>());
    }
    static Json describe() { return std::string(name()); }
};

template <>
struct ArgCodec<float> {
    static std::optional<std::string> check(const Json& v) {
        // Any number passes, integers included: 3 reads as 3.0f.
        if (v.is_number()) return std::nullopt;
        return arg_text::invalid_type(v, "f32");
    }
    static float read(const Json& v) { return arg_text::narrow_to_f32(v.get<double>()); }
    static Json describe() { return "f32"; }
};

template <>
struct ArgCodec<double> {
    static std::optional<std::string> check(const Json& v) {
        if (v.is_number()) return std::nullopt;
        return arg_text::invalid_type(v, "f64");
    }
    static double read(const Json& v) { return v.get<double>(); }
    static Json describe() { return "f64"; }
};

template <NamedEnum E>
struct ArgCodec<E> {
    static std::vector<std::string_view> names() {
        std::vector<std::string_view> out;
        for (const auto& variant : kEnumNames<E>) out.push_back(variant.first);
        return out;
    }
    static std::optional<std::string> check(const Json& v) {
        std::string name;
        // A value of the wrong form returns its mismatch here. A well-formed but unlisted name
        // gets the unknown-variant text, which lists every name.
        if (auto mismatch = arg_text::variant_of(v, name)) return mismatch;
        if (variant_from_name<E>(name)) return std::nullopt;
        return arg_text::unknown_variant(name, names());
    }
    static E read(const Json& v) {
        std::string name;
        // The mismatch result is ignored because a passing check has already proved the name
        // exists, which the dereference below relies on.
        arg_text::variant_of(v, name);
        return *variant_from_name<E>(name);
    }
    static Json describe() {
        Json variants = Json::array();
        for (auto name : names()) variants.push_back(std::string(name));
        // For example: {"enum": type name, "variants": every name in table order}.
        return Json{{"enum", std::string(type_name<E>())}, {"variants", variants}};
    }
};

template <class T>
struct ArgCodec<std::vector<T>> {
    static std::optional<std::string> check(const Json& v) {
        if (!v.is_array()) return arg_text::invalid_type(v, "a sequence");
        // Stops at the first failing element and returns its text unchanged, without the element's
        // position.
        for (const auto& element : v)
            if (auto mismatch = ArgCodec<T>::check(element)) return mismatch;
        return std::nullopt;
    }
    static std::vector<T> read(const Json& v) {
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) out.push_back(ArgCodec<T>::read(element));
        return out;
    }
    static Json describe() { return Json{{"list", ArgCodec<T>::describe()}}; }
};

/// An optional argument: a missing member or null is absent.
template <class T>
struct ArgCodec<std::optional<T>> {
    static std::optional<std::string> check(const Json& v) {
        // Null passes before the inner check, so an optional bool accepts null but still refuses a
        // string.
        if (v.is_null()) return std::nullopt;
        return ArgCodec<T>::check(v);
    }
    static std::optional<T> read(const Json& v) {
        if (v.is_null()) return std::nullopt;
        return ArgCodec<T>::read(v);
    }
    // Wrappers nest: std::optional<std::vector<bool>> is described as {"optional": {"list":
    // "boolean"}}.
    static Json describe() { return Json{{"optional", ArgCodec<T>::describe()}}; }
};

}  // namespace quelmo::core
