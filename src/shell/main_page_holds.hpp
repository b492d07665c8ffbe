#pragma once
// What the main window's page holds of the devices (core/way_out.hpp), and when each hold ends.
// A close request holds until the page that was asked keeps the window open; a lost page holds
// until the page has loaded again. A close whose page was lost before it ended could never end
// through that page: it ends when the page has loaded again, with the lost page's hold. Pages are
// told apart by the window's page count (`ShellWindow::page`). Main thread only.
#include <cstdint>
#include <optional>

namespace quelmo::shell {

class MainPageHolds {
public:
    /// The page `page` was asked to close: only stops from now on.
    void close_requested(std::uint64_t page);
    /// The page `page` kept the window open after a close request. False, changing nothing,
    /// when no close of that page is under way.
    bool close_kept_open(std::uint64_t page);
    /// The page ended with its web process: only stops until a page has loaded again.
    void page_lost();
    /// A page has begun to load in the window; `page` is its count.
    void page_committed(std::uint64_t page);

private:
    /// The page asked to close, while its close is under way.
    std::optional<std::uint64_t> closing_page_;
    bool page_lost_ = false;
};

}  // namespace quelmo::shell
