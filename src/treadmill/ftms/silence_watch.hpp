#pragma once
// A connection's silence watch: a treadmill whose belt may be running (BeltMotion) and that sends
// no Treadmill Data for treadmill::silence_limit is a lost treadmill. The watch logs it, stops
// the belt and takes the link down as a disconnect on request does, so the UI sees a lost link.
// While the belt cannot be running it sleeps until BeltMotion wakes it, with no timer. It acts
// only while the device slot holds its connection, and ends with the connection.
#include <memory>

#include "treadmill/ftms/state.hpp"

namespace quelmo::ftms {

core::Task<void> silence_watch_task(std::shared_ptr<Held> held);

}  // namespace quelmo::ftms
