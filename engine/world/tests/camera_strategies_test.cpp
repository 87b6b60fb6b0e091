// Camera render strategies and passes without GL, as the command streams the
// engine hands the recording renderer: the default strategy's pass (screen or
// target, viewport, scissor, clear, matrices, draws), what covers the screen, the
// render target's buffers, the multipass order with the offscreen particles pass
// (its scaled target, depth pre-pass and composite), and a pass whose target does
// not load.
#include <gtest/gtest.h>

#include <memory>

#include "engine/renderer/material.h"
#include "engine/resources/resources.h"
#include "engine/world/tests/camera_fixture.h"

namespace engine::hydra::testing {
namespace {

using Lines = std::vector<std::string>;

// The records that show a pass's shape: framebuffer, viewport, scissor, clear,
// colour mask, blending, the matrices (their payload is the camera tests'), and
// each draw's colour and model-view matrix.
Lines summary(const std::string& stream) {
    Lines out;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t end = stream.find('\n', at);
        const std::string line = stream.substr(at, end - at);
        at = end == std::string::npos ? stream.size() : end + 1;
        const std::string op = line.substr(0, line.find(' '));
        if (op == "Matrices")
            out.push_back(op);
        else if (op == "BindDefaultFramebuffer" || op == "BindFramebuffer" || op == "Viewport" || op == "Clear" ||
                 op == "ColorMask" || op == "BlendFunc" || op == "Color" || op == "ModelViewMatrix" ||
                 line == "Disable capability=2")
            out.push_back(line);
    }
    return out;
}

const char* const kScreen = "BindDefaultFramebuffer";
const char* const kFullViewport = "Viewport x=0 y=0 width=320 height=480";
const char* const kNoScissor = "Disable capability=2";
const char* const kBlackClear = "Clear color=1 rgba=(0 0 0 1) depth=1 value=1 stencil=1 value=0";
const char* const kSpriteBlend = "BlendFunc source=6 destination=7";
const char* const kWhite = "Color rgba=(1 1 1 1)";

std::string at(float x, float y, float depth) {
    auto text = [](float v) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", v);
        return std::string(buffer);
    };
    return "ModelViewMatrix matrix=[1 0 0 " + text(x) + "; 0 1 0 " + text(y) + "; 0 0 1 " + text(depth) + "; 0 0 0 1]";
}

// Declines nothing: every load of its name answers "handled, nothing".
class RefusingLoader : public ResourceLoader {
public:
    Result load(Resources&, const Lookup&, const URI&, const URI&, const ResourceOptions&) override {
        return {nullptr, true};
    }
};

class WorldCameraStrategies : public CameraWorldTest {
protected:
    // A multipass strategy of an offscreen particles pass on layer 2 at a quarter
    // of the viewport, then a default pass, installed in `camera`.
    OffscreenParticlesRenderPass* offscreenThenDefault(CameraComponent* camera) {
        auto* strategy = new MultipassCameraRenderStrategy();
        auto* offscreen = new OffscreenParticlesRenderPass();
        offscreen->particlesLayer = 2;
        offscreen->setRenderTargetScale(0.25f);
        EXPECT_TRUE(strategy->addPass(offscreen));
        EXPECT_TRUE(strategy->addPass(MultipassCameraRenderStrategy::createDefaultPass()));
        EXPECT_TRUE(camera->setRenderStrategy(strategy));
        return offscreen;
    }
    TextureRenderTarget& targetOf(const OffscreenParticlesRenderPass& pass) {
        return *static_cast<TextureRenderTarget*>(pass.getTarget().get());
    }
};

