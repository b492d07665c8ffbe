// The node tree, its documents and the answers of the HTTP service, without sockets.
#include "lullmerevr_oscquery/documents.hpp"

#include <gtest/gtest.h>

#include "lullmerevr_oscquery/http_service.hpp"
#include "lullmerevr_oscquery/server.hpp"
#include "support/run.hpp"

using namespace lullmerevr_oscquery;
using quelmo::core::json_text;
using quelmo::test::run;
using Access = OSCQueryAccess;
using Type = OSCQueryValueType;

namespace {

// Builds the node tree from the methods and writes its root as compact JSON text. Each case can
// then compare the whole document as one string, key order included.
std::string tree(const std::vector<OSCQueryMethod>& methods) { return json_text(node_json(build_tree(methods))); }

// Write-only with no value type, so its node carries only description, full path and access 2.
const OSCQueryMethod kAvatar{"/avatar", std::nullopt, "VRChat Avatar Parameters", Access::WriteOnly, Type::NoType};

}  // namespace

// Each case gives a method list and the exact root document it must produce.
TEST(OscQueryTree, MethodsBecomeNodesByteForByte) {
    struct Case {
        const char* name;
        std::vector<OSCQueryMethod> methods;
        std::string document;
    };
    // The expected texts show the rules. The root gets "Root Container" and access 0 unless a
    // method names "/" itself, and CONTENTS is left out without children. Leading, doubled and
    // trailing slashes collapse, so "/a/b", "a/b" and "//a/b/" reach one node, and the last method
    // sets it. An intermediate node such as "/a" gets access 0 and no description. ReadOnly,
    // WriteOnly and ReadWrite give access 1, 2 and 3. A Bool value "True" becomes tag F and false,
    // Int keeps 2.5, and Float "1e2" is written 100.0.
    const Case cases[] = {
        {"the app's tree",
         {kAvatar},
         R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"avatar":{"DESCRIPTION":"VRChat Avatar Parameters","FULL_PATH":"/avatar","ACCESS":2}}})"},
        {"empty", {}, R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0})"},
        {"slashes do not count, the later method sets the node last",
         {{"/a/b", "1", "first", Access::ReadOnly, Type::Int},
          {"a/b", std::nullopt, "second", Access::ReadWrite, Type::NoType},
          {"//a/b/", std::nullopt, std::nullopt, Access::ReadWrite, Type::NoType}},
         R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"a":{"FULL_PATH":"/a","ACCESS":0,"CONTENTS":{"b":{"FULL_PATH":"/a/b","ACCESS":3,"VALUE_TYPE":"i","VALUE":[1]}}}}})"},
        {"the root itself",
         {{"/", std::nullopt, std::nullopt, Access::ReadOnly, Type::NoType}},
         R"({"FULL_PATH":"/","ACCESS":1})"},
        {"Bool True is false",
         {{"/b", "True", std::nullopt, Access::ReadOnly, Type::Bool}},
         R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"b":{"FULL_PATH":"/b","ACCESS":1,"VALUE_TYPE":"F","VALUE":[false]}}})"},
        {"Int with a fraction",
         {{"/i", "2.5", std::nullopt, Access::ReadOnly, Type::Int}},
         R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"i":{"FULL_PATH":"/i","ACCESS":1,"VALUE_TYPE":"i","VALUE":[2.5]}}})"},
        {"NoType keeps no value",
         {{"/n", "5", std::nullopt, Access::ReadOnly, Type::NoType}},
         R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"n":{"FULL_PATH":"/n","ACCESS":1}}})"},
        {"strings and floats",
         {{"/s", "x\"y", std::nullopt, Access::ReadWrite, Type::String},
          {"/f", "1e2", std::nullopt, Access::ReadWrite, Type::Float}},
         R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"s":{"FULL_PATH":"/s","ACCESS":3,"VALUE_TYPE":"s","VALUE":["x\"y"]},"f":{"FULL_PATH":"/f","ACCESS":3,"VALUE_TYPE":"f","VALUE":[100.0]}}})"},
        // A number the document cannot hold gives no VALUE, never null.
        {"not a finite number",
         {{"/x", "1e999", std::nullopt, Access::ReadOnly, Type::Float},
          {"/y", "NaN", std::nullopt, Access::ReadOnly, Type::Int}},
         R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"x":{"FULL_PATH":"/x","ACCESS":1,"VALUE_TYPE":"f"},"y":{"FULL_PATH":"/y","ACCESS":1,"VALUE_TYPE":"i"}}})"},
    };
    // The case name is appended, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(tree(c.methods), c.document) << c.name;
}

