// "Label" driven from scripts: made and spawned under a UI camera, its text and
// format, the read-only copy its format getter hands out, and refused values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/bindings/lua_conventions.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/ui/label.h"
#include "engine/ui/testing/ui_test_kit.h"

namespace engine::ui_testing {
namespace {

using ::testing::HasSubstr;

class LuaLabel : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        images = &engine::testing::ImageLoaderStub::install();
        // Screen 320 x 480 over a world of 160 x 240: two pixels per unit.
        scene = buildUiScene(engine, {160, 240});
        qvlb::pushBound(L, scene.root, false);
        lua_setglobal(L, "root");
    }
    UiScene scene;
    engine::testing::ImageLoaderStub* images = nullptr;
};

TEST_F(LuaLabel, MadeInAScriptItTakesThePictureSizeTimesTheInverseScale) {
    run(R"(
        label = root:spawn(Label())
        assert(Label.fast_cast(label) == label and Control.fast_cast(label) == label)
        assert(label.receive_input == false and label.text == '')
        label.format = TextFormat('font://DejaVuSans', 20, colorf(0, 0, 0, 1))
        label.text = 'Hello'
        assert(label.text == 'Hello')
        local f = label.format
        assert(f.font == 'font://DejaVuSans' and f.text_size == 20)
        width, height = label.size.x, label.size.y
    )");
    auto* label = Label::fastCast(scene.root->getChildren().back());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->getTextureScale(), 2.0f);
    const Vector2<int> pixels = images->made.back().lock()->image.getSize();
    ASSERT_GT(pixels.x, 0);
    lua_getglobal(L, "width");
    lua_getglobal(L, "height");
    EXPECT_EQ(lua_tonumber(L, -2), pixels.x * 0.5) << "picture " << pixels.x << " x " << pixels.y;
    EXPECT_EQ(lua_tonumber(L, -1), pixels.y * 0.5);
    lua_pop(L, 2);

    // The string "5" is a text; a read-only format (the getter's) can be assigned.
    run("label.text = '5' label.format = label.format");
    EXPECT_EQ(label->getText(), "5");
    EXPECT_EQ(label->getFormat().font.toString(), "font://DejaVuSans");
}

TEST_F(LuaLabel, RefusedValuesAndTheReadOnlyFormat) {
    run("label = root:spawn(Label()) label.text = 'kept'");
    const struct {
        const char* chunk;
        const char* error;
    } rows[] = {
        {"label.text = 5", "bad argument 2 to '<unnamed function>' (std::string expected, got number)"},
        {"label.text = nil", "(std::string expected, got nil)"},
        {"label.format = 5", "(engine::TextFormat expected, got number)"},
        {"label.format = colorf(0, 0, 0, 1)", "(engine::TextFormat expected, got colorf)"},
        // The format getter's copy is read-only: "__tostring" and setters refuse it.
        {"return tostring(label.format)", "bad argument 1"},
        {"label.format.text_size = 9", "bad argument 1"},
    };
    for (const auto& row : rows) EXPECT_THAT(errorOf(row.chunk), HasSubstr(row.error)) << row.chunk;
    run("assert(label.text == 'kept' and label.format.text_size == 14)");

    // The copy outlives the label.
    run("kept = label.format label:destroy() label = nil collectgarbage() collectgarbage()");
    frame();
    run("assert(kept.text_size == 14 and kept.font == 'font://HelveticaNeue')");
}

}  // namespace
}  // namespace engine::ui_testing
