// The world's registration: its slots in their fixed order, the record lookup that
// pushes world objects by their nearest bound class, and the refusals.
#include "engine/world/bindings/lua_world.h"

#include <array>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "engine/lua/lua_state.h"
#include "engine/world/core/traits.h"
#include "engine/world/core/world.h"

namespace engine::hydra {
namespace {

std::array<LuaRegistration, size_t(HydraLuaGroup::Count)> s_groups{};

// Class records of the world classes bound so far, by class. A record whose class
// is not bound in the current state has no name and is passed over.
std::unordered_map<const casting::class_info*, qvlb::ClassRecord*>& worldClasses() {
    static std::unordered_map<const casting::class_info*, qvlb::ClassRecord*> s_classes;
    return s_classes;
}

}  // namespace

void setHydraLuaRegistration(HydraLuaGroup group, LuaRegistration registration) {
    if (group < HydraLuaGroup::Count) s_groups[size_t(group)] = registration;
}

const char* hydraLuaGroupName(HydraLuaGroup group) {
    static constexpr const char* kNames[] = {"hydra:worlds",     "hydra:handles", "hydra:core",     "hydra:particles",
                                             "hydra:render",     "hydra:cameras", "hydra:messages", "hydra:tasks",
                                             "hydra:transforms", "hydra:physics", "hydra:skeletons"};
    static_assert(std::size(kNames) == size_t(HydraLuaGroup::Count));
    return group < HydraLuaGroup::Count ? kNames[size_t(group)] : "";
}

void registerHydraLuaBindings(lua_State* L) {
    for (size_t i = 0; i < s_groups.size(); ++i) {
        if (!s_groups[i]) continue;
        reportLuaRegistrationStep(hydraLuaGroupName(HydraLuaGroup(i)));
        s_groups[i](L);
    }
}

qvlb::ClassRecord* worldRecordOf(const class_base* object, qvlb::ClassRecord* fallback) {
    if (!object) return fallback;
    if (qvlb::ClassRecord* record = qvlb::classRecordFor(typeid(*object), nullptr)) return record;
    const auto& classes = worldClasses();
    for (const casting::class_info* cls = &object->getClassInfo(); cls; cls = cls->parent) {
        const auto it = classes.find(cls);
        if (it != classes.end() && it->second->name) return it->second;
    }
    return fallback;
}

void rememberWorldClass(const casting::class_info& cls, qvlb::ClassRecord* record) { worldClasses()[&cls] = record; }

qvlb::New<GameObjectHandle> newHandle(const GameObjectHandle& handle) { return {new GameObjectHandle(handle)}; }

void throwRefusal(const casting::class_info& cls, const char* what) {
    throw std::invalid_argument(std::string("class ") + (cls.name ? cls.name : "?") + " " + what);
}

void checkMessageDepth() {
    if (MessageDispatcher::depth() < MessageDispatcher::kMaxDepth) return;
    const std::string message =
        "messages nested deeper than " + std::to_string(MessageDispatcher::kMaxDepth) + " deliveries";
    // The whole tree of deliveries ends, as a stack overflow would: a handler that
    // sends twice at every level would otherwise go on to its next send, two to the
    // power of the bound of them.
    lua::ScriptEntry::end(message.c_str());
    throw std::runtime_error(message);
}

void checkComponentClass(const World& world, const casting::class_info& cls) {
    const ComponentTraits* traits = componentTraits(cls);
    if (!traits) throwRefusal(cls, "is not a component class");
    if (traits->abstract) throwRefusal(cls, "is abstract");
    if (!world.getComponentSystemFor(cls)) throwRefusal(cls, "has no system factory");
}

namespace {
// Registers the world right after the engine in every program that links this library.
const bool s_hook = (setWorldLuaRegistration(&registerHydraLuaBindings), true);
}  // namespace

}  // namespace engine::hydra

namespace qvlb {

void Result<engine::hydra::HandleList>::push(lua_State* L, const engine::hydra::HandleList& v) {
    lua_createtable(L, static_cast<int>(v.handles.size()), 0);
    for (size_t i = 0; i < v.handles.size(); ++i) {
        Result<New<engine::hydra::GameObjectHandle>>::push(L, engine::hydra::newHandle(v.handles[i]));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

}  // namespace qvlb
