// Desktop notifications for the page. The permission follows the notification server: granted
// while one owns its name on the session bus, denied otherwise. Notices come from "Quelmo".
#include "platform/notifications/notifications.hpp"
#include "shell/plugins/operation.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {
namespace {

using core::CommandOutcome;
using core::Json;
// Sent with every notice as the name it comes from.
constexpr const char* kAppName = "Quelmo";

// Asks the bus afresh on each call and keeps no state, so the answer changes whenever a
// notification server appears or leaves.
core::Task<CommandOutcome> is_permission_granted(Json) {
    co_return CommandOutcome::ok(co_await platform::notifications::server_present());
}

// Shows no prompt. It makes the same check as above and maps it to the text "granted" or "denied".
core::Task<CommandOutcome> request_permission(Json) {
    const bool granted = co_await platform::notifications::server_present();
    co_return CommandOutcome::ok(granted ? "granted" : "denied");
}

core::Task<CommandOutcome> notify(Json args) {
    const Json options = arg(args, "options");
    // `options` must be an object with a text `title`. Any other shape rejects the whole call with
    // "options".
    if (!options.is_object() || !options.contains("title") || !options["title"].is_string())
        co_return invalid_argument("options");
    // A missing body reads as null, so both give an empty text, while a body of any type other
    // than text is refused.
    const Json body = options.value("body", Json(nullptr));
    if (!body.is_null() && !body.is_string()) co_return invalid_argument("options");
    std::string title = options["title"].get<std::string>();
    std::string text = body.is_string() ? body.get<std::string>() : std::string();
    auto task = platform::notifications::notify(kAppName, std::move(title), std::move(text));
    auto shown = co_await std::move(task);
    // The platform's error text is kept after the prefix, so the page sees why the notice failed.
    if (!shown) co_return CommandOutcome::reject("the notification could not be shown: " + shown.error());
    co_return CommandOutcome::ok();
}

}  // namespace

// Only the three rows below are answered; every other name is registered through unsupported.
std::vector<PluginOperation> notification_operations() {
    std::vector<PluginOperation> table{
        {"plugin:notification|notify", kAppWindows, answer_later(notify)},
        {"plugin:notification|is_permission_granted", kAppWindows, answer_later(is_permission_granted)},
        {"plugin:notification|request_permission", kAppWindows, answer_later(request_permission)},
    };
    // Scheduling, listing and channels have no use here.
    for (std::string_view name :
         {"plugin:notification|register_action_types", "plugin:notification|register_listener",
          "plugin:notification|cancel", "plugin:notification|get_pending", "plugin:notification|get_active",
          "plugin:notification|remove_active", "plugin:notification|check_permissions",
          "plugin:notification|permission_state", "plugin:notification|show", "plugin:notification|batch",
          "plugin:notification|create_channel", "plugin:notification|delete_channel",
          "plugin:notification|list_channels"})
        table.push_back(unsupported(name));
    return table;
}

}  // namespace quelmo::shell::plugins
