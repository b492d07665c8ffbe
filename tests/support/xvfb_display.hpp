#pragma once
// Test helper: a private X display (Xvfb) for tests that start the real program with its window.
#include <memory>
#include <string>

namespace quelmo::test {

class ChildProcess;

class XvfbDisplay {
public:
    XvfbDisplay();  // fails the test when Xvfb does not come up
    ~XvfbDisplay();
    /// The DISPLAY value, for example ":5".
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

}  // namespace quelmo::test
