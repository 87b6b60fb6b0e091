#pragma once
// A component system that keeps its components in one list, in creation order, in
// the world's pool, and at each variable stage named by an _UpdatePairing calls a
// member function (frameDelta, alpha) on every component that is not removed.
// Removed components leave the list at fixed stage 150, or at the first destroy of
// the flush, all in one pass, so no destroyed component is ever listed, whatever the
// order of the world's stages and its flush.
//
//   class MySystem : public IterativeCollectionComponentSystem<MySystem, MyComponent,
//           TypeList<MyComponent>, _UpdatePairing<MyComponent, &MyComponent::update, 209>> {...};
//
// A walk reads the list's length again before each step, so a component added by
// an update is updated in the same walk.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/foundation/keep_in_order.h"
#include "engine/world/core/component.h"
#include "engine/world/core/stages.h"
#include "engine/world/core/world.h"

namespace engine::hydra {

template <class... T>
struct TypeList {};

// Names one member function of the component class and the variable stage at which
// it runs.
template <class C, void (C::*Member)(float frameDelta, float alpha), uint8_t Stage>
struct _UpdatePairing {
    static constexpr uint8_t stage = Stage;
    static void call(C* component, float frameDelta, float alpha) { (component->*Member)(frameDelta, alpha); }
};

template <class System, class C, class Types, class... UpdatePairings>
class IterativeCollectionComponentSystem;

template <class System, class C, class... Types, class... UpdatePairings>
class IterativeCollectionComponentSystem<System, C, TypeList<Types...>, UpdatePairings...> : public ComponentSystem {
public:
    static constexpr uint8_t kCompactionStage = stages::kCompaction;

    // {150} and every pairing's stage, each once, ascending, all of order 100.
    void getUpdateStages(std::vector<UpdateStage>& stages) override {
        std::vector<uint8_t> own{kCompactionStage, UpdatePairings::stage...};
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        for (uint8_t stage : own) stages.push_back({stage, 100});
    }
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override {
        (addOnce(types, &Types::s_classInfo), ...);
    }
    void initialize(WorldContext* worldContext) override { context = worldContext; }
    void fixedTick(uint32_t stage, float) override {
        if (stage == kCompactionStage) dropRemoved();
    }
    void variableTick(uint32_t stage, float frameDelta, float alpha) override {
        (runPairing<UpdatePairings>(stage, frameDelta, alpha), ...);
    }
    // Null (nothing listed) when the pool has no memory left.
    Component* createComponent(const casting::class_info& cls) override {
        Component* component = context ? createPooledComponent(context->pool, cls) : nullptr;
        if (!component) return nullptr;
        ++count;
        components.push_back(static_cast<C*>(component));
        return component;
    }
    void componentRemoved(Component*) override { holdsRemoved = true; }
    // The first destroy of a flush drops every removed component from the list in
    // one pass; those after it find it closed up.
    void destroyComponent(Component* component) override {
        dropRemoved();
        destroyPooledComponent(context->pool, component);
        --count;
    }

    const std::vector<C*>& getComponents() const { return components; }
    int32_t getCount() const { return count; }

protected:
    WorldContext* context = nullptr;
    std::vector<C*> components;
    int32_t count = 0;
    // Some listed component may be removed.
    bool holdsRemoved = false;

private:
    void dropRemoved() {
        if (!holdsRemoved) return;
        holdsRemoved = false;
        keepInOrder(components, [](const C* component) { return !component->isRemoved(); });
    }
    static void addOnce(std::vector<const casting::class_info*>& types, const casting::class_info* cls) {
        if (std::find(types.begin(), types.end(), cls) == types.end()) types.push_back(cls);
    }
    template <class Pairing>
    void runPairing(uint32_t stage, float frameDelta, float alpha) {
        if (stage != Pairing::stage) return;
        for (size_t i = 0; i < components.size(); ++i) {
            C* component = components[i];
            if (!component->isRemoved()) Pairing::call(component, frameDelta, alpha);
        }
    }
};

}  // namespace engine::hydra
