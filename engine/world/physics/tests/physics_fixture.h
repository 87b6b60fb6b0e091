#pragma once
// A world with the Box2D system added after its render and default systems, as a
// script adds it, and a journal component that writes every contact message its
// object receives ("<object> start <other> <tag>", ...).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/world/core/behavior.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/physics/box2d_debug_draw.h"
#include "engine/world/tests/render_fixture.h"

namespace engine::hydra::testing {

class ContactJournal : public Component {
    ENGINE_CLASS(ContactJournal)
public:
    static constexpr bool kUniqueComponent = false;
    static void registerMessageHandlers(MessageHandlerList& records);
    void onStart(const box2d::CollisionStart& m);
    void onStay(const box2d::CollisionStay& m);
    void onEnd(const box2d::CollisionEnd& m);
    void onEnter(const box2d::TriggerEnter& m);
    void onExit(const box2d::TriggerExit& m);
    void onCancel(const box2d::TriggerCancel& m);
    // Run after the line is journalled.
    std::function<void(ContactJournal&, const std::string&)> action;
};

class PhysicsTest : public RenderWorldTest {
protected:
    void SetUp() override;

    // An object labelled `label` at (x, y) with a basic physics component made from
    // `def`, and a contact journal.
    box2d::BasicPhysicsComponent* body(const std::string& label, float x, float y, const box2d::BodyDef& def);
    static box2d::BodyDef dynamicBox(float hx, float hy, uint16_t tag = 0);
    static box2d::BodyDef staticBox(float hx, float hy, uint16_t tag = 0);
    static box2d::FixtureDef box(float hx, float hy, uint16_t tag = 0);
    // Fixed steps of the world (one frame each).
    void steps(int count) { step(count); }
    // Journal lines that start with `prefix`.
    static std::vector<std::string> linesOf(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : journal())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    Box2DComponentSystem* physics = nullptr;
};

}  // namespace engine::hydra::testing
