/*
 * Tests treadmill::get_characteristic against fake devices whose counters show how much discovery
 * and listing each lookup caused. A miss discovers services, lists them and lists the
 * characteristics of the service asked for, caching all of them under the device and service; a
 * hit answers from that cache with no calls at all. The cases cover one uuid in two services, a
 * duplicate uuid in one service, a missing characteristic, each failing step, and forget_device
 * clearing one device's entries.
 */
#include "treadmill/characteristics.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ble_memory_fake.hpp"
#include "support/log_lines.hpp"

namespace treadmill = quelmo::treadmill;
namespace ble = quelmo::ble;
using quelmo::test::LogLines;
using quelmo::test::MemoryAdapter;
using quelmo::test::MemoryDevice;
using quelmo::test::run;
using quelmo::test::svc;

namespace {

class GetCharacteristic : public ::testing::Test {
protected:
    // n is a single counter for the whole run, so ids go dev-1, dev-2 and on, across tests and
    // across the cases of one loop.
    std::shared_ptr<MemoryDevice> add(std::vector<std::shared_ptr<quelmo::test::MemoryService>> services) {
        // A fresh id per test: the cache is process-wide.
        static int n = 0;
        return adapter->add_device("dev-" + std::to_string(++n), "Pad", std::move(services));
    }
    static ble::Uuid u(std::uint16_t v) { return ble::Uuid::from_u16(v); }
    // Runs the lookup to its end and returns the characteristic or its error code.
    static auto lookup(MemoryDevice& d, std::uint16_t s, std::uint16_t c) {
        return run(treadmill::get_characteristic(d, u(s), u(c)));
    }
    std::shared_ptr<MemoryAdapter> adapter = std::make_shared<MemoryAdapter>();
    LogLines logs;
};

}  // namespace

TEST_F(GetCharacteristic, AMissDiscoversOnceAndCachesTheWholeService) {
    auto d = add({svc(0x180A, {0x2A29}), svc(0xFE00, {0xFE01, 0xFE02})});
    auto first = lookup(*d, 0xFE00, 0xFE01);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, d->characteristic(0xFE00, 0xFE01));
    EXPECT_EQ(d->discover_calls, 1);
    EXPECT_EQ(d->services_calls, 1);

    // Hits: the same one again and its sibling, without any radio traffic.
    auto again = lookup(*d, 0xFE00, 0xFE01);
    auto sibling = lookup(*d, 0xFE00, 0xFE02);
    ASSERT_TRUE(again && sibling);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(*sibling, d->characteristic(0xFE00, 0xFE02));
    EXPECT_EQ(d->discover_calls, 1);
    EXPECT_EQ(d->services_calls, 1);
    // One listing of 0xFE00's characteristics served all three lookups.
    EXPECT_EQ(d->service(0xFE00)->characteristics_calls, 1);
}

// The cache is keyed by service as well: a uuid cached from one service does not answer for
// another service.
TEST_F(GetCharacteristic, TheSameUuidInAnotherServiceIsLookedUpInThatService) {
    auto d = add({svc(0xAAAA, {0x2A00}), svc(0xBBBB, {0x2A00})});
    auto from_a = lookup(*d, 0xAAAA, 0x2A00);
    auto from_b = lookup(*d, 0xBBBB, 0x2A00);
    ASSERT_TRUE(from_a && from_b);
    EXPECT_EQ(*from_a, d->characteristic(0xAAAA, 0x2A00));
    EXPECT_EQ(*from_b, d->characteristic(0xBBBB, 0x2A00));
    EXPECT_NE(*from_a, *from_b);
    // The second lookup missed although 0x2A00 was already cached under 0xAAAA, so it discovered
    // again.
    EXPECT_EQ(d->discover_calls, 2);
}

