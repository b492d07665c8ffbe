/*
 * Carries out the page's file-system commands, one row of kOperations each, pairing a command name
 * with a run function and a scope check. The scope check resolves the path arguments from their
 * text alone when the call arrives. The run function, through with_paths, resolves them again with
 * links followed on the blocking pool, then hands the absolute paths to a do_ worker. Workers use
 * POSIX calls or std::filesystem and turn any failure into a rejection naming the step, the path
 * and the system's error text. fs_operations publishes the rows for application windows and lists
 * the handle and watch commands as unsupported.
 */
#include "shell/plugins/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/blocking.hpp"
#include "shell/plugins/file_scope.hpp"
#include "shell/plugins/operation.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {
namespace {

namespace fs = std::filesystem;
using core::CommandOutcome;
using core::Json;

// Builds texts such as "read failed for /x/a.txt: No such file or directory" from an errno value;
// the overload below takes the message from a std::error_code instead.
CommandOutcome failed(std::string_view what, const fs::path& path, int error) {
    return CommandOutcome::reject(std::string(what) + " failed for " + path.string() + ": " + std::strerror(error));
}
CommandOutcome failed(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return CommandOutcome::reject(std::string(what) + " failed for " + path.string() + ": " + ec.message());
}

// A flag counts only when it is present and a JSON boolean true; a missing key, the number 1 or
// the text "true" all read as false.
bool flag_arg(const Json& args, std::string_view key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Flushes a folder's entries (a new name, a rename) to disk.
void sync_folder(const fs::path& folder) {
    // Opening the folder read-only is enough for fsync on Linux. A folder that cannot be opened is
    // skipped without an error, because the data it names is already written by then.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Returns 0 on success, else the errno of the failing call. The bytes are appended to `out`, so
// callers pass an empty string.
int read_all(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read cut short by a signal is retried instead of being reported as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        // A read of 0 bytes marks end of file. An empty file therefore yields an empty string and
        // success.
        if (n == 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

// Replaces the file's contents and waits until they are on disk.
int write_synced(const fs::path& path, std::string_view data) {
    // The file's existence is checked before opening, because O_CREAT hides whether the open made
    // a new name; only a new name needs its folder flushed.
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    // The 0644 mode applies only when the file is created and is narrowed by the umask. O_TRUNC
    // empties an existing file first, so shorter contents leave no old tail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    // write may accept fewer bytes than asked, so the loop advances `done` until every byte is
    // written.
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    // close can still report a deferred write error, so its result is returned as well.
    if (::close(fd) != 0) return errno;
    if (!existed) sync_folder(path.parent_path());
    return 0;
}

// Whole seconds become milliseconds and the nanoseconds are cut down to milliseconds. For example,
// tv_sec 2 and tv_nsec 345678901 give 2000 + 345 = 2345.
std::int64_t ms_since_epoch(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

// `mode` keeps only the permission, setuid, setgid and sticky bits, dropping the file-type bits.
// `readonly` looks only at the owner's write bit.
Json stat_json(const struct stat& st) {
    return Json{{"isFile", S_ISREG(st.st_mode)},          {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", S_ISLNK(st.st_mode)},       {"size", static_cast<std::uint64_t>(st.st_size)},
                {"mtime", ms_since_epoch(st.st_mtim)},    {"atime", ms_since_epoch(st.st_atim)},
                {"ctime", ms_since_epoch(st.st_ctim)},    {"mode", st.st_mode & 07777},
                {"readonly", (st.st_mode & S_IWUSR) == 0}};
}

// Resolves the path arguments under the scope, then runs `work` with them on the blocking pool.
template <std::size_t N>
core::Task<CommandOutcome> with_paths(Json args, std::array<std::string_view, N> keys,
                                      CommandOutcome (*work)(const Json&, const std::array<fs::path, N>&)) {
    // The lambda captures by reference. This holds because `args` and `keys` live in this
    // coroutine's frame until the awaited job returns, and std::ref passes the job without copying
    // it.
    auto job = [&]() -> CommandOutcome {
        const FileScope scope = FileScope::application();
        std::array<fs::path, N> paths;
        for (std::size_t i = 0; i < N; ++i) {
            // Uses the default RealPath check, so links are followed here, off the main thread.
            // The first key that fails rejects the whole call before any work starts.
            auto resolved = resolve_arg(scope, args, keys[i]);
            if (!resolved) return CommandOutcome::reject(resolved.error());
            paths[i] = std::move(resolved.value());
        }
        return work(args, paths);
    };
    co_return co_await core::run_blocking(std::ref(job));
}

using One = std::array<fs::path, 1>;
using Two = std::array<fs::path, 2>;
constexpr std::array<std::string_view, 1> kPath{"path"};
// The order fixes the workers' indexes: p[0] is always oldPath and p[1] is always newPath.
constexpr std::array<std::string_view, 2> kFromTo{"oldPath", "newPath"};

// Only a path that is not there answers false; a check that could not be made (no permission,
// a loop of links) is an error, so the caller does not take it for a missing file.
CommandOutcome do_exists(const Json&, const One& p) {
    std::error_code ec;
    const bool found = fs::exists(p[0], ec);
    if (ec) return failed("exists", p[0], ec);
    return CommandOutcome::ok(found);
}

CommandOutcome do_mkdir(const Json& args, const One& p) {
    std::error_code ec;
    // create_directories also creates the missing parents, and it answers success without an error
    // when the folder is already there. The plain mkdir(2) below fails with EEXIST instead.
    if (flag_arg(args, "recursive")) {
        fs::create_directories(p[0], ec);
        if (ec) return failed("mkdir", p[0], ec);
        return CommandOutcome::ok();
    }
    if (::mkdir(p[0].c_str(), 0755) != 0) return failed("mkdir", p[0], errno);
    return CommandOutcome::ok();
}

CommandOutcome do_read_text(const Json&, const One& p) {
    std::string text;
    if (int error = read_all(p[0], text)) return failed("read", p[0], error);
    return CommandOutcome::ok(std::move(text));
}

CommandOutcome do_read_lines(const Json&, const One& p) {
    std::string text;
    if (int error = read_all(p[0], text)) return failed("read", p[0], error);
    Json lines = Json::array();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // Splits on '\n' and drops one '\r' before it. For example, "a\r\nb\n" gives ["a","b"] and
        // "a\n\nb" gives ["a","","b"]; a final line feed adds no empty line, and an empty file
        // gives [].
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return CommandOutcome::ok(std::move(lines));
}

CommandOutcome do_read_bytes(const Json&, const One& p) {
    std::string data;
    if (int error = read_all(p[0], data)) return failed("read", p[0], error);
    Json bytes = Json::array();
    // Each byte goes out as a number from 0 to 255; reading it as unsigned char keeps bytes above
    // 127 from turning negative.
    for (unsigned char c : data) bytes.push_back(c);
    return CommandOutcome::ok(std::move(bytes));
}

CommandOutcome do_write_text(const Json& args, const One& p) {
    auto it = args.find("contents");
    if (it == args.end() || !it->is_string()) return invalid_argument("contents");
    // get_ref hands over the stored string without copying it.
    if (int error = write_synced(p[0], it->get_ref<const std::string&>())) return failed("write", p[0], error);
    return CommandOutcome::ok();
}

CommandOutcome do_write_bytes(const Json& args, const One& p) {
    auto it = args.find("contents");
    if (it == args.end() || !it->is_array()) return invalid_argument("contents");
    std::string data;
    data.reserve(it->size());
    // Every item is checked before anything is written, so one item that byte_value refuses leaves
    // the file untouched.
    for (const Json& item : *it) {
        const auto byte = byte_value(item);
        if (!byte) return invalid_argument("contents");
        data.push_back(static_cast<char>(*byte));
    }
    if (int error = write_synced(p[0], data)) return failed("write", p[0], error);
    return CommandOutcome::ok();
}

CommandOutcome do_remove(const Json& args, const One& p) {
    std::error_code ec;
    // fs::remove reports a missing path as false without an error, so this check turns it into
    // ENOENT. symlink_status keeps a dangling link counted as present, and that link can then be
    // removed.
    if (fs::symlink_status(p[0], ec).type() == fs::file_type::not_found) return failed("remove", p[0], ENOENT);
    if (flag_arg(args, "recursive")) {
        fs::remove_all(p[0], ec);
    } else {
        // Without "recursive", a folder that is not empty makes fs::remove fail with an error.
        fs::remove(p[0], ec);
    }
    if (ec) return failed("remove", p[0], ec);
    return CommandOutcome::ok();
}

CommandOutcome do_rename(const Json&, const Two& p) {
    // rename(2) replaces an existing target in one step. Both folders are flushed afterwards:
    // "a/x" to "a/y" flushes only "a", while "a/x" to "b/x" flushes "b" and then "a".
    if (::rename(p[0].c_str(), p[1].c_str()) != 0) return failed("rename", p[0], errno);
    sync_folder(p[1].parent_path());
    if (p[0].parent_path() != p[1].parent_path()) sync_folder(p[0].parent_path());
    return CommandOutcome::ok();
}

CommandOutcome do_copy(const Json&, const Two& p) {
    std::string data;
    // The whole source file is held in memory. The copy is a new write with write_synced, so it
    // gets mode 0644 rather than the source's mode.
    if (int error = read_all(p[0], data)) return failed("copy", p[0], error);
    if (int error = write_synced(p[1], data)) return failed("copy", p[1], error);
    return CommandOutcome::ok();
}

CommandOutcome do_read_dir(const Json&, const One& p) {
    std::error_code ec;
    Json entries = Json::array();
    // The loop stops at the first iteration error, and that error rejects the call even if some
    // entries were already gathered.
    for (fs::directory_iterator it(p[0], ec), end; !ec && it != end; it.increment(ec)) {
        // Per-entry type queries that fail report false without failing the listing. is_directory
        // follows links, so a link to a folder shows both isDirectory and isSymlink.
        std::error_code ignored;
        entries.push_back(Json{{"name", it->path().filename().string()},
                               {"isDirectory", it->is_directory(ignored)},
                               {"isFile", it->is_regular_file(ignored)},
                               {"isSymlink", it->is_symlink(ignored)}});
    }
    if (ec) return failed("read_dir", p[0], ec);
    return CommandOutcome::ok(std::move(entries));
}

CommandOutcome do_stat(const Json&, const One& p) {
    struct stat st {};
    // stat follows links, so here isSymlink is always false; lstat below describes the link
    // itself.
    if (::stat(p[0].c_str(), &st) != 0) return failed("stat", p[0], errno);
    return CommandOutcome::ok(stat_json(st));
}

CommandOutcome do_lstat(const Json&, const One& p) {
    struct stat st {};
    if (::lstat(p[0].c_str(), &st) != 0) return failed("lstat", p[0], errno);
    return CommandOutcome::ok(stat_json(st));
}

CommandOutcome do_truncate(const Json& args, const One& p) {
    // "len" defaults to 0. The default is a signed JSON 0, so signed values are allowed only when
    // they equal zero. For example, 5 is accepted, -3 and 2.5 are rejected with "len", and a
    // length past the end extends the file with zeros.
    auto length = args.value("len", Json(0));
    if (!length.is_number_unsigned() && !(length.is_number_integer() && length.get<std::int64_t>() == 0))
        return invalid_argument("len");
    if (::truncate(p[0].c_str(), static_cast<off_t>(length.get<std::uint64_t>())) != 0)
        return failed("truncate", p[0], errno);
    return CommandOutcome::ok();
}

// The worker is a template parameter so each instance becomes a distinct plain function, which
// fits FileOperation::run.
template <CommandOutcome (*Work)(const Json&, const One&)>
core::Task<CommandOutcome> one_path(Json args) {
    return with_paths<1>(std::move(args), kPath, Work);
}
template <CommandOutcome (*Work)(const Json&, const Two&)>
core::Task<CommandOutcome> two_paths(Json args) {
    return with_paths<2>(std::move(args), kFromTo, Work);
}

std::optional<std::string> one_path_scope(const Json& args) {
    // This is the Lexical check for the main thread: only the refusal text is kept, and the path
    // is resolved again with links followed when the job runs.
    auto resolved = resolve_arg(FileScope::application(), args, "path", ScopeCheck::Lexical);
    if (!resolved) return resolved.error();
    return std::nullopt;
}
std::optional<std::string> two_paths_scope(const Json& args) {
    // Both keys are checked in order, and the first refusal is returned.
    for (std::string_view key : kFromTo) {
        auto resolved = resolve_arg(FileScope::application(), args, key, ScopeCheck::Lexical);
        if (!resolved) return resolved.error();
    }
    return std::nullopt;
}

constexpr FileOperation kOperations[] = {
    {"plugin:fs|exists", one_path<do_exists>, one_path_scope},
    {"plugin:fs|mkdir", one_path<do_mkdir>, one_path_scope},
    {"plugin:fs|read_text_file", one_path<do_read_text>, one_path_scope},
    {"plugin:fs|read_text_file_lines", one_path<do_read_lines>, one_path_scope},
    {"plugin:fs|read_file", one_path<do_read_bytes>, one_path_scope},
    {"plugin:fs|write_text_file", one_path<do_write_text>, one_path_scope},
    {"plugin:fs|write_file", one_path<do_write_bytes>, one_path_scope},
    {"plugin:fs|remove", one_path<do_remove>, one_path_scope},
    {"plugin:fs|rename", two_paths<do_rename>, two_paths_scope},
    {"plugin:fs|copy_file", two_paths<do_copy>, two_paths_scope},
    {"plugin:fs|read_dir", one_path<do_read_dir>, one_path_scope},
    {"plugin:fs|stat", one_path<do_stat>, one_path_scope},
    {"plugin:fs|lstat", one_path<do_lstat>, one_path_scope},
    {"plugin:fs|truncate", one_path<do_truncate>, one_path_scope},
};

}  // namespace

std::span<const FileOperation> file_operations() { return kOperations; }

// The page's file system: the operations above, each checked against the application folders
// when the call arrives and again where it runs; handles and watches have no use here.
std::vector<PluginOperation> fs_operations() {
    // Each row is wrapped by answer_later and limited to application windows, and its scope check
    // goes with it.
    std::vector<PluginOperation> table;
    for (const FileOperation& operation : kOperations)
        table.push_back({operation.name, kAppWindows, answer_later(operation.run), operation.scope});
    for (std::string_view name : {"plugin:fs|create", "plugin:fs|open", "plugin:fs|read", "plugin:fs|write",
                                  "plugin:fs|seek", "plugin:fs|fstat", "plugin:fs|ftruncate",
                                  "plugin:fs|read_text_file_lines_next", "plugin:fs|watch", "plugin:fs|unwatch"})
        table.push_back(unsupported(name));
    return table;
}

}  // namespace quelmo::shell::plugins
