/*
 * Generates 1000 client ids and requires each to be a lowercase version 4 UUID, with version
 * nibble 4 and variant nibble 8, 9, a or b. No id may repeat another.
 */
#include "ws/client_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quelmo::ws {
namespace {

TEST(ClientId, IsALowercaseVersion4UuidAndNeverRepeats) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = make_client_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

}  // namespace
}  // namespace quelmo::ws
