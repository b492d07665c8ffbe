#pragma once
// A connection's silence watch: a treadmill whose belt may be running (BeltMotion: data showed
// it moving under a Start of the app's) and that then sends no Treadmill Data for its silence
// limit (3 s or three of its own report intervals, at most 10 s; 10 s while none is known) is a
// lost treadmill. The watch marks the connection's session so that nothing more of it reaches the
// UI as a report (the treadmill's answer to the halt would read as a stop at the treadmill), logs
// it, stops the belt and takes the link down as a disconnect on request does: the UI sees only a
// lost link. While the belt cannot be running it sleeps until BeltMotion wakes it, with no timer.
// It acts only while the device slot holds its connection, and ends with the connection.
#include <memory>

#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {

core::Task<void> silence_watch_task(std::shared_ptr<Held> held);

}  // namespace quelmo::ftms
