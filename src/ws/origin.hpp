#pragma once
// Which pages may open the API: a browser sends the page's origin with every WebSocket
// handshake, so a web page the user happens to visit is told apart from a local program
// (which sends none) or a page served from this machine.
#include <string_view>
#include <vector>

namespace quelmo::ws {

/// True for no Origin header, or exactly one whose value is http://localhost or
/// http://127.0.0.1, each with an optional port.
bool origin_allowed(const std::vector<std::string_view>& origin_headers);

}  // namespace quelmo::ws
