// The one table of plug-in operations: each plug-in's list, in this order.
#include <vector>

#include "shell/plugins/plugin.hpp"

// The order of this list is the table's order, and find_plugin_operation searches in that order.
#define QUELMO_PLUGINS(X) \
    X(app)                \
    X(event)              \
    X(dialog)             \
    X(fs)                 \
    X(http)               \
    X(log)                \
    X(notification)       \
    X(opener)             \
    X(os)                 \
    X(path)               \
    X(process)            \
    X(updater)            \
    X(websocket)          \
    X(webview)            \
    X(window)             \
    X(facts)              \
    X(unsupported)

namespace quelmo::shell::plugins {

// Declares each plug-in's name##_operations(), which its own file defines.
#define QUELMO_DECLARE_PLUGIN(name) std::vector<PluginOperation> name##_operations();
QUELMO_PLUGINS(QUELMO_DECLARE_PLUGIN)
#undef QUELMO_DECLARE_PLUGIN

std::span<const PluginOperation> plugin_operations() {
    // Built once, on the first call; C++ makes the initialisation of a function-local static run
    // only once even across threads. The span returned points into it for the life of the program.
    static const std::vector<PluginOperation> table = [] {
        std::vector<PluginOperation> all;
#define QUELMO_APPEND_PLUGIN(name) \
    for (auto& operation : name##_operations()) all.push_back(std::move(operation));
        QUELMO_PLUGINS(QUELMO_APPEND_PLUGIN)
#undef QUELMO_APPEND_PLUGIN
        return all;
    }();
    return table;
}

const PluginOperation* find_plugin_operation(std::string_view name) {
    // Linear search; with duplicate names only the first entry in table order is ever found.
    for (const PluginOperation& operation : plugin_operations())
        if (operation.name == name) return &operation;
    return nullptr;
}

}  // namespace quelmo::shell::plugins
