// The device facts: the model and performance tables, the system version and the
// gates that read it, the screen's category and retina answer, and connectivity
// from route files.

#include <gtest/gtest.h>

#include <string>

#include "framework/device_information_addon.h"
#include "framework/factory/addon_factory.h"
#include "game/tests/game_test_support.h"
#include "platform/device/launch_options.h"

namespace {

using Device = fw::DeviceInformationAddon;

// A model text with no rule of its own gets 20 and 50, the empty text included. A bare "iPhone"
// gets the same 7 and 50 as "iPhone6,1", so an unlisted phone counts as that one.
TEST(DeviceFacts, ModelAndPerformanceTables) {
    const struct {
        const char* raw;
        int model;
        int performance;
    } rows[] = {
        {"iPhone1,1", 1, 1},
        {"iPhone1,2", 2, 1},
        {"iPhone2,1", 3, 10},
        {"iPhone3,1", 4, 30},
        {"iPhone4,1", 5, 30},
        {"iPhone5,2", 6, 30},
        {"iPhone6,1", 7, 50},
        {"iPhone", 7, 50},
        {"iPod1,1", 8, 1},
        {"iPod2,1", 9, 3},
        {"iPod3,1", 10, 10},
        {"iPod4,1", 11, 30},
        {"iPod5,1", 12, 50},
        {"iPod7,1", 13, 50},
        {"iPad1,1", 14, 30},
        {"iPad2,5", 15, 30},
        {"iPad3,4", 16, 30},
        {"iPad4,2", 17, 30},
        {"iPad5,3", 18, 30},
        {"i386", 0, 100},
        {"x86_64", 0, 100},
        {"aarch64", 20, 50},
        {"AppleTV2,1", 20, 50},
        {"", 20, 50},
        // Exact names are exact: a longer text falls to the family's prefix rule.
        {"iPhone1,10", 7, 50},
        {"x86_64 ", 20, 50},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        // The version stays the same in each row, so that a difference can come from the model
        // text alone.
        Device device(row.raw, "7.0");
        EXPECT_EQ(device.rawDeviceModel(), row.raw);
        EXPECT_EQ(device.deviceModel(), row.model);
        EXPECT_EQ(device.devicePerformance(), row.performance);
    }
}

// A factory that makes Game Center add-ons: the version alone decides.
class GameCenterFactory : public fw::AddonFactory {
public:
    // The last check of the next test uses the plain base factory and counts on its answer being
    // no.
    bool makesGameCenterAddons() const override { return true; }
};

// Each part is read as far as its digits go: "4.1x" gives 4 and 1, "7.x.9" gives 7 and 0. A number
// too large for 32 bits is held at 4294967295 instead of wrapping round. The gate compares the
// major number before the minor, so 5.0 passes although its minor is below that of 4.1, the lowest
// version in the table that passes.
TEST(DeviceFacts, SystemVersionsOfAnyShapeAndTheGameCenterGate) {
    const struct {
        const char* version;
        unsigned major;
        unsigned minor;
        bool gameCenter;
    } rows[] = {
        {"4.0", 4, 0, false}, {"4.1", 4, 1, true},     {"5.0", 5, 0, true},
        {"7.0", 7, 0, true},  {"3.2", 3, 2, false},    {"", 0, 0, false},
        {"7", 7, 0, true},    {"a.b", 0, 0, false},    {"7.x.9", 7, 0, true},
        {"4.1x", 4, 1, true}, {"10.3.1", 10, 3, true}, {"99999999999999999999.1", 4294967295u, 1, true},
    };
    GameCenterFactory factory;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        Device device("x86_64", row.version);
        // The device is given a pointer, so the factory is declared outside the loop and outlives
        // the devices that use it.
        device.setAddonFactory(&factory);
        EXPECT_EQ(device.systemMajorVersion(), row.major);
        EXPECT_EQ(device.systemMinorVersion(), row.minor);
        EXPECT_EQ(device.isGameCenterSupported(), row.gameCenter);
    }
    // Without the service's add-ons there is no Game Center, whatever the version.
    Device device("x86_64", "7.0");
    fw::AddonFactory platformFactory;
    device.setAddonFactory(&platformFactory);
    EXPECT_FALSE(device.isGameCenterSupported());
}

