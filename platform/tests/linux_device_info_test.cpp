/*
 * Checks the Linux device facts at two levels. The parsing and lookup functions in platform get
 * tables of fixed input, and the DeviceInfo singleton is read through its typed getters and
 * compared with what the machine, the environment or the launch options say. The singleton, the
 * launch options and the environment are state shared by the whole process. A test that changes
 * one of those inputs therefore stores it first, then calls destroyInstance, and only then calls
 * instance again, so that the new object is built from the new values.
 */
#include "platform/device/linux_device_info.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/device/launch_options.h"
#include "tests/support/scoped_environment.h"

namespace {

using engine::DeviceInfo;
using engine::Vector2;

enum class Type { Bool, Int, Float, String, Vector2i };

// Asks only the getter that matches the type and looks at whether it returned something, not at
// what. A false Bool or an Int of 0 therefore still counts as held.
bool holds(const DeviceInfo& info, const char* key, Type type) {
    switch (type) {
        case Type::Bool: return info.getBool(key).has_value();
        case Type::Int: return info.getInt(key).has_value();
        case Type::Float: return info.getFloat(key).has_value();
        case Type::String: return info.getString(key).has_value();
        case Type::Vector2i: return info.getVector2i(key).has_value();
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can warn when a new Type is not handled.
    return false;
}

TEST(LinuxDeviceInfo, RegistryIsTheLinuxSubclassWithEveryKeyTyped) {
    DeviceInfo& info = DeviceInfo::instance();
    // The pointer form of dynamic_cast gives null for any other subclass instead of throwing, so a
    // wrong instance shows up as a plain failed expectation.
    EXPECT_NE(dynamic_cast<engine::LinuxDeviceInfo*>(&info), nullptr);

    // The type is part of what is checked: a key read through the wrong getter is a failure here
    // even if the key exists. A key added to the registry needs its own row to be covered.
    const struct {
        const char* key;
        Type type;
    } keys[] = {
        {"application.name", Type::String},
        {"application.version", Type::String},
        {"application.hg_changeset", Type::String},
        {"application.__version_cpp", Type::String},
        {"application.detailed_version_info", Type::String},
        {"application.full_version", Type::String},
        {"application.build_configuration", Type::String},
        {"platform.type", Type::String},
        {"platform.version.major", Type::Int},
        {"platform.version.minor", Type::Int},
        {"platform.multitasking_supported", Type::Bool},
        {"platform.gamecenter_supported", Type::Bool},
        {"platform.suspend.nukes_opengl_context", Type::Bool},
        {"platform.language", Type::String},
        {"platform.country", Type::String},
        {"cpu.cores", Type::Int},
        {"cpu.speed", Type::Int},
        {"cpu.cache.line_size", Type::Int},
        {"cpu.cache.l1_size", Type::Int},
        {"cpu.cache.l2_size", Type::Int},
        {"cpu.cache.l3_size", Type::Int},
        {"cpu.architecture", Type::String},
        {"memory.size", Type::Int},
        {"hw.description", Type::String},
        {"hw.name", Type::String},
        {"hw.performance", Type::Int},
        {"hw.accelerometer_supported", Type::Bool},
        {"hw.gyroscope_supported", Type::Bool},
        {"hw.magnetrometer_supported", Type::Bool},
        {"hw.location_service_supported", Type::Bool},
        {"net.connected", Type::Bool},
        {"net.connection_type", Type::String},
        {"display.dpi", Type::Int},
        {"display.size", Type::Vector2i},
        {"display.scale", Type::Float},
        {"ios.ipad_ui_idiom", Type::Bool},
    };
    for (const auto& k : keys) EXPECT_TRUE(holds(info, k.key, k.type)) << k.key;
    // installOpenGLInfo fills the GL version, and nothing in this test calls it. The key must be
    // absent until then, not present with a placeholder value.
    EXPECT_FALSE(info.has("opengl.version.major"));
    EXPECT_FALSE(info.has("platform.may_modify_opengl_state_outside_renderloop"));
}

TEST(LinuxDeviceInfo, FactsComeFromTheKernelAndSystem) {
    DeviceInfo& info = DeviceInfo::instance();
    // The expected values come from the running kernel, so the test holds on any machine instead
    // of naming one architecture or release.
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    int major = 0;
    int minor = 0;
    platform::parseKernelRelease(names.release, major, minor);

    // Comparing an optional with a plain value is false when the optional is empty, so a missing
    // key fails these lines without being dereferenced.
    EXPECT_EQ(info.getString("platform.type"), "linux");
    EXPECT_EQ(info.getInt("platform.version.major"), major);
    EXPECT_EQ(info.getInt("platform.version.minor"), minor);
    // Both sides of the version checks go through parseKernelRelease, so a release it could not
    // read would give 0 on both and still match. This line rules that out.
    EXPECT_GT(major, 0);
    EXPECT_EQ(info.getBool("platform.multitasking_supported"), true);
    EXPECT_EQ(info.getBool("platform.gamecenter_supported"), false);
    EXPECT_EQ(info.getBool("platform.suspend.nukes_opengl_context"), false);
    EXPECT_EQ(info.getString("cpu.architecture"), names.machine);
    EXPECT_EQ(info.getString("hw.description"), names.machine);
    EXPECT_EQ(info.getString("hw.name"), platform::linuxModelFor(names.machine).name);
    EXPECT_EQ(info.getInt("hw.performance"), platform::linuxModelFor(names.machine).performance);
    EXPECT_EQ(info.getInt("display.dpi"), 96);
    // Core count and memory differ between machines, so only a lower bound can be expected.
    EXPECT_GE(*info.getInt("cpu.cores"), 1);
    EXPECT_GT(*info.getInt("memory.size"), 0);
    // Zero is allowed here because the parsers behind such facts answer 0 when the system gives no
    // usable value, as the cpuinfo and sysfs tests below show.
    for (const char* key :
         {"cpu.speed", "cpu.cache.line_size", "cpu.cache.l1_size", "cpu.cache.l2_size", "cpu.cache.l3_size"})
        EXPECT_GE(*info.getInt(key), 0) << key;
    const std::string fullVersion = *info.getString("application.full_version");
    // 19 is the length of the expected suffix: 6 characters for "/linux" and 13 for
    // "/full-release". Changing the suffix means changing the number too.
    EXPECT_EQ(fullVersion.substr(fullVersion.size() - 19), "/linux/full-release") << fullVersion;
}

// Machines of one family share a model: x86_64 and i686 both give linux_desktop with performance
// 7. An unlisted, empty or null machine name falls back to linux_unknown with performance 0, but
// keeps the same dpi of 96.
TEST(LinuxDeviceInfo, ModelTable) {
    const struct {
        const char* machine;
        const char* name;
        int performance;
    } rows[] = {
        {"x86_64", "linux_desktop", 7}, {"i686", "linux_desktop", 7},    {"aarch64", "linux_arm", 5},
        {"armv7l", "linux_arm", 5},     {"riscv64", "linux_unknown", 0}, {"", "linux_unknown", 0},
        {nullptr, "linux_unknown", 0},
    };
    for (const auto& row : rows) {
        platform::LinuxModel model = platform::linuxModelFor(row.machine);
        EXPECT_STREQ(model.name, row.name) << (row.machine ? row.machine : "(null)");
        EXPECT_EQ(model.performance, row.performance);
        EXPECT_EQ(model.dpi, 96);
    }
}

// The first half expects the default options, so it has to run before anything in the process
// stores others. The second half replaces them and rebuilds the singleton.
TEST(LinuxDeviceInfo, DisplayKeysComeFromLaunchOptions) {
    {
        // The inner scope ends this reference before destroyInstance runs, so it cannot be used
        // once the object behind it is gone.
        DeviceInfo& info = DeviceInfo::instance();
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
        // separator between macro arguments.
        EXPECT_EQ(info.getVector2i("display.size"), (Vector2<int>{320, 480}));
        EXPECT_EQ(info.getFloat("display.scale"), 1.0f);
        EXPECT_EQ(info.getBool("ios.ipad_ui_idiom"), false);
    }
    platform::LaunchOptions options;
    options.displayWidth = 1024;
    options.displayHeight = 768;
    options.displayScale = 2.0f;
    options.tablet = true;
    platform::setLaunchOptions(options);
    // Has to come after setLaunchOptions and before instance, since the object built by the next
    // call is the one expected to show the new options.
    DeviceInfo::destroyInstance();
    DeviceInfo& info = DeviceInfo::instance();
    EXPECT_EQ(info.getVector2i("display.size"), (Vector2<int>{1024, 768}));
    EXPECT_EQ(info.getFloat("display.scale"), 2.0f);
    EXPECT_EQ(info.getBool("ios.ipad_ui_idiom"), true);
}

// A language is accepted with two or three letters, so "fil" passes while "e", "english" and "1x"
// give "en". A bad country costs only the country: "de_CH1" gives "de" and "US". A bad language
// costs both: "_CH" gives "en" and "US", not "CH".
TEST(LinuxDeviceInfo, LocaleNames) {
    const struct {
        const char* name;
        const char* language;
        const char* country;
    } rows[] = {
        {"de_CH.UTF-8", "de", "CH"},
        {"pt_BR", "pt", "BR"},
        {"sr_RS@latin", "sr", "RS"},
        {"en_GB.ISO-8859-1", "en", "GB"},
        {"fil_PH.UTF-8", "fil", "PH"},
        {"fr", "fr", "US"},
        {"fr.UTF-8", "fr", "US"},
        {"de_CH1", "de", "US"},
        {"C", "en", "US"},
        {"C.UTF-8", "en", "US"},
        {"POSIX", "en", "US"},
        {"", "en", "US"},
        {nullptr, "en", "US"},
        {"_CH", "en", "US"},
        {"1x_YY", "en", "US"},
        {"english", "en", "US"},
        {"e_US", "en", "US"},
        {".UTF-8", "en", "US"},
    };
    for (const auto& row : rows) {
        platform::LocaleParts parts = platform::parseLocale(row.name);
        EXPECT_EQ(parts.language, row.language) << (row.name ? row.name : "(null)");
        EXPECT_EQ(parts.country, row.country) << (row.name ? row.name : "(null)");
    }
}

using Environment = test_support::ScopedEnvironment;

TEST(LinuxDeviceInfo, LocaleComesFromLcAllThenLcMessagesThenLang) {
    Environment env;
    // Clears all three variables first, since the locale of the shell that runs the test would
    // otherwise decide the results. With none set, the name is null and not an empty string.
    env.set("LC_ALL", nullptr);
    env.set("LC_MESSAGES", nullptr);
    env.set("LANG", nullptr);
    EXPECT_EQ(platform::messagesLocaleName(), nullptr);
    // The variables are filled from the lowest priority to the highest, so each expectation shows
    // the new one winning over those already set.
    env.set("LANG", "fr_FR.UTF-8");
    EXPECT_STREQ(platform::messagesLocaleName(), "fr_FR.UTF-8");
    env.set("LC_MESSAGES", "");  // empty counts as unset
    EXPECT_STREQ(platform::messagesLocaleName(), "fr_FR.UTF-8");
    env.set("LC_MESSAGES", "it_IT");
    EXPECT_STREQ(platform::messagesLocaleName(), "it_IT");
    env.set("LC_ALL", "de_CH.UTF-8");
    EXPECT_STREQ(platform::messagesLocaleName(), "de_CH.UTF-8");

    // LC_ALL, LC_MESSAGES and LANG all hold different locales at this point, so "de" and "CH" can
    // only come from LC_ALL.
    DeviceInfo::destroyInstance();
    EXPECT_EQ(DeviceInfo::instance().getString("platform.language"), "de");
    EXPECT_EQ(DeviceInfo::instance().getString("platform.country"), "CH");
}

// A missing or unreadable part of the release reads as 0, so "4" gives 4 and 0, and "3.x" gives 3
// and 0. A number too long for an int is capped at 999999 without losing the part after the dot.
TEST(LinuxDeviceInfo, KernelReleaseAndCpuinfo) {
    const struct {
        const char* release;
        int major, minor;
    } releases[] = {
        {"6.1.0-18-amd64", 6, 1},
        {"5.10", 5, 10},
        {"4", 4, 0},
        {"3.x", 3, 0},
        {"abc", 0, 0},
        {"", 0, 0},
        {nullptr, 0, 0},
        {"99999999999999999999.2", 999999, 2},
    };
    for (const auto& row : releases) {
        // Starting from -1 shows that both outputs are written even for null or empty input, where
        // 0 is expected.
        int major = -1;
        int minor = -1;
        platform::parseKernelRelease(row.release, major, minor);
        EXPECT_EQ(major, row.major) << (row.release ? row.release : "(null)");
        EXPECT_EQ(minor, row.minor) << (row.release ? row.release : "(null)");
    }

    // The first "cpu MHz" line wins and its fraction is cut off, not rounded: 2096.940 gives 2096,
    // and the 3000 of the second processor is ignored.
    EXPECT_EQ(platform::cpuSpeedFromCpuinfo("processor\t: 0\ncpu MHz\t\t: 2096.940\ncpu MHz\t\t: 3000.000\n"), 2096);
    EXPECT_EQ(platform::cpuSpeedFromCpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n"), 0);
    EXPECT_EQ(platform::cpuSpeedFromCpuinfo("cpu MHz\t: unknown\n"), 0);
    // 1e300 parses as a double but does not fit an int, so it has to be turned down before the
    // conversion, which would be undefined.
    EXPECT_EQ(platform::cpuSpeedFromCpuinfo("cpu MHz\t: 1e300\n"), 0);
    EXPECT_EQ(platform::cpuSpeedFromCpuinfo(""), 0);
}

// Owns a uniquely named directory for the length of a test and deletes it with its contents. An
// empty path means that creation failed, so callers check path before they write.
class TempDirectory {
public:
    TempDirectory() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer. After
        // success, pattern itself holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "cache_test_XXXXXX").string();
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDirectory() {
        // The overload taking an error_code reports a failed removal there. The throwing one could
        // end the process, because destructors are noexcept by default.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    // Opening the stream truncates an existing file, so writing the same name again replaces its
    // text. The cache test relies on this to change one size.
    void write(const std::string& relative, const std::string& text) {
        std::filesystem::path file = std::filesystem::path(m_path) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

private:
    std::string m_path;
};

TEST(LinuxDeviceInfo, CacheSizesFromSysfs) {
    TempDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    // Builds one cache entry in the sysfs layout: a directory per cache with one value per file,
    // each ending in a newline that the reader has to cope with.
    auto index = [&dir](int i, const char* level, const char* type, const char* size) {
        std::string base = "index" + std::to_string(i) + "/";
        dir.write(base + "level", std::string(level) + "\n");
        dir.write(base + "type", std::string(type) + "\n");
        dir.write(base + "size", std::string(size) + "\n");
        dir.write(base + "coherency_line_size", "64\n");
    };
    // The level 1 instruction cache comes first and must be passed over. The expected l1 is the
    // data cache, 48 * 1024 = 49152, not 32768.
    index(0, "1", "Instruction", "32K");
    index(1, "1", "Data", "48K");
    index(2, "2", "Unified", "1024K");
    index(3, "3", "Unified", "32M");
    platform::CacheSizes sizes = platform::cacheSizesFromSysfs(dir.path());
    EXPECT_EQ(sizes.lineSize, 64);
    EXPECT_EQ(sizes.l1, 48 * 1024);
    EXPECT_EQ(sizes.l2, 1024 * 1024);
    EXPECT_EQ(sizes.l3, 32 * 1024 * 1024);

    index(3, "3", "Unified", "garbage");
    EXPECT_EQ(platform::cacheSizesFromSysfs(dir.path()).l3, 0);
    // The digits are valid but the size in bytes overflows, so the result must be 0 and not a
    // wrapped number.
    index(3, "3", "Unified", "99999999999999G");
    EXPECT_EQ(platform::cacheSizesFromSysfs(dir.path()).l3, 0);

    platform::CacheSizes none = platform::cacheSizesFromSysfs(dir.path() + "/missing");
    EXPECT_EQ(none.lineSize, 0);
    EXPECT_EQ(none.l1, 0);
    EXPECT_EQ(none.l2, 0);
    EXPECT_EQ(none.l3, 0);
}

// An interface counts only if it is up, running, not loopback and has an IPv4 or IPv6 address.
// Each false row breaks just one of these conditions.
TEST(LinuxDeviceInfo, ConnectedInterfaceRules) {
    // Only the family is filled in. The true rows pass with an all-zero address, so the address
    // value plays no part in the decision.
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    sockaddr packet{};
    packet.sa_family = AF_PACKET;
    const unsigned upRunning = IFF_UP | IFF_RUNNING;

    const struct {
        const char* what;
        unsigned flags;
        sockaddr* address;
        bool connected;
    } rows[] = {
        {"ipv4 up and running", upRunning, reinterpret_cast<sockaddr*>(&ipv4), true},
        {"ipv6 up and running", upRunning, reinterpret_cast<sockaddr*>(&ipv6), true},
        {"loopback", upRunning | IFF_LOOPBACK, reinterpret_cast<sockaddr*>(&ipv4), false},
        {"up, not running", IFF_UP, reinterpret_cast<sockaddr*>(&ipv4), false},
        {"running, not up", IFF_RUNNING, reinterpret_cast<sockaddr*>(&ipv4), false},
        {"link layer only", upRunning, &packet, false},
        {"no address", upRunning, nullptr, false},
    };
    for (const auto& row : rows) {
        // Value initialization leaves ifa_next null, which makes the entry a complete list of one.
        ifaddrs entry{};
        entry.ifa_flags = row.flags;
        entry.ifa_addr = row.address;
        EXPECT_EQ(platform::hasConnectedInterface(&entry), row.connected) << row.what;
    }
    EXPECT_FALSE(platform::hasConnectedInterface(nullptr));

    // The connected interface may come after others.
    ifaddrs loopback{};
    loopback.ifa_flags = upRunning | IFF_LOOPBACK;
    loopback.ifa_addr = reinterpret_cast<sockaddr*>(&ipv4);
    ifaddrs ethernet{};
    ethernet.ifa_flags = upRunning;
    ethernet.ifa_addr = reinterpret_cast<sockaddr*>(&ipv6);
    // The first entry is rejected as loopback, so the result is true only if the walk follows
    // ifa_next instead of stopping there.
    loopback.ifa_next = &ethernet;
    EXPECT_TRUE(platform::hasConnectedInterface(&loopback));
}

TEST(LinuxDeviceInfo, NetworkKeysAgreeWithTheInterfaces) {
    DeviceInfo& info = DeviceInfo::instance();
    // Asks the live system, so the test passes with or without a network, and the line printed at
    // the end shows which case was covered.
    const bool connected = platform::networkConnected();
    EXPECT_EQ(info.getBool("net.connected"), connected);
    EXPECT_EQ(info.getString("net.connection_type"), connected ? "lan" : "none");
    std::printf("net.connected = %s, net.connection_type = %s\n", connected ? "true" : "false",
                info.getString("net.connection_type")->c_str());
}

}  // namespace
