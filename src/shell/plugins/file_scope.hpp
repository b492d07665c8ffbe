#pragma once
// Where the page may reach in the file system: the application's data and log folders and
// everything below them. A path is joined to its base folder, normalised and matched component
// by component, so ".." cannot climb out and "app.quelmo.desktop-evil" is not inside
// "app.quelmo.desktop"; then the real path of its deepest existing part must lie inside the
// real folder too, so a link that points out lets nothing out.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_forms.hpp"
#include "core/result.hpp"

namespace quelmo::shell::plugins {

/// The folders a base-directory name stands for ("AppData", "AppLog").
std::optional<std::filesystem::path> base_directory(std::string_view name);

struct FileScope {
    std::vector<std::filesystem::path> roots;
    /// The application data and log folders of this user.
    static FileScope application();
};

/// How far a check looks: at the path's text alone (the grant check on the main thread, which
/// must not wait on the disk), or also where its links lead (in the operation's job).
enum class ScopeCheck { Lexical, RealPath };

/// "forbidden path: <path>".
std::string forbidden_path(std::string_view path);

/// The absolute path that `path` names with its base folder ("AppData", "AppLog", or none for an
/// absolute path), when it lies in the scope; else the refusal text. With `RealPath` it reads the
/// file system (which parts exist, where links lead): call it off the main thread then.
core::Result<std::filesystem::path> resolve_in_scope(const FileScope& scope, std::string_view path,
                                                     std::optional<std::string_view> base,
                                                     ScopeCheck check = ScopeCheck::RealPath);

/// The same, with the path and base read from `args` under `key` and `<key>BaseDir`
/// (`baseDir` for the key "path"); a missing or non-text path is an argument error.
core::Result<std::filesystem::path> resolve_arg(const FileScope& scope, const core::Json& args, std::string_view key,
                                                ScopeCheck check = ScopeCheck::RealPath);

}  // namespace quelmo::shell::plugins
