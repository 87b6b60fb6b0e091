// The texture registration from scripts: animation states, animations, render
// targets and texture views, over textures made in the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/images/texture_animation.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/testing/plain_texture.h"

namespace engine::testing {
namespace {

// A target whose colour texture is given by the test.
class TargetWithTexture : public renderer::testing::TestRenderTarget {
public:
    TargetWithTexture() : TestRenderTarget(7) {}
    // Returns whatever the test last put in the member below. It is null until then, and a script
    // reads that null as a nil "texture_resource".
    std::shared_ptr<TextureResource> getTextureResource() override { return texture; }
    std::shared_ptr<TextureResource> texture;
};

// Each test starts with two Lua globals, "animated" and "plain". Both are handed over as Resource,
// so the scripts go through TextureResource.fast_cast or exact_cast to reach the texture's own
// properties.
class LuaTextures : public lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        auto data = std::make_shared<AnimatedTextureData>(&NullLoader::instance(), URI("data://a.animation"));
        data->frames.resize(3);
        // The first number of a key frame is an index into the three frames above. A new animation
        // stands at key frame 0 of "walk", which the reset test checks before it changes anything.
        data->animations.push_back({"walk", true, {{0, "", 1.0f}, {1, "", 1.0f}, {2, "", 1.0f}}});
        // The single key frame shows frame 2, so in "jump" key frame 0 and frame 2 go together.
        // The reset test uses this to tell the key frame's number from the frame's.
        data->animations.push_back({"jump", false, {{2, "", 0.5f}}});
        texture->animation = std::make_shared<TextureAnimation>(data, &NullLoader::instance());
        // Width and height differ, so a swapped x and y would show in the size checks.
        texture->size = {30, 20};
        // Scripts know 2 as TextureResource.Format_GrayAlpha.
        texture->options.format = 2;
        texture->options.mipmaps = true;
        push("animated", std::static_pointer_cast<Resource>(texture));
        push("plain", std::static_pointer_cast<Resource>(std::make_shared<PlainTexture>()));
    }
    // The global shares ownership of the object, so the object lives as long as Lua or the test
    // still holds it.
    template <class T>
    void push(const char* name, const std::shared_ptr<T>& object) {
        qvlb::pushShared(L, object, qvlb::classRecordOf(object.get()), false);
        lua_setglobal(L, name);
    }

    // The same object as the global "animated". Tests read its C++ side through this pointer, and
    // the lifetime test has to reset it to leave Lua as the sole owner.
    std::shared_ptr<PlainTexture> texture = std::make_shared<PlainTexture>();
};

// An assigned key frame is truncated, 2.9 to 2. Arguments given to the constructor are ignored:
// after TextureAnimationState(1, 2, 3) the key frame is still 0.
TEST_F(LuaTextures, AnimationStatesAreValues) {
    run(R"lua(
        local s = TextureAnimationState()
        assert(s.animation == '' and s.key_frame == 0 and s.timer == 0 and s.paused == false)
        s.key_frame = 2.9 assert(s.key_frame == 2)
        s.animation = 'jump' s.timer = 0.25 s.paused = true
        assert(s.animation == 'jump' and s.timer == 0.25 and s.paused == true)
        assert(TextureAnimationState(1, 2, 3).key_frame == 0)
    )lua");
    // Properties do not convert between kinds: 1 is no bool, 3 is no string, and NaN (0/0) has no
    // unsigned value. The first row spells out std::pair so that the braced rows after it take the
    // same type.
    for (const auto& [chunk, expected] :
         {std::pair{"TextureAnimationState().paused = 1", "bool expected, got number"},
          {"TextureAnimationState().key_frame = 'x'", "unsigned int expected, got string"},
          {"TextureAnimationState().key_frame = 0/0", "unsigned int expected, got number"},
          {"TextureAnimationState().animation = 3", "std::string expected, got number"}}) {
        const std::string error = errorOf(chunk);
        EXPECT_NE(error.find(expected), std::string::npos) << chunk << "\n" << error;
    }
}

// The script leaves "t" and "a" global because the later errorOf chunks still use "a".
TEST_F(LuaTextures, AnimationResetAndStateCopies) {
    run(R"lua(
        t = TextureResource.fast_cast(animated)
        a = t.animation
        assert(a ~= nil and TextureResource.fast_cast(plain).animation == nil)
        local s = a:getState()
        assert(s.animation == 'walk' and s.key_frame == 0)
        s.key_frame = 2
        -- A copy: the animation has not moved.
        assert(a:getState().key_frame == 0)
        -- Without a state: nothing returned; with one: that state.
        assert(select('#', a:reset()) == 0)
        assert(a:reset(s) == s)
        assert(a:getState().key_frame == 2)
        local j = TextureAnimationState() j.animation = 'jump'
        a:reset(j)
        assert(a:getState().animation == 'jump')
        assert(a:pause() == a and a:getState().paused == true)
        assert(a:resume() == a and a:getState().paused == false)
    )lua");
    // The last reset chose "jump" at key frame 0, whose entry points at frame 2.
    EXPECT_EQ(texture->animation->getFrame(), 2u);
    // The receiver counts among the listed arguments, so two states passed with a colon show up as
    // three types.
    const std::string two = errorOf("a:reset(TextureAnimationState(), TextureAnimationState())");
    EXPECT_NE(two.find("no matching overloaded function for 'reset(TextureAnimation, TextureAnimationState, "
                       "TextureAnimationState)'"),
              std::string::npos)
        << two;
    // Called with a dot, the first state takes the place of self and is refused there, before the
    // number of arguments matters.
    const std::string foreign = errorOf("a.reset(TextureAnimationState(), TextureAnimationState())");
    EXPECT_NE(foreign.find("bad argument 1 to 'reset' (engine::TextureAnimation* expected, got TextureAnimationState)"),
              std::string::npos)
        << foreign;
}

