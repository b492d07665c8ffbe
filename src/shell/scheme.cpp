/*
 * Answers requests for the app's own scheme from the embedded UI files held in memory. Each
 * request whose URI passes is_app_url has its path resolved to an embedded file and is answered
 * with status 200 and that file's content type. Any other request fails with a not-found error.
 * serve_app_origin registers this handler on a web context and marks the scheme secure and
 * CORS-enabled.
 */
#include "shell/scheme.hpp"

#include <optional>
#include <string>

#include "shell/assets.hpp"
#include "shell/callbacks.hpp"
#include "shell/origin.hpp"

namespace quelmo::shell {
namespace {

// Every refused request gets the same not-found error, whatever the reason.
void refuse(WebKitURISchemeRequest* request) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_embedded(WebKitURISchemeRequest* request, gpointer) {
    guarded([&] {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::optional<AssetResponse> asset;
        // A URI outside the app's origin is refused without a lookup. A missing path is looked up
        // as "/".
        if (uri != nullptr && is_app_url(uri)) asset = resolve_asset(path != nullptr ? path : "/", embedded_files());
        if (!asset) {
            refuse(request);
            return;
        }
        // The bytes live as long as the program: the stream needs no copy and no destructor.
        const auto bytes = asset->file->bytes;
        // The destroy notify is null, because there is nothing for the stream to free.
        GInputStream* stream =
            g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
        webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response);
        // Drops the references this function created once WebKit has been handed the response.
        g_object_unref(response);
        g_object_unref(stream);
    });
}

}  // namespace

void serve_app_origin(WebKitWebContext* context) {
    const std::string scheme(kScheme);
    // The handler gets no user data and no destroy notify.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_embedded, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quelmo::shell
