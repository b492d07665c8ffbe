#pragma once
// One client's WebSocket connection. Everything on it runs on one strand, the executor of its
// client task: the task's handshake and read loop, and the connection's one writer, which
// serves the outgoing queue one write at a time. Others reach the writer through `send` and
// `close`, which hand over to that strand. Thread-safe unless a member says "strand only".
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/rate_policy.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime.hpp"

namespace quelmo::ws {

/// The TCP stream's rate policy, used only to see writes end: it counts the bytes written and
/// tells `on_write`, on the strand of the write. Limits nothing.
class WriteWatch {
public:
    std::uint64_t written = 0;
    std::function<void()> on_write;

private:
    friend class boost::beast::rate_policy_access;
    std::size_t available_read_bytes() const noexcept { return std::numeric_limits<std::size_t>::max(); }
    std::size_t available_write_bytes() const noexcept { return std::numeric_limits<std::size_t>::max(); }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t n) noexcept {
        written += n;
        if (on_write) on_write();
    }
    void on_timer() const noexcept {}
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor, WriteWatch>;
    using Stream = boost::beast::websocket::stream<TcpStream>;
    /// How a queued write ended: nothing when it went out, else the reason. Runs on the strand.
    using Done = std::function<void(std::optional<std::string> error)>;

    Connection(boost::asio::ip::tcp::socket socket, core::asio::any_io_executor strand);

    /// Strand only.
    Stream& stream() { return stream_; }

    /// Queues one text message. It fails at once when the connection is closing or broken; a
    /// queue already full, or a write that does not finish within the send limit, drops the
    /// client.
    void send(std::string text, Done done);
    /// The same, for a task: resumes on the task's own executor with the outcome.
    core::Task<std::optional<std::string>> send(std::string text);

    /// When a close is done: once our close frame is written, or once the client answered it.
    enum class CloseEnd { FrameWritten, Answered };

    /// Queues the close frame (no status code, no reason) behind what is already queued. `done`
    /// runs at `end` (or when the close failed). The wait for the client's answer goes on here
    /// in any case; when the client has not answered by `deadline`, the socket is shut, and a
    /// close that has not reached its end by then fails.
    void close(std::chrono::steady_clock::time_point deadline, CloseEnd end, Done done);

    /// Ends the connection at once: what waits to be written fails with `reason`, the socket is
    /// shut, and the pending read ends. Strand only.
    void shut(const std::string& reason);

    /// The client sent a close frame (the read loop's control callback). Strand only.
    void peer_closed() { peer_closed_ = true; }
    /// Our close frame went out and the closing handshake ended. Strand only.
    bool closed_by_us() const { return closed_by_us_; }
    /// Our close frame went out (the client may not have answered). Strand only.
    bool close_sent() const { return close_sent_; }
    /// Why the writer dropped the connection; empty when it did not. Strand only.
    const std::string& broken_reason() const { return broken_reason_; }

private:
    enum class Kind { Text, Close };
    struct Outgoing {
        Kind kind;
        std::string text;
        Done done;
    };

    void enqueue(Outgoing item);
    void pump();
    void written(boost::system::error_code ec);
    void arm_write_timer();
    void watch_writes(std::chrono::steady_clock::time_point deadline);
    void close_frame_sent();

    core::asio::any_io_executor strand_;
    Stream stream_;
    // Writer state, strand only.
    std::deque<Outgoing> queue_;
    std::optional<Outgoing> in_flight_;  // keeps the written bytes alive until the write ends
    std::vector<Done> close_waiters_;    // until the frame is written
    std::vector<Done> answer_waiters_;   // until the client answered
    boost::asio::steady_timer write_timer_;
    boost::asio::steady_timer close_timer_;
    std::chrono::steady_clock::time_point write_started_;
    bool write_watched_ = false;
    bool close_queued_ = false;
    bool closed_by_us_ = false;
    bool close_sent_ = false;
    // The byte count the stream reaches once the close frame is written; none while no close
    // frame is being written.
    std::optional<std::uint64_t> close_written_at_;
    bool peer_closed_ = false;
    bool broken_ = false;
    std::string broken_reason_;
};

}  // namespace quelmo::ws