// Screen, full viewport, no scissor, the default clear, the matrices, then the
// transparent sprites back to front.
TEST_P(WorldCameraStrategies, TheDefaultStrategyClearsThenDrawsItsItemsBackToFront) {
    ortho();
    sprite("near", {10, 20, 5})->color = {1, 0, 0, 1};
    sprite("far", {-10, 0, -5});
    const std::string stream = frame();
    EXPECT_EQ(summary(stream), (Lines{kScreen, kFullViewport, kNoScissor, kBlackClear, "Matrices", kSpriteBlend, kWhite,
                                      at(-10, 0, -105), "Color rgba=(1 0 0 1)", at(10, 20, -95)}))
        << stream;
    const Lines ops = opcodes(stream);
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(Lines(ops.begin(), ops.begin() + 5),
              (Lines{"BindDefaultFramebuffer", "Viewport", "Disable", "Clear", "Matrices"}));
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "DrawElements"), 2);
}

// A camera without items still binds, sets its viewport and clears, but writes no
// matrices; its clear leaves out what is switched off.
TEST_P(WorldCameraStrategies, ACameraThatSeesNothingWritesOnlyItsPrologue) {
    auto* strategy = static_cast<DefaultCameraRenderStrategy*>(ortho()->getRenderStrategy());
    strategy->setClearColor({0.25f, 0.5f, 0.75f, 1});
    strategy->clearStencil = false;
    EXPECT_EQ(summary(frame()), (Lines{kScreen, kFullViewport, kNoScissor,
                                       "Clear color=1 rgba=(0.25 0.5 0.75 1) depth=1 value=1 stencil=0 value=0"}));
    strategy->resetClearColor();
    strategy->clearDepth = false;
    EXPECT_EQ(frame(), std::string(kScreen) + "\n" + kFullViewport + "\n" + kNoScissor + "\n");
}

// A camera drawing into a texture binds its target and draws at (0, 0) in it, and
// the engine runs it before the screen's camera, whatever their priorities.
TEST_P(WorldCameraStrategies, RenderToTextureDrawsIntoTheTargetBeforeTheScreen) {
    OrthographicCameraComponent* screen = ortho();
    screen->getRenderStrategy()->renderPriority = 10;
    OrthographicCameraComponent* offscreen = ortho({0, 0, 100}, {64, 32});
    offscreen->viewportOffset = {10, 20};
    offscreen->setViewportSize({64, 32});
    auto* strategy = static_cast<DefaultCameraRenderStrategy*>(offscreen->getRenderStrategy());
    strategy->setRenderToTexture(true);
    ASSERT_TRUE(strategy->isRenderToTexture());
    ASSERT_NE(strategy->getRenderToTextureInstance(), nullptr);
    EXPECT_EQ(summary(frame()), (Lines{"BindFramebuffer name=7", "Viewport x=0 y=0 width=64 height=32", kNoScissor,
                                       kBlackClear, kScreen, kFullViewport, kNoScissor, kBlackClear}));
}

