// panic-probe: a small program on the real run time for panic-reporting tests.
//   panic-probe task       a task panics while a heartbeat task keeps printing "tick N"
//   panic-probe main       the main thread panics
//   panic-probe callback   a GLib callback on the main thread panics
// On the main thread the program's cleanup prints "cleanup ran".
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"
#include "platform/usage_events/usage_events.hpp"
#include "shell/callbacks.hpp"

using namespace quelmo;

int main(int argc, char** argv) {
    core::install_panic_reporting(platform::UsageEvents::record_panic);
    core::set_main_thread_panic_cleanup([] {
        std::printf("cleanup ran\n");
        std::fflush(stdout);
    });
    const std::string_view mode = argc > 1 ? argv[1] : "task";
    try {
        if (mode == "main") core::panic("probe main panic");
        if (mode == "callback") {
            g_idle_add(
                [](gpointer) -> gboolean {
                    shell::guarded([] { core::panic("probe callback panic"); });
                    return G_SOURCE_REMOVE;
                },
                nullptr);
            g_main_loop_run(g_main_loop_new(nullptr, FALSE));
        }
        core::spawn([]() -> core::Task<void> {
            co_await core::sleep_for(std::chrono::milliseconds(100));
            core::panic("probe task panic");
        }());
        core::spawn([]() -> core::Task<void> {
            for (int i = 0;; ++i) {
                std::printf("tick %d\n", i);
                std::fflush(stdout);
                co_await core::sleep_for(std::chrono::milliseconds(200));
            }
        }());
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        for (const auto& event : platform::UsageEvents::instance().queued())
            std::printf("usage event %s\n", core::json_text(event["event"]).c_str());
        std::fflush(stdout);
        std::_Exit(0);
    } catch (...) {
        core::end_with_main_thread_panic(std::current_exception());
    }
}
