#pragma once
// The framework's one source of device facts. Every caller asks this class rather
// than the engine's device keys, so that the facts can be switched in one place.
// On Linux:
//   is_iPad                "ios.ipad_ui_idiom" of the device information (the --tablet flag);
//   isGameCenterSupported  true only when the add-on factory makes Game Center add-ons;
//   devicePerformance      the performance class of the Linux model table
//                          (platform/linux_device_info.h);
//   systemMajorVersion     7, minor 0: the system version the application targets.
// The facts are virtual, so tests install a device of their own.

namespace fw {

class AddonFactory;

class DeviceInformationAddon {
public:
    DeviceInformationAddon() = default;
    virtual ~DeviceInformationAddon() = default;
    DeviceInformationAddon(const DeviceInformationAddon&) = delete;
    DeviceInformationAddon& operator=(const DeviceInformationAddon&) = delete;

    // The process's instance (a test's while one is installed).
    static DeviceInformationAddon& shared();
    // Installs `device` as the shared one; null restores the platform's.
    static void setShared(DeviceInformationAddon* device);

    virtual bool is_iPad() const;
    virtual bool isGameCenterSupported() const;
    virtual int devicePerformance() const;
    virtual unsigned systemMajorVersion() const { return 7; }
    virtual unsigned systemMinorVersion() const { return 0; }

    // The factory the application makes its add-ons with (null: none).
    void setAddonFactory(const AddonFactory* factory) { m_factory = factory; }
    const AddonFactory* addonFactory() const { return m_factory; }

private:
    const AddonFactory* m_factory = nullptr;
};

}  // namespace fw
