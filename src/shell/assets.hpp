#pragma once
// Answers a request of the app's own origin from the embedded files.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_files.hpp"

namespace quelmo::shell {

struct AssetResponse {
    const EmbeddedFile* file;
    std::string_view content_type;
};

/// The file for a request path. A path that names no file is tried with ".html" appended,
/// then "/index.html" appended, then as "/index.html", so every UI route gets the page shell.
std::optional<AssetResponse> resolve_asset(std::string_view path, std::span<const EmbeddedFile> files);

/// Content type by file extension.
std::string_view content_type_for(std::string_view path);

}  // namespace quelmo::shell
