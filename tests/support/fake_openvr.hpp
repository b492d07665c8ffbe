#pragma once
// Test helper: the fake VR runtime library (tests/fixtures/fake_openvr). In this process it is
// driven through its control functions; a child process (quelmo-console) through a control
// file, written whole each time.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace quelmo::test {

class FakeOpenVR {
public:
    static std::string library_path();
    /// Whether this process has loaded the runtime library (the fake) already.
    static bool loaded();
    /// Points QUELMO_OPENVR_LIBRARY at the fake, loads it and resets it to a healthy runtime.
    static FakeOpenVR& use();

    void set_init_error(int code);
    void block_init(bool block);
    bool wait_for_blocked_init(std::chrono::milliseconds limit = std::chrono::seconds(3));
    void set_interface(bool offered);
    void crash(bool crashed);
    /// Index 0 turned about the vertical axis by `yaw_degrees`.
    void set_headset(double yaw_degrees, bool valid = true, bool connected = true);
    void set_others_valid(bool valid);
    void queue_event(unsigned type);
    int init_calls();
    int shutdown_calls();
    int interface_calls();

private:
    FakeOpenVR() = default;
    void* library_ = nullptr;
    template <class Fn>
    Fn control(const char* name);
};

/// The control file of a fake runtime in a child process: each `write` replaces the whole file
/// at once, and the fake applies it at its next call.
class FakeOpenVRControl {
public:
    FakeOpenVRControl();
    ~FakeOpenVRControl();
    const std::filesystem::path& path() const { return path_; }
    void write(const std::map<std::string, std::string>& settings);

private:
    std::filesystem::path dir_;
    std::filesystem::path path_;
    int version_ = 0;
};

}  // namespace quelmo::test
