/*
 * Accepts a connection with accept4 and SOCK_CLOEXEC: the listener is made non-blocking, accept is
 * tried at once, and only when nothing is pending does the coroutine wait for readability and try
 * again.
 */
#include "core/sockets.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

namespace quelmo::core {

using asio::ip::tcp;

Task<std::tuple<boost::system::error_code, tcp::socket>> accept_cloexec(tcp::acceptor& listener) {
    tcp::socket socket(listener.get_executor());
    boost::system::error_code error;
    listener.non_blocking(true, error);
    // The accepted descriptor takes the listener's own protocol, so an IPv6 listener yields IPv6
    // sockets; tcp::v4 is used only when non_blocking already failed.
    const tcp protocol = error ? tcp::v4() : listener.local_endpoint(error).protocol();
    if (error) co_return std::tuple{error, std::move(socket)};
    for (;;) {
        const int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            socket.assign(protocol, fd, error);
            // The socket does not own the descriptor when assign fails, so it is closed here.
            if (error) ::close(fd);
            co_return std::tuple{error, std::move(socket)};
        }
        // A connection reset before it was taken is no failure of the listener's.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            co_return std::tuple{boost::system::error_code(errno, boost::system::system_category()), std::move(socket)};
        auto [waited] = co_await listener.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        // A failed wait, such as operation_aborted when the listener closes, returns an unopened
        // socket.
        if (waited) co_return std::tuple{waited, std::move(socket)};
    }
}

}  // namespace quelmo::core
