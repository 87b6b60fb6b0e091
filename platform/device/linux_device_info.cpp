/*
 * Fills the device-information registry with facts about the Linux machine it runs on. A static
 * object hands the registry a factory during program start, and the constructor of the subclass
 * then gathers facts from system calls and kernel files, passes raw texts through the parsing
 * helpers and stores the results as keys. Most helpers take their input as an argument instead of
 * asking the system, so they can be run on made-up texts. A fact that cannot be found becomes 0 or
 * a fallback value, never an error. The network keys are functions that look again when called,
 * and the GPU keys wait for installOpenGLInfo.
 */
#include "platform/device/linux_device_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/files/whole_file.h"
#include "platform/device/launch_options.h"
#include "platform/device/opengl_info.h"

namespace platform {
namespace {

// Kernel files of a few kilobytes; /proc/cpuinfo grows with the core count.
constexpr size_t kMaxKernelFileBytes = size_t(4) << 20;

// Empty when the file cannot be read: the fact is then unknown.
std::string readFile(const std::string& path) {
    std::string text, error;
    engine::readWholeFile(path, kMaxKernelFileBytes, text, error);
    return text;
}

// Kernel files end in a newline, so without this the comparisons with "1" or "Instruction" would
// fail and parseCacheSize would take the newline for an unknown suffix. Text that is all blanks
// gives an empty string, because the second loop stops at `begin`.
std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// "48K", "1024K", "32M" or a plain byte count; 0 when unreadable.
long parseCacheSize(const std::string& text) {
    // The first character must be a digit, which also turns away a sign that strtoll would accept.
    // "48K" reads 48, leaves `end` at the K and gives 48 * 1024 = 49152; letters after the suffix
    // are not looked at.
    std::string value = trimmed(text);
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) return 0;
    char* end = nullptr;
    long long number = std::strtoll(value.c_str(), &end, 10);
    long long scale = 1;
    if (*end == 'K')
        scale = 1024;
    else if (*end == 'M')
        scale = 1024 * 1024;
    else if (*end == 'G')
        scale = 1024LL * 1024 * 1024;
    else if (*end != '\0')
        return 0;
    // The limit is divided by the scale before comparing, so the product cannot overflow. At most
    // 2^40 bytes pass, which is 2^30 kilobytes and still fits the int that kilobytes() returns. A
    // number too long for strtoll comes back as its largest value and is refused here.
    if (number < 0 || number > (1LL << 40) / scale) return 0;
    return static_cast<long>(number * scale);
}

// Zero and the -1 that sysconf gives for an unknown value both become 0; 49152 bytes become 48.
int kilobytes(long bytes) { return bytes > 0 ? static_cast<int>(bytes / 1024) : 0; }

// Empty text counts as no letters, which is how a locale without a territory reaches the fallback
// country in parseLocale.
bool isLetters(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// "aarch64" is compared by itself because the other ARM test is for the prefix "arm", as in
// "armv7l". A null machine name is treated as an empty one and lands in the last row. The names
// are string literals, so the returned pointer stays valid.
LinuxModel linuxModelFor(const char* machine) {
    std::string m = machine ? machine : "";
    if (m == "x86_64" || m == "i386" || m == "i486" || m == "i586" || m == "i686") return {"linux_desktop", 96, 7};
    if (m == "aarch64" || m.rfind("arm", 0) == 0) return {"linux_arm", 96, 5};
    return {"linux_unknown", 96, 0};
}

LocaleParts parseLocale(const char* name) {
    const LocaleParts fallback{"en", "US"};
    if (!name) return fallback;
    // language[_territory][.codeset][@modifier]
    std::string text(name);
    // Codeset and modifier are cut off first, so "C.UTF-8" is recognised as "C" and "sr_RS@latin"
    // becomes "sr_RS". With neither present find_first_of returns npos and the whole text stays.
    text = text.substr(0, text.find_first_of(".@"));
    if (text == "C" || text == "POSIX") return fallback;
    size_t separator = text.find('_');
    std::string language = text.substr(0, separator);
    std::string country = separator == std::string::npos ? std::string() : text.substr(separator + 1);
    // A bad language discards the country too, while a bad country alone is replaced: "es_419"
    // keeps "es" and gets "US", since digits are not letters.
    if (!isLetters(language) || language.size() < 2 || language.size() > 3) return fallback;
    if (!isLetters(country)) country = fallback.country;
    return {language, country};
}

const char* messagesLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as not set, so the next one is asked. The
        // pointer belongs to the environment; parseLocale copies what it needs from it.
        if (value && *value) return value;
    }
    return nullptr;
}

