/*
 * Decides whether an incoming OSC datagram's sender is admitted. The raw recvmsg address becomes a
 * Boost address, IPv4-mapped forms are unwrapped, and loopback passes at once. Any other sender
 * must have the host of the VRChat OSC or OSCQuery endpoint the watch holds now. Refusals are
 * counted and reported at Warn, at most once per interval.
 */
#include "osc/sender_check.hpp"

#include <netinet/in.h>

#include <cstring>

#include "core/log.hpp"
#include "core/net_text.hpp"
#include "osc/endpoint_watch.hpp"
#include "osc/send.hpp"

namespace quelmo::osc {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::osc";

// Unwraps ::ffff:a.b.c.d to plain IPv4, so a dual-stack socket's mapped sender still passes the
// loopback test and the four-byte comparison against the game's host.
boost::asio::ip::address plain(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

// Any family other than AF_INET6 is read as sockaddr_in; memcpy copies the storage into the
// concrete struct instead of casting the reference.
boost::asio::ip::address address_of(const sockaddr_storage& sender) {
    if (sender.ss_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &sender, sizeof v6);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        return boost::asio::ip::address_v6(bytes);
    }
    sockaddr_in v4{};
    std::memcpy(&v4, &sender, sizeof v4);
    return boost::asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
}

}  // namespace

// Only the host is compared: the port in `game_endpoint` is ignored, and a text that does not
// parse admits no one.
bool sender_allowed(const boost::asio::ip::address& sender, const std::optional<std::string>& game_endpoint) {
    const auto address = plain(sender);
    if (address.is_loopback()) return true;
    if (!address.is_v4() || !game_endpoint) return false;
    const auto game = core::parse_ipv4_endpoint(*game_endpoint);
    return game && address.to_v4().to_bytes() == game->address;
}

// Every refusal is counted. The first one logs at once, and later ones log only after the interval
// since the last report. Example: six refusals within ten seconds of a report log nothing; a
// seventh after the interval reports 7, the current one included.
void RefusedSenders::refused(const boost::asio::ip::address& sender) {
    ++total_;
    ++since_warn_;
    const auto now = std::chrono::steady_clock::now();
    if (warned_ && now - last_warn_ < refused_sender_warn_interval.get()) return;
    core::log::warn(kTarget,
                    "[Core] Ignored OSC from {}: only this computer and VRChat's host may send ({} ignored since "
                    "the last report)",
                    plain(sender).to_string(), since_warn_);
    warned_ = true;
    last_warn_ = now;
    since_warn_ = 0;
}

core::Task<bool> admit_sender(const sockaddr_storage& from, RefusedSenders& refused) {
    const auto sender = address_of(from);
    // Loopback is settled before awaiting the endpoint watch, so local traffic never waits on it.
    if (plain(sender).is_loopback()) co_return true;
    const auto osc = co_await vrchat_osc_address();
    const auto oscquery = co_await get_vrchat_oscquery_address();
    if (sender_allowed(sender, osc) || sender_allowed(sender, oscquery)) co_return true;
    refused.refused(sender);
    co_return false;
}

}  // namespace quelmo::osc
