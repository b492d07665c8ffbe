/*
 * Finds, downloads, verifies and installs program updates. check fetches the release manifest over
 * https, and read_manifest turns it into a Release when it offers a newer version for this
 * platform; download parses key and signature, prepares a temporary file beside install_target's
 * file, streams the body into it while hashing, and only once the minisign signature and signed
 * version verify makes it executable and hands it out as Downloaded. install renames it over the
 * target and discard removes it; a failure before that hand-off leaves TempFile to remove it.
 */
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/blocking.hpp"
#include "core/log.hpp"
#include "platform/http/client.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/semver.hpp"

namespace quelmo::shell::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "quelmo_lib::updater";
// The body limit passed to the manifest exchange: 1 << 20 is 1 MiB.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr long kMaxRedirects = 5;

bool is_https(std::string_view url) {
    return url.size() > 8 && (url.substr(0, 8) == "https://" || url.substr(0, 8) == "HTTPS://");
}

std::string status_failure(long status) { return "the update server answered HTTP " + std::to_string(status); }

std::string signature_invalid(std::string_view why) { return std::string(kSignatureInvalid) + std::string(why); }

// The version in a trusted comment: the word "version:<v>" among words separated by blanks.
std::optional<std::string> signed_version(std::string_view comment) {
    constexpr std::string_view kKey = "version:";
    // The first "version:" at the start or after a blank wins; one glued to another word is
    // skipped. "file:x version:1.2.3 hashed" yields "1.2.3", while a bare "version:" at the end
    // yields an empty string that then fails to parse.
    for (std::size_t at = comment.find(kKey); at != std::string_view::npos; at = comment.find(kKey, at + 1)) {
        if (at > 0 && comment[at - 1] != ' ' && comment[at - 1] != '\t') continue;
        const std::size_t start = at + kKey.size();
        const std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
        return std::string(comment.substr(start, end - start));
    }
    return std::nullopt;
}

// The signed version must be the announced one, and newer than ours.
core::Status check_signed_version(const Signature& signature, const Release& release, const Settings& settings) {
    const auto text = signed_version(signature.trusted_comment);
    if (!text) return core::err(signature_invalid("the signature's trusted comment names no version"));
    const auto signed_as = SemVer::parse(*text);
    const auto announced = SemVer::parse(release.version);
    // Versions are compared parsed, not as text, so a signed "v1.2.3" matches an announced "1.2.3"
    // and build data is ignored.
    if (!signed_as || !announced || compare(*signed_as, *announced) != 0)
        return core::err(signature_invalid("the release is signed as version " + *text + ", not as the announced " +
                                           release.version));
    const auto ours = SemVer::parse(settings.current_version);
    // The trusted comment has already passed the global signature check, so the version read from
    // it is the signed one; an equal or older signed version is refused.
    if (!ours || compare(*signed_as, *ours) <= 0)
        return core::err("the signed release " + *text + " is not newer than this version " + settings.current_version);
    return {};
}

// Errors meaning the files belong to someone else or sit on a read-only system; these map to
// kManagedBySystem instead of a detailed message.
bool permission_error(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The temporary file beside the target; removed unless it was handed on.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { drop(); }

    int create(const fs::path& folder) {
        std::string pattern = (folder / ".quelmo-update-XXXXXX").string();
        // Made in the target's own folder so install's rename stays on one file system; the file
        // has owner-only permissions until download's final fchmod.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
        if (fd_ < 0) return errno;
        path_ = pattern;
        return 0;
    }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    int close() {
        // fd_ is reset before close returns, so drop never closes the descriptor a second time,
        // even when close fails.
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }
    // After release the destructor no longer unlinks the file; the caller owns the path from then
    // on.
    fs::path release() { return std::exchange(path_, {}); }
    void drop() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
    }

private:
    int fd_ = -1;
    fs::path path_;
};

int write_all(int fd, std::string_view data) {
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // Interrupted writes retry and short writes continue where they stopped, so the whole part
        // is written or an errno is returned.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Whether this installation is ours to replace: the file and its folder writable, and a new
// file can be made in the folder. Runs before anything is downloaded.
core::Status prepare_target(const fs::path& target, TempFile& temp) {
    // A running program answers "busy" to a write test; its permission is what counts here.
    if (::access(target.c_str(), W_OK) != 0 && errno != ETXTBSY) {
        // Only permission errors are reported as managed by the system; others, such as a missing
        // file, get the path and the reason.
        if (permission_error(errno)) return core::err(kManagedBySystem);
        return core::err("the installed program " + target.string() + " cannot be updated: " + std::strerror(errno));
    }
    // Writing and searching the folder are both needed to create the temporary file and later
    // rename over the target.
    if (::access(target.parent_path().c_str(), W_OK | X_OK) != 0) {
        if (permission_error(errno)) return core::err(kManagedBySystem);
        return core::err("the program's folder cannot be written: " + std::string(std::strerror(errno)));
    }
    // Creating the real temporary file is the final test; on success temp holds it for the
    // download.
    if (int error = temp.create(target.parent_path()); error != 0) {
        if (permission_error(error)) return core::err(kManagedBySystem);
        return core::err("the update cannot be stored: " + std::string(std::strerror(error)));
    }
    return {};
}

}  // namespace

