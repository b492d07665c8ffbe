/*
 * Turns the JSON text a page posts into a call, and sends the answer back as script that runs in
 * that page. on_page_message refuses pages outside the app origin and parses the request. It
 * builds a Reply with reply_to, then sends "plugin:" names through the grant check to the plugin
 * table and every other name to the dispatcher. A Reply may run on any thread: it encodes the
 * answer there, then hops to the main thread, where it checks that the same window still shows the
 * same page. emit also hops to the main thread and hands each window to deliver, which writes
 * script only for pages that listen for the name.
 */
#include "shell/bridge.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "shell/grants.hpp"
#include "shell/main_thread.hpp"
#include "shell/origin.hpp"
#include "shell/plugins/plugin.hpp"
#include "shell/shell_app.hpp"

namespace quelmo::shell {
namespace {

// Log target for every warning written here.
constexpr std::string_view kTarget = "quelmo_lib::shell";

// Runs the script in the page and discards its result, since no callback or cancellable is passed;
// the length is given explicitly rather than left for WebKit to find.
void run_in_page(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Encodes the outcome's value. If encoding throws, the outcome becomes a rejection with a fixed
// message, so the page's promise is still settled rather than left waiting.
std::string answer_json(core::CommandOutcome& outcome) {
    try {
        return core::json_text(outcome.value);
    } catch (const std::exception&) {
        outcome.resolved = false;
        return core::json_text(core::Json("the answer could not be encoded as JSON"));
    }
}

// The payload of a request: bytes (each 0 to 255) or any JSON value; an error text otherwise.
std::variant<core::CommandPayload, std::string> read_payload(const core::Json& request) {
    // A "bytes" array takes precedence over "payload". Each element must be an unsigned integer no
    // greater than 255: [1, 255] gives two bytes, while [1, 256], [-1] or [1.5] give the error
    // text. A "bytes" field that is not an array is ignored and the request falls through to
    // "payload".
    if (auto bytes = request.find("bytes"); bytes != request.end() && bytes->is_array()) {
        std::vector<std::uint8_t> buffer;
        for (const auto& byte : *bytes) {
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
                return std::string("invalid request: bytes out of range");
            buffer.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
        }
        return core::CommandPayload(std::move(buffer));
    }
    if (auto json = request.find("payload"); json != request.end()) return core::CommandPayload(*json);
    // With neither field, the command gets an empty object.
    return core::CommandPayload(core::Json::object());
}

}  // namespace

// Only ASCII letters, digits and the four marks pass: "app:ready" and "a/b_c-1" are accepted,
// while "" and "a b" are refused.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Reply Bridge::reply_to(const ShellWindow& window, std::uint64_t request_id) {
    // Captures a shared owner of the app, the window id and its page count rather than the window
    // itself, so the reply can still be called after the window is gone.
    return [app = app_.shared_from_this(), window_id = window.id, page = window.page,
            request_id](core::CommandOutcome outcome) {
        // Encoded on the answering thread, before the hop, so only text crosses to the main
        // thread; answer_json may have turned resolved to false.
        std::string json = answer_json(outcome);
        on_main_thread([app, window_id, page, request_id, resolved = outcome.resolved, json = std::move(json)] {
            ShellWindow* asking = app->windows().find(window_id);
            // Gone, or showing another page whose request ids start at 1 again: nobody waits.
            if (asking == nullptr || asking->page != page) return;
            // The request id is written as a decimal number and the value as JSON text; the call
            // happens only if the page's bridge object exists.
            run_in_page(asking->view, "window.__QUELMO_IPC__ && window.__QUELMO_IPC__.reply(" +
                                          std::to_string(request_id) + ", " + (resolved ? "true" : "false") + ", " +
                                          json + ");");
        });
    };
}

void Bridge::on_page_message(ShellWindow& window, const std::string& text) {
    const char* uri = webkit_web_view_get_uri(window.view);
    if (uri == nullptr || !is_app_url(uri)) {
        core::log::warn(kTarget, "refused a request from a page outside the app: {}",
                        core::debug_str(uri != nullptr ? uri : ""));
        return;
    }
    // Parses without exceptions: malformed text yields a discarded value, which is not an object,
    // so the message is dropped without an answer.
    const core::Json request = core::Json::parse(text, nullptr, false);
    if (!request.is_object()) return;
    const auto id = request.find("id");
    // Without an unsigned id there is no way to address an answer, so the request is dropped
    // silently; from here on every failure is answered.
    if (id == request.end() || !id->is_number_unsigned()) return;
    Reply reply = reply_to(window, id->get<std::uint64_t>());
    const auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        reply(core::CommandOutcome::reject("invalid request: no command name"));
        return;
    }
    const std::string command = cmd->get<std::string>();
    auto payload = read_payload(request);
    if (auto* failure = std::get_if<std::string>(&payload)) {
        reply(core::CommandOutcome::reject(*failure));
        return;
    }
    core::CommandPayload& arguments = std::get<core::CommandPayload>(payload);

    if (command.starts_with("plugin:")) {
        // Every operation reads named arguments: anything but an object is refused here, before
        // the table is consulted, so no operation ever sees it.
        const core::Json* json = std::get_if<core::Json>(&arguments);
        if (json == nullptr || !json->is_object()) {
            reply(core::CommandOutcome::reject(plugins::kNotAnObject));
            return;
        }
        const core::Json& args = *json;
        // check_plugin_call refuses any operation it cannot find, so past this check
        // find_plugin_operation returns a non-null entry.
        if (auto refusal = check_plugin_call(command, window.config.label, args)) {
            reply(core::CommandOutcome::reject(*refusal));
            return;
        }
        // The reply is moved into the call, and the operation answers through it.
        plugins::PluginCall call{app_, window, args, std::move(reply)};
        plugins::find_plugin_operation(command)->run(call);
        return;
    }
    // The callback adapts the dispatcher's (resolved, value) pair into a Reply; a false result
    // means the dispatcher has no such name, and the not-found text is sent instead.
    if (!dispatcher_.dispatch(command, std::move(arguments), [reply](bool resolved, const core::Json& value) {
            reply(core::CommandOutcome{resolved, value});
        }))
        reply(core::CommandOutcome::reject(core::Dispatcher::not_found_text(command)));
}

void Bridge::deliver(ShellWindow& window, std::string_view name, const std::string& payload_json) {
    // When no listener is registered for the name, nothing is written into the page.
    if (!window.has_listener(name)) return;
    // The name is a checked event name and the payload JSON text, so both are safe as script.
    run_in_page(window.view, "window.__QUELMO_IPC__ && window.__QUELMO_IPC__.event(" +
                                 core::json_text(core::Json(std::string(name))) + ", " + payload_json + ");");
}

std::string Bridge::emit(std::string_view name, const std::string& payload_json) {
    // Checked before the hop, so an invalid name is reported to the caller instead of being
    // dropped later on the main thread.
    if (!valid_event_name(name)) return "illegal event name " + core::debug_str(name);
    // Name and payload are copied into owned strings because the view and reference may not
    // outlive this call; the app is kept alive by a shared pointer until the work runs.
    on_main_thread([app = app_.shared_from_this(), name = std::string(name), payload = payload_json] {
        for (auto& window : app->windows().all()) app->bridge().deliver(*window, name, payload);
    });
    return {};
}

}  // namespace quelmo::shell
