/*
 * Turns the UI's value texts into typed OSC arguments, encodes such arguments as an OSC message,
 * and formats argument lists for log lines. convert_values pairs each type with its text and hands
 * numbers to parse_int_text or parse_float_text, stopping at the first text that does not fit.
 * encode_message_into then writes the address, the type tags and the data, each NUL-padded to four
 * bytes by pad. debug_argument_types and debug_argument_texts map arguments back to a type list
 * and value texts through type_of and text_of, then reuse debug_types and debug_texts, so both
 * kinds of send read alike in logs.
 */
#include "osc/osc_values.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json_forms.hpp"

namespace quelmo::osc {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII-only case folding of text against a word that is already lowercase: "INF" and "Inf" match
// "inf"; non-ASCII bytes are compared unchanged.
bool equals_folded(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Length of the run of ASCII digits starting at from; zero when from is at or past the end.
std::size_t count_digits(std::string_view text, std::size_t from) {
    std::size_t n = 0;
    while (from + n < text.size() && is_digit(text[from + n])) ++n;
    return n;
}

// The decimal exponent of the first significant digit of a checked float text; only used to
// tell an overflow from an underflow, so it needs no more precision than its sign.
long leading_exponent(std::string_view body) {
    // Example: "12.5e3" has exponent 3 and its first non-zero whole digit at 0, so 3 + 2 - 0 - 1 =
    // 4. "0.005" has no non-zero whole digit; in the fraction "005" the first non-zero is at 2, so
    // 0 - 2 - 1 = -3.
    const std::size_t e = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, e);
    long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = body.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        for (char c : digits) {
            exponent = exponent * 10 + (c - '0');
            // Stops adding digits once far past any float exponent, so a long digit run cannot
            // overflow long; only the sign of the result matters.
            if (exponent > 100000) break;
        }
        if (negative) exponent = -exponent;
    }
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::size_t first_whole = whole.find_first_not_of('0');
    if (first_whole != std::string_view::npos) return exponent + static_cast<long>(whole.size() - first_whole) - 1;
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const std::size_t first = fraction.find_first_not_of('0');
    return exponent - static_cast<long>(first == std::string_view::npos ? 0 : first) - 1;
}

// Always appends one to four NULs, because a string whose length is already a multiple of four
// still needs its terminator: "/abc" becomes 8 bytes.
void pad(std::string& out) { out.append(4 - out.size() % 4, '\0'); }

void put_u32(std::string& out, std::uint32_t value) {
    // Writes the value big-endian, most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::optional<float> parse_float_text(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    // The sign is taken off here and applied at the end, because from_chars does not accept a
    // leading '+'; this also gives "-inf" and "-nan" their sign.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_folded(body, "inf") || equals_folded(body, "infinity"))
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (equals_folded(body, "nan"))
        return negative ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();

    // digits [. digits] | . digits, then [eE [sign] digits], and nothing else.
    std::size_t at = 0;
    const std::size_t whole = count_digits(body, at);
    at += whole;
    std::size_t fraction = 0;
    if (at < body.size() && body[at] == '.') {
        ++at;
        fraction = count_digits(body, at);
        at += fraction;
    }
    // A lone point or an empty body has no digits and is rejected; "5." and ".5" both pass.
    if (whole == 0 && fraction == 0) return std::nullopt;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
        ++at;
        if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
        const std::size_t exponent = count_digits(body, at);
        // An exponent marker needs at least one digit, so "1e" and "1e+" fail.
        if (exponent == 0) return std::nullopt;
        at += exponent;
    }
    // Anything after the number, such as a space or a second point, rejects the whole text.
    if (at != body.size()) return std::nullopt;

    float value = 0.0f;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // Example: "1e50" has leading exponent 50 and becomes infinity; "1e-50" has -50 and becomes
    // zero. The sign is applied afterwards, so "-1e50" yields negative infinity.
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow: decide which it was.
        value = leading_exponent(body) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    // Negating zero gives -0.0f, both for "-0" and for a negative text that underflows.
    return negative ? -value : value;
}

