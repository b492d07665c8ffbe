#pragma once
// The ways out of the app, as the devices see them. From the first moment of a way out only
// stops may reach a device (a treadmill's stop, game input's zero pair), whatever requests still
// arrive: an exit holds this until the process ends; a close request of the main window until
// its page keeps the window open; a lost page until the page is loaded again. The device modules
// ask `only_stops()` right before each write that could move something. Thread-safe.
#include <cstdint>

namespace quelmo::core {

enum class WayOut : std::uint8_t {
    Exit = 1,
    Close = 2,
    PageLost = 4,
};

/// The way out has begun; a second call for the same way out changes nothing.
void begin_way_out(WayOut way);
/// The way out ended without an exit (the close kept open, the page loaded again). An exit
/// never ends.
void end_way_out(WayOut way);
/// Some way out is under way: nothing but a stop may reach a device.
bool only_stops();

}  // namespace quelmo::core
