// The default render sub-system: the billboard matrices, colours and the
// transparency threshold, queues from the materials through the world's sorter,
// skyplane items, the entry list, layer masks, and what gives no item.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/world/tests/render_fixture.h"

namespace engine::hydra::testing {
namespace {

::testing::AssertionResult sameMatrix(const Matrix4& actual, const Matrix4& expected) {
    for (int i = 0; i < 16; ++i) {
        if (std::fabs(actual.m[i] - expected.m[i]) > 1e-5f) {
            auto failure = ::testing::AssertionFailure() << "element " << i << ":";
            for (int j = 0; j < 16; ++j) failure << (j % 4 ? " " : " | ") << actual.m[j];
            return failure;
        }
    }
    return ::testing::AssertionSuccess();
}

Matrix4 rows(std::initializer_list<float> values) {
    Matrix4 m = Matrix4::identity();
    int i = 0;
    for (float v : values) m.m[i++] = v;
    return m;
}

class RefusingLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        return {nullptr, true};
    }
};

class WorldDefaultRender : public RenderWorldTest {
protected:
    // The only item of `component` in a pass, or null.
    RenderItem* itemOf(const MeshRenderComponent* component, const CameraRenderContext& context) {
        for (RenderItem* item : collect(context))
            if (item == component->item) return item;
        return nullptr;
    }
};

// A camera at the origin looking along +x with +z up: its axes in the world are
// x (0, -1, 0), y (0, 0, 1) and z (-1, 0, 0).
CameraRenderContext sideCamera() {
    CameraRenderContext context;
    context.set(Matrix4::identity(), rows({0, -1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0}), {320, 480});
    return context;
}

TEST_P(WorldDefaultRender, BillboardModesTurnTheObjectAsTheModeSays) {
    const CameraRenderContext context = sideCamera();
    ASSERT_EQ(context.block.forward, (Vector3<float>{1, 0, 0}));
    ASSERT_EQ(context.block.up, (Vector3<float>{0, 0, 1}));
    SpriteRenderComponent* s = sprite("s", {5, 5, 0});
    s->setScale({2, 3, 4});
    const float a = std::sqrt(0.5f);
    const struct {
        const char* what;
        int mode;
        float turn;  // about the object's own z
        Matrix4 expected;
    } table[] = {
        {"none: the view times the world matrix", 0, 0, rows({0, -3, 0, -5, 0, 0, 4, 0, -2, 0, 0, -5})},
        // Facing the view plane: only the object's own scale and turn are left.
        {"view plane", 1, 0, rows({2, 0, 0, -5, 0, 3, 0, 0, 0, 0, 4, -5})},
        {"view plane, own turn first", 1, float(M_PI / 2), rows({0, -3, 0, -5, 2, 0, 0, 0, 0, 0, 4, -5})},
        // Facing the camera's position: z towards the camera at (0, 0, 0), x across
        // the up vector.
        {"viewpoint", 2, 0, rows({2 * a, 0, 4 * a, -5, 0, 3, 0, 0, -2 * a, 0, 4 * a, -5})},
        // Modes without a meaning keep what the item had: here what mode 2 wrote.
        {"mode 9 after mode 2", 9, 0, rows({2 * a, 0, 4 * a, -5, 0, 3, 0, 0, -2 * a, 0, 4 * a, -5})},
    };
    for (const auto& row : table) {
        s->setBillboardMode(row.mode);
        transformOf(s).setOrientation(rotationAboutZ(row.turn));
        // Two steps: at alpha 0 the matrix is the one of the step before.
        step(2);
        const RenderItem* item = itemOf(s, context);
        ASSERT_NE(item, nullptr) << row.what;
        EXPECT_TRUE(sameMatrix(item->modelView, row.expected)) << row.what;
        EXPECT_FLOAT_EQ(item->viewDistance, 50) << row.what << ": the squared distance of the item's origin";
    }

    // Never written before, a meaningless mode draws with the identity.
    SpriteRenderComponent* fresh = sprite("fresh", {1, 2, 3});
    fresh->setBillboardMode(15);
    step();
    EXPECT_TRUE(sameMatrix(itemOf(fresh, context)->modelView, Matrix4::identity()));
}

TEST_P(WorldDefaultRender, NearlyTransparentMeshesAreSkippedAndColoursDoNotBlend) {
    SpriteRenderComponent* s = sprite("s");
    const struct {
        float alpha;
        bool drawn;
    } rows[] = {{0.003f, false}, {0.004f, true}, {0, false}, {1, true}};
    for (const auto& row : rows) {
        s->color = {1, 1, 1, row.alpha};
        step();
        EXPECT_EQ(itemOf(s, camera()) != nullptr, row.drawn) << row.alpha;
    }
    // A change between fixed steps shows from the next step's interpolation, whole.
    s->color = {0, 0.5f, 1, 1};
    EXPECT_EQ(itemOf(s, camera())->color, (Color<float>{1, 1, 1, 1}));
    step();
    for (float alpha : {0.0f, 0.5f, 1.0f}) {
        render->variableTick(240, 0, alpha);
        std::vector<RenderItem*> items;
        render->collectRenderItems(items, camera(), alpha);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->color, (Color<float>{0, 0.5f, 1, 1})) << alpha;
    }
}

