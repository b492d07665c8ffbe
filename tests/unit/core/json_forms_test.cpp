/*
 * Pins the exact text that numbers and strings take. JSON doubles use their shortest form with a
 * decimal point, floats are written from their own precision, non-finite numbers become null, and
 * object keys stay in insertion order. It also covers the plain display and debug forms used in
 * log text. The last test checks that escape_str and debug_str cut long values after 1024 source
 * bytes and append how many bytes were left out.
 */
#include "core/json_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using quelmo::core::Json;
using quelmo::core::json_text;

TEST(JsonForms, DoublesAreShortestWithDecimalPoint) {
    // 1e15 is written in full with .0, while 1e16 takes exponent form without a decimal point.
    // Likewise 1.5e-7 uses an exponent while 0.0001 does not.
    const std::pair<double, const char*> cases[] = {
        {3.0, "3.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {10.0, "10.0"},
        {0.0, "0.0"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {1.5e-7, "1.5e-7"},
        {0.0001, "0.0001"},
        {123456.789, "123456.789"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(json_text(Json(value)), text) << value;
}

TEST(JsonForms, FloatsAreWrittenAsFloatsAndNonFiniteAsNull) {
    // json_f32 keeps float precision. 0.1f widened to double would print as a long decimal, but
    // here it prints 0.1.
    EXPECT_EQ(json_text(quelmo::core::json_f32(0.1f)), "0.1");
    EXPECT_EQ(json_text(quelmo::core::json_f32(3.0f)), "3.0");
    EXPECT_EQ(json_text(quelmo::core::json_f32(2.3f)), "2.3");
    EXPECT_EQ(json_text(quelmo::core::json_f32(std::nanf(""))), "null");
    EXPECT_EQ(json_text(Json(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(json_text(Json{{"speed", quelmo::core::json_f64(std::nan(""))}}), R"({"speed":null})");
}

TEST(JsonForms, CompactTextKeepsKeyOrder) {
    Json value = {{"zeta", 1}, {"alpha", Json::array({true, nullptr, "x\"y"})}, {"n", 2.0}};
    EXPECT_EQ(json_text(value), R"({"zeta":1,"alpha":[true,null,"x\"y"],"n":2.0})");
}

TEST(TextForms, DisplayHasNoExponentAndDebugQuotesTexts) {
    // The display forms drop the .0 and never use an exponent, so 1e16 prints all seventeen
    // digits, while debug_f64 keeps the .0.
    EXPECT_EQ(quelmo::core::display_f64(3.0), "3");
    EXPECT_EQ(quelmo::core::display_f64(0.1), "0.1");
    EXPECT_EQ(quelmo::core::display_f64(1e16), "10000000000000000");
    EXPECT_EQ(quelmo::core::display_f32(2.5f), "2.5");
    EXPECT_EQ(quelmo::core::debug_f64(3.0), "3.0");
    EXPECT_EQ(quelmo::core::debug_str("Pad \"X\"\\\n\x01"), R"("Pad \"X\"\\\n\u{1}")");
}

// Outside values are cut at 1 KiB in log lines, with the count of the bytes left out, and never
// inside a UTF-8 sequence.
TEST(TextForms, LongValuesAreCutWithTheCountLeftOut) {
    const std::string kib(1024, 'a');
    std::string escaped_line_feeds;
    for (int i = 0; i < 1024; ++i) escaped_line_feeds += "\\n";
    // Worked cases: 70000 bytes keep 1024 and report 70000 - 1024 = 68976 left out. A two-byte
    // character starting at byte 1024 is dropped whole, so the cut falls after 1023 bytes and 2
    // are reported.
    const struct {
        std::string text, escaped;
    } cases[] = {
        {kib, kib},
        {kib + "b", kib + "...(1 bytes left out)"},
        {std::string(70000, 'x'), std::string(1024, 'x') + "...(68976 bytes left out)"},
        {std::string(1023, 'a') + "\xc3\xa9", std::string(1023, 'a') + "...(2 bytes left out)"},
        // The limit counts the value's bytes, not its escaped form.
        {std::string(1024, '\n') + "z", escaped_line_feeds + "...(1 bytes left out)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quelmo::core::escape_str(c.text), c.escaped) << c.text.size() << " bytes";
        EXPECT_EQ(quelmo::core::debug_str(c.text), "\"" + c.escaped + "\"") << c.text.size() << " bytes";
    }
}
