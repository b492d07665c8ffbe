/*
 * Tests the updater: SemVer ordering, manifest reading, the check, download and install path
 * against a loopback TLS release server, and install_target under the AppImage variables.
 * UpdaterTest gives each test a scratch folder holding test certificates, two minisign key pairs,
 * an installed program and a release file signed with the "ours" key. release_server answers
 * "/latest.json" with a manifest pointing at base_url_ + "/release" and answers every other
 * request with the given body. The handler reads base_url_ only when a request comes in, so tests
 * set it from the server they just built before calling check_download_install. That helper runs
 * check, then download, then install, stopping at the first failure, and expect_untouched asserts
 * that the installed file and its folder are as SetUp left them.
 */
#include "shell/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "shell/updater/minisign.hpp"
#include "shell/updater/semver.hpp"
#include "support/loopback_http.hpp"
#include "support/run.hpp"

namespace quelmo::shell::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using test::HttpReply;
using test::HttpRequestSeen;

// Each pair is compared both ways, so compare must also give the opposite sign when the arguments
// swap.
TEST(SemVer, OrdersAsSemanticVersioningSays) {
    // Order is -1, 0 or 1 for a before, equal to or after b. The rows include a leading "v" being
    // accepted, build metadata after "+" being ignored, and numeric pre-release parts comparing as
    // numbers, so beta.2 comes before beta.11.
    struct Case {
        std::string_view a;
        std::string_view b;
        int order;
    } cases[] = {
        {"0.2.10", "0.2.9", 1},
        {"1.0.0-beta", "1.0.0", -1},
        {"0.2.6", "0.2.6", 0},
        {"v0.2.7", "0.2.6", 1},
        {"1.0.0+build.5", "1.0.0", 0},
        {"2.0.0", "10.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
    };
    for (const auto& c : cases) {
        auto a = SemVer::parse(c.a);
        auto b = SemVer::parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compare(*b, *a), -c.order) << c.b << " vs " << c.a;
    }
    // Each string must fail to parse, including a missing part, a leading zero, an empty
    // pre-release or build part, and the empty string.
    for (std::string_view bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "x.y.z", "1.0.0+", ""})
        EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

// Only the fields read_manifest needs; the pubkey and certificate are left at their defaults.
Settings settings_for(std::string version) {
    return {
        .endpoint = "https://localhost/latest.json", .current_version = std::move(version), .platform = "linux-x86_64"};
}

