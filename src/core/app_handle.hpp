#pragma once
// The application handle: the native side's way to the running application (windows, event
// delivery, version). The desktop shell provides one; tools without a window provide their own.
// Stored once by the setup step in the global cell and never cleared.
#include <memory>
#include <string>
#include <string_view>

#include "core/cells.hpp"

namespace quelmo::core {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    /// The application's version text.
    virtual std::string version() const = 0;
    /// Delivers an event's JSON text to the listeners of every webview. Returns an empty text,
    /// or a description of the failure. Must not block on the UI.
    virtual std::string emit(std::string_view wire_name, const std::string& payload_json) = 0;
    /// Opens the developer tools of the window with that label; false when there is none.
    virtual bool open_devtools(std::string_view window_label) = 0;
    /// Asks the event loop to end with this exit code.
    virtual void request_exit(int code) = 0;
};

SetOnce<std::shared_ptr<AppHandle>>& global_app_handle();

/// True when the version text contains "beta" (case-sensitive): a test build.
inline bool is_beta_version(std::string_view version) { return version.find("beta") != std::string_view::npos; }

}  // namespace quelmo::core