// Adds to the method list that the served documents share, which keeps these methods for the rest
// of the process.
TEST(OscQueryTree, AMethodOfTheSameAddressTakesTheFirstOnesPlace) {
    run(oscquery_add_method({"/a", std::nullopt, "one", Access::ReadOnly, Type::NoType}));
    run(oscquery_add_method({"/b", std::nullopt, std::nullopt, Access::ReadOnly, Type::NoType}));
    // The expected document keeps "a" ahead of "b" with this method's description and access, so
    // the replacement takes the first method's position instead of being appended.
    run(oscquery_add_method({"/a", std::nullopt, "two", Access::WriteOnly, Type::NoType}));
    EXPECT_EQ(
        run(oscquery_node_document("/")),
        R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"a":{"DESCRIPTION":"two","FULL_PATH":"/a","ACCESS":2},"b":{"FULL_PATH":"/b","ACCESS":1}}})");
}

// Answers requests through answer_request without sockets. The name, port and method set stored
// here stay for the rest of the process.
TEST(OscQueryRequests, TargetsGetTheirAnswers) {
    // Before any tree and name: no node, and a host-info request closes without an answer.
    EXPECT_EQ(run(answer_request("GET", "/")).status, 404u);
    EXPECT_TRUE(run(answer_request("GET", "/?HOST_INFO")).no_answer);

    // The host-info document takes NAME and OSC_PORT from these two stores; transport and OSC_IP
    // are fixed in the expected text.
    run(state::service_name().store(std::optional<std::string>("Quelmo")));
    run(state::osc_port().store(std::optional<std::uint16_t>(9000)));
    run(oscquery_add_method(kAvatar));
    const std::string root =
        R"({"DESCRIPTION":"Root Container","FULL_PATH":"/","ACCESS":0,"CONTENTS":{"avatar":{"DESCRIPTION":"VRChat Avatar Parameters","FULL_PATH":"/avatar","ACCESS":2}}})";
    const std::string avatar = R"({"DESCRIPTION":"VRChat Avatar Parameters","FULL_PATH":"/avatar","ACCESS":2})";
    const std::string host =
        R"({"NAME":"Quelmo","OSC_TRANSPORT":"UDP","OSC_IP":"127.0.0.1","OSC_PORT":9000,"EXTENSIONS":{"ACCESS":true,"VALUE":true,"DESCRIPTION":true}})";
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        std::string body;
    };
    // Targets are matched after slashes collapse, and an absolute URL's path is used. Matching is
    // case-sensitive and percent escapes are not decoded. HEAD gets the same body as GET. Host
    // info needs the exact query HOST_INFO and ignores the path; any other query gives 204 with no
    // body. Only GET and HEAD are allowed, host info included.
    const Case cases[] = {
        {"GET", "/", 200, root},
        {"GET", "//", 200, root},
        {"GET", "/avatar", 200, avatar},
        {"GET", "/avatar/", 200, avatar},
        {"GET", "//avatar//", 200, avatar},
        {"HEAD", "/avatar", 200, avatar},
        {"GET", "http://127.0.0.1:9/avatar", 200, avatar},
        {"GET", "/?HOST_INFO", 200, host},
        {"GET", "/avatar?HOST_INFO", 200, host},
        {"GET", "/no/such/node?HOST_INFO", 200, host},
        {"GET", "/?host_info", 204, ""},
        {"GET", "/?HOST_INFO&x", 204, ""},
        {"GET", "/?HOST_INFO=1", 204, ""},
        {"GET", "/?", 204, ""},
        {"GET", "/Avatar", 404, ""},
        {"GET", "/ava%74ar", 404, ""},
        {"GET", "/avatar/x", 404, ""},
        {"POST", "/", 405, ""},
        {"OPTIONS", "/?HOST_INFO", 405, ""},
    };
    for (const auto& c : cases) {
        const HttpAnswer answer = run(answer_request(c.method, c.target));
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
        // Successful answers carry a header allowing any origin plus the JSON content type, in
        // this order.
        if (c.status == 200) {
            EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{
                                          {"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}}));
        }
        // A refused method also closes the connection and lists the allowed methods.
        if (c.status == 405) {
            EXPECT_TRUE(answer.close);
            EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{{"Allow", "GET, HEAD"}}));
        }
    }
}

// The expected text fixes the format: English day and month abbreviations, a two-digit day, a
// 24-hour time and a literal GMT.
TEST(OscQueryRequests, DatesAreImfFixdateInEnglish) {
    EXPECT_EQ(imf_fixdate(std::chrono::system_clock::from_time_t(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// Before the server is initialised, advertising and deinitialising both fail with the
// NotYetInitialized init error.
TEST(OscQueryServer, OperationsCheckTheirState) {
    const auto not_yet = OSCQueryError::from_init(OSCQueryInitError::NotYetInitialized);
    auto advertise = run(oscquery_server_advertise());
    ASSERT_FALSE(advertise.ok());
    EXPECT_EQ(advertise.error(), not_yet);
    auto deinit = run(oscquery_server_deinit());
    ASSERT_FALSE(deinit.ok());
    EXPECT_EQ(deinit.error(), not_yet);
}