TEST(Manifest, AnUpdateExistsOnlyWhenNewerAndForThisPlatform) {
    // A valid platform entry for linux-x86_64, spliced into several manifests below.
    const std::string entry = R"("platforms": {"linux-x86_64": {"url": "https://h/q", "signature": "c2ln"}})";
    struct Case {
        std::string manifest;
        std::string ours;
        // Two nullopts in a row mean the manifest reads cleanly but offers no update.
        std::optional<std::string> offered;  // the version, when an update is found
        std::optional<std::string> error;
    } cases[] = {
        {R"({"version": "0.2.6", )" + entry + "}", "0.2.6", std::nullopt, std::nullopt},
        {R"({"version": "0.2.5", )" + entry + "}", "0.2.6", std::nullopt, std::nullopt},
        {R"({"version": "0.2.10", "notes": "n", "pub_date": "2026-01-02T03:04:05Z", )" + entry + "}", "0.2.9", "0.2.10",
         std::nullopt},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://h/q", "signature": "s"}}})", "0.2.6",
         std::nullopt, std::nullopt},
        {R"({"version": "1.0.0"})", "0.2.6", std::nullopt, std::nullopt},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/q"}}})", "0.2.6", std::nullopt,
         "the release manifest's entry for linux-x86_64 lacks its url or signature"},
        {R"({"version": "one", )" + entry + "}", "0.2.6", std::nullopt, "the release manifest has no valid version"},
        {"not json", "0.2.6", std::nullopt, "the release manifest is not a JSON object"},
    };
    // got is a Result holding an optional Release: an error, no update, or an update.
    for (const auto& c : cases) {
        auto got = read_manifest(c.manifest, settings_for(c.ours));
        ASSERT_EQ(got.ok(), !c.error) << c.manifest;
        if (c.error) {
            EXPECT_EQ(got.error(), *c.error);
            continue;
        }
        ASSERT_EQ(got->has_value(), c.offered.has_value()) << c.manifest;
        if (c.offered) {
            EXPECT_EQ((*got)->version, *c.offered);
        }
    }
    // cases[2] is the row offering 0.2.10 over 0.2.9. Its to_page form takes "date" from pub_date
    // and "body" from notes.
    auto newer = read_manifest(cases[2].manifest, settings_for("0.2.9"));
    EXPECT_EQ((*newer)->to_page(), Json({{"version", "0.2.10"}, {"date", "2026-01-02T03:04:05Z"}, {"body", "n"}}));
    EXPECT_EQ((*newer)->url, "https://h/q");
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// ASSERT in a void helper returns only from sh, not from the calling test, which goes on after a
// failed command.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The single quotes keep spaces in the path intact. The loop reads until fread returns zero, that
// is, at end of output.
std::string base64_of(const fs::path& file) {
    // The configuration and manifests carry whole minisign files in base64 on one line.
    FILE* pipe = ::popen(("base64 -w0 '" + file.string() + "'").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A release server on loopback TLS, signing keys from minisign, and an installed program.
class UpdaterTest : public ::testing::Test {
protected:
    // The test's name in the folder keeps tests from reusing each other's files. minisign -W makes
    // keys without a password, and -G with -p and -s writes each public and secret key pair.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quelmo-updater-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "keys");
        fs::create_directories(dir_ / "install");
        tls_ = test::make_test_certificates((dir_ / "keys").string());
        sh("cd '" + (dir_ / "keys").string() +
           "' && minisign -G -W -p ours.pub -s ours.key >/dev/null && minisign -G -W -p foreign.pub -s foreign.key "
           ">/dev/null");
        target_ = dir_ / "install" / "quelmo";
        write_file(target_, installed_);
        fs::permissions(target_, fs::perms(0755));
        // 200000 bytes plus the 11 of "new program" make a release of 200011 bytes.
        release_ = std::string(200000, 'n') + "new program";
        write_file(dir_ / "release", release_);
        // The default signature uses the "ours" key and the trusted comment "version:0.3.0 quelmo
        // test release".
        sign("ours", "");
        // Two-second limits keep a stuck request from holding up the suite; TearDown puts the
        // limits back.
        check_connect_limit.set(2s);
        check_total_limit.set(2s);
    }
    void TearDown() override {
        check_connect_limit.reset();
        check_total_limit.reset();
        download_stall_limit.reset();
        fs::remove_all(dir_);
    }

    // The old .minisig is removed first, so a failed minisign run cannot leave the previous
    // signature in place. flags adds options such as -l, and comment becomes the trusted comment.
    void sign(const std::string& key, const std::string& flags,
              const std::string& comment = "version:0.3.0 quelmo test release") {
        fs::remove(dir_ / "release.minisig");
        sh("cd '" + dir_.string() + "' && minisign -S " + flags + " -s keys/" + key + ".key -t '" + comment +
           "' -m release >/dev/null");
        signature_ = base64_of(dir_ / "release.minisig");
    }

    // pubkey is the whole public key file in base64, and ca_file lets the client trust the test
    // server's certificate. The installed version is 0.2.6.
    Settings settings(const test::LoopbackHttpServer& server) const {
        return {.endpoint = server.base_url() + "/latest.json",
                .pubkey = base64_of(dir_ / "keys" / "ours.pub"),
                .ca_file = (dir_ / "keys" / "ca.pem").string(),
                .current_version = "0.2.6",
                .platform = "linux-x86_64"};
    }

    // Serves the manifest for `version` and the release bytes, as `body` says.
    test::LoopbackHttpServer::Handler release_server(std::string version, std::string body, bool with_length = true) {
        // The manifest names the signature current at request time, so calling sign after building
        // the server still changes what is served.
        return [this, version, body, with_length](const HttpRequestSeen& r) {
            if (r.target == "/latest.json") {
                Json manifest = {{"version", version}, {"notes", "notes"}, {"pub_date", "2026-12-01T00:00:00Z"}};
                manifest["platforms"]["linux-x86_64"] = {{"url", base_url_ + "/release"}, {"signature", signature_}};
                return HttpReply::answer(200, manifest.dump());
            }
            // with_length false serves the body without a Content-Length header.
            return HttpReply::answer(200, body, {}, with_length);
        };
    }

    // The "not run" defaults show which step was never reached.
    struct Run {
        core::Result<std::optional<Release>> found = core::err("not run");
        core::Status installed = core::err("not run");
        std::vector<Json> events;
    };

    Run check_download_install(const test::LoopbackHttpServer& server) {
        Run run;
        const Settings s = settings(server);
        run.found = test::run(check(s));
        // Stops on a failed check or when no update was found; installed then keeps "not run".
        if (!run.found || !*run.found) return run;
        auto on_event = [&run](const Json& e) { run.events.push_back(e); };
        auto downloaded = test::run(download(**run.found, s, target_, on_event));
        if (!downloaded) {
            run.installed = core::err(downloaded.error());
            return run;
        }
        // Install runs only on a successful download.
        run.installed = install(*downloaded);
        return run;
    }

    // The installed file keeps its old text, and the folder holds only "quelmo", with no temporary
    // file left.
    void expect_untouched() {
        EXPECT_EQ(read_file(target_), installed_);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(target_.parent_path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"quelmo"});  // no temporary file left
    }

    fs::path dir_;
    test::TlsFiles tls_;
    fs::path target_;
    std::string installed_ = "old program";
    std::string release_;
    std::string signature_;
    std::string base_url_;
};

