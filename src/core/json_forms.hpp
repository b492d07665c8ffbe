#pragma once
// The one place for JSON and text forms of values.
//  - JSON numbers: a 64-bit float in its shortest round-trip form, always with a decimal point
//    or an exponent (3.0, 0.1, 1e16); a 32-bit float formatted as a 32-bit float (0.1f gives
//    0.1); non-finite values are null.
//  - Display form: plain decimal without exponent (3, 0.1).
//  - Debug form: what log lines show for records (3.0, texts quoted with escapes).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quelmo::core {

/// JSON value whose object keys keep their insertion order: key order is part of the wire form.
using Json = nlohmann::ordered_json;

/// Compact JSON text with the project's number forms.
std::string json_text(const Json& value);

/// A JSON number that is written as the 32-bit float's own shortest form (or null).
Json json_f32(float value);
/// A JSON number for a 64-bit float (or null when not finite).
Json json_f64(double value);

/// Shortest round-trip text: 3.0, 0.1, 1e16, 1.5e-7; NaN, inf, -inf when not finite.
std::string debug_f64(double value);
std::string debug_f32(float value);
/// Plain decimal without exponent: 3, 0.1, 10000000000000000.
std::string display_f64(double value);
std::string display_f32(float value);
/// Between double quotes, quotes, backslashes and control characters escaped, cut as below.
std::string debug_str(std::string_view text);
/// The same without the quotes: outside text in a log line, cut past 1 KiB ("...(N bytes left out)").
std::string escape_str(std::string_view text);
/// Some(..) / None, as record log forms show optionals.
template <class T, class F>
std::string debug_optional(const T& optional, F&& form) {
    return optional ? "Some(" + form(*optional) + ")" : std::string("None");
}

}  // namespace quelmo::core
