/*
 * Controls a fake OpenVR runtime library built with the tests. use loads it once into this
 * process, points QUELMO_OPENVR_LIBRARY at it and resets it. Each setter or counter then calls an
 * exported fake_openvr_* function, looked up by name with dlsym. FakeOpenVRControl is a separate
 * helper that keeps a key=value control file in a fresh temporary directory and replaces it whole
 * on each write.
 */
#include "support/fake_openvr.hpp"

#include <dlfcn.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quelmo::test {

namespace fs = std::filesystem;

std::string FakeOpenVR::library_path() {
    return std::string(QUELMO_BINARY_DIR) + "/tests/fixtures/fake_openvr/libopenvr_api.so";
}

bool FakeOpenVR::loaded() {
    // RTLD_NOLOAD only finds a copy that is already loaded, without loading one; dlclose drops the
    // extra reference this lookup took.
    void* library = ::dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) ::dlclose(library);
    return library != nullptr;
}

FakeOpenVR& FakeOpenVR::use() {
    // A function-local static, so there is one object for the whole program; library_ stays open
    // across uses, and each use resets the fake's state.
    static FakeOpenVR fake;
    ::setenv("QUELMO_OPENVR_LIBRARY", library_path().c_str(), 1);
    if (fake.library_ == nullptr) {
        fake.library_ = ::dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (fake.library_ == nullptr) throw std::runtime_error(std::string("fake runtime: ") + ::dlerror());
    }
    fake.control<void (*)()>("fake_openvr_reset")();
    return fake;
}

template <class Fn>
Fn FakeOpenVR::control(const char* name) {
    // Fn must match the real signature of the exported function; the cast does not check it.
    auto fn = reinterpret_cast<Fn>(::dlsym(library_, name));
    if (fn == nullptr) throw std::runtime_error(std::string("fake runtime lacks ") + name);
    return fn;
}

void FakeOpenVR::set_init_error(int code) { control<void (*)(std::int32_t)>("fake_openvr_set_init_error")(code); }
void FakeOpenVR::block_init(bool block) { control<void (*)(bool)>("fake_openvr_block_init")(block); }
bool FakeOpenVR::wait_for_blocked_init(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto waiting = control<int (*)()>("fake_openvr_waiting_inits");
    // Polls every 2 ms until at least one init is waiting, and returns false once the limit has
    // passed.
    while (waiting() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
void FakeOpenVR::set_interface(bool offered) { control<void (*)(bool)>("fake_openvr_set_interface")(offered); }
void FakeOpenVR::crash(bool crashed) { control<void (*)(bool)>("fake_openvr_crash")(crashed); }
void FakeOpenVR::set_headset(double yaw_degrees, bool valid, bool connected) {
    const double a = yaw_degrees * M_PI / 180.0;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    // A rotation about the vertical axis as three rows of four, with no translation. A yaw of 90
    // gives c≈0 and s=1, so the rows are {0,0,1,0}, {0,1,0,0} and {-1,0,0,0}.
    const float matrix[12] = {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0};
    control<void (*)(const float*, bool, bool)>("fake_openvr_set_headset")(matrix, valid, connected);
}
void FakeOpenVR::set_others_valid(bool valid) { control<void (*)(bool)>("fake_openvr_set_others_valid")(valid); }
void FakeOpenVR::queue_event(unsigned type) { control<void (*)(std::uint32_t)>("fake_openvr_queue_event")(type); }
int FakeOpenVR::init_calls() { return control<int (*)()>("fake_openvr_init_calls")(); }
int FakeOpenVR::shutdown_calls() { return control<int (*)()>("fake_openvr_shutdown_calls")(); }
int FakeOpenVR::interface_calls() { return control<int (*)()>("fake_openvr_interface_calls")(); }

FakeOpenVRControl::FakeOpenVRControl() {
    char tmpl[] = "/tmp/quelmo-fake-openvr-XXXXXX";
    // mkdtemp replaces XXXXXX in place and creates the directory; the first write below creates
    // control holding version=1 and no settings.
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ / "control";
    write({});
}

FakeOpenVRControl::~FakeOpenVRControl() {
    std::error_code ignored;
    // The error_code overload keeps cleanup from throwing out of the destructor.
    fs::remove_all(dir_, ignored);
}

void FakeOpenVRControl::write(const std::map<std::string, std::string>& settings) {
    // A version line makes every write a change, so queued events are queued again.
    const fs::path staged = dir_ / "control.new";
    {
        // The inner scope closes the stream, so the content is flushed before the rename.
        std::ofstream out(staged);
        out << "version=" << ++version_ << "\n";
        for (const auto& [key, value] : settings) out << key << "=" << value << "\n";
    }
    // rename replaces the file in one step, so a reader sees either the old contents or the new
    // ones, never a half-written file.
    fs::rename(staged, path_);
}

}  // namespace quelmo::test
