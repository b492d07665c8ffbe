#include "osc/send.hpp"

#include <boost/asio/ip/udp.hpp>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/sockets.hpp"
#include "osc/send_socket.hpp"

namespace quelmo::osc {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
constexpr std::string_view kCommandsTarget = "quelmo_lib::osc::commands";

struct SendSocket {
    std::optional<udp::socket> socket;
    std::string datagram;  // reused: its room stays from one message to the next
};

// Held for the whole send: one datagram at a time from the one socket.
core::Guarded<SendSocket>& send_socket() {
    static core::Guarded<SendSocket> value;
    return value;
}

std::string endpoint_text(const Endpoint& to) {
    return std::to_string(to.address[0]) + "." + std::to_string(to.address[1]) + "." + std::to_string(to.address[2]) +
           "." + std::to_string(to.address[3]) + ":" + std::to_string(to.port);
}

// The send behind both forms. `to` is nothing when the destination text did not parse; the
// socket's absence is reported before that. `shown_to` is the destination as the caller wrote
// it, for the failure's log line.
core::Task<core::Result<bool>> send_checked(std::optional<Endpoint> to, std::string_view shown_to,
                                            std::string_view address, std::span<const OscArgument> arguments) {
    // Copied before the socket is taken: VRChat's endpoint is the one destination beyond this
    // machine that a send may reach.
    std::optional<Endpoint> vrchat;
    if (to && !to->is_loopback()) vrchat = co_await vrchat_osc_endpoint();

    auto socket = co_await send_socket().lock();
    if (!socket->socket) co_return core::err("NO_SOCKET");
    if (!to) co_return core::err("INVALID_ADDRESS");
    if (!to->is_loopback() && !(vrchat && *vrchat == *to)) co_return core::err("INVALID_ADDRESS");
    encode_message_into(socket->datagram, address, arguments);
    const udp::endpoint destination(asio::ip::address_v4(to->address), to->port);
    boost::system::error_code ec;
    socket->socket->send_to(asio::buffer(socket->datagram), destination, 0, ec);
    if (ec) {
        const std::string shown = shown_to.empty() ? endpoint_text(*to) : std::string(shown_to);
        core::log::error(kCommandsTarget, "[Core] Failed to send OSC message (addr={}, osc_addr={}, data={})",
                         core::escape_str(shown), core::escape_str(address), debug_arguments(arguments));
        co_return core::err("SENDING_ERROR");
    }
    co_return true;
}

}  // namespace

core::Task<std::string> bind_send_socket() {
    udp::socket socket(core::io());
    boost::system::error_code ec = core::open_cloexec(socket, udp::v4());
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) co_return ec.message();
    auto slot = co_await send_socket().lock();
    slot->socket = std::move(socket);
    co_return std::string();
}

core::Task<void> close_send_socket() {
    auto slot = co_await send_socket().lock();
    slot->socket.reset();
}

core::Task<core::Result<bool>> send(const Endpoint& to, std::string_view address,
                                    std::span<const OscArgument> arguments) {
    if (core::log::enabled(core::log::Level::Debug)) {
        core::log::debug(kCommandsTarget, "[Core] Sending OSC command (address={}, types={}, values={})",
                         core::escape_str(address), debug_argument_types(arguments), debug_argument_texts(arguments));
    }
    // An OSC address or string ends at its first NUL; one inside would send something else.
    if (address.find('\0') != std::string_view::npos) co_return core::err("INVALID_OSC_ADDRESS");
    for (const auto& argument : arguments) {
        const auto* text = std::get_if<std::string>(&argument);
        if (text != nullptr && text->find('\0') != std::string::npos) co_return core::err("INVALID_STRING_VALUE");
    }
    co_return co_await send_checked(to, {}, address, arguments);
}

core::Task<core::Result<bool>> osc_send_command(std::string addr, std::string osc_addr,
                                                std::vector<SupportedOscType> types, std::vector<std::string> values) {
    if (core::log::enabled(core::log::Level::Debug)) {
        core::log::debug(kCommandsTarget, "[Core] Sending OSC command (address={}, types={}, values={})",
                         core::escape_str(osc_addr), debug_types(types), debug_texts(values));
    }
    // An OSC address ends at its first NUL; one inside would send another address.
    if (osc_addr.find('\0') != std::string::npos) co_return core::err("INVALID_OSC_ADDRESS");
    auto arguments = convert_values(types, values);
    if (!arguments) co_return core::err(arguments.error());
    co_return co_await send_checked(core::parse_ipv4_endpoint(addr), addr, osc_addr, *arguments);
}

}  // namespace quelmo::osc
