// "Text", "TextTextureResource", "TextStyles" and "TextAlign" from scripts: the
// options and fx tables read key by key over the defaults, the lstring-only text,
// the casts, the style registry, the read-only and write-only properties, and the
// text copy that outlives its control.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/bindings/lua_conventions.h"
#include "engine/localization/lstring.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/recording_mesh_buffer.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/text_texture.h"
#include "engine/ui/testing/ui_test_kit.h"
#include "engine/ui/text_control.h"

namespace engine::ui_testing {
namespace {

using ::testing::HasSubstr;

// Exercises text controls and text styles from scripts against stubbed image loading and recording
// buffers and materials. The setup spawns one control in the body style, showing Hello, and leaves
// it in the Lua global t. Scripts change it through that name, while text() reaches the same
// object from C++ for values that scripts cannot read back. Refused values are checked twice where
// it matters: for the message, and for the state that has to stay as it was.
class LuaTextClasses : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A failed assertion returns from SetUp at once, so no control is created without the
        // database.
        ASSERT_TRUE(mountTextDatabase(ENGINE_TEXT_DATABASE, scripts.path()));
        engine::testing::ImageLoaderStub::install();
        buffers.install(Resources::get());
        installRecordingTextMaterials();
        scene = buildUiScene(engine, {160, 240});
        qvlb::pushBound(L, scene.root, false);
        lua_setglobal(L, "root");
        run(R"(
            t = root:spawn(Text())
            t.style = 'body'
            t.text = lstring.format('Hello')
        )");
    }
    Text* text() {
        lua_getglobal(L, "t");
        // The untyped pointer is first read as class_base, and the checked cast then decides
        // whether it is a Text. The pointer is borrowed and must not be used once a script has
        // destroyed t.
        auto* object = Text::fastCast(static_cast<class_base*>(qvlb::toObject(L, -1)));
        lua_pop(L, 1);
        return object;
    }

    // Installed into the process-wide resources, so it is a member that lasts for the whole test
    // and not a local of SetUp.
    engine::testing::RecordingMeshBufferLoader buffers;
    UiScene scene;
};

