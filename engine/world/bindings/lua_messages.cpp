// "Message": scripts receive messages (World "receiveMessage") and pass them on;
// they make their own as plain tables. No subclass is bound, so every message
// object arrives as a "Message".
#include "engine/world/bindings/lua_world.h"
#include "engine/world/core/message.h"

namespace engine::hydra {
namespace {

void registerMessages(lua_State* L) { bindReflectedClass<Message, class_base>(L, "Message"); }

const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Messages, &registerMessages), true);

}  // namespace
}  // namespace engine::hydra
