// The render component system: interpolation between fixed steps, teleports, the
// moving and static sets and trees, ray picking with its order and layer mask, the
// deferred static rebuild, hostile numbers of degenerate boxes, the debug views, and
// pick results that outlive their components.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "engine/foundation/testing/log_capture.h"
#include "engine/renderer/material.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/world/tests/render_fixture.h"
#include "engine/world/tests/tree_checks.h"

namespace engine::hydra::testing {
namespace {

using PickResult = RenderComponentSystem::RayPickResult;

::testing::AssertionResult near(const Vector3<float>& a, const Vector3<float>& b, float tolerance = 1e-5f) {
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

Vector3<float> translation(const Matrix4& m) { return {m.m[3], m.m[7], m.m[11]}; }
Vector3<float> diagonal(const Matrix4& m) { return {m.m[0], m.m[5], m.m[10]}; }

std::vector<int32_t> pickedIds(const std::vector<PickResult>& hits) {
    std::vector<int32_t> ids;
    for (const PickResult& hit : hits) ids.push_back(hit.component.getComponentId());
    return ids;
}

// Declines nothing: every load of its name answers "handled, nothing".
class RefusingLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        return {nullptr, true};
    }
};

class WorldRenderSystem : public RenderWorldTest {};

TEST_P(WorldRenderSystem, TheMatrixBlendsTheLastTwoFixedSteps) {
    SpriteRenderComponent* s = sprite("s");
    s->setScale({2, 1, 1});
    RenderComponentNode& node = *s->getNode();
    // The first interpolation snaps: the scale is on the matrix at once.
    step();
    EXPECT_TRUE(near(diagonal(node.matrix), {2, 1, 1}));
    EXPECT_TRUE(near(translation(node.matrix), {0, 0, 0}));

    TransformComponent& t = transformOf(s);
    t.local.position = {4, 0, 0};
    step();
    t.local.position = {8, 0, 0};
    step();
    const struct {
        float alpha;
        Vector3<float> position;
    } rows[] = {{0, {4, 0, 0}}, {0.5f, {6, 0, 0}}, {1, {8, 0, 0}}};
    for (const auto& row : rows) {
        // A frame without a fixed step only blends again.
        render->variableTick(240, 0, row.alpha);
        EXPECT_TRUE(near(translation(node.matrix), row.position)) << "alpha " << row.alpha;
        EXPECT_TRUE(near(diagonal(node.matrix), {2, 1, 1})) << "alpha " << row.alpha;
    }

    // A teleport jumps: both transforms are the new place, without the scale.
    t.teleport({100, 0, 0});
    render->variableTick(240, 0, 0.5f);
    EXPECT_TRUE(near(translation(node.matrix), {100, 0, 0}));
    EXPECT_TRUE(near(diagonal(node.matrix), {1, 1, 1}));
    // The next step puts the scale back on the current transform only.
    step();
    render->variableTick(240, 0, 0.5f);
    EXPECT_TRUE(near(translation(node.matrix), {100, 0, 0}));
    EXPECT_TRUE(near(diagonal(node.matrix), {1.5f, 1, 1}));
}

TEST_P(WorldRenderSystem, StaticObjectsAreTakenOnceAndKeptInTheStaticTree) {
    SpriteRenderComponent* moving = sprite("moving", {1, 0, 0});
    GameObject* o = makeObject("still");
    o->setStatic(true);
    o->getTransform()->local.position = {0, 5, 0};
    auto* still = o->addComponent<SpriteRenderComponent>();
    RenderComponentNode& node = *still->getNode();
    // Registered as it became renderable, with its place, colour and box as they were.
    EXPECT_THAT(render->getStaticNodes(), ::testing::ElementsAre(&node));
    EXPECT_THAT(render->getMovingNodes(), ::testing::ElementsAre(moving->getNode()));
    EXPECT_TRUE(near(translation(node.matrix), {0, 5, 0}));
    EXPECT_EQ(node.currentColor, (Color<float>{1, 1, 1, 1}));
    ASSERT_NE(node.leaf, nullptr);
    EXPECT_EQ(node.worldBox.min.y, 4.5f);
    step();
    EXPECT_TRUE(treeIsSound(render->getStaticTree(), 1));
    EXPECT_TRUE(treeIsSound(render->getMovingTree(), 1));

    // Later changes are not seen while it stays static.
    o->getTransform()->local.position = {0, 50, 0};
    still->color = {0, 1, 0, 1};
    step(2);
    EXPECT_TRUE(near(translation(node.matrix), {0, 5, 0}));
    EXPECT_EQ(node.currentColor, (Color<float>{1, 1, 1, 1}));

    // Unmarked, it moves to the moving set and tree and follows its object.
    o->setStatic(false);
    EXPECT_EQ(render->getStaticNodes().size(), 0u);
    EXPECT_EQ(render->getMovingNodes().size(), 2u);
    step();
    EXPECT_TRUE(near(translation(node.matrix), {0, 50, 0}));
    EXPECT_EQ(node.currentColor, (Color<float>{0, 1, 0, 1}));
    EXPECT_TRUE(treeIsSound(render->getStaticTree(), 0));
    EXPECT_TRUE(treeIsSound(render->getMovingTree(), 2));

    // Marked static while renderable: from the moving set and tree to the static ones.
    moving->getOwner()->setStatic(true);
    EXPECT_EQ(render->getMovingNodes().size(), 1u);
    EXPECT_EQ(render->getStaticNodes().size(), 1u);
    EXPECT_TRUE(treeIsSound(render->getMovingTree(), 1)) << "its leaf goes at once";
    EXPECT_TRUE(treeIsSound(render->getStaticTree(), 1));
    EXPECT_EQ(moving->getNode()->leaf->parent, nullptr);
}

TEST_P(WorldRenderSystem, PicksComeNearestFirstFilteredByLayer) {
    SpriteRenderComponent* a = sprite("a", {0, 0, 0}, 1);
    SpriteRenderComponent* b = sprite("b", {3, 0, 0}, 2);
    SpriteRenderComponent* c = sprite("c", {6, 0, 0}, 3);
    SpriteRenderComponent* twin = sprite("twin", {3, 0, 0}, 2);
    step();
    const struct {
        uint32_t mask;
        std::vector<int32_t> expected;
    } rows[] = {
        {0xFFFFFFFFu, {a->getId(), b->getId(), twin->getId(), c->getId()}},
        {2, {b->getId(), twin->getId(), c->getId()}},
        {1, {a->getId(), c->getId()}},
        {0, {}},
    };
    std::vector<PickResult> hits;
    for (const auto& row : rows) {
        render->rayPick({-5, 0, 0}, {10, 0, 0}, hits, row.mask);
        EXPECT_EQ(pickedIds(hits), row.expected) << "mask " << row.mask;
    }
    render->rayPick({-5, 0, 0}, {10, 0, 0}, hits);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].distance, 4.5f);
    EXPECT_TRUE(near(hits[0].point, {-0.5f, 0, 0}));
    EXPECT_TRUE(near(hits[0].origin, {-5, 0, 0}));
    EXPECT_EQ(hits[0].getGameObject().get(), a->getOwner());
    EXPECT_EQ(hits[1].distance, hits[2].distance);
    // The segment bounds the tree search only: one ending inside a box still hits it.
    render->rayPick({-5, 0, 0}, {-0.4f, 0, 0}, hits);
    EXPECT_EQ(pickedIds(hits), std::vector<int32_t>{a->getId()});
    // A start inside a box hits it at distance 0 from the start.
    render->rayPick({6, 0, 0}, {6, 0, 1}, hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].distance, 0.0f);

    // A skyplane has no box: never a leaf when moving; a static one gets the zero box
    // at its object's place.
    GameObject* movingSky = makeObject("moving sky");
    movingSky->setLayers(1);
    auto* sky = movingSky->addComponent<SkyplaneRenderComponent>();
    sky->setTexture(URI("builtin://test/sky"));
    GameObject* staticSky = makeObject("static sky");
    staticSky->setStatic(true);
    staticSky->getTransform()->local.position = {7, 8, 9};
    auto* still = staticSky->addComponent<SkyplaneRenderComponent>();
    still->setTexture(URI("builtin://test/sky"));
    step();
    EXPECT_EQ(sky->getNode()->leaf, nullptr);
    ASSERT_NE(still->getNode()->leaf, nullptr);
    EXPECT_EQ(still->getNode()->leaf->box.min, (Vector3<float>{7, 8, 9}));
    EXPECT_EQ(still->getNode()->leaf->box.max, (Vector3<float>{7, 8, 9}));
}

