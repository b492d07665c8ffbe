/*
 * Routes each log record through spdlog to a set of sinks that all write the same line form. write
 * turns a level, target and message into an spdlog record and hands it to every sink of the
 * published Outputs, flushing after each. LineFormatter maps the record back to Level and calls
 * format_line, so standard output, the UI and the file get identical text. init or
 * init_stderr_only must run first: until they publish Outputs and set g_min_level, write returns
 * at once. The UI callback is kept apart under its own mutex and can be set or replaced at any
 * time.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime.hpp"

namespace quelmo::core::log {
namespace {

std::atomic<int> g_min_level{0};  // 0: logging not set up, every record dropped

// Upper-case level text used inside each line; level_name gives the mixed-case form.
std::string_view level_text(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "TRACE";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
        case Level::Debug: return spdlog::level::debug;
        case Level::Trace: return spdlog::level::trace;
    }
    return spdlog::level::trace;
}

// Not a strict inverse of to_spdlog: critical also becomes Error, and any other level outside the
// five, such as off, becomes Trace.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err: return Level::Error;
        case spdlog::level::warn: return Level::Warn;
        case spdlog::level::info: return Level::Info;
        case spdlog::level::debug: return Level::Debug;
        default: return Level::Trace;
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    // Rebuilds the Level from the spdlog level, formats through format_line, then appends the line
    // feed that format_line leaves out.
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string line =
            format_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                        from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(line.data(), line.data() + line.size());
        dest.push_back('\n');
    }
    // The formatter holds no state, so a clone is simply a new instance.
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Guards only g_ui_output, since set_ui_output may replace it while sinks are reading it.
std::mutex g_ui_mutex;
UiOutput g_ui_output;

// Hands each line to the web UI on a task of its own, so the caller never waits for the UI.
class UiSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        UiOutput output;
        {
            std::lock_guard lock(g_ui_mutex);
            // Copies the callback under the lock and releases it before formatting, so a slow
            // record never keeps set_ui_output waiting; an empty callback drops the line.
            output = g_ui_output;
        }
        if (!output) return;
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        // Strips the line feed that LineFormatter adds, since the UI takes lines without one.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Reverses the numbering: Error (1) gives 5, Info (3) gives 3, Trace (5) gives 1.
        const int ui_level = 6 - static_cast<int>(from_spdlog(msg.level));
        // The callback and the line are moved into the coroutine's parameters, so the task owns
        // its own copies after sink_it_ returns.
        spawn([](UiOutput out, std::string text, int lvl) -> Task<void> {
            out(text, lvl);
            co_return;
        }(std::move(output), std::move(line), ui_level));
    }
    void flush_() override {}
};

// The log file. Before each line it applies the size rule of the start again: a file over the
// limit is deleted and a new one begun.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(std::filesystem::path path) : path_(std::move(path)) {
        // A failed first open throws, and init returns that text as its error.
        if (const std::string failure = open(); !failure.empty()) throw std::runtime_error(failure);
    }
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Checked before writing, so the file can exceed the limit only by the line that crossed
        // it: with a limit of 10,000,000 and size_ at 9,999,990, a 50-byte line is written (size_
        // 10,000,040), and the next line deletes the file and begins a new one.
        if (fd_ >= 0 && size_ > file_size_limit.get()) start_anew();
        if (fd_ < 0) {
            // Reopens after start_anew; O_CREAT makes a new empty file, so fstat sets size_ back
            // to 0.
            if (const std::string failure = open(); !failure.empty()) throw std::runtime_error(failure);
        }
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const char* data = line.data();
        std::size_t left = line.size();
        // write may take only part of the buffer, so this loops until everything is written,
        // retrying on EINTR; size_ counts only the bytes actually written.
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, left);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0)
                throw std::runtime_error(std::string("cannot write the log file: ") + std::strerror(errno));
            data += written;
            left -= static_cast<std::size_t>(written);
            size_ += static_cast<std::uintmax_t>(written);
        }
    }
    void flush_() override {}  // every line goes straight to the file

private:
    std::string open() {
        // O_APPEND keeps every write at the end of the file, and size_ starts from the file's
        // current length, so the limit also counts earlier runs.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return "cannot open the log file " + path_.string() + ": " + std::strerror(errno);
        struct stat info {};
        // If fstat fails, size_ starts at 0 and the limit counts only this run's bytes.
        size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
        return {};
    }
    void start_anew() {
        ::close(fd_);
        fd_ = -1;
        // A failed delete is ignored; the following open then appends to the old file.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    const std::filesystem::path path_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

// The sinks of one setup, published together through g_outputs.
struct Outputs {
    std::vector<spdlog::sink_ptr> sinks;
};
std::atomic<Outputs*> g_outputs{nullptr};

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "Error";
        case Level::Warn: return "Warn";
        case Level::Info: return "Info";
        case Level::Debug: return "Debug";
        case Level::Trace: return "Trace";
    }
    return "Trace";
}

// Lower numbers are more severe: with Info (3) set, Warn (2) passes and Debug (4) does not; with 0
// nothing passes.
bool enabled(Level level) { return static_cast<int>(level) <= g_min_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
    // The acquire pairs with the acq_rel exchange in the setup functions, so a non-null pointer is
    // seen with its sinks fully built and their formatters set.
    Outputs* outputs = g_outputs.load(std::memory_order_acquire);
    if (outputs == nullptr || !enabled(level)) return;
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    for (auto& sink : outputs->sinks) {
        try {
            sink->log(msg);
            sink->flush();
        } catch (...) {
            // A failed output loses the line; the others and the program go on.
        }
    }
}

std::string init(Level min_level, const std::filesystem::path& log_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    if (ec) return "cannot create the log directory " + log_dir.string() + ": " + ec.message();
    const fs::path file = log_dir / kLogFileName;
    // Applies the file sink's size rule once at start; if the size cannot be read, the file is
    // kept.
    if (fs::exists(file, ec)) {
        const auto size = fs::file_size(file, ec);
        if (!ec && size > file_size_limit.get()) {
            fs::remove(file, ec);
            if (ec) return "cannot delete the over-size log file: " + ec.message();
        }
    }
    auto outputs = std::make_unique<Outputs>();
    try {
        outputs->sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        outputs->sinks.push_back(std::make_shared<UiSink>());
        outputs->sinks.push_back(std::make_shared<FileSink>(file));
    } catch (const std::exception& e) {
        return e.what();
    }
    // Formatters are set before publishing, so no record is ever written in spdlog's default form.
    for (auto& sink : outputs->sinks) sink->set_formatter(std::make_unique<LineFormatter>());
    // Swaps in the new set and deletes any earlier one; the level is set afterwards, so records
    // pass only once the sinks exist.
    delete g_outputs.exchange(outputs.release(), std::memory_order_acq_rel);
    g_min_level = static_cast<int>(min_level);
    return {};
}

void init_stderr_only(Level min_level) {
    auto outputs = std::make_unique<Outputs>();
    outputs->sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    outputs->sinks.back()->set_formatter(std::make_unique<LineFormatter>());
    delete g_outputs.exchange(outputs.release(), std::memory_order_acq_rel);
    g_min_level = static_cast<int>(min_level);
}

void set_ui_output(UiOutput output) {
    std::lock_guard lock(g_ui_mutex);
    g_ui_output = std::move(output);
}

std::string format_line(std::chrono::system_clock::time_point time, std::string_view target, Level level,
                        std::string_view message) {
    // Uses UTC through gmtime_r and whole seconds; tm_year counts from 1900 and tm_mon from 0,
    // hence the offsets.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target, level_text(level), message);
}

}  // namespace quelmo::core::log
