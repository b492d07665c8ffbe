#include "core/commands.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include "core/panic.hpp"

namespace quelmo::core {
namespace {

std::string wrap(const Command& command, std::string_view key, const std::string& detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) + "`: " + detail;
}

// A short description of what the JSON value is, for mismatch texts.
std::string unexpected(const Json& value) {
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

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

std::string variant_list_text(const ArgSpec& arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.variants.size(); ++i) {
        if (i > 0) out += i + 1 == arg.variants.size() ? " or " : ", ";
        out += "`" + std::string(arg.variants[i]) + "`";
    }
    return out;
}

// A variant is its name as a string; the object form {"Name": null} is read as well.
std::optional<std::string> check_variant(const ArgSpec& arg, const Json& value) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        return invalid_type(value, "variant identifier");
    }
    for (auto variant : arg.variants)
        if (variant == name) return std::nullopt;
    return "unknown variant `" + name + "`, expected one of " + variant_list_text(arg);
}

// The mismatch text for a member of the wrong form, or nothing when it converts.
std::optional<std::string> check_value(const ArgSpec& arg, const Json& value) {
    switch (arg.type) {
        case ArgType::Text:
            if (value.is_string()) return std::nullopt;
            return invalid_type(value, "a string");
        case ArgType::Bool:
            if (value.is_boolean()) return std::nullopt;
            return invalid_type(value, "a boolean");
        case ArgType::U16:
            if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 65535)
                return std::nullopt;
            if (value.is_number_integer())
                return "invalid value: integer `" + value.dump() + "`, expected u16";
            return invalid_type(value, "u16");
        case ArgType::F32:
            if (value.is_number()) return std::nullopt;
            return invalid_type(value, "f32");
        case ArgType::F64:
            if (value.is_number()) return std::nullopt;
            return invalid_type(value, "f64");
        case ArgType::TextList:
            if (!value.is_array()) return invalid_type(value, "a sequence");
            for (const auto& element : value)
                if (!element.is_string()) return invalid_type(element, "a string");
            return std::nullopt;
        case ArgType::Variant: return check_variant(arg, value);
        case ArgType::VariantList:
            if (!value.is_array()) return invalid_type(value, "a sequence");
            for (const auto& element : value)
                if (auto text = check_variant(arg, element)) return text;
            return std::nullopt;
    }
    return "unsupported argument type";
}

const Json& member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) panic("command argument " + std::string(key) + " was not decoded");
    return *it;
}

}  // namespace

std::string CommandArgs::text(std::string_view key) const { return member(object_, key).get<std::string>(); }
std::string CommandArgs::variant(std::string_view key) const {
    const Json& value = member(object_, key);
    return value.is_string() ? value.get<std::string>() : value.begin().key();
}
bool CommandArgs::boolean(std::string_view key) const { return member(object_, key).get<bool>(); }
std::uint16_t CommandArgs::u16(std::string_view key) const {
    return static_cast<std::uint16_t>(member(object_, key).get<std::int64_t>());
}
float CommandArgs::f32(std::string_view key) const { return static_cast<float>(member(object_, key).get<double>()); }
double CommandArgs::f64(std::string_view key) const { return member(object_, key).get<double>(); }
std::vector<std::string> CommandArgs::text_list(std::string_view key) const {
    return member(object_, key).get<std::vector<std::string>>();
}

Dispatcher::Dispatcher(std::vector<Command> table) : table_(std::move(table)) {}

std::string Dispatcher::not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::optional<std::string> Dispatcher::check_args(const Command& command, const CommandPayload& payload) {
    for (const ArgSpec& arg : command.args) {
        if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) {
            return wrap(command, arg.key,
                        "command " + std::string(command.name) + " expected a value for key " +
                            std::string(arg.key) + " but the IPC call used a bytes payload");
        }
        const Json& json = std::get<Json>(payload);
        auto it = json.is_object() ? json.find(arg.key) : json.end();
        if (!json.is_object() || it == json.end()) {
            return wrap(command, arg.key,
                        "command " + std::string(command.name) + " missing required key " + std::string(arg.key));
        }
        if (auto mismatch = check_value(arg, *it)) return wrap(command, arg.key, *mismatch);
    }
    return std::nullopt;
}

bool Dispatcher::dispatch(std::string_view name, CommandPayload payload, CommandResponder respond) const {
    const Command* command = nullptr;
    for (const auto& entry : table_)
        if (entry.name == name) command = &entry;
    if (command == nullptr) return false;

    // A command without arguments never reads its payload.
    if (command->args.empty()) payload = Json(nullptr);
    spawn([](const Command* cmd, CommandPayload request, auto reply) -> Task<void> {
        std::exception_ptr failure;
        try {
            if (auto mismatch = check_args(*cmd, request)) {
                reply(false, Json(*mismatch));
                co_return;
            }
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            const CommandArgs args(cmd->args.empty() ? Json::object() : std::get<Json>(std::move(request)));
            CommandOutcome outcome = co_await cmd->handler(args);
            reply(outcome.resolved, outcome.value);
            co_return;
        } catch (...) {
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
    return true;
}

}  // namespace quelmo::core