TEST_P(WorldRenderSystem, TheLocalRayIsInTheObjectsOwnSpace) {
    SpriteRenderComponent* s = sprite("s", {10, 0, 0});
    s->setScale({2, 1, 1});
    transformOf(s).setOrientation(rotationAboutZ(float(M_PI / 2)));
    step();
    std::vector<PickResult> hits;
    render->rayPick({0, 0, 0}, {20, 0, 0}, hits);
    ASSERT_EQ(hits.size(), 1u);
    // Turned a quarter, the sprite is 1 wide along x: entered at x = 9.5, which is
    // half a unit along the object's own y axis.
    EXPECT_TRUE(near(hits[0].point, {9.5f, 0, 0}));
    const std::optional<WorldRay> ray = hits[0].getLocalRay();
    ASSERT_TRUE(ray);
    EXPECT_TRUE(near(ray->origin, {0, 0.5f, 0}));
    EXPECT_TRUE(near(ray->direction, {0, -1, 0}));
}

TEST_P(WorldRenderSystem, ResultsOfRemovedComponentsAnswerNothing) {
    SpriteRenderComponent* a = sprite("a", {0, 0, 0});
    SpriteRenderComponent* b = sprite("b", {3, 0, 0});
    step();
    std::vector<PickResult> hits;
    render->rayPick({-5, 0, 0}, {10, 0, 0}, hits);
    ASSERT_EQ(hits.size(), 2u);
    // From the result loop: destroy one object, remove the other component.
    for (PickResult& hit : hits) {
        if (hit.getComponent() == a)
            hit.getGameObject().get()->destroy();
        else
            b->destroy();
    }
    for (const PickResult& hit : hits) {
        EXPECT_FALSE(hit.getGameObject());
        EXPECT_FALSE(hit.getLocalRay());
    }
    // Past the flush the nodes are freed; the results still answer nothing.
    step();
    for (const PickResult& hit : hits) {
        EXPECT_FALSE(hit.getGameObject());
        EXPECT_FALSE(hit.getLocalRay());
    }
    render->rayPick({-5, 0, 0}, {10, 0, 0}, hits);
    EXPECT_TRUE(hits.empty());
}

