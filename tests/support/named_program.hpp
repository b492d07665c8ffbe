#pragma once
// Test helper: a real process running under a chosen name (a copy of sleep in a folder of its
// own), for what looks for programs by name in the process list.
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace quelmo::test {

class NamedProgram {
public:
    explicit NamedProgram(const std::string& name);
    ~NamedProgram();  // ends it and removes the copy
    NamedProgram(const NamedProgram&) = delete;
    NamedProgram& operator=(const NamedProgram&) = delete;

    /// Ends the process (it is reaped); `start` runs it again.
    void stop();
    void start();

private:
    std::filesystem::path dir_;
    std::filesystem::path program_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace quelmo::test
