// "TextFormat" driven by scripts: constructors, properties with their flag rules,
// refused arguments, and the const copies its getters hand out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/bindings/lua_conventions.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/text/text_format.h"

namespace engine {
namespace {

using ::testing::HasSubstr;

class LuaTextFormat : public lua::testing::LuaStateTest {
protected:
    // The chunk's returned value as tostring gives it.
    std::string value(const std::string& expression) {
        const std::string chunk = "return tostring(" + expression + ")";
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            out = std::string("error: ") + lua_tostring(L, -1);
        else
            out = lua_tostring(L, -1);
        lua_settop(L, top);
        return out;
    }
};

TEST_F(LuaTextFormat, ConstructorsAndProperties) {
    run("f = TextFormat()\n"
        "g = TextFormat('font://DejaVuSans', 3, colorf(1, 0, 0, 1))\n"
        "h = TextFormat()\n"
        "h.text_size = 2\n"
        "s = TextFormat()\n"
        "s.text_size = '20'\n"
        "sh = TextFormat()\n"
        "sh.shadow_color = colorf(0, 0, 1, 1)\n"
        "had = sh.has_shadow\n"
        "r = sh:removeShadow()\n"
        "o = TextFormat()\n"
        "o.outline_size = 2\n"
        "fl = TextFormat()\n"
        "fl.fill_color = colorf(1, 1, 1, 1)\n"
        "w = TextFormat()\n"
        "w.width_constraint = 50\n");
    const struct {
        const char* expression;
        const char* expected;
    } rows[] = {
        {"f", "TextFormat"},
        {"f.font", "font://HelveticaNeue"},
        {"f.text_color", "colorf(0, 0, 0, 1)"},
        {"f.text_size", "14"},
        {"f.shadow_blur_amount", "5"},
        {"f.has_shadow", "false"},
        {"f.hasFillColor", "false"},
        {"f.has_outline", "false"},
        {"f.has_width_constraint", "false"},
        {"g.font", "font://DejaVuSans"},
        {"g.text_size", "5"},
        {"g.text_color", "colorf(1, 0, 0, 1)"},
        {"h.text_size", "5"},
        {"s.text_size", "20"},
        {"had", "true"},
        {"sh.has_shadow", "false"},
        {"sh.shadow_color", "colorf(0, 0, 1, 1)"},
        {"r == sh", "true"},
        {"o.has_outline", "true"},
        {"o.outline_size", "2"},
        {"fl.hasFillColor", "true"},
        {"w.has_width_constraint", "true"},
    };
    for (const auto& row : rows) EXPECT_EQ(value(row.expression), row.expected) << row.expression;
}

TEST_F(LuaTextFormat, RefusedCalls) {
    EXPECT_THAT(errorOf("TextFormat(nil)"), HasSubstr("no matching overloaded function"));
    EXPECT_THAT(errorOf("TextFormat('font://X', 12)"), HasSubstr("no matching overloaded function"));
    EXPECT_THAT(errorOf("TextFormat('font://X', 12, coloroffsetf(0, 0, 0, 0))"),
                HasSubstr("no matching overloaded function"));
    EXPECT_THAT(errorOf("local f = TextFormat() f.text_color = coloroffsetf(1, 0, 0, 1)"),
                HasSubstr("Color<float> expected"));
    EXPECT_THAT(errorOf("local f = TextFormat() f.shadow_offset = v3f(1, 2, 3)"), HasSubstr("Vector2<float> expected"));
    EXPECT_THAT(errorOf("local f = TextFormat() f.has_shadow = true"), HasSubstr("has_shadow"));
}

// A font given by a bare name used to become an empty URI, logged later as
// "could not load '://'": the name is refused where it is given, and named.
using SilentMistakes = LuaTextFormat;
TEST_F(SilentMistakes, AFontGivenAsABareNameIsRefusedNamingIt) {
    EXPECT_THAT(errorOf("TextFormat('HelveticaNeue', 12, colorf(0, 0, 0, 1))"),
                HasSubstr("TextFormat: 'HelveticaNeue' is not a font URI; a font by name is 'font://HelveticaNeue'"));
    EXPECT_THAT(errorOf("local f = TextFormat() f.font = 'Arial'"),
                HasSubstr("TextFormat.font: 'Arial' is not a font URI"));
    EXPECT_THAT(errorOf("local f = TextFormat() f.font = ''"), HasSubstr("'' is not a font URI"));
    run("local f = TextFormat() f.font = 'font://Arial' assert(f.font == 'font://Arial')");
}

TEST_F(LuaTextFormat, GettersHandOutConstCopies) {
    // A colour read from a format cannot be written, and the copy outlives the format.
    EXPECT_THAT(errorOf("local f = TextFormat() local c = f.text_color c.r = 1"), HasSubstr("got const colorf"));
    run("local f = TextFormat() kept = f.shadow_offset f = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(value("kept"), "v2f(0, 0)");

    // A const format, as a Label's "format" getter gives it: tostring refuses it.
    qvlb::Result<qvlb::ConstCopy<TextFormat>>::push(L, {TextFormat()});
    lua_setglobal(L, "constFormat");
    EXPECT_EQ(value("constFormat.text_size"), "14");
    EXPECT_THAT(errorOf("return tostring(constFormat)"), HasSubstr("bad argument 1"));
    EXPECT_THAT(errorOf("constFormat.text_size = 9"), HasSubstr("bad argument 1"));
}

}  // namespace
}  // namespace engine
