/*
 * Gives tests a live process under a chosen name by copying /bin/sleep into a fresh temporary
 * folder under that name and running it for 600 seconds as a ChildProcess. stop and start can
 * cycle it; start does nothing while it runs.
 */
#include "support/named_program.hpp"

#include <csignal>
#include <cstdlib>

namespace quelmo::test {

namespace fs = std::filesystem;

NamedProgram::NamedProgram(const std::string& name) {
    char tmpl[] = "/tmp/quelmo-program-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    program_ = dir_ / name;
    fs::copy_file("/bin/sleep", program_);
    start();
}

NamedProgram::~NamedProgram() {
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void NamedProgram::start() {
    if (!process_) process_ = std::make_unique<ChildProcess>(std::vector<std::string>{program_.string(), "600"});
}

void NamedProgram::stop() {
    if (!process_) return;
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(5));
    process_.reset();
}

}  // namespace quelmo::test
