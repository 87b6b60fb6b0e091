// The localization area's classes ("URI", "lstring", "DeviceInfo") at their
// places in the root registration.
#include "engine/bindings/lua_bindings.h"
#include "engine/localization/lua_localization.h"

namespace engine {
namespace {

const bool s_hooks = (setLuaAreaRegistration(LuaArea::URI, &registerURILuaBindings),
                      setLuaAreaRegistration(LuaArea::Localization, &registerLocalizationLuaBindings),
                      setLuaAreaRegistration(LuaArea::DeviceInfo, &registerDeviceInfoLuaBindings), true);

}  // namespace
}  // namespace engine
