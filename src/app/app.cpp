#include "app/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "app/app_config.hpp"
#include "app/cli.hpp"
#include "app/modules.hpp"
#include "core/panic.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/way_out.hpp"
#include "platform/desktop/session_bus.hpp"
#include "platform/process/spawn.hpp"
#include "platform/usage_events/usage_events.hpp"
#include "shell/shell.hpp"

namespace quelmo::app {
namespace {

constexpr std::string_view kTarget = "quelmo_lib";

core::Task<void> app_setup_task(std::shared_ptr<core::AppHandle> app) {
    if (core::is_beta_version(app->version())) {
        if (!app->open_devtools("main")) core::panic("no main window");
    }
    co_await core::start_modules(modules());
    platform::UsageEvents::instance().record("app_started", core::Json{{"flavour", "Release"}});
}

// Builds the fixed configuration on a thread with an 8 MiB stack, as deep initialisation
// needs; a panic there ends the process with 101.
shell::AppContext build_context_on_own_thread() {
    struct Job {
        std::optional<shell::AppContext> context;
        bool panicked = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStackSize);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), "ctx-generator");
        try {
            j->context = generate_app_context();
        } catch (...) {
            const auto info = core::panic_info(std::current_exception());
            core::print_standard_panic_message(info);
            j->panicked = true;
        }
        return nullptr;
    };
    const int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) core::panic("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (job.panicked) {
        std::fprintf(stderr, "the generated application context panicked during creation\n");
        std::fflush(nullptr);
        std::_Exit(core::kExitCodePanic);
    }
    return std::move(*job.context);
}

// Starts this program again with the same options, once the running one has let go of its
// devices and its instance lock. After an update `installed` names the new program: the path of
// this process (/proc/self/exe) then names the replaced file.
void relaunch(int argc, const char* const* argv, const std::optional<std::string>& installed) {
    std::error_code ec;
    const auto program =
        installed ? std::filesystem::path(*installed) : std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    std::vector<std::string> args{program.string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    if (auto started = platform::process::start_detached({.argv = args}); !started)
        std::fprintf(stderr, "the program could not be started again: %s\n", started.error().c_str());
}

// The halts side by side, so that no belt waits for another module, then the stops in reverse
// order, each within its limit.
core::Task<void> halt_then_stop() {
    co_await core::halt_modules(modules(), kHaltLimit);
    co_await core::stop_modules(modules());
}

// The longest the way out may take when every module runs to its limit; past it, the exit goes
// on even if the run time itself no longer makes progress.
std::chrono::milliseconds shut_down_limit() {
    std::chrono::milliseconds total = kHaltLimit + std::chrono::seconds(1);
    for (const core::Module& module : modules()) total += module.stop_limit;
    return total;
}

}  // namespace

void setup_app(core::log::Level level, core::EventRegistry registry, std::shared_ptr<core::AppHandle> app) {
    core::log::info(kTarget, "Log Level set to: {}", core::log::level_name(level));
    if (!core::global_app_handle().set(app)) core::panic("the global app handle was already set");
    core::mount_event_registry(std::move(registry));

    std::promise<std::exception_ptr> finished;
    auto outcome = finished.get_future();
    core::spawn(app_setup_task(app), [&finished](std::exception_ptr error) { finished.set_value(error); });
    if (std::exception_ptr error = outcome.get()) {
        std::fprintf(stderr, "Error during application setup: task panicked with message \"%s\"\n",
                     core::panic_info(error).message.c_str());
        std::fflush(stderr);
        app->request_exit(kExitCodeSetupFailed);
    }
}

void shut_down_modules() {
    // Also the way out of a panic and of a lost display, which come by no other door.
    core::begin_way_out(core::WayOut::Exit);
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    core::spawn(halt_then_stop(), [stopped](std::exception_ptr) { stopped->set_value(); });
    if (done.wait_for(shut_down_limit()) != std::future_status::ready)
        core::log::warn(kTarget, "The modules did not stop in time; ending without them");
}

void on_exit() {
    platform::UsageEvents::instance().record("app_exited");
    platform::UsageEvents::instance().send_now();
}

int run(int argc, const char* const* argv) {
    shell::catch_termination_signals();
    auto parsed = parse_command_line(argc, argv);
    if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
    const QuelmoArgs args = std::get<QuelmoArgs>(parsed);
    const core::log::Level level = args.debug ? core::log::Level::Debug : core::log::Level::Info;

    core::EventRegistry registry = build_event_registry();
    dispatcher();
    const shell::AppContext context = build_context_on_own_thread();

    if (std::string failure = core::log::init(level, core::app_log_dir()); !failure.empty())
        core::panic("logging could not be set up: " + failure);
    core::install_panic_reporting(platform::UsageEvents::record_panic);
    core::set_main_thread_panic_cleanup(shut_down_modules);
    platform::UsageEvents::instance().start_periodic_send();

    const shell::ShellEnd end = shell::run_shell(shell::ShellSetup{
        .context = context,
        .dispatcher = dispatcher(),
        .args = std::vector<std::string>(argv, argv + argc),
        .on_ready =
            [level, registry = std::move(registry)](std::shared_ptr<core::AppHandle> app) mutable {
                setup_app(level, std::move(registry), std::move(app));
            },
        .halt_devices = [] { return core::halt_modules(modules(), kHaltLimit); },
        .shut_down = shut_down_modules,
    });
    if (end.handed_over) return 0;
    shut_down_modules();
    // Nothing calls on the session bus any more: its loop stops before the process ends.
    platform::desktop::close_session_bus();
    on_exit();
    if (end.restart_requested) relaunch(argc, argv, end.restart_program);
    // The modules have stopped; the run time's workers and the web engine's threads are not
    // awaited: the process ends here without running static destructors under their feet.
    std::fflush(nullptr);
    std::_Exit(end.exit_code);
}

}  // namespace quelmo::app
