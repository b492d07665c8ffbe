/*
 * Checks how the dispatcher decodes each declared argument from a JSON or bytes payload, calls the
 * handler, and turns the outcome into one answer, either {"result": v} or {"error": text}.
 * make_dispatcher builds a small table shaped like the real commands. Each handler there echoes
 * what it decoded, so an answer shows the decoded value directly. The call helper turns the
 * callback-style dispatch into a blocking value through a promise, and builds the not-found answer
 * itself when dispatch reports no such command. Compile-time checks pin which pairings of handler
 * and argument types command accepts.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/commands.hpp"
#include "core/panic.hpp"
#include "core/result.hpp"

using quelmo::core::arg;
using quelmo::core::command;
using quelmo::core::Command;
using quelmo::core::CommandOutcome;
using quelmo::core::CommandPayload;
using quelmo::core::Dispatcher;
using quelmo::core::Json;
using quelmo::core::json_text;
using quelmo::core::Status;
using quelmo::core::Task;

namespace test_enums {
enum class Mode { Automatic, Manual, Standby };
enum class OscType { Int, Float, Boolean, String };

// The order of this table is the order the "expected one of" error lists the names, as the
// walking_pad_set_mode case with `manual` shows.
consteval auto enum_names(Mode) {
    return std::array{std::pair{std::string_view("Automatic"), Mode::Automatic},
                      std::pair{std::string_view("Manual"), Mode::Manual},
                      std::pair{std::string_view("Standby"), Mode::Standby}};
}
// These names are upper-case and differ from the enumerators (INT for Int), so payloads must carry
// these texts. The DOUBLE case expects exactly these four, in this order.
consteval auto enum_names(OscType) {
    return std::array{std::pair{std::string_view("INT"), OscType::Int},
                      std::pair{std::string_view("FLOAT"), OscType::Float},
                      std::pair{std::string_view("BOOLEAN"), OscType::Boolean},
                      std::pair{std::string_view("STRING"), OscType::String}};
}
}  // namespace test_enums

namespace {

using test_enums::Mode;
using test_enums::OscType;

// Each echo handler returns its argument unchanged, so a result in the answer is the decoded value
// after conversion to the handler's parameter type.
Task<std::uint16_t> echo_port(std::uint16_t port) { co_return port; }
Task<double> echo_speed(double speed) { co_return speed; }
Task<float> echo_f32(float speed) { co_return speed; }
// send_osc ignores its arguments; its answer of true only shows that all four arguments decoded.
Task<bool> send_osc(std::string, std::string, std::vector<OscType>, std::vector<std::string>) { co_return true; }
Task<Mode> echo_mode(Mode mode) { co_return mode; }
// An absent key and a null value both reach the handler as an empty optional, which answers the
// text absent so it can be told apart from a present number.
Task<Json> echo_optional(std::optional<std::int32_t> value) { co_return value ? Json(*value) : Json("absent"); }
Task<std::uint16_t> get_port() { co_return 54126; }
// Returns an error status instead of panicking, so the answer is the status text itself with no
// argument prefix.
Task<Status> refuse() { co_return quelmo::core::err("DEVICE_NOT_CONNECTED"); }
// Panics before reaching co_return, so the dispatcher must turn a handler's panic into an error
// answer.
Task<void> explode() {
    quelmo::core::panic("handler broke");
    co_return;
}

// A handler bound to the declared arguments compiles; one that reads another type, an argument
// that is not declared, or too few, does not.
template <class Handler, class... Ts>
concept Declarable = requires(Handler h) {
    // This call is never evaluated; the concept only asks whether it compiles, with every Ts
    // declared under the same key k.
    command("x", h, arg<Ts>("k")...);
};
// The declared type must match the handler's parameter exactly. double compiles for echo_speed,
// while float, no argument, an extra bool, int32 for a uint16 port, or a string for an enum are
// all rejected.
static_assert(Declarable<decltype(&echo_speed), double>);
static_assert(!Declarable<decltype(&echo_speed), float>);
static_assert(!Declarable<decltype(&echo_speed)>);
static_assert(!Declarable<decltype(&echo_speed), double, bool>);
static_assert(!Declarable<decltype(&echo_port), std::int32_t>);
static_assert(!Declarable<decltype(&echo_mode), std::string>);

// Commands shaped like the real table's: each echoes what it decoded.
Dispatcher make_dispatcher() {
    // Names are matched exactly. ws_get_server_port, ftms_send_start and explodes declare no
    // arguments, so any payload reaches them unread, bytes and a bare string included.
    return Dispatcher({
        command("ws_start_server", echo_port, arg<std::uint16_t>("port")),
        command("ftms_send_set_target_speed", echo_speed, arg<double>("speed")),
        command("game_input_set_speed_multiplier", echo_f32, arg<float>("multiplier")),
        command("osc_send_command", send_osc, arg<std::string>("addr"), arg<std::string>("oscAddr"),
                arg<std::vector<OscType>>("types"), arg<std::vector<std::string>>("values")),
        command("walking_pad_set_mode", echo_mode, arg<Mode>("mode")),
        command("optional_limit", echo_optional, arg<std::optional<std::int32_t>>("limit")),
        command("ws_get_server_port", get_port),
        command("ftms_send_start", refuse),
        command("explodes", explode),
    });
}

// Dispatches and waits for the one answer: {"result": v} or {"error": v}.
Json call(const Dispatcher& dispatcher, const std::string& name, CommandPayload payload) {
    // The promise turns the callback into a value the test can wait on. The callback may run only
    // once, since a second set_value on a std::promise throws.
    std::promise<Json> answer;
    auto future = answer.get_future();
    // dispatch returns false when no command has that name. The helper then returns the not-found
    // text at once instead of waiting on the future.
    const bool found = dispatcher.dispatch(name, std::move(payload), [&answer](bool resolved, const Json& value) {
        answer.set_value(Json{{resolved ? "result" : "error", value}});
    });
    if (!found) return Json{{"error", Dispatcher::not_found_text(name)}};
    return future.get();
}

// Builds the text for an absent key. For example, missing("speed", "ftms_send_set_target_speed")
// names both the key and the command twice, as the dispatcher's wording does.
std::string missing(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
           key;
}

}  // namespace

// The cases cover the u16 range (70000 and -1 refused), refusal of any floating value for an
// integer even when whole (54126.0), null, missing or misspelt keys, and arrays or bytes where
// keys are needed. They also cover extra keys being ignored, enums given as text or as a one-key
// map with null, and optional arguments.
TEST(Dispatch, ArgumentRulesGiveTheirTexts) {
    const Dispatcher dispatcher = make_dispatcher();
    // Every argument error starts with this prefix naming the key and the command, followed by the
    // decoder's own message.
    const std::string bad_port = "invalid args `port` for command `ws_start_server`: ";
    const std::string bad_speed = "invalid args `speed` for command `ftms_send_set_target_speed`: ";
    struct Case {
        std::string name;
        CommandPayload payload;
        Json answer;
    } cases[] = {
        {"ws_start_server", Json{{"port", 54126}}, {{"result", 54126}}},
        {"ws_start_server",
         Json{{"port", 70000}},
         {{"error", bad_port + "invalid value: integer `70000`, expected u16"}}},
        {"ws_start_server", Json{{"port", -1}}, {{"error", bad_port + "invalid value: integer `-1`, expected u16"}}},
        {"ws_start_server",
         Json{{"port", 1.5}},
         {{"error", bad_port + "invalid type: floating point `1.5`, expected u16"}}},
        {"ws_start_server",
         Json{{"port", 54126.0}},
         {{"error", bad_port + "invalid type: floating point `54126.0`, expected u16"}}},
        {"ws_start_server", Json{{"port", nullptr}}, {{"error", bad_port + "invalid type: null, expected u16"}}},
        {"ftms_send_set_target_speed", Json::object(), {{"error", missing("speed", "ftms_send_set_target_speed")}}},
        {"ftms_send_set_target_speed", Json{{"Speed", 5}}, {{"error", missing("speed", "ftms_send_set_target_speed")}}},
        {"ftms_send_set_target_speed", Json::array(), {{"error", missing("speed", "ftms_send_set_target_speed")}}},
        {"ftms_send_set_target_speed", Json{{"speed", 5}, {"extra", 1}}, {{"result", 5.0}}},
        {"ftms_send_set_target_speed",
         Json{{"speed", "5"}},
         {{"error", bad_speed + "invalid type: string \"5\", expected f64"}}},
        {"ftms_send_set_target_speed",
         std::vector<std::uint8_t>{1, 2},
         {{"error", bad_speed + "command ftms_send_set_target_speed expected a value for key speed but the IPC call "
                                "used a bytes payload"}}},
        {"osc_send_command", Json{{"addr", "127.0.0.1:9000"}}, {{"error", missing("oscAddr", "osc_send_command")}}},
        {"walking_pad_set_mode",
         Json{{"mode", "manual"}},
         {{"error",
           "invalid args `mode` for command `walking_pad_set_mode`: unknown variant `manual`, expected one of "
           "`Automatic`, `Manual` or `Standby`"}}},
        {"walking_pad_set_mode", Json{{"mode", "Manual"}}, {{"result", "Manual"}}},
        {"walking_pad_set_mode", Json{{"mode", {{"Standby", nullptr}}}}, {{"result", "Standby"}}},
        {"walking_pad_set_mode",
         Json{{"mode", {{"Standby", 1}}}},
         {{"error",
           "invalid args `mode` for command `walking_pad_set_mode`: invalid type: map, expected variant identifier"}}},
        {"ws_get_server_port", std::vector<std::uint8_t>{9}, {{"result", 54126}}},
        {"ws_get_server_port", Json("text"), {{"result", 54126}}},
        {"ftms_send_start", Json::object(), {{"error", "DEVICE_NOT_CONNECTED"}}},
        {"osc_send_command",
         Json{{"addr", "a"}, {"oscAddr", "/x"}, {"types", {"INT", "DOUBLE"}}, {"values", {"1", "2"}}},
         {{"error",
           "invalid args `types` for command `osc_send_command`: unknown variant `DOUBLE`, expected one of "
           "`INT`, `FLOAT`, `BOOLEAN` or `STRING`"}}},
        {"osc_send_command",
         Json{{"addr", "a"}, {"oscAddr", "/x"}, {"types", {"INT"}}, {"values", {1}}},
         {{"error",
           "invalid args `values` for command `osc_send_command`: invalid type: integer `1`, expected a string"}}},
        {"osc_send_command",
         Json{{"addr", "a"}, {"oscAddr", "/x"}, {"types", {"INT"}}, {"values", {"1"}}},
         {{"result", true}}},
        // Numbers beyond the 32-bit float range become infinite (null in JSON), never undefined.
        {"game_input_set_speed_multiplier", Json{{"multiplier", 1e40}}, {{"result", nullptr}}},
        {"game_input_set_speed_multiplier", Json{{"multiplier", 0.1}}, {{"result", 0.1f}}},
        {"optional_limit", Json::object(), {{"result", "absent"}}},
        {"optional_limit", Json{{"limit", nullptr}}, {{"result", "absent"}}},
        {"optional_limit", Json{{"limit", -7}}, {{"result", -7}}},
        {"optional_limit",
         Json{{"limit", 3000000000}},
         {{"error",
           "invalid args `limit` for command `optional_limit`: invalid value: integer `3000000000`, expected i32"}}},
    };
    // Comparing compact text makes number forms count: speed sent as 5 must come back written as
    // 5.0, and the float 0.1f must keep its short float text. The case name is streamed so a
    // failure shows which case it was.
    for (auto& c : cases) EXPECT_EQ(json_text(call(dispatcher, c.name, c.payload)), json_text(c.answer)) << c.name;
}

TEST(Dispatch, NamesMatchExactly) {
    const Dispatcher dispatcher = make_dispatcher();
    // Lookup does not fold case, map dashes or camel case to underscores, or trim spaces. Each
    // near miss, the empty name included, gets the not-found text.
    for (const char* name : {"WS_GET_SERVER_PORT", "ws-get-server-port", "wsGetServerPort", "ws_get_server_port ", ""})
        EXPECT_EQ(call(dispatcher, name, Json::object()),
                  (Json{{"error", std::string("Command ") + name + " not found"}}));
    // With an empty name, the text keeps both spaces around where the name would be.
    EXPECT_EQ(Dispatcher::not_found_text(""), "Command  not found");
}

TEST(Dispatch, PanickingHandlerIsAnsweredWithThePanicText) {
    const Dispatcher dispatcher = make_dispatcher();
    // The panic raised inside explode is caught by the dispatcher and answered with its message
    // instead of escaping the dispatch.
    EXPECT_EQ(call(dispatcher, "explodes", Json::object()), (Json{{"error", "handler broke"}}));
}
