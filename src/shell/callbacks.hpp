#pragma once
// Callbacks from GLib, GTK and WebKit run on the main thread inside C frames, which an
// exception must never cross. A panic there takes the main thread's panic path at once.
#include <exception>
#include <type_traits>

#include "core/panic.hpp"

namespace quelmo::shell {

template <class F>
std::invoke_result_t<F&> guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        core::end_with_main_thread_panic(std::current_exception());
    }
}

}  // namespace quelmo::shell
