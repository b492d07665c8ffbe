// The BLE client's BlueZ backend against the fake BlueZ service on a private bus: what the
// drivers rely on, through the real D-Bus traffic.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <thread>

#include "core/timeout.hpp"
#include "platform/ble/ble.hpp"
#include "support/ble_memory_fake.hpp"
#include "support/fake_bluez.hpp"

namespace ble = quelmo::ble;
using quelmo::core::Task;
using quelmo::core::with_timeout;
using quelmo::test::FakeBluez;
using quelmo::test::run;
using namespace std::chrono_literals;

namespace {

const ble::Uuid kFtms = ble::Uuid::from_u16(0x1826);
const ble::Uuid kWalkingPad = ble::Uuid::from_u16(0xFE00);

struct Peripheral {
    const char* kind;
    ble::Uuid service;
    const char* name;
    const char* address;
};
const Peripheral kFtmsTreadmill{"ftms", kFtms, "FTMS Treadmill", "C0:FF:EE:18:26:01"};
const Peripheral kPad{"walkingpad", kWalkingPad, "R1 Pro", "DE:AD:BE:EF:FE:00"};

/// The adapter's Discovering property, read on a connection of the test's own.
bool adapter_discovering() {
    auto bus = sdbus::createSystemBusConnection();
    auto proxy = sdbus::createProxy(*bus, "org.bluez", "/org/bluez/hci0");
    return proxy->getProperty("Discovering").onInterface("org.bluez.Adapter1").get<bool>();
}

template <class T>
std::optional<T> next_within(ble::Stream<T>& stream, std::chrono::milliseconds limit) {
    auto value = run(with_timeout(stream.next(), limit));
    return value ? *value : std::nullopt;
}

class BluezBackend : public ::testing::Test {
protected:
    void SetUp() override {
        quelmo::test::uninstall_adapter();
        adapter = run(ble::default_adapter());
        ASSERT_NE(adapter, nullptr);
    }

    /// Scans for the peripheral, connects it and waits until its services are resolved.
    std::shared_ptr<ble::Device> connect(const Peripheral& p) {
        auto scan = run(adapter->scan({p.service}));
        EXPECT_TRUE(scan);
        if (!scan) return nullptr;
        auto seen = next_within(**scan, 3000ms);
        EXPECT_TRUE(seen);
        if (!seen) return nullptr;
        scan->reset();
        auto device = seen->device;
        auto watch = run(device->watch_connection());
        adapter->connect(device);
        EXPECT_EQ(next_within(**watch, 3000ms), true);
        EXPECT_TRUE(run(device->discover_services_uncached()));
        return device;
    }

    std::shared_ptr<ble::Characteristic> characteristic(ble::Device& device, ble::Uuid service, std::uint16_t uuid) {
        auto services = run(device.services());
        EXPECT_TRUE(services);
        for (const auto& s : *services) {
            if (s->uuid() != service) continue;
            auto list = run(s->characteristics());
            EXPECT_TRUE(list);
            for (const auto& c : *list) {
                if (c->uuid() == ble::Uuid::from_u16(uuid)) return c;
            }
        }
        ADD_FAILURE() << "no characteristic " << std::hex << uuid;
        return nullptr;
    }

    FakeBluez fake;
    std::shared_ptr<ble::Adapter> adapter;
};

}  // namespace

