// The script class "AnalyticsEvent": named events with string parameters, sent
// through the installed analytics table. An event collected unsent is dropped.
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/analytics.h"
#include "engine/lua/script_bindings.h"

namespace engine {
namespace {

qvlb::New<analytics::Event> makeEvent(const char* name) { return {new analytics::Event(name)}; }

// Answers the event itself, so calls chain.
analytics::Event* add(analytics::Event* event, const char* key, const char* value) {
    event->add(key, value);
    return event;
}

}  // namespace

void registerAnalyticsLuaBindings(lua_State* L) {
    qvlb::bindPlainClass<analytics::Event>(qvlb::globals(L), "AnalyticsEvent")
        .constructor<&makeEvent>()
        .method<&add>("add")
        .method<&analytics::Event::send>("send");
}

namespace {
// The Lua state runs this right after the math bindings.
const bool s_installed = (lua::installAnalyticsBindings(&registerAnalyticsLuaBindings), true);
}  // namespace

}  // namespace engine
