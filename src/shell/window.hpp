#pragma once
// One window of the shell with its web view. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

#include "app/app_config.hpp"

namespace quelmo::shell {

struct ShellWindow {
    std::uint64_t id = 0;
    app::WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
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

}  // namespace quelmo::shell
