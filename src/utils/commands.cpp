/*
 * Registers two UI commands with the dispatcher. One hands a path to the platform's file-manager
 * reveal; the other opens developer tools for a labelled window, but only in a beta build. Both
 * answer success whatever happens further down.
 */
#include "utils/commands.hpp"

#include "app/app.hpp"
#include "core/app_handle.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "platform/file_manager/reveal.hpp"

namespace quelmo::utils {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::utils::commands";
using core::ArgType;
using core::CommandArgs;
using core::CommandOutcome;
using core::Task;

Task<CommandOutcome> show_path_in_file_manager(const CommandArgs& args) {
    const std::string path = args.text("path");
    core::log::debug(kTarget, "show_path_in_file_manager: {}", path);
    // Only an absolute path is handed on; the outcome of the reveal is not reported.
    platform::reveal_in_file_manager(path);
    co_return CommandOutcome::ok();
}

Task<CommandOutcome> open_devtools_for_window(const CommandArgs& args) {
    const auto* app = core::global_app_handle().get();
    // A missing app handle is treated as a broken process rather than a rejected command, so the
    // process panics instead of answering.
    if (app == nullptr) core::panic("open_devtools_for_window: Failed to get global app handle");
    // Outside a beta version the request is silently ignored and the command still answers ok.
    if (app::is_beta_version((*app)->version())) (*app)->open_devtools(args.text("windowLabel"));
    co_return CommandOutcome::ok();
}

}  // namespace

std::vector<core::Command> commands() {
    return {
        {"open_devtools_for_window", {{"windowLabel", ArgType::Text}}, open_devtools_for_window},
        {"show_path_in_file_manager", {{"path", ArgType::Text}}, show_path_in_file_manager},
    };
}

}  // namespace quelmo::utils
