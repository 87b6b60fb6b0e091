// The shared state cache on a live context behind the counting layer: which
// sequences reach GL and how often; and every code of the stream's GL tables.
#include "engine/opengl/gl_state_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_commands.h"
#include "engine/renderer/renderer.h"

namespace engine::es1_tests {

using gl::GlStateCache;
using gl::testing::CountingLayer;
using gl::testing::RecordingLayer;

// Adds nothing to GlTest; a type of its own lets the suite be instantiated separately for the
// contexts it runs on.
class GlStateCacheTest : public gl::testing::GlTest {};

// Each row runs a short sequence of setters on a new cache and compares how often the named entry
// points were reached. A new cache takes nothing as known, so the first call of a cached setter
// goes to GL even when it asks for what GL already has.
TEST_P(GlStateCacheTest, CallCountTable) {
    // ES 1.1 binds framebuffers through the OES extension call, so the name to count depends on
    // the context.
    const char* bindFramebuffer = apiVersion() == 1 ? "glBindFramebufferOES" : "glBindFramebuffer";
    // These records are declared before the rows because some of the lambdas hold them by
    // reference; they must live until the last row has run.
    render_records::Clear clearDepth;
    clearDepth.clearDepth = 1;
    clearDepth.depth = 1;
    render_records::Clear clearAll = clearDepth;
    clearAll.clearColor = 1;
    clearAll.clearStencil = 1;
    // Left at its defaults, which select no buffer; its row expects that no glClear is made at
    // all.
    render_records::Clear clearNothing;

    // An exact count for one entry point. A count of 0 states that the call must not happen.
    struct Expect {
        const char* call;
        int count;
    };
    // Calls that a row does not list are not checked, so a row names the calls that matter to its
    // sequence.
    struct Row {
        const char* name;
        std::function<void(GlStateCache&)> run;
        std::vector<Expect> expected;
    };
    // Take the row that clears depth: depthMask(false) is the first glDepthMask, the first clear
    // turns writes on with the second, and the next clear finds them on, so the count stays at 2.
    // The clear value and glClear itself are not cached, so both clears make them and each counts
    // 2.
    const std::vector<Row> rows = {
        {"two equal viewports",
         [](GlStateCache& c) { c.viewport(0, 0, 64, 32), c.viewport(0, 0, 64, 32); },
         {{"glViewport", 1}}},
        {"two different viewports",
         [](GlStateCache& c) { c.viewport(0, 0, 64, 32), c.viewport(0, 0, 64, 33); },
         {{"glViewport", 2}}},
        {"scissor is never cached",
         [](GlStateCache& c) { c.scissor(0, 0, 8, 8), c.scissor(0, 0, 8, 8); },
         {{"glScissor", 2}}},
        {"colour mask is never cached",
         [](GlStateCache& c) { c.colorMask(true, true, true, true), c.colorMask(true, true, true, true); },
         {{"glColorMask", 2}}},
        {"enable twice",
         [](GlStateCache& c) { c.setCapability(1, true), c.setCapability(1, true); },
         {{"glEnable", 1}, {"glDisable", 0}}},
        {"enable, disable, disable",
         [](GlStateCache& c) { c.setCapability(0, true), c.setCapability(0, false), c.setCapability(0, false); },
         {{"glEnable", 1}, {"glDisable", 1}}},
        {"line stipple, smoothing and wireframe reach no GL",
         [](GlStateCache& c) {
             // Both directions are tried for each code, since a code ignored by one path could
             // still slip through the other.
             for (int code : {4, 5, 6}) c.setCapability(code, true), c.setCapability(code, false);
         },
         {{"glEnable", 0}, {"glDisable", 0}}},
        {"depth mask and function twice",
         [](GlStateCache& c) { c.depthMask(false), c.depthFunc(3), c.depthMask(false), c.depthFunc(3); },
         {{"glDepthMask", 1}, {"glDepthFunc", 1}}},
        {"blend function twice, then another",
         [](GlStateCache& c) { c.blendFunc(6, 7), c.blendFunc(6, 7), c.blendFunc(1, 1); },
         {{"glBlendFunc", 2}}},
        {"line width twice", [](GlStateCache& c) { c.lineWidth(2), c.lineWidth(2); }, {{"glLineWidth", 1}}},
        {"framebuffer twice",
         [](GlStateCache& c) { c.bindFramebuffer(0), c.bindFramebuffer(0); },
         {{bindFramebuffer, 1}}},
        {"framebuffer taken as bound",
         [](GlStateCache& c) { c.assumeFramebuffer(0), c.bindFramebuffer(0); },
         {{bindFramebuffer, 0}}},
        {"array and element buffers twice",
         [](GlStateCache& c) {
             // Both targets go through glBindBuffer, so the count covers them together. Four calls
             // give 2 because each target is remembered on its own; one slot shared by both would
             // give 1, as all four bind name 0.
             c.bindArrayBuffer(0), c.bindElementBuffer(0), c.bindArrayBuffer(0), c.bindElementBuffer(0);
         },
         {{"glBindBuffer", 2}}},
        {"buffers forgotten are bound again",
         [](GlStateCache& c) { c.bindArrayBuffer(0), c.forgetBuffers(), c.bindArrayBuffer(0); },
         {{"glBindBuffer", 2}}},
        {"clearing depth turns depth writes on once",
         [&](GlStateCache& c) { c.depthMask(false), c.clear(clearDepth), c.clear(clearDepth); },
         {{"glDepthMask", 2}, {"glClearDepthf", 2}, {"glClear", 2}}},
        {"one clear for all three buffers",
         [&](GlStateCache& c) { c.clear(clearAll); },
         {{"glClear", 1}, {"glClearColor", 1}, {"glClearStencil", 1}}},
        {"a clear of nothing", [&](GlStateCache& c) { c.clear(clearNothing); }, {{"glClear", 0}}},
        {"everything forgotten calls again",
         [](GlStateCache& c) {
             // The first glDisable is made because a new cache does not know the state, the second
             // because forgetAll dropped it. Without forgetAll both counts would be 1.
             c.viewport(0, 0, 4, 4), c.setCapability(1, false), c.forgetAll(), c.viewport(0, 0, 4, 4),
                 c.setCapability(1, false);
         },
         {{"glViewport", 2}, {"glDisable", 2}}},
    };
    // Cache and counter are made anew for each row, so neither remembered state nor counts carry
    // over. The cache comes first, which keeps its construction out of the counts.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GlStateCache cache;
        CountingLayer counting;
        row.run(cache);
        for (const Expect& e : row.expected) EXPECT_EQ(counting.count(e.call), e.count) << e.call;
    }
    // Capability code 1 is GL_BLEND, and the rows switch it on the live context. A direct call
    // turns it off whatever row ran last, as no cache is left to skip it.
    ENGINE_GL(glDisable, GL_BLEND);
}

