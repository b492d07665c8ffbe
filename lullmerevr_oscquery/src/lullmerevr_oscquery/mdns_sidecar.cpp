#include "lullmerevr_oscquery/mdns_sidecar.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/task_group.hpp"
#include "lullmerevr_oscquery/client.hpp"
#include "platform/process/spawn.hpp"

namespace lullmerevr_oscquery {
namespace {

namespace core = quelmo::core;
namespace asio = boost::asio;
using core::Task;
using namespace std::chrono_literals;
constexpr std::string_view kTarget = "lullmerevr_oscquery::mdns_sidecar";
constexpr std::size_t kReadChunk = 8192;

// One started helper process. Its identity (`id`) lets its reader and exit watch act only on
// their own run, never on a later one.
struct Run {
    Run(std::uint64_t run_id, pid_t child) : id(run_id), pid(child), started(std::chrono::steady_clock::now()) {}
    const std::uint64_t id;
    const pid_t pid;
    const std::chrono::steady_clock::time_point started;

    std::mutex mutex;
    bool reaped = false;  // after the wait: the pid may belong to another process now
    bool asked = false;   // stopped on purpose (replaced, unadvertised, exit): no restart

    // The helper leads its own process group; the signal reaches whatever it started too.
    void signal(int number) {
        std::lock_guard lock(mutex);
        if (!reaped) ::kill(-pid, number);
    }
    bool ended() {
        std::lock_guard lock(mutex);
        return reaped;
    }
};

// Whether mDNS works, as the helper last said; the log tells each change once, whichever run
// of the helper said it.
enum class Mdns { Unknown, Available, Unavailable };

struct Control {
    std::optional<std::string> exe_path;
    bool discovery_enabled = false;
    bool advertise_enabled = false;
    std::optional<std::uint16_t> osc_port;
    std::optional<std::uint16_t> http_port;
    std::optional<std::string> service_name;
    bool running = false;
    std::shared_ptr<Run> current;
    // The last run started (or tried); a scheduled restart of an older run is dropped.
    std::uint64_t last_run_id = 0;
    std::chrono::milliseconds backoff{0};
    bool shut_down = false;
    Mdns mdns = Mdns::Unknown;
};

// One lock for the whole record, so a run, its flags and the restart schedule change together.
core::Guarded<Control>& control() {
    static core::Guarded<Control> value;
    return value;
}

core::TaskGroup& tasks() {
    static core::TaskGroup group;
    return group;
}

std::string status_text(int status) {
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "exit code: " + std::to_string(WEXITSTATUS(status));
}

Task<void> kill_later(std::shared_ptr<Run> run) {
    co_await core::sleep_for(sidecar_kill_delay.get());
    run->signal(SIGKILL);
}

// Never waits for the process: its exit watch reaps it.
void terminate(const std::shared_ptr<Run>& run, bool asked) {
    if (asked) {
        std::lock_guard lock(run->mutex);
        run->asked = true;
    }
    run->signal(SIGTERM);
    tasks().spawn(kill_later(run));
}

void stop_locked(Control& c, bool force, bool asked) {
    if (!c.running && !force) return;
    if (c.current) terminate(c.current, asked);
    c.current.reset();
    c.running = false;
    core::log::debug(kTarget, "[OSCQUERY-MDNS] Stopped MDNS sidecar");
}

Task<void> exit_watch(std::shared_ptr<Run> run, int pidfd);
Task<void> stdout_reader(std::shared_ptr<Run> run, int fd);

core::Status start_locked(Control& c) {
    if (c.shut_down) return {};
    if (c.running && !c.discovery_enabled && !c.advertise_enabled) {
        stop_locked(c, false, true);
        return {};
    }
    if (c.running) stop_locked(c, false, true);
    const std::uint64_t id = ++c.last_run_id;

    std::vector<std::string> argv{std::string(), std::to_string(::getpid())};
    if (c.osc_port && c.http_port && c.service_name) {
        argv.push_back(std::to_string(*c.osc_port));
        argv.push_back(std::to_string(*c.http_port));
        argv.push_back(*c.service_name);
    }
    if (!c.exe_path) {
        core::log::error(kTarget, "Failed to start sidecar: No executable path set");
        return core::err("NO_EXE_PATH");
    }
    // A bare file name is the file in the working directory, as the path check read it, never a
    // program found on PATH.
    argv[0] = c.exe_path->find('/') == std::string::npos ? "./" + *c.exe_path : *c.exe_path;
    auto child = quelmo::platform::process::spawn({.argv = argv, .own_process_group = true, .pipe_stdout = true});
    if (!child) {
        core::log::error(kTarget, "Failed to start sidecar: Spawn failed: {}", child.error());
        return core::err("SPAWN_FAILED");
    }
    auto run = std::make_shared<Run>(id, child->pid);
    if (child->stdout_fd < 0 || child->pidfd < 0) {
        // Without its pipe or its pidfd the run cannot be supervised: end it at once.
        ::kill(-child->pid, SIGKILL);
        if (child->pidfd >= 0) ::close(child->pidfd);
        if (child->stdout_fd >= 0) ::close(child->stdout_fd);
        ::waitpid(child->pid, nullptr, 0);
        core::log::error(kTarget, "Failed to start sidecar: No stdout");
        return core::err("NO_STDOUT");
    }
    tasks().spawn(exit_watch(run, child->pidfd));
    tasks().spawn(stdout_reader(run, child->stdout_fd));
    c.current = run;
    c.running = true;
    core::log::debug(kTarget, "Started MDNS sidecar");
    return {};
}

Task<void> restart_later(std::uint64_t ended_run, std::chrono::milliseconds delay);

// A run that ended without being asked to: marked stopped, restarted after the back-off. Only
// while no later run was started meanwhile.
void schedule_restart_locked(Control& c, std::uint64_t ended_run, std::chrono::steady_clock::duration lasted) {
    if (lasted >= sidecar_restart_reset_after.get()) c.backoff = 0ms;
    const auto delay = c.backoff == 0ms ? sidecar_restart_first_delay.get() : c.backoff;
    c.backoff = std::min(delay * 2, sidecar_restart_max_delay.get());
    core::log::warn(kTarget, "MDNS sidecar ended unexpectedly; restarting in {} ms", delay.count());
    tasks().spawn(restart_later(ended_run, delay));
}

Task<void> ended_unasked(std::shared_ptr<Run> run) {
    auto c = co_await control().lock();
    if (c->shut_down || c->last_run_id != run->id) co_return;
    if (c->current == run) {
        c->current.reset();
        c->running = false;
    }
    schedule_restart_locked(*c, run->id, std::chrono::steady_clock::now() - run->started);
}

Task<void> restart_later(std::uint64_t ended_run, std::chrono::milliseconds delay) {
    co_await core::sleep_for(delay);
    auto c = co_await control().lock();
    if (c->shut_down || c->last_run_id != ended_run) co_return;
    if (!start_locked(*c)) schedule_restart_locked(*c, c->last_run_id, 0s);
}

Task<void> exit_watch(std::shared_ptr<Run> run, int pidfd) {
    asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, pidfd);
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    // Never a blocking wait under the run's lock: a stop signals through that lock. Where the
    // poller cannot watch a pidfd it reports it ready at once, so poll until the child has ended.
    int status = 0;
    for (;;) {
        {
            std::lock_guard lock(run->mutex);
            pid_t got = 0;
            do {
                got = ::waitpid(run->pid, &status, WNOHANG);
            } while (got < 0 && errno == EINTR);
            if (got != 0) {  // ended, or no longer ours to wait for
                run->reaped = true;
                break;
            }
        }
        co_await core::sleep_for(10ms);
    }
    core::log::debug(kTarget, "MDNS sidecar exited: {}", status_text(status));
    bool asked = false;
    {
        std::lock_guard lock(run->mutex);
        asked = run->asked;
    }
    if (!asked) co_await ended_unasked(run);
}

// A reader stops only its own run, and only while it is still the current one.
Task<void> force_stop(std::shared_ptr<Run> run) {
    auto c = co_await control().lock();
    if (c->current == run) stop_locked(*c, true, false);
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

constexpr std::string_view kMdnsAvailable = "MDNS_AVAILABLE";
constexpr std::string_view kMdnsUnavailable = "MDNS_UNAVAILABLE ";
constexpr std::string_view kNoDaemonWarning =
    "mDNS is unavailable because the Avahi daemon is not running: VRChat will not be found on its own, and the OSC "
    "server is not advertised to it. Start the daemon (sudo systemctl enable --now avahi-daemon); the README's "
    "section \"Pointing it at the game\" says more";
constexpr std::string_view kAvahiErrorWarning =
    "mDNS is unavailable because the Avahi client failed (the helper's error output says why): VRChat will not be "
    "found on its own, and the OSC server is not advertised to it";
constexpr std::string_view kBackInfo = "mDNS is available again: VRChat can be found on its own";

// A status line of the helper: the log says once that mDNS went and once that it came back.
Task<bool> take_status_line(std::string_view line) {
    const bool available = line == kMdnsAvailable;
    if (!available && !line.starts_with(kMdnsUnavailable)) co_return false;
    auto c = co_await control().lock();
    if (available) {
        if (c->mdns == Mdns::Unavailable) core::log::info(kTarget, "{}", kBackInfo);
        c->mdns = Mdns::Available;
    } else {
        if (c->mdns != Mdns::Unavailable) {
            const bool no_daemon = line.substr(kMdnsUnavailable.size()) == "NO_DAEMON";
            core::log::warn(kTarget, "{}", no_daemon ? kNoDaemonWarning : kAvahiErrorWarning);
        }
        c->mdns = Mdns::Unavailable;
    }
    co_return true;
}

// Handles one complete line; false when the reading must end.
Task<bool> take_line(const std::shared_ptr<Run>& run, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!valid_utf8(line)) {
        core::log::error(kTarget,
                         "Failed to read line from MDNS sidecar. Forcing MDNS sidecar to quit. Details: stream did not "
                         "contain valid UTF-8");
        co_await force_stop(run);
        co_return false;
    }
    if (co_await take_status_line(line)) co_return true;
    auto handle = handle_sidecar_line(std::move(line));
    co_await std::move(handle);
    co_return true;
}

Task<void> stdout_reader(std::shared_ptr<Run> run, int fd) {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
    std::string pending;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        pending.append(chunk.data(), n);
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!co_await take_line(run, std::move(line))) co_return;
        }
        if (ec == asio::error::eof) {
            if (!pending.empty()) co_await take_line(run, std::move(pending));
            co_return;
        }
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            core::log::error(kTarget,
                             "Failed to read line from MDNS sidecar. Forcing MDNS sidecar to quit. Details: {}",
                             ec.message());
            co_await force_stop(run);
            co_return;
        }
    }
}

}  // namespace

