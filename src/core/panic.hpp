#pragma once
// Broken invariants end in a panic: `panic(text)` throws a Panic carrying the text and the
// source location. The spawn boundary (and the main thread) reports it: a notice on standard
// output, the usage event "native_panic" (through the recorder the program installs), panic.log,
// and two seconds later the standard message.
#include <chrono>
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace quelmo::core {

class Panic : public std::runtime_error {
public:
    Panic(std::string text, std::source_location where);
    const std::source_location& where() const { return where_; }
    /// "file:line:column" as the build recorded the file path.
    std::string location() const;
    /// The message, a blank and the location in parentheses.
    std::string report_text() const;

private:
    std::source_location where_;
};

[[noreturn]] void panic(std::string text, std::source_location where = std::source_location::current());

/// Message and location of any escaped exception; a non-Panic gets a placeholder location.
struct PanicInfo {
    std::string message;
    std::string location;
    std::string report_text() const { return message + " (" + location + ")"; }
};
PanicInfo panic_info(std::exception_ptr error);

/// Records the usage event of a panic, given its report text. Called on the panicking thread.
using PanicEventRecorder = void (*)(const std::string& report);

/// Turns on the program's own reporting (notice, usage event, panic.log). Before it, a panic
/// shows only the standard message.
void install_panic_reporting(PanicEventRecorder record_event);

/// The program's report: notice lines, usage event, panic.log. Returns at once.
void report_panic(const PanicInfo& info);
/// The standard panic message on standard error, naming the calling thread.
void print_standard_panic_message(const PanicInfo& info);

/// What the application does before a panic on the main thread ends the process (it halts and
/// stops its modules, within their limits). Set once at start; none by default.
void set_main_thread_panic_cleanup(void (*cleanup)());

/// The end of a panic on the main thread: the report, the cleanup, the standard message two
/// seconds after the report, then exit code 101 through _Exit, so that no static destructor
/// runs under live threads. Callbacks from C take it too, since a panic must not unwind
/// through C frames. A panic during the cleanup ends the process at once.
[[noreturn]] void end_with_main_thread_panic(std::exception_ptr error);

/// Pause between the report and the standard message.
inline constexpr std::chrono::seconds kPanicMessageDelay{2};

/// Exit code of a panic on the main thread.
inline constexpr int kExitCodePanic = 101;

/// For tests: where panic.log goes when the executable's folder cannot be written.
void set_panic_log_fallback_dir(std::string dir);

}  // namespace quelmo::core
