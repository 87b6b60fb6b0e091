// Render components: the drawable × hidden state machine and registration, colour
// inheritance, meshes, materials and textures (and their failed loads), bounds, the
// family rule, and the sub-system registry of the render system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/world/tests/render_fixture.h"

namespace engine::hydra::testing {

// A render component whose drawable flag the test sets.
class Drawn : public RenderComponent {
    ENGINE_CLASS(Drawn)
public:
    void getLocalBounds(AABB<float>& out) const override { out = AABB<float>{}; }
    using RenderComponent::setDrawable;
};

// Draws Drawn (and claims the mesh class, which the default sub-system has): journals
// "+<label>" and "-<label>" for each registration and unregistration.
class JournalSubSystem : public RenderComponentSubSystem {
    ENGINE_CLASS(JournalSubSystem)
public:
    void getHandledComponentTypes(std::vector<const casting::class_info*>& types) override {
        types.push_back(&Drawn::s_classInfo);
        types.push_back(&MeshRenderComponent::s_classInfo);
    }
    void becameRenderable(RenderComponent& c, RenderComponentNode& node, RenderItemAllocator&) override {
        record("+" + ownerLabel(&c));
        node.subSystemIndex = 0;
    }
    void becameUnrenderable(RenderComponent& c, RenderComponentNode& node, RenderItemAllocator&) override {
        record("-" + ownerLabel(&c));
        node.subSystemIndex = -1;
    }
    void update(float, float) override {}
    void draw(std::vector<RenderItem*>&, const CameraRenderContext&, const Matrix4&, float) override {}
};

// A mesh with a box of the test's choosing.
class BoxMesh : public MeshResource {
public:
    explicit BoxMesh(const AABB<float>& box) : MeshResource(nullptr), box(box) {}
    void bind(RenderBatch&) override {}
    void draw(RenderBatch&) override {}
    std::optional<AABB<float>> getBounds() const override { return box; }
    AABB<float> box;
};

}  // namespace engine::hydra::testing

WORLD_CLASS_IMPL(engine::hydra::testing::Drawn, engine::hydra::RenderComponent)
ENGINE_CLASS_IMPL(engine::hydra::testing::JournalSubSystem, engine::hydra::RenderComponentSubSystem)

namespace engine::hydra::testing {
namespace {

using ::testing::ElementsAre;

class WorldRenderComponents : public RenderWorldTest {
protected:
    void SetUp() override {
        RenderWorldTest::SetUp();
        render->addSubSystem(new JournalSubSystem());
    }
};

TEST_P(WorldRenderComponents, DrawableAndHiddenDecideRegistration) {
    GameObject* o = makeObject("o");
    auto* c = o->addComponent<Drawn>();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getRenderSystem(), render);
    EXPECT_FALSE(c->isDrawable() || c->isHidden() || c->isRenderable());

    enum Action { Hide, Show, Drawable, NotDrawable };
    const struct {
        Action action;
        const char* calls;  // what the sub-system heard
        bool renderable;
    } rows[] = {
        {Hide, "", false},      {Drawable, "", false},      {Show, "+o", true},       {Drawable, "", true},
        {Hide, "-o", false},    {Hide, "", false},          {NotDrawable, "", false}, {Show, "", false},
        {Drawable, "+o", true}, {NotDrawable, "-o", false}, {Drawable, "+o", true},
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(row++);
        journal().clear();
        switch (r.action) {
            case Hide: c->setHidden(true); break;
            case Show: c->setHidden(false); break;
            case Drawable: c->setDrawable(true); break;
            case NotDrawable: c->setDrawable(false); break;
        }
        EXPECT_EQ(journal(), (r.calls[0] ? std::vector<std::string>{r.calls} : std::vector<std::string>{}));
        EXPECT_EQ(c->isRenderable(), r.renderable);
        EXPECT_EQ(c->getNode()->has(RenderComponentNode::Registered), r.renderable);
        EXPECT_EQ(render->getMovingNodes().size(), r.renderable ? 1u : 0u);
    }