// Every assignment starts from the defaults and not from the options in force, so a key left out
// goes back to its default. The empty table shows it: height falls from 30 to 0 and line_spacing
// from 2 to 1.
TEST_F(LuaTextClasses, OptionsAreBuiltKeyByKeyFromTheDefaults) {
    run(R"(
        t.options = {align = TextAlign.Center, height = 30, line_spacing = 2, tab_spacing = 8, wrapping = 100,
                     max_width = 50, max_lines = 3, outline_width = 2, atlas_texture = true,
                     max_texture_size = v2i(64, 32), ok_to_split_line = true, localization_scaling_limit = 0.75,
                     locale_scale_to_top = true, font_color = colorf(1, 0, 0, 1), outline_color = colorf(0, 0, 1, 1)}
        local o = t.options
        assert(o.align == 2 and o.height == 30 and o.line_spacing == 2 and o.tab_spacing == 8)
        assert(o.wrapping == 100 and o.max_width == 50 and o.max_lines == 3 and o.outline_width == 2)
        assert(o.atlas_texture and o.ok_to_split_line and o.locale_scale_to_top and not o.locale_scale_to_bottom)
        assert(o.localization_scaling_limit == 0.75)
        assert(o.max_texture_size.x == 64 and o.max_texture_size.y == 32)
        assert(o.font_color.r == 1 and o.font_color.b == 0 and o.outline_color.b == 1)
        assert(o.text_size_on_texture_percent == nil and o.atlas_extra_characters == nil)
        assert(o.scale_to_style_point == nil)
        assert(t.align == 2 and t.height == 30 and t.line_spacing == 2 and t.tab_spacing == 8 and t.wrapping == 100)

        -- An empty table resets every option.
        t.options = {}
        o = t.options
        assert(o.align == 0 and o.height == 0 and o.char_spacing == 0 and o.line_spacing == 1)
        assert(o.tab_spacing == 4 and o.wrapping == 0 and o.max_width == 0 and o.max_lines == 0)
        assert(o.outline_width == -1 and o.localization_scaling_limit == 0.5 and o.atlas_texture == false)
        assert(o.max_texture_size.x == 0 and o.font_color == nil and o.outline_color == nil)
    )");
    const TextOptions& options = text()->getOptions();
    EXPECT_FALSE(options.fontColor);
    // Checked from C++ because the options table gives nil for this key, and for the extra
    // characters, whatever the control holds.
    EXPECT_EQ(options.textSizeOnTexturePercent, 1.0f);
    EXPECT_FALSE(options.atlasExtraCharacters);

    // Values of another kind are skipped; numeric strings are numbers.
    const struct {
        // Run first for its effect; the check then returns true if the option holds the expected
        // value.
        const char* chunk;
        const char* check;
    } rows[] = {
        {"t.options = {align = '2'}", "return t.align == 2"},
        {"t.options = {align = 'right'}", "return t.align == 0"},
        {"t.options = {align = 0/0}", "return t.align == 0"},
        {"t.options = {height = true, line_spacing = '3'}", "return t.height == 0 and t.line_spacing == 3"},
        {"t.options = {atlas_texture = 1}", "return t.options.atlas_texture == false"},
        {"t.options = {font_color = v3f(1, 0, 0)}", "return t.options.font_color == nil"},
        {"t.options = {max_texture_size = v2f(64, 64)}", "return t.options.max_texture_size.x == 0"},
        {"t.options = {atlas_extra_characters = 5, height = 0/0}", "return t.height == 0"},
    };
    // A text counts as a number only if it reads as one: '2' gives 2, but 'right' leaves align at
    // 0. NaN is skipped as well, and so are a number for a boolean, a v3f for a colour and a v2f
    // for a v2i.
    for (const auto& row : rows) {
        run(row.chunk);
        luaL_loadstring(L, row.check);
        lua_pcall(L, 0, 1, 0);
        EXPECT_TRUE(lua_toboolean(L, -1)) << row.chunk;
        lua_pop(L, 1);
    }
    // A string is taken, unlike the number 5 in the table above.
    run("t.options = {atlas_extra_characters = 'xyz'}");
    EXPECT_EQ(text()->getOptions().atlasExtraCharacters, "xyz");
}

// NaN is not equal to itself, so a stored NaN would look like a change on every frame and lay the
// text out 100 times. Since it is skipped, the height goes from 24 to the default 0 once, and the
// other 99 writes change nothing.
TEST_F(LuaTextClasses, ANaNHeightWrittenEveryFrameLaysOutOnce) {
    run(R"(
        t.options = {height = 24}
        t.lua = {tick = function() t.options = {height = 0/0} end}
    )");
    // Taken before the first frame, so the one layout caused by the first tick is counted.
    const int before = text()->getLayoutCount();
    for (int i = 0; i < 100; ++i) frame();
    EXPECT_EQ(text()->getLayoutCount(), before + 1);
}

// The z of a v3f offset is ignored, so (2, 3, 9) reads back as 2 and 3. As with the options, each
// table starts from the defaults: the second one names no colour, so the blue of the first is
// gone, and 'yes' is not a boolean, so the shadow is off.
TEST_F(LuaTextClasses, FxTableWithItsDefaultsAndAV3fOffset) {
    run(R"(
        local fx = t.fx
        assert(fx.drop_shadow == false and fx.shadow_offset.x == 1 and fx.shadow_offset.y == -1)
        assert(fx.shadow_color.r == 0 and fx.shadow_color.a == 1)
        t.fx = {drop_shadow = true, shadow_offset = v3f(2, 3, 9), shadow_color = colorf(0, 0, 1, 0.5)}
        fx = t.fx
        assert(fx.drop_shadow and fx.shadow_offset.x == 2 and fx.shadow_offset.y == 3)
        assert(fx.shadow_color.b == 1 and fx.shadow_color.a == 0.5)
        t.fx = {shadow_offset = v2f(4, 5), drop_shadow = 'yes'}
        fx = t.fx
        assert(fx.drop_shadow == false and fx.shadow_offset.x == 4 and fx.shadow_color.b == 0)
    )");
    EXPECT_EQ(text()->getFx().shadow_offset.y, 5.0f);
}