TEST_P(WorldRenderSystem, APickRightAfterStaticRegistrationsSeesThemAll) {
    step();
    // A thousand static sprites registered in one frame, on a 10 x 10 x 10 grid.
    for (int i = 0; i < 1000; ++i) {
        GameObject* o = makeObject("s");
        o->setLayers(1);
        o->setStatic(true);
        o->getTransform()->local.position = {float(i % 10) * 2, float(i / 10 % 10) * 2, float(i / 100) * 2};
        o->addComponent<SpriteRenderComponent>();
    }
    EXPECT_EQ(render->getStaticNodes().size(), 1000u);
    std::vector<PickResult> hits;
    // The row at y = 4, z = 6: ten sprites, nearest first.
    render->rayPick({-5, 4, 6}, {30, 4, 6}, hits);
    ASSERT_EQ(hits.size(), 10u);
    for (size_t i = 0; i < hits.size(); ++i) EXPECT_TRUE(near(hits[i].point, {float(i) * 2 - 0.5f, 4, 6}));
    EXPECT_TRUE(treeIsSound(render->getStaticTree(), 1000));
    step();
    EXPECT_TRUE(treeIsSound(render->getStaticTree(), 1000));
}

// Twenty thousand moving sprites with random places and sizes, some of no size and
// some with a NaN coordinate: after every frame the moving tree is sound, every node
// with a leaf is reachable through it, and no leaf holds a box that is not finite.
TEST_P(WorldRenderSystem, HostileNumbersOfDegenerateBoxesKeepTheTreeSound) {
    constexpr int kSprites = 20000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(GetParam() ? 11 : 12);
    std::uniform_real_distribution<float> place(-500, 500);
    std::uniform_real_distribution<float> size(0, 8);
    std::vector<SpriteRenderComponent*> sprites;
    sprites.reserve(kSprites);
    const auto shake = [&](SpriteRenderComponent* s, int i) {
        Vector3<float> p{place(random), place(random), place(random)};
        if (i % 97 == 0) p.y = nan;
        transformOf(s).local.position = p;
        s->setScale(i % 13 == 0 ? Vector3<float>{} : Vector3<float>{size(random), size(random), size(random)});
        s->setBillboardMode(i % 7 == 0 ? BillboardMode_ViewplaneAligned : BillboardMode_None);
    };
    for (int i = 0; i < kSprites; ++i) {
        sprites.push_back(sprite("s"));
        shake(sprites.back(), i);
    }
    for (int frame = 0; frame < 3; ++frame) {
        step();
        size_t withLeaf = 0;
        for (const RenderComponentNode* node : render->getMovingNodes()) {
            const AABBTree::Node* leaf = node->leaf;
            if (!leaf) continue;
            ++withLeaf;
            ASSERT_EQ(leaf->userData(), node);
            ASSERT_TRUE(std::isfinite(leaf->box.min.x) && std::isfinite(leaf->box.min.y) &&
                        std::isfinite(leaf->box.max.z));
            const AABBTree::Node* top = leaf;
            while (top->parent) top = top->parent;
            ASSERT_EQ(top, render->getMovingTree().getRoot());
        }
        ASSERT_TRUE(treeIsSound(render->getMovingTree(), withLeaf)) << "frame " << frame;
        EXPECT_LT(withLeaf, size_t(kSprites)) << "the NaN sprites have no leaf";
        EXPECT_GT(withLeaf, size_t(kSprites) * 9 / 10);
        EXPECT_GT(render->getMovingTree().getRefusedBoxCount(), 0u);
        // Half of them move for the next frame.
        for (int i = frame % 2; i < kSprites; i += 2) shake(sprites[size_t(i)], i);
    }
    // Every box that was finite when it was placed holds the sprite's world box now.
    for (const RenderComponentNode* node : render->getMovingNodes()) {
        if (!node->leaf || !std::isfinite(node->worldBox.min.y)) continue;
        ASSERT_LE(node->leaf->box.min.x, node->worldBox.min.x);
        ASSERT_GE(node->leaf->box.max.y, node->worldBox.max.y);
    }
}

