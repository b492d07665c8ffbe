#pragma once
// Hands work to the main thread, the only one that touches GTK and WebKit. Runs at once when
// called on the main thread.
#include <glib.h>

#include <functional>

#include "shell/callbacks.hpp"

namespace quelmo::shell {

inline void on_main_thread(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quelmo::shell
