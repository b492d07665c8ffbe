/*
 * Writes JSON and numbers as text. to_chars prints a float in shortest scientific form, which is
 * split into digits and a decimal exponent and then laid out plainly or, for the debug forms
 * outside exponents -5 to 15, in exponent notation. json_text writes the tree itself, so nested
 * floats get the debug form. escape_str quotes text for log lines and cuts long values.
 */
#include "core/json_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quelmo::core {
namespace {

// For example, -0.0125 is digits 125, exponent -2, negative.
struct Decimal {
    std::string digits;  // significant digits, no leading zeros
    int exponent;        // value = d.ddd x 10^exponent
    bool negative;
};

// Without a precision, to_chars gives the shortest digits that read back to the same value.
// Trailing zeros are dropped but one digit stays, so zero ends as digits 0, exponent 0.
template <class F>
Decimal shortest_decimal(F value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    Decimal d{{}, 0, false};
    if (!text.empty() && text.front() == '-') {
        d.negative = true;
        text.remove_prefix(1);
    }
    const auto e_pos = text.find('e');
    for (char c : text.substr(0, e_pos))
        if (c != '.') d.digits.push_back(c);
    d.exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// point counts the digits before the decimal point: 125 with exponent -2 gives 0.0125, 15 with
// exponent 3 gives 1500 (1500.0 with keep_point), and 125 with exponent 1 gives 12.5.
std::string plain_layout(const Decimal& d, bool keep_point) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    const int point = d.exponent + 1;  // digits before the decimal point
    if (d.digits == "0") return out + (keep_point ? "0.0" : "0");
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    } else if (point >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        if (keep_point) out += ".0";
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// 1e-6 gives 1e-6 and 1.5e20 gives 1.5e20, while 0.00001 stays plain and 1e15 gives
// 1000000000000000.0; zero gives 0.0.
template <class F>
std::string debug_float(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const Decimal d = shortest_decimal(value);
    if (d.digits != "0" && (d.exponent < -5 || d.exponent >= 16)) {
        std::string out = d.negative ? "-" : "";
        out += d.digits.front();
        if (d.digits.size() > 1) out += "." + d.digits.substr(1);
        return out + "e" + std::to_string(d.exponent);
    }
    return plain_layout(d, true);
}

// No exponent form and no trailing .0: 3.0 gives 3, and 1e20 gives 1 followed by 20 zeros.
template <class F>
std::string display_float(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return plain_layout(shortest_decimal(value), false);
}

// Only floats, arrays and objects are walked here, so nested floats take the debug form and
// non-finite ones become null. Other values go through dump, compact, with invalid UTF-8 replaced
// rather than thrown.
void write_json(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::number_float:
            if (std::isfinite(value.get<double>()))
                out += debug_f64(value.get<double>());
            else
                out += "null";
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                write_json(element, out);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.items()) {
                if (!first) out += ',';
                first = false;
                out += Json(key).dump();
                out += ':';
                write_json(element, out);
            }
            out += '}';
            return;
        }
        default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string json_text(const Json& value) {
    std::string out;
    write_json(value, out);
    return out;
}

Json json_f64(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json json_f32(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    // Carry the float's own shortest digits in the double, so 0.1f is written as 0.1.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    *end = '\0';
    return Json(std::strtod(buf, nullptr));
}

// The float instantiations work on the float's own digits: debug_f32(0.1f) gives 0.1.
std::string debug_f64(double value) { return debug_float(value); }
std::string debug_f32(float value) { return debug_float(value); }
std::string display_f64(double value) { return display_float(value); }
std::string display_f32(float value) { return display_float(value); }

// Outside values longer than this are cut in log lines, so one huge value (a 64 KiB OSC string,
// say) cannot make a line of its own size.
constexpr std::size_t kLogValueLimit = 1024;

std::string escape_str(std::string_view text) {
    std::size_t kept = text.size();
    if (kept > kLogValueLimit) {
        // Not inside a UTF-8 sequence: the line stays readable.
        kept = kLogValueLimit;
        while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
    }
    std::string out;
    for (unsigned char c : text.substr(0, kept)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // A text of 2000 bytes cut at 1024 ends with ...(976 bytes left out).
    if (kept < text.size()) out += "...(" + std::to_string(text.size() - kept) + " bytes left out)";
    return out;
}

std::string debug_str(std::string_view text) { return "\"" + escape_str(text) + "\""; }

}  // namespace quelmo::core