TEST_P(WorldRenderSystem, DebugBoxesAreNumberedInOrderAndKept) {
    std::vector<SpriteRenderComponent*> all;
    for (int i = 0; i < 3; ++i) all.push_back(sprite("m", {float(i) * 3, 0, 0}));
    for (int i = 0; i < 2; ++i) {
        GameObject* o = makeObject("s");
        o->setStatic(true);
        o->getTransform()->local.position = {0, float(i) * 3 + 5, 0};
        all.push_back(o->addComponent<SpriteRenderComponent>());
    }
    step();
    ASSERT_TRUE(render->hasDebugResources());
    const size_t sprites = collect().size();
    EXPECT_EQ(sprites, 5u);

    render->renderAabbs = true;
    std::vector<RenderItem*> items = collect();
    ASSERT_EQ(items.size(), sprites + 5);
    for (size_t i = 0; i < 5; ++i) {
        const RenderItem* box = items[sprites + i];
        EXPECT_EQ(box->actorId, all[i]->getId());
        EXPECT_EQ(box->color, (Color<float>{1, 1, 1, 1}));
        EXPECT_EQ(box->material->properties.depthOffset, 0.05f);
        EXPECT_EQ(static_cast<const DynamicMeshResource*>(box->mesh)->getVertexCount(), 24u);
    }
    // The box of the first sprite: the unit cube scaled to its box, seen by the camera.
    EXPECT_TRUE(near(translation(items[sprites]->modelView), {0, 0, -10}));
    EXPECT_TRUE(near(diagonal(items[sprites]->modelView), {1, 1, 2e-5f}, 1e-6f));

    // Off: nothing drawn, the items kept; the tree view numbers on from the same items.
    render->renderAabbs = false;
    EXPECT_EQ(collect().size(), sprites);
    EXPECT_EQ(render->getDebugItemCount(), 5u);
    render->renderAabbTree = true;
    items = collect();
    // Three moving leaves make five nodes, two static ones three.
    ASSERT_EQ(items.size(), sprites + 8);
    EXPECT_EQ(items[sprites], (collect()[sprites])) << "item 0 reused";
    int magenta = 0, yellow = 0, inner = 0;
    for (size_t i = sprites; i < items.size(); ++i) {
        const Color<float>& c = items[i]->color;
        magenta += c.r == 1 && c.g == 0 && c.b == 1;
        yellow += c.r == 1 && c.g == 1 && c.b == 0;
        inner += c.a == 0.5f;
    }
    EXPECT_EQ(magenta, 5);
    EXPECT_EQ(yellow, 3);
    EXPECT_EQ(inner, 3);
    EXPECT_EQ(items[sprites]->color, (Color<float>{1, 0, 1, 0.5f})) << "the moving tree's root first";
    EXPECT_EQ(render->getDebugItemCount(), 8u);
}