TEST_F(LuaTextClasses, TextTakesLstringsOnlyAndItsCopyOutlivesTheControl) {
    run(R"(
        t.options = {}
        local s = lstring.format('Score %1')
        s:arg(1, 'x')
        t.text = s
    )");
    // A width above zero shows that the filled string was really laid out.
    EXPECT_GT(text()->getSize().x, 0);
    // The rows cover wrong types, writes to two properties that can only be read, and a read of
    // one that can only be written. That last chunk needs its return to make the read a valid
    // statement.
    const struct {
        const char* chunk;
        const char* error;
    } rows[] = {
        {"t.text = 'plain'", "(engine::localization::lstring const* expected, got string)"},
        {"t.text = nil", "engine::localization::lstring"},
        {"t.options = 5", "expected, got number)"},
        {"t.fx = 'shadow'", "expected, got string)"},
        {"t.localized_scale = 1", "attempted to modify non-writable property"},
        {"t.align = 1", "attempted to modify non-writable property"},
        {"return t.match_localized_scale", "non-readable"},
        {"t.style = 5", "(std::string expected, got number)"},
    };
    for (const auto& row : rows) EXPECT_THAT(errorOf(row.chunk), HasSubstr(row.error)) << row.chunk;
    // The style is still body after the refused number. The text is taken into kept before the
    // control is destroyed, and t is cleared so that the script lets go of the control.
    run(R"(
        assert(t.localized_scale == 1)
        t.match_localized_scale = 2
        assert(t.style == 'body')
        kept = t.text
        t:destroy()
        t = nil
        collectgarbage()
    )");
    frame();
    // Collected again after the frame, once the control's destruction has had its turn, so that
    // kept is what remains to be read.
    run("collectgarbage() collectgarbage()");
    lua_getglobal(L, "kept");
    ASSERT_TRUE(qvlb::isObjectOf(L, -1, &qvlb::classRecord<localization::lstring>));
    // Read-only: the copy cannot be filled.
    EXPECT_FALSE(qvlb::isMutableObjectOf(L, -1, &qvlb::classRecord<localization::lstring>));
    std::vector<uint32_t> codePoints;
    // The cast from an untyped pointer is valid because the class was asserted above. The code
    // points spell the text with %1 already replaced by x.
    static_cast<const localization::lstring*>(qvlb::toObject(L, -1))->appendTo(codePoints);
    lua_pop(L, 1);
    EXPECT_EQ(codePoints, (std::vector<uint32_t>{'S', 'c', 'o', 'r', 'e', ' ', 'x'}));
}

// A 1 Mi-character text used to take about 1 GB of layout in C++ while the script
// heap held 2 MB. The limit is a script error naming it, and the text shown stays;
// a text at the limit lays out. A text set before the options is checked too.
using TextLengthBound = LuaTextClasses;
// The limit counts the characters shown: two arguments of 40000 each and the five of ' and ' make
// 80005, which is refused although each argument alone would fit. A refusal comes before the
// control takes the new text, so size and content stay those of Hello.
TEST_F(TextLengthBound, ATextOverTheLimitIsAScriptErrorAndTheOldTextStays) {
    run(R"(
        t.options = {wrapping = 200}
        t.text = lstring.format('Hello')
    )");
    // A copy of the size, so the later comparison is not made against the control's current value.
    const Vector2<float> shown = text()->getSize();
    EXPECT_THAT(errorOf("t.text = lstring.format(string.rep('a', 65537))"),
                HasSubstr("Text.text: a text of more than 65536 characters is refused"));
    EXPECT_THAT(errorOf("t.text = lstring.format(string.rep('word ', 1024 * 1024 / 5))"),
                HasSubstr("more than 65536 characters"));
    // Nested and argument nodes count as they are shown.
    EXPECT_THAT(errorOf(R"(
        local s = lstring.format('%1 and %2')
        s:arg(1, string.rep('b', 40000))
        s:arg(2, string.rep('c', 40000))
        t.text = s
    )"),
                HasSubstr("more than 65536"));
    EXPECT_EQ(text()->getSize(), shown);
    std::vector<uint32_t> kept;
    text()->getText().appendTo(kept);
    EXPECT_EQ(kept, (std::vector<uint32_t>{'H', 'e', 'l', 'l', 'o'}));
    // This control is not spawned and has no options set, so the check belongs to the assignment
    // and does not wait for a layout in the scene.
    run("loose = Text()");
    EXPECT_THAT(errorOf("loose.text = lstring.format(string.rep('c', 70000))"), HasSubstr("more than 65536"));
    // Exactly at the limit: 21845 repeats of three characters make 65535, and the z is the last
    // one allowed.
    run("t.text = lstring.format(string.rep('ab ', 65536 / 3) .. 'z')");
    // Wrapped at 200, the long text takes many lines, so it must stand taller than the single line
    // of Hello.
    EXPECT_GT(text()->getSize().y, shown.y);
}

