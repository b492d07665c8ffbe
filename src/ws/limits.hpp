#pragma once
// What one client may cost the server: a peer that never finishes its handshake, never reads or
// sends huge messages must not hold a task, a lock or memory without end.
#include <chrono>
#include <cstddef>

#include "core/tunable.hpp"

namespace quelmo::ws {

/// From the accepted connection to the end of the opening handshake.
inline core::Tunable<std::chrono::milliseconds> handshake_limit{std::chrono::seconds(10)};
/// One write (a message or the close frame) to one client; a write that takes longer drops
/// the client. A stop waits this long at most for its closes.
inline core::Tunable<std::chrono::milliseconds> send_limit{std::chrono::seconds(5)};
/// Messages waiting behind the write in progress; one more drops the client.
inline core::Tunable<std::size_t> send_queue_limit{256};
/// Largest message a client may send; a larger one closes its connection with status 1009.
inline core::Tunable<std::size_t> message_size_limit{64 * 1024};

}  // namespace quelmo::ws
