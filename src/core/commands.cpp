/*
 * Builds argument-mismatch texts and runs dispatched commands as tasks. check_args compares a
 * payload with a command's declared arguments in order and wraps the first failure with the key
 * and the command name. dispatch finds the command by name and spawns one task that checks the
 * arguments, invokes the handler and replies, turning any exception into a panic report and a
 * rejection.
 */
#include "core/commands.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include "core/panic.hpp"

namespace quelmo::core {
namespace {

// Every argument failure gets this frame: key `speed`, command `set_speed` and detail d give
// invalid args `speed` for command `set_speed`: d.
std::string wrap(const Command& command, std::string_view key, const std::string& detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) + "`: " + detail;
}

// A short description of what the JSON value is, for mismatch texts.
std::string unexpected(const Json& value) {
    // Integers print as dumped, floats through json_text and strings with their JSON quotes;
    // arrays and objects are only named, so a large value never lands in the text.
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + json_text(value) + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

namespace arg_text {

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_integer(const Json& value, std::string_view expected) {
    return "invalid value: integer `" + value.dump() + "`, expected " + std::string(expected);
}

// Accepts a string, or a one-member object whose value is null: {"Manual": null} sets name to
// Manual. On failure it returns the text and leaves name unchanged.
std::optional<std::string> variant_of(const Json& value, std::string& name) {
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        return invalid_type(value, "variant identifier");
    }
    return std::nullopt;
}

// Names are joined with commas and "or" before the last: a, b, c give `a`, `b` or `c`, and one
// variant gives just `a`.
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& variants) {
    std::string list;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) list += i + 1 == variants.size() ? " or " : ", ";
        list += "`" + std::string(variants[i]) + "`";
    }
    return "unknown variant `" + std::string(name) + "`, expected one of " + list;
}

// Magnitudes past float's largest finite value become infinities of their sign rather than
// reaching the cast, where an out-of-range conversion is undefined.
float narrow_to_f32(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax) return std::numeric_limits<float>::infinity();
    if (value < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace arg_text

Dispatcher::Dispatcher(std::vector<Command> table) : table_(std::move(table)) {}

std::string Dispatcher::not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// A bytes payload fails at the first argument, so only a command without arguments accepts one. A
// missing key is skipped only for an optional argument in an object payload; a payload that is not
// an object is missing every key.
std::optional<std::string> Dispatcher::check_args(const Command& command, const CommandPayload& payload) {
    for (const ArgSpec& arg : command.args) {
        if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) {
            return wrap(command, arg.key,
                        "command " + std::string(command.name) + " expected a value for key " + std::string(arg.key) +
                            " but the IPC call used a bytes payload");
        }
        const Json& json = std::get<Json>(payload);
        auto it = json.is_object() ? json.find(arg.key) : json.end();
        if (json.is_object() && it == json.end() && arg.may_be_absent) continue;
        if (!json.is_object() || it == json.end()) {
            return wrap(command, arg.key,
                        "command " + std::string(command.name) + " missing required key " + std::string(arg.key));
        }
        if (auto mismatch = arg.check(*it)) return wrap(command, arg.key, *mismatch);
    }
    return std::nullopt;
}

// With duplicate names the loop keeps the last matching entry.
bool Dispatcher::dispatch(std::string_view name, CommandPayload payload, CommandResponder respond) const {
    const Command* command = nullptr;
    for (const auto& entry : table_)
        if (entry.name == name) command = &entry;
    if (command == nullptr) return false;

    // A command without arguments never reads its payload.
    if (command->args.empty()) payload = Json(nullptr);
    // Coroutine parameters live in the task's frame; command points into table_, so the Dispatcher
    // must outlive every task it starts.
    spawn([](const Command* cmd, CommandPayload request, auto reply) -> Task<void> {
        std::exception_ptr failure;
        try {
            if (auto mismatch = check_args(*cmd, request)) {
                reply(false, Json(*mismatch));
                co_return;
            }
            // Named, not a temporary of the co_await expression (docs/architecture.md, co_await temporaries).
            Json args = cmd->args.empty() ? Json::object() : std::get<Json>(std::move(request));
            CommandOutcome outcome = co_await cmd->invoke(std::move(args));
            reply(outcome.resolved, outcome.value);
            co_return;
        } catch (...) {
            // The exception is handled after the catch block because a co_await is not allowed
            // inside a handler.
            failure = std::current_exception();
        }
        // A handler that panicked still answers, right after the report, so no UI call
        // stays pending; the standard message follows as for every panic.
        const PanicInfo info = panic_info(failure);
        report_panic(info);
        reply(false, Json(info.message));
        co_await sleep_for(kPanicMessageDelay);
        print_standard_panic_message(info);
    }(command, std::move(payload), std::move(respond)));
    // True only means the task started; the answer arrives later through respond.
    return true;
}

}  // namespace quelmo::core
