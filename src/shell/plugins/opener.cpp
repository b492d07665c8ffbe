// Opens an address with the system's default program: mail, telephone and web addresses only.
#include "platform/desktop/opener.hpp"

#include "shell/grants.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {
namespace {

// Returns nothing when the address may be opened, else the refusal text. A missing or non-text url
// is checked as an empty string.
std::optional<std::string> opener_scope(const core::Json& args) {
    const std::string url = text_arg(args, "url").value_or("");
    // The check is left wholly to opener_url_allowed; this function only turns its answer into the
    // scope's form.
    if (opener_url_allowed(url)) return std::nullopt;
    return "Not allowed to open url " + url;
}

core::CommandOutcome open_url(PluginCall& call) {
    auto url = text_arg(call.args, "url");
    if (!url) return invalid_argument("url");
    // The scope check has already run before this, so only addresses that opener_url_allowed
    // accepted reach the system opener.
    auto opened = platform::desktop::open_with_system(*url);
    return opened ? core::CommandOutcome::ok() : core::CommandOutcome::reject(opened.error());
}

}  // namespace

std::vector<PluginOperation> opener_operations() {
    // Granted to both app windows; the fourth member is the scope check run before open_url.
    return {{"plugin:opener|open_url", kAppWindows, answer_now(open_url), opener_scope}};
}

}  // namespace quelmo::shell::plugins
