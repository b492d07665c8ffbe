/*
 * Argument helpers shared by the plug-ins, and the machinery for operations that answer later.
 * answer_later copies what it needs from the short-lived PluginCall into a Caller and spawns a
 * task that replies when the operation's task ends. Caller::emit sends events back through the
 * main thread and drops them if the app, window or page is gone. window_closed records closed
 * window ids in a mutex-guarded set that tasks can query through window_gone, then has the http
 * and websocket plug-ins end that window's work. The argument readers return null or nothing for
 * missing or mistyped values instead of throwing.
 */
#include "shell/plugins/operation.hpp"

#include <limits>
#include <mutex>
#include <set>

#include "shell/main_thread.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell::plugins {

// Each plug-in with per-window state ends it here.
void http_window_closed(std::uint64_t window_id);
void websocket_window_closed(std::uint64_t window_id);

namespace {

// The operation's task is named before it is awaited: GCC 12 destroys arguments built inside a
// co_await expression twice.
core::Task<void> run_for_caller(CallerOperation operation, Caller caller, core::Json args, Reply reply) {
    auto task = operation(std::move(caller), std::move(args));
    // The reply is called exactly once, with the outcome of the awaited task.
    reply(co_await std::move(task));
}

}  // namespace

void Caller::emit(const std::string& name, const core::Json& payload) const {
    // The payload is turned into text here, on the calling thread, so the queued lambda holds only
    // copies. The app is held weakly, so a pending event does not keep the shell alive.
    on_main_thread([app = app, window_id = window_id, page = page, name, json = core::json_text(payload)] {
        auto shell = app.lock();
        if (!shell) return;
        ShellWindow* window = shell->windows().find(window_id);
        // A window that now shows another page (its page id changed, for example after a reload)
        // gets no events meant for the earlier page.
        if (window == nullptr || window->page != page) return;
        shell->bridge().deliver(*window, name, json);
    });
}

std::function<void(PluginCall&)> answer_later(CallerOperation operation) {
    return [operation](PluginCall& call) {
        // The PluginCall and its window reference do not outlive this call, so the ids and label
        // are copied now. shared_from_this needs ShellApp to be owned by a shared_ptr.
        Caller caller{call.caller.id, call.caller.page, call.caller.config.label, call.app.shared_from_this()};
        // args is copied into the task, and the reply is moved out of the call, so the call's own
        // reply is left empty.
        core::spawn(run_for_caller(operation, std::move(caller), call.args, std::move(call.reply)));
    };
}

PluginOperation unsupported(std::string_view name) {
    // Only the view is kept, both in the entry and in the lambda, so the name's text must outlive
    // the returned operation.
    return {name, kAppWindows, [name](PluginCall& call) {
                call.reply(core::CommandOutcome::reject(std::string(name) + " is not supported on this platform"));
            }};
}

std::optional<std::string> event_name_arg(const core::Json& args, std::string_view key) {
    auto name = text_arg(args, key);
    // Refuses a missing or non-text value as well as a name that valid_event_name rejects.
    if (!name || !valid_event_name(*name)) return std::nullopt;
    return name;
}

namespace {
// Window ids are never used again, and a session opens few windows: the record stays small.
std::mutex closed_windows_mutex;
std::set<std::uint64_t> closed_windows;
}  // namespace

bool window_gone(std::uint64_t window_id) {
    std::lock_guard lock(closed_windows_mutex);
    return closed_windows.contains(window_id);
}

// The id is recorded before the plug-ins sweep their tables. A websocket connect that checks
// window_gone after this is refused, so nothing can register for this window once the sweep has
// passed.
void window_closed(std::uint64_t window_id) {
    {
        std::lock_guard lock(closed_windows_mutex);
        closed_windows.insert(window_id);
    }
    http_window_closed(window_id);
    websocket_window_closed(window_id);
}

core::CommandOutcome invalid_argument(std::string_view key) {
    return core::CommandOutcome::reject("missing or invalid argument `" + std::string(key) + "`");
}

// Booleans, fractions and text give nothing. For example, 255 gives 255, while 256 and -1 give
// nothing.
std::optional<std::uint8_t> byte_value(const core::Json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > 255) return std::nullopt;
    return static_cast<std::uint8_t>(number);
}

// Returns a copy. An explicit JSON null and an absent key both come back as null, so callers
// cannot tell them apart.
core::Json arg(const core::Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? core::Json(nullptr) : *it;
}

// Non-numbers give 0, and in-range values truncate toward zero. For example, -3.7 gives -3, 1e10
// gives INT_MAX and -1e10 gives INT_MIN.
int saturated_int(const core::Json& number) {
    const double value = number.is_number() ? number.get<double>() : 0.0;
    // NaN is the only double that is not equal to itself.
    if (!(value == value)) return 0;  // NaN
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Unlike arg, a value that is present but not text, such as 5, gives nothing rather than a
// conversion.
std::optional<std::string> text_arg(const core::Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace quelmo::shell::plugins