TEST_F(BluezBackend, AScanFindsOnlyThePeripheralOfTheFilteredServiceAndStopsWhenDropped) {
    for (const auto& p : {kFtmsTreadmill, kPad}) {
        SCOPED_TRACE(p.kind);
        auto scan = run(adapter->scan({p.service}));
        ASSERT_TRUE(scan);
        for (int i = 0; i < 3; ++i) {  // repeated sightings, all of the one peripheral
            auto seen = next_within(**scan, 3000ms);
            ASSERT_TRUE(seen);
            EXPECT_EQ(seen->device->id(), p.address);
            EXPECT_EQ(seen->local_name, std::optional<std::string>(p.name));
        }
        EXPECT_TRUE(adapter_discovering());
        scan->reset();
        // StopDiscovery goes out without waiting for it.
        for (int i = 0; i < 100 && adapter_discovering(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(adapter_discovering());
    }
    // With no scan running the fake stops advertising updates; a stopped advertiser is then
    // not found by a new scan.
    fake.set_advertising("walkingpad", false);
    auto scan = run(adapter->scan({kWalkingPad}));
    ASSERT_TRUE(scan);
    EXPECT_FALSE(next_within(**scan, 400ms));
}

TEST_F(BluezBackend, ConnectedDevicesAreFilteredByServiceAndOpenByTheirId) {
    auto ftms = connect(kFtmsTreadmill);
    ASSERT_TRUE(ftms);
    EXPECT_TRUE(ftms->is_connected());
    EXPECT_EQ(run(ftms->name()).value(), "FTMS Treadmill");

    auto with_ftms = run(adapter->connected_devices({kFtms}));
    ASSERT_TRUE(with_ftms);
    ASSERT_EQ(with_ftms->size(), 1u);
    EXPECT_EQ((*with_ftms)[0]->id(), kFtmsTreadmill.address);
    EXPECT_TRUE(run(adapter->connected_devices({kWalkingPad}))->empty());

    auto opened = run(adapter->open_device(kFtmsTreadmill.address));
    ASSERT_TRUE(opened);
    EXPECT_TRUE((*opened)->is_connected());
    EXPECT_FALSE(run(adapter->open_device("00:00:00:00:00:00")));

    // Services and characteristics in the device's order.
    auto services = run(ftms->services());
    ASSERT_TRUE(services);
    ASSERT_EQ(services->size(), 2u);
    EXPECT_EQ((*services)[0]->uuid(), ble::Uuid::from_u16(0x180A));
    EXPECT_EQ((*services)[1]->uuid(), kFtms);
    auto list = run((*services)[1]->characteristics());
    ASSERT_TRUE(list);
    std::vector<ble::Uuid> uuids;
    for (const auto& c : *list) uuids.push_back(c->uuid());
    const std::vector<ble::Uuid> expected = {ble::Uuid::from_u16(0x2ACC), ble::Uuid::from_u16(0x2ACD),
                                             ble::Uuid::from_u16(0x2AD3), ble::Uuid::from_u16(0x2AD4),
                                             ble::Uuid::from_u16(0x2AD9), ble::Uuid::from_u16(0x2ADA)};
    EXPECT_EQ(uuids, expected);
}

TEST_F(BluezBackend, ReadsGiveTheValueAndRefusalsBecomeErrors) {
    auto ftms = connect(kFtmsTreadmill);
    ASSERT_TRUE(ftms);
    auto range = characteristic(*ftms, kFtms, 0x2AD4);
    ASSERT_TRUE(range);
    auto value = run(range->read());
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, (ble::Bytes{0x32, 0x00, 0x58, 0x02, 0x0A, 0x00}));

    fake.set_read_refusal("ftms", "2ad4", true);
    auto refused = run(range->read());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("org.bluez.Error.Failed"), std::string::npos) << refused.error().text;
}

// The WalkingPad's command characteristic takes only writes without response, the FTMS control
// point only writes with response: each must arrive with its own procedure.
TEST_F(BluezBackend, WritesArriveWithTheWriteTypeAsked) {
    auto pad = connect(kPad);
    ASSERT_TRUE(pad);
    auto command = characteristic(*pad, kWalkingPad, 0xFE02);
    ASSERT_TRUE(command);
    const ble::Bytes frame = {0xF7, 0xA2, 0x02, 0x01, 0xA5, 0xFD};
    ASSERT_TRUE(run(command->write(frame, ble::WriteType::WithoutResponse)));
    EXPECT_FALSE(run(command->write(frame, ble::WriteType::WithResponse)));  // not permitted there
    auto writes = fake.writes("walkingpad", "fe02");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, frame);
    EXPECT_EQ(writes[0].type, "command");

    auto ftms = connect(kFtmsTreadmill);
    ASSERT_TRUE(ftms);
    auto control = characteristic(*ftms, kFtms, 0x2AD9);
    ASSERT_TRUE(control);
    // The control point takes writes only while its indications are on.
    auto indications = run(control->subscribe(ble::Repeats::Kept));
    ASSERT_TRUE(indications);
    ASSERT_TRUE(run(control->write({0x00}, ble::WriteType::WithResponse)));
    writes = fake.writes("ftms", "2ad9");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].type, "request");

    fake.set_write_refusal("ftms", "2ad9", true);
    auto refused = run(control->write({0x07}, ble::WriteType::WithResponse));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("0x80"), std::string::npos) << refused.error().text;
}

TEST_F(BluezBackend, SubscribingToTheControlPointGivesItsIndications) {
    auto ftms = connect(kFtmsTreadmill);
    ASSERT_TRUE(ftms);
    auto control = characteristic(*ftms, kFtms, 0x2AD9);
    ASSERT_TRUE(control);
    auto indications = run(control->subscribe(ble::Repeats::Kept));
    ASSERT_TRUE(indications);
    ASSERT_TRUE(run(control->write({0x00}, ble::WriteType::WithResponse)));  // Request Control
    EXPECT_EQ(next_within(**indications, 2000ms), (ble::Bytes{0x80, 0x00, 0x01}));
    ASSERT_TRUE(run(control->write({0x07}, ble::WriteType::WithResponse)));  // Start
    EXPECT_EQ(next_within(**indications, 2000ms), (ble::Bytes{0x80, 0x07, 0x01}));
}

TEST_F(BluezBackend, NotificationsArriveInOrderAndDroppingTheStreamStopsThem) {
    auto pad = connect(kPad);
    ASSERT_TRUE(pad);
    auto status = characteristic(*pad, kWalkingPad, 0xFE01);
    ASSERT_TRUE(status);
    auto notifications = run(status->subscribe(ble::Repeats::Kept));
    ASSERT_TRUE(notifications);

    constexpr std::uint32_t kCount = 300;
    EXPECT_EQ(fake.emit_burst("walkingpad", "fe01", kCount, 0), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        auto value = next_within(**notifications, 2000ms);
        ASSERT_TRUE(value) << "notification " << i;
        ASSERT_EQ(value->size(), 12u);
        const std::uint32_t sequence = (*value)[0] | (*value)[1] << 8 | (*value)[2] << 16 | (*value)[3] << 24;
        ASSERT_EQ(sequence, i);
    }

    notifications->reset();
    // StopNotify is sent without waiting for it; the fake reports the outcome shortly after.
    for (int i = 0; i < 50 && fake.notify("walkingpad", "fe01", {1}); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fake.notify("walkingpad", "fe01", {1}));
}

