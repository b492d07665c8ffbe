#include "core/way_out.hpp"

#include <gtest/gtest.h>

namespace quelmo::core {
namespace {

// Two ways out may overlap (a close request kept open while the page is lost): only stops until
// both have ended; an exit never ends. The exit comes last: nothing in this process may start a
// belt after it.
TEST(WayOut, OnlyStopsUntilEveryWayOutUnderWayHasEndedAndAnExitNeverEnds) {
    EXPECT_FALSE(only_stops());
    begin_way_out(WayOut::Close);
    begin_way_out(WayOut::PageLost);
    begin_way_out(WayOut::Close);
    end_way_out(WayOut::Close);
    EXPECT_TRUE(only_stops()) << "the lost page still holds";
    end_way_out(WayOut::PageLost);
    EXPECT_FALSE(only_stops());

    begin_way_out(WayOut::Exit);
    end_way_out(WayOut::Exit);
    end_way_out(WayOut::Close);
    EXPECT_TRUE(only_stops());
}

}  // namespace
}  // namespace quelmo::core
