// The shared state cache on a live context behind the counting layer: which
// sequences reach GL and how often.
#include "engine/opengl/gl_state_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/renderer/render_commands.h"

namespace engine::es1_tests {

using gl::GlStateCache;
using gl::testing::CountingLayer;

class GlStateCacheTest : public gl::testing::GlTest {};

TEST_P(GlStateCacheTest, CallCountTable) {
    const char* bindFramebuffer = apiVersion() == 1 ? "glBindFramebufferOES" : "glBindFramebuffer";
    render_records::Clear clearDepth;
    clearDepth.clearDepth = 1;
    clearDepth.depth = 1;
    render_records::Clear clearAll = clearDepth;
    clearAll.clearColor = 1;
    clearAll.clearStencil = 1;
    render_records::Clear clearNothing;

    struct Expect {
        const char* call;
        int count;
    };
    struct Row {
        const char* name;
        std::function<void(GlStateCache&)> run;
        std::vector<Expect> expected;
    };
    const std::vector<Row> rows = {
        {"two equal viewports", [](GlStateCache& c) { c.viewport(0, 0, 64, 32), c.viewport(0, 0, 64, 32); },
         {{"glViewport", 1}}},
        {"two different viewports", [](GlStateCache& c) { c.viewport(0, 0, 64, 32), c.viewport(0, 0, 64, 33); },
         {{"glViewport", 2}}},
        {"scissor is never cached", [](GlStateCache& c) { c.scissor(0, 0, 8, 8), c.scissor(0, 0, 8, 8); },
         {{"glScissor", 2}}},
        {"colour mask is never cached",
         [](GlStateCache& c) { c.colorMask(true, true, true, true), c.colorMask(true, true, true, true); },
         {{"glColorMask", 2}}},
        {"enable twice", [](GlStateCache& c) { c.setCapability(1, true), c.setCapability(1, true); },
         {{"glEnable", 1}, {"glDisable", 0}}},
        {"enable, disable, disable",
         [](GlStateCache& c) { c.setCapability(0, true), c.setCapability(0, false), c.setCapability(0, false); },
         {{"glEnable", 1}, {"glDisable", 1}}},
        {"line stipple, smoothing and wireframe reach no GL",
         [](GlStateCache& c) {
             for (int code : {4, 5, 6}) c.setCapability(code, true), c.setCapability(code, false);
         },
         {{"glEnable", 0}, {"glDisable", 0}}},
        {"depth mask and function twice",
         [](GlStateCache& c) { c.depthMask(false), c.depthFunc(3), c.depthMask(false), c.depthFunc(3); },
         {{"glDepthMask", 1}, {"glDepthFunc", 1}}},
        {"blend function twice, then another",
         [](GlStateCache& c) { c.blendFunc(6, 7), c.blendFunc(6, 7), c.blendFunc(1, 1); }, {{"glBlendFunc", 2}}},
        {"line width twice", [](GlStateCache& c) { c.lineWidth(2), c.lineWidth(2); }, {{"glLineWidth", 1}}},
        {"framebuffer twice", [](GlStateCache& c) { c.bindFramebuffer(0), c.bindFramebuffer(0); },
         {{bindFramebuffer, 1}}},
        {"framebuffer taken as bound", [](GlStateCache& c) { c.assumeFramebuffer(0), c.bindFramebuffer(0); },
         {{bindFramebuffer, 0}}},
        {"array and element buffers twice",
         [](GlStateCache& c) { c.bindArrayBuffer(0), c.bindElementBuffer(0), c.bindArrayBuffer(0), c.bindElementBuffer(0); },
         {{"glBindBuffer", 2}}},
        {"buffers forgotten are bound again",
         [](GlStateCache& c) { c.bindArrayBuffer(0), c.forgetBuffers(), c.bindArrayBuffer(0); }, {{"glBindBuffer", 2}}},
        {"clearing depth turns depth writes on once",
         [&](GlStateCache& c) { c.depthMask(false), c.clear(clearDepth), c.clear(clearDepth); },
         {{"glDepthMask", 2}, {"glClearDepthf", 2}, {"glClear", 2}}},
        {"one clear for all three buffers", [&](GlStateCache& c) { c.clear(clearAll); },
         {{"glClear", 1}, {"glClearColor", 1}, {"glClearStencil", 1}}},
        {"a clear of nothing", [&](GlStateCache& c) { c.clear(clearNothing); }, {{"glClear", 0}}},
        {"everything forgotten calls again",
         [](GlStateCache& c) { c.viewport(0, 0, 4, 4), c.setCapability(1, false), c.forgetAll(), c.viewport(0, 0, 4, 4), c.setCapability(1, false); },
         {{"glViewport", 2}, {"glDisable", 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GlStateCache cache;
        CountingLayer counting;
        row.run(cache);
        for (const Expect& e : row.expected) EXPECT_EQ(counting.count(e.call), e.count) << e.call;
    }
    ENGINE_GL(glDisable, GL_BLEND);
}

TEST_P(GlStateCacheTest, CodesMapToGlValues) {
    EXPECT_EQ(GlStateCache::testFunction(3), GLenum(GL_LEQUAL));
    EXPECT_EQ(GlStateCache::testFunction(8), 0u);
    EXPECT_EQ(GlStateCache::blendFactor(7), GLenum(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(GlStateCache::blendFactor(-1), 0u);
}

ENGINE_GL_INSTANTIATE(GlStateCacheTest);

}  // namespace engine::es1_tests