ENGINE_GL_INSTANTIATE(GlStateCacheTest);

// Every code of the stream's tables against the GL value it must reach, as the
// calls a recording layer sees; codes outside a table reach no GL call (or 0 where
// the table is read directly). Scripts can set these codes, so each row counts.
TEST(GlCodeTables, EveryStreamCodeReachesItsGlValue) {
    // The recorder replaces the GL table for the whole test, so no context is needed and arguments
    // can be compared as numbers.
    RecordingLayer recording(2);
    // Returns the arguments of the latest call of that name and then empties the recording, so the
    // next lookup sees only what was called since. An empty result means that no such call was
    // made.
    auto lastArgs = [&](const char* name) {
        std::vector<int64_t> args;
        const std::vector<RecordingLayer::Call> calls = recording.callsOf(name);
        if (!calls.empty())
            for (size_t i = 0; i < calls.back().args.size(); ++i) args.push_back(calls.back().arg(i));
        recording.clear();
        return args;
    };
    using Args = std::vector<int64_t>;

    // The index is the stream's code. The order is not GL's own: code 2 is GL_GREATER (0x204),
    // while GL_NEVER + 2 would be 0x202, GL_EQUAL, so the codes need a table and not an offset.
    const GLenum tests[] = {GL_NEVER, GL_LESS, GL_GREATER, GL_LEQUAL, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
    for (int code = 0; code < 8; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(GlStateCache::testFunction(code), tests[code]);
        // A temporary cache for each code, so that no remembered value can hold the call back.
        GlStateCache().depthFunc(code);
        EXPECT_EQ(lastArgs("glDepthFunc"), Args{tests[code]});
    }
    // The codes just outside both ends. No comparison function has the value 0, so here 0 clearly
    // means unknown.
    EXPECT_EQ(GlStateCache::testFunction(-1), 0u);
    EXPECT_EQ(GlStateCache::testFunction(8), 0u);

    const GLenum factors[] = {GL_ZERO,      GL_ONE,
                              GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                              GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                              GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                              GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
    for (int code = 0; code < 10; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(GlStateCache::blendFactor(code), factors[code]);
        // Each factor in both places: a source and a destination swapped would show.
        GlStateCache().blendFunc(code, 9 - code);
        // Code 6 is paired with 9 - 6 = 3, which expects GL_SRC_ALPHA and GL_ONE_MINUS_SRC_COLOR.
        // As 9 is odd, a code is never paired with itself.
        EXPECT_EQ(lastArgs("glBlendFunc"), (Args{factors[code], factors[9 - code]}));
    }
    // GL_ZERO is also 0, so for factors the answer to an unknown code equals the answer to code 0.
    EXPECT_EQ(GlStateCache::blendFactor(-1), 0u);
    EXPECT_EQ(GlStateCache::blendFactor(10), 0u);

    // Only codes 0 to 3 have a GL capability here; the call count table covers 4 to 6, which reach
    // no GL.
    const GLenum capabilities[] = {GL_DEPTH_TEST, GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE};
    for (int code = 0; code < 4; ++code) {
        SCOPED_TRACE(code);
        GlStateCache().setCapability(code, true);
        EXPECT_EQ(lastArgs("glEnable"), Args{capabilities[code]});
    }

    // One table serves both kinds of draw, so each code goes through drawArrays and drawElements.
    const GLenum primitives[] = {GL_LINE_STRIP,   GL_LINE_LOOP, GL_LINES, GL_TRIANGLE_STRIP,
                                 GL_TRIANGLE_FAN, GL_TRIANGLES, GL_POINTS};
    for (int code = 0; code < 7; ++code) {
        SCOPED_TRACE(code);
        render_records::DrawArrays arrays;
        arrays.primitive = code;
        arrays.count = 3;
        gl::drawArrays(arrays);
        EXPECT_EQ(lastArgs("glDrawArrays"), (Args{primitives[code], 0, 3}));
        render_records::DrawElements elements{};
        // The low four bits hold the primitive and the bits above them the index width in bytes.
        // The shift binds tighter than the or: code 5 with width 2 is 5 | 32 = 37, or 0x25.
        elements.primitiveAndWidth = uint8_t(code | 2 << 4);
        elements.count = 6;
        gl::drawElements(elements);
        EXPECT_EQ(lastArgs("glDrawElements"), (Args{primitives[code], 6, GL_UNSIGNED_SHORT, 0}));
    }
    // 7 is the first code past the table. The draw must be dropped whole, not made with a mode of
    // 0, which GL would take as GL_POINTS.
    render_records::DrawArrays outside;
    outside.primitive = 7;
    gl::drawArrays(outside);
    EXPECT_EQ(lastArgs("glDrawArrays"), Args{});
    const std::pair<uint32_t, GLenum> widths[] = {{1, GL_UNSIGNED_BYTE}, {2, GL_UNSIGNED_SHORT}, {4, GL_UNSIGNED_INT}};
    for (auto [width, type] : widths) {
        render_records::DrawElements elements{};
        elements.primitiveAndWidth = uint8_t(5 | width << 4);
        gl::drawElements(elements);
        // Argument 2 is the index type. The checked at() throws if no call was recorded, so a
        // missing draw fails the test instead of reading past the end.
        EXPECT_EQ(lastArgs("glDrawElements").at(2), int64_t(type)) << width;
    }

    const GLenum components[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT,
                                 GL_INT,  GL_UNSIGNED_INT,  GL_FLOAT};
    for (uint32_t code = 0; code < 7; ++code) EXPECT_EQ(gl::componentType(code), components[code]) << code;
    // Unlike the other tables, this one answers an unknown code with GL_FLOAT and not with 0.
    EXPECT_EQ(gl::componentType(7), GLenum(GL_FLOAT));

    for (auto [mode, wrap] : {std::pair{0, GL_CLAMP_TO_EDGE}, std::pair{1, GL_REPEAT}}) {
        gl::setTextureWrap(mode);
        // One call for each axis; both must get the same mode.
        EXPECT_EQ(recording.callsOf("glTexParameteri").size(), 2u) << mode;
        for (const auto& call : recording.callsOf("glTexParameteri")) EXPECT_EQ(call.arg(2), int64_t(wrap)) << mode;
        recording.clear();
    }
    gl::setTextureWrap(2);
    EXPECT_TRUE(recording.calls().empty());

    const GLenum minifying[] = {GL_NEAREST,
                                GL_LINEAR,
                                GL_NEAREST_MIPMAP_NEAREST,
                                GL_LINEAR_MIPMAP_NEAREST,
                                GL_NEAREST_MIPMAP_LINEAR,
                                GL_LINEAR_MIPMAP_LINEAR};
    for (int filter = 0; filter < 6; ++filter) {
        SCOPED_TRACE(filter);
        gl::setTextureFilter(filter);
        const auto calls = recording.callsOf("glTexParameteri");
        // The lines below index both calls, so the test has to stop here if one is missing.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].arg(1), int64_t(GL_TEXTURE_MIN_FILTER));
        EXPECT_EQ(calls[0].arg(2), int64_t(minifying[filter]));
        // Magnifying uses no mipmaps, so only the texel half of the filter is left. Odd codes are
        // the linear ones: 3 is GL_LINEAR_MIPMAP_NEAREST and magnifies with GL_LINEAR, 4 is
        // GL_NEAREST_MIPMAP_LINEAR and magnifies with GL_NEAREST.
        EXPECT_EQ(calls[1].arg(2), int64_t(filter % 2 ? GL_LINEAR : GL_NEAREST));
        recording.clear();
    }
    gl::setTextureFilter(6);
    EXPECT_TRUE(recording.calls().empty());
}

// The renderer of OpenGL ES `version` (1 or 2), over whatever layer is installed.
std::unique_ptr<renderer::Renderer> rendererOfVersion(int version) {
    // The key has to be set before the renderer is created. DeviceInfo is shared, so the value
    // outlives this call and the tests that use it set the key to 1 at their end.
    DeviceInfo::instance().set("opengl.version.major", version);
    return renderer::createRenderer();
}

// Culling through each renderer's execution of command 16: the faces by code, and
// a code outside the table turns culling on without naming a face.
TEST(GlCodeTables, CullFaceCodesOnBothRenderers) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        RecordingLayer recording(version);
        std::unique_ptr<renderer::Renderer> made = rendererOfVersion(version);
        ASSERT_TRUE(made);
        // An empty list expects no glCullFace at all, for a code past either end of the table.
        const std::pair<int32_t, std::vector<int64_t>> rows[] = {
            {0, {GL_FRONT}}, {1, {GL_BACK}}, {2, {GL_FRONT_AND_BACK}}, {3, {}}, {-1, {}}};
        for (const auto& [code, faces] : rows) {
            RenderBatch batch;
            batch.pushCullFace(code);
            // Drops what creating the renderer and the earlier rows recorded, so only this batch
            // is looked at.
            recording.clear();
            made->render(batch);
            std::vector<int64_t> named;
            for (const auto& call : recording.callsOf("glCullFace")) named.push_back(call.arg(0));
            EXPECT_EQ(named, faces) << code;
        }
    }
    DeviceInfo::instance().set("opengl.version.major", 1);
}

