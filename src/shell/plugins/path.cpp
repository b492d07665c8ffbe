// The per-user directories of the application, and lexical forms of paths.
#include <filesystem>

#include "core/paths.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {
namespace {

// Only "AppData" and "AppLog" are recognised. A missing argument matches neither and is refused as
// "unknown directory " with nothing after it.
core::CommandOutcome resolve_directory(PluginCall& call) {
    auto directory = text_arg(call.args, "directory");
    if (directory == "AppData") return core::CommandOutcome::ok(core::app_data_dir().string());
    if (directory == "AppLog") return core::CommandOutcome::ok(core::app_log_dir().string());
    return core::CommandOutcome::reject("unknown directory " + directory.value_or(""));
}

namespace fs = std::filesystem;

// Lexical forms only: nothing here looks at the disk.
std::string normal_form(const fs::path& path) {
    // An empty path becomes ".". Otherwise, for example, "a/./b/../c/" normalises to "a/c/", and
    // the loop trims it to "a/c" while leaving a lone "/" as it is.
    if (path.empty()) return ".";
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

// Refuses when "paths" is missing, not an array, or holds any non-text element. An empty array
// gives an empty path, which normal_form turns into ".". An absolute part replaces everything
// before it, as std::filesystem's /= does.
std::optional<fs::path> joined(const core::Json& args) {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) return std::nullopt;
    fs::path out;
    for (const core::Json& part : args["paths"]) {
        if (!part.is_string()) return std::nullopt;
        out /= part.get<std::string>();
    }
    return out;
}

core::CommandOutcome join(PluginCall& call) {
    auto path = joined(call.args);
    return path ? core::CommandOutcome::ok(normal_form(*path)) : invalid_argument("paths");
}

core::CommandOutcome resolve(PluginCall& call) {
    auto path = joined(call.args);
    if (!path) return invalid_argument("paths");
    std::error_code ec;
    // The result is based on the current working directory and is only normalised lexically, so
    // symbolic links are not followed. Any error in ec is ignored.
    return core::CommandOutcome::ok(normal_form(fs::absolute(*path, ec)));
}

// Form is chosen at compile time, so each table entry is a separate function that reads the text
// argument "path" and refuses it if it is missing or not text.
template <core::CommandOutcome (*Form)(const fs::path&)>
core::CommandOutcome on_path(PluginCall& call) {
    auto path = text_arg(call.args, "path");
    return path ? Form(fs::path(*path)) : invalid_argument("path");
}

core::CommandOutcome normalize(const fs::path& path) { return core::CommandOutcome::ok(normal_form(path)); }
core::CommandOutcome dirname(const fs::path& path) {
    const fs::path normal(normal_form(path));
    // A path with no relative part, such as "/", is returned as it is. "/a/b" gives "/a", and "a"
    // gives "." because its empty parent is normalised.
    return core::CommandOutcome::ok(normal.has_relative_path() ? normal_form(normal.parent_path()) : normal.string());
}
core::CommandOutcome basename(const fs::path& path) {
    // Normalising first drops a trailing slash, so "/a/b/" gives "b". For "/" the filename is
    // empty, so the answer is "".
    return core::CommandOutcome::ok(fs::path(normal_form(path)).filename().string());
}
core::CommandOutcome extname(const fs::path& path) {
    const std::string extension = fs::path(normal_form(path)).extension().string();
    // The leading dot is removed: "a/b.tar.gz" gives "gz", and a name without a dot gives "".
    return core::CommandOutcome::ok(extension.empty() ? extension : extension.substr(1));
}
// Tested on the path as given, without normalising, and by the rules of the platform it runs on.
core::CommandOutcome is_absolute(const fs::path& path) { return core::CommandOutcome::ok(path.is_absolute()); }

}  // namespace

std::vector<PluginOperation> path_operations() {
    return {
        {"plugin:path|resolve_directory", kAppWindows, answer_now(resolve_directory)},
        {"plugin:path|resolve", kAppWindows, answer_now(resolve)},
        {"plugin:path|join", kAppWindows, answer_now(join)},
        {"plugin:path|normalize", kAppWindows, answer_now(on_path<normalize>)},
        {"plugin:path|dirname", kAppWindows, answer_now(on_path<dirname>)},
        {"plugin:path|basename", kAppWindows, answer_now(on_path<basename>)},
        {"plugin:path|extname", kAppWindows, answer_now(on_path<extname>)},
        {"plugin:path|is_absolute", kAppWindows, answer_now(on_path<is_absolute>)},
    };
}

}  // namespace quelmo::shell::plugins
