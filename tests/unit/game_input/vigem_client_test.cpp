// The bus client against the recording bus: the records it sends, byte for byte, and what it
// concludes from each answer.
#include "game_input/vigem_client.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/recording_gamepad_bus.hpp"

namespace quelmo::game_input {
namespace {

namespace bus = platform::gamepad_bus;
using Bytes = std::vector<std::uint8_t>;
using Kind = VigemBusError::Kind;
using test::RecordingGamepadBus;

// Copies a fixed-size record into a vector so that it can be compared with a written-out byte
// list.
template <std::size_t N>
Bytes bytes(const std::array<std::uint8_t, N>& record) {
    return {record.begin(), record.end()};
}

// Each record begins with its own size as a 32-bit little-endian value: 8, 16, 8 and 0x14 = 20.
// The serial comes next, low byte first, so 0x01020304 is sent as 04 03 02 01.
TEST(VigemRecords, LittleEndianWithTheirOwnSizeFirst) {
    EXPECT_EQ(bytes(check_version_record()), (Bytes{0x08, 0, 0, 0, 0x01, 0, 0, 0}));
    // The last four bytes carry the vendor id and then the product id, each low byte first.
    EXPECT_EQ(bytes(plug_in_record(1, kXbox360VendorId, kXbox360ProductId)),
              (Bytes{0x10, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0x04, 0x8e, 0x02}));
    EXPECT_EQ(bytes(unplug_record(0x01020304)), (Bytes{0x08, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}));
    XusbReport report;
    report.thumb_lx = 32767;
    report.thumb_ly = -32768;
    // The serial is at offset 4 and the thumbs at offsets 12 to 15: 32767 is sent as ff 7f and
    // -32768 as 00 80. These are the offsets the loop tests read the stick from.
    EXPECT_EQ(bytes(report_record(7, report)),
              (Bytes{0x14, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x7f, 0x00, 0x80, 0, 0, 0, 0}));
}

// Each case lists the interfaces in order. "opened" names only the interfaces that actually
// opened, and "closes" counts the interfaces that were opened and then dropped for failing the
// version check.
TEST(VigemBusOpen, TakesTheFirstInterfaceThatOpensAndPassesTheCheck) {
    using Interface = RecordingGamepadBus::Interface;
    struct Case {
        const char* what;
        std::vector<Interface> interfaces;
        std::optional<VigemBusError> error;  // none: opened
        std::vector<std::string> opened;
        std::size_t closes;
    };
    // A failed open or a failed version check moves on to the next interface; the error reported
    // is the one from the last interface tried, with its code where there is one.
    const Case cases[] = {
        {"no bus installed", {}, VigemBusError{Kind::BusNotFound}, {}, 0},
        {"first fails the version check, second passes",
         {{.path = "a", .version_ok = false}, {.path = "b"}},
         std::nullopt,
         {"a", "b"},
         1},
        {"first does not open, second fails the check: the last error",
         {{.path = "a", .open_error = 5}, {.path = "b", .version_ok = false}},
         VigemBusError{Kind::BusVersionMismatch},
         {"b"},
         1},
        {"details unreadable, then no access",
         {{.path = "a", .detail_error = 122}, {.path = "b", .open_error = 5}},
         VigemBusError{Kind::BusAccessFailed, 5},
         {},
         0},
        {"only unreadable details", {{.path = "a", .detail_error = 122}}, VigemBusError{Kind::WinError, 122}, {}, 0},
    };
    for (const Case& c : cases) {
        auto port = std::make_shared<RecordingGamepadBus>();
        port->set_interfaces(c.interfaces);
        {
            // The result is checked before the block ends, so the close count does not yet include
            // closing the bus that was kept.
            auto opened = open_vigem_bus(port);
            if (c.error) {
                ASSERT_FALSE(opened) << c.what;
                EXPECT_EQ(opened.error(), *c.error) << c.what << ": " << opened.error().debug_text();
            } else {
                EXPECT_TRUE(opened) << c.what;
            }
            EXPECT_EQ(port->opened(), c.opened) << c.what;
            EXPECT_EQ(port->closes(), c.closes) << c.what;
        }
    }

    auto unlisted = std::make_shared<RecordingGamepadBus>();
    // When listing the interfaces itself fails, the code is reported as WinError(13).
    unlisted->fail_listing(13);
    auto opened = open_vigem_bus(unlisted);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().debug_text(), "WinError(13)");
}

class VigemTarget : public ::testing::Test {
protected:
    std::shared_ptr<RecordingGamepadBus> port = std::make_shared<RecordingGamepadBus>();
    // This is optional because the bus exists only once SetUp has opened it. An ASSERT failure in
    // SetUp leaves it empty.
    std::optional<VigemBus> bus_;
    void SetUp() override {
        auto opened = open_vigem_bus(port);
        ASSERT_TRUE(opened);
        bus_.emplace(std::move(opened).value());
    }
};

TEST_F(VigemTarget, PlugInSearchesSerialsOnlyWhileTheyAreTaken) {
    // With serials 1 and 2 taken, plug-in tries 1, 2 and then 3, which makes three requests and
    // leaves the target on serial 3.
    port->take_serials({1, 2});
    Xbox360Target target(*bus_);
    ASSERT_TRUE(plug_in_target(target));
    EXPECT_EQ(target.serial(), 3u);
    EXPECT_EQ(port->count(bus::kPlugIn), 3u);

    // Plugged in already: nothing sent.
    auto again = plug_in_target(target);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().debug_text(), "AlreadyConnected");
    EXPECT_EQ(port->count(bus::kPlugIn), 3u);

