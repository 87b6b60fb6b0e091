/*
 * Answers questions about the device from four sources: the launch options, uname, the engine's
 * device information and the kernel's route tables. The constructor turns the model and version
 * strings into numbers once, through static table functions that depend on nothing but their
 * arguments. Connectivity, screen and tablet answers are worked out again at each call. Callers go
 * through shared(), which prefers an installed instance to the one built on first need. The route
 * parsers pass around string views into the text they are given, so that text must outlive the
 * result.
 */
#include "framework/device_information_addon.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "platform/device/launch_options.h"
#include "platform/device/linux_device_info.h"

namespace fw {
namespace {

// Not owned. While this is null, shared() falls back to the platform's own instance.
DeviceInformationAddon* s_installed = nullptr;

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("fw::DeviceInformationAddon",
                                   [] {
                                       // Cleared first, so that the shared() call after it reaches
                                       // the platform's instance and not a test's device. That
                                       // instance lives as long as the process, so its factory
                                       // pointer has to be reset by hand.
                                       s_installed = nullptr;
                                       DeviceInformationAddon::shared().setAddonFactory(nullptr);
                                   }),
     true);
#endif

// Route tables are a few lines per interface; more than this is not one.
constexpr size_t kMaxRouteFileBytes = 256 * 1024;

// A model given at launch wins over uname. If uname fails the name is empty, which matches no rule
// and ends as model 20.
std::string machineName() {
    const std::string& given = platform::launchOptions().deviceModel;
    if (!given.empty()) return given;
    utsname names{};
    return uname(&names) == 0 ? names.machine : "";
}

// A file that cannot be opened reads as empty text, which the route parsers take as having no
// default route. The buffer has a fixed size because files under /proc do not report a useful
// length; a short read sets the stream's fail state, but gcount still tells how much arrived.
std::string readBounded(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(kMaxRouteFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Splits at runs of blanks and tabs, so column padding yields no empty fields. The views point
// into the line's own text.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        // With trailing blanks the scan stops at the end of the line with nothing between at and
        // end; no field is added then.
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// A hexadecimal field of at most 16 digits.
std::optional<uint64_t> hex(std::string_view text) {
    // 16 digits of 4 bits fill exactly 64, so the sum below cannot overflow. An IPv6 address has
    // 32 digits and would be refused here, which is why allZeroHex checks it as text.
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<uint64_t> decimal(std::string_view text) {
    // 18 decimal digits stay below 10^18, well inside 64 bits.
    if (text.empty() || text.size() > 18) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

bool allZeroHex(std::string_view text, size_t digits) {
    if (text.size() != digits) return false;
    for (char c : text)
        if (c != '0') return false;
    return true;
}

template <class F>
void forEachLine(std::string_view text, F&& f) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still handed over.
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(at, end - at));
        at = end + 1;
    }
}

constexpr uint64_t kRouteUp = 0x0001;
constexpr uint64_t kRouteReject = 0x0200;

// The interface of the default route with the lowest metric; empty when none.
struct DefaultRoute {
    std::string_view interface;
    uint64_t metric = std::numeric_limits<uint64_t>::max();
    void offer(std::string_view name, uint64_t m) {
        // The empty test accepts the first route whatever its metric, even one equal to the
        // starting maximum. On a tie the earlier line stays.
        if (interface.empty() || m < metric) {
            interface = name;
            metric = m;
        }
    }
};

std::string_view ipv4DefaultInterface(std::string_view text) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    DefaultRoute route;
    forEachLine(text, [&](std::string_view line) {
        const auto f = fields(line);
        // The heading line drops out here: its second column, "Destination", is not 8 characters
        // long.
        if (f.size() < 8 || f[1].size() != 8) return;
        // The metric is decimal in this table, while the IPv6 table writes it in hexadecimal.
        const auto destination = hex(f[1]), flags = hex(f[3]), metric = decimal(f[6]), mask = hex(f[7]);
        if (!destination || !flags || !metric || !mask) return;
        // A default route has both destination and mask zero. With "eth0" at metric 100 and
        // "wlan0" at 600, both up and not rejecting, eth0 is the answer.
        if (*destination != 0 || *mask != 0 || !(*flags & kRouteUp) || (*flags & kRouteReject)) return;
        route.offer(f[0], *metric);
    });
    return route.interface;
}

std::string_view ipv6DefaultInterface(std::string_view text) {
    // Destination PrefixLength Source SourcePrefixLength NextHop Metric RefCnt Use Flags Iface
    DefaultRoute route;
    forEachLine(text, [&](std::string_view line) {
        const auto f = fields(line);
        if (f.size() < 10) return;
        // Hexadecimal throughout: a metric of "00000400" is 1024.
        const auto prefix = hex(f[1]), metric = hex(f[5]), flags = hex(f[8]);
        if (!allZeroHex(f[0], 32) || !prefix || !metric || !flags) return;
        // The kernel's own "unreachable" default lives on the loopback.
        if (*prefix != 0 || !(*flags & kRouteUp) || (*flags & kRouteReject) || f[9] == "lo") return;
        route.offer(f[9], *metric);
    });
    return route.interface;
}

bool isMobileInterface(std::string_view name) {
    for (std::string_view prefix : {"wwan", "ppp", "rmnet", "wwp"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// The leading digits of a version part, as the system's integer reading does.
unsigned leadingNumber(std::string_view part) {
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        // Capped at each step, so a long run of digits ends at the largest unsigned value instead
        // of wrapping. "12b3" gives 12.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), std::numeric_limits<unsigned>::max());
    }
    return static_cast<unsigned>(value);
}

}  // namespace

// Model and version are taken from the launch options here only; an instance already built does
// not follow later changes to them.
DeviceInformationAddon::DeviceInformationAddon()
    : DeviceInformationAddon(machineName(), platform::launchOptions().systemVersion) {}

// The members are initialised in the order the class declares them, and each step feeds the next:
// "iPad2,1" becomes model 15, then class 30. The model is looked up from the member because the
// parameter has been moved from.
DeviceInformationAddon::DeviceInformationAddon(std::string rawDeviceModel, std::string_view systemVersion)
    : m_rawDeviceModel(std::move(rawDeviceModel)),
      m_deviceModel(deviceModelFor(m_rawDeviceModel)),
      m_devicePerformance(performanceClassFor(m_deviceModel)),
      m_version(parseSystemVersion(systemVersion)) {}

DeviceInformationAddon& DeviceInformationAddon::shared() {
    if (s_installed) return *s_installed;
    // Built at the first call that finds no installed device, so a test that installs its own
    // beforehand puts this off.
    static DeviceInformationAddon platformDevice;
    return platformDevice;
}

// The caller keeps ownership and must install another device or null before destroying this one.
void DeviceInformationAddon::setShared(DeviceInformationAddon* device) { s_installed = device; }

int DeviceInformationAddon::deviceModelFor(std::string_view raw) {
    struct Rule {
        const char* text;
        bool prefix;
        int model;
    };
    // Order matters: the bare family prefixes come after the specific rules, or they would swallow
    // them. The comma in "iPad1," keeps "iPad11,3" from matching it; that one falls through to
    // "iPad" and gets 18.
    static constexpr Rule kRules[] = {
        {"iPhone1,1", false, 1}, {"iPhone1,2", false, 2}, {"iPhone2,1", false, 3}, {"iPhone3,", true, 4},
        {"iPhone4,", true, 5},   {"iPhone5,", true, 6},   {"iPhone", true, 7},     {"iPod1,1", false, 8},
        {"iPod2,1", false, 9},   {"iPod3,1", false, 10},  {"iPod4,1", false, 11},  {"iPod5,1", false, 12},
        {"iPod", true, 13},      {"iPad1,", true, 14},    {"iPad2,", true, 15},    {"iPad3,", true, 16},
        {"iPad4,", true, 17},    {"iPad", true, 18},      {"i386", false, 0},      {"x86_64", false, 0},
    };
    for (const Rule& rule : kRules)
        if (rule.prefix ? raw.starts_with(rule.text) : raw == rule.text) return rule.model;
    return 20;
}

// Model numbers do not rise with the class: model 8 is class 1, model 3 is class 10. Models 7, 12,
// 13 and 20 take the default.
int DeviceInformationAddon::performanceClassFor(int model) {
    switch (model) {
        case 0: return 100;
        case 1:
        case 2:
        case 8: return 1;
        case 9: return 3;
        case 3:
        case 10: return 10;
        case 4:
        case 5:
        case 6:
        case 11:
        case 14:
        case 15:
        case 16:
        case 17:
        case 18: return 30;
        default: return 50;
    }
}

DeviceInformationAddon::Version DeviceInformationAddon::parseSystemVersion(std::string_view version) {
    Version parsed;
    const size_t dot = version.find('.');
    // Without a dot, substr takes the whole string and minor stays 0. "7.1.2" gives 7 and 1; the
    // third part is not read.
    parsed.major = leadingNumber(version.substr(0, dot));
    if (dot != std::string_view::npos) {
        const std::string_view rest = version.substr(dot + 1);
        parsed.minor = leadingNumber(rest.substr(0, rest.find('.')));
    }
    return parsed;
}

int DeviceInformationAddon::aspectRatioCategoryFor(float width, float height) {
    // 1024 by 768 upright is about 1.33, category 0; the same screen on its side is 0.75, category
    // 2. A ratio of 0 / 0 fails every comparison and also ends as 2.
    const float r = height / width;
    if (r > 2.0f) return 2;
    if (static_cast<double>(r) >= 1.6) return 1;
    if (r >= 1.0f) return 0;
    return 2;
}

int DeviceInformationAddon::connectivityFromRoutes(std::string_view ipv4Routes, std::string_view ipv6Routes) {
    std::string_view interface = ipv4DefaultInterface(ipv4Routes);
    // The IPv6 table counts only when IPv4 has no default route; metrics are not compared between
    // the two.
    if (interface.empty()) interface = ipv6DefaultInterface(ipv6Routes);
    if (interface.empty()) return kUnreachable;
    return isMobileInterface(interface) ? kWWAN : kWiFi;
}

const char* DeviceInformationAddon::connectivityString(int connectivity) {
    switch (connectivity) {
        case kUnreachable: return "Unreachable";
        case kWiFi: return "WiFi";
        case kWWAN: return "WWAN";
        default: return "Unknown";
    }
}

bool DeviceInformationAddon::is_iPad() const {
    // Independent of the model number; a missing key counts as no.
    return engine::DeviceInfo::instance().getBool("ios.ipad_ui_idiom").value_or(false);
}

bool DeviceInformationAddon::is_RetinaDisplay() const {
    return screenScale() >= 2.0f && m_deviceModel != 14 && m_deviceModel != 15;
}

bool DeviceInformationAddon::isGameCenterSupported() const {
    // An instance without a factory of its own borrows the shared one's.
    const AddonFactoryFacts* factory = m_factory ? m_factory : shared().m_factory;
    if (!factory || !factory->makesGameCenterAddons()) return false;
    // From 4.1 on.
    return systemMajorVersion() > 4 || (systemMajorVersion() == 4 && systemMinorVersion() != 0);
}

int DeviceInformationAddon::deviceConnectivity() const {
    if (!platform::networkConnected()) return kUnreachable;
    // Both texts are temporaries that live until the call returns, long enough for the views taken
    // into them.
    return connectivityFromRoutes(readBounded(m_ipv4Routes), readBounded(m_ipv6Routes));
}

int DeviceInformationAddon::aspectRatioCategory() const {
    const ScreenInfo screen = screenInfo();
    return aspectRatioCategoryFor(screen.width, screen.height);
}

DeviceInformationAddon::ScreenInfo DeviceInformationAddon::screenInfo() const {
    const platform::LaunchOptions& options = platform::launchOptions();
    ScreenInfo info;
    info.width = static_cast<float>(options.displayWidth);
    info.height = static_cast<float>(options.displayHeight);
    // Floating-point division, so a zero width gives infinity or NaN rather than a trap.
    info.ratio = info.height / info.width;
    return info;
}

float DeviceInformationAddon::screenScale() const { return platform::launchOptions().displayScale; }

// Takes effect at the next deviceConnectivity call, since the files are read afresh each time.
void DeviceInformationAddon::setRouteFiles(std::string ipv4Routes, std::string ipv6Routes) {
    m_ipv4Routes = std::move(ipv4Routes);
    m_ipv6Routes = std::move(ipv6Routes);
}

}  // namespace fw