TEST_F(UpdaterTest, TheSameVersionIsNoUpdate) {
    test::LoopbackHttpServer server(release_server("0.2.6", release_), tls_);
    auto found = test::run(check(settings(server)));
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value());
}

// Both rounds rewrite the target first, because the first round replaces it. Without a length,
// Started carries an empty object.
TEST_F(UpdaterTest, ANewerReleaseIsDownloadedVerifiedAndInstalled) {
    for (bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
        write_file(target_, installed_);
        test::LoopbackHttpServer server(release_server("0.3.0", release_, with_length), tls_);
        base_url_ = server.base_url();
        const Run run = check_download_install(server);
        ASSERT_TRUE(run.found.ok()) << run.found.error();
        ASSERT_TRUE(run.installed.ok()) << run.installed.error();
        EXPECT_EQ(read_file(target_), release_);
        EXPECT_EQ(fs::status(target_).permissions(), fs::perms(0755));
        // At least Started, one Progress and Finished. The Progress chunkLengths must add up to
        // the release size, 200011 bytes.
        ASSERT_GE(run.events.size(), 3u);
        const Json started = with_length ? Json{{"contentLength", release_.size()}} : Json::object();
        EXPECT_EQ(run.events.front(), Json({{"event", "Started"}, {"data", started}}));
        EXPECT_EQ(run.events.back(), Json({{"event", "Finished"}}));
        std::uint64_t received = 0;
        for (std::size_t i = 1; i + 1 < run.events.size(); ++i) {
            EXPECT_EQ(run.events[i]["event"], "Progress");
            received += run.events[i]["data"]["chunkLength"].get<std::uint64_t>();
        }
        EXPECT_EQ(received, release_.size());
        // One directory entry: the download's temporary file is gone after install.
        EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);
    }
}

