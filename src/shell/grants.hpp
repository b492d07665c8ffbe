#pragma once
// Checks a page's call of a plug-in operation against the operation's grants and scope, as the
// plug-in table declares them. The application's own commands are not subject to it.
#include <optional>
#include <string>
#include <string_view>

#include "core/json_forms.hpp"

namespace quelmo::shell {

/// Checks a call of `operation` ("plugin:<name>|<op>") from the window `window_label` with its
/// arguments. Empty when allowed, else the refusal text for the page.
std::optional<std::string> check_plugin_call(std::string_view operation, std::string_view window_label,
                                             const core::Json& args);

/// Whether the system opener may open this address (mail, telephone and web addresses).
bool opener_url_allowed(std::string_view url);

}  // namespace quelmo::shell
