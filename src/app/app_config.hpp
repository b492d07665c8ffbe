#pragma once
// The application's fixed configuration, built once at start on a thread of its own.
#include <string>
#include <string_view>

namespace quelmo::app {

inline constexpr std::string_view kProductName = "Quelmo";
inline constexpr std::string_view kProductDescription =
    "Walk on your treadmill, move in virtual reality.";
inline constexpr const char* kAppVersion = QUELMO_VERSION;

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

/// Builds the fixed configuration.
AppContext generate_app_context();

/// Stack of the thread that builds the configuration.
inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;

}  // namespace quelmo::app
