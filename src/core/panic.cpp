/*
 * Reports fatal errors before the process ends. A Panic carries its source location, and
 * panic_info turns any exception into a message and a location. report_panic prints the report,
 * passes it to the recorder and writes panic.log. end_with_main_thread_panic runs the report, the
 * main-thread cleanup, a delay and the standard message, in that order, before exiting with
 * kExitCodePanic. Reporting stays off until install_panic_reporting runs.
 */
#include "core/panic.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/paths.hpp"

namespace quelmo::core {
namespace {

constexpr const char* kUsageServiceName = "the usage-events service";

std::atomic<bool> g_reporting{false};
std::atomic<void (*)()> g_main_thread_cleanup{nullptr};
std::atomic<bool> g_main_thread_ending{false};
std::atomic<PanicEventRecorder> g_record_event{nullptr};
std::mutex g_fallback_mutex;
std::string g_fallback_dir;

bool write_report(const std::filesystem::path& path, const std::string& text) {
    // "e": close-on-exec, as every descriptor of ours.
    std::FILE* out = std::fopen(path.c_str(), "wbe");
    if (out == nullptr) return false;
    // True only if every byte, the final line feed and the close all succeed.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fputc('\n', out) != EOF;
    return std::fclose(out) == 0 && written;
}

std::string fallback_dir() {
    std::lock_guard lock(g_fallback_mutex);
    // An empty value means none was set, so the log directory is used.
    if (!g_fallback_dir.empty()) return g_fallback_dir;
    return app_log_dir().string();
}

}  // namespace

Panic::Panic(std::string text, std::source_location where) : std::runtime_error(std::move(text)), where_(where) {}

std::string Panic::location() const {
    return std::string(where_.file_name()) + ":" + std::to_string(where_.line()) + ":" +
           std::to_string(where_.column());
}

std::string Panic::report_text() const { return std::string(what()) + " (" + location() + ")"; }

void panic(std::string text, std::source_location where) { throw Panic(std::move(text), where); }

PanicInfo panic_info(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Panic& p) {
        return {p.what(), p.location()};
    } catch (const std::exception& e) {
        return {e.what(), "<unknown>"};
    } catch (...) {
        // Exceptions not derived from std::exception get this fixed message and no location.
        return {"Box<dyn Any>", "<unknown>"};
    }
}

void install_panic_reporting(PanicEventRecorder record_event) {
    // The recorder is stored before the flag, and both are sequentially consistent, so any call
    // that sees reporting on also sees the recorder.
    g_record_event = record_event;
    g_reporting = true;
}

void set_panic_log_fallback_dir(std::string dir) {
    std::lock_guard lock(g_fallback_mutex);
    g_fallback_dir = std::move(dir);
}

void report_panic(const PanicInfo& info) {
    if (!g_reporting) return;
    const std::string report = info.report_text();
    std::printf("Uploading panic data to %s: %s\n", kUsageServiceName, report.c_str());
    std::fflush(stdout);
    if (PanicEventRecorder record_event = g_record_event.load()) record_event(report);

    // panic.log goes beside the executable; an installed program's folder is often not
    // writable, so the report then goes to the log directory rather than being lost.
    std::filesystem::path path = executable_dir() / "panic.log";
    std::printf("Writing panic log to %s\n", path.string().c_str());
    std::fflush(stdout);
    // The fallback directory is used only when this first write fails.
    if (write_report(path, report)) return;
    std::error_code ec;
    std::filesystem::path fallback = std::filesystem::path(fallback_dir());
    std::filesystem::create_directories(fallback, ec);
    path = fallback / "panic.log";
    std::printf("Writing panic log to %s\n", path.string().c_str());
    std::fflush(stdout);
    write_report(path, report);  // a failure here is dropped: nothing more can be done
}

void print_standard_panic_message(const PanicInfo& info) {
    char name[32] = "<unnamed>";
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::fprintf(stderr, "thread '%s' panicked at %s:\n%s\n", name, info.location.c_str(), info.message.c_str());
    std::fflush(stderr);
}

void set_main_thread_panic_cleanup(void (*cleanup)()) { g_main_thread_cleanup = cleanup; }

void end_with_main_thread_panic(std::exception_ptr error) {
    const PanicInfo info = panic_info(error);
    // Only the first caller runs the report and the cleanup; a later one, such as a panic raised
    // by the cleanup, prints and exits at once.
    if (g_main_thread_ending.exchange(true)) {
        // A panic inside the cleanup: nothing more is safe to try.
        print_standard_panic_message(info);
        std::_Exit(kExitCodePanic);
    }
    // The time is taken before reporting, so the delay includes the time the report takes rather
    // than adding to it.
    const auto reported = std::chrono::steady_clock::now();
    report_panic(info);
    if (auto cleanup = g_main_thread_cleanup.load()) {
        try {
            cleanup();
        } catch (...) {
            print_standard_panic_message(panic_info(std::current_exception()));
        }
    }
    std::this_thread::sleep_until(reported + kPanicMessageDelay);
    print_standard_panic_message(info);
    // _Exit skips stdio flushing and destructors, so all streams are flushed here first.
    std::fflush(nullptr);
    std::_Exit(kExitCodePanic);
}

}  // namespace quelmo::core