// The category follows height over width. 1024 / 768 = 1.33 and 480 / 320 = 1.5 give 0, 568 / 320
// = 1.775 gives 1, and exactly 2 still gives 1 while 2.01 gives 2. A landscape 320 / 480 also
// gives 2, and so does 0 / 0, a NaN for which each ordered comparison fails.
TEST(DeviceFacts, AspectRatioCategories) {
    const struct {
        float width, height;
        int category;
    } rows[] = {
        {320, 480, 0},
        {320, 568, 1},
        {768, 1024, 0},
        {480, 320, 2},
        // 8 / 5 in single precision lies just above 1.6: 1.
        {5, 8, 1},
        {100, 200, 1},
        {100, 201, 2},
        {100, 100, 0},
        {0, 0, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
        EXPECT_EQ(Device::aspectRatioCategoryFor(row.width, row.height), row.category);
    }
}

// Scale 2 is retina on "iPad3,1" but not on "iPad1,1" or "iPad2,1"; at scale 1 the phone that is
// retina at 2 is not.
TEST(DeviceFacts, TheScreenComesFromTheLaunchOptionsAndRetinaSkipsTheFirstTablets) {
    const struct {
        const char* model;
        float scale;
        bool retina;
    } rows[] = {
        {"iPad2,1", 2, false},  {"iPad1,1", 2, false},   {"iPad3,1", 2, true},
        {"iPhone3,1", 2, true}, {"iPhone3,1", 1, false}, {"x86_64", 3, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.model << " at scale " << row.scale);
        platform::LaunchOptions options;
        options.displayScale = row.scale;
        options.displayWidth = 320;
        options.displayHeight = 568;
        // The options belong to the whole process, so each row sets them before making its device,
        // and the test puts the defaults back at its end for the tests that follow.
        platform::setLaunchOptions(options);
        Device device(row.model, "7.0");
        EXPECT_EQ(device.is_RetinaDisplay(), row.retina);
        EXPECT_FALSE(device.is_Mac());
        EXPECT_TRUE(device.isMultitaskingSupported());
        EXPECT_EQ(device.aspectRatioCategory(), 1);
        const Device::ScreenInfo screen = device.screenInfo();
        // 320 and 568 are exact in single precision and can be compared exactly; the quotient is
        // rounded, hence the tolerant comparison for the ratio.
        EXPECT_EQ(screen.width, 320.0f);
        EXPECT_EQ(screen.height, 568.0f);
        EXPECT_FLOAT_EQ(screen.ratio, 568.0f / 320.0f);
    }
    platform::setLaunchOptions({});
}

// A device made without arguments takes its model and version from the launch options. With those
// empty the model comes from the machine, so it can only be checked for being there, and the
// version is 7.0.
TEST(DeviceFacts, TheMachineAndTheFlagsFillThePlatformDevice) {
    platform::LaunchOptions options;
    options.deviceModel = "iPhone2,1";
    options.systemVersion = "4.1";
    platform::setLaunchOptions(options);
    Device flagged;
    EXPECT_EQ(flagged.rawDeviceModel(), "iPhone2,1");
    EXPECT_EQ(flagged.devicePerformance(), 10);
    EXPECT_EQ(flagged.systemMajorVersion(), 4u);
    EXPECT_EQ(flagged.systemMinorVersion(), 1u);
    platform::setLaunchOptions({});
    Device machine;
    EXPECT_FALSE(machine.rawDeviceModel().empty());
    EXPECT_EQ(machine.systemMajorVersion(), 7u);
    EXPECT_EQ(machine.systemMinorVersion(), 0u);
}

TEST(DeviceFacts, ConnectivityFromRouteFiles) {
    // An empty name stands for an empty route table and reads no file.
    auto fixture = [](const std::string& name) {
        return name.empty() ? std::string() : game_test::readWhole(FRAMEWORK_FIXTURE_DIR "/routes/" + name);
    };
    // With no default route in the IPv4 text the IPv6 one is used, so its mobile interface gives
    // 2. A reject route on the loopback does not count as a connection. In the last row both texts
    // hold a default route and the IPv4 one wins.
    const struct {
        const char* ipv4;
        const char* ipv6;
        int connectivity;
        const char* text;
    } rows[] = {
        {"ipv4_no_default.txt", "ipv6_loopback_reject_only.txt", 0, "Unreachable"},
        {"", "", 0, "Unreachable"},
        {"ipv4_default_eth0.txt", "", 1, "WiFi"},
        // The default route with the lowest metric decides.
        {"ipv4_default_wwan0.txt", "", 2, "WWAN"},
        // Short, non-hex, down and negative-metric lines are skipped, mobile names or not.
        {"ipv4_garbage_then_eth0.txt", "", 1, "WiFi"},
        {"ipv4_no_default.txt", "ipv6_default_wwp.txt", 2, "WWAN"},
        {"ipv4_default_eth0.txt", "ipv6_default_wwp.txt", 1, "WiFi"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.ipv4 << " + " << row.ipv6);
        const int connectivity = Device::connectivityFromRoutes(fixture(row.ipv4), fixture(row.ipv6));
        EXPECT_EQ(connectivity, row.connectivity);
        EXPECT_STREQ(Device::connectivityString(connectivity), row.text);
    }
    // 7 is outside the three answers the rows give, 0 to 2, and still gets a text.
    EXPECT_STREQ(Device::connectivityString(7), "Unknown");
    // Missing files read as no routes.
    Device device("x86_64", "7.0");
    device.setRouteFiles("/nonexistent/route", "/nonexistent/ipv6_route");
    EXPECT_EQ(device.deviceConnectivity(), 0);
}

}  // namespace