// getSize returns a fresh, writable vector: setting its x to 99 leaves the texture at 30.
TEST_F(LuaTextures, TexturePropertiesAndConstants) {
    run(R"lua(
        local t = TextureResource.fast_cast(animated)
        assert(t.format == 2 and t.mipmaps == true and t.wrap == TextureResource.Wrap_ClampToEdge)
        local size = t:getSize()
        assert(size.x == 30 and size.y == 20 and not size:_isConst())
        size.x = 99
        assert(t:getSize().x == 30 and t:getMemorySize().y == 20)
        t.wrap = TextureResource.Wrap_Repeat
        t.filter = TextureResource.Filter_Linear
        assert(TextureResource.Format_RGBA == 0 and TextureResource.Format_GrayAlpha == 2)
        assert(TextureResource.Format_Gray == 3 and TextureResource.Format_Alpha == 4)
        assert(TextureResource.Format_Auto == 5 and TextureResource.Filter_Nearest == 0)
    )lua");
    // These three can be read but not set. The refusal names the property rather than the type of
    // the value.
    for (const char* property : {"animation", "mipmaps", "format"}) {
        const std::string chunk = std::string("TextureResource.fast_cast(animated).") + property + " = 1";
        const std::string error = errorOf(chunk.c_str());
        EXPECT_NE(error.find("non-writable property"), std::string::npos) << chunk << "\n" << error;
    }
    // "wrap" does have a setter, so here it is the value's type that is refused.
    const std::string wrap = errorOf("TextureResource.fast_cast(animated).wrap = 'x'");
    EXPECT_NE(wrap.find("engine::TextureResource::Wrap expected, got string"), std::string::npos) << wrap;
}

TEST_F(LuaTextures, SharedCastsKeepTheTextureAlive) {
    // A weak pointer watches the texture without adding an owner of its own.
    std::weak_ptr<PlainTexture> alive = texture;
    run("cast = TextureResource.exact_cast(animated) assert(cast ~= nil and cast.format == 2)");
    // A texture holder takes the shared form as well, and so does a render target's.
    run("assert(TextureResource.fast_cast(cast).handle == cast.handle)");
    // After this and the next line the cast result is the last owner, so a cast that held a bare
    // pointer would let the texture expire.
    texture.reset();
    run("animated = nil collectgarbage()");
    EXPECT_FALSE(alive.expired());
    // A full collection also runs finalizers, so the last share is gone by the time the next line
    // looks.
    run("assert(cast.format == 2) cast = nil collectgarbage()");
    EXPECT_TRUE(alive.expired());
}

TEST_F(LuaTextures, RenderTargetsHandOutTheirTexture) {
    auto target = std::make_shared<TargetWithTexture>();
    push("target", std::static_pointer_cast<Resource>(target));
    run(R"lua(
        rt = RenderTarget.fast_cast(target)
        assert(rt ~= nil and rt.is_rendered == false and rt.texture_resource == nil)
        assert(RenderTarget.fast_cast(animated) == nil and RenderTarget.exact_cast(target) == nil)
    )lua");
    // Set after the script has made its cast: "rt" must read both values from the target at each
    // access, not keep those it saw first.
    target->texture = std::make_shared<PlainTexture>();
    target->rendered = true;
    run("local t = rt.texture_resource assert(t ~= nil and rt.is_rendered == true) "
        "assert(TextureResource.fast_cast(t).handle == t.handle)");
    // A const target still answers "is_rendered", but getTextureResource is not a const method, so
    // "texture_resource" refuses it. This push takes a bare pointer, and the local "target" keeps
    // the object alive for the rest of the test.
    qvlb::pushObject(L, static_cast<const RenderTarget*>(target.get()), false, true);
    lua_setglobal(L, "constTarget");
    run("assert(constTarget.is_rendered == true)");
    const std::string error = errorOf("return constTarget.texture_resource");
    EXPECT_NE(error.find("bad argument 1"), std::string::npos) << error;
    EXPECT_NE(error.find("engine::RenderTarget* expected, got const RenderTarget"), std::string::npos) << error;
    for (const char* property : {"is_rendered", "texture_resource"}) {
        const std::string chunk = std::string("rt.") + property + " = 1";
        const std::string assigned = errorOf(chunk.c_str());
        EXPECT_NE(assigned.find("non-writable property"), std::string::npos) << chunk << "\n" << assigned;
    }
}

}  // namespace
}  // namespace engine::testing
