// engine::random against Boost's mt11213b, and the script class "random".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/foundation/random.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::testing {
namespace {

using lua::testing::LuaStateTest;
using ::testing::EndsWith;

// Checks the native generator number by number against Boost's mt11213b, then checks that the
// script class random yields the same numbers and refuses bad calls. The comparison steps several
// generators from one seed in lockstep, so a method that took one draw too many or too few would
// put later results out of step. The script tests compare whole sequences, which shows how seeds
// are converted, and replay one script sequence on a native generator.
TEST(LuaRandom, DrawsEqualBoostsMt11213bDrawForDraw) {
    for (uint32_t seed : {0u, 1u, 42u, 5489u, 4294967295u}) {
        random generator(seed);
        boost::random::mt11213b engine(seed);
        // Boost's own distribution over the generator's range gives the same draws.
        boost::random::mt11213b distributed(seed);
        boost::random::uniform_int_distribution<int32_t> range(0, 2147483647);
        for (int i = 0; i < 20000; ++i) {
            // Dropping the lowest bit of the 32-bit output leaves 31 bits, 0 to 2147483647, the
            // value draw() must return.
            const uint32_t u = static_cast<uint32_t>(engine()) >> 1;
            ASSERT_EQ(static_cast<int32_t>(u), range(distributed)) << "seed " << seed << " draw " << i;
            // The three methods take turns on one generator, which shows that each uses up exactly
            // one draw.
            switch (i % 3) {
                case 0:
                    // The range holds 50 + 50 + 1 = 101 values. A draw of 205 leaves remainder 3
                    // and gives -47.
                    ASSERT_EQ(generator.integer(-50, 50), -50 + static_cast<int32_t>(u % 101u)) << seed << " " << i;
                    break;
                // Scaling by 2^-31 maps the draw onto 0 to 1; a draw of 2^30 gives 0.5.
                case 1: ASSERT_EQ(generator.real(0, 1), static_cast<float>(u) * 0x1p-31f) << seed << " " << i; break;
                default: ASSERT_EQ(generator.draw(), u) << seed << " " << i;
            }
        }
    }
}

TEST(LuaRandom, RangesAtTheirEdges) {
    random generator(7);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(generator.integer(3, 3), 3);
        const int32_t bit = generator.integer(0, 1);
        EXPECT_TRUE(bit == 0 || bit == 1);
        // A negative divisor: the remainder is never negative.
        const int32_t below = generator.integer(5, 1);
        // The divisor is 1 - 5 + 1 = -3, so the remainder is 0 to 2 and the result 5 to 7, not
        // between the bounds given.
        EXPECT_TRUE(below >= 5 && below <= 7) << below;
        // Wide ranges are computed without signed overflow.
        const int32_t wide = generator.integer(-2147483647 - 1, 0);
        EXPECT_LE(wide, 0);
        const float down = generator.real(1, 0);
        EXPECT_TRUE(down >= 0 && down <= 1);
    }
    // An empty range (b = a - 1, also after wrapping) answers a.
    EXPECT_EQ(generator.integer(10, 9), 10);
    // The width is 2^32, which wraps to 0 in 32 bits, the same as for b = a - 1.
    EXPECT_EQ(generator.integer(-2147483647 - 1, 2147483647), -2147483647 - 1);
    // The largest draws round up to 2^31 in float: b itself can occur.
    EXPECT_EQ(static_cast<float>(2147483647u) * 0x1p-31f, 1.0f);
}

TEST(LuaRandom, SharedInstanceStartsSeededWithZero) {
    random zero(0);
    // Drawing from a copy leaves the shared generator where it was. The test needs sharedRandom
    // not to have been drawn from or reseeded earlier in the process.
    random copy = sharedRandom;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(copy.draw(), zero.draw());
}

class LuaRandomScripts : public LuaStateTest {};

// Fractions are cut toward zero and negative seeds wrap modulo 2^32: 2.7 becomes 2, -1 becomes
// 4294967295, and -2.9 becomes -2 and then 4294967294.
TEST_F(LuaRandomScripts, SameSeedSameSequenceAndSeedConversions) {
    run(R"lua(
        local function sequence(g)
            local out = {}
            for i = 1, 50 do out[#out + 1] = g:integer(-1000, 1000) .. '/' .. g:real(0, 1) end
            return table.concat(out, ' ')
        end
        assert(sequence(random(42)) == sequence(random(42)))
        assert(sequence(random()) == sequence(random(0)))
        assert(sequence(random(2.7)) == sequence(random(2)))
        assert(sequence(random(-1)) == sequence(random(4294967295)))
        local g = random(5)
        local first = sequence(g)
        g:seed(5)
        assert(sequence(g) == first)
        g:seed(-2.9)
        assert(sequence(g) == sequence(random(4294967294)))
        assert(g:integer(3, 3) == 3)
        -- seed has no result of its own: the argument comes back.
        assert(g:seed(9) == 9)
    )lua");
    // Script draws are the native ones.
    random native(42);
    run("g = random(42) values = {} for i = 1, 100 do values[i] = g:integer(0, 99) end");
    lua_getglobal(L, "values");
    // Lua arrays start at 1. The native generator draws once per turn, in the order in which the
    // script filled the table.
    for (int i = 1; i <= 100; ++i) {
        lua_rawgeti(L, -1, i);
        EXPECT_EQ(lua_tonumber(L, -1), native.integer(0, 99)) << i;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

TEST_F(LuaRandomScripts, WrongCalls) {
    // Scripts get an error for the empty ranges where the native integer answers a. In the row
    // with 1.5 and 'a' the fraction passes and the string is blamed. In the last row the call uses
    // a dot, so the first number lands in the generator's place.
    const std::vector<std::pair<const char*, const char*>> rows{
        {"local x = random(0):integer(1, 0)", "integer: empty range (b is a - 1)"},
        {"local x = random(0):integer(-2^31, 2^31 - 1)", "integer: empty range (b is a - 1)"},
        {"random(0):seed('x')", "bad argument 2 to 'seed' (unsigned int expected, got string)"},
        {"random(0):seed(2^32)", "bad argument 2 to 'seed' (unsigned int expected, got number)"},
        {"random(0):seed(-2^31 - 1)", "bad argument 2 to 'seed' (unsigned int expected, got number)"},
        {"local x = random(0):integer(1.5, 'a')", "bad argument 3 to 'integer' (int expected, got string)"},
        {"local x = random(0):real(0)", "bad argument 3 to 'real' (float expected, got no value)"},
        {"local x = random(1, 2)", "no matching overloaded function for 'random(table, number, number)'"},
        {"local x = random('a')", "no matching overloaded function for 'random(table, string)'"},
        {"local g = random(0) local x = g.integer(1, 1, 2)",
         "bad argument 1 to 'integer' (engine::random* expected, got number)"},
    };
    // Matches the end of the message, so text in front of it does not matter but nothing may
    // follow.
    for (const auto& [chunk, message] : rows) EXPECT_THAT(errorOf(chunk), EndsWith(message)) << chunk;
}

}  // namespace
}  // namespace engine::testing
