/*
 * Connects a decide-policy handler that keeps a web view on the app's origin. Main-frame
 * navigations to the app or to about:blank go ahead under WebKit's default handling. Every other
 * navigation or new-window decision is ignored, and a link the user clicked to an address the
 * opener allows goes to the system's program.
 */
#include "shell/navigation.hpp"

#include <string>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "platform/desktop/opener.hpp"
#include "shell/callbacks.hpp"
#include "shell/grants.hpp"
#include "shell/origin.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";

// Returns false to leave the decision to WebKit's default handling and true when it was taken
// here; response decisions are always left to WebKit.
bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    // Only the plain navigation type is let through, so a new-window request is ignored even for
    // an app address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_url(address) || address == "about:blank"))
        return false;
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(address)) {
        if (auto opened = platform::desktop::open_with_system(address); !opened)
            core::log::warn(kTarget, "could not open {}: {}", core::debug_str(address),
                            core::debug_str(opened.error()));
    } else if (!is_app_url(address)) {
        // Only addresses outside the app are logged; an ignored app address, such as a new-window
        // request, passes silently.
        core::log::warn(kTarget, "refused navigation to {}", core::debug_str(address));
    }
    return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // guarded keeps an exception from crossing WebKit's C frames.
    return guarded([&] { return decide(decision, type); }) ? TRUE : FALSE;
}

}  // namespace

void keep_to_app_origin(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace quelmo::shell
