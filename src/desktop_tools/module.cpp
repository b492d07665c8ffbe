// What the page asks of the desktop: reveal a path in the file manager, open a window's
// developer tools.
#include "core/module.hpp"

#include "core/app_handle.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/desktop/reveal.hpp"

namespace quelmo::desktop_tools {
namespace {

// The log target keeps the module's first name: log readers and their filters know it.
constexpr std::string_view kTarget = "quelmo_lib::utils::commands";
using core::Task;

Task<void> show_path_in_file_manager(std::string path) {
    core::log::debug(kTarget, "show_path_in_file_manager: {}", core::escape_str(path));
    // The answer does not wait for the file manager, and its outcome is not reported.
    auto reveal = platform::desktop::reveal_in_file_manager(std::move(path));
    co_await std::move(reveal);
}

Task<void> open_devtools_for_window(std::string window_label) {
    const auto* app = core::global_app_handle().get();
    if (app == nullptr) core::panic("open_devtools_for_window: Failed to get global app handle");
    if (core::is_beta_version((*app)->version())) (*app)->open_devtools(window_label);
    co_return;
}

}  // namespace

core::Module module() {
    using core::arg;
    using core::command;
    return {
        .name = "desktop_tools",
        .commands =
            {
                command("open_devtools_for_window", open_devtools_for_window, arg<std::string>("windowLabel")),
                command("show_path_in_file_manager", show_path_in_file_manager, arg<std::string>("path")),
            },
    };
}

}  // namespace quelmo::desktop_tools
