#include "osc/send.hpp"

#include <boost/asio/ip/udp.hpp>
#include <optional>

#include "core/async_mutex.hpp"
#include "core/json_forms.hpp"
#include "core/log.hpp"
#include "core/net_text.hpp"
#include "osc/send_socket.hpp"

namespace quelmo::osc {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
constexpr std::string_view kCommandsTarget = "quelmo_lib::osc::commands";

// Held for the whole send: one datagram at a time from the one socket.
core::Guarded<std::optional<udp::socket>>& send_socket() {
    static core::Guarded<std::optional<udp::socket>> value;
    return value;
}

}  // namespace

core::Task<std::string> bind_send_socket() {
    udp::socket socket(core::io());
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) co_return ec.message();
    auto slot = co_await send_socket().lock();
    *slot = std::move(socket);
    co_return std::string();
}

core::Task<void> close_send_socket() {
    auto slot = co_await send_socket().lock();
    slot->reset();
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
    // Copied before the socket is taken: VRChat's endpoint is the one destination beyond this
    // machine that a send may reach.
    const std::optional<std::string> vrchat = co_await vrchat_osc_address();

    auto socket = co_await send_socket().lock();
    if (!*socket) co_return core::err("NO_SOCKET");
    const auto destination = core::parse_ipv4_endpoint(addr);
    if (!destination) co_return core::err("INVALID_ADDRESS");
    if (!destination->is_loopback()) {
        const auto allowed = vrchat ? core::parse_ipv4_endpoint(*vrchat) : std::nullopt;
        if (!allowed || !(*allowed == *destination)) co_return core::err("INVALID_ADDRESS");
    }
    const std::string datagram = encode_message(osc_addr, *arguments);
    const udp::endpoint to(asio::ip::address_v4(destination->address), destination->port);
    boost::system::error_code ec;
    (*socket)->send_to(asio::buffer(datagram), to, 0, ec);
    if (ec) {
        core::log::error(kCommandsTarget, "[Core] Failed to send OSC message (addr={}, osc_addr={}, data={})",
                         core::escape_str(addr), core::escape_str(osc_addr), debug_arguments(*arguments));
        co_return core::err("SENDING_ERROR");
    }
    co_return true;
}

}  // namespace quelmo::osc
