#include "shell/plugins/operation.hpp"

namespace quelmo::shell::plugins {

core::CommandOutcome invalid_argument(std::string_view key) {
    return core::CommandOutcome::reject("missing or invalid argument `" + std::string(key) + "`");
}

std::optional<std::uint8_t> byte_value(const core::Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > 255) return std::nullopt;
    return static_cast<std::uint8_t>(number);
}

std::optional<std::string> text_arg(const core::Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace quelmo::shell::plugins
