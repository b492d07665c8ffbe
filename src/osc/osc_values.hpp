#pragma once
// Typed OSC values to send: reading the UI's value texts, and the OSC 1.0 message encoding.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/enum_names.hpp"
#include "core/result.hpp"

namespace quelmo::osc {

enum class SupportedOscType { INT, FLOAT, BOOLEAN, STRING };
consteval auto enum_names(SupportedOscType) { return core::variants_through<SupportedOscType::STRING>(); }

using OscArgument = std::variant<std::int32_t, float, bool, std::string>;

/// A decimal float text: optional sign; digits with an optional point (digits on at least one
/// side); an optional exponent; or inf, infinity, nan in any case. Rounded to the nearest f32;
/// beyond the range it becomes infinity of its sign, too small it becomes zero.
std::optional<float> parse_float_text(std::string_view text);
/// An optional sign and one or more digits, within the int32 range.
std::optional<std::int32_t> parse_int_text(std::string_view text);

/// Pairs types with values by position (the shorter list decides). Errors: "INVALID_INT_VALUE",
/// "INVALID_FLOAT_VALUE", "INVALID_BOOL_VALUE", "INVALID_STRING_VALUE" (a NUL, which OSC strings
/// cannot carry), for the first pair that fails.
core::Result<std::vector<OscArgument>> convert_values(const std::vector<SupportedOscType>& types,
                                                      const std::vector<std::string>& values);

/// One OSC message: address, type tags and arguments, each padded to four bytes.
std::string encode_message(std::string_view address, const std::vector<OscArgument>& arguments);
/// The same into `out`, which is emptied first and keeps its room for the next message.
void encode_message_into(std::string& out, std::string_view address, std::span<const OscArgument> arguments);

/// [FLOAT, INT]
std::string debug_types(const std::vector<SupportedOscType>& types);
/// ["a", "b"]
std::string debug_texts(const std::vector<std::string>& texts);
/// [Int(3), Float(0.5), Bool(true), String("a")]
std::string debug_arguments(std::span<const OscArgument> arguments);
/// The arguments as the send command's types and value texts: [FLOAT] and ["0.5"].
std::string debug_argument_types(std::span<const OscArgument> arguments);
std::string debug_argument_texts(std::span<const OscArgument> arguments);

}  // namespace quelmo::osc
