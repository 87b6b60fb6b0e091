// Render targets on ES 1.1 (OES entry points) and ES 2.0 contexts: what create
// builds for each attachment set, completeness, and drawing into a target.
#include "engine/opengl/opengl_render_target.h"

#include <gtest/gtest.h>

#include "engine/foundation/device_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/resources/resources.h"

namespace engine::es1_tests {

using engine::testing::LogCapture;
using gl::testing::RecordingLayer;
using Target = OpenGLRenderTarget;

// These tests drive a render target's create in two ways. Under a recording layer they inspect the
// GL calls it makes, and on the live context they check the objects, bindings and errors it leaves
// behind. The fixture supplies the two things that vary: a freshly loaded target with framebuffer
// support switched on, and entry point names that match the context. A derived fixture further
// down goes on to render whole frames, into a target and onto the screen.
class RenderTarget : public Es1Test {
protected:
    // The support flag has to be set before the load, because a load with the flag off yields no
    // resource. The result can be null, so most callers assert on it before use.
    std::shared_ptr<Target> load() {
        DeviceInfo::instance().set("opengl.framebuffer_object_supported", true);
        return Target::fastCastShared(Resources::get().load(engine::RenderTarget::builtinUri()));
    }
    // The entry point's name on this context: OES on ES 1.1.
    std::string fb(const char* core) const { return apiVersion() == 1 ? std::string(core) + "OES" : core; }
};

// Each row sets the device's abilities, creates a 64x32 target and compares the recorded
// renderbuffer calls with the expected formats and attachment count.
TEST_P(RenderTarget, AttachmentSets) {
    struct Row {
        const char* name;
        uint32_t codes;
        bool packed, stencil;
        std::vector<int64_t> storage;  // renderbuffer formats in order
        int attachCalls;
    };
    // Attachment codes are a bit mask: depth and stencil together give 2 | 4 = 6, and 0 asks for
    // colour only.
    constexpr uint32_t kDepth = 1u << 1, kStencil = 1u << 2;
    const Row rows[] = {
        {"depth and stencil, packed", kDepth | kStencil, true, true, {ES1_GL_DEPTH24_STENCIL8_OES}, 2},
        {"stencil alone, packed, still gets depth", kStencil, true, true, {ES1_GL_DEPTH24_STENCIL8_OES}, 2},
        {"depth and stencil, separate",
         kDepth | kStencil,
         false,
         true,
         {ES1_GL_DEPTH_COMPONENT24_OES, GL_STENCIL_INDEX8},
         2},
        {"depth and stencil without stencil buffers",
         kDepth | kStencil,
         false,
         false,
         {ES1_GL_DEPTH_COMPONENT24_OES},
         1},
        {"colour only", 0, true, true, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reset comes before the device settings, and those come before the load, so the
        // target is built under this row's settings and not those of the row before.
        engine::testing::resetProcessWideObjects();
        DeviceInfo::instance().set("opengl.version.major", apiVersion());
        DeviceInfo::instance().set("opengl.packed_depth_stencil_supported", row.packed);
        DeviceInfo::instance().set("opengl.stencil_buffer_supported", row.stencil);
        // A new layer for each row keeps its call counts from mixing with those of earlier rows.
        // It is declared before the target, so the local target pointer is released while the
        // layer still exists.
        RecordingLayer recording(apiVersion());
        auto target = load();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->getClassInfo().name,
                  std::string(apiVersion() == 1 ? "engine::OpenGLRenderTargetES1" : "engine::OpenGLRenderTarget"));
        target->create({64, 32}, row.codes);
        std::vector<int64_t> storage;
        // The arguments follow glRenderbufferStorage: 1 is the internal format, 2 the width and 3
        // the height.
        for (const auto& call : recording.callsOf(fb("glRenderbufferStorage").c_str())) {
            storage.push_back(call.arg(1));
            EXPECT_EQ(call.arg(2), 64);
            EXPECT_EQ(call.arg(3), 32);
        }
        EXPECT_EQ(storage, row.storage);
        const auto attaches = recording.callsOf(fb("glFramebufferRenderbuffer").c_str());
        // This must stop the test on a mismatch, since the block below indexes the first two
        // calls.
        ASSERT_EQ(int(attaches.size()), row.attachCalls);
        // A packed buffer is one renderbuffer attached twice, at the depth point and then the
        // stencil point, so argument 3, its name, must match in both calls. The count is tested
        // too because the colour-only row is also marked packed but attaches nothing.
        if (row.packed && row.attachCalls == 2) {
            EXPECT_EQ(attaches[0].arg(1), GL_DEPTH_ATTACHMENT);
            EXPECT_EQ(attaches[1].arg(1), GL_STENCIL_ATTACHMENT);
            EXPECT_EQ(attaches[0].arg(3), attaches[1].arg(3));
        }
        EXPECT_EQ(recording.callsOf(fb("glFramebufferTexture2D").c_str()).size(), 1u);
        EXPECT_NE(target->framebuffer, 0u);
    }
}

TEST_P(RenderTarget, ColourFormatsAndSizes) {
    DeviceInfo::instance().set("opengl.version.major", apiVersion());
    DeviceInfo::instance().set("opengl.textures.non_power_of_two_supported", true);
    DeviceInfo::instance().set("opengl.textures.limited_non_power_of_two_supported", true);
    RecordingLayer recording(apiVersion());
    auto target = load();
    ASSERT_TRUE(target);

    // Bit 0 goes with the 16-bit RGB 5-6-5 texture checked below, and bit 1 adds the single depth
    // renderbuffer. That renderbuffer has to share the texture's allocated size, padded or not.
    target->create({300, 200}, 1u << 0 | 1u << 1);
    auto images = recording.callsOf("glTexImage2D");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].arg(2), GL_RGB);
    EXPECT_EQ(images[0].arg(7), GL_UNSIGNED_SHORT_5_6_5);
    // The ES 1.1 target keeps to powers of two when the device has only limited support.
    const int64_t width = apiVersion() == 1 ? 512 : 300, height = apiVersion() == 1 ? 256 : 200;
    EXPECT_EQ(images[0].arg(3), width);
    EXPECT_EQ(images[0].arg(4), height);
    auto storage = recording.callsOf(fb("glRenderbufferStorage").c_str());
    ASSERT_EQ(storage.size(), 1u);
    EXPECT_EQ(storage[0].arg(2), width);
    EXPECT_EQ(storage[0].arg(3), height);
    // The texture resource reports the size that was asked for, even where the allocation was
    // padded.
    EXPECT_EQ(target->getTextureResource()->getSize(), (Vector2<int>{300, 200}));
    if (apiVersion() == 1) {
        // With padding, the image fills only part of the texture, so the matrix scales coordinates
        // down to that part: 300/512 in x (element 0) and 200/256 in y (element 5).
        const auto matrix = target->textureResource->getEffectiveTextureMatrix();
        ASSERT_TRUE(matrix);
        const Matrix4& m = *matrix;
        EXPECT_FLOAT_EQ(m.m[0], 300.0f / 512);
        EXPECT_FLOAT_EQ(m.m[5], 200.0f / 256);
    }

    // A second create deletes the first framebuffer and renderbuffer before it builds.
    const GLuint firstFramebuffer = target->framebuffer, firstDepth = target->depthRenderbuffer;
    // Clearing the record makes calls()[0] the first call of the second create, which is how the
    // order of deletion before building is checked.
    recording.clear();
    target->create({64, 64}, 0);
    const auto& calls = recording.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].text(), fb("glDeleteFramebuffers") + "(1, ptr)");
    EXPECT_EQ(recording.callsOf(fb("glDeleteRenderbuffers").c_str()).size(), 1u);
    EXPECT_NE(target->framebuffer, firstFramebuffer);
    // Attachments of 0 need no renderbuffer, so the depth name must return to 0 and not keep the
    // deleted one. Without bit 0 the texture is RGBA with 8 bits a channel.
    EXPECT_EQ(target->depthRenderbuffer, 0u);
    (void)firstDepth;
    images = recording.callsOf("glTexImage2D");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].arg(2), GL_RGBA);
    EXPECT_EQ(images[0].arg(7), GL_UNSIGNED_BYTE);

    // Size 0 in either dimension: the old objects go, nothing is built, the size stays.
    for (Vector2<int> size : {Vector2<int>{0, 480}, Vector2<int>{320, -1}}) {
        // The first round starts from a live 64x64 target and the second from one already emptied.
        // The second size also shows that a negative dimension is refused like a zero one.
        recording.clear();
        target->create(size, 1u << 1);
        EXPECT_EQ(recording.callsOf(fb("glGenFramebuffers").c_str()).size(), 0u);
        EXPECT_EQ(target->framebuffer, 0u);
        EXPECT_EQ(*target->size, (Vector2<int>{64, 64}));
    }
}

