// Puts the build's identity into the device-information registry: the source
// changeset and the version text shown by the debug views.
#include <string>

#include "engine/foundation/build_info_data.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"

namespace engine {
namespace {

// The engine and the game are built from one repository, so both halves of the
// text name the same source.
const std::string s_versionText = std::string("Project Version Info:\n \tPush URL: ") + ENGINE_BUILD_REPOSITORY +
                                  "\n \tRevision: " + ENGINE_BUILD_CHANGESET + "\n \tDate: " + ENGINE_BUILD_DATE +
                                  "\n \n Shared Version Info:\n \tPush URL: " + ENGINE_BUILD_REPOSITORY +
                                  "\n \tRevision: " + ENGINE_BUILD_CHANGESET + "\n \tDate: " + ENGINE_BUILD_DATE + "\n";

void installBuildInfo(void*, void* argument) {
    auto* store = static_cast<DeviceInfoStore*>(argument);
    store->set("application.hg_changeset", ENGINE_BUILD_CHANGESET);
    store->set("application.__version_cpp", s_versionText);
}

evt::Connection s_connection(&DeviceInfo::getOnInstallInfoEvent, &installBuildInfo);

}  // namespace
}  // namespace engine
