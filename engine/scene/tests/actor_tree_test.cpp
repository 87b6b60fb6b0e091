/*
 * Builds small actor trees and checks what a frame does to them, and the geometry, textures and
 * bounds that single actors report. The frame tests start an engine, spawn actors, advance `clock`
 * and call `update`; journal actors and the render pass write to the shared `journal`, whose
 * contents then give the order of ticks, rendering and deletions. A destroy or a move takes effect
 * in two steps: the actor is marked or relinked at once, and its old parent's list is closed up by
 * the purge that ends the frame. The transform tests need no frames and compare the engine's
 * matrices with `applyByHand`, a separate calculation. Lua scripts reach actors through globals,
 * which have to be set before the script first runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/images/texture_animation.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/counting_loader.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ActorTree : public SceneTest {};

// The victim is spawned after the killer, so it is already marked when the walk gets to it:
// neither it nor its child writes a tick. Both stay allocated through the render pass and are
// deleted later in the same update, child first.
TEST_F(ActorTree, ActorDestroyedMidTickIsDeletedAfterRenderAndItsHandlesGoStale) {
    Engine engine;
    start(engine);
    auto* game = spawnGameWithPass(engine);
    auto* killer = new JournalActor(journal, "killer");
    auto* victim = new JournalActor(journal, "victim");
    auto* victimChild = new JournalActor(journal, "victim's child");
    ActorBase::spawn(game, killer);
    ActorBase::spawn(game, victim);
    ActorBase::spawn(victim, victimChild);
    setGlobal("victim", victim);
    // Lua cannot add 1 to nil, so the counter needs a value before the script's first increment.
    run("destroyCalls = 0");
    // The script's `destroy` calls `a:destroy()` again, so the victim is asked three times in all:
    // twice by the killer and once by itself. The hook must still run exactly once, which also
    // rules out endless recursion between the hook and the method.
    victim->setLuaTable(luaTable("{ destroy = function(t, a) destroyCalls = destroyCalls + 1; a:destroy() end }"));
    // The killer's script destroys the victim twice during its own tick.
    killer->setLuaTable(luaTable("{ tick = function(t, a, dt) victim:destroy(); victim:destroy() end }"));
    // Taken while the victim is alive, so that the later null shows the reference noticing the
    // deletion and not a failed lookup.
    const ActorRef ref(victim);

    clock.advance(0.02);
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("tick killer", "render pass", "delete victim's child", "delete victim"));
    run("assert(destroyCalls == 1, destroyCalls)");
    EXPECT_EQ(ref.get(), nullptr);
    // The Lua global still holds the deleted actor. Using it has to raise a script error that
    // names the type, rather than reach freed memory.
    EXPECT_THAT(errorOf("victim:getId()"), HasSubstr("attempt to use a destroyed engine::scene_test::JournalActor"));
    EXPECT_THAT(game->getChildren(), ElementsAre(killer));
    engine.destroy();
}

// Frames that destroy and move nothing skip the purge's walk; a destroy or a move
// between frames, after such frames, is still purged by the next frame.
TEST_F(ActorTree, ADestroyOrMoveAfterQuietFramesIsPurgedByTheNextFrame) {
    // The order matters here: two frames without changes come before the destroy, and another one
    // before the move, so each change has to wake a purge that was being skipped.
    Engine engine;
    start(engine);
    auto* game = spawnGameWithPass(engine);
    std::vector<JournalActor*> made;
    for (const char* name : {"victim", "mover", "target"}) {
        made.push_back(new JournalActor(journal, name));
        ActorBase::spawn(game, made.back());
    }
    JournalActor *victim = made[0], *mover = made[1], *target = made[2];
    // Clears the journal first, so a deletion found afterwards belongs to the frame just run and
    // not to an earlier one.
    auto frame = [&] {
        journal->clear();
        clock.advance(0.02);
        engine.update();
        engine.idleStep();
    };
    frame();
    frame();
    const ActorRef ref(victim);
    victim->destroy();
    frame();
    EXPECT_THAT(*journal, ::testing::Contains("delete victim"));
    EXPECT_EQ(ref.get(), nullptr);
    frame();
    mover->setParent(target);
    frame();
    // The move left a null entry where `mover` stood. Matching `target` alone proves that this
    // entry was erased, along with the victim's.
    EXPECT_THAT(game->getChildren(), ElementsAre(target));
    EXPECT_THAT(target->getChildren(), ElementsAre(mover));
    engine.destroy();
}

// Factors multiply down the tree. For a step of 0.03125 the parent gets 0.03125 * 0.5 = 0.015625,
// the child 0.015625 * 2 = 0.03125, and `stopped` 0; `below` sets no factor of its own and still
// gets 0, because a zero above it cannot be undone further down.
TEST_F(ActorTree, TimeFactorsScaleTheStepOfTheSubtree) {
    Engine engine;
    start(engine);
    auto* parent = new JournalActor(journal, "parent");
    auto* child = new JournalActor(journal, "child");
    auto* stopped = new JournalActor(journal, "stopped");
    auto* below = new JournalActor(journal, "below stopped");
    // One `info` serves three spawns, so the factor has to be set again before each of them.
    ActorSpawnInfo info;
    info.delta_time_factor = 0.5f;
    ActorBase::spawn(engine.getRoot(), parent, info);
    info.delta_time_factor = 2.0f;
    ActorBase::spawn(parent, child, info);
    info.delta_time_factor = 0.0f;
    ActorBase::spawn(child, stopped, info);
    ActorBase::spawn(stopped, below);
    setGlobal("child", child);
    child->setLuaTable(luaTable("{ tick = function(t, a, dt) tickArgs = { t, a, dt } end }"));
    // 0.03125 is 1/32, which a binary float holds exactly, as are its products with 0.5 and 2.
    // That is what lets the Lua assertion compare with `==`.
    clock.advance(0.03125);
    engine.update();
    run("assert(tickArgs[2] == child and tickArgs[3] == 0.03125, tostring(tickArgs[3]))");
    EXPECT_FLOAT_EQ(parent->lastDt, 0.015625f);
    EXPECT_FLOAT_EQ(child->lastDt, 0.03125f);
    EXPECT_FLOAT_EQ(stopped->lastDt, 0.0f);
    EXPECT_FLOAT_EQ(below->lastDt, 0.0f);
    engine.destroy();
}

// M·p computed without matrices, in double: scale, rotate about z, y, x, translate.
Vector3<float> applyByHand(const Vector3<float>& t, const Vector3<float>& s, const Vector3<float>& degrees,
                           Vector3<float> p) {
    // Equals T * Rx * Ry * Rz * S applied to p, one axis at a time. For example, (1, 0, 0) turned
    // 90 degrees about z becomes (0, 1, 0), while 90 degrees about y takes it to (0, 0, -1). Each
    // turn writes its results to temporaries first, since both new coordinates need both old ones.
    const double k = M_PI / 180.0;
    double x = p.x * s.x, y = p.y * s.y, z = p.z * s.z;
    double c = std::cos(degrees.z * k), n = std::sin(degrees.z * k);
    double x1 = c * x - n * y, y1 = n * x + c * y;
    x = x1, y = y1;
    c = std::cos(degrees.y * k), n = std::sin(degrees.y * k);
    x1 = c * x + n * z;
    double z1 = -n * x + c * z;
    x = x1, z = z1;
    c = std::cos(degrees.x * k), n = std::sin(degrees.x * k);
    y1 = c * y - n * z, z1 = n * y + c * z;
    y = y1, z = z1;
    return {static_cast<float>(x + t.x), static_cast<float>(y + t.y), static_cast<float>(z + t.z)};
}

Vector3<float> apply(const Matrix4& m, const Vector3<float>& p) {
    // The fourth component is 1 so that the matrix's translation takes part; with 0 only rotation
    // and scale would show.
    const float in[4] = {p.x, p.y, p.z, 1};
    float out[4];
    Matrix4::transform(out, m, in);
    return {out[0], out[1], out[2]};
}

// The tolerance is absolute and applies to each component. A failure is reported at these lines
// and not at the caller's, so `what` has to identify the row or the check.
void expectNear(const Vector3<float>& a, const Vector3<float>& b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 1e-4) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4) << what;
}

// Euler angles read back from a transform at and near the gimbal lock (y = ±90°):
// the sign of y is that of the matrix's sin y, x carries the whole turn about the
// locked axis (x + z upwards, x - z downwards) and z reads 0; scale does not move
// the answer, and no angle near the lock comes back as NaN.
TEST(EulerGimbal, AnglesAtAndNearTheLock) {
    // At the lock only one combination of x and z can be recovered, so a row with both expects
    // them merged: {30, 90, 20} gives x = 30 + 20 = 50, and {30, -90, 20} gives x = 30 - 20 = 10.
    struct Row {
        Vector3<float> rotation, scale, expected;
    } rows[] = {
        {{30, 90, 0}, {1, 1, 1}, {30, 90, 0}},      {{30, -90, 0}, {1, 1, 1}, {30, -90, 0}},
        {{30, 90, 20}, {1, 1, 1}, {50, 90, 0}},     {{30, -90, 20}, {1, 1, 1}, {10, -90, 0}},
        {{-40, 90, 0}, {2, 3, 0.5f}, {-40, 90, 0}}, {{0, -90, 0}, {3, 3, 3}, {0, -90, 0}},
    };
    // The angles come back from the matrix in radians, while `setRotation` takes degrees.
    const float toDegrees = static_cast<float>(180 / M_PI);
    for (const Row& row : rows) {
        ActorBase actor;
        actor.setRotation(row.rotation);
        actor.setScale(row.scale);
        const Vector3<float> angles = getEulerAnglesFromMatrix(actor.getLocalTransform()) * toDegrees;
        EXPECT_NEAR(angles.x, row.expected.x, 0.05f) << row.rotation.x << " " << row.rotation.y;
        EXPECT_NEAR(angles.y, row.expected.y, 0.05f) << row.rotation.x << " " << row.rotation.y;
        EXPECT_NEAR(angles.z, row.expected.z, 0.05f) << row.rotation.x << " " << row.rotation.y;
    }
    // Counted rather than expected inside the loop, so that a break yields one failure instead of
    // hundreds. The sweep crosses 90 degrees in steps of about 0.001, where rounding can bring a
    // sine to 1 or slightly past it, and an arcsine of more than 1 is NaN.
    int notFinite = 0;
    for (float y = 89.9f; y <= 90.1f; y += 0.001f) {
        for (float scale : {1.0f, 3.0f, 0.7f}) {
            ActorBase actor;
            actor.setRotation({17, y, -33});
            actor.setScale({scale, scale * 1.5f, scale});
            const Vector3<float> angles = getEulerAnglesFromMatrix(actor.getLocalTransform());
            if (!std::isfinite(angles.x) || !std::isfinite(angles.y) || !std::isfinite(angles.z)) ++notFinite;
        }
    }
    EXPECT_EQ(notFinite, 0);
}

TEST_F(ActorTree, TransformsMatchAnIndependentComputation) {
    // An empty optional means that the setter is not called, so those rows also check the defaults
    // of a new actor: scale 1 on each axis and no rotation.
    struct Row {
        Vector3<float> location;
        std::optional<Vector3<float>> scale;
        std::optional<Vector3<float>> rotation;
    };
    const Row rows[] = {
        {{1, 2, 3}, std::nullopt, std::nullopt},
        {{0, 0, 0}, Vector3<float>{2, 3, 4}, std::nullopt},
        {{5, -1, 0}, std::nullopt, Vector3<float>{0, 0, 90}},
        {{0, 0, 0}, std::nullopt, Vector3<float>{30, 0, 0}},
        {{0, 0, 0}, std::nullopt, Vector3<float>{0, -45, 0}},
        {{-2, 4, 1}, Vector3<float>{0.5f, 2, 1}, Vector3<float>{10, 20, 30}},
        {{3, 3, 3}, Vector3<float>{-1, 1, 2}, Vector3<float>{-70, 15, 120}},
    };
    // The origin isolates the translation, the three unit points show one matrix column each, and
    // the last point mixes all of them.
    const Vector3<float> points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1.5f, -2, 0.25f}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        ActorBase actor;
        actor.setLocation(row.location);
        if (row.scale) actor.setScale(*row.scale);
        if (row.rotation) actor.setRotation(*row.rotation);
        const Matrix4 m = actor.getLocalTransform();
        const Vector3<float> s = row.scale.value_or(Vector3<float>{1, 1, 1});
        const Vector3<float> r = row.rotation.value_or(Vector3<float>{});
        for (const auto& p : points)
            expectNear(apply(m, p), applyByHand(row.location, s, r, p), "row " + std::to_string(i));
        expectNear(actor.getRotation(), r, "rotation read back, row " + std::to_string(i));
        // A mirrored scale cannot be told from the matrix alone, since the same matrix also arises
        // from another sign pattern with a different rotation. The row with x = -1 is therefore
        // left out here, though its points and its own rotation are still checked above.
        if (row.scale && row.scale->x > 0) {
            expectNear(getScaleFromMatrix(m), s, "scale from matrix, row " + std::to_string(i));
            expectNear(getEulerAnglesFromMatrix(m) * static_cast<float>(180 / M_PI), r,
                       "angles from matrix, row " + std::to_string(i));
        }
    }

    // Relative transforms through a tree: a point of `leaf` seen from `other`.
    ActorBase root;
    auto* arm = new ActorBase;
    auto* leaf = new ActorBase;
    auto* other = new ActorBase;
    arm->setParent(&root);
    leaf->setParent(arm);
    other->setParent(&root);
    arm->setLocation({1, 0, 0});
    arm->setRotation({0, 0, 90});
    leaf->setLocation({2, 0, 0});
    leaf->setScale({2, 2, 2});
    other->setLocation({0, 5, 0});
    const Vector3<float> p{1, 1, 0};
    // Innermost transform first: p = (1, 1, 0) is scaled to (2, 2, 0) and moved to (4, 2, 0) in
    // `arm`, then turned to (-2, 4, 0) and moved to (-1, 4, 0) in the root. `other` is only
    // translated, so subtracting its location is enough and gives (-1, -1, 0).
    const Vector3<float> inRoot =
        applyByHand({1, 0, 0}, {1, 1, 1}, {0, 0, 90}, applyByHand({2, 0, 0}, {2, 2, 2}, {}, p));
    const Vector3<float> inOther = inRoot - Vector3<float>{0, 5, 0};
    expectNear(apply(ActorBase::getRelativeTransform(leaf, other), p), inOther, "leaf to other");
    expectNear(apply(ActorBase::getRelativeTransform(leaf, &root), p), inRoot, "leaf to root");
    expectNear(leaf->getRelativeLocation(&root), applyByHand({1, 0, 0}, {1, 1, 1}, {0, 0, 90}, {2, 0, 0}),
               "relative location");
    ActorBase stranger;
    // Two actors in separate trees have no path between them; the result is then the identity, so
    // a caller cannot tell this case from two coinciding spaces.
    EXPECT_EQ(ActorBase::getRelativeTransform(leaf, &stranger), Matrix4::identity());

    // "World" is the space of the nearest enclosing game.
    Game game;
    // The game's own offset must not show up in world locations: the item's (1, 0, 5) turns to (0,
    // 1, 5) and moves to (10, 1, 5), with no 100 added.
    game.setLocation({100, 100, 0});
    auto* holder = new ActorBase;
    holder->setParent(&game);
    holder->setLocation({10, 0, 0});
    holder->setRotation({0, 0, 90});
    auto* item = new ActorBase;
    item->setParent(holder);
    item->setLocation({1, 0, 5});
    expectNear(item->getWorldLocation(), {10, 1, 5}, "world location");
    // Only x and y are given, and z keeps its 5. Going back into the holder's space, (12, 3) less
    // (10, 0) is (2, 3), and turning that by -90 degrees gives (3, -2).
    item->setWorldLocation({12, 3});
    expectNear(item->getLocation(), {3, -2, 5}, "location after setWorldLocation");
    expectNear(item->getWorldLocation(), {12, 3, 5}, "world location after setWorldLocation");
}

TEST_F(ActorTree, CyclesAndSecondSpawnsAreRefused) {
    Engine engine;
    start(engine);
    run("initializeCalls = 0");
    auto* a = new JournalActor(journal, "a");
    a->setLuaTable(luaTable("{ initialize = function() initializeCalls = initializeCalls + 1 end }"));
    auto* b = new JournalActor(journal, "b");
    auto* c = new JournalActor(journal, "c");
    ActorBase::spawn(engine.getRoot(), a);
    ActorBase::spawn(a, b);
    ActorBase::spawn(b, c);
    EXPECT_EQ(c->getDepth(), 3u);

    EXPECT_FALSE(a->setParent(a));
    // `c` is a descendant of `a`, so accepting this would close a loop and cut the branch off from
    // the root. The refusal must leave both sides as they were: the parent of `a` and the empty
    // list of `c`.
    EXPECT_FALSE(a->setParent(c));
    EXPECT_EQ(a->getParent(), engine.getRoot());
    EXPECT_THAT(c->getChildren(), ElementsAre());
    EXPECT_TRUE(log.contains("ActorBase::setParent - refused"));
    setGlobal("a", a);
    setGlobal("c", c);
    run("assert(a:setParent(c) == false)");

    // Spawned again: neither initialised twice nor moved.
    EXPECT_EQ(ActorBase::spawn(b, a), nullptr);
    run("assert(initializeCalls == 1, initializeCalls)");
    EXPECT_EQ(a->getParent(), engine.getRoot());
    // A fresh actor under its own child.
    auto* fresh = new JournalActor(journal, "fresh");
    auto* freshChild = new JournalActor(journal, "fresh child");
    freshChild->setParent(fresh);
    EXPECT_EQ(ActorBase::spawn(freshChild, fresh), nullptr);
    EXPECT_EQ(ActorBase::spawn(engine.getRoot(), nullptr), nullptr);
    // A refused spawn does not take over the actor, so it is still the test's to delete.
    delete fresh;
    // A detached actor is at depth 0, its subtree renumbered below it.
    auto* leaf = new JournalActor(journal, "leaf");
    leaf->setParent(c);
    // Detaching makes `b` the top of its own tree: `b` goes from depth 2 to 0, `c` to 1 and `leaf`
    // to 2. The engine's root no longer reaches it, hence the explicit delete below.
    EXPECT_TRUE(b->setParent(nullptr));
    EXPECT_EQ(b->getDepth(), 0u);
    EXPECT_EQ(leaf->getDepth(), 2u);
    delete b;
    engine.destroy();
}

TEST_F(ActorTree, MovesLeaveNullEntriesUntilThePurgeAndRenumberDepths) {
    Engine engine;
    start(engine);
    RootGame* root = engine.getRoot();
    auto* left = new JournalActor(journal, "left");
    auto* right = new JournalActor(journal, "right");
    auto* mover = new JournalActor(journal, "mover");
    auto* moverChild = new JournalActor(journal, "mover child");
    for (ActorBase* a : {static_cast<ActorBase*>(left), static_cast<ActorBase*>(right)}) ActorBase::spawn(root, a);
    auto* first = new JournalActor(journal, "first");
    ActorBase::spawn(left, first);
    ActorBase::spawn(left, mover);
    ActorBase::spawn(mover, moverChild);
    ActorBase::spawn(mover, new JournalActor(journal, "mover child 2"));
    auto* deeper = new JournalActor(journal, "deeper");
    ActorBase::spawn(right, deeper);
    // The left actor's script moves the mover under `deeper` before the walk over its
    // children; during that walk `first` spawns a sibling, which is ticked from the
    // next frame on.
    setGlobal("mover", mover);
    setGlobal("deeper", deeper);
    // The `moved` global is nil on the first tick and true afterwards, so the second frame does
    // not repeat the move.
    left->setLuaTable(
        luaTable("{ tick = function() if not moved then moved = true; mover:setParent(deeper) end end }"));
    first->onTick = [&] {
        // The frame count is still 0 during the first update, which limits this to a single spawn.
        if (engine.getFrameCount() == 0) ActorBase::spawn(left, new JournalActor(journal, "late"));
    };

    clock.advance(0.01);
    engine.update();
    // `mover` ticks once, under its new parent: the walk over the left list passes the null entry,
    // and `deeper` is visited later. "late" is missing although it was appended to a list being
    // walked.
    EXPECT_THAT(*journal, ElementsAre("tick left", "tick first", "tick right", "tick deeper", "tick mover",
                                      "tick mover child", "tick mover child 2"));
    // `deeper` is at depth 2, so `mover` goes from 2 to 3 and its child from 3 to 4.
    EXPECT_EQ(mover->getDepth(), 3u);
    EXPECT_EQ(moverChild->getDepth(), 4u);
    // The purge has erased the entry the move left behind.
    ASSERT_EQ(left->getChildren().size(), 2u);
    EXPECT_EQ(left->getChildren()[0], first);
    ASSERT_TRUE(JournalActor::exactCast(left->getChildren()[1]));
    EXPECT_EQ(static_cast<JournalActor*>(left->getChildren()[1])->name, "late");
    // An actor counts as its own ancestor here, so the answer can be one of the two arguments.
    // Separate trees and a null argument both give null.
    EXPECT_EQ(ActorBase::getLowestCommonAncestor(moverChild, deeper), deeper);
    EXPECT_EQ(ActorBase::getLowestCommonAncestor(moverChild, left), root);
    ActorBase stranger;
    EXPECT_EQ(ActorBase::getLowestCommonAncestor(moverChild, &stranger), nullptr);
    EXPECT_EQ(ActorBase::getLowestCommonAncestor(moverChild, nullptr), nullptr);
    EXPECT_EQ(moverChild->getEngine(), &engine);
    EXPECT_EQ(stranger.getEngine(), nullptr);
    EXPECT_EQ(root->getRootGame(), nullptr);

    journal->clear();
    // The clock has not moved since the last frame, yet the whole tree is ticked again, now with
    // "late" in its place after `first`.
    engine.update();
    EXPECT_THAT(*journal, ElementsAre("tick left", "tick first", "tick late", "tick right", "tick deeper", "tick mover",
                                      "tick mover child", "tick mover child 2"));
    engine.destroy();
}

using testing::PlainTexture;

TEST_F(ActorTree, TickAdvancesTheAnimationsOfBothTextureSlots) {
    auto data = std::make_shared<AnimatedTextureData>(&NullLoader::instance(), URI("test", "a.animation"));
    data->frames.resize(1);
    // A key frame of 10 s outlasts the ticks below, so the timer only counts down and never wraps
    // or changes frame.
    data->animations.push_back({"run", true, {{0, "only", 10.0f}}});
    ActorBase parent;
    auto* actor = new ActorBase;
    actor->setParent(&parent);
    parent.setDeltaTimeFactor(0.5f);
    std::shared_ptr<PlainTexture> textures[2];
    for (int slot = 0; slot < 2; ++slot) {
        textures[slot] = std::make_shared<PlainTexture>();
        // Both animations share `data`, but each keeps its own timer; a slot that the tick missed
        // would still read 10.
        textures[slot]->animation = std::make_shared<TextureAnimation>(data, &NullLoader::instance());
        actor->setTexture(slot, textures[slot]);
    }
    tickTree(&parent, 0.25f);
    tickTree(&parent, 0.25f);
    // The timer counts down a key frame of 10 s: two ticks of 0.25 s at half speed.
    for (const auto& texture : textures) EXPECT_FLOAT_EQ(texture->animation->getState().timer, 9.75f);
    // A destroyed actor's animations stand still.
    actor->destroy();
    // If the destroyed actor were still advanced, the timer would drop by another 0.25 * 0.5 to
    // 9.625.
    tickTree(&parent, 0.25f);
    EXPECT_FLOAT_EQ(textures[0]->animation->getState().timer, 9.75f);
}

TEST_F(ActorTree, MaterialChangesKeepBothTextures) {
    ActorBase actor;
    ASSERT_TRUE(renderer::testing::TestSpriteMaterial::fastCast(actor.getMaterial().get()));
    auto t0 = std::make_shared<PlainTexture>(), t1 = std::make_shared<PlainTexture>();
    actor.setTexture(t0);
    actor.setTexture(1, t1);
    auto other = std::make_shared<renderer::testing::TestSpriteMaterial>();
    // Changing the material has to carry both texture slots over to the binding in use afterwards.
    actor.setMaterial(other);
    EXPECT_EQ(actor.getMaterialBinding()->material, other);
    EXPECT_EQ(actor.getMaterialBinding()->textures[0], t0);
    EXPECT_EQ(actor.getMaterialBinding()->textures[1], t1);
    // A material that does not load leaves a binding that ignores constants, textures kept.
    actor.setMaterial(URI("builtin", "material/missing"));
    // The material is null but the binding is not, so code that goes through the binding keeps
    // working after a failed load.
    EXPECT_EQ(actor.getMaterial(), nullptr);
    ASSERT_TRUE(NullMaterialBinding::exactCast(actor.getMaterialBinding().get()));
    EXPECT_EQ(actor.getMaterialBinding()->textures[0], t0);
    EXPECT_EQ(actor.getMaterialBinding()->textures[1], t1);
}

class SpriteActorTest : public SceneTest {};

TEST_F(SpriteActorTest, SpriteActorBoundsSizeAndMesh) {
    testing::CountingLoader meshes(testing::CountingLoader::Mode::Plain);
    Resources::get().registerBuiltinLoader("sprite", &meshes, 50);
    Engine engine;
    start(engine);
    auto* sprite = new SpriteActor;
    // A size set by the script's "initialize" is overwritten by the sprite's own.
    setGlobal("sprite", sprite);
    sprite->setLuaTable(luaTable("{ initialize = function(t, s) initializedWith = s end }"));
    // Set before the spawn, which initialises the sprite and replaces {9, 9} with {0, 0}. A size
    // meant to last has to be set after spawning, as done further down.
    sprite->setSize({9, 9});
    ActorBase::spawn(engine.getRoot(), sprite);
    EXPECT_EQ(sprite->getSize(), (Vector2<float>{0, 0}));
    // Matches the whole list of requests, so a second load of the mesh would fail here too.
    EXPECT_THAT(meshes.requestedUris, ElementsAre(URI("builtin", "sprite")));
    sprite->setSize({4, 2});
    const std::optional<AABB<float>> bounds = sprite->getLocalBounds();
    ASSERT_TRUE(bounds);
    // The box is centred on the actor's origin: a size of 4 by 2 reaches 2 and 1 to either side.
    // The depth is not part of the size and stays at half a unit each way.
    EXPECT_EQ(bounds->min, (Vector3<float>{-2, -1, -0.5f}));
    EXPECT_EQ(bounds->max, (Vector3<float>{2, 1, 0.5f}));
    // A plain actor without a mesh has none.
    EXPECT_FALSE(ActorBase().getLocalBounds());
    engine.destroy();
}

}  // namespace
}  // namespace engine::scene_test