    // Removal unregisters once; a script that keeps the removed component and shows
    // it again does not register it again; the flush destroys it quietly.
    journal().clear();
    c->destroy();
    c->setDrawable(false);
    c->setDrawable(true);
    step();
    EXPECT_THAT(journal(), ElementsAre("-o"));
    EXPECT_TRUE(render->getMovingNodes().empty());
    EXPECT_EQ(render->getComponentCount(), 0);
}

TEST_P(WorldRenderComponents, TheSubSystemRegistryKeepsTheFirstOfEachClass) {
    // The journal sub-system claimed the mesh class too: the default one keeps it,
    // and the conflict is reported.
    EXPECT_EQ(log.count("RenderComponentSystem::addSubSystem - 'engine::hydra::MeshRenderComponent' is already "
                        "managed by 'engine::hydra::DefaultRenderComponentSubSystem', but "
                        "'engine::hydra::testing::JournalSubSystem' is also trying to provide it"),
              1u)
        << log.joined();
    EXPECT_EQ(render->getSubSystemFor(MeshRenderComponent::s_classInfo), render->getDefaultSubSystem());
    EXPECT_EQ(world->getComponentSystemFor(Drawn::s_classInfo), render);
    // A second sub-system of a class present is deleted.
    render->addSubSystem(new DefaultRenderComponentSubSystem());
    render->addSubSystem(new JournalSubSystem());
    EXPECT_EQ(render->getSubSystems().size(), 2u);
    // A class no sub-system handles is made by nothing here.
    EXPECT_EQ(render->createComponent(Probe::s_classInfo), nullptr);
}

TEST_P(WorldRenderComponents, MeshesMaterialsAndTexturesWithTheirFailedLoads) {
    GameObject* o = makeObject("o");
    auto* mesh = o->addComponent<MeshRenderComponent>();
    ASSERT_NE(mesh, nullptr);
    // Constructed with the opaque material, no mesh: not drawn.
    EXPECT_EQ(mesh->getMaterial()->getUri().path, "material/default_opaque");
    EXPECT_FALSE(mesh->isDrawable());
    EXPECT_EQ(mesh->item, nullptr);

    mesh->setMesh(URI("builtin://sprite"));
    ASSERT_TRUE(mesh->isRenderable());
    ASSERT_NE(mesh->item, nullptr);
    EXPECT_EQ(mesh->getMeshBounds().max.x, 0.5f);
    // The same mesh again changes nothing: no new registration.
    RenderItem* item = mesh->item;
    mesh->setMesh(mesh->getMesh());
    EXPECT_EQ(mesh->item, item);
    EXPECT_EQ(defaults().getEntries().size(), 1u);
    // A mesh that does not load: no mesh, the zero box, not drawn, unregistered.
    mesh->setMesh(URI("builtin://no_such_mesh"));
    EXPECT_EQ(mesh->getMesh(), nullptr);
    EXPECT_FALSE(mesh->isDrawable());
    EXPECT_EQ(mesh->item, nullptr);
    EXPECT_EQ(mesh->getMeshBounds().max.x, 0.0f);
    EXPECT_TRUE(defaults().getEntries().empty());

    // Textures survive material changes, failed ones included.
    mesh->setTexture(URI("builtin://test/a"));
    auto b = TextureResource::fastCastShared(Resources::get().load(URI("builtin://test/b")));
    mesh->setTexture(1, b);
    mesh->setTexture(2, b);
    mesh->setTexture(-1, b);
    const std::shared_ptr<TextureResource> a = mesh->getTexture(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mesh->getTexture(2), nullptr);
    mesh->setMaterial(URI("builtin://material/default_transparent"));
    EXPECT_EQ(mesh->getMaterial()->getUri().path, "material/default_transparent");
    EXPECT_EQ(mesh->getTexture(0), a);
    EXPECT_EQ(mesh->getTexture(1), b);
    const MaterialBinding* binding = mesh->getBinding().get();
    mesh->setMaterial(mesh->getMaterial());
    EXPECT_EQ(mesh->getBinding().get(), binding) << "the same material keeps its binding";
    mesh->setMaterial(URI("builtin://material/no_such_material"));
    EXPECT_TRUE(NullMaterialBinding::exactCast(mesh->getBinding().get()));
    EXPECT_EQ(mesh->getMaterial(), nullptr);
    EXPECT_EQ(mesh->getTexture(0), a);
    EXPECT_EQ(mesh->getTexture(1), b);
    // A texture that does not load empties unit 0 only.
    mesh->setTexture(URI("builtin://test/missing"));
    EXPECT_EQ(mesh->getTexture(0), nullptr);
    EXPECT_EQ(mesh->getTexture(1), b);
}

TEST_P(WorldRenderComponents, SpritesAndSkyplanesTakeTheirBuiltins) {
    SpriteRenderComponent* s = sprite("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getMesh()->getUri().path, "sprite");
    EXPECT_EQ(s->getMaterial()->getUri().path, "material/default_transparent");
    EXPECT_EQ(s->getTexture()->getUri().path, "white");
    EXPECT_TRUE(s->isRenderable());

    GameObject* o = makeObject("sky");
    auto* sky = o->addComponent<SkyplaneRenderComponent>();
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->getTexture(), nullptr);
    EXPECT_EQ(sky->getBinding(), nullptr);
    sky->setTexture(URI("builtin://test/sky"));
    ASSERT_NE(sky->getBinding(), nullptr);
    EXPECT_EQ(sky->getBinding()->material->getUri().path, "material/default_skyplane");
    EXPECT_TRUE(sky->isRenderable());
    // An empty texture (a failed load) stops it being drawn; the binding stays.
    const MaterialBinding* binding = sky->getBinding().get();
    sky->setTexture(URI("builtin://test/missing"));
    EXPECT_FALSE(sky->isDrawable());
    EXPECT_EQ(sky->getBinding().get(), binding);
    EXPECT_EQ(sky->item, nullptr);
}

TEST_P(WorldRenderComponents, ObjectsHoldOneRenderComponentOfTheFamily) {
    SpriteRenderComponent* s = sprite("s");
    EXPECT_EQ(s->getOwner()->addComponent<MeshRenderComponent>(), s);
    EXPECT_EQ(s->getOwner()->getRenderComponent(), s);
    GameObject* m = makeObject("m");
    auto* mesh = m->addComponent<MeshRenderComponent>();
    EXPECT_EQ(m->addComponent<SpriteRenderComponent>(), nullptr);
    EXPECT_EQ(m->addComponent<SkyplaneRenderComponent>(), nullptr);
    GameObject* k = makeObject("k");
    k->addComponent<SkyplaneRenderComponent>();
    EXPECT_EQ(k->addComponent<MeshRenderComponent>(), nullptr);
    EXPECT_EQ(render->getComponentCount(), 3);
    EXPECT_EQ(m->getRenderComponent(), mesh);
}

TEST_P(WorldRenderComponents, ColourIsInheritedDownTheOwnerChain) {
    SpriteRenderComponent* top = sprite("top");
    GameObject* middle = top->getOwner()->spawn().get();
    GameObject* bottomObject = middle->spawn().get();
    auto* bottom = bottomObject->addComponent<SpriteRenderComponent>();
    top->color = {0.5f, 0.5f, 1, 1};
    bottom->color = {1, 0.5f, 2, 0.5f};

    const struct {
        const char* what;
        std::function<void()> change;
        Color<float> expected;
    } rows[] = {
        // The middle object has no render component: passed over, not a stop.
        {"through an object without one", [] {}, {0.5f, 0.25f, 1, 0.5f}},
        {"own colour only", [&] { bottom->setInheritsColor(false); }, {1, 0.5f, 2, 0.5f}},
        // A middle component that does not inherit contributes and ends the chain.
        {"a stop in the middle",
         [&] {
             bottom->setInheritsColor(true);
             auto* m = middle->addComponent<SpriteRenderComponent>();
             m->color = {2, 2, 2, 1};
             m->setInheritsColor(false);
         },
         {1, 1, 1, 0.5f}},
    };
    for (const auto& row : rows) {
        row.change();
        const Color<float> c = bottom->getGlobalColor();
        EXPECT_EQ(c, row.expected) << row.what << ": " << c.r << " " << c.g << " " << c.b << " " << c.a;
    }
    // A colour used alone is never clamped.
    top->color = {2, 2, 2, 1};
    EXPECT_EQ(top->getGlobalColor(), (Color<float>{2, 2, 2, 1}));
}

TEST_P(WorldRenderComponents, LocalBoundsTakeTheAbsoluteScale) {
    GameObject* o = makeObject("o");
    auto* mesh = o->addComponent<MeshRenderComponent>();
    mesh->setMesh(std::make_shared<BoxMesh>(AABB<float>{{-1, -2, -3}, {3, 2, 1}}));
    AABB<float> bounds;
    mesh->getLocalBounds(bounds);
    EXPECT_EQ(bounds.min, (Vector3<float>{-1, -2, -3}));
    mesh->setScale({-2, 1, 0.5f});
    mesh->getLocalBounds(bounds);
    EXPECT_EQ(bounds.min, (Vector3<float>{-2, -2, -1.5f}));
    EXPECT_EQ(bounds.max, (Vector3<float>{6, 2, 0.5f}));
    EXPECT_EQ(mesh->getMeshBounds().max.x, 3.0f);
    mesh->clearScale();
    EXPECT_EQ(mesh->getScale(), (Vector3<float>{1, 1, 1}));
    // A skyplane has the zero box.
    GameObject* k = makeObject("k");
    auto* sky = k->addComponent<SkyplaneRenderComponent>();
    sky->setScale({5, 5, 5});
    sky->getLocalBounds(bounds);
    EXPECT_EQ(bounds.max, (Vector3<float>{}));
}

TEST_P(WorldRenderComponents, ComponentsNoRenderSystemMadeKeepTheirDataAndNeverRegister) {
    // A script may map a render class to another system.
    auto* defaults = world->getComponentSystem<DefaultComponentSystem>();
    defaults->addComponentType(SpriteRenderComponent::s_classInfo);
    SpriteRenderComponent* s = sprite("s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getRenderSystem(), nullptr);
    EXPECT_EQ(s->getNode(), nullptr);
    EXPECT_TRUE(s->isRenderable());
    s->setHidden(true);
    s->getOwner()->setStatic(true);
    transformOf(s).teleport({1, 2, 3});
    step();
    EXPECT_TRUE(render->getMovingNodes().empty() && render->getStaticNodes().empty());
    s->destroy();
    step();
}

WORLD_INSTANTIATE_POOL_MODES(WorldRenderComponents);

}  // namespace
}  // namespace engine::hydra::testing
