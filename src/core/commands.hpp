#pragma once
// UI command dispatch, independent of any transport: a command name and its JSON arguments in,
// one JSON answer out (resolved or rejected). Each command runs as its own task on the run time.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_forms.hpp"
#include "core/runtime.hpp"

namespace quelmo::core {

enum class ArgType { Text, Bool, U16, F32, F64, TextList, Variant, VariantList };

struct ArgSpec {
    std::string_view key;  // camelCase JSON key
    ArgType type;
    /// Allowed names for Variant and VariantList arguments.
    std::vector<std::string_view> variants = {};
    /// Name of the enumeration for texts that mention it.
    std::string_view type_name = {};
};

/// The decoded arguments of one call; every getter matches a declared argument, which the
/// dispatcher has already checked.
class CommandArgs {
public:
    explicit CommandArgs(Json object) : object_(std::move(object)) {}
    std::string text(std::string_view key) const;
    /// The variant name of a Variant argument (given as "Name" or {"Name": null}).
    std::string variant(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint16_t u16(std::string_view key) const;
    float f32(std::string_view key) const;
    double f64(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;

private:
    Json object_;
};

/// What a handler answers: resolved or rejected with a JSON value.
struct CommandOutcome {
    bool resolved = true;
    Json value = nullptr;
    static CommandOutcome ok(Json value = nullptr) { return {true, std::move(value)}; }
    static CommandOutcome reject(Json value) { return {false, std::move(value)}; }
};

using CommandHandler = std::function<Task<CommandOutcome>(const CommandArgs&)>;

struct Command {
    std::string_view name;
    std::vector<ArgSpec> args;
    CommandHandler handler;
};

/// A request's payload: JSON, or raw bytes when the page sent a byte buffer.
using CommandPayload = std::variant<Json, std::vector<std::uint8_t>>;
/// Answers the page once: (resolved, value).
using CommandResponder = std::function<void(bool resolved, const Json& value)>;

class Dispatcher {
public:
    explicit Dispatcher(std::vector<Command> table);

    /// Starts the command's task and returns true; false (nothing started) when no command has
    /// this exact name: the transport then rejects with `not_found_text(name)`.
    bool dispatch(std::string_view name, CommandPayload payload, CommandResponder respond) const;

    const std::vector<Command>& table() const { return table_; }

    static std::string not_found_text(std::string_view name);
    /// The decoding step alone: an empty optional when every argument is usable, else the text.
    static std::optional<std::string> check_args(const Command& command, const CommandPayload& payload);

private:
    std::vector<Command> table_;
};

}  // namespace quelmo::core
