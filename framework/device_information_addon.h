#pragma once
// The framework's one source of device facts. Every caller asks this class rather
// than the engine's device keys, so that the facts can be switched in one place.
// The shared instance is filled once, when first asked for; the network and the
// screen are asked again at each call.
//
// On Linux:
//   rawDeviceModel         --device-model= (tests and manual runs), else uname's machine
//                          ("x86_64" is model 0, class 100; "aarch64" model 20, class 50);
//   systemMajor/MinorVersion  the first two numbers of --system-version= ("7.0" unless given);
//   the screen             the launch options' display (size in points, scale);
//   is_iPad                "ios.ipad_ui_idiom" of the device information (the --tablet flag);
//   isGameCenterSupported  true only when the add-on factory makes Game Center add-ons
//                          and the system version is 4.1 or later;
//   isMultitaskingSupported  YES;
//   deviceConnectivity     0 without a connected interface (platform::networkConnected)
//                          or a default route; 2 when the default route leaves through a
//                          mobile-network interface (wwan*, ppp*, rmnet*, wwp*); else 1.
//                          The routes are read from /proc/net/route, else
//                          /proc/net/ipv6_route (paths settable for tests).
// The facts are virtual, so tests install a device of their own.

#include <string>
#include <string_view>

namespace fw {

// What the device facts ask of the factory the application makes its add-ons
// with (AddonFactory). Header-only, so that the facts need no link to the factory.
class AddonFactoryFacts {
public:
    virtual ~AddonFactoryFacts() = default;
    // Whether the factory makes the Game Center add-ons.
    virtual bool makesGameCenterAddons() const = 0;
};

class DeviceInformationAddon {
public:
    // Connectivity values.
    static constexpr int kUnreachable = 0;
    static constexpr int kWiFi = 1;
    static constexpr int kWWAN = 2;

    struct ScreenInfo {
        float width = 0;
        float height = 0;
        // height / width; 0 / 0 without a screen.
        float ratio = 0;
    };

    // The facts of this machine and its launch options.
    DeviceInformationAddon();
    // The given model and system version strings.
    DeviceInformationAddon(std::string rawDeviceModel, std::string_view systemVersion);
    virtual ~DeviceInformationAddon() = default;
    DeviceInformationAddon(const DeviceInformationAddon&) = delete;
    DeviceInformationAddon& operator=(const DeviceInformationAddon&) = delete;

    // The process's instance (a test's while one is installed).
    static DeviceInformationAddon& shared();
    // Installs `device` as the shared one; null restores the platform's.
    static void setShared(DeviceInformationAddon* device);

    // The tables: the model enumeration of a raw model string (first matching rule
    // wins; 0 for the simulator's "i386" and "x86_64", 20 for anything unknown) and
    // the performance class of a model.
    static int deviceModelFor(std::string_view rawModel);
    static int performanceClassFor(int deviceModel);
    // The first two numbers of a version string split at "."; a part that does not
    // start with digits, or is missing, gives 0.
    struct Version {
        unsigned major = 0;
        unsigned minor = 0;
    };
    static Version parseSystemVersion(std::string_view version);
    // 2 above 2.0, 1 from 1.6 to 2.0, 0 from 1.0 up to 1.6, 2 below 1.0, for
    // r = height / width in single precision (compared in double).
    static int aspectRatioCategoryFor(float width, float height);
    // Connectivity from the text of /proc/net/route and /proc/net/ipv6_route (a
    // network interface being up is not asked here). Lines that are short or not
    // hex are skipped.
    static int connectivityFromRoutes(std::string_view ipv4Routes, std::string_view ipv6Routes);
    // "Unreachable", "WiFi", "WWAN", else "Unknown".
    static const char* connectivityString(int connectivity);

    const std::string& rawDeviceModel() const { return m_rawDeviceModel; }
    int deviceModel() const { return m_deviceModel; }
    virtual int devicePerformance() const { return m_devicePerformance; }
    virtual unsigned systemMajorVersion() const { return m_version.major; }
    virtual unsigned systemMinorVersion() const { return m_version.minor; }

    virtual bool is_iPad() const;
    // A scale of at least 2 on a model other than the first two tablets.
    virtual bool is_RetinaDisplay() const;
    bool is_Mac() const { return false; }
    virtual bool isMultitaskingSupported() const { return true; }
    virtual bool isGameCenterSupported() const;
    virtual int deviceConnectivity() const;
    std::string deviceConnectivityString() const { return connectivityString(deviceConnectivity()); }
    int aspectRatioCategory() const;
    virtual ScreenInfo screenInfo() const;
    // The main screen's pixels per point.
    virtual float screenScale() const;

    // Where deviceConnectivity reads the routes.
    void setRouteFiles(std::string ipv4Routes, std::string ipv6Routes);

    // The factory the application makes its add-ons with (null: none).
    void setAddonFactory(const AddonFactoryFacts* factory) { m_factory = factory; }
    const AddonFactoryFacts* addonFactory() const { return m_factory; }

private:
    std::string m_rawDeviceModel;
    int m_deviceModel = 20;
    int m_devicePerformance = 50;
    Version m_version;
    std::string m_ipv4Routes = "/proc/net/route";
    std::string m_ipv6Routes = "/proc/net/ipv6_route";
    const AddonFactoryFacts* m_factory = nullptr;
};

}  // namespace fw
