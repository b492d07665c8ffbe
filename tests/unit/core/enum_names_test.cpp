// Enumeration names read from the declarations: what the compiler prints is parsed, so a compiler
// that prints it otherwise shows here first.
#include "core/enum_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace enum_names_test {
enum class Belt : std::uint8_t { Stopped, Running, Countdown4 };
// variants_through takes the last enumerator, Countdown4, and the names keep its trailing digit.
consteval auto enum_names(Belt) { return quelmo::core::variants_through<Belt::Countdown4>(); }
enum class Flag : std::uint16_t { First = 1u << 0, Second = 1u << 1, Third = 1u << 2 };
// Flag's enumerators are single bits, and flags_through takes the highest one, Third.
consteval auto enum_names(Flag) { return quelmo::core::flags_through<Flag::Third>(); }
}  // namespace enum_names_test

namespace quelmo::core {
namespace {

using enum_names_test::Belt;
using enum_names_test::Flag;

TEST(EnumNames, VariantsAreNamedAsTheirEnumeratorsAndTheTypeAsDeclared) {
    EXPECT_EQ(type_name<Belt>(), "Belt");
    EXPECT_EQ(variant_name(Belt::Stopped), "Stopped");
    EXPECT_EQ(variant_name(Belt::Countdown4), "Countdown4");
    EXPECT_EQ(variant_from_name<Belt>("Running"), Belt::Running);
    EXPECT_EQ(variant_name(Flag::Second), "Second");
    // Only the three declared bits are named; a combination such as 3 is not counted.
    EXPECT_EQ(kEnumNames<Flag>.size(), 3u);
    EXPECT_EQ(json_text(names_json(std::vector<Flag>{Flag::Third, Flag::First})), R"(["Third","First"])");
}

TEST(EnumNames, AValueWithoutAnEnumeratorHasNoName) {
    // A value with no enumerator gives an empty name, both at compile time through the template
    // and at run time through variant_name.
    EXPECT_EQ(enumerator_name<static_cast<Belt>(7)>(), "");
    EXPECT_EQ(enumerator_name<static_cast<Flag>(3)>(), "");
    EXPECT_EQ(variant_name(static_cast<Belt>(7)), "");
    // Matching is case sensitive, and a miss gives an empty result rather than some variant.
    EXPECT_FALSE(variant_from_name<Belt>("running"));
}

}  // namespace
}  // namespace quelmo::core