TEST_F(UpdaterTest, AnythingThatDoesNotVerifyLeavesTheInstallationAsItWas) {
    struct Case {
        std::string name;
        std::string key;
        std::string flags;
        bool flip_byte;
        std::string error;
    } cases[] = {
        {"a flipped byte", "ours", "", true,
         "SIGNATURE_INVALID: the update's signature does not match the downloaded file"},
        {"a foreign key", "foreign", "", false, "SIGNATURE_INVALID: the update was signed with another key"},
        {"a legacy signature", "ours", "-l", false,
         "SIGNATURE_INVALID: the update has a legacy signature, which is not accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sign(c.key, c.flags);
        std::string served = release_;
        // The signature still covers the original bytes, so one flipped bit at offset 1234 must
        // fail verification.
        if (c.flip_byte) served[1234] ^= 0x01;
        test::LoopbackHttpServer server(release_server("0.3.0", served), tls_);
        base_url_ = server.base_url();
        const Run run = check_download_install(server);
        ASSERT_TRUE(run.found.ok() && run.found->has_value());
        ASSERT_FALSE(run.installed.ok());
        EXPECT_EQ(run.installed.error(), c.error);
        expect_untouched();
    }
}

TEST_F(UpdaterTest, ATamperedTrustedCommentIsRefused) {
    test::LoopbackHttpServer server(release_server("0.3.0", release_), tls_);
    base_url_ = server.base_url();
    std::string file = read_file(dir_ / "release.minisig");
    // Replaces the six letters at the start of "quelmo test release" with "evil  ", which has the
    // same length, leaving the signature lines unchanged.
    file.replace(file.find("quelmo test release"), 6, "evil  ");
    write_file(dir_ / "release.minisig", file);
    signature_ = base64_of(dir_ / "release.minisig");
    const Run run = check_download_install(server);
    ASSERT_FALSE(run.installed.ok());
    EXPECT_EQ(run.installed.error(), "SIGNATURE_INVALID: the update signature's trusted comment does not verify");
    expect_untouched();
}

// The manifest is not signed; the version in the signature's trusted comment is.
TEST_F(UpdaterTest, OnlyTheReleaseSignedForTheAnnouncedNewerVersionInstalls) {
    struct Case {
        std::string announced;
        std::string comment;
        std::optional<std::string> refused;  // nothing: it installs
    } cases[] = {
        {"99.0.0", "version:0.1.0 quelmo test release",
         "SIGNATURE_INVALID: the release is signed as version 0.1.0, not as the announced 99.0.0"},
        {"0.3.0", "quelmo test release", "SIGNATURE_INVALID: the signature's trusted comment names no version"},
        {"0.3.0", "timestamp:1\tversion:0.3.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced + " signed as " + c.comment);
        write_file(target_, installed_);
        sign("ours", "", c.comment);
        test::LoopbackHttpServer server(release_server(c.announced, release_), tls_);
        base_url_ = server.base_url();
        const Run run = check_download_install(server);
        ASSERT_TRUE(run.found.ok() && run.found->has_value());
        if (c.refused) {
            EXPECT_EQ(run.installed.ok() ? "installed" : run.installed.error(), *c.refused);
            expect_untouched();
        } else {
            EXPECT_TRUE(run.installed.ok()) << run.installed.error();
            EXPECT_EQ(read_file(target_), release_);
        }
    }

    // An old build announced as what it is: no update is found, and its download is refused
    // all the same when asked for.
    write_file(target_, installed_);
    // The signature and the manifest both say 0.1.0, which is older than the installed 0.2.6.
    sign("ours", "", "version:0.1.0");
    test::LoopbackHttpServer server(release_server("0.1.0", release_), tls_);
    base_url_ = server.base_url();
    auto found = test::run(check(settings(server)));
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value());
    // Built by hand because check finds no update for 0.1.0; download must refuse it on its own.
    const Release old{"0.1.0", std::nullopt, std::nullopt, base_url_ + "/release", signature_};
    auto downloaded = test::run(download(old, settings(server), target_, [](const Json&) {}));
    EXPECT_EQ(downloaded.ok() ? "downloaded" : downloaded.error(),
              "the signed release 0.1.0 is not newer than this version 0.2.6");
    expect_untouched();
}

TEST_F(UpdaterTest, ASilentServerIsRejectedWithinTheLimit) {
    // With a 300 ms limit, a server that never answers must fail with a Timeout text well within
    // the 10 s bound.
    check_total_limit.set(300ms);
    test::LoopbackHttpServer silent([](const HttpRequestSeen&) { return HttpReply::silence(); }, tls_);
    const auto started = std::chrono::steady_clock::now();
    auto found = test::run(check(settings(silent)));
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().find("Timeout"), std::string::npos) << found.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // A download that stalls after its first bytes is dropped too.
    download_stall_limit.set(1s);
    test::LoopbackHttpServer stalling(
        [this](const HttpRequestSeen& r) {
            if (r.target == "/latest.json") return release_server("0.3.0", release_)(r);
            // The header promises 200011 bytes, the full release size, but only four bytes follow.
            return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 200011\r\n\r\nnnnn", true};
        },
        tls_);
    base_url_ = stalling.base_url();
    const Run run = check_download_install(stalling);
    ASSERT_FALSE(run.installed.ok());
    EXPECT_NE(run.installed.error().find("Timeout"), std::string::npos) << run.installed.error();
    expect_untouched();
}