void parseKernelRelease(const char* release, int& major, int& minor) {
    major = 0;
    minor = 0;
    if (!release) return;
    const char* p = release;
    // Reads a run of digits and moves `p` past it. Once the value has reached 100000 further
    // digits are skipped without being added, so the result stays below 1000000 however long the
    // run is.
    auto number = [&p]() {
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (value < 100000) value = value * 10 + (*p - '0');
            ++p;
        }
        return static_cast<int>(value);
    };
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    major = number();
    // The minor is read only when a digit follows the dot. "5.15.0-generic" gives 5 and 15, while
    // "5.x" and "5-rc1" give 5 and 0.
    if (*p != '.' || !std::isdigit(static_cast<unsigned char>(p[1]))) return;
    ++p;
    minor = number();
}

int cpuSpeedFromCpuinfo(const std::string& cpuinfo) {
    std::istringstream lines(cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("cpu MHz", 0) != 0) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = trimmed(line.substr(colon + 1));
        // Only the first matching line with a colon counts: a bad value there ends the search with
        // 0. The digit test keeps out "nan", "inf" and negative numbers, which strtod would read.
        if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) return 0;
        double mhz = std::strtod(value.c_str(), nullptr);
        // The upper bound keeps the conversion to int within range. "2893.202" gives 2893.
        return mhz > 0 && mhz < 1e6 ? static_cast<int>(mhz) : 0;
    }
    return 0;
}

CacheSizes cacheSizesFromSysfs(const std::string& cacheDirectory) {
    CacheSizes sizes;
    for (int index = 0; index < 16; ++index) {
        std::string dir = cacheDirectory + "/index" + std::to_string(index) + "/";
        std::string level = trimmed(readFile(dir + "level"));
        // A missing index is passed over and does not end the loop, so gaps in the numbering do no
        // harm.
        if (level.empty()) continue;
        std::string type = trimmed(readFile(dir + "type"));
        long size = parseCacheSize(readFile(dir + "size"));
        // Level 1 usually has separate data and instruction caches; without this skip the
        // instruction cache could overwrite the data cache's size.
        if (type == "Instruction") continue;
        if (level == "1") {
            sizes.l1 = size;
            if (sizes.lineSize == 0) sizes.lineSize = parseCacheSize(readFile(dir + "coherency_line_size"));
        } else if (level == "2") {
            sizes.l2 = size;
        } else if (level == "3") {
            sizes.l3 = size;
        }
    }
    return sizes;
}

bool hasConnectedInterface(const struct ifaddrs* list) {
    for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        // All three conditions concern the interface; the address is tested afterwards because
        // getifaddrs lists an entry per address and may leave ifa_addr null.
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        if (!entry->ifa_addr) continue;
        const int family = entry->ifa_addr->sa_family;
        // An interface can also be listed with its link-layer address only, which does not count
        // as a connection.
        if (family == AF_INET || family == AF_INET6) return true;
    }
    return false;
}

bool networkConnected() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = hasConnectedInterface(list);
    // The list is allocated by getifaddrs and must be freed here, after the last look at its
    // entries.
    freeifaddrs(list);
    return connected;
}

}  // namespace platform

