#pragma once
// The shell's windows: one GTK window with one web view each, found by label. Main thread
// only, except `has_label`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"

namespace quelmo::shell {

struct ShellWindow {
    std::uint64_t id = 0;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    /// Counts the pages the view has shown: a new page starts its request ids at 1 again, so
    /// an answer goes only to the page that asked.
    std::uint64_t page = 0;
    /// Listener counts of the page by event name; reset when a new page is committed.
    std::map<std::string, int, std::less<>> listeners;
    /// The last mouse press in the web view, which a drag started by the page continues.
    struct Press {
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    } last_press;
    bool closing_confirmed = false;

    bool has_listener(std::string_view event) const {
        auto it = listeners.find(event);
        return it != listeners.end() && it->second > 0;
    }
};

/// What the windows report to their owner, on the main thread.
struct WindowHooks {
    /// A request text that the window's page posted.
    std::function<void(ShellWindow&, const std::string& text)> page_message;
    /// The user asked to close the window. True when the page was asked instead (it then
    /// closes the window itself, or keeps it).
    std::function<bool(ShellWindow&)> close_requested;
    /// The window is gone.
    std::function<void(std::uint64_t id, const std::string& label)> destroyed;
    /// The page ended with its web process (a crash, say); the view shows nothing until it
    /// loads again.
    std::function<void(ShellWindow&, WebKitWebProcessTerminationReason reason)> page_lost;
    /// A new page has begun to load in the window (after a reload too); may be empty.
    std::function<void(ShellWindow&)> page_committed;
};

class Windows {
public:
    /// `automation`: the program was started by WebKitWebDriver, which may drive the main view.
    Windows(bool automation, WindowHooks hooks);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    /// Creates and loads a window, and shows it when the configuration says visible; null when
    /// the label is taken or the parent it names is not open.
    ShellWindow* create(const WindowConfig& config);
    ShellWindow* find(std::string_view label);
    ShellWindow* find(std::uint64_t id);
    const std::vector<std::unique_ptr<ShellWindow>>& all() const { return windows_; }

    /// Destroys the window without asking its page.
    void destroy(ShellWindow& window);
    /// Loads the window's page again.
    void reload(ShellWindow& window);
    void show_devtools(ShellWindow& window);
    void toggle_devtools(ShellWindow& window);

    /// Whether a window with this label is open; from any thread.
    bool has_label(std::string_view label) const;

private:
    friend struct WindowSignals;
    void forget(std::uint64_t id);

    bool automation_;
    WindowHooks hooks_;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::uint64_t next_id_ = 1;
    mutable std::mutex labels_mutex_;
    std::vector<std::string> labels_;
};

}  // namespace quelmo::shell
