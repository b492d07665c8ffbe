/*
 * Decides whether a page may call a plug-in operation: the window's label must appear in the
 * operation's window list, and then the operation's scope function, when it has one, judges the
 * arguments.
 */
#include "shell/grants.hpp"

#include <algorithm>
#include <regex>

#include "shell/plugins/plugin.hpp"

namespace quelmo::shell {

bool opener_url_allowed(std::string_view url) {
    // Compiled once, on first use; the leading ^ makes regex_search match only from the start of
    // the address.
    static const std::regex kAllowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), kAllowed);
}

std::optional<std::string> check_plugin_call(std::string_view operation, std::string_view window_label,
                                             const core::Json& args) {
    const plugins::PluginOperation* found = plugins::find_plugin_operation(operation);
    if (found == nullptr ||
        std::find(found->windows.begin(), found->windows.end(), window_label) == found->windows.end())
        return "Command " + std::string(operation) + " not allowed by ACL";
    if (found->scope != nullptr) return found->scope(args);
    return std::nullopt;
}

}  // namespace quelmo::shell
