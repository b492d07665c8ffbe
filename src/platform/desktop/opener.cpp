#include "platform/desktop/opener.hpp"

#include "platform/process/spawn.hpp"

namespace quelmo::platform::desktop {

core::Status open_with_system(const std::string& address) {
    // Whatever the opened program prints stays out of our standard output, the log's.
    return process::start_detached({.argv = {"xdg-open", address}, .null_stdout = true});
}

}  // namespace quelmo::platform::desktop