// Both characteristics carry 0xFE01: the miss answers with the first one it finds, while filling
// the cache leaves the later one under that uuid, so the following hit returns both[1].
TEST_F(GetCharacteristic, OfTwoCharacteristicsWithOneUuidTheFillGivesTheFirstAndTheCacheTheLast) {
    auto d = add({svc(0xFE00, {0xFE01, 0xFE01})});
    const auto& both = d->service(0xFE00)->all();
    auto filled = lookup(*d, 0xFE00, 0xFE01);
    auto cached = lookup(*d, 0xFE00, 0xFE01);
    ASSERT_TRUE(filled && cached);
    EXPECT_EQ(*filled, both[0]);
    EXPECT_EQ(*cached, both[1]);
}

TEST_F(GetCharacteristic, AMissingCharacteristicStillCachesItsSiblings) {
    auto d = add({svc(0xFE00, {0xFE01, 0xFE02})});
    auto missing = lookup(*d, 0xFE00, 0xFE09);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "CHARACTERISTIC_NOT_FOUND");
    EXPECT_TRUE(logs.saw("[quelmo_lib::bt][ERROR] CHARACTERISTIC_NOT_FOUND"));
    // 0xFE02 comes from the cache filled during the failed lookup, without a second discovery.
    ASSERT_TRUE(lookup(*d, 0xFE00, 0xFE02));
    EXPECT_EQ(d->discover_calls, 1);
}

// Each failure is reported with its own code, the detail only in the log, and leaves nothing
// in the cache: the following lookup discovers again.
TEST_F(GetCharacteristic, FailuresGiveTheirCodeLogTheDetailAndCacheNothing) {
    struct Case {
        const char* name;
        std::function<void(MemoryDevice&)> breaks;
        std::uint16_t service;
        const char* code;
        const char* log_line;
    };
    // Each case breaks one step for one call only (times(1, ...)), or, for "no such service", asks
    // for 0x1826, which the device lacks.
    const Case cases[] = {
        {"discovery", [](MemoryDevice& d) { d.discover_failure.times(1, "le-connection-abort-by-local"); }, 0xFE00,
         "DISCOVER_SERVICES_FAILED", "DISCOVER_SERVICES_FAILED: le-connection-abort-by-local"},
        {"service list", [](MemoryDevice& d) { d.services_failure.times(1, "not resolved"); }, 0xFE00,
         "SERVICES_NOT_FOUND", "SERVICES_NOT_FOUND: not resolved"},
        {"no such service", [](MemoryDevice&) {}, 0x1826, "SERVICE_NOT_FOUND", "SERVICE_NOT_FOUND"},
        {"characteristic list",
         [](MemoryDevice& d) { d.service(0xFE00)->characteristics_failure.times(1, "gatt cache gone"); }, 0xFE00,
         "CHARACTERISTICS_NOT_FOUND", "CHARACTERISTICS_NOT_FOUND: gatt cache gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device per case, so no entry cached by an earlier case can answer.
        auto d = add({svc(0xFE00, {0xFE01})});
        c.breaks(*d);
        auto failed = lookup(*d, c.service, 0xFE01);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.code);
        EXPECT_TRUE(logs.saw(std::string("[quelmo_lib::bt][ERROR] ") + c.log_line));

        // A following lookup that succeeds and discovers once more shows that the failed one
        // cached nothing.
        const int before = d->discover_calls;
        EXPECT_TRUE(lookup(*d, 0xFE00, 0xFE01));
        EXPECT_EQ(d->discover_calls, before + 1);
    }
}

TEST_F(GetCharacteristic, AfterForgetDeviceTheNextLookupDiscoversAfresh) {
    auto d = add({svc(0xFE00, {0xFE01})});
    ASSERT_TRUE(lookup(*d, 0xFE00, 0xFE01));
    // Drops the entries cached under this device's id.
    run(treadmill::forget_device(d->id()));
    ASSERT_TRUE(lookup(*d, 0xFE00, 0xFE01));
    EXPECT_EQ(d->discover_calls, 2);
}