// Install must be refused with kManagedBySystem before any bytes are downloaded, so no events
// arrive and only the manifest is requested.
TEST_F(UpdaterTest, AReadOnlyInstallationIsRefusedBeforeDownloading) {
    // Root writes through permission bits, so the folder becomes a read-only mount then.
    const fs::path folder = target_.parent_path();
    bool mounted = false;
    // Its destructor runs on every way out of the test, including GTEST_SKIP and a failed ASSERT.
    // It unmounts when a mount was made and restores 0755 so TearDown can remove the folder.
    struct Unmount {
        const fs::path& folder;
        bool& mounted;
        ~Unmount() {
            if (mounted) ::umount(folder.c_str());
            fs::permissions(folder, fs::perms(0755));
        }
    } unmount{folder, mounted};
    // The empty folder is mounted as a tmpfs, the installed file is written into it, and it is
    // remounted read-only.
    if (::geteuid() == 0) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
        mounted = true;
        write_file(target_, installed_);
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    } else {
        // A non-root user is stopped by the permission bits alone.
        fs::permissions(folder, fs::perms(0555));
    }
    test::LoopbackHttpServer server(release_server("0.3.0", release_), tls_);
    base_url_ = server.base_url();
    const Run run = check_download_install(server);
    ASSERT_FALSE(run.installed.ok());
    EXPECT_EQ(run.installed.error(), kManagedBySystem);
    EXPECT_TRUE(run.events.empty());
    for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/latest.json");  // nothing downloaded
    expect_untouched();
}

// The image path from APPIMAGE is the target only when APPDIR is an ancestor of the running
// program. In the third row it is the folder two levels above /proc/self/exe; otherwise the
// running program itself is the target.
TEST(Updater, AppImageNamesTheTargetOnlyForAProgramRunningFromTheImage) {
    const fs::path running = fs::read_symlink("/proc/self/exe");
    struct Case {
        std::optional<std::string> appdir;  // where the image is mounted; nothing: unset
        fs::path target;
    } cases[] = {
        {std::nullopt, running},
        {"/nowhere/mount", running},
        {running.parent_path().parent_path().string(), "/opt/Quelmo.AppImage"},
    };
    ::setenv("APPIMAGE", "/opt/Quelmo.AppImage", 1);
    for (const auto& c : cases) {
        if (c.appdir)
            ::setenv("APPDIR", c.appdir->c_str(), 1);
        else
            ::unsetenv("APPDIR");
        // Both variables are unset after the loop so later tests see neither.
        EXPECT_EQ(install_target(), c.target) << c.appdir.value_or("no APPDIR");
    }
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
}

TEST(Updater, WithoutAnEndpointThereIsNoUpdateAndPlainHttpIsRefused) {
    Settings none{.current_version = "0.2.6", .platform = "linux-x86_64"};
    auto found = test::run(check(none));
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value());
    none.endpoint = "http://127.0.0.1:1/latest.json";
    found = test::run(check(none));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "the update endpoint is not an https address");
}

}  // namespace
}  // namespace quelmo::shell::updater
