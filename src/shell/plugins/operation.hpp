#pragma once
// Plug-in operations that answer later: they run as tasks on the run time and answer the page
// that called when they are done (`answer_later`, plugin.hpp). Reports that come more than once
// (WebSocket messages, download progress) go as events to the calling page only, on a name the
// page picked (`Caller::emit`).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.hpp"

namespace quelmo::shell {
class ShellApp;
}

namespace quelmo::shell::plugins {

struct PluginCall;
struct PluginOperation;

using AsyncOperation = core::Task<core::CommandOutcome> (*)(core::Json args);

/// The page that called an operation.
struct Caller {
    std::uint64_t window_id = 0;
    std::uint64_t page = 0;
    std::string label;
    std::weak_ptr<ShellApp> app;

    /// Delivers an event to this page only, from any thread; dropped once the page is gone.
    void emit(const std::string& name, const core::Json& payload) const;
};

/// An operation that answers later and needs to know its caller.
using CallerOperation = core::Task<core::CommandOutcome> (*)(Caller caller, core::Json args);
std::function<void(PluginCall&)> answer_later(CallerOperation operation);

/// An operation of the table that this platform does not offer: it answers
/// "<operation> is not supported on this platform".
PluginOperation unsupported(std::string_view name);

/// The refusal of a plug-in call whose arguments are not an object.
inline constexpr const char* kNotAnObject = "missing or invalid argument";

/// "missing or invalid argument `<key>`".
core::CommandOutcome invalid_argument(std::string_view key);

/// A JSON number from 0 to 255.
std::optional<std::uint8_t> byte_value(const core::Json& value);

/// The argument `key`, or null when `args` is no object or has none.
core::Json arg(const core::Json& args, std::string_view key);

/// A JSON number as an int: beyond the range of int it stops at its end; not a number gives 0.
int saturated_int(const core::Json& number);

/// The text argument `key`, if `args` has one.
std::optional<std::string> text_arg(const core::Json& args, std::string_view key);

/// The event name argument `key` (letters, digits, "-", "/", ":" and "_").
std::optional<std::string> event_name_arg(const core::Json& args, std::string_view key);

/// Ends what a window's pages started (requests, connections) when the window is gone.
void window_closed(std::uint64_t window_id);

/// Whether the window has closed: what a task of its page still brings in is not kept.
/// Thread-safe.
bool window_gone(std::uint64_t window_id);

}  // namespace quelmo::shell::plugins
