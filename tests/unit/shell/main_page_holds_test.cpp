#include "shell/main_page_holds.hpp"

#include <gtest/gtest.h>

#include "core/way_out.hpp"

namespace quelmo::shell {
namespace {

using core::only_stops;

// Page 1 is asked to close; a call from another page of the window (one loaded since without a
// loss) is not the page whose quit tasks run.
TEST(MainPageHolds, ACloseEndsOnlyWhenThePageAskedKeepsTheWindowOpen) {
    MainPageHolds holds;
    EXPECT_FALSE(holds.close_kept_open(1)) << "no close under way";
    EXPECT_FALSE(only_stops());

    holds.close_requested(1);
    EXPECT_TRUE(only_stops());
    EXPECT_FALSE(holds.close_kept_open(2));
    EXPECT_TRUE(only_stops()) << "another page's call ends nothing";
    holds.page_committed(2);
    EXPECT_TRUE(only_stops()) << "a page loaded without a loss ends no close";

    EXPECT_TRUE(holds.close_kept_open(1));
    EXPECT_FALSE(only_stops());
    EXPECT_FALSE(holds.close_kept_open(1)) << "that close has ended";
}

// The page asked to close is lost before its quit tasks ended, or the request comes while the
// lost page loads again (the window still counts the lost page): either way the close ends with
// the lost page's hold once the next page has committed, and that page has no close to end.
TEST(MainPageHolds, ACloseWhosePageWasLostEndsOnceThePageHasLoadedAgain) {
    struct Case {
        const char* name;
        bool close_before_loss;
        bool close_after_loss;
    } cases[] = {
        {"the close, then the loss", true, false},
        {"the loss, then the close", false, true},
        {"the loss alone", false, false},
    };
    for (const auto& c : cases) {
        MainPageHolds holds;
        if (c.close_before_loss) holds.close_requested(1);
        holds.page_lost();
        if (c.close_after_loss) holds.close_requested(1);
        EXPECT_TRUE(only_stops()) << c.name;

        holds.page_committed(2);
        EXPECT_FALSE(only_stops()) << c.name;
        EXPECT_FALSE(holds.close_kept_open(1)) << c.name;
        EXPECT_FALSE(holds.close_kept_open(2)) << c.name;

        holds.close_requested(2);
        EXPECT_TRUE(only_stops()) << c.name << ": a second close holds as any close";
        EXPECT_TRUE(holds.close_kept_open(2)) << c.name;
        EXPECT_FALSE(only_stops()) << c.name;
    }
}

}  // namespace
}  // namespace quelmo::shell
