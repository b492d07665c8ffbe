#include "support/xvfb_display.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "support/child_process.hpp"

namespace quelmo::test {

XvfbDisplay::XvfbDisplay() {
    // Xvfb picks a free display number and writes it to the given descriptor (its stdout here).
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen",
                                                                      "0", "1024x900x24", "-nolisten", "tcp"});
    auto number = server_->read_line(std::chrono::seconds(20));
    if (!number || number->empty()) ADD_FAILURE() << "Xvfb did not start: " << server_->read_stderr();
    name_ = ":" + number.value_or("");
}

XvfbDisplay::~XvfbDisplay() {
    server_->signal(SIGTERM);
    server_->wait(std::chrono::seconds(10));
}

}  // namespace quelmo::test
