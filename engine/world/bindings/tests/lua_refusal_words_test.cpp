// How a binding's refusal reads to the script, whichever kind of binding raised
// it: the position, the function's name once, then the words. A property's setter
// and an operator run without a name Lua knows and say what they set themselves
// (they read "<unnamed function>: Text.text: ..."); a message that names its
// function already is not named again ("addScaleRange: addScaleRange: ...").
// Counts with bounds follow one rule near a bound as anywhere: the whole part
// decides and a fraction is cut with one line (100.4 passes were refused where
// 99.9 was cut).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/world/bindings/tests/world_lua_fixture.h"

namespace engine::hydra::testing {
namespace {

class RefusalWords : public WorldLuaTest {
protected:
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        addPhysics();
        run(R"lua(
            world:addComponentSystem(ParticleSystemComponentSystem.class_info())
            psc = world:createGameObject():addComponent(ParticleSystemComponent.class_info())
            ps = ParticleSystem()
            root:spawn(ps)
            txt = Text()
            rnd = random(1)
            for i = 1, 64 do
                ps:addScaleRange(v2f(1, 1))
                psc:addColorRange(colorf(1, 1, 1, 1))
            end
        )lua");
    }
};

TEST_F(RefusalWords, EveryKindOfBindingNamesItsFunctionOnce) {
    const struct {
        const char* kind;
        const char* chunk;
        const char* message;
    } rows[] = {
        {"setter", "txt.text = lstring.format(string.rep('a', 65537))",
         "test:1: Text.text: a text of more than 65536 characters is refused"},
        {"setter of a bounded count", "physics.velocity_iterations = 101",
         "test:1: velocity_iterations: 101 is refused: the number of passes is a whole number from 1 to 100"},
        {"setter of a count", "psc.max_particles = -1",
         "test:1: max_particles: -1 is refused: the count must not be negative"},
        {"setter of a string", "TextFormat().font = ''",
         "test:1: TextFormat.font: '' is not a font URI; a font by name is 'font://'"},
        {"operator", "local x = v2i(1, 1) / v2i(0, 0)", "test:1: v2i division by zero"},
        {"method whose message names it", "ps:addScaleRange(v2f(1, 1))",
         "test:1: addScaleRange: a key past 64 is refused: every particle carries each key"},
        {"world method whose message names it", "psc:addColorRange(colorf(1, 1, 1, 1))",
         "test:1: addColorRange: a key past 64 is refused: every particle carries each key"},
        {"constructor whose message names it", "TextFormat('', 1, colorf(1, 1, 1, 1))",
         "test:1: TextFormat: '' is not a font URI; a font by name is 'font://'"},
        {"argument error raised by the binding", "physics:createJoint{type = 'weld'}",
         "test:1: bad argument 2 to 'createJoint' (a: GameObjectHandle or BodyHandle expected, got nil)"},
        {"method named by the layer", "rnd:integer(2, 1)", "test:1: integer: empty range (b is a - 1)"},
        {"world method named by the layer", "world:createGameObject():addComponent(ActorBase.class_info())",
         "test:1: addComponent: class engine::ActorBase is not a component class"},
        {"method with a bounded count", "world:setUpdatesPerSecond(0.5)",
         "test:1: setUpdatesPerSecond: 0.5 is refused: the number of steps a second is a whole number from 1 to "
         "1000"},
    };
    for (const auto& row : rows) EXPECT_EQ(errorOf(row.chunk), row.message) << row.kind << ": " << row.chunk;
}

TEST_F(RefusalWords, AFractionNearABoundIsCutAsAnywhere) {
    const struct {
        const char* chunk;
        const char* read;
        double value;     // after the chunk
        const char* cut;  // the one line a cut writes; null when refused
        const char* refused;
    } rows[] = {
        {"physics.velocity_iterations = 99.9", "physics.velocity_iterations", 99,
         "velocity_iterations: 99.9 passes is cut to the whole number 99", nullptr},
        {"physics.velocity_iterations = 100.4", "physics.velocity_iterations", 100,
         "velocity_iterations: 100.4 passes is cut to the whole number 100", nullptr},
        {"physics.velocity_iterations = 101.5", "physics.velocity_iterations", 100, nullptr,
         "velocity_iterations: 101.5 is refused: the number of passes is a whole number from 1 to 100"},
        {"physics.position_iterations = 0.5", "physics.position_iterations", 10, nullptr,
         "position_iterations: 0.5 is refused: the number of passes is a whole number from 1 to 100"},
        {"physics.position_iterations = 1.5", "physics.position_iterations", 1,
         "position_iterations: 1.5 passes is cut to the whole number 1", nullptr},
        {"ps.max_particles = 65536.5", "ps.max_particles", 65536,
         "max_particles: 65536.5 particles is cut to the whole number 65536", nullptr},
        {"ps.max_particles = 65537", "ps.max_particles", 65536, nullptr,
         "max_particles: 65537 is refused: the count is a whole number from 0 to 65536"},
        {"ps.max_particles = -0.5", "ps.max_particles", 65536, nullptr,
         "max_particles: -0.5 is refused: the count is a whole number from 0 to 65536"},
        // The world's emitter lowers a count past its limit, but one near it is cut.
        {"psc.max_particles = 65536.5", "psc.max_particles", 65536,
         "max_particles: 65536.5 particles is cut to the whole number 65536", nullptr},
        {"world:setUpdatesPerSecond(1000.5)", "world.one_over_dt", 1000,
         "setUpdatesPerSecond: 1000.5 updates per second is cut to the whole number 1000", nullptr},
        {"world:setUpdatesPerSecond(1001.5)", "world.one_over_dt", 1000, nullptr,
         "setUpdatesPerSecond: 1001.5 is refused: the number of steps a second is a whole number from 1 to 1000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chunk);
        log.clear();
        if (row.refused) {
            EXPECT_EQ(errorOf(row.chunk), std::string("test:1: ") + row.refused);
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        } else {
            run(row.chunk);
            EXPECT_EQ(log.count(row.cut), 1u) << log.joined();
            EXPECT_EQ(log.lines().size(), 1u) << log.joined();
        }
        EXPECT_EQ(number(row.read), row.value);
    }
}

}  // namespace
}  // namespace engine::hydra::testing
