#include "ws/origin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelmo::ws {
namespace {

TEST(Origin, OnlyNoOriginOrOneLoopbackPageMayConnect) {
    struct Case {
        std::vector<std::string_view> headers;
        bool allowed;
    };
    // Everything else fails: another scheme, uppercase host, a path, a host suffix or userinfo, an
    // empty, signed, trailing-junk or over-range port, the IPv6 loopback, and two headers even
    // when both are allowed.
    const Case cases[] = {
        {{}, true},
        {{"http://localhost"}, true},
        {{"http://127.0.0.1"}, true},
        {{"http://localhost:5173"}, true},
        {{"http://127.0.0.1:8080"}, true},
        {{"http://localhost:65535"}, true},
        {{"http://evil.example"}, false},
        {{"null"}, false},
        {{""}, false},
        {{"https://localhost"}, false},
        {{"http://localhost.evil.example"}, false},
        {{"http://127.0.0.1.evil.example"}, false},
        {{"http://localhost@evil.example"}, false},
        {{"http://LOCALHOST"}, false},
        {{"http://localhost/"}, false},
        {{"http://localhost:"}, false},
        {{"http://localhost:65536"}, false},
        {{"http://localhost:+80"}, false},
        {{"http://localhost:80x"}, false},
        {{"http://[::1]:8080"}, false},
        {{"http://localhost", "http://localhost"}, false},
        {{"http://localhost", "http://evil.example"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets around each header in the failure message make empty strings and spacing
        // visible.
        for (auto header : c.headers) shown += "[" + std::string(header) + "]";
        EXPECT_EQ(origin_allowed(c.headers), c.allowed) << shown;
    }
}

}  // namespace
}  // namespace quelmo::ws
