#pragma once
// Stand-in for the phone's device facts: the registry's Linux subclass. What the
// phone read from its kernel, its locale and its screen comes here from uname,
// sysconf, sysfs, the locale environment, getifaddrs and the launch options
// (display size, scale, tablet idiom). Hardware the desktop does not have
// (accelerometer, gyroscope, compass, location) reads false.
//
// The model keys come from a small table by machine name instead of the phone's
// model table ("hw.name", display density, performance class):
//     x86_64, i386..i686     "linux_desktop"  96 dpi  class 7
//     aarch64, arm*          "linux_arm"      96 dpi  class 5
//     anything else          "linux_unknown"  96 dpi  class 0
// "cpu.speed" is the first "cpu MHz" of /proc/cpuinfo, 0 when it has none.

#include <string>

#include "engine/foundation/device_info.h"

struct ifaddrs;

namespace engine {

class LinuxDeviceInfo : public DeviceInfo {
public:
    LinuxDeviceInfo();
    ~LinuxDeviceInfo() override;

    // Needs a current GL context (see platform::HeadlessGL in tests).
    void installOpenGLInfo() override;
};

}  // namespace engine

namespace platform {

struct LinuxModel {
    const char* name;
    int dpi;
    int performance;
};
LinuxModel linuxModelFor(const char* machine);

// Language and country of a POSIX locale name such as "de_CH.UTF-8" ("de", "CH").
// "C", "POSIX", an empty or null name, or one that does not start with a
// language code gives "en" and "US"; a name without a territory gives "US".
struct LocaleParts {
    std::string language;
    std::string country;
};
LocaleParts parseLocale(const char* name);
// The locale that names messages: the first set of LC_ALL, LC_MESSAGES, LANG.
const char* messagesLocaleName();

// Major and minor of a kernel release such as "6.1.0-18-amd64"; 0 where absent.
void parseKernelRelease(const char* release, int& major, int& minor);

// MHz of the first "cpu MHz" line of /proc/cpuinfo text, truncated; 0 without one.
int cpuSpeedFromCpuinfo(const std::string& cpuinfo);

// Cache facts in bytes, from sysconf, else from a sysfs cache directory such as
// /sys/devices/system/cpu/cpu0/cache (index*/level, type, size, coherency_line_size).
struct CacheSizes {
    long lineSize = 0;
    long l1 = 0;
    long l2 = 0;
    long l3 = 0;
};
CacheSizes cacheSizesFromSysfs(const std::string& cacheDirectory);

// True when the list holds an interface that is up and running, is not a
// loopback, and has an IPv4 or IPv6 address.
bool hasConnectedInterface(const struct ifaddrs* list);
// Asks getifaddrs each time.
bool networkConnected();

}  // namespace platform
