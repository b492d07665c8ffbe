// The Linux gamepad bus as far as a machine without uinput can take it: whether the bus is
// present, the version check, and the answers for records and serials it does not know. Making
// a real pad needs a writable /dev/uinput (try it by hand with evtest).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "game_input/vigem_client.hpp"
#include "platform/gamepad_bus/gamepad_bus.hpp"

namespace quelmo::platform::gamepad_bus {
namespace {

namespace fs = std::filesystem;

class UinputBus : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/quelmo-uinput-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        unsetenv("QUELMO_UINPUT_DEVICE");
        fs::remove_all(dir);
    }
    void point_at(const fs::path& device) { setenv("QUELMO_UINPUT_DEVICE", device.c_str(), 1); }
};

TEST_F(UinputBus, AMissingDeviceIsNoBus) {
    point_at(dir / "uinput");
    auto present = system_bus()->enumerate();
    ASSERT_TRUE(present);
    EXPECT_TRUE(present->empty());
    auto opened = game_input::open_vigem_bus(system_bus());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().debug_text(), "BusNotFound");
}

// A writable file that is no uinput device: present and open, but the kernel refuses the pad.
TEST_F(UinputBus, ChecksTheVersionAndAnswersForRecordsAndSerialsItDoesNotKnow) {
    const fs::path device = dir / "uinput";
    std::ofstream(device).put('\0');
    point_at(device);
    auto bus = system_bus();
    auto present = bus->enumerate();
    ASSERT_TRUE(present);
    ASSERT_EQ(present->size(), 1u);
    EXPECT_EQ((*present)[0].value(), device.string());

    auto handle = bus->open(device.string());
    ASSERT_TRUE(handle);
    const std::uint8_t version_1[] = {8, 0, 0, 0, 1, 0, 0, 0};
    const std::uint8_t version_2[] = {8, 0, 0, 0, 2, 0, 0, 0};
    const std::uint8_t short_record[] = {8, 0, 0, 0, 1, 0, 0};
    EXPECT_TRUE(bus->request(*handle, kCheckVersion, version_1));
    EXPECT_EQ(bus->request(*handle, kCheckVersion, version_2).error(), ErrorCode(EINVAL));
    EXPECT_EQ(bus->request(*handle, kCheckVersion, short_record).error(), ErrorCode(EINVAL));

    const auto plug_in = game_input::plug_in_record(1, game_input::kXbox360VendorId, game_input::kXbox360ProductId);
    EXPECT_EQ(bus->request(*handle, kPlugIn, plug_in).error(), ErrorCode(ENOTTY));
    EXPECT_EQ(bus->request(*handle, kUnplug, game_input::unplug_record(1)).error(), kTargetNotReady);
    EXPECT_EQ(bus->request(*handle, kSubmitReport, game_input::report_record(1, {})).error(), kTargetNotReady);
    EXPECT_EQ(bus->request(*handle, 0x1234, version_1).error(), ErrorCode(EINVAL));
    bus->close(*handle);
    EXPECT_EQ(bus->request(*handle, kCheckVersion, version_1).error(), ErrorCode(EBADF));
}

}  // namespace
}  // namespace quelmo::platform::gamepad_bus