// The control keeps a text of its own: filling the string it was given afterwards
// past the limit changes nothing it shows or lays out.
TEST_F(TextLengthBound, AStringFilledAfterItWasShownLeavesTheControlsText) {
    // Changing the wrapping from 200 to 300 asks for a new layout after the script's string has
    // grown to over a million characters. If the control still shared that string, this step would
    // meet the long text.
    run(R"(
        t.options = {wrapping = 200}
        s = lstring.format('Score %1')
        s:arg(1, 'x')
        t.text = s
        s:arg(1, string.rep('y', 1000000))
        t.options = {wrapping = 300}
    )");
    std::vector<uint32_t> shown;
    text()->getText().appendTo(shown);
    EXPECT_EQ(shown, (std::vector<uint32_t>{'S', 'c', 'o', 'r', 'e', ' ', 'x'}));
}

// The constants do not follow the order on screen: Right is 1 and Center is 2. Casting to a base
// class gives back the same object, while casting a Button to Text gives nil.
TEST_F(LuaTextClasses, AlignConstantsAndCasts) {
    run(R"(
        assert(TextAlign.Left == 0 and TextAlign.Center == 2 and TextAlign.Right == 1)
        assert(TextTextureResource.RenderTypeGlyph == 0 and TextTextureResource.RenderTypeOutline == 1)
        local b = root:spawn(Button())
        assert(Text.exact_cast(b) == nil and Text.fast_cast(b) == nil)
        assert(Control.fast_cast(t) == t and Text.exact_cast(t) == t and Window.fast_cast(t) == t)
        assert(Text.class_info():_isConst() and TextTextureResource.class_info():_isConst())
    )");
}

// An unknown style and a texture index outside the range, here 2 and -1, give nil and no error.
// Unloading returns the name it was given, and the script can go on holding title afterwards.
TEST_F(LuaTextClasses, StylesLoadTheirTextTextures) {
    run(R"(
        styles = TextStyles.get()
        title = styles:load('title')
        assert(title ~= nil and styles:load('no_such_style') == nil)
        glyphs = title:getTexture(0)
        assert(glyphs ~= nil and title:getTexture(2) == nil and title:getTexture(-1) == nil)
        assert(TextTextureResource.fast_cast(title) ~= nil)
        assert(styles:unload('title') == 'title')
    )");
    lua_getglobal(L, "title");
    auto* userdata = static_cast<qvlb::Userdata*>(lua_touserdata(L, -1));
    ASSERT_TRUE(userdata);
    // The style arrives as its own class and not as a plain resource, which is what makes
    // getTexture available on it.
    EXPECT_EQ(userdata->record, &qvlb::classRecord<TextTextureResource>);
    lua_pop(L, 1);
    // The resource is argument 1, so the index is argument 2; a text that is not a number raises
    // an error, unlike an index out of range.
    EXPECT_THAT(errorOf("return title:getTexture('glyphs')"), HasSubstr("bad argument 2 to 'getTexture'"));
    EXPECT_THAT(errorOf("return TextStyles.get():load(5)"), HasSubstr("(std::string expected, got number)"));
}

}  // namespace
}  // namespace engine::ui_testing
