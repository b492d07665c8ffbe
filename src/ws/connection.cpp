#include "ws/connection.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "ws/limits.hpp"

namespace quelmo::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

std::string timeout_text() { return beast::error_code(beast::error::timeout).message(); }
std::string closed_text() { return beast::error_code(websocket::error::closed).message(); }

// A close frame of ours: unmasked, no status code, no reason (88 00).
constexpr std::uint64_t kCloseFrameSize = 2;

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, asio::any_io_executor strand)
    : strand_(std::move(strand)), stream_(std::move(socket)), write_timer_(strand_), close_timer_(strand_) {}

void Connection::send(std::string text, Done done) { enqueue(Outgoing{Kind::Text, std::move(text), std::move(done)}); }

core::Task<std::optional<std::string>> Connection::send(std::string text) {
    auto initiate = [self = shared_from_this()](auto handler, std::string message) {
        // The writer reports on its strand; the waiting task resumes on its own executor, at
        // once where that is the run time's own (the strand runs on it), as Asio's own
        // operations complete: one hand-over less per message.
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        self->send(std::move(message), [waiting](std::optional<std::string> error) {
            auto home = asio::get_associated_executor(*waiting, core::executor());
            asio::dispatch(home,
                           [waiting, error = std::move(error)]() mutable { std::move (*waiting)(std::move(error)); });
        });
    };
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
        initiate, asio::use_awaitable, std::move(text));
    co_return co_await std::move(operation);
}

void Connection::close(std::chrono::steady_clock::time_point deadline, CloseEnd end, Done done) {
    asio::post(strand_, [self = shared_from_this(), deadline, end, done = std::move(done)]() mutable {
        if (self->broken_) return done(self->broken_reason_);
        if (self->closed_by_us_ || (end == CloseEnd::FrameWritten && self->close_sent_)) return done(std::nullopt);
        (end == CloseEnd::FrameWritten ? self->close_waiters_ : self->answer_waiters_).push_back(std::move(done));
        if (self->close_queued_) return;
        self->close_queued_ = true;
        // The limit covers the close from now on, also while it waits behind a write.
        self->close_timer_.expires_at(deadline);
        self->close_timer_.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
            auto connection = weak.lock();
            if (!ec && connection) connection->shut(timeout_text());
        });
        self->queue_.push_back(Outgoing{Kind::Close, {}, nullptr});
        self->pump();
    });
}

void Connection::enqueue(Outgoing item) {
    // Dispatched, not posted: from a thread of the run time while the strand is free (the usual
    // case, the client idle in its read), the write starts here and now instead of behind every
    // handler already queued. The strand still keeps the order of what is queued.
    asio::dispatch(strand_, [self = shared_from_this(), item = std::move(item)]() mutable {
        if (self->broken_) return item.done(self->broken_reason_);
        if (self->close_queued_) return item.done(closed_text());
        if (self->queue_.size() >= send_queue_limit.get()) {
            // A client that does not read would otherwise grow this queue without end.
            self->shut("too many messages waiting to be sent (" + std::to_string(send_queue_limit.get()) + ")");
            return item.done(self->broken_reason_);
        }
        self->queue_.push_back(std::move(item));
        self->pump();
    });
}

void Connection::pump() {
    if (in_flight_ || broken_ || queue_.empty()) return;
    in_flight_ = std::move(queue_.front());
    queue_.pop_front();
    auto on_written = asio::bind_executor(
        strand_, [self = shared_from_this()](boost::system::error_code ec, auto&&...) { self->written(ec); });
    if (in_flight_->kind == Kind::Close) {
        // The client's close came first: the library is answering it and closing already.
        if (peer_closed_) {
            close_frame_sent();
            return asio::post(
                strand_, [on_written = std::move(on_written)]() mutable { on_written(boost::system::error_code{}); });
        }
        // The library's close ends only with the client's answer; the frame itself is written
        // first, which the stream's write count shows. A pong the library writes in between
        // is as long as the frame and may count for it: it comes just before.
        TcpStream& tcp = stream_.next_layer();
        close_written_at_ = tcp.rate_policy().written + kCloseFrameSize;
        tcp.rate_policy().on_write = [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->close_written_at_ &&
                self->stream_.next_layer().rate_policy().written >= *self->close_written_at_)
                self->close_frame_sent();
        };
        stream_.async_close(websocket::close_reason{}, std::move(on_written));
        return;
    }
    arm_write_timer();
    stream_.text(true);
    stream_.async_write(asio::buffer(in_flight_->text), std::move(on_written));
}

void Connection::arm_write_timer() {
    write_started_ = std::chrono::steady_clock::now();
    // One watch serves every write: it is set once and, when it fires during a later write,
    // set again for that write's limit. Setting and cancelling a timer for each message cost
    // more than the message.
    if (!write_watched_) watch_writes(write_started_ + send_limit.get());
}

void Connection::watch_writes(std::chrono::steady_clock::time_point deadline) {
    write_watched_ = true;
    write_timer_.expires_at(deadline);
    write_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self) return;
        self->write_watched_ = false;
        if (ec || self->broken_ || !self->in_flight_ || self->in_flight_->kind != Kind::Text) return;
        const auto due = self->write_started_ + send_limit.get();
        if (std::chrono::steady_clock::now() >= due) return self->shut(timeout_text());
        self->watch_writes(due);  // the write in flight began after the one the watch was set for
    });
}

void Connection::written(boost::system::error_code ec) {
    Outgoing item = std::move(*in_flight_);
    in_flight_.reset();
    if (broken_) return;  // `shut` has already answered every waiter
    if (item.kind == Kind::Close) {
        close_timer_.cancel();
        // When the client's own close came first, the connection is closed all the same.
        if (ec && !peer_closed_) return shut(ec.message());
        closed_by_us_ = true;
        close_frame_sent();
        for (auto& waiter : std::exchange(answer_waiters_, {})) waiter(std::nullopt);
        return;
    }
    if (ec) {
        item.done(ec.message());
        return shut(ec.message());
    }
    item.done(std::nullopt);
    pump();
}

void Connection::close_frame_sent() {
    close_written_at_.reset();
    if (close_sent_) return;
    close_sent_ = true;
    // The close timer goes on: it now limits the wait for the client's answer.
    for (auto& waiter : std::exchange(close_waiters_, {})) waiter(std::nullopt);
}

void Connection::shut(const std::string& reason) {
    if (broken_) return;
    broken_ = true;
    broken_reason_ = reason;
    write_timer_.cancel();
    close_timer_.cancel();
    if (in_flight_ && in_flight_->done) std::exchange(in_flight_->done, nullptr)(reason);
    for (auto& item : std::exchange(queue_, {}))
        if (item.done) item.done(reason);
    for (auto& waiter : std::exchange(close_waiters_, {})) waiter(reason);
    for (auto& waiter : std::exchange(answer_waiters_, {})) waiter(reason);
    beast::get_lowest_layer(stream_).close();
}

}  // namespace quelmo::ws
