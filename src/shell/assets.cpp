/*
 * Maps a request path to an embedded file and its content type. resolve_asset tries four candidate
 * paths in order, taking the first that a linear search of the files finds, with "/index.html" as
 * the last one. content_type_for picks the type from the extension of the file actually served.
 */
#include "shell/assets.hpp"

#include <array>
#include <utility>

#include "core/json_forms.hpp"
#include "core/log.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";

// A linear scan: with duplicate paths the first wins; nullptr when none matches.
const EmbeddedFile* find(std::string_view path, std::span<const EmbeddedFile> files) {
    for (const auto& file : files)
        if (file.path == path) return &file;
    return nullptr;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".otf", "font/otf"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // The dot must come after the last slash, so "/a.b/c" has no extension and gets octet-stream;
    // matching is case-sensitive.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const auto extension = path.substr(dot);
        for (const auto& [ext, type] : kTypes)
            if (ext == extension) return type;
    }
    return "application/octet-stream";
}

std::optional<AssetResponse> resolve_asset(std::string_view path, std::span<const EmbeddedFile> files) {
    // A leading slash is added: "app" becomes "/app", an empty path becomes "/".
    const std::string requested = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    const std::array<std::string, 4> candidates{requested, requested + ".html", requested + "/index.html",
                                                "/index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (const EmbeddedFile* file = find(candidates[i], files)) {
            if (i > 0)
                core::log::debug(kTarget, "asset {} not found, serving {}", core::debug_str(requested), candidates[i]);
            // The type comes from the file served: "/settings" served as "/settings.html" gets
            // text/html.
            return AssetResponse{file, content_type_for(file->path)};
        }
    }
    // Reached only when even "/index.html" is not among the files.
    return std::nullopt;
}

}  // namespace quelmo::shell
