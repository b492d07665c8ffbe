#include "shell/opener.hpp"

#include <glib.h>

namespace quelmo::shell {

std::string open_with_system(const std::string& address) {
    // An argument vector, never a shell string: the address cannot become a command.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL);
    if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) return {};
    std::string failure = error->message;
    g_error_free(error);
    return failure;
}

}  // namespace quelmo::shell