// A stream that drops repeats leaves out a value equal to the one it gave before, and only
// that: the same value after another one comes through. A stream that keeps them gives all.
TEST_F(BluezBackend, AStreamThatDropsRepeatsGivesOnlyChangedValues) {
    auto pad = connect(kPad);
    ASSERT_TRUE(pad);
    auto status = characteristic(*pad, kWalkingPad, 0xFE01);
    ASSERT_TRUE(status);
    auto changes = run(status->subscribe(ble::Repeats::Dropped));
    ASSERT_TRUE(changes);
    auto all = run(status->subscribe(ble::Repeats::Kept));
    ASSERT_TRUE(all);

    const std::vector<ble::Bytes> sent = {{1}, {1}, {1}, {2}, {2}, {1}};
    for (const auto& value : sent) ASSERT_TRUE(fake.notify("walkingpad", "fe01", value));
    for (const auto& expected : sent) EXPECT_EQ(next_within(**all, 2000ms), expected);
    for (const auto& expected : std::vector<ble::Bytes>{{1}, {2}, {1}})
        EXPECT_EQ(next_within(**changes, 2000ms), expected);
    EXPECT_FALSE(next_within(**changes, 300ms));
}

TEST_F(BluezBackend, ADroppedLinkIsSeenByTheStatusWatchAndEndsNotifications) {
    auto ftms = connect(kFtmsTreadmill);
    ASSERT_TRUE(ftms);
    auto data = characteristic(*ftms, kFtms, 0x2ACD);
    ASSERT_TRUE(data);
    auto notifications = run(data->subscribe(ble::Repeats::Kept));
    ASSERT_TRUE(notifications);
    auto watch = run(ftms->watch_connection());
    ASSERT_TRUE(watch);

    fake.drop_link("ftms");
    EXPECT_EQ(next_within(**watch, 2000ms), false);
    EXPECT_FALSE(ftms->is_connected());
    // The stream ends (it may still hand out a value sent before the link went).
    bool ended = false;
    for (int i = 0; i < 5 && !ended; ++i) {
        auto item = run(with_timeout((*notifications)->next(), 2000ms));
        ASSERT_TRUE(item) << "stream neither ended nor delivered";
        ended = !item->has_value();
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(run(ftms->discover_services_uncached()));
    EXPECT_FALSE(run(data->read()));

    // The same device connects again and is served by the same handles.
    adapter->connect(ftms);
    EXPECT_EQ(next_within(**watch, 3000ms), true);
    ASSERT_TRUE(run(ftms->discover_services_uncached()));
    auto again = run(data->subscribe(ble::Repeats::Kept));
    EXPECT_TRUE(again);
}

TEST_F(BluezBackend, WaitAvailableFollowsTheAdapterPower) {
    EXPECT_TRUE(run(adapter->wait_available(100ms)));
    fake.set_adapter_powered(false);
    auto off = run(adapter->wait_available(150ms));
    ASSERT_FALSE(off);
    EXPECT_FALSE(off.error().text.empty());

    std::thread power_on([this] {
        std::this_thread::sleep_for(200ms);
        fake.set_adapter_powered(true);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run(adapter->wait_available(5s)));
    power_on.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(BluezBackend, WithoutAnAdapterThereIsNoDefaultAdapter) {
    fake.remove_adapter();
    // The client learns of it through InterfacesRemoved; give that a moment.
    std::shared_ptr<ble::Adapter> none = adapter;
    for (int i = 0; i < 50 && none; ++i) {
        std::this_thread::sleep_for(20ms);
        none = run(ble::default_adapter());
    }
    EXPECT_EQ(none, nullptr);
}

// BlueZ keeps one notify session per client: a stream of an earlier connection that is dropped
// late must not stop the notifications of a newer one.
TEST_F(BluezBackend, DroppingOneOfTwoSubscriptionsKeepsTheOtherFed) {
    auto pad = connect(kPad);
    ASSERT_TRUE(pad);
    auto status = characteristic(*pad, kWalkingPad, 0xFE01);
    ASSERT_TRUE(status);
    auto older = run(status->subscribe(ble::Repeats::Kept));
    auto newer = run(status->subscribe(ble::Repeats::Kept));
    ASSERT_TRUE(older && newer);
    older->reset();
    std::this_thread::sleep_for(200ms);  // room for a StopNotify, were one sent
    ASSERT_TRUE(fake.notify("walkingpad", "fe01", {0x42}));
    EXPECT_EQ(next_within(**newer, 2000ms), ble::Bytes{0x42});
}