TEST_P(WorldRenderSystem, WithoutTheDebugResourcesOnlyTheDebugViewsAreOff) {
    RefusingLoader refusing;
    // The smooth lines material is alive already; the dynamic mesh is made per load.
    Resources::get().registerBuiltinLoader("dynamic_mesh", &refusing, 0);
    auto other = makeWorld();
    auto* system = other->getComponentSystem<RenderComponentSystem>();
    ASSERT_NE(system, nullptr);
    EXPECT_FALSE(system->hasDebugResources());
    EXPECT_EQ(log.count("RenderComponentSystem::initialize - no builtin dynamic mesh: the debug views stay off"), 1u)
        << log.joined();
    GameObject* o = makeObject("o", other.get());
    o->addComponent<SpriteRenderComponent>();
    other->tick(other->getDt());
    system->renderAabbs = true;
    system->renderAabbTree = true;
    std::vector<RenderItem*> items;
    system->collectRenderItems(items, camera(), 0);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(system->getDebugItemCount(), 0u);
}

WORLD_INSTANTIATE_POOL_MODES(WorldRenderSystem);

class StaticTreeChurn : public RenderWorldTest {
protected:
    GameObject* staticSprite(const Vector3<float>& position) {
        GameObject* o = makeObject("s");
        o->setLayers(1);
        o->setStatic(true);
        o->getTransform()->local.position = position;
        o->addComponent<SpriteRenderComponent>();
        return o;
    }
};

// Among 20,000 static sprites, one static registration per frame for 100 frames (a new
// sprite, and one shown again after a frame hidden) costs an insertion each, not a
// rebuild of the whole tree; every one of them is found by a pick at once. Enough new
// leaves since the last rebuild (a quarter of the tree) still rebuild it.
TEST_P(StaticTreeChurn, OneRegistrationPerFrameDoesNotRebuildTheStaticTree) {
    constexpr int kSprites = 20000;
    for (int i = 0; i < kSprites; ++i)
        staticSprite({float(i % 100) * 2, float(i / 100 % 100) * 2, float(i / 10000) * 2});
    step();
    EXPECT_EQ(render->getStaticRebuildCount(), 1u);
    RenderComponent* blinking = RenderComponentSystem::componentOf(*render->getStaticNodes()[10]);
    std::vector<PickResult> hits;
    for (int frame = 0; frame < 100; ++frame) {
        // A new sprite above the grid, in a row of its own.
        GameObject* added = staticSprite({float(frame) * 2, 500, 0});
        blinking->setHidden(frame % 2 == 0);
        step();
        render->rayPick({float(frame) * 2, 500, -5}, {float(frame) * 2, 500, 5}, hits);
        ASSERT_EQ(hits.size(), 1u) << "frame " << frame;
        EXPECT_EQ(hits[0].getGameObject().get(), added);
    }
    EXPECT_EQ(render->getStaticRebuildCount(), 1u);
    EXPECT_TRUE(treeIsSound(render->getStaticTree(), size_t(kSprites) + 100));
    EXPECT_EQ(render->getStaticRebuildCount(), 1u);

    for (int i = 0; i < kSprites / 3; ++i) staticSprite({float(i % 100) * 2, float(i / 100) * 2, 100});
    step();
    EXPECT_EQ(render->getStaticRebuildCount(), 2u);
    EXPECT_TRUE(treeIsSound(render->getStaticTree(), size_t(kSprites + kSprites / 3 + 100)));
}

WORLD_INSTANTIATE_POOL_MODES(StaticTreeChurn);

class ShowAfterMove : public RenderWorldTest {};

