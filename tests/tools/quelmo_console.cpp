// quelmo-console: the core without a window, driven through standard input and output, for
// integration tests of every module.
//
// In:  one JSON object per line: {"cmd": "<name>", "args": {...}}  ("bytes": [..] instead of
//      "args" sends a byte-buffer payload). {"panic": "<text>"} panics on the main thread, which
//      halts and stops the modules and ends the process with 101, as the program does.
//      SIGTERM, SIGINT and SIGHUP halt and stop the modules and end it with 0, as the program does.
// Out: one JSON object per line: {"result": v} or {"error": v} per command, in the order the
//      commands were read, and {"event": "<wire name>", "payload": v} for every event as it is
//      sent. Log lines go to standard error. Ends at end of input after the last answer.
// Options: --debug (Debug log level); --list prints the command table, the event names and a
// sample payload of each event as one JSON object and ends. QUELMO_CONSOLE_VERSION overrides the version text,
// QUELMO_CONSOLE_WORKERS the run time's worker count, QUELMO_CONSOLE_USAGE_INTERVAL_MS the
// interval of the background usage-events send.
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/app_config.hpp"
#include "app/modules.hpp"
#include "core/commands.hpp"
#include "core/json_forms.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "event_samples.hpp"
#include "platform/usage_events/usage_events.hpp"

namespace {

using quelmo::core::Json;

std::mutex g_out_mutex;

void write_line(const Json& object) {
    const std::string text = quelmo::core::json_text(object);
    std::lock_guard lock(g_out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class ConsoleApp final : public quelmo::core::AppHandle {
public:
    std::string version() const override {
        const char* override_version = std::getenv("QUELMO_CONSOLE_VERSION");
        return override_version != nullptr ? override_version : quelmo::app::kAppVersion;
    }
    std::string emit(std::string_view wire_name, const std::string& payload_json) override {
        write_line(Json{{"event", std::string(wire_name)}, {"payload", Json::parse(payload_json)}});
        return {};
    }
    bool open_devtools(std::string_view window_label) override {
        if (window_label != "main") return false;
        write_line(Json{{"devtools", std::string(window_label)}});
        return true;
    }
    void request_exit(int code) override {
        std::fflush(stdout);
        std::_Exit(code);
    }
};

// Answers leave in the order the commands came in, whatever order they finish in.
class OrderedAnswers {
public:
    std::size_t reserve() {
        std::lock_guard lock(mutex_);
        slots_.emplace_back();
        return first_ + slots_.size() - 1;
    }
    void fill(std::size_t index, Json answer) {
        std::lock_guard lock(mutex_);
        slots_[index - first_] = std::move(answer);
        while (!slots_.empty() && slots_.front()) {
            write_line(*slots_.front());
            slots_.pop_front();
            ++first_;
        }
        cv_.notify_all();
    }
    void wait_all() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return slots_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::optional<Json>> slots_;
    std::size_t first_ = 0;
};

// {"commands": [{"name", "args": [{"key", "type"}]}], "events": [wire names], "event_samples":
// {wire name: payload}}, in table order.
Json catalogue() {
    Json commands = Json::array();
    for (const auto& command : quelmo::app::dispatcher().table()) {
        Json args = Json::array();
        for (const auto& arg : command.args)
            args.push_back(Json{{"key", std::string(arg.key)}, {"type", arg.describe()}});
        commands.push_back(Json{{"name", std::string(command.name)}, {"args", std::move(args)}});
    }
    Json events = Json::array();
    const auto registry = quelmo::app::build_event_registry();
    for (auto name : registry.names()) events.push_back(std::string(name));
    return Json{{"commands", std::move(commands)},
                {"events", std::move(events)},
                {"event_samples", quelmo::tools::event_samples()}};
}

// The program's way out on a termination signal. The wait is Asio's, a handler that only wakes
// the run time (no thread blocks the signals); the blocking shut-down runs on a thread of its own.
void take_the_way_out_on_signals() {
    static std::promise<void> signalled;
    static boost::asio::signal_set signals(quelmo::core::executor(), SIGTERM, SIGINT, SIGHUP);
    signals.async_wait([](const boost::system::error_code& error, int) {
        if (!error) signalled.set_value();
    });
    std::thread([] {
        signalled.get_future().wait();
        quelmo::app::shut_down_modules();
        // Not fflush(nullptr): the main thread holds standard input's lock while it reads.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }).detach();
}

// One line of standard input; false at its end. A signal that interrupts the read (the handler
// above is not restarted) is no end: the read goes on.
bool read_line(std::string& line) {
    for (;;) {
        if (std::getline(std::cin, line)) return true;
        if (!std::ferror(stdin) || std::feof(stdin)) return false;
        std::clearerr(stdin);
        std::cin.clear();
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quelmo;
    bool debug = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option(argv[i]);
        if (option == "--debug") debug = true;
        if (option == "--list") {
            write_line(catalogue());
            return 0;
        }
    }
    if (const char* workers = std::getenv("QUELMO_CONSOLE_WORKERS")) core::set_worker_count(std::stoul(workers));
    if (const char* interval = std::getenv("QUELMO_CONSOLE_USAGE_INTERVAL_MS"))
        platform::usage_send_interval.set(std::chrono::milliseconds(std::stol(interval)));
    const auto level = debug ? core::log::Level::Debug : core::log::Level::Info;
    core::log::init_stderr_only(level);
    core::install_panic_reporting(platform::UsageEvents::record_panic);
    core::set_main_thread_panic_cleanup(app::shut_down_modules);
    platform::UsageEvents::instance().start_periodic_send();
    take_the_way_out_on_signals();

    const core::Dispatcher& dispatcher = app::dispatcher();
    app::setup_app(level, app::build_event_registry(), std::make_shared<ConsoleApp>());

    OrderedAnswers answers;
    std::string line;
    while (read_line(line)) {
        if (line.empty()) continue;
        const std::size_t slot = answers.reserve();
        Json request = Json::parse(line, nullptr, false);
        if (request.is_object() && request.contains("panic")) {
            try {
                const Json& text = request["panic"];
                core::panic(text.is_string() ? text.get<std::string>() : text.dump());
            } catch (...) {
                core::end_with_main_thread_panic(std::current_exception());
            }
        }
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answers.fill(slot, Json{{"error", "invalid request line"}});
            continue;
        }
        const std::string name = request["cmd"].get<std::string>();
        core::CommandPayload payload = request.value("args", Json::object());
        if (request.contains("bytes")) payload = request["bytes"].get<std::vector<std::uint8_t>>();
        auto respond = [&answers, slot](bool resolved, const Json& value) {
            answers.fill(slot, Json{{resolved ? "result" : "error", value}});
        };
        if (!dispatcher.dispatch(name, std::move(payload), respond))
            answers.fill(slot, Json{{"error", core::Dispatcher::not_found_text(name)}});
    }
    answers.wait_all();
    std::fflush(stdout);
    std::fflush(stderr);
    // Module tasks run forever; end without tearing them down.
    std::_Exit(0);
}
