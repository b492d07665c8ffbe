#include "osc/receiver.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "core/async_mutex.hpp"
#include "core/events.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "osc/events.hpp"
#include "osc/sender_check.hpp"

namespace quelmo::osc {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "quelmo_lib::osc";
// Room for a burst while the receiver is held up (the kernel caps it at its maximum).
constexpr int kReceiveBuffer = 4 << 20;

core::Guarded<std::optional<ReceiveSocket>>& receive_socket() {
    static core::Guarded<std::optional<ReceiveSocket>> value;
    return value;
}

core::Guarded<std::vector<std::string>>& receive_whitelist() {
    static core::Guarded<std::vector<std::string>> value;
    return value;
}

// Dropped datagrams of one kind: each at Debug, at Warn at most once per interval, a later
// Warn counting the drops since the one before.
class DropReport {
public:
    explicit DropReport(std::string_view warn_text) : warn_text_(warn_text) {}
    void dropped(std::size_t count, const std::string& detail) {
        core::log::debug(kTarget, "[Core] Dropped {} OSC datagram(s): {}", count, detail);
        since_warn_ += count;
        const auto now = std::chrono::steady_clock::now();
        if (warned_ && now - last_warn_ < drop_warn_interval.get()) return;
        if (warned_) {
            core::log::warn(kTarget, "{}{} ({} dropped since the last report)", warn_text_, detail, since_warn_);
        } else {
            core::log::warn(kTarget, "{}{}", warn_text_, detail);
        }
        warned_ = true;
        last_warn_ = now;
        since_warn_ = 0;
    }

private:
    std::string_view warn_text_;
    bool warned_ = false;
    std::chrono::steady_clock::time_point last_warn_;
    std::size_t since_warn_ = 0;
};

struct Drops {
    DropReport malformed{"[Core] Expected OSC packet, but UDP packet was malformed: "};
    DropReport oversize{"[Core] Dropped an OSC datagram longer than 1536 bytes: "};
    DropReport system{"[Core] The system dropped OSC datagrams: "};
    std::uint32_t system_count = 0;  // the kernel's counter as last seen
    RefusedSenders refused;
};

core::Task<void> forward(const DecodedMessage& message) {
    auto whitelist = co_await receive_whitelist().lock();
    if (std::find(whitelist->begin(), whitelist->end(), message.address) == whitelist->end()) co_return;
    core::send_event(OSCMessageReceivedEvent{OSCMessage{message.address, args_to_osc_values(message.arguments)}});
}

enum class Drain { Empty, Failed };

// Watches a descriptor it does not own: released, never closed, however the task ends.
struct Watch {
    Watch(const asio::any_io_executor& ex, int fd) : descriptor(ex, fd) {}
    ~Watch() { (void)descriptor.release(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    asio::posix::stream_descriptor descriptor;
};

// Reads every waiting datagram; the socket's lock is held by the caller.
core::Task<Drain> drain(int fd, Drops& drops) {
    std::uint8_t buffer[kMaxDatagram];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    for (;;) {
        iovec part{buffer, sizeof buffer};
        sockaddr_storage from{};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        // MSG_TRUNC: the answer is the datagram's true length, also when it did not fit.
        const ssize_t n = ::recvmsg(fd, &header, MSG_TRUNC);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) co_return Drain::Empty;
            if (errno == EINTR) continue;
            core::log::error(kTarget, "[Core] Error receiving on OSC socket: {}", std::strerror(errno));
            core::log::error(kTarget, "[Core] Terminated OSC receiver task.");
            co_return Drain::Failed;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
            std::uint32_t total = 0;
            std::memcpy(&total, CMSG_DATA(c), sizeof total);
            if (total != drops.system_count) {
                const std::uint32_t lost = total - drops.system_count;
                drops.system_count = total;
                drops.system.dropped(lost, std::to_string(lost) + " for want of room in the receive buffer");
            }
        }
        if (!co_await admit_sender(from, drops.refused)) continue;
        const auto size = static_cast<std::size_t>(n);
        if (size > kMaxDatagram) {
            drops.oversize.dropped(1, std::to_string(size) + " bytes");
            continue;
        }
        const DecodedPacket packet = decode_packet(std::span<const std::uint8_t>(buffer, size));
        if (const auto* bad = std::get_if<Malformed>(&packet)) {
            drops.malformed.dropped(1, core::escape_str(bad->reason));
        } else if (const auto* message = std::get_if<DecodedMessage>(&packet)) {
            co_await forward(*message);
        } else {
            core::log::debug(kTarget, "[Core] Dropped an OSC bundle of {} bytes: bundles are not forwarded", size);
        }
    }
}

}  // namespace

ReceiveSocket::~ReceiveSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::variant<ReceiveSocket, ReceiveSocketError> open_receive_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ReceiveSocketError{"socket init", std::strerror(errno)};
    ReceiveSocket socket(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return ReceiveSocketError{"socket init", std::strerror(errno)};
    const int on = 1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
        return ReceiveSocketError{"socket setup", std::strerror(errno)};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return ReceiveSocketError{"socket setup", std::strerror(errno)};
    socket.port_ = ntohs(address.sin_port);
    return socket;
}

core::Task<void> store_receive_socket(std::optional<ReceiveSocket> socket) {
    auto slot = co_await receive_socket().lock();
    slot->reset();
    if (socket) slot->emplace(std::move(*socket));
}

core::Task<void> osc_receiver_task(core::CancelToken token) {
    // The stop ends a receiver through its token and its task's cancellation; either way the
    // receiver comes round to its end below and writes its line, never out of a drain.
    co_await asio::this_coro::throw_if_cancelled(false);
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    Drops drops;
    // The wait for data is on the socket the receiver found at its start; the stop ends the
    // receiver before it closes that socket, so the descriptor is never watched once closed.
    std::optional<Watch> watch;
    for (;;) {
        if (token.cancelled()) break;
        {
            auto slot = co_await receive_socket().lock();
            if (!*slot) break;
            if (!watch) watch.emplace(co_await asio::this_coro::executor, (*slot)->fd());
            if (watch->descriptor.native_handle() != (*slot)->fd()) break;  // another server's socket
            if (co_await drain((*slot)->fd(), drops) == Drain::Failed) break;
        }
        // A cancellation that came during the drain found no wait to end.
        if (cancellation.cancelled() != asio::cancellation_type::none) break;
        auto [error] = co_await watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                                             asio::as_tuple(asio::use_awaitable));
        if (error) break;  // the stop's cancellation
    }
    core::log::info(kTarget, "[Core] Terminated OSC receiver task");
}

std::vector<OSCValue> args_to_osc_values(const std::vector<ReceivedArgument>& arguments) {
    std::vector<OSCValue> values;
    values.reserve(arguments.size());
    for (const auto& argument : arguments) {
        if (const auto* i = std::get_if<std::int32_t>(&argument)) {
            values.push_back({"int", std::to_string(*i)});
        } else if (const auto* f = std::get_if<float>(&argument)) {
            values.push_back({"float", core::display_f32(*f)});
        } else if (const auto* s = std::get_if<std::string>(&argument)) {
            values.push_back({"string", *s});
        } else if (const auto* b = std::get_if<bool>(&argument)) {
            values.push_back({"boolean", *b ? "true" : "false"});
        } else {
            values.push_back({"unsupported", std::nullopt});
        }
    }
    return values;
}

core::Task<void> set_osc_receive_address_whitelist(std::vector<std::string> whitelist) {
    auto stored = co_await receive_whitelist().lock();
    *stored = std::move(whitelist);
}

}  // namespace quelmo::osc