// A moving sprite hidden, moved while hidden and shown again starts at its new place:
// the first frame after it shows does not blend from where it was last drawn. Moves
// while shown blend as before.
TEST_P(ShowAfterMove, AnObjectShownAgainStartsWhereItIs) {
    SpriteRenderComponent* s = sprite("s");
    RenderComponentNode& node = *s->getNode();
    TransformComponent& t = transformOf(s);
    step(2);
    EXPECT_TRUE(near(translation(node.matrix), {0, 0, 0}));

    s->setHidden(true);
    t.local.position = {10, 0, 0};
    step(2);
    s->setHidden(false);
    step();
    for (float alpha : {0.0f, 0.5f, 1.0f}) {
        render->variableTick(240, 0, alpha);
        EXPECT_TRUE(near(translation(node.matrix), {10, 0, 0})) << "alpha " << alpha;
    }

    // Hidden, moved and shown within one frame: the same, also in a frame without a
    // fixed step (drawn at the new place, not the old one).
    s->setHidden(true);
    t.local.position = {-4, 0, 0};
    s->setHidden(false);
    render->variableTick(240, 0, 0.5f);
    EXPECT_TRUE(near(translation(node.matrix), {-4, 0, 0}));
    step();
    EXPECT_TRUE(near(translation(node.matrix), {-4, 0, 0}));

    t.local.position = {0, 0, 0};
    step();
    render->variableTick(240, 0, 0.5f);
    EXPECT_TRUE(near(translation(node.matrix), {-2, 0, 0}));
}

WORLD_INSTANTIATE_POOL_MODES(ShowAfterMove);

// Sets of moving sprites around the sizes the bounds stage reads ahead by, changed
// between frames in every way a set changes: moved, hidden and shown, destroyed and
// replaced, carried by a moving owner, teleported, marked static and back, and turned
// into billboards. After every frame each tree is sound and holds exactly the
// registered nodes, every moving leaf holds its node's world box, and picks along
// the z axis find exactly the sprites a search of every node finds.
class RenderComponentsFastPath : public RenderWorldTest {
protected:
    // The ids of every registered sprite whose world box a ray down the z axis at
    // (x, y) meets, by a search of every node.
    std::vector<int32_t> everyNodeMet(float x, float y) const {
        const Ray ray{{x, y, -50}, {0, 0, 1}};
        std::vector<int32_t> ids;
        for (const auto* list : {&render->getMovingNodes(), &render->getStaticNodes()})
            for (const RenderComponentNode* node : *list)
                if (intersectRayAABB(node->worldBox, ray))
                    ids.push_back(RenderComponentSystem::componentOf(*node)->getId());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_P(RenderComponentsFastPath, TheMovingTreeFollowsEveryChangeOfTheSet) {
    for (const int count : {0, 1, 3, 4, 5, 8, 9, 12, 13, 64}) {
        SCOPED_TRACE(::testing::Message() << count << " sprites");
        world = makeWorld();
        render = world->getComponentSystem<RenderComponentSystem>();
        std::mt19937 random(unsigned(count) + (GetParam() ? 100u : 200u));
        std::uniform_real_distribution<float> place(0, 20);
        std::uniform_real_distribution<float> stride(-1.5f, 1.5f);
        GameObject* carrier = makeObject("carrier");
        std::vector<SpriteRenderComponent*> sprites;
        for (int i = 0; i < count; ++i) sprites.push_back(sprite("s", {place(random), place(random), 0}));

        for (int frame = 0; frame < 6; ++frame) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame);
            for (size_t i = 0; i < sprites.size(); ++i) {
                SpriteRenderComponent* s = sprites[i];
                GameObject* o = s->getOwner();
                TransformComponent& t = *o->getTransform();
                t.local.position = t.local.position + Vector3<float>{stride(random), stride(random), 0};
                const size_t k = i + size_t(frame);
                if (k % 7 == 1) s->setHidden(!s->isHidden());
                if (k % 13 == 4) t.teleport({place(random), place(random), 0});
                if (k % 17 == 5) o->setStatic(!o->getStatic());
                if (i % 3 == 0) s->setBillboardMode(frame % 2 ? BillboardMode_ViewplaneAligned : BillboardMode_None);
                if (i % 5 == 3 && frame == 1) o->setOwner(GameObjectHandle(carrier));
                if (k % 11 == 2 && frame > 0) {
                    o->destroy();
                    sprites[i] = sprite("replacement", {place(random), place(random), 0});
                }
            }
            carrier->getTransform()->local.position = {float(frame) * 3, float(frame) * -2, 0};
            step();

            size_t moving = 0;
            for (const RenderComponentNode* node : render->getMovingNodes()) {
                ASSERT_TRUE(node->has(RenderComponentNode::Registered));
                ASSERT_NE(node->leaf, nullptr);
                EXPECT_EQ(node->leaf->userData(), node);
                EXPECT_EQ(node->leaf->box.min, node->worldBox.min);
                EXPECT_EQ(node->leaf->box.max, node->worldBox.max);
                ++moving;
            }
            EXPECT_TRUE(treeIsSound(render->getMovingTree(), moving));
            EXPECT_TRUE(treeIsSound(render->getStaticTree(), render->getStaticNodes().size()));
            for (const SpriteRenderComponent* s : sprites)
                if (s->isHidden()) {
                    EXPECT_EQ(s->getNode()->leaf, nullptr) << "a hidden sprite keeps no leaf";
                }

            std::vector<RenderComponentSystem::RayPickResult> hits;
            for (int probe = 0; probe < 40; ++probe) {
                const float x = place(random) * 1.5f - 5, y = place(random) * 1.5f - 5;
                render->rayPick({x, y, -50}, {x, y, 50}, hits);
                std::vector<int32_t> picked = pickedIds(hits);
                std::sort(picked.begin(), picked.end());
                ASSERT_EQ(picked, everyNodeMet(x, y)) << "at (" << x << ", " << y << ")";
            }
        }
    }
}