core::Json Release::to_page() const {
    // A missing date or notes goes to the page as JSON null; the notes travel under the key
    // "body".
    return core::Json{{"version", version},
                      {"date", date ? core::Json(*date) : core::Json(nullptr)},
                      {"body", notes ? core::Json(*notes) : core::Json(nullptr)}};
}

core::Result<std::optional<Release>> read_manifest(std::string_view text, const Settings& settings) {
    // Parsing without exceptions turns malformed text into a non-object, which the next line
    // rejects.
    const core::Json manifest = core::Json::parse(text, nullptr, false);
    if (!manifest.is_object()) return core::err("the release manifest is not a JSON object");
    auto text_at = [](const core::Json& object, std::string_view key) -> std::optional<std::string> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto version_text = text_at(manifest, "version");
    const auto offered = version_text ? SemVer::parse(*version_text) : std::nullopt;
    if (!offered) return core::err("the release manifest has no valid version");
    const auto ours = SemVer::parse(settings.current_version);
    if (!ours) return core::err("this program's version is not a valid version: " + settings.current_version);
    // An offer not newer than ours, a manifest without "platforms" and one without an entry for
    // this platform all mean no update; only a malformed entry for this platform is an error.
    if (compare(*offered, *ours) <= 0) return std::optional<Release>();

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) return std::optional<Release>();
    auto entry = platforms->find(settings.platform);
    if (entry == platforms->end()) return std::optional<Release>();
    if (!entry->is_object())
        return core::err("the release manifest's entry for " + settings.platform + " is not an object");
    auto url = text_at(*entry, "url");
    auto signature = text_at(*entry, "signature");
    if (!url || !signature)
        return core::err("the release manifest's entry for " + settings.platform + " lacks its url or signature");
    return std::optional<Release>(
        Release{*version_text, text_at(manifest, "pub_date"), text_at(manifest, "notes"), *url, *signature});
}

core::Task<core::Result<std::optional<Release>>> check(Settings settings) {
    if (settings.endpoint.empty()) {
        // The note is logged once per process, even with repeated or concurrent checks: exchange
        // returns false only to the first caller.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) core::log::info(kTarget, "No update endpoint is configured; updates are off");
        co_return std::optional<Release>();
    }
    if (!is_https(settings.endpoint)) co_return core::err("the update endpoint is not an https address");
    auto exchange = platform::http::Exchange::start({.url = settings.endpoint,
                                                     .headers = {{"Accept", "application/json"}},
                                                     .connect_timeout = check_connect_limit.get(),
                                                     .total_timeout = check_total_limit.get(),
                                                     .max_body_bytes = kMaxManifestBytes,
                                                     .https_only = true,
                                                     .ca_file = settings.ca_file,
                                                     .max_redirects = kMaxRedirects});
    auto head = co_await exchange->head();
    if (!head) co_return core::err(head.error());
    // 204 means the server offers nothing; any other status outside 200 to 299 is an error.
    if (head->status == 204) co_return std::optional<Release>();
    if (head->status < 200 || head->status >= 300) co_return core::err(status_failure(head->status));
    std::string body;
    for (;;) {
        auto part = co_await exchange->read();
        if (!part) co_return core::err(part.error());
        // An empty part marks the end of the body.
        if (part->empty()) break;
        body += *part;
    }
    co_return read_manifest(body, settings);
}

// The file to replace: the running executable, or the AppImage file when the executable runs from
// inside that image. With APPDIR=/tmp/.mount_a and the executable at /tmp/.mount_a/usr/bin/app,
// the relative path is usr/bin/app and APPIMAGE is returned.
fs::path install_target() {
    std::error_code ec;
    const fs::path running = fs::read_symlink("/proc/self/exe", ec);
    // An $APPIMAGE inherited by a program that does not run from the image names another file.
    const char* appimage = std::getenv("APPIMAGE");
    const char* appdir = std::getenv("APPDIR");
    if (appimage == nullptr || *appimage != '/' || appdir == nullptr || *appdir != '/') return running;
    const fs::path inside = running.lexically_relative(fs::path(appdir).lexically_normal());
    // An empty relative path means the paths share nothing, ".." a path outside APPDIR and "."
    // APPDIR itself; each keeps the running file.
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".") return running;
    return appimage;
}

