#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/panic.hpp"

using quelmo::core::ArgType;
using quelmo::core::Command;
using quelmo::core::CommandArgs;
using quelmo::core::CommandOutcome;
using quelmo::core::CommandPayload;
using quelmo::core::Dispatcher;
using quelmo::core::Json;
using quelmo::core::Task;

namespace {

// Commands shaped like the real table's: each echoes what it decoded.
Dispatcher make_dispatcher() {
    std::vector<Command> table;
    table.push_back({"ws_start_server", {{"port", ArgType::U16}},
                     [](const CommandArgs& a) -> Task<CommandOutcome> { co_return CommandOutcome::ok(a.u16("port")); }});
    table.push_back({"ftms_send_set_target_speed", {{"speed", ArgType::F64}},
                     [](const CommandArgs& a) -> Task<CommandOutcome> { co_return CommandOutcome::ok(a.f64("speed")); }});
    table.push_back({"osc_send_command",
                     {{"addr", ArgType::Text},
                      {"oscAddr", ArgType::Text},
                      {"types", ArgType::VariantList, {"INT", "FLOAT", "BOOLEAN", "STRING"}},
                      {"values", ArgType::TextList}},
                     [](const CommandArgs&) -> Task<CommandOutcome> { co_return CommandOutcome::ok(true); }});
    table.push_back({"walking_pad_set_mode", {{"mode", ArgType::Variant, {"Automatic", "Manual", "Standby"}}},
                     [](const CommandArgs& a) -> Task<CommandOutcome> { co_return CommandOutcome::ok(a.variant("mode")); }});
    table.push_back({"ws_get_server_port", {},
                     [](const CommandArgs&) -> Task<CommandOutcome> { co_return CommandOutcome::ok(54126); }});
    table.push_back({"ftms_send_start", {},
                     [](const CommandArgs&) -> Task<CommandOutcome> { co_return CommandOutcome::reject("DEVICE_NOT_CONNECTED"); }});
    table.push_back({"explodes", {},
                     [](const CommandArgs&) -> Task<CommandOutcome> {
                         quelmo::core::panic("handler broke");
                         co_return CommandOutcome::ok();
                     }});
    return Dispatcher(std::move(table));
}

// Dispatches and waits for the one answer: {"result": v} or {"error": v}.
Json call(const Dispatcher& dispatcher, const std::string& name, CommandPayload payload) {
    std::promise<Json> answer;
    auto future = answer.get_future();
    const bool found = dispatcher.dispatch(name, std::move(payload), [&answer](bool resolved, const Json& value) {
        answer.set_value(Json{{resolved ? "result" : "error", value}});
    });
    if (!found) return Json{{"error", Dispatcher::not_found_text(name)}};
    return future.get();
}

std::string missing(const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " + key;
}

}  // namespace

TEST(Dispatch, ArgumentRulesGiveTheirTexts) {
    const Dispatcher dispatcher = make_dispatcher();
    const std::string bad_port = "invalid args `port` for command `ws_start_server`: ";
    const std::string bad_speed = "invalid args `speed` for command `ftms_send_set_target_speed`: ";
    struct Case {
        std::string name;
        CommandPayload payload;
        Json answer;
    } cases[] = {
        {"ws_start_server", Json{{"port", 54126}}, {{"result", 54126}}},
        {"ws_start_server", Json{{"port", 70000}}, {{"error", bad_port + "invalid value: integer `70000`, expected u16"}}},
        {"ws_start_server", Json{{"port", -1}}, {{"error", bad_port + "invalid value: integer `-1`, expected u16"}}},
        {"ws_start_server", Json{{"port", 1.5}}, {{"error", bad_port + "invalid type: floating point `1.5`, expected u16"}}},
        {"ws_start_server", Json{{"port", 54126.0}}, {{"error", bad_port + "invalid type: floating point `54126.0`, expected u16"}}},
        {"ws_start_server", Json{{"port", nullptr}}, {{"error", bad_port + "invalid type: null, expected u16"}}},
        {"ftms_send_set_target_speed", Json::object(), {{"error", missing("speed", "ftms_send_set_target_speed")}}},
        {"ftms_send_set_target_speed", Json{{"Speed", 5}}, {{"error", missing("speed", "ftms_send_set_target_speed")}}},
        {"ftms_send_set_target_speed", Json::array(), {{"error", missing("speed", "ftms_send_set_target_speed")}}},
        {"ftms_send_set_target_speed", Json{{"speed", 5}, {"extra", 1}}, {{"result", 5.0}}},
        {"ftms_send_set_target_speed", Json{{"speed", "5"}}, {{"error", bad_speed + "invalid type: string \"5\", expected f64"}}},
        {"ftms_send_set_target_speed", std::vector<std::uint8_t>{1, 2},
         {{"error", bad_speed + "command ftms_send_set_target_speed expected a value for key speed but the IPC call used a bytes payload"}}},
        {"osc_send_command", Json{{"addr", "127.0.0.1:9000"}}, {{"error", missing("oscAddr", "osc_send_command")}}},
        {"walking_pad_set_mode", Json{{"mode", "manual"}},
         {{"error", "invalid args `mode` for command `walking_pad_set_mode`: unknown variant `manual`, expected one of "
                    "`Automatic`, `Manual` or `Standby`"}}},
        {"walking_pad_set_mode", Json{{"mode", "Manual"}}, {{"result", "Manual"}}},
        {"walking_pad_set_mode", Json{{"mode", {{"Standby", nullptr}}}}, {{"result", "Standby"}}},
        {"walking_pad_set_mode", Json{{"mode", {{"Standby", 1}}}},
         {{"error", "invalid args `mode` for command `walking_pad_set_mode`: invalid type: map, expected variant identifier"}}},
        {"ws_get_server_port", std::vector<std::uint8_t>{9}, {{"result", 54126}}},
        {"ws_get_server_port", Json("text"), {{"result", 54126}}},
        {"ftms_send_start", Json::object(), {{"error", "DEVICE_NOT_CONNECTED"}}},
    };
    for (auto& c : cases) EXPECT_EQ(call(dispatcher, c.name, c.payload), c.answer) << c.name;
}

TEST(Dispatch, NamesMatchExactly) {
    const Dispatcher dispatcher = make_dispatcher();
    for (const char* name : {"WS_GET_SERVER_PORT", "ws-get-server-port", "wsGetServerPort", "ws_get_server_port ", ""})
        EXPECT_EQ(call(dispatcher, name, Json::object()), (Json{{"error", std::string("Command ") + name + " not found"}}));
    EXPECT_EQ(Dispatcher::not_found_text(""), "Command  not found");
}

TEST(Dispatch, PanickingHandlerIsAnsweredWithThePanicText) {
    const Dispatcher dispatcher = make_dispatcher();
    EXPECT_EQ(call(dispatcher, "explodes", Json::object()), (Json{{"error", "handler broke"}}));
}
