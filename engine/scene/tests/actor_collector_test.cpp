/*
 * Builds small actor trees, runs them through the batch generator and checks which actors reach
 * their material, in what order and with what colour, matrix, distance and texture. The fixture
 * sets up an engine, a game, a scene and an orthographic camera. Tests hang actors below the
 * scene, run a pass, then look up what the shared capturing material recorded. Records belong to
 * the latest pass, so a lookup has to follow the pass it asks about. The last tests compare a
 * whole engine frame with a stored text and count allocations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "bench/allocation_counter.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/resources/testing/recording_mesh_buffer.h"
#include "engine/scene/actor_render_batch_generator.h"
#include "engine/scene/camera.h"
#include "engine/scene/tests/scene_fixture.h"

namespace engine::scene_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// What a material was handed, copied while the items were valid.
struct Drawn {
    int32_t actorId;
    Color<float> color;
    Matrix4 modelView;
    float viewDistance;
    int32_t sortMode;
    // A pointer, not a copy: it reaches into the generator's pool, which hands its items out again
    // in later passes. Read through it before the next pass; after that only the address still
    // means something.
    const RenderItem* item;
};

// Records its items instead of writing commands to the batch, so a test sees the generator's
// output directly.
class CaptureMaterial : public Material {
public:
    explicit CaptureMaterial(int32_t queue = MaterialProperties::QueueTransparent) : Material(&NullLoader::instance()) {
        properties.renderQueue = queue;
    }
    std::shared_ptr<MaterialBinding> createBinding() override {
        // shared_from_this needs a shared_ptr that already owns the material, so instances have to
        // be made with make_shared, never on the stack.
        return std::make_shared<NullMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch&, const renderer::CameraMatrices& matrices,
                const std::vector<RenderItem*>& items) override {
        // Appends without clearing, so several render calls in one pass add up in draw order.
        // Whoever starts a new pass has to empty the list first.
        for (const RenderItem* item : items)
            drawn.push_back({item->actorId, item->color, item->modelView, item->viewDistance, matrices.sortMode, item});
    }
    std::shared_ptr<Material> clone() override { return nullptr; }

    std::vector<Drawn> drawn;
};

// Serves "builtin://sprite": the unit quad on recording buffers.
class SpriteMeshLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        // Made on the first call and shared by later ones, whatever arguments they pass.
        if (!mesh) {
            mesh = std::make_shared<ManualStaticMeshResource>(&NullLoader::instance(), URI("builtin://sprite"));
            // Each vertex is x, y, z, u, v. The quad has side 1 and is centred on the origin, so
            // scaling it by a sprite's size gives exactly that size around the sprite's location.
            const float quad[4 * 5] = {-0.5f, -0.5f, 0, 0, 0, 0.5f,  -0.5f, 0, 1, 0,
                                       0.5f,  0.5f,  0, 1, 1, -0.5f, 0.5f,  0, 0, 1};
            // Two triangles that share the diagonal from corner 0 to corner 2.
            const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
            mesh->setData(HardwareMeshBuffer::TriangleList, VertexDescription::VertexTexCoords, quad, sizeof quad,
                          indices, sizeof indices, 6, 2);
        }
        return {mesh, true};
    }
    std::shared_ptr<ManualStaticMeshResource> mesh;
};

class ActorCollector : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // Both loaders are in place before the engine starts, so whatever asks for a buffer or the
        // sprite mesh from then on gets the test's own.
        bufferLoader.install(Resources::get());
        Resources::get().registerBuiltinLoader("sprite", &spriteLoader, 50);
        start(engine);
        game = new Game;
        ActorBase::spawn(engine.getRoot(), game);
        scene = new ActorBase;
        ActorBase::spawn(game, scene);
        camera = makeCamera<OrthographicCamera>();
    }
    void TearDown() override {
        // The loader is a fixture member and would otherwise hold the mesh until after the base
        // teardown has run.
        spriteLoader.mesh.reset();
        SceneTest::TearDown();
    }

    template <class C>
    C* makeCamera() {
        auto* c = new C;
        ActorBase::spawn(game, c);
        c->setScene(scene);
        c->setWorldSize({320, 480});
        // Reaches to both sides of z = 0, so actors at small positive and negative z are in range.
        // A perspective camera needs a near plane above 0 and has to replace this.
        c->setClippingPlanes({-100, 100});
        return c;
    }

    // A drawable actor: the capture material and the sprite mesh.
    ActorBase* add(ActorBase* parent, const Color<float>& color = {1, 1, 1, 1}) {
        auto* actor = new ActorBase;
        ActorBase::spawn(parent, actor);
        // One material for all, so its list holds the whole pass in draw order. An actor given
        // another material is missing from what pass returns.
        actor->setMaterial(material);
        // The load call is what creates the mesh on first use; its arguments are ignored.
        actor->setMesh(spriteLoader.load(Resources::get(), {}, {}, {}, {}).resource ? spriteLoader.mesh : nullptr);
        actor->setColor(color);
        return actor;
    }

    // One pass of `c` through the engine's generator; the ids drawn, in order.
    std::vector<int32_t> pass(Camera* c = nullptr) {
        // Render only appends, so records of the pass before would be mixed into this one.
        material->drawn.clear();
        batch.reset();
        // Null stands for the fixture's camera here, so a test of a null camera has to call
        // generate itself.
        engine.getActorBatchGenerator()->generate(batch, c ? c : camera);
        std::vector<int32_t> ids;
        for (const Drawn& d : material->drawn) ids.push_back(d.actorId);
        return ids;
    }
    // Returns the actor's first record. The reference points into the material's list, so the next
    // pass makes it stale.
    const Drawn& drawnOf(const ActorBase* actor) {
        // Static, so the reference returned after a failed lookup stays valid and the test can
        // report its other checks.
        static const Drawn none{};
        for (const Drawn& d : material->drawn)
            if (d.actorId == actor->getId()) return d;
        ADD_FAILURE() << "actor " << actor->getId() << " not drawn";
        return none;
    }

    engine::testing::RecordingMeshBufferLoader bufferLoader;
    SpriteMeshLoader spriteLoader;
    std::shared_ptr<CaptureMaterial> material = std::make_shared<CaptureMaterial>();
    Engine engine;
    Game* game = nullptr;
    ActorBase* scene = nullptr;
    OrthographicCamera* camera = nullptr;
    RenderBatch batch;
};

TEST_F(ActorCollector, TheEngineMakesOneGeneratorInCreated) {
    ActorRenderBatchGenerator* generator = engine.getActorBatchGenerator();
    ASSERT_NE(generator, nullptr);
    // The pool is filled up front: no pass has run yet.
    EXPECT_EQ(generator->getItemPool().itemCount(), 128u);
    // A second created is refused and keeps it.
    engine.created();
    EXPECT_EQ(engine.getActorBatchGenerator(), generator);
}

TEST_F(ActorCollector, ColourMultipliesDownTheTreeUnlessForced) {
    struct Row {
        Color<float> parent;
        Color<float> child;
        bool force;
        Color<float> expected;
    };
    // Row 1 gives the child alpha 0.5 * 0.5 = 0.25 and the grandchild 0.125; forced in row 2, the
    // child keeps 0.5 and the grandchild gets 0.25. In row 3 green comes to 1 * 2 = 2 and is
    // expected as 1, so a product is capped, while the forced green in row 4 stays 2.
    const Row rows[] = {
        {{1, 1, 1, 0.5f}, {1, 1, 1, 0.5f}, false, {1, 1, 1, 0.25f}},
        {{1, 1, 1, 0.5f}, {1, 1, 1, 0.5f}, true, {1, 1, 1, 0.5f}},
        {{0.5f, 1, 1, 1}, {0.5f, 2, 1, 1}, false, {0.25f, 1, 1, 1}},
        // Forced colours are taken as they are.
        {{0.5f, 1, 1, 1}, {0.5f, 2, 1, 1}, true, {0.5f, 2, 1, 1}},
    };
    for (const Row& row : rows) {
        ActorBase* parent = add(scene, row.parent);
        ActorBase* child = add(parent, row.child);
        child->setForceColor(row.force);
        // A grandchild multiplies with what its parent got.
        ActorBase* grandchild = add(child, {1, 1, 1, 0.5f});
        pass();
        EXPECT_EQ(drawnOf(child).color, row.expected);
        EXPECT_EQ(drawnOf(grandchild).color.a, row.expected.a * 0.5f);
        EXPECT_EQ(drawnOf(parent).color, row.parent);
        // Takes the whole family out, so the next row's pass draws only its own three actors.
        parent->destroy();
    }
}

TEST_F(ActorCollector, SpritesAreScaledByTheirSize) {
    auto* sprite = new SpriteActor;
    ActorBase::spawn(scene, sprite);
    sprite->setMaterial(material);
    sprite->setSize({32, 16});
    sprite->setLocation({10, 5, 0});
    pass();
    const Matrix4& m = drawnOf(sprite).modelView;
    // Rows of four, with the translation in elements 3 and 7. The camera's view adds nothing here,
    // so the size 32 by 16 stands on the diagonal unchanged.
    const float expected[16] = {32, 0, 0, 10, 0, 16, 0, 5, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], expected[i]) << i;
    // A rotated sprite scales along its own axes.
    sprite->setRotation({0, 0, 90});
    pass();
    const Matrix4& r = drawnOf(sprite).modelView;
    // At 90 degrees the x axis, 32 long, points along y (element 4) and the y axis, 16 long, along
    // minus x (element 1). Scaling after the rotation would swap the lengths to 16 and -32. The
    // tolerance covers a cosine that is not exactly 0 in floats.
    EXPECT_NEAR(r.m[0], 0, 1e-5f);
    EXPECT_NEAR(r.m[4], 32, 1e-5f);
    EXPECT_NEAR(r.m[1], -16, 1e-5f);
}

// Items carry slot 0's texture as the binding holds it when the pass runs: a
// texture set between frames shows in the next, and an item the pool hands out
// again keeps nothing of the actor it served before.
TEST_F(ActorCollector, ItemsCarryTheirBindingsTextureAsItStandsThisPass) {
    auto first = std::make_shared<testing::PlainTexture>();
    auto second = std::make_shared<testing::PlainTexture>();
    ActorBase* textured = add(scene);
    ActorBase* plain = add(scene);
    textured->setTexture(0, first);
    // Reads through the live item rather than a copy, so it answers only for the pass just run.
    auto textureOf = [&](const ActorBase* actor) { return itemTexture(*drawnOf(actor).item, 0); };
    pass();
    EXPECT_EQ(textureOf(textured), first.get());
    EXPECT_EQ(textureOf(plain), nullptr);
    // Set on the binding itself, as a script's material binding does.
    textured->getMaterialBinding()->setTexture(0, second);
    plain->setTexture(0, first);
    pass();
    EXPECT_EQ(textureOf(textured), second.get());
    EXPECT_EQ(textureOf(plain), first.get());
    // The first actor gone, the pool's first item serves the second.
    textured->destroy();
    plain->setTexture(0, nullptr);
    pass();
    // An item that left its slot alone when there is no texture would still show one from an
    // earlier pass.
    EXPECT_EQ(textureOf(plain), nullptr);
}

TEST_F(ActorCollector, ActorsThatDrawNothingStillHaveTheirChildrenCollected) {
    ActorBase* noMaterial = add(scene);
    noMaterial->setMaterial(std::shared_ptr<Material>());
    ActorBase* a = add(noMaterial);
    ActorBase* noMesh = add(scene);
    noMesh->setMesh(nullptr);
    ActorBase* b = add(noMesh);
    ActorBase* transparent = add(scene, {1, 1, 1, 0});
    // Under alpha 0 only a forced colour shows.
    ActorBase* c = add(transparent);
    c->setForceColor(true);
    ActorBase* invisible = add(transparent);
    // Only the forced child survives below the transparent actor: its sibling's alpha is 1 * 0 =
    // 0.
    EXPECT_THAT(pass(), UnorderedElementsAre(a->getId(), b->getId(), c->getId()));
    (void)invisible;
}

TEST_F(ActorCollector, HiddenDropsTheActorHiddenRecursiveDropsTheSubtree) {
    ActorBase* hidden = add(scene);
    hidden->setHidden(true);
    ActorBase* shownChild = add(hidden);
    ActorBase* lonelyHidden = add(scene);
    lonelyHidden->setHidden(true);
    ActorBase* subtree = add(scene);
    subtree->setHiddenRecursive(true);
    ActorBase* below = add(subtree);
    ActorBase* visible = add(scene);
    EXPECT_THAT(pass(), UnorderedElementsAre(shownChild->getId(), visible->getId()));
    (void)below;
    (void)lonelyHidden;

    // A scene under an ancestor that hides its subtree draws nothing.
    game->setHiddenRecursive(true);
    // The game lies above the scene, where a walk down from the scene never meets it, so the
    // generator has to take the ancestors into account too.
    EXPECT_THAT(pass(), IsEmpty());
    // Shown again, so that the empty result below can only come from the destroyed actors.
    game->setHiddenRecursive(false);
    // A destroyed actor is skipped with its subtree.
    visible->destroy();
    hidden->destroy();
    // The shown child goes with its destroyed parent, and the actors left over are hidden in one
    // way or the other.
    EXPECT_THAT(pass(), IsEmpty());
}

TEST_F(ActorCollector, CameraTargetNodeActorsDrawOnlyAsTheScene) {
    ActorBase* node = add(scene);
    // Off the origin on purpose: at 0 the matrix check below would hold whether or not the
    // location was applied.
    node->setLocation({7, 0, 0});
    node->setRenderableOnlyIfCameraTargetNode(true);
    ActorBase* child = add(node);
    EXPECT_THAT(pass(), IsEmpty());
    // As the scene itself its own transform is not applied: the view undoes it.
    camera->setScene(node);
    EXPECT_THAT(pass(), UnorderedElementsAre(node->getId(), child->getId()));
    const Matrix4 view = camera->getViewMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(drawnOf(node).modelView.m[i], view.m[i]) << i;
}

TEST_F(ActorCollector, UnsortedSolidsCarryNoDistance) {
    // False turns off distance sorting for solid queues. The engine's own generator is left alone,
    // as the choice is made at construction.
    ActorRenderBatchGenerator generator(false);
    auto opaque = std::make_shared<CaptureMaterial>(MaterialProperties::QueueOpaque);
    ActorBase* parent = add(scene);
    ActorBase* child = add(parent);
    for (ActorBase* a : {parent, child}) {
        a->setMaterial(opaque);
        a->setLocation({0, 0, 3});
    }
    generator.generate(batch, camera);
    // Without this an empty list would let the loop below pass with nothing checked.
    ASSERT_EQ(opaque->drawn.size(), 2u);
    for (const Drawn& d : opaque->drawn) {
        // The largest float marks an item whose distance was not worked out.
        EXPECT_EQ(d.viewDistance, std::numeric_limits<float>::max());
        EXPECT_EQ(d.sortMode, renderer::CameraMatrices::ByMaterial);
    }
}

TEST_F(ActorCollector, DistancesFollowTheCameraKindAndTheQueue) {
    ActorBase* nearer = add(scene);
    nearer->setLocation({3, 4, 2});
    ActorBase* farther = add(scene);
    farther->setLocation({0, 0, -5});
    // Orthographic: minus the view-space z, drawn back to front.
    EXPECT_THAT(pass(), ElementsAre(farther->getId(), nearer->getId()));
    // Minus z gives -2 for z = 2 and 5 for z = -5, and the larger value is drawn first. x and y
    // play no part.
    EXPECT_EQ(drawnOf(nearer).viewDistance, -2);
    EXPECT_EQ(drawnOf(farther).viewDistance, 5);
    EXPECT_EQ(drawnOf(nearer).sortMode, renderer::CameraMatrices::BackToFront);

    // Perspective: the squared distance of the bounds' centre (the mesh's).
    auto* perspective = makeCamera<PerspectiveCamera>();
    perspective->setClippingPlanes({1, 100});
    // The names fit only the orthographic case. Here the squares are 29 for the actor at (3, 4, 2)
    // and 25 for the one at (0, 0, -5), so the one called nearer is further away and comes first.
    EXPECT_THAT(pass(perspective), ElementsAre(nearer->getId(), farther->getId()));
    EXPECT_FLOAT_EQ(drawnOf(nearer).viewDistance, 9 + 16 + 4);
    EXPECT_FLOAT_EQ(drawnOf(farther).viewDistance, 25);

    // Solid queues are sorted front to back unless the device says otherwise.
    auto opaque = std::make_shared<CaptureMaterial>(MaterialProperties::QueueOpaque);
    nearer->setMaterial(opaque);
    farther->setMaterial(opaque);
    ActorRenderBatchGenerator sorted(true);
    sorted.generate(batch, perspective);
    ASSERT_EQ(opaque->drawn.size(), 2u);
    // Front to back reverses it: 25 before 29.
    EXPECT_EQ(opaque->drawn[0].actorId, farther->getId());
    EXPECT_EQ(opaque->drawn[0].sortMode, renderer::CameraMatrices::FrontToBack);
    // These generate calls bypass pass, so the list has to be emptied by hand.
    opaque->drawn.clear();
    ActorRenderBatchGenerator unsorted(false);
    unsorted.generate(batch, perspective);
    ASSERT_EQ(opaque->drawn.size(), 2u);
    EXPECT_EQ(opaque->drawn[0].viewDistance, std::numeric_limits<float>::max());
}

TEST_F(ActorCollector, TheRenderFilterDropsItems) {
    class DropActor : public RenderFilter {
    public:
        explicit DropActor(int32_t id) : id(id) {}
        // Judges one item at a time, so a rejected actor's children are still collected and drawn.
        bool rejects(const RenderItem& item) const override { return item.actor && item.actor->getId() == id; }
        int32_t id;
    };
    ActorBase* kept = add(scene);
    ActorBase* dropped = add(scene);
    ActorBase* child = add(dropped);
    camera->setRenderFilter(std::make_unique<DropActor>(dropped->getId()));
    EXPECT_THAT(pass(), UnorderedElementsAre(kept->getId(), child->getId()));
}

TEST_F(ActorCollector, The129thItemComesFromPoolGrowthAndStays) {
    // The scene takes the first item; its 128 children the next 128.
    std::vector<ActorBase*> actors;
    for (int i = 0; i < 128; ++i) actors.push_back(add(scene));
    const RenderItemPool& pool = engine.getActorBatchGenerator()->getItemPool();
    // Spawning takes no items; the pool can grow only once a pass runs.
    ASSERT_EQ(pool.itemCount(), 128u);
    // The scene has neither material nor mesh, so it uses an item but is not among the 128 drawn.
    EXPECT_EQ(pass().size(), 128u);
    // 129 items are needed and 128 exist, so one block of 32 is added: 160 items in 5 blocks.
    EXPECT_EQ(pool.itemCount(), 128u + RenderItemPool::kBlockSize);
    EXPECT_EQ(pool.blockCount(), 5u);
    // Index 128 is the first item of the added block.
    const RenderItem* grown = pool.allItems()[128];
    EXPECT_TRUE(
        std::any_of(material->drawn.begin(), material->drawn.end(), [&](const Drawn& d) { return d.item == grown; }));
    // The next passes reuse it.
    EXPECT_EQ(pass().size(), 128u);
    EXPECT_EQ(pool.itemCount(), 160u);
    EXPECT_TRUE(
        std::any_of(material->drawn.begin(), material->drawn.end(), [&](const Drawn& d) { return d.item == grown; }));
}

TEST_F(ActorCollector, ACameraWithoutASceneWritesOnlyItsPrologue) {
    camera->setScene(nullptr);
    camera->setViewportOffset({4, 8});
    camera->setClearDepthOn(true);
    EXPECT_THAT(pass(), IsEmpty());
    // Depth clearing was switched on and colour clearing was not, hence color=0 beside depth=1. No
    // draw follows the clear.
    EXPECT_EQ(renderer::formatRenderBatch(batch),
              "BindDefaultFramebuffer\n"
              "Viewport x=4 y=8 width=320 height=480\n"
              "Disable capability=2\n"
              "Clear color=0 rgba=(0 0 0 0) depth=1 value=1 stencil=0 value=0\n");
    // A null camera writes nothing.
    batch.reset();
    // Called directly, because pass would put the fixture's camera in place of null.
    engine.getActorBatchGenerator()->generate(batch, nullptr);
    EXPECT_EQ(batch.used(), 0u);
}

TEST_F(ActorCollector, ADegenerateCameraWritesNoInfiniteOrNaNValues) {
    add(scene);
    // The first round has a world of no size, the second a proper one. In both the viewport is
    // empty and the near and far planes coincide, so a plain division by any of these extents
    // would give infinity or NaN.
    for (const Vector2<float> world : {Vector2<float>{0, 0}, {320, 480}}) {
        camera->setWorldSize(world);
        camera->setViewportSize({0, 0});
        camera->setClippingPlanes({5, 5});
        pass();
        const std::string text = renderer::formatRenderBatch(batch);
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    }
}

// Three sprites of the default test material under an orthographic camera that
// clears the screen, drawn through a whole engine frame.
class ActorCollectorScene : public ActorCollector {
protected:
    void SetUp() override {
        // Comes first, as it makes the camera and the scene used below.
        ActorCollector::SetUp();
        camera->setClearColorOn(true);
        camera->setClearColor({0.25f, 0.5f, 0.75f, 1});
        // One material: the three sprites make one run.
        auto shared = std::make_shared<renderer::testing::TestSpriteMaterial>();
        // z falls from 2 to 0, so the orthographic distances rise in spawn order (-2, -1, 0) and a
        // back-to-front sort has to reverse that order.
        const struct {
            Vector3<float> location;
            Vector2<float> size;
            Color<float> color;
        } sprites[] = {
            {{-40, 100, 2}, {32, 16}, {1, 0, 0, 1}},
            {{0, 0, 1}, {64, 64}, {1, 1, 1, 0.5f}},
            {{80, -120, 0}, {16, 48}, {0, 1, 0, 1}},
        };
        for (const auto& s : sprites) {
            auto* sprite = new SpriteActor;
            ActorBase::spawn(scene, sprite);
            sprite->setLocation(s.location);
            sprite->setSize(s.size);
            sprite->setColor(s.color);
            sprite->setMaterial(shared);
        }
    }
};

TEST_F(ActorCollectorScene, ThreeSpritesPrintAsTheCheckedInText) {
    engine.update();
    const auto& frame = renderer::testing::RecordingRenderer::current()->frames.back();
    const std::string actual =
        renderer::formatRenderStream(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()));
    const std::string path = std::string(ENGINE_SCENE_TEST_DATA) + "/ortho_three_sprites.txt";
    // With the variable set, the text is written and then read back, so that run compares it with
    // itself; look over the changed text by hand. The temporary stream closes at the end of the
    // statement, before the file is opened for reading.
    if (std::getenv("ENGINE_UPDATE_EXPECTED")) std::ofstream(path) << actual;
    std::ifstream file(path);
    ASSERT_TRUE(file) << "missing " << path << " (run once with ENGINE_UPDATE_EXPECTED=1 to write it)";
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(actual, expected.str());
}

TEST_F(ActorCollectorScene, ASteadySceneAllocatesNothingInGenerate) {
    ActorRenderBatchGenerator& generator = *engine.getActorBatchGenerator();
    RenderBatch& engineBatch = *engine.getRenderBatch();
    // Warm-up: the pool, the batch and any other storage reach their working size here, so that
    // growth is not counted below.
    for (int frame = 0; frame < 3; ++frame) {
        engineBatch.reset();
        generator.generate(engineBatch, camera);
    }
    const uint32_t frameBytes = engineBatch.used();
    // Nothing but reset and generate runs between the two counts, since a test macro in the loop
    // might allocate and spoil the result.
    const long before = bench::allocationCount();
    for (int frame = 0; frame < 100; ++frame) {
        engineBatch.reset();
        generator.generate(engineBatch, camera);
    }
    EXPECT_EQ(bench::allocationCount() - before, 0);
    // The last measured frame wrote as many bytes as the warm-up did, so the zero does not come
    // from skipped work.
    EXPECT_EQ(engineBatch.used(), frameBytes);
}

}  // namespace
}  // namespace engine::scene_test