core::Task<core::Result<Downloaded>> download(Release release, Settings settings, fs::path target, OnEvent on_event) {
    if (!is_https(release.url)) co_return core::err("the update's address is not an https address");
    // Key and signature are parsed before anything touches the disk or the network, so a bad key
    // fails without a download.
    auto key = parse_public_key(settings.pubkey);
    if (!key) co_return core::err(settings.pubkey.empty() ? "no update public key is configured" : key.error());
    auto signature = parse_signature(release.signature);
    if (!signature) co_return core::err(signature_invalid(signature.error()));

    // temp lives in the coroutine frame: any co_return before the final release removes the
    // partial file.
    TempFile temp;
    auto prepare = [&] { return prepare_target(target, temp); };
    // std::ref hands run_blocking the lambda itself, so its capture refers to this frame's temp,
    // which prepare_target fills in place.
    if (auto ready = co_await core::run_blocking(std::ref(prepare)); !ready) co_return core::err(ready.error());

    auto exchange = platform::http::Exchange::start({.url = release.url,
                                                     .connect_timeout = check_connect_limit.get(),
                                                     .low_speed_bytes = download_min_speed.get(),
                                                     .low_speed_time = download_stall_limit.get(),
                                                     .max_body_bytes = download_max_bytes.get(),
                                                     .https_only = true,
                                                     .ca_file = settings.ca_file,
                                                     .max_redirects = kMaxRedirects});
    auto head = co_await exchange->head();
    if (!head) co_return core::err(head.error());
    if (head->status < 200 || head->status >= 300) co_return core::err(status_failure(head->status));
    core::Json started = core::Json::object();
    // contentLength is sent only when the server gave one, so the page may see an empty data
    // object in Started.
    if (head->content_length) started["contentLength"] = *head->content_length;
    on_event(core::Json{{"event", "Started"}, {"data", started}});

    Blake2b512 hash;
    std::string part;
    // write_part captures part by reference, so each iteration moves the new chunk into part
    // before write_part runs.
    auto write_part = [&] { return write_all(temp.fd(), part); };
    for (;;) {
        auto next = co_await exchange->read();
        if (!next) co_return core::err(next.error());
        if (next->empty()) break;
        part = std::move(*next);
        // Each chunk is hashed before it is written, so the hash covers exactly the bytes in the
        // file, in the same order.
        hash.update(part);
        if (int error = co_await core::run_blocking(std::ref(write_part)); error != 0)
            co_return core::err("the update could not be written: " + std::string(std::strerror(error)));
        on_event(core::Json{{"event", "Progress"}, {"data", {{"chunkLength", part.size()}}}});
    }
    on_event(core::Json{{"event", "Finished"}});

    // The signature is checked only once the whole file is written, over its BLAKE2b-512 hash; the
    // version check comes after, so it reads a trusted comment that has already verified.
    if (auto verified = verify(*key, *signature, hash.finish()); !verified)
        co_return core::err(signature_invalid(verified.error()));
    if (auto version = check_signed_version(*signature, release, settings); !version)
        co_return core::err(version.error());
    auto finish = [&]() -> int {
        // fsync makes the bytes durable before install's rename, and 0755 makes the file
        // executable; on failure TempFile still removes it.
        if (::fsync(temp.fd()) != 0 || ::fchmod(temp.fd(), 0755) != 0) return errno;
        return temp.close();
    };
    if (int error = co_await core::run_blocking(std::ref(finish)); error != 0)
        co_return core::err("the update could not be written: " + std::string(std::strerror(error)));
    // release hands the path out so TempFile's destructor keeps the file; from here install or
    // discard owns it.
    co_return Downloaded{temp.release(), std::move(target)};
}

core::Status install(const Downloaded& downloaded) {
    // rename replaces the target in one step; a running program keeps its old file open, so the
    // swap works while it runs.
    if (::rename(downloaded.file.c_str(), downloaded.target.c_str()) != 0) {
        const int error = errno;
        ::unlink(downloaded.file.c_str());
        return core::err("the update could not be installed: " + std::string(std::strerror(error)));
    }
    // Syncing the folder makes the rename itself durable; failures here are ignored since the file
    // is already in place.
    if (const int fd = ::open(downloaded.target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

// Removes the downloaded file when it will not be installed; errors are ignored.
void discard(const Downloaded& downloaded) { ::unlink(downloaded.file.c_str()); }

}  // namespace quelmo::shell::updater
