#pragma once
// The running shell: the application handle that the native side holds, its windows and the
// bridge to their pages. The AppHandle operations may be called from any thread; everything
// else runs on the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/main_page_holds.hpp"
#include "shell/windows.hpp"

namespace quelmo::shell {

/// Sent to a window's page when the window is asked to close and the page listens for it;
/// the page then closes the window itself, or keeps it open.
inline constexpr std::string_view kCloseRequestedEvent = "quelmo://close-requested";

class ShellApp final : public core::AppHandle, public std::enable_shared_from_this<ShellApp> {
public:
    /// `halt_devices` runs when the main window is asked to close and when a page is lost with
    /// its web process, before the page loads again; none halts nothing.
    ShellApp(const AppContext& context, const core::Dispatcher& dispatcher, bool automation,
             std::function<core::Task<void>()> halt_devices = {});

    std::string version() const override { return context_.version; }
    std::string emit(std::string_view wire_name, const std::string& payload_json) override;
    bool open_devtools(std::string_view window_label) override;
    void request_exit(int code) override;

    const AppContext& context() const { return context_; }
    Windows& windows() { return windows_; }
    Bridge& bridge() { return bridge_; }

    /// Asks a window to close: its page decides when it listens for close requests.
    void request_close(ShellWindow& window);
    /// The calling page kept its window open after a close request (a quit task asked it to):
    /// the way out that the request began ends. Taken only from the main window's page that was
    /// asked to close, while that close is under way; false otherwise, changing nothing.
    bool close_kept_open(const ShellWindow& caller);
    /// Ends the loop; the program starts again once it has stopped.
    void request_restart();
    int exit_code() const { return exit_code_.value_or(0); }
    bool restart_requested() const { return restart_requested_; }
    /// Ends the loop; then `program` (an update just installed) starts with the same arguments.
    void request_relaunch(std::filesystem::path program);
    const std::optional<std::filesystem::path>& relaunch_program() const { return relaunch_program_; }

private:
    bool ask_page_to_close(ShellWindow& window);
    void on_page_lost(ShellWindow& window, WebKitWebProcessTerminationReason reason);
    void on_page_committed(ShellWindow& window);
    void quit(int code);

    AppContext context_;
    Windows windows_;
    Bridge bridge_;
    std::function<core::Task<void>()> halt_devices_;
    std::optional<int> exit_code_;
    bool restart_requested_ = false;
    std::optional<std::filesystem::path> relaunch_program_;
    bool quitting_ = false;
    MainPageHolds main_page_holds_;
};

}  // namespace quelmo::shell
