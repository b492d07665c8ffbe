#pragma once
// The end of the display connection (the X server or the Wayland compositor gone) takes the
// program's way out: Xlib and GDK would otherwise end the process at once, with the belts still
// running at their speed.
#include <functional>

namespace quelmo::shell {

/// Call after the toolkit is set up, on the main thread. When the display connection ends,
/// `way_out` runs on the main thread (it must block only for a bounded time) and the process
/// then ends with exit code 1, without returning into the toolkit.
void watch_display_end(std::function<void()> way_out);

}  // namespace quelmo::shell
