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