Task<core::Result<void, OSCQueryInitError>> set_sidecar_exe_path(std::string path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        co_return core::Err{OSCQueryInitError::MDNSExecutableNotFound};
    auto c = co_await control().lock();
    c->exe_path = std::move(path);
    co_return core::Result<void, OSCQueryInitError>{};
}

Task<core::Status> sidecar_enable_discovery() {
    auto c = co_await control().lock();
    c->discovery_enabled = true;
    co_return start_locked(*c);
}

Task<core::Status> sidecar_advertise(std::uint16_t osc_port, std::uint16_t http_port, std::string service_name) {
    auto c = co_await control().lock();
    c->osc_port = osc_port;
    c->http_port = http_port;
    c->service_name = std::move(service_name);
    c->advertise_enabled = true;
    co_return start_locked(*c);
}

Task<core::Status> sidecar_unadvertise() {
    auto c = co_await control().lock();
    c->osc_port.reset();
    c->http_port.reset();
    c->service_name.reset();
    c->advertise_enabled = false;
    co_return start_locked(*c);
}

Task<void> sidecar_shutdown() {
    std::shared_ptr<Run> run;
    {
        auto c = co_await control().lock();
        c->shut_down = true;
        run = c->current;
        stop_locked(*c, false, true);
    }
    // The helper gets the stop's grace period to withdraw its services; then it is killed.
    if (run) {
        const auto deadline = std::chrono::steady_clock::now() + sidecar_kill_delay.get();
        while (!run->ended() && std::chrono::steady_clock::now() < deadline) co_await core::sleep_for(10ms);
        run->signal(SIGKILL);
    }
    co_await tasks().stop(200ms);
}

}  // namespace lullmerevr_oscquery