// GL unbinds a name it deletes and may hand it out again: a binding the cache kept
// across batches (the framebuffer's) must be made again for the new object of that
// name, and one made outside (the view's framebuffer 0) is taken as made.
TEST(GlStateCacheNames, ADeletedFramebufferNameIsBoundAgainAndAnOutsideBindIsKnown) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        RecordingLayer recording(version);
        std::unique_ptr<renderer::Renderer> made = rendererOfVersion(version);
        ASSERT_TRUE(made);
        const char* bind = version == 1 ? "glBindFramebufferOES" : "glBindFramebuffer";
        const gl::ObjectKind kind = version == 1 ? gl::ObjectKind::FramebufferOES : gl::ObjectKind::Framebuffer;
        RenderBatch batch;
        // The same batch is rendered three times below; rendering does not use it up.
        batch.pushBindFramebuffer(5);
        made->render(batch);
        made->render(batch);
        EXPECT_EQ(recording.callsOf(bind).size(), 1u) << "the binding is kept across batches";
        gl::deleteObject(kind, 5);
        made->render(batch);
        // The count runs on from the check above: one bind from before the deletion and one after
        // it.
        EXPECT_EQ(recording.callsOf(bind).size(), 2u) << "name 5 was deleted and is another framebuffer now";
        gl::bindFramebuffer(0);
        batch.reset();
        batch.pushBindFramebuffer(0);
        // Cleared after the outside bind, so a call made by that bind cannot be taken for the
        // renderer's.
        recording.clear();
        made->render(batch);
        EXPECT_EQ(recording.callsOf(bind).size(), 0u) << "framebuffer 0 was bound outside the renderer";
    }
    DeviceInfo::instance().set("opengl.version.major", 1);
}

}  // namespace engine::es1_tests