// Trees of thousands of leaves, taken over many blocks of the node pool, moved by
// steps that leave and that stay inside their boxes, some erased and added again, and
// refined: sound after every round, and every segment finds exactly the leaves whose
// boxes a search of every leaf finds.
TEST(RenderComponentsFastTree, LargeTreesStaySoundAndFindEveryLeaf) {
    constexpr int kLeaves = 3000;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(0, 200);
    std::uniform_real_distribution<float> half(0.1f, 3);
    std::uniform_real_distribution<float> stride(-2, 2);
    AABBTree tree;
    std::vector<AABBTree::Node*> leaves;
    std::vector<AABB<float>> boxes;
    const auto boxAt = [&](float x, float y, float hx, float hy) {
        return AABB<float>{{x - hx, y - hy, -1}, {x + hx, y + hy, 1}};
    };
    for (int i = 0; i < kLeaves; ++i) {
        boxes.push_back(boxAt(place(random), place(random), half(random), half(random)));
        leaves.push_back(tree.addLeaf(boxes.back(), reinterpret_cast<void*>(uintptr_t(i + 1))));
        ASSERT_NE(leaves.back(), nullptr);
    }
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        for (size_t i = 0; i < leaves.size(); ++i) {
            if ((i + size_t(round)) % 9 == 0) {
                tree.eraseLeaf(leaves[i]);
                leaves[i] = tree.addLeaf(boxes[i], reinterpret_cast<void*>(uintptr_t(i + 1)));
                ASSERT_NE(leaves[i], nullptr);
                continue;
            }
            // Every other round, half the leaves shrink inside their box and keep it.
            AABB<float> next = boxes[i];
            if (round % 2 && i % 2) {
                next.min = next.min + Vector3<float>{0.05f, 0.05f, 0};
                next.max = next.max - Vector3<float>{0.05f, 0.05f, 0};
            } else {
                boxes[i].min = boxes[i].min + Vector3<float>{stride(random), stride(random), 0};
                boxes[i].max = boxes[i].max + (boxes[i].min - next.min);
                next = boxes[i];
            }
            tree.moveLeaf(leaves[i], next);
            if (!(round % 2 && i % 2)) {
                ASSERT_EQ(leaves[i]->box.min, next.min);
                ASSERT_EQ(leaves[i]->box.max, next.max);
            }
        }
        tree.refine(round + 1);
        ASSERT_TRUE(treeIsSound(tree, leaves.size()));

        std::vector<AABBTree::Node*> hits;
        for (int cast = 0; cast < 50; ++cast) {
            const Vector3<float> from{place(random), place(random), 0}, to{place(random), place(random), 0};
            hits.clear();
            tree.castRay(from, to, hits);
            std::vector<uintptr_t> found;
            for (const AABBTree::Node* hit : hits) found.push_back(reinterpret_cast<uintptr_t>(hit->userData()));
            std::sort(found.begin(), found.end());
            std::vector<uintptr_t> expected;
            Vector3<float> direction = to - from;
            const float length = direction.length();
            direction.normalize();
            for (size_t i = 0; i < leaves.size(); ++i) {
                float distance = 0;
                if (intersectRayAABB(leaves[i]->box, Ray{from, direction}, nullptr, &distance) && distance < length)
                    expected.push_back(i + 1);
            }
            ASSERT_EQ(found, expected) << "cast " << cast;
        }
    }
}

WORLD_INSTANTIATE_POOL_MODES(RenderComponentsFastPath);

}  // namespace
}  // namespace engine::hydra::testing
