// The input classes of scripts: the four event classes and the two event sets.
// Scripts never make events: they get a set as the third argument of a game's
// "onInputEvents", walk it with "all", read the events, attach tables to them and
// erase what they consume. The set and the events are lent for that call only
// (ScriptInputLoan); what a script keeps of them raises "attempt to use a
// destroyed ..." afterwards.
#include <cstdio>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/scene/camera.h"
#include "engine/scene/input_event.h"

namespace engine {
namespace {

using input::InputEvent;
using input::InputEventSet;
using input::NormalizedScreenLocationEvent;
using input::TouchEvent;
using input::TouchEventSet;

std::string eventText(const InputEvent* event) {
    char text[64];
    std::snprintf(text, sizeof(text), "InputEvent{ id=%d }", event->getId());
    return text;
}

std::string touchText(const TouchEvent* touch) {
    char text[96];
    std::snprintf(text, sizeof(text), "TouchEvent{ id=%d, tapcount=%d, type=%d }", touch->id, touch->taps, touch->type);
    return text;
}

float duration(const InputEvent* event) { return event->duration; }

Vector3<float> locationIn(const NormalizedScreenLocationEvent* event, Camera* camera) {
    return event->getLocation(camera);
}
Vector2<float> location(const NormalizedScreenLocationEvent* event) { return event->location; }

int32_t touchType(const TouchEvent* touch) { return touch->type; }
Vector2<float> lastLocation(const TouchEvent* touch) { return touch->lastLocation; }
int32_t taps(const TouchEvent* touch) { return touch->taps; }

template <class Set>
Set* setAt(lua_State* L, int index) {
    return qvlb::fromStored<Set>(qvlb::toObject(L, index));
}

// Upvalues: the set, and the id of the next event to return (nil once done). The
// position is an id, not a set iterator, so erasing any event, the next one
// included, leaves it valid: the walk goes on from the first event at or after it.
template <class Set>
int nextEvent(lua_State* L) {
    // A set whose loan has ended raises here.
    Set* set = setAt<Set>(L, lua_upvalueindex(1));
    if (!set || lua_isnil(L, lua_upvalueindex(2))) {
        lua_pushnil(L);
        return 1;
    }
    auto it = set->lower_bound(static_cast<int32_t>(lua_tonumber(L, lua_upvalueindex(2))));
    if (it == set->end()) {
        lua_pushnil(L);
        lua_replace(L, lua_upvalueindex(2));
        lua_pushnil(L);
        return 1;
    }
    auto* event = *it;
    if (++it == set->end())
        lua_pushnil(L);
    else
        lua_pushnumber(L, (*it)->id);
    lua_replace(L, lua_upvalueindex(2));
    qvlb::pushBound(L, event, false);
    return 1;
}

template <class Set>
int all(lua_State* L) {
    if (!qvlb::isObjectOf(L, 1, &qvlb::classRecord<Set>)) return qvlb::argError(L, 1, qvlb::expectedText<const Set*>());
    const Set* set = setAt<Set>(L, 1);
    lua_pushvalue(L, 1);
    if (set->empty())
        lua_pushnil(L);
    else
        lua_pushnumber(L, (*set->begin())->id);
    lua_pushcclosure(L, &nextEvent<Set>, 2);
    return 1;
}

template <class Set>
float setSize(const Set* set) {
    return static_cast<float>(set->size());
}

constexpr char kAllText[] = "() -> iterator: the events in id order, for a generic for loop";

// The event stays alive: the engine owns it.
qvlb::Nothing erase(InputEventSet* set, InputEvent* event) {
    set->erase(event);
    return {};
}

}  // namespace

void registerInputLuaBindings(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    qvlb::bindReflectedClass<InputEvent, class_base>(g, "InputEvent")
        .method<&eventText>("__tostring")
        .property<&InputEvent::getId>("id")
        .property<&InputEvent::getLua, &InputEvent::setLua>("lua")
        .property<&duration>("duration");
    qvlb::bindReflectedClass<input::FrameEvent, InputEvent>(g, "FrameEvent");
    qvlb::bindReflectedClass<NormalizedScreenLocationEvent, InputEvent>(g, "NormalizedScreenLocationEvent")
        .method<&locationIn>("getLocation")
        .property<&location>("location");
    qvlb::bindReflectedClass<TouchEvent, NormalizedScreenLocationEvent>(g, "TouchEvent")
        .method<&touchText>("__tostring")
        .property<&touchType>("type")
        .property<&lastLocation>("last_location")
        .property<&taps>("taps")
        .constant("TouchStart", TouchEvent::TouchStart)
        .constant("Touching", TouchEvent::Touching)
        .constant("TouchEnd", TouchEvent::TouchEnd)
        .constant("TouchCancelled", TouchEvent::TouchCancelled)
        .constant("TouchUnknown", TouchEvent::TouchUnknown);
    qvlb::bindPlainClass<InputEventSet>(g, "InputEventSet")
        .rawMethod("all", &all<InputEventSet>, kAllText)
        .method<&setSize<InputEventSet>>("size")
        .method<&erase>("erase");
    qvlb::bindPlainClass<TouchEventSet>(g, "TouchEventSet")
        .rawMethod("all", &all<TouchEventSet>, kAllText)
        .method<&setSize<TouchEventSet>>("size");
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Input, &registerInputLuaBindings), true);
}  // namespace

}  // namespace engine
