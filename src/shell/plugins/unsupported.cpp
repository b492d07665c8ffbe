// Plug-in groups the page may call but that have no use and no meaning on this platform: they
// answer "<operation> is not supported on this platform".
#include "shell/plugins/operation.hpp"
#include "shell/plugins/plugin.hpp"

namespace quelmo::shell::plugins {

std::vector<PluginOperation> unsupported_operations() {
    static constexpr std::string_view kNames[] = {
        // Application events (run events of other systems).
        "plugin:app|register_listener",
        "plugin:app|remove_listener",
        // Images.
        "plugin:image|new",
        "plugin:image|from_bytes",
        "plugin:image|from_path",
        "plugin:image|size",
        "plugin:image|rgba",
        // Menus.
        "plugin:menu|new",
        "plugin:menu|append",
        "plugin:menu|prepend",
        "plugin:menu|insert",
        "plugin:menu|remove",
        "plugin:menu|remove_at",
        "plugin:menu|items",
        "plugin:menu|get",
        "plugin:menu|popup",
        "plugin:menu|create_default",
        "plugin:menu|set_as_app_menu",
        "plugin:menu|set_as_window_menu",
        "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|text",
        "plugin:menu|set_text",
        "plugin:menu|is_enabled",
        "plugin:menu|set_enabled",
        "plugin:menu|set_accelerator",
        "plugin:menu|is_checked",
        "plugin:menu|set_checked",
        "plugin:menu|set_icon",
        // Tray icons.
        "plugin:tray|new",
        "plugin:tray|get_by_id",
        "plugin:tray|remove_by_id",
        "plugin:tray|set_icon",
        "plugin:tray|set_menu",
        "plugin:tray|set_tooltip",
        "plugin:tray|set_title",
        "plugin:tray|set_visible",
        "plugin:tray|set_temp_dir_path",
        "plugin:tray|set_icon_as_template",
        "plugin:tray|set_show_menu_on_left_click",
        // Handles of images and updates: none are ever handed out.
        "plugin:resources|close",
        // Usage records: the page records none.
        "plugin:usage|record",
    };
    std::vector<PluginOperation> table;
    for (std::string_view name : kNames) table.push_back(unsupported(name));
    return table;
}

}  // namespace quelmo::shell::plugins
