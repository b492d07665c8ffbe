#pragma once
// A plug-in operation that answers later: it runs as a task on the run time and its outcome
// goes back to the page that called it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.hpp"

namespace quelmo::shell::plugins {

using AsyncOperation = core::Task<core::CommandOutcome> (*)(core::Json args);

struct NamedOperation {
    std::string_view name;
    AsyncOperation run;
};

/// "missing or invalid argument `<key>`".
core::CommandOutcome invalid_argument(std::string_view key);

/// A JSON number from 0 to 255.
std::optional<std::uint8_t> byte_value(const core::Json& value);

/// The text argument `key`, if `args` has one.
std::optional<std::string> text_arg(const core::Json& args, std::string_view key);

}  // namespace quelmo::shell::plugins
