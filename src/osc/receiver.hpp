#pragma once
// The receiving half of the OSC server: the receive socket, the receiver task that forwards
// whitelisted messages to the UI, and the whitelist.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/cancel_token.hpp"
#include "core/runtime.hpp"
#include "core/tunable.hpp"
#include "osc/models.hpp"
#include "osc/osc_decode.hpp"

namespace quelmo::osc {

/// Longest datagram that is decoded; a longer one is dropped.
inline constexpr std::size_t kMaxDatagram = 1536;
/// A kind of dropped datagram is reported at Warn at most once in this time.
inline core::Tunable<std::chrono::milliseconds> drop_warn_interval{std::chrono::seconds(10)};

/// Why the receive socket could not be made: ("socket init", text) for the bind, ("socket
/// setup", text) after it.
struct ReceiveSocketError {
    std::string step;
    std::string text;
};

class ReceiveSocket;
/// Opens and binds (stores nothing): the socket on 0.0.0.0:0, non-blocking, with the kernel's
/// drop counter on. A failure after the bind closes the socket again.
std::variant<ReceiveSocket, ReceiveSocketError> open_receive_socket();

/// The bound, non-blocking receive socket (a plain system socket). Closed when destroyed.
class ReceiveSocket {
public:
    explicit ReceiveSocket(int fd) : fd_(fd) {}
    ~ReceiveSocket();
    ReceiveSocket(ReceiveSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    ReceiveSocket& operator=(ReceiveSocket&&) = delete;
    ReceiveSocket(const ReceiveSocket&) = delete;
    int fd() const { return fd_; }
    /// The bound port.
    std::uint16_t port() const { return port_; }

private:
    friend std::variant<ReceiveSocket, ReceiveSocketError> open_receive_socket();
    int fd_;
    std::uint16_t port_ = 0;
};

/// Replaces the stored socket (closing the old one), or closes it when given nothing.
core::Task<void> store_receive_socket(std::optional<ReceiveSocket> socket);

/// Waits for datagrams and reads every one waiting each time. Ends when its token is cancelled
/// and it comes round to look, when the task's own cancellation ends its wait (the stop), or
/// after a receive error.
core::Task<void> osc_receiver_task(core::CancelToken token);

std::vector<OSCValue> args_to_osc_values(const std::vector<ReceivedArgument>& arguments);

core::Task<void> set_osc_receive_address_whitelist(std::vector<std::string> whitelist);

}  // namespace quelmo::osc
