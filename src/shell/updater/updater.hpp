#pragma once
// Finding, fetching and installing a signed newer release. The release manifest is
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// and a release counts only when its version is greater than ours and it has an entry for this
// platform. The download goes to a private temporary file beside the installed program; only
// after its minisign signature verifies is it renamed over the program, so a failure leaves
// the installed file as it was and no temporary file behind. The manifest itself is not
// signed: the signature's trusted comment carries the release's version ("version:<v>"), and a
// release installs only when that equals the announced version and is newer than ours, so an
// old signed build announced as new cannot be installed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json_forms.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "shell/updater/settings.hpp"

namespace quelmo::shell::updater {

struct Release {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;

    /// What the page sees: {version, date, body}.
    core::Json to_page() const;
};

/// The refusal for an installation the updater may not replace.
inline constexpr const char* kManagedBySystem =
    "updates of this installation are managed by the system's package manager";

/// The beginning of every failure of a release's signature, its version included.
inline constexpr std::string_view kSignatureInvalid = "SIGNATURE_INVALID: ";

/// Reads a manifest: the release when it is newer than `settings.current_version` and has an
/// entry for `settings.platform`, nothing otherwise.
core::Result<std::optional<Release>> read_manifest(std::string_view text, const Settings& settings);

/// Asks the endpoint for its manifest. Nothing when no endpoint is configured (logged once).
core::Task<core::Result<std::optional<Release>>> check(Settings settings);

/// The file an update replaces: $APPIMAGE when the running program lives in that image (below
/// $APPDIR, where the image's runtime mounts it), else the running program.
std::filesystem::path install_target();

/// A downloaded and verified release beside the file it replaces.
struct Downloaded {
    std::filesystem::path file;
    std::filesystem::path target;
};

/// Download progress for the page: {"event": "Started", "data": {"contentLength"?}},
/// {"event": "Progress", "data": {"chunkLength"}}, {"event": "Finished"}.
using OnEvent = std::function<void(const core::Json&)>;

/// Downloads the release next to `target` and verifies it. Fails before any download when the
/// target or its folder cannot be written.
core::Task<core::Result<Downloaded>> download(Release release, Settings settings, std::filesystem::path target,
                                              OnEvent on_event);
/// Puts a verified download in place of its target (one rename). The download is gone after.
core::Status install(const Downloaded& downloaded);
/// Drops a download that will not be installed.
void discard(const Downloaded& downloaded);

}  // namespace quelmo::shell::updater
