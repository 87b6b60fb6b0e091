// The state few actors set (label, scale, rotation, the liveness of ActorRefs, a
// tick root's recorded walk) lives in a block the actor makes when it is first
// set: each part must read as unset until set, whatever else made the block, and
// must stay the actor's own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/scene/actor.h"
#include "engine/scene/tests/scene_fixture.h"
#include "engine/scene/tick_walk_private.h"

namespace engine::scene_test {
namespace {

using ValuePoolActorExtras = SceneTest;

void expectIdentity3x3(const Matrix4& m) {
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_FLOAT_EQ(m.m[4 * row + column], row == column ? 1.0f : 0.0f) << row << "," << column;
}

TEST_F(ValuePoolActorExtras, EachPartReadsUnsetUntilSetWhicheverPartMadeTheBlock) {
    struct Case {
        const char* name;
        std::function<void(ActorBase&)> set;
        bool label, scale, rotation;
    };
    const Case cases[] = {
        {"nothing", [](ActorBase&) {}, false, false, false},
        {"label", [](ActorBase& a) { a.setLabel("hud"); }, true, false, false},
        {"scale",
         [](ActorBase& a) {
             a.setScale({2, 3, 4});
         },
         false, true, false},
        {"rotation",
         [](ActorBase& a) {
             a.setRotation({0, 0, 90});
         },
         false, false, true},
        {"an ActorRef", [](ActorBase& a) { ActorRef ref(&a); }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpriteActor sprite;
        sprite.setLocation({5, 6, 7});
        c.set(sprite);
        EXPECT_EQ(sprite.getLabel(), c.label ? "hud" : "");
        EXPECT_EQ(sprite.hasScale(), c.scale);
        EXPECT_EQ(sprite.getStoredScale() != nullptr, c.scale);
        EXPECT_EQ(sprite.hasRotation(), c.rotation);
        const Vector3<float> scale = sprite.getScale();
        EXPECT_EQ(scale, c.scale ? Vector3<float>(2, 3, 4) : Vector3<float>(1, 1, 1));
        const Matrix4 m = sprite.getLocalTransform();
        EXPECT_FLOAT_EQ(m.m[3], 5);
        EXPECT_FLOAT_EQ(m.m[7], 6);
        EXPECT_FLOAT_EQ(m.m[11], 7);
        if (c.rotation) {
            // 90 degrees about z: x goes to y.
            EXPECT_NEAR(m.m[4], 1, 1e-6);
            EXPECT_NEAR(m.m[1], -1, 1e-6);
            EXPECT_NEAR(sprite.getRotation().z, 90, 1e-4);
        } else if (c.scale) {
            EXPECT_FLOAT_EQ(m.m[0], 2);
            EXPECT_FLOAT_EQ(m.m[5], 3);
            EXPECT_FLOAT_EQ(m.m[10], 4);
        } else {
            expectIdentity3x3(m);
        }
    }
}

TEST_F(ValuePoolActorExtras, ASpriteIsThreeCacheLinesAndKeepsItsSettingsToItself) {
    EXPECT_LE(sizeof(SpriteActor), 3u * 64u);
    SpriteActor a, b;
    a.setLabel("a");
    a.setScale({2, 2, 2});
    EXPECT_EQ(b.getLabel(), "");
    EXPECT_FALSE(b.hasScale());
    // A spawn's empty label clears a label set before; on an actor without one it
    // makes nothing.
    ActorSpawnInfo info;
    ActorBase::spawn(nullptr, &a, info);
    EXPECT_EQ(a.getLabel(), "");
    EXPECT_TRUE(a.hasScale());
    ActorBase::spawn(nullptr, &b, info);
    EXPECT_EQ(b.getLabel(), "");
}

TEST_F(ValuePoolActorExtras, AnActorRefReadsNullOnceTheActorGoesWhateverElseItSet) {
    auto* parent = new ActorBase;
    auto* child = new SpriteActor;
    ActorBase::spawn(parent, child);
    child->setRotation({0, 0, 45});
    ActorRef early(child);
    child->setLabel("late");
    ActorRef late(child);
    EXPECT_EQ(early.get(), child);
    EXPECT_EQ(late.get(), child);
    delete parent;
    EXPECT_EQ(early.get(), nullptr);
    EXPECT_EQ(late.get(), nullptr);
}

TEST_F(ValuePoolActorExtras, ATickRootKeepsItsRecordedWalkBesideItsOtherSettings) {
    ActorBase root;
    root.setLabel("root");
    for (int i = 0; i < 3; ++i) ActorBase::spawn(&root, new SpriteActor);
    tickTree(&root, 0.1f);
    tickTree(&root, 0.1f);
    EXPECT_EQ(TickWalk::recordedLength(root), 4u);
    EXPECT_EQ(root.getLabel(), "root");
    EXPECT_FALSE(root.hasScale());
}

}  // namespace
}  // namespace engine::scene_test