TEST_P(WorldCameraStrategies, WhatCoversTheWholeScreen) {
    const struct {
        const char* name;
        void (*setUp)(CameraComponent&, DefaultCameraRenderStrategy&);
        bool covers;
    } rows[] = {
        {"the defaults", [](CameraComponent&, DefaultCameraRenderStrategy&) {}, true},
        {"no clear colour", [](CameraComponent&, DefaultCameraRenderStrategy& s) { s.resetClearColor(); }, false},
        {"a see-through clear colour", [](CameraComponent&, DefaultCameraRenderStrategy& s) { s.setClearColor({}); },
         true},
        {"render to texture", [](CameraComponent&, DefaultCameraRenderStrategy& s) { s.setRenderToTexture(true); },
         false},
        {"an offset under a pixel",
         [](CameraComponent& c, DefaultCameraRenderStrategy&) {
             c.viewportOffset = {0.4f, 0.9f};
         },
         true},
        {"an offset of a pixel",
         [](CameraComponent& c, DefaultCameraRenderStrategy&) {
             c.viewportOffset = {1, 0};
         },
         false},
        {"a smaller viewport",
         [](CameraComponent& c, DefaultCameraRenderStrategy&) {
             c.setViewportSize({320, 479});
         },
         false},
        {"a screen set as large as the viewport",
         [](CameraComponent& c, DefaultCameraRenderStrategy&) {
             c.setScreenSize({100, 100});
             c.setViewportSize({100, 100});
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OrthographicCameraComponent* camera = ortho();
        auto& strategy = *static_cast<DefaultCameraRenderStrategy*>(camera->getRenderStrategy());
        row.setUp(*camera, strategy);
        EXPECT_EQ(strategy.coversWholeScreen(), row.covers);
        camera->getOwner()->destroy();
    }
    // The offset under a pixel is written as (0, 0).
    ortho()->viewportOffset = {0.4f, 0.9f};
    EXPECT_EQ(summary(frame())[1], kFullViewport);
}

// Buffer kinds as bits: 1 opaque colour, 2 depth, 4 stencil.
TEST_P(WorldCameraStrategies, TheTargetGetsTheBuffersTheClearNeedsOnce) {
    const struct {
        const char* name;
        void (*setUp)(DefaultCameraRenderStrategy&);
        uint32_t attachments;
    } rows[] = {
        {"the defaults", [](DefaultCameraRenderStrategy&) {}, 7},
        {"a clear colour with alpha",
         [](DefaultCameraRenderStrategy& s) {
             s.setClearColor({0, 0, 0, 0.5f});
         },
         6},
        {"no clear colour", [](DefaultCameraRenderStrategy& s) { s.resetClearColor(); }, 7},
        {"no depth, no stencil",
         [](DefaultCameraRenderStrategy& s) {
             s.clearDepth = false;
             s.clearStencil = false;
         },
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OrthographicCameraComponent* camera = ortho();
        camera->setViewportSize({128, 64});
        auto& strategy = *static_cast<DefaultCameraRenderStrategy*>(camera->getRenderStrategy());
        row.setUp(strategy);
        strategy.setRenderToTexture(true);
        strategy.setRenderToTexture(true);
        auto& target = *static_cast<TextureRenderTarget*>(strategy.getRenderToTextureTarget().get());
        EXPECT_EQ(target.creates, 1);
        EXPECT_EQ(target.attachments, row.attachments);
        EXPECT_EQ(target.size, (Vector2<int>{128, 64}));
        camera->getOwner()->destroy();
    }
    // Off, then on again: a new target, configured.
    auto& strategy = *static_cast<DefaultCameraRenderStrategy*>(ortho()->getRenderStrategy());
    strategy.setRenderToTexture(true);
    const std::shared_ptr<RenderTarget> first = strategy.getRenderToTextureTarget();
    strategy.setRenderToTexture(false);
    EXPECT_FALSE(strategy.isRenderToTexture());
    EXPECT_EQ(strategy.getRenderToTextureInstance(), nullptr);
    strategy.setRenderToTexture(true);
    ASSERT_NE(strategy.getRenderToTextureTarget(), first);
    EXPECT_EQ(static_cast<TextureRenderTarget*>(strategy.getRenderToTextureTarget().get())->creates, 1);
}

// The offscreen pass draws the particle layer into its target at a quarter of the
// viewport (the opaque layer's solid items first, into depth only), then the default
// pass clears the screen and draws the rest with the composite in queue 199, before
// the transparent sprites. An item on both layers is a particle; a transparent item
// on the opaque layer stays out of the depth pre-pass.
TEST_P(WorldCameraStrategies, TheMultipassOrderWithTheOffscreenParticlesPass) {
    OffscreenParticlesRenderPass* offscreen = offscreenThenDefault(ortho());
    offscreen->opaqueLayer = 4;
    sprite("background", {0, 0, -50});
    sprite("spark", {5, 5, 0}, 2)->color = {1, 0.5f, 0, 1};
    sprite("both", {6, 6, 1}, 2 | 4)->color = {1, 1, 0, 1};
    SpriteRenderComponent* wall = sprite("wall", {-20, 0, 0}, 4);
    // A solid material: the opaque queue without blending.
    std::shared_ptr<Material> solid =
        Material::fastCastShared(Resources::get().load(URI("builtin://material/default_opaque")))->clone();
    solid->properties.blendMode = MaterialProperties::BlendNone;
    wall->setMaterial(solid);
    wall->color = {0, 0, 1, 1};
    sprite("glass", {20, 0, 0}, 4)->color = {0, 1, 1, 1};

    const std::string stream = frame();
    EXPECT_EQ(summary(stream),
              (Lines{"BindFramebuffer name=7", "Viewport x=0 y=0 width=80 height=120",
                     "Clear color=1 rgba=(0 0 0 0) depth=1 value=1 stencil=1 value=0", "ColorMask r=0 g=0 b=0 a=0",
                     "Matrices", "Color rgba=(0 0 1 1)", at(-20, 0, -100), "ColorMask r=1 g=1 b=1 a=1", "Matrices",
                     kSpriteBlend, "Color rgba=(1 0.5 0 1)", at(5, 5, -100), "Color rgba=(1 1 0 1)", at(6, 6, -99),
                     // The default pass: the wall (opaque, 80), the composite (199), the rest (200).
                     kScreen, kFullViewport, kNoScissor, kBlackClear, "Matrices", "Color rgba=(0 0 1 1)",
                     at(-20, 0, -100), "BlendFunc source=1 destination=7", kWhite, at(0, 0, -1), kSpriteBlend, kWhite,
                     at(0, 0, -150), "Color rgba=(0 1 1 1)", at(20, 0, -100)}))
        << stream;
    // Created once, at the scaled size, depth and stencil with an alpha channel.
    EXPECT_EQ(targetOf(*offscreen).creates, 1);
    EXPECT_EQ(targetOf(*offscreen).attachments, 6u);
}

// A multipass strategy without passes writes nothing, yet claims the screen.
TEST_P(WorldCameraStrategies, AMultipassStrategyWithoutPassesWritesNothing) {
    OrthographicCameraComponent* camera = ortho();
    ASSERT_TRUE(camera->setRenderStrategy(new MultipassCameraRenderStrategy()));
    sprite("s");
    EXPECT_EQ(frame(), "");
    EXPECT_TRUE(camera->getRenderStrategy()->coversWholeScreen());
}

// With nothing on the particle layer the offscreen pass is invisible: the frame is
// the default pass's alone, which is the default strategy's with its clear colour.
TEST_P(WorldCameraStrategies, WithoutParticlesTheOffscreenPassChangesNothing) {
    OrthographicCameraComponent* camera = ortho();
    sprite("a", {1, 2, 0});
    sprite("b", {-3, 4, 1});
    const std::string plain = frame();
    offscreenThenDefault(camera);
    EXPECT_EQ(frame(), plain);
    auto* alone = new MultipassCameraRenderStrategy();
    alone->addPass(MultipassCameraRenderStrategy::createDefaultPass());
    camera->setRenderStrategy(alone);
    EXPECT_EQ(frame(), plain);
}

// Its target refused, the offscreen pass leaves the items alone: the default pass
// draws the particles directly, and nothing is bound offscreen.
TEST_P(WorldCameraStrategies, AMissingOffscreenTargetLeavesTheParticlesToTheDefaultPass) {
    RefusingLoader refusing;
    Resources::get().registerBuiltinLoader("render_target", &refusing, 0);
    OrthographicCameraComponent* camera = ortho();
    OffscreenParticlesRenderPass* offscreen = offscreenThenDefault(camera);
    EXPECT_EQ(offscreen->getTarget(), nullptr);
    sprite("spark", {5, 5, 0}, 2);
    sprite("background", {0, 0, -50});
    EXPECT_EQ(summary(frame()), (Lines{kScreen, kFullViewport, kNoScissor, kBlackClear, "Matrices", kSpriteBlend,
                                       kWhite, at(0, 0, -150), kWhite, at(5, 5, -100)}));
    // Every setting still reads back.
    offscreen->setUpscaleFilter(TextureResource::Nearest);
    EXPECT_EQ(offscreen->getUpscaleFilter(), TextureResource::Linear);
}

// The target follows the viewport times the scale, rebuilt only when that size
// changes; the scale and queue keep to their ranges.
TEST_P(WorldCameraStrategies, TheOffscreenTargetIsRebuiltOnlyWhenItsSizeChanges) {
    OrthographicCameraComponent* camera = ortho();
    camera->setViewportSize({960, 640});
    OffscreenParticlesRenderPass* offscreen = offscreenThenDefault(camera);
    offscreen->setRenderTargetScale(0.5f);
    TextureRenderTarget& target = targetOf(*offscreen);
    // Linear and clamped from the start.
    EXPECT_EQ(target.texture->getFilter(), TextureResource::Linear);
    EXPECT_EQ(target.texture->getWrap(), TextureResource::ClampToEdge);
    sprite("spark", {}, 2);

    const struct {
        Vector2<float> viewport;
        float scale;
        Vector2<int> size;
        int creates;
    } rows[] = {
        {{960, 640}, 0.5f, {480, 320}, 1},
        {{960, 640}, 0.5f, {480, 320}, 1},
        {{960.9f, 640}, 0.5f, {480, 320}, 1},
        {{960, 640}, 0.25f, {240, 160}, 2},
        {{961, 640}, 0.25f, {240, 160}, 2},
        {{964, 640}, 0.25f, {241, 160}, 3},
        // Below one pixel nothing is made or bound: the particles go to the screen.
        {{2, 2}, 0.25f, {241, 160}, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.viewport.x << " x " << row.viewport.y << " at " << row.scale);
        camera->setViewportSize(row.viewport);
        offscreen->setRenderTargetScale(row.scale);
        const std::string stream = frame();
        EXPECT_EQ(target.size, row.size);
        EXPECT_EQ(target.creates, row.creates);
        EXPECT_EQ(stream.find("BindFramebuffer") != std::string::npos, row.viewport.x > 4) << stream;
    }

    const struct { float given, kept; } scales[] = {{2.0f, 1.0f}, {0.0f, 0.05f}, {-1.0f, 0.05f}, {0.3f, 0.3f}};
    for (const auto& row : scales) {
        offscreen->setRenderTargetScale(row.given);
        EXPECT_EQ(offscreen->getRenderTargetScale(), row.kept) << row.given;
    }
    EXPECT_EQ(offscreen->getRenderQueue(), 199u);
    offscreen->setRenderQueue(300);
    EXPECT_EQ(offscreen->getRenderQueue(), 44u);
    offscreen->setUpscaleFilter(TextureResource::Nearest);
    EXPECT_EQ(offscreen->getUpscaleFilter(), TextureResource::Nearest);
}

// Items sort by view depth under an orthographic camera and by view distance
// under a perspective one.
TEST_P(WorldCameraStrategies, OrthographicPassesSortByDepthPerspectiveOnesByDistance) {
    sprite("off axis", {20, 30, 0});
    for (bool orthographic : {true, false}) {
        SCOPED_TRACE(orthographic ? "orthographic" : "perspective");
        GameObject* holder = object("camera", {0, 0, 100});
        CameraComponent* camera =
            orthographic ? static_cast<CameraComponent*>(holder->addComponent<OrthographicCameraComponent>())
                         : holder->addComponent<PerspectiveCameraComponent>();
        auto* strategy = new MultipassCameraRenderStrategy();
        camera->setRenderStrategy(strategy);
        frame();
        ASSERT_EQ(strategy->getItems().size(), 1u);
        EXPECT_FLOAT_EQ(strategy->getItems()[0]->viewDistance, orthographic ? 10000.0f : 11300.0f);
        holder->destroy();
    }
}

WORLD_INSTANTIATE_POOL_MODES(WorldCameraStrategies);

}  // namespace
}  // namespace engine::hydra::testing
