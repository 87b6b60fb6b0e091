#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/testing/gl_layers.h"

namespace engine::gl {
namespace {

using engine::testing::LogCapture;
using testing::CountingLayer;
using testing::RecordingLayer;

// ---- The table on a live context ----

class GlCallLayer : public testing::GlTest {};

// Each entry point is there exactly when the context's version or extensions
// offer it: ES 1.1 has the fixed-function calls and not the shader calls, ES 2.0
// the reverse, and extension calls follow GL_EXTENSIONS.
TEST_P(GlCallLayer, TableHoldsWhatTheContextOffers) {
    const Functions& table = api();
    EXPECT_EQ(table.apiVersion, apiVersion());
    int present = 0;
    for (size_t i = 0; i < kEntryPointCount; ++i) {
        const std::string where = entryPointAvailability(i);
        const bool has = *entryPointSlot(const_cast<Functions&>(table), i) != nullptr;
        bool expected;
        if (where.empty())
            expected = true;
        else if (where == "es1")
            expected = apiVersion() == 1;
        else if (where == "es2")
            expected = apiVersion() == 2;
        else
            expected = (" " + table.extensions + " ").find(" " + where + " ") != std::string::npos;
        EXPECT_EQ(has, expected) << entryPointName(i) << " (" << where << ")";
        present += has;
    }
    std::printf("OpenGL ES %d: %d of %zu entry points present; OES framebuffer %s, point-size array %s\n", apiVersion(),
                present, kEntryPointCount, table.glGenFramebuffersOES ? "yes" : "no",
                table.glPointSizePointerOES ? "yes" : "no");
    if (apiVersion() == 1) {
        // Mesa's ES 1.1 offers the OES framebuffer and mipmap entry points.
        EXPECT_NE(table.glGenerateMipmapOES, nullptr);
    }
}

// In debug builds a failing call is logged with its text and the error's name,
// and the error is consumed so that the next check does not report it again.
TEST_P(GlCallLayer, CheckingMacroReportsTheCallAndTheErrorName) {
    LogCapture log;
    ENGINE_GL(glBindTexture, 0x1234, 0u);
#ifndef NDEBUG
    ASSERT_EQ(log.count("OpenGL - ERROR"), 1u) << log.joined();
    EXPECT_TRUE(log.contains("GL_INVALID_ENUM after glBindTexture(0x1234, 0u)")) << log.joined();
    EXPECT_TRUE(log.contains("gl_call_layer_test.cpp:")) << log.joined();
#endif
    log.clear();
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, 0u);
    EXPECT_EQ(log.count("OpenGL - ERROR"), 0u) << log.joined();
    EXPECT_EQ(takeGLErrors(), "");
}

// The counting layer counts per entry point and still reaches GL: the texture it
// made exists, and the checks' own glGetError calls are not counted.
TEST_P(GlCallLayer, CountingLayerCountsAndForwards) {
    GLuint name = 0;
    {
        CountingLayer counting;
        ENGINE_GL(glGenTextures, 1, &name);
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, name);
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, 0u);
        EXPECT_EQ(counting.count("glGenTextures"), 1);
        EXPECT_EQ(counting.count("glBindTexture"), 2);
        EXPECT_EQ(counting.count("glGetError"), 0);
        EXPECT_EQ(counting.count("noSuchEntryPoint"), 0);
        EXPECT_EQ(counting.total(), 3);
        const GLboolean exists = ENGINE_GL(glIsTexture, name);
        EXPECT_EQ(exists, GL_TRUE);
        counting.reset();
        EXPECT_EQ(counting.total(), 0);
    }
    // The layer is gone: calls reach the context's own table again.
    EXPECT_EQ(api().glGenTextures, checkTable()->glGenTextures);
    ENGINE_GL(glDeleteTextures, 1, &name);
}

ENGINE_GL_INSTANTIATE(GlCallLayer);

// ---- Without a context ----

// The recording layer calls no GL: it keeps each call with its arguments and
// hands out names.
TEST(GlCallLayerRecording, RecordsCallsWithArgumentsAndHandsOutNames) {
    RecordingLayer recording;
    GLuint names[2] = {};
    ENGINE_GL(glGenTextures, 2, names);
    EXPECT_EQ(names[0], 1u);
    EXPECT_EQ(names[1], 2u);
    ENGINE_GL(glBufferData, GL_ARRAY_BUFFER, 100, nullptr, GL_DYNAMIC_DRAW);
    ENGINE_GL(glClearColor, 0.5f, 0, 0, 1);
    GLint value = 7;
    ENGINE_GL(glGetIntegerv, GL_MAX_TEXTURE_SIZE, &value);
    EXPECT_EQ(value, 0);
    const GLenum status = ENGINE_GL(glCheckFramebufferStatus, GL_FRAMEBUFFER);
    EXPECT_EQ(status, static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(recording.text(),
              "glGenTextures(2, ptr)\n"
              "glBufferData(34962, 100, null, 35048)\n"
              "glClearColor(0.5, 0, 0, 1)\n"
              "glGetIntegerv(3379, ptr)\n"
              "glCheckFramebufferStatus(36160)\n");
    ASSERT_EQ(recording.callsOf("glBufferData").size(), 1u);
    EXPECT_EQ(recording.callsOf("glBufferData")[0].arg(1), 100);
}

// Layers nest and unwind: counting over recording counts what is recorded, and
// each destructor puts back the table it found.
TEST(GlCallLayerRecording, LayersNestAndRestore) {
    const Functions* before = &api();
    {
        RecordingLayer recording;
        {
            CountingLayer counting;
            ENGINE_GL(glFlush);
            ENGINE_GL(glFlush);
            EXPECT_EQ(counting.count("glFlush"), 2);
        }
        EXPECT_EQ(recording.callsOf("glFlush").size(), 2u);
    }
    EXPECT_EQ(&api(), before);
}

// With no table installed every call reaches the null table: nothing happens and
// queries answer 0, so code run without a context cannot crash on a null pointer.
TEST(GlCallLayerRecording, NullTableDoesNothing) {
    const Functions* previous = setFunctions(nullptr);
    GLuint name = 99;
    ENGINE_GL(glGenBuffers, 1, &name);
    EXPECT_EQ(name, 99u);
    const GLenum error = ENGINE_GL(glGetError);
    EXPECT_EQ(error, static_cast<GLenum>(GL_NO_ERROR));
    setFunctions(previous);
}

TEST(GlCallLayerRecording, ErrorNames) {
    EXPECT_EQ(errorName(GL_INVALID_VALUE), "GL_INVALID_VALUE");
    EXPECT_EQ(errorName(GL_INVALID_FRAMEBUFFER_OPERATION), "GL_INVALID_FRAMEBUFFER_OPERATION");
    EXPECT_EQ(errorName(0x9999), "GL error 0x9999");
}

// A GLX context tells its version only in GL_VERSION; a desktop context or none
// is no ES context at all.
TEST(WindowPresent, TheVersionTextOfAContextNamesItsEsVersion) {
    const struct {
        const char* text;
        int version;
    } rows[] = {{"OpenGL ES 3.2 Mesa 22.3.6", 3},
                {"OpenGL ES 2.0 Mesa 22.3.6", 2},
                {"OpenGL ES-CM 1.1 Mesa 22.3.6", 1},
                {"4.5 (Compatibility Profile) Mesa 22.3.6", 0},
                {"OpenGL ES", 0},
                {"", 0},
                {nullptr, 0}};
    for (const auto& row : rows) EXPECT_EQ(glesVersionOf(row.text), row.version) << (row.text ? row.text : "null");
}

}  // namespace
}  // namespace engine::gl