    // Another refusal ends the search with that error.
    Xbox360Target second(*bus_);
    // A refusal for any other reason stops the search at the first serial, so only one more
    // request is made and the serial stays 0.
    port->fail_requests(bus::kPlugIn, 5);
    auto refused = plug_in_target(second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug_text(), "WinError(5)");
    EXPECT_EQ(second.serial(), 0u);
    EXPECT_EQ(port->count(bus::kPlugIn), 4u);
}

TEST_F(VigemTarget, UnplugAndReportNeedAPluggedInTargetAndNameTheBusError) {
    Xbox360Target target(*bus_);
    EXPECT_EQ(unplug_target(target).error().debug_text(), "NotPluggedIn");
    EXPECT_EQ(submit_target_report(target, {}).error().debug_text(), "NotPluggedIn");
    // Neither call sends anything without a plugged-in target; the one request is the version
    // check made when SetUp opened the bus.
    EXPECT_TRUE(port->requests().size() == 1u);  // the version check alone

    ASSERT_TRUE(plug_in_target(target));
    port->fail_requests(bus::kSubmitReport, bus::kTargetNotReady);
    // The not-ready code has its own error kind; any other code is reported as WinError with that
    // number.
    EXPECT_EQ(submit_target_report(target, {}).error().debug_text(), "TargetNotReady");
    port->fail_requests(bus::kSubmitReport, 2);
    EXPECT_EQ(submit_target_report(target, {}).error().debug_text(), "WinError(2)");
    port->fail_requests(bus::kUnplug, 31);
    EXPECT_EQ(unplug_target(target).error().debug_text(), "WinError(31)");
    EXPECT_EQ(target.serial(), 1u);  // a refused unplug leaves it plugged in
}

// An idle target sends nothing when dropped. A plugged-in target sends one unplug record carrying
// its serial, 1.
TEST_F(VigemTarget, DroppingUnplugsOnlyAPluggedInTarget) {
    { Xbox360Target idle(*bus_); }
    EXPECT_EQ(port->count(bus::kUnplug), 0u);
    {
        Xbox360Target plugged(*bus_);
        ASSERT_TRUE(plug_in_target(plugged));
    }
    ASSERT_EQ(port->count(bus::kUnplug), 1u);
    EXPECT_EQ(port->requests().back().bytes, (Bytes{0x08, 0, 0, 0, 0x01, 0, 0, 0}));
}

}  // namespace
}  // namespace quelmo::game_input