// Missing support shows up as an empty load, not as a target whose create fails. The test avoids
// the fixture's load(), which would turn the flag back on.
TEST_P(RenderTarget, NoFramebufferObjectsNoTarget) {
    DeviceInfo::instance().set("opengl.framebuffer_object_supported", false);
    EXPECT_FALSE(Resources::get().load(engine::RenderTarget::builtinUri(), nullptr, true));
}

// Replaces the driver's completeness check. The value it returns is 0x8CD6, the status the log
// line is expected to name.
GLenum GL_APIENTRY reportIncomplete(GLenum) { return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT; }

// On the live context: a complete target keeps its objects and leaves the previous
// binding in place; an incomplete one or one too large is dropped with a log line.
TEST_P(RenderTarget, CompletenessOnALiveContext) {
    auto target = load();
    ASSERT_TRUE(target);
    target->create({64, 64}, 1u << 1 | 1u << 2);
    EXPECT_NE(target->framebuffer, 0u);
    EXPECT_NE(target->depthRenderbuffer, 0u);
    // Starting at -1 means a query that writes nothing cannot pass for binding 0.
    GLint bound = -1;
    ENGINE_GL(glGetIntegerv, 0x8CA6 /* framebuffer binding */, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(takeGLErrors(), "");

    LogCapture log;
    // The whole function table is copied and only the status check replaced, under both its core
    // and OES names, so all other calls still go where they did before.
    gl::Functions incomplete = gl::api();
    incomplete.glCheckFramebufferStatus = &reportIncomplete;
    incomplete.glCheckFramebufferStatusOES = &reportIncomplete;
    const gl::Functions* previous = gl::setLayer(&incomplete, gl::checkTable());
    target->create({32, 32}, 1u << 1);
    // The former table goes back before any expectation runs, because the replacement is a local
    // that must not stay installed after the test ends.
    gl::setLayer(previous, gl::checkTable());
    EXPECT_TRUE(log.contains("is incomplete: status 0x8cd6")) << log.joined();
    EXPECT_EQ(target->framebuffer, 0u);
    EXPECT_EQ(target->depthRenderbuffer, 0u);
    // Unlike a refused zero size, an incomplete target does record the new size, although its
    // objects are gone.
    EXPECT_EQ(*target->size, (Vector2<int>{32, 32}));

    const int max = DeviceInfo::instance().getVector2i("opengl.textures.max_size")->x;
    // Doubling the maximum in one dimension is enough to be rejected, and the GL error check below
    // shows that the attempt raised none.
    target->create({max * 2, 16}, 0);
    EXPECT_TRUE(log.contains("is larger than the device's textures")) << log.joined();
    EXPECT_EQ(target->framebuffer, 0u);
    EXPECT_EQ(takeGLErrors(), "");
}

// Across a lost context the target gives up its objects and builds them again from
// its size and attachments; its texture view follows the new name.
TEST_P(RenderTarget, SuspendAndResumeRebuild) {
    DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    auto target = load();
    ASSERT_TRUE(target);
    target->create({64, 32}, 1u << 1);
    Resources& resources = Resources::get();
    resources.suspendAll();
    // Deferred work is run before the checks, so objects released late are counted as gone too.
    resources.runDeferred();
    EXPECT_EQ(target->framebuffer, 0u);
    EXPECT_EQ(target->depthRenderbuffer, 0u);
    EXPECT_EQ(target->texture->name, 0u);
    resources.resumeAll();
    EXPECT_NE(target->framebuffer, 0u);
    EXPECT_NE(target->depthRenderbuffer, 0u);
    // Asserting a nonzero name first keeps the next comparison from passing with both names at 0.
    ASSERT_NE(target->texture->name, 0u);
    EXPECT_EQ(target->textureResource->glName, target->texture->name);
    EXPECT_EQ(target->texture->allocatedSize.x, 64);
    EXPECT_EQ(takeGLErrors(), "");
}

// Instantiation applies to one suite only, so the derived fixture below needs its own at the end
// of the file.
ENGINE_GL_INSTANTIATE(RenderTarget);

// Drawing into targets with the ES 1.1 renderer.
class RenderTargetEs1 : public RenderTarget {
protected:
    // Renders a frame that only clears. The setup names no target, so the clear is meant for the
    // screen, and the reset drops the previous frame's commands so one batch can serve several
    // frames.
    void frame(renderer::FixedFunctionOpenGLRenderer& renderer, RenderBatch& batch, const Color<float>& clear) {
        renderer::CameraPassSetup setup;
        setup.viewportSize = {kSurfaceWidth, kSurfaceHeight};
        setup.clearColorOn = true;
        setup.clearColor = clear;
        batch.reset();
        renderer::writeCameraPassPrologue(batch, setup);
        renderer.render(batch);
    }
};

// A target created between two frames leaves the screen bound: frame 2 reaches it.
TEST_P(RenderTargetEs1, CreatingATargetBetweenFramesKeepsTheScreenBound) {
    renderer::FixedFunctionOpenGLRenderer renderer;
    RenderBatch batch;
    frame(renderer, batch, {1, 0, 0, 1});
    EXPECT_EQ(readPixels(128, 128, 1, 1).word(0, 0), 0xFF0000FFu);
    auto target = load();
    target->create({64, 64}, 1u << 1);
    // If create had left its own framebuffer bound, this green clear would land in the target and
    // the screen would still read red from the first frame.
    frame(renderer, batch, {0, 1, 0, 1});
    EXPECT_EQ(readPixels(128, 128, 1, 1).word(0, 0), 0x00FF00FFu);
}

// A pass into a 128x128 target (blue, a red quad on its left half), then a quad on
// screen showing the target's texture.
TEST_P(RenderTargetEs1, RenderToTextureEndToEnd) {
    renderer::FixedFunctionOpenGLRenderer renderer;
    auto target = load();
    ASSERT_TRUE(target);
    target->create({128, 128}, 1u << 1);
    ASSERT_NE(target->framebuffer, 0u);
    auto material = Material::fastCastShared(Resources::get().load(URI("builtin://material/default_opaque")));
    auto mesh = MeshResource::fastCastShared(Resources::get().load(URI("builtin://sprite")));
    ASSERT_TRUE(material && mesh);

    RenderBatch batch;
    renderer::CameraMatrices camera;
    RenderQueueSorter sorter(false);
    auto plain = material->createBinding();
    RenderItem quad;
    quad.binding = plain.get();
    quad.material = material.get();
    quad.mesh = mesh.get();
    quad.queue = uint8_t(material->properties.renderQueue);
    quad.color = {1, 0, 0, 1};
    // Centred at x = -32 and 64 wide, the quad spans -64 to 0, the left half of the 128-wide
    // target.
    quad.modelView = placed(-32, 0, 64, 128);
    std::vector<RenderItem*> items{&quad};

    renderer::CameraPassSetup into;
    into.target = target.get();
    into.viewportSize = {128, 128};
    into.clearColorOn = true;
    into.clearColor = {0, 0, 1, 1};
    into.clearDepthOn = true;
    // The pixel camera has to match the size of the surface being drawn, so it is set for the
    // target here and again for the screen before the second pass.
    setPixelCamera(camera, 128, 128);
    renderer::writeCameraPassPrologue(batch, into);
    sorter.submit(batch, camera, items);

    auto shown = material->createBinding();
    shown->setTexture(0, target->getTextureResource());
    // The copy keeps the mesh, material and queue. It gets its own binding so that the target's
    // texture is not also bound to the quad drawn into that target, and white so the texture's
    // colours show unchanged.
    RenderItem screenQuad = quad;
    screenQuad.binding = shown.get();
    screenQuad.color = {1, 1, 1, 1};
    screenQuad.modelView = placed(0, 0, kSurfaceWidth, kSurfaceHeight);
    std::vector<RenderItem*> screenItems{&screenQuad};
    renderer::CameraPassSetup onScreen;
    onScreen.viewportSize = {kSurfaceWidth, kSurfaceHeight};
    onScreen.clearColorOn = true;
    onScreen.clearDepthOn = true;
    setPixelCamera(camera, kSurfaceWidth, kSurfaceHeight);
    renderer::writeCameraPassPrologue(batch, onScreen);
    sorter.submit(batch, camera, screenItems);
    // Both passes run from one batch in the order written, so the target is filled before the
    // screen quad samples it.
    renderer.render(batch);

    const auto pixels = readPixels(0, 0, kSurfaceWidth, kSurfaceHeight);
    EXPECT_EQ(pixels.word(64, 128), 0xFF0000FFu);
    EXPECT_EQ(pixels.word(192, 128), 0x0000FFFFu);
    EXPECT_EQ(takeGLErrors(), "");
}

ES1_INSTANTIATE(RenderTargetEs1);

}  // namespace engine::es1_tests
