#pragma once
// Sockets that no child process inherits. Asio opens and accepts without close-on-exec, so
// every program started after them (the web views' processes among them) would hold our ports
// open after we closed them; these open with SOCK_CLOEXEC and accept with accept4.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <tuple>

#include "core/runtime.hpp"

namespace quelmo::core {

/// Opens `socket` (a socket or an acceptor, closed) for `protocol`, close-on-exec.
template <class Socket, class Protocol>
boost::system::error_code open_cloexec(Socket& socket, const Protocol& protocol) {
    boost::system::error_code error;
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) return {errno, boost::system::system_category()};
    socket.assign(protocol, fd, error);
    if (error) ::close(fd);
    return error;
}

/// Waits for one connection on `listener` and takes it close-on-exec; the wait ends early when
/// the listener closes or the task is cancelled (operation_aborted). Puts the listener in
/// non-blocking mode.
Task<std::tuple<boost::system::error_code, asio::ip::tcp::socket>> accept_cloexec(asio::ip::tcp::acceptor& listener);

}  // namespace quelmo::core
