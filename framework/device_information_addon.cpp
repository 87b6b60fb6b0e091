#include "framework/device_information_addon.h"

#include <sys/utsname.h>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "framework/addon_factory.h"
#include "platform/linux_device_info.h"

namespace fw {
namespace {

DeviceInformationAddon* s_installed = nullptr;

#if ENGINE_TESTING
[[maybe_unused]] const bool s_resetHook =
    (engine::testing::addResetHook("fw::DeviceInformationAddon", [] {
         s_installed = nullptr;
         DeviceInformationAddon::shared().setAddonFactory(nullptr);
     }),
     true);
#endif

}  // namespace

DeviceInformationAddon& DeviceInformationAddon::shared() {
    if (s_installed) return *s_installed;
    static DeviceInformationAddon platformDevice;
    return platformDevice;
}

void DeviceInformationAddon::setShared(DeviceInformationAddon* device) {
    s_installed = device;
}

bool DeviceInformationAddon::is_iPad() const {
    return engine::DeviceInfo::instance().getBool("ios.ipad_ui_idiom").value_or(false);
}

bool DeviceInformationAddon::isGameCenterSupported() const {
    const AddonFactory* factory = m_factory ? m_factory : shared().m_factory;
    return factory && factory->makesGameCenterAddons();
}

int DeviceInformationAddon::devicePerformance() const {
    utsname names{};
    uname(&names);
    return platform::linuxModelFor(names.machine).performance;
}

}  // namespace fw
