/*
 * Wraps the quelmo-console executable in a ChildProcess and speaks one JSON object per line with
 * it. call sends {"cmd", "args"} and waits for an answer, while event lines met on the way are
 * queued in events_ for next_event. Lines read while looking for an event, or during drain, are
 * sorted by keep into answers_ or events_. read_answer serves answers_ first, so no line read from
 * the child is lost.
 */
#include "support/console.hpp"

#include <stdexcept>

namespace quelmo::test {
namespace {

// Puts the console binary's path in front of the given arguments, so {"a"} becomes {<binary
// dir>/tests/tools/quelmo-console, "a"}.
std::vector<std::string> console_argv(std::vector<std::string> args) {
    args.insert(args.begin(), built_program("tests/tools/quelmo-console"));
    return args;
}

}  // namespace

Console::Console(std::map<std::string, std::string> env, std::vector<std::string> args)
    : process_(console_argv(std::move(args)), std::move(env)) {}

void Console::send_line(const std::string& line) { process_.write_line(line); }

void Console::keep(core::Json line) {
    if (line.contains("result") || line.contains("error"))
        answers_.push_back(std::move(line));
    else
        events_.push_back(std::move(line));
}

core::Json Console::read_answer(std::chrono::milliseconds timeout) {
    // Answers kept earlier by next_event or drain come first, oldest first.
    if (!answers_.empty()) {
        core::Json answer = std::move(answers_.front());
        answers_.erase(answers_.begin());
        return answer;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no answer from quelmo-console");
        auto line = process_.read_line(left);
        // On a timeout or at end of output, the exception text includes everything the child has
        // written to stderr so far.
        if (!line) throw std::runtime_error("no answer from quelmo-console: " + process_.read_stderr());
        core::Json value = core::Json::parse(*line);
        // Here any line without "event" or "devtools" counts as an answer, whereas keep requires
        // "result" or "error".
        if (value.contains("event") || value.contains("devtools")) {
            events_.push_back(std::move(value));
            continue;
        }
        return value;
    }
}

core::Json Console::call(const std::string& name, const core::Json& args, std::chrono::milliseconds timeout) {
    send_line(core::json_text(core::Json{{"cmd", name}, {"args", args}}));
    return read_answer(timeout);
}

core::Json Console::next_event(const std::string& wire_name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            // Matches on the "event" field; a line without that field compares as "" and is never
            // taken for a non-empty name.
            if (it->value("event", "") == wire_name) {
                core::Json found = std::move(*it);
                events_.erase(it);
                return found;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        auto line = process_.read_line(left);
        // Returns null JSON on a timeout or at end of output; kept events stay queued for later
        // calls.
        if (!line) return nullptr;
        keep(core::Json::parse(*line));
    }
}

// Reads until the duration passes or output ends, sorting each line into the queues without
// returning any.
void Console::drain(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        auto line = process_.read_line(left);
        if (!line) return;
        keep(core::Json::parse(*line));
    }
}

}  // namespace quelmo::test
