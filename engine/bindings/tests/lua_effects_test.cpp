// The script classes "EffectActor" and "ParticleSystem", one script per case, bound
// by the root registration after "SpriteActor".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/effects/effect_resource.h"
#include "engine/effects/effect_writer.h"
#include "engine/effects/particle_system.h"
#include "engine/foundation/random.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/resources.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"

namespace engine::testing {
namespace {

ActorBase* s_root = nullptr;

// Deletes the destroyed actors at once, as the end of a frame would.
void purgeNow() { purgeDestroyed(s_root); }

class LuaEffects : public lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        s_root = root.get();
        qvlb::pushObject(L, root.get(), false, false);
        lua_setglobal(L, "root");
        lua_pushcfunction(L, (qvlb::function<&purgeNow>()));
        lua_setglobal(L, "purgeNow");
        sharedRandom.seed(0);
    }
    void TearDown() override {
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
    run("a = root:spawn(EffectActor()) "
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
    run("a = root:spawn(EffectActor()) assert(a.effect == nil) a.effect = 'data://absent.qfx' assert(a.effect == nil)");
    auto* actor = global<EffectActor>("a");
    auto effect = makeEffect();
    actor->setEffect(effect);
    run("old = a.effect assert(old ~= nil) a.effect = 'data://absent.qfx' assert(a.effect == old) "
        "a.looping = true assert(a.looping == true) a:seek(0.05)");
    EXPECT_TRUE(effect->getLoops());
    EXPECT_FLOAT_EQ(effect->getTime(), 0.05f);
    EXPECT_EQ(actor->getEffect(), effect);
}

// "setEffect" takes an effect resource whichever holder the script has (a load's,
// another actor's "effect"); anything else is the layer's argument error naming
// the type.
TEST_F(LuaEffects, SetEffectTakesEffectResourcesThroughTheLayer) {
    effects::DocumentSpec spec;
    spec.frameCount = 1;
    scripts.write("fx/short.qfx", effects::writeEffectDocument(spec));
    run("fx = Resources.get():load('lua://fx/short.qfx') assert(fx ~= nil) "
        "a = root:spawn(EffectActor()) a:setEffect(fx) assert(a.effect == fx) "
        "b = root:spawn(EffectActor()) b:setEffect(a.effect) assert(b.effect == fx)");
    const char* expected = "bad argument 2 to 'setEffect' (std::shared_ptr<engine::qFXEffectResource> expected, got ";
    for (auto [script, got] :
         {std::pair{"a:setEffect(nil)", "nil)"}, std::pair{"a:setEffect(ParticleSystem())", "ParticleSystem)"},
          std::pair{"a:setEffect(Resources.get())", "Resources)"}}) {
        const std::string error = errorOf(script);
        EXPECT_NE(error.find(std::string(expected) + got), std::string::npos) << error;
    }
    run("assert(a.effect == fx)");
}

TEST_F(LuaEffects, ParticleDefaultsBeforeAndAfterSpawn) {
    run("p = ParticleSystem() "
        "assert(p.max_particles == 0) "
        "assert(p.particle_size.x == 0 and p.particle_size.y == 0) "
        "assert(ParticleSystem.Sphere == 0 and ParticleSystem.Cone == 1) "
        "root:spawn(p) "
        "assert(p.max_particles == 256) "
        "assert(p.particle_size.x == 1 and p.particle_size.y == 1) "
        "assert(p.follow_system == true and p.explosion == false)");
    const std::string error = errorOf("p.max_particles = 2147483648");
    EXPECT_NE(error.find("is a whole number from 0 to 65536"), std::string::npos) << error;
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
    run("p = root:spawn(ParticleSystem()) p.shape = 2 assert(p.shape == 2) "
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
    run("p = root:spawn(ParticleSystem()) view = p.speed_range p:destroy() purgeNow()");
    const std::string error = errorOf("return view.x");
    EXPECT_NE(error.find("destroyed"), std::string::npos) << error;
    const std::string again = errorOf("return p.max_particles");
    EXPECT_NE(again.find("destroyed"), std::string::npos) << again;
}

// Through the engine's frame loop at a fixed 1/60 s step: a script spawns an
// effect actor with a generated 0.1 s effect under a game; "on_effect_end" fires
// once, in the frame whose step carries the effect's clock to its end.
TEST_F(LuaEffects, EffectEndsOnceInItsFrameThroughTheEngine) {
    effects::DocumentSpec spec;
    spec.frameCount = 1;
    spec.objects.push_back({"o", 0, true, "", {effects::locationKey(1, {4, 0, 0})}, {}});
    scripts.write("fx/short.qfx", effects::writeEffectDocument(spec));

    ManualClock clock;
    const auto renderers = renderer::testing::RecordingRenderer::install();
    {
        Engine engine;
        engine.initialize();
        engine.setScreenSize({64, 64});
        engine.created();
        auto* game = new Game();
        ASSERT_TRUE(ActorBase::spawn(engine.getRoot(), game));
        qvlb::pushObject(L, static_cast<ActorBase*>(game), false, false);
        lua_setglobal(L, "game");
        run("frame = 0 calls = 0 endedAt = -1 "
            "fx = game:spawn(EffectActor()) "
            "fx.effect = 'lua://fx/short.qfx' "
            "fx.on_effect_end = function(actor) calls = calls + 1 endedAt = frame "
            "  assert(actor == fx) end "
            "fx:play()");
        auto* actor = global<EffectActor>("fx");
        ASSERT_TRUE(actor && actor->getEffect());
        // The frame in which the summed steps first reach the duration; the effect
        // starts ticking in the frame after the one it was spawned in, the first.
        const float duration = actor->getEffect()->getDuration();
        EXPECT_FLOAT_EQ(duration, 0.1f);
        int expected = 0;
        for (float t = 0; t < duration; t += static_cast<float>(1.0 / 60.0)) ++expected;
        for (int frame = 1; frame <= 20; ++frame) {
            lua_pushnumber(L, frame);
            lua_setglobal(L, "frame");
            clock.advance(1.0 / 60.0);
            engine.update();
        }
        run("assert(calls == 1, 'calls ' .. calls)");
        lua_getglobal(L, "endedAt");
        EXPECT_EQ(lua_tonumber(L, -1), expected);
        lua_pop(L, 1);
        EXPECT_FLOAT_EQ(actor->getChildren().at(0)->getChildren().at(0)->getLocation().x, 4.0f);
        engine.destroy();
    }
    renderer::testing::RecordingRenderer::uninstall(renderers);
}

// Every particle spawned carries a copy of each scale and colour key, so the keys
// multiply a burst's work and memory: 64 of each kind are taken, the 65th raises
// naming the limit and changes nothing (a million keys were taken, and a burst of
// a million particles then copied each), and a clear makes room again.
class NativeWorkBoundsEffects : public LuaEffects {};

TEST_F(NativeWorkBoundsEffects, ScaleAndColourKeysStopAtSixtyFour) {
    run(R"lua(
        p = ParticleSystem() root:spawn(p)
        for i = 1, 64 do p:addScaleRange(v2f(1, 2)); p:addColorRange(colorf(1, 1, 1, 1)) end
    )lua");
    EXPECT_THAT(errorOf("p:addScaleRange(v2f(1, 2))"),
                ::testing::EndsWith("addScaleRange: a key past 64 is refused: every particle carries each key"));
    EXPECT_THAT(errorOf("p:addColorRange(colorf(1, 1, 1, 1))"),
                ::testing::EndsWith("addColorRange: a key past 64 is refused: every particle carries each key"));
    run(R"lua(
        p:clearScaleRanges(); p:clearColorRanges()
        p:addScaleRange(v2f(1, 2)); p:addColorRange(colorf(1, 1, 1, 1))
    )lua");
}

// How many particles a system draws is checked as the script gave it: a count
// whose whole part is negative or past the limit is refused naming that number (-1
// was named as 4294967295), and a fraction is cut with one line, near the limit as
// anywhere.
class ParticleRateMessages : public LuaEffects {};

TEST_F(ParticleRateMessages, CountsAreCheckedAndNamedAsGiven) {
    run("p = ParticleSystem() root:spawn(p)");
    for (const auto& [count, message] : std::vector<std::pair<const char*, const char*>>{
             {"-1", "max_particles: -1 is refused: the count is a whole number from 0 to 65536"},
             {"-2.5", "max_particles: -2.5 is refused: the count is a whole number from 0 to 65536"},
             // Below 0 is no count, whatever the whole part.
             {"-0.5", "max_particles: -0.5 is refused: the count is a whole number from 0 to 65536"},
             {"-0.99999999999999",
              "max_particles: -0.99999999999999 is refused: the count is a whole number from 0 to 65536"},
             {"-1e-300", "max_particles: -1e-300 is refused: the count is a whole number from 0 to 65536"},
             // Named with the digits that read back as the number given.
             {"65537.00000000001",
              "max_particles: 65537.00000000001 is refused: the count is a whole number from 0 to 65536"},
             {"65537.5", "max_particles: 65537.5 is refused: the count is a whole number from 0 to 65536"},
             // The limit was 1048576, whose first frame took minutes under the sanitizers.
             {"1048576", "max_particles: 1048576 is refused: the count is a whole number from 0 to 65536"},
             {"2147483648", "max_particles: 2147483648 is refused: the count is a whole number from 0 to 65536"},
             {"0/0", "(unsigned int expected, got number)"},
             {"2^32", "(unsigned int expected, got number)"},
         }) {
        const std::string error = errorOf((std::string("p.max_particles = ") + count).c_str());
        EXPECT_THAT(error, ::testing::EndsWith(message)) << count;
    }
    run("assert(p.max_particles == 256)");
    const struct {
        const char* count;
        uint32_t taken;
        const char* line;  // null: none
    } rows[] = {
        {"10.5", 10, "max_particles: 10.5 particles is cut to the whole number 10"},
        {"10.999999999999998", 10, "max_particles: 10.999999999999998 particles is cut to the whole number 10"},
        {"-0", 0, nullptr},
        {"65536", 65536, nullptr},
        {"65536.5", 65536, "max_particles: 65536.5 particles is cut to the whole number 65536"},
        {"65536.00000000001", 65536, "max_particles: 65536.00000000001 particles is cut to the whole number 65536"},
        {"300", 300, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.count);
        log.clear();
        run((std::string("p.max_particles = ") + row.count).c_str());
        run((std::string("assert(p.max_particles == ") + std::to_string(row.taken) + ")").c_str());
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1u) << log.joined();
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
}

}  // namespace
}  // namespace engine::testing
