#pragma once
// Who may send to the OSC server: this computer, and the host of the game that the endpoint
// watch currently holds (a standalone headset on the local network is found that way). The
// receiver listens on every interface and its port is advertised, while its messages can
// start the belt: another host on a shared network must not.
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "core/tunable.hpp"

namespace quelmo::osc {

/// Refused senders are reported at Warn at most once in this time.
inline core::Tunable<std::chrono::milliseconds> refused_sender_warn_interval{std::chrono::seconds(10)};

/// True for a loopback sender (127.0.0.0/8, ::1, and 127.x as an IPv4-mapped address), or one
/// whose address is the host of `game_endpoint` ("a.b.c.d:port"). Pure.
bool sender_allowed(const boost::asio::ip::address& sender, const std::optional<std::string>& game_endpoint);

/// Counts refused senders and logs them at Warn, at most once per interval, with the sender's
/// address and the number refused since the last report. Used by one receiver task.
class RefusedSenders {
public:
    void refused(const boost::asio::ip::address& sender);
    std::size_t total() const { return total_; }

private:
    std::size_t total_ = 0;
    std::size_t since_warn_ = 0;
    bool warned_ = false;
    std::chrono::steady_clock::time_point last_warn_;
};

/// Whether a datagram from `sender` (as recvmsg gives it) may be forwarded, against the
/// endpoints the endpoint watch holds now; a refused sender is counted in `refused`.
core::Task<bool> admit_sender(const sockaddr_storage& sender, RefusedSenders& refused);

}  // namespace quelmo::osc
