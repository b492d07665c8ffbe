#include <exception>

#include "app/app.hpp"
#include "core/panic.hpp"

int main(int argc, char** argv) {
    try {
        return quelmo::app::run(argc, argv);
    } catch (...) {
        // A panic on the main thread ends the process with 101.
        quelmo::core::end_with_main_thread_panic(std::current_exception());
    }
}
