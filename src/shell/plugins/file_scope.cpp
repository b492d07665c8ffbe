#include "shell/plugins/file_scope.hpp"

#include <deque>

#include "core/paths.hpp"

namespace quelmo::shell::plugins {
namespace fs = std::filesystem;

namespace {

// Component by component: "/a/b" holds "/a/b" and "/a/b/c", not "/a/bc".
bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

constexpr int kMaxLinkHops = 40;

// The real path of `path`, walked as the kernel walks it: one component at a time, a link's
// target put in front of the components still to walk, so a ".." after a link (in the page's
// path or in another link's target) leaves the folder the link really names. From the first
// part that does not exist, the rest is appended as written. Empty when links loop.
fs::path real(const fs::path& path) {
    const fs::path relative = path.relative_path();
    std::deque<fs::path> rest(relative.begin(), relative.end());
    fs::path out = path.root_path();
    int hops = 0;
    while (!rest.empty()) {
        const fs::path part = std::move(rest.front());
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out = out.parent_path();  // `out` holds no link, so its parent is the real one
            continue;
        }
        const fs::path candidate = out / part;
        std::error_code ec;
        const auto status = fs::symlink_status(candidate, ec);
        if (ec || status.type() == fs::file_type::not_found) {
            out = candidate;
            for (const fs::path& more : rest) out /= more;
            return out.lexically_normal();
        }
        if (status.type() != fs::file_type::symlink) {
            out = candidate;
            continue;
        }
        if (++hops > kMaxLinkHops) return {};
        const fs::path target = fs::read_symlink(candidate, ec);
        if (ec) return {};
        if (target.is_absolute()) out = target.root_path();
        const fs::path target_relative = target.relative_path();
        rest.insert(rest.begin(), target_relative.begin(), target_relative.end());
    }
    return out;
}

}  // namespace

std::optional<fs::path> base_directory(std::string_view name) {
    if (name == "AppData") return core::app_data_dir();
    if (name == "AppLog") return core::app_log_dir();
    return std::nullopt;
}

FileScope FileScope::application() { return {{core::app_data_dir(), core::app_log_dir()}}; }

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

core::Result<fs::path> resolve_in_scope(const FileScope& scope, std::string_view path,
                                        std::optional<std::string_view> base, ScopeCheck check) {
    fs::path joined(path);
    if (base) {
        auto folder = base_directory(*base);
        if (!folder) return core::err("unknown base directory " + std::string(*base));
        joined = *folder / joined;  // an absolute path stays itself, as the page wrote it
    }
    if (!joined.is_absolute() || path.find('\0') != std::string_view::npos)
        return core::err(forbidden_path(joined.string()));
    const fs::path normal = joined.lexically_normal();
    for (const fs::path& root : scope.roots) {
        const fs::path root_normal = root.lexically_normal();
        if (!inside(normal, root_normal)) continue;
        if (check == ScopeCheck::Lexical) return normal;
        // The deepest existing part's real path (links resolved) with the rest appended.
        const fs::path resolved = real(normal);
        const fs::path root_real = real(root_normal);
        if (!resolved.empty() && !root_real.empty() && inside(resolved, root_real)) return normal;
    }
    return core::err(forbidden_path(joined.string()));
}

core::Result<fs::path> resolve_arg(const FileScope& scope, const core::Json& args, std::string_view key,
                                   ScopeCheck check) {
    const std::string base_key = key == "path" ? "baseDir" : std::string(key) + "BaseDir";
    if (!args.is_object()) return core::err("missing or invalid argument `" + std::string(key) + "`");
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return core::err("missing or invalid argument `" + std::string(key) + "`");
    std::optional<std::string> base;
    if (auto b = args.find(base_key); b != args.end() && !b->is_null()) {
        if (!b->is_string()) return core::err("missing or invalid argument `" + base_key + "`");
        base = b->get<std::string>();
    }
    return resolve_in_scope(scope, it->get<std::string>(), base, check);
}

}  // namespace quelmo::shell::plugins