TEST_P(WorldDefaultRender, QueuesComeFromTheMaterialsAndTheSorterOrdersByThem) {
    SpriteRenderComponent* s = sprite("sprite");
    GameObject* m = makeObject("mesh");
    auto* mesh = m->addComponent<MeshRenderComponent>();
    mesh->setMesh(URI("builtin://sprite"));
    GameObject* k = makeObject("sky");
    auto* sky = k->addComponent<SkyplaneRenderComponent>();
    sky->setTexture(URI("builtin://test/sky"));
    // Whatever its colour, a skyplane is drawn.
    sky->color = {1, 1, 1, 0};
    step();
    std::vector<RenderItem*> items = collect();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(s->item->queue, kTransparentQueue);
    EXPECT_EQ(mesh->item->queue, kOpaqueQueue);
    EXPECT_EQ(sky->item->queue, kSkyplaneQueue);
    EXPECT_EQ(sky->item->material->getUri().path, "material/default_skyplane");
    EXPECT_EQ(sky->item->mesh->getUri().path, "skyplane_mesh");
    EXPECT_EQ(sky->item->binding, sky->getBinding().get());
    EXPECT_TRUE(sameMatrix(sky->item->modelView, Matrix4::identity()));
    EXPECT_EQ(sky->item->viewDistance, std::numeric_limits<float>::max());
    EXPECT_EQ(s->item->actorId, s->getId());

    // Through the world's sorter: by queue, each run drawn by its material.
    CameraRenderContext context = camera();
    RenderBatch batch;
    world->getRenderQueueSorter().submit(batch, context, items);
    EXPECT_THAT(items, ::testing::ElementsAre(mesh->item, sky->item, s->item));
    for (const RenderItem* item : items)
        EXPECT_EQ(static_cast<const renderer::testing::TestSpriteMaterial*>(item->material)->runs, 1);

    // A second skyplane shares the first one's material and mesh.
    GameObject* k2 = makeObject("sky2");
    auto* sky2 = k2->addComponent<SkyplaneRenderComponent>();
    sky2->setTexture(URI("builtin://test/sky"));
    step();
    collect();
    EXPECT_EQ(sky2->item->material, sky->item->material);
    EXPECT_EQ(sky2->item->mesh, sky->item->mesh);
}

TEST_P(WorldDefaultRender, WhatHasNoMaterialGivesNoItem) {
    // A mesh whose material did not load keeps its binding, and is not drawn.
    SpriteRenderComponent* s = sprite("s");
    s->setMaterial(URI("builtin://material/no_such_material"));
    // A skyplane whose material does not load is not drawn either.
    RefusingLoader refusing;
    Resources::get().registerBuiltinLoader("material/default_skyplane", &refusing, 0);
    GameObject* k = makeObject("sky");
    auto* sky = k->addComponent<SkyplaneRenderComponent>();
    sky->setTexture(URI("builtin://test/sky"));
    EXPECT_TRUE(sky->isRenderable());
    step();
    EXPECT_TRUE(collect().empty());
    EXPECT_EQ(defaults().getEntries().size(), 2u);
    // Back to a material: drawn again.
    s->setMaterial(URI("builtin://material/default_transparent"));
    EXPECT_EQ(collect().size(), 1u);
}

TEST_P(WorldDefaultRender, EntriesItemsAndLayerMasks) {
    SpriteRenderComponent* first = sprite("first", {}, 1);
    SpriteRenderComponent* second = sprite("second", {}, 2);
    SpriteRenderComponent* third = sprite("third", {}, 4);
    EXPECT_EQ(render->getItemAllocator().getTakenCount(), 3u);
    EXPECT_EQ(second->item->layerMask, 2u);
    second->getOwner()->setLayers(6);
    EXPECT_EQ(second->item->layerMask, 6u);

    // Unregistering the first moves the last into its place.
    first->setHidden(true);
    EXPECT_EQ(first->item, nullptr);
    ASSERT_EQ(defaults().getEntries().size(), 2u);
    EXPECT_EQ(defaults().getEntries()[0].node, third->getNode());
    EXPECT_EQ(third->getNode()->subSystemIndex, 0);
    EXPECT_EQ(first->getNode()->subSystemIndex, -1);
    EXPECT_EQ(render->getItemAllocator().getTakenCount(), 2u);
    // A layer change while unregistered reaches the item made at the next registration.
    first->getOwner()->setLayers(8);
    first->setHidden(false);
    EXPECT_EQ(first->item->layerMask, 8u);

    // A node that never got an entry unregisters quietly.
    RenderComponentNode loose;
    RenderItemAllocator unused;
    defaults().becameUnrenderable(*first, loose, unused);
    EXPECT_EQ(defaults().getEntries().size(), 3u);
}

WORLD_INSTANTIATE_POOL_MODES(WorldDefaultRender);

}  // namespace
}  // namespace engine::hydra::testing
