#pragma once
// The application's fixed configuration as the shell reads it: identity and the main window.
// The application builds it once at start; nothing changes it afterwards.
#include <string>

namespace quelmo::shell {

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    std::string user_agent;
    int width = 0;
    int height = 0;
    /// 0: no minimum of the user's own resizing.
    int min_width = 0;
    int min_height = 0;
    /// Placed in the middle of the screen when first shown; else the system places it.
    bool center = false;
    /// The label of the window that owns this one: kept above it, and closed with it.
    std::string parent;
    /// "dark" asks the window manager for the dark variant of the frame; empty or "light": the default.
    std::string theme;
    bool decorations = true;
    bool transparent = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowConfig main_window;
};

}  // namespace quelmo::shell
