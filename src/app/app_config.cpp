/*
 * Builds the fixed application context: product name, version and identifier, plus a main window
 * that loads index.html at a fixed size, frameless and transparent, and is neither resizable nor
 * maximizable.
 */
#include "app/app_config.hpp"

#include "core/paths.hpp"

namespace quelmo::app {

shell::AppContext generate_app_context() {
    shell::AppContext context;
    context.product_name = std::string(kProductName);
    context.version = kAppVersion;
    context.identifier = core::kAppIdentifier;
    shell::WindowConfig& main = context.main_window;
    main.label = "main";
    main.url = "index.html";
    main.title = std::string(kProductName);
    // The product name and version are joined by a slash, then followed by a parenthesised site
    // address.
    main.user_agent = std::string(kProductName) + "/" + kAppVersion + " (https://quelmo.app)";
    main.width = 544;
    main.height = 848;
    main.decorations = false;
    main.transparent = true;
    main.resizable = false;
    main.maximizable = false;
    return context;
}

}  // namespace quelmo::app
