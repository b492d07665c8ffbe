#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app.hpp"
#include "core/panic.hpp"

int main(int argc, char** argv) {
    try {
        return quelmo::app::run(argc, argv);
    } catch (...) {
        // A panic on the main thread ends the process.
        const auto info = quelmo::core::panic_info(std::current_exception());
        quelmo::core::report_panic(info);
        std::this_thread::sleep_for(quelmo::core::kPanicMessageDelay);
        quelmo::core::print_standard_panic_message(info);
        return quelmo::core::kExitCodePanic;
    }
}