namespace engine {
namespace {

DeviceInfo* makeLinuxDeviceInfo() { return new LinuxDeviceInfo(); }

// The registry is built as the Linux subclass in every program that links this library.
struct RegisterFactory {
    // Runs during static initialisation, so the factory is in place before main starts.
    RegisterFactory() { DeviceInfo::setFactory(&makeLinuxDeviceInfo); }
} s_registerFactory;

// The fallback replaces an error (-1), a 0 and a value that would not fit an int.
int sysconfInt(int name, long fallback) {
    long value = sysconf(name);
    return value > 0 && value <= 0x7fffffff ? static_cast<int>(value) : static_cast<int>(fallback);
}

}  // namespace

LinuxDeviceInfo::LinuxDeviceInfo() {
    struct utsname names;
    // Should uname fail, its fields remain empty strings: the release parses to 0.0 and the model
    // is "linux_unknown".
    std::memset(&names, 0, sizeof(names));
    uname(&names);

    set("platform.type", "linux");
    int major = 0;
    int minor = 0;
    platform::parseKernelRelease(names.release, major, minor);
    set("platform.version.major", major);
    set("platform.version.minor", minor);
    set("platform.multitasking_supported", true);
    set("platform.gamecenter_supported", false);
    set("platform.suspend.nukes_opengl_context", false);
    platform::LocaleParts locale = platform::parseLocale(platform::messagesLocaleName());
    set("platform.language", locale.language);
    set("platform.country", locale.country);

    const platform::LinuxModel model = platform::linuxModelFor(names.machine);
    set("cpu.cores", sysconfInt(_SC_NPROCESSORS_ONLN, 1));
    set("cpu.speed", platform::cpuSpeedFromCpuinfo(platform::readFile("/proc/cpuinfo")));
    platform::CacheSizes caches;
    caches.lineSize = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
    caches.l1 = sysconf(_SC_LEVEL1_DCACHE_SIZE);
    caches.l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
    caches.l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
    // sysfs is read only when sysconf lacks the line size or the L1 size, and it fills just the
    // gaps: each value sysconf did supply is kept.
    if (caches.lineSize <= 0 || caches.l1 <= 0) {
        platform::CacheSizes fromSysfs = platform::cacheSizesFromSysfs("/sys/devices/system/cpu/cpu0/cache");
        if (caches.lineSize <= 0) caches.lineSize = fromSysfs.lineSize;
        if (caches.l1 <= 0) caches.l1 = fromSysfs.l1;
        if (caches.l2 <= 0) caches.l2 = fromSysfs.l2;
        if (caches.l3 <= 0) caches.l3 = fromSysfs.l3;
    }
    set("cpu.cache.line_size",
        caches.lineSize > 0 && caches.lineSize < (1 << 20) ? static_cast<int>(caches.lineSize) : 0);
    set("cpu.cache.l1_size", platform::kilobytes(caches.l1));
    set("cpu.cache.l2_size", platform::kilobytes(caches.l2));
    set("cpu.cache.l3_size", platform::kilobytes(caches.l3));
    set("cpu.architecture", names.machine);

    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // The count is widened before multiplying, so large memories do not overflow a 32-bit long.
    // 4194304 pages of 4096 bytes give 16384 MB.
    const long long memoryMB = pages > 0 && pageSize > 0 ? static_cast<long long>(pages) * pageSize / 1048576 : 0;
    set("memory.size", static_cast<int>(memoryMB < 0x7fffffff ? memoryMB : 0x7fffffff));

    set("hw.description", names.machine);
    set("hw.name", model.name);
    set("hw.performance", model.performance);
    set("hw.accelerometer_supported", false);
    set("hw.gyroscope_supported", false);
    set("hw.magnetrometer_supported", false);
    set("hw.location_service_supported", false);

    // Registered as functions because the network can come and go during a run, unlike the values
    // stored above.
    setBoolGetter("net.connected", [] { return platform::networkConnected(); });
    setStringGetter("net.connection_type", [] { return std::string(platform::networkConnected() ? "lan" : "none"); });

    // The display keys are copied here, so options set after this constructor has run do not
    // change them.
    const platform::LaunchOptions& options = platform::launchOptions();
    set("display.dpi", model.dpi);
    Vector2<int> size;
    size.x = options.displayWidth;
    size.y = options.displayHeight;
    set("display.size", size);
    set("display.scale", options.displayScale);
    set("ios.ipad_ui_idiom", options.tablet);
}

LinuxDeviceInfo::~LinuxDeviceInfo() = default;

// Kept out of the constructor because the answers need a GL context, which the registry can be
// built without.
void LinuxDeviceInfo::installOpenGLInfo() { platform::setOpenGLKeys(*this, platform::queryOpenGLFacts()); }

}  // namespace engine
