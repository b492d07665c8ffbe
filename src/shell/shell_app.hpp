#pragma once
// The shell's application handle and its windows. The AppHandle operations may be called from
// any thread; everything else runs on the main thread.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.hpp"
#include "core/app_handle.hpp"
#include "core/commands.hpp"
#include "shell/window.hpp"

namespace quelmo::shell {

/// Sent to a window's page when the window is asked to close and the page listens for it;
/// the page then closes the window itself, or keeps it open.
inline constexpr std::string_view kCloseRequestedEvent = "quelmo://close-requested";

class ShellApp final : public core::AppHandle, public std::enable_shared_from_this<ShellApp> {
public:
    ShellApp(const app::AppContext& context, const core::Dispatcher& dispatcher, bool automation);
    ~ShellApp() override;

    std::string version() const override { return context_.version; }
    std::string emit(std::string_view wire_name, const std::string& payload_json) override;
    bool open_devtools(std::string_view window_label) override;
    void request_exit(int code) override;

    const app::AppContext& context() const { return context_; }
    int exit_code() const { return exit_code_.value_or(0); }
    bool restart_requested() const { return restart_requested_; }
    void request_restart();

    ShellWindow* create_window(const app::WindowConfig& config);
    ShellWindow* find(std::string_view label);
    /// Delivers an event to one window's page when it listens for the name.
    void deliver(ShellWindow& window, std::string_view name, const std::string& payload_json);
    /// Asks a window to close: its page decides when it listens for close requests.
    void request_close(ShellWindow& window);
    void toggle_devtools(ShellWindow& window);

    // Signal entry points (main thread).
    void on_page_message(std::uint64_t window_id, const std::string& text);
    void on_window_destroyed(std::uint64_t window_id);
    WebKitWebView* automation_view();

    ShellWindow* find_by_id(std::uint64_t id);

private:
    void answer(std::uint64_t window_id, std::uint64_t request_id, bool resolved, const core::Json& value);
    void quit(int code);

    app::AppContext context_;
    const core::Dispatcher& dispatcher_;
    bool automation_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::uint64_t next_window_id_ = 1;
    std::optional<int> exit_code_;
    bool restart_requested_ = false;
    bool quitting_ = false;
    // Labels of the open windows, for callers off the main thread.
    mutable std::mutex labels_mutex_;
    std::vector<std::string> labels_;
};

}  // namespace quelmo::shell
