// The script classes "EffectActor" and "ParticleSystem", one script per case.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/bindings/lua_effects.h"
#include "engine/effects/effect_resource.h"
#include "engine/effects/effect_writer.h"
#include "engine/effects/particle_system.h"
#include "engine/foundation/random.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/resources/resources.h"

namespace engine::testing {
namespace {

ActorBase* s_root = nullptr;

// Hands a script-made actor to the fixture's tree, as "spawn" does.
ActorBase* spawnUnderRoot(qvlb::Adopt<ActorBase> actor) { return ActorBase::spawn(s_root, actor.object); }
// Destroys the actor and deletes it at once, as the end of a frame would.
void destroyNow(ActorBase* actor) {
    actor->destroy();
    purgeDestroyed(s_root);
}

class LuaEffects : public lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        s_root = root.get();
        const qvlb::Table globals = qvlb::globals(L);
        // The actor family binds these classes itself once its registration runs;
        // without it the test binds the base and the effect classes here.
        lua_getglobal(L, "ActorBase");
        const bool hasActorBase = !lua_isnil(L, -1);
        lua_getglobal(L, "EffectActor");
        const bool hasEffects = !lua_isnil(L, -1);
        lua_pop(L, 2);
        if (!hasActorBase) qvlb::bindReflectedClass<ActorBase, class_base>(globals, "ActorBase");
        if (!hasEffects) registerEffectLuaBindings(L);
        lua_pushcfunction(L, (qvlb::function<&spawnUnderRoot>()));
        lua_setglobal(L, "spawnTest");
        lua_pushcfunction(L, (qvlb::function<&destroyNow>()));
        lua_setglobal(L, "destroyNow");
        sharedRandom.seed(0);
    }
    void TearDown() override {
        run("collectgarbage('collect')");
        root.reset();
        s_root = nullptr;
        Resources::shutdown();
        LuaStateTest::TearDown();
    }
    // A playing instance of a 0.1 s effect with one object.
    std::shared_ptr<qFXEffectResource> makeEffect() {
        effects::DocumentSpec spec;
        spec.frameCount = 1;
        spec.objects.push_back({"o", 0, true, "", {effects::locationKey(1, {1, 0, 0})}, {}});
        const std::string bytes = effects::writeEffectDocument(spec);
        auto& loader = qFXEffectResourceLoader::instance();
        auto data = loader.parse(URI("data://e.qfx"), URI("data://e.qfx"), bytes.data(), bytes.size());
        return std::make_shared<qFXEffectResource>(&loader, data);
    }
    template <class T>
    T* global(const char* name) {
        lua_getglobal(L, name);
        T* object = T::fastCast(static_cast<class_base*>(qvlb::toObject(L, -1)));
        lua_pop(L, 1);
        return object;
    }

    std::unique_ptr<ActorBase> root = std::make_unique<ActorBase>();
};

TEST_F(LuaEffects, OnEffectEndKeepsTheLastFunction) {
    run("a = spawnTest(EffectActor()) "
        "assert(a.on_effect_end == nil) "
        "ended = {} "
        "function first(actor) ended[#ended + 1] = 'first' end "
        "function second(actor) ended[#ended + 1] = actor end "
        "a.on_effect_end = first a.on_effect_end = second "
        "assert(a.on_effect_end == second)");
    const std::string error = errorOf("a.on_effect_end = nil");
    EXPECT_NE(error.find("bad argument 2"), std::string::npos) << error;
    EXPECT_NE(error.find("qvlb::Function expected, got nil"), std::string::npos) << error;
    run("assert(a.on_effect_end == second)");
    auto* actor = global<EffectActor>("a");
    ASSERT_TRUE(actor);
    actor->setEffect(makeEffect());
    run("a:play()");
    actor->getEffect()->advance(0.2f);
    run("assert(#ended == 1 and ended[1] == a, tostring(ended[1]))");
    // A native callback reads as nil.
    actor->setOnEffectEnd([](EffectActor*) {});
    run("assert(a.on_effect_end == nil)");
}

TEST_F(LuaEffects, EffectThatDoesNotLoadKeepsTheOldOne) {
    run("a = spawnTest(EffectActor()) assert(a.effect == nil) a.effect = 'data://absent.qfx' assert(a.effect == nil)");
    auto* actor = global<EffectActor>("a");
    auto effect = makeEffect();
    actor->setEffect(effect);
    run("old = a.effect assert(old ~= nil) a.effect = 'data://absent.qfx' assert(a.effect == old) "
        "a.looping = true assert(a.looping == true) a:seek(0.05)");
    EXPECT_TRUE(effect->getLoops());
    EXPECT_FLOAT_EQ(effect->getTime(), 0.05f);
    EXPECT_EQ(actor->getEffect(), effect);
}

TEST_F(LuaEffects, ParticleDefaultsBeforeAndAfterSpawn) {
    run("p = ParticleSystem() "
        "assert(p.max_particles == 0) "
        "assert(p.particle_size.x == 0 and p.particle_size.y == 0) "
        "assert(ParticleSystem.Sphere == 0 and ParticleSystem.Cone == 1) "
        "spawnTest(p) "
        "assert(p.max_particles == 256) "
        "assert(p.particle_size.x == 1 and p.particle_size.y == 1) "
        "assert(p.follow_system == true and p.explosion == false)");
    const std::string error = errorOf("p.max_particles = 2147483648");
    EXPECT_NE(error.find("above the limit"), std::string::npos) << error;
    run("assert(p.max_particles == 256)");
}

TEST_F(LuaEffects, RangeViewFollowsLaterAssignment) {
    run("p = ParticleSystem() view = p.lifetime_range "
        "p.lifetime_range = v2f(2, 5) assert(view.x == 2 and view.y == 5) "
        "counts = p.particles_per_spawn_range p.particles_per_spawn_range = v2i(3, 4) "
        "assert(counts.x == 3 and counts.y == 4) "
        "ax = p.acceleration_range_x p.acceleration_range_x = v2f(-1, 1) assert(ax.x == -1)");
}

TEST_F(LuaEffects, ShapeTwoEmitsAsACone) {
    run("p = spawnTest(ParticleSystem()) p.shape = 2 assert(p.shape == 2) "
        "p.particles_per_spawn_range = v2i(5, 5) p.lifetime_range = v2f(1, 1) "
        "p.cone_angle_range = v2f(90, 90) p.position_range = v2f(1, 1) "
        "p:addScaleRange(v2f(1, 2)) p:addColorRange(colorf(1, 0, 0, 1))");
    auto* system = global<ParticleSystem>("p");
    ASSERT_TRUE(system);
    system->tick(0);
    ASSERT_EQ(system->getParticleCount(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(system->getParticle(i).location.x, 0.0f, 1e-6f);
        EXPECT_FLOAT_EQ(system->getParticle(i).location.y, 1.0f);
        EXPECT_EQ(system->getParticle(i).color, (Color<float>{1, 0, 0, 1}));
    }
}

TEST_F(LuaEffects, ViewOfADestroyedSystemRaises) {
    run("p = spawnTest(ParticleSystem()) view = p.speed_range destroyNow(p)");
    const std::string error = errorOf("return view.x");
    EXPECT_NE(error.find("destroyed"), std::string::npos) << error;
    const std::string again = errorOf("return p.max_particles");
    EXPECT_NE(again.find("destroyed"), std::string::npos) << again;
}

}  // namespace
}  // namespace engine::testing