std::optional<std::int32_t> parse_int_text(std::string_view text) {
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Every character after the optional sign must be a digit, so spaces, points and a bare sign
    // are rejected.
    if (digits.empty() || count_digits(digits, 0) != digits.size()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Checked at each digit so a long text cannot overflow int64; 2^31 itself gets through
        // because -2147483648 is in range.
        if (value > std::int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    // Example: "2147483648" survives the loop but exceeds the int32 maximum here, while
    // "-2147483648" equals the minimum and passes.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

core::Result<std::vector<OscArgument>> convert_values(const std::vector<SupportedOscType>& types,
                                                      const std::vector<std::string>& values) {
    std::vector<OscArgument> out;
    // Types or values beyond the length of the shorter list are ignored, with no error.
    const std::size_t count = std::min(types.size(), values.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& text = values[i];
        switch (types[i]) {
            case SupportedOscType::INT: {
                auto value = parse_int_text(text);
                if (!value) return core::err("INVALID_INT_VALUE");
                out.emplace_back(*value);
                break;
            }
            case SupportedOscType::FLOAT: {
                auto value = parse_float_text(text);
                if (!value) return core::err("INVALID_FLOAT_VALUE");
                out.emplace_back(*value);
                break;
            }
            case SupportedOscType::BOOLEAN:
                // Only the exact lowercase words are accepted; "True" or "1" fails.
                if (text != "true" && text != "false") return core::err("INVALID_BOOL_VALUE");
                out.emplace_back(text == "true");
                break;
            case SupportedOscType::STRING:
                // An OSC string ends at its first NUL; one inside would cut the value short.
                if (text.find('\0') != std::string::npos) return core::err("INVALID_STRING_VALUE");
                out.emplace_back(text);
                break;
        }
    }
    return out;
}

std::string encode_message(std::string_view address, const std::vector<OscArgument>& arguments) {
    std::string out;
    encode_message_into(out, address, arguments);
    return out;
}

void encode_message_into(std::string& out, std::string_view address, std::span<const OscArgument> arguments) {
    // assign drops the previous datagram but keeps the buffer's capacity for reuse.
    out.assign(address);
    pad(out);
    out += ',';
    for (const auto& argument : arguments) {
        // A boolean carries its value in the tag, T or F, and adds no data bytes; the second loop
        // writes nothing for it.
        if (const bool* b = std::get_if<bool>(&argument)) {
            out += *b ? 'T' : 'F';
        } else {
            // An alternative that is not int, float or bool is the string, tagged 's'.
            out += std::holds_alternative<std::int32_t>(argument) ? 'i'
                   : std::holds_alternative<float>(argument)      ? 'f'
                                                                  : 's';
        }
    }
    pad(out);
    // Example: address "/a" with 3 and "x" gives "/a\0\0", then ",is\0", then 00 00 00 03, then
    // "x\0\0\0", 16 bytes in all.
    for (const auto& argument : arguments) {
        if (const auto* i = std::get_if<std::int32_t>(&argument)) {
            put_u32(out, static_cast<std::uint32_t>(*i));
        } else if (const auto* f = std::get_if<float>(&argument)) {
            // The float's IEEE bits are sent unchanged, big-endian like an int.
            put_u32(out, std::bit_cast<std::uint32_t>(*f));
        } else if (const auto* s = std::get_if<std::string>(&argument)) {
            out += *s;
            pad(out);
        }
    }
}

std::string debug_types(const std::vector<SupportedOscType>& types) {
    std::string out = "[";
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += ", ";
        // Each type is written by its enum name, such as INT.
        out += core::variant_name(types[i]);
    }
    return out + "]";
}

std::string debug_texts(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::debug_str(texts[i]);
    }
    return out + "]";
}

std::string debug_arguments(std::span<const OscArgument> arguments) {
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ", ";
        const auto& argument = arguments[i];
        if (const auto* n = std::get_if<std::int32_t>(&argument)) {
            out += "Int(" + std::to_string(*n) + ")";
        } else if (const auto* f = std::get_if<float>(&argument)) {
            out += "Float(" + core::display_f32(*f) + ")";
        } else if (const auto* b = std::get_if<bool>(&argument)) {
            out += std::string("Bool(") + (*b ? "true" : "false") + ")";
        } else {
            out += "String(" + core::debug_str(std::get<std::string>(argument)) + ")";
        }
    }
    return out + "]";
}

namespace {

// Maps an argument back to the type the send command would name; anything that is not an int, a
// float or a bool counts as a string.
SupportedOscType type_of(const OscArgument& argument) {
    if (std::holds_alternative<std::int32_t>(argument)) return SupportedOscType::INT;
    if (std::holds_alternative<float>(argument)) return SupportedOscType::FLOAT;
    if (std::holds_alternative<bool>(argument)) return SupportedOscType::BOOLEAN;
    return SupportedOscType::STRING;
}

// Ints and booleans come out in the form convert_values accepts; floats use the same display form
// as debug_arguments.
std::string text_of(const OscArgument& argument) {
    if (const auto* n = std::get_if<std::int32_t>(&argument)) return std::to_string(*n);
    if (const auto* f = std::get_if<float>(&argument)) return core::display_f32(*f);
    if (const auto* b = std::get_if<bool>(&argument)) return *b ? "true" : "false";
    return std::get<std::string>(argument);
}

}  // namespace

// Lets a send of typed arguments log its types and values in the same shape as a send from the
// UI's type and text lists.
std::string debug_argument_types(std::span<const OscArgument> arguments) {
    std::vector<SupportedOscType> types;
    for (const auto& argument : arguments) types.push_back(type_of(argument));
    return debug_types(types);
}

std::string debug_argument_texts(std::span<const OscArgument> arguments) {
    std::vector<std::string> texts;
    for (const auto& argument : arguments) texts.push_back(text_of(argument));
    return debug_texts(texts);
}

}  // namespace quelmo::osc
