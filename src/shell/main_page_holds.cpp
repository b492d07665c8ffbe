#include "shell/main_page_holds.hpp"

#include "core/log.hpp"
#include "core/way_out.hpp"

namespace quelmo::shell {
namespace {

constexpr std::string_view kTarget = "quelmo_lib::shell";

}  // namespace

void MainPageHolds::close_requested(std::uint64_t page) {
    core::begin_way_out(core::WayOut::Close);
    closing_page_ = page;
}

bool MainPageHolds::close_kept_open(std::uint64_t page) {
    if (closing_page_ != page) return false;
    closing_page_.reset();
    core::end_way_out(core::WayOut::Close);
    return true;
}

void MainPageHolds::page_lost() {
    page_lost_ = true;
    core::begin_way_out(core::WayOut::PageLost);
}

void MainPageHolds::page_committed(std::uint64_t page) {
    if (!page_lost_) return;
    page_lost_ = false;
    // The page that was asked to close is gone with its quit tasks: it exited nothing and kept
    // nothing open, and nothing else would ever end its close. The new page starts with every
    // target at 0, as after any lost page.
    if (closing_page_ && *closing_page_ < page) {
        closing_page_.reset();
        core::end_way_out(core::WayOut::Close);
        core::log::info(kTarget,
                        "The close request of the main window ended with its lost page; the window stays open");
    }
    core::end_way_out(core::WayOut::PageLost);
}

}  // namespace quelmo::shell
