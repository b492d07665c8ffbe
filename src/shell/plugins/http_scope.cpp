#include <curl/curl.h>
#include <strings.h>

#include "shell/plugins/http.hpp"

namespace quelmo::shell::plugins {
namespace {

// curl_url_get fails when the part is absent, so only a part that is actually set counts as
// present.
bool has_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    const bool present = curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr;
    curl_free(text);
    return present;
}

std::string part_of(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
}

}  // namespace

std::optional<std::string> check_http_scope(std::string_view url) {
    // The URL is copied so it ends in a NUL for libcurl. A NUL inside the text would end that C
    // string early, so such URLs are refused rather than checked on a shorter string.
    const std::string text(url);
    CURLU* parsed = curl_url();
    bool allowed =
        text.find('\0') == std::string::npos && curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    if (allowed) {
        const std::string scheme = part_of(parsed, CURLUPART_SCHEME);
        const std::string host = part_of(parsed, CURLUPART_HOST);
        allowed = strcasecmp(scheme.c_str(), "http") == 0 &&
                  (strcasecmp(host.c_str(), "localhost") == 0 || host == "127.0.0.1") &&
                  !has_part(parsed, CURLUPART_USER) && !has_part(parsed, CURLUPART_PASSWORD) &&
                  !has_part(parsed, CURLUPART_OPTIONS);
    }
    // Runs on both the accepted and the refused path, including a parse failure.
    curl_url_cleanup(parsed);
    if (allowed) return std::nullopt;
    return "url not allowed on the configured scope: " + text;
}

}  // namespace quelmo::shell::plugins
