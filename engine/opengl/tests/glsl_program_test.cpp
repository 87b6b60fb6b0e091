// GLSL stages and programs: source building, compiling, linking with reflection,
// sharing by URI, deferred deletion, and rebuilding after a lost context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es20_fixture.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

namespace engine {
namespace {

using engine::testing::LogCapture;
using gl::testing::CountingLayer;
using gl::testing::Pixels;

// ---- source building: text only ----

TEST(GlslSource, BuildsDefinesAfterTheVersionLine) {
    // Without an expected text the source must be refused, and the log must then name the file.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> defines;
        std::optional<std::string> expected;
    };
    // Defines go in behind the version text, followed by a line directive holding the number of
    // lines in front of the version line: 0 when it is first, 1 after one empty line, however many
    // defines there are. The rest of the source keeps the version line's own line break, which is
    // the blank line before main. A break inside a define would start a source line of its own,
    // here an #error, so such defines are refused.
    const Case cases[] = {
        {"two defines after the version",
         "#version 100\nvoid main(){}",
         {"A", "B 2"},
         "#version 100\n#define A\n#define B 2\n#line 0\n\nvoid main(){}"},
        {"one define: the same line directive",
         "#version 100\nvoid main(){}",
         {"A"},
         "#version 100\n#define A\n#line 0\n\nvoid main(){}"},
        {"an empty first line stays in front",
         "\n#version 100\nvoid main(){}",
         {"A"},
         "\n#version 100\n#define A\n#line 1\n\nvoid main(){}"},
        {"no version line: defines in front, no directive", "void main(){}\n", {"X"}, "#define X\nvoid main(){}\n"},
        {"a version after a comment is not the version line",
         "// c\n#version 100\n",
         {"X"},
         "#define X\n// c\n#version 100\n"},
        {"no defines: unchanged", "#version 100\nvoid main(){}", {}, "#version 100\nvoid main(){}"},
        {"a define with a line break is refused", "void main(){}", {"A\n#error"}, std::nullopt},
        {"a define with a carriage return is refused", "#version 100\n", {"A\r#error"}, std::nullopt},
    };
    auto& loader = OpenGLES20ResourceLoader::instance();
    for (const Case& c : cases) {
        // One capture for each case, so that a message from an earlier refusal cannot satisfy a
        // later one.
        LogCapture log;
        EXPECT_EQ(loader.buildSourceText(c.text, c.defines, URI("test://a.frag")), c.expected) << c.what;
        if (!c.expected) {
            EXPECT_TRUE(log.contains("'test://a.frag'")) << c.what << ": " << log.joined();
        }
    }
}

// buildSource reads the file itself, where buildSourceText gets the text handed in. A missing and
// an empty file share one message.
TEST(GlslSource, MissingFileFailsNamingIt) {
    LogCapture log;
    EXPECT_FALSE(OpenGLES20ResourceLoader::instance().buildSource(URI("nowhere://x.vert"), {"A"}));
    EXPECT_TRUE(log.contains("'nowhere://x.vert' is missing or empty")) << log.joined();
}

// ---- on a live ES 2 context ----

class GlslProgram : public engine::testing::Es20Fixture {
protected:
    // A triangle over the left half of a 16x16 target through the solid program.
    Pixels drawSolid(OpenGLES20GPUProgram& solid) {
        // The program must be linked and hold both uniforms, since their entries are used
        // unchecked. They are looked up on every call, so the helper also works after a relink
        // that moved the locations.
        beginTarget(16, 16);
        const auto* mvp = findUniform(solid, "model_view_projection_mx");
        const auto* color = findUniform(solid, "global_color");
        const GLint position = ENGINE_GL(glGetAttribLocation, solid.name, "v_position");
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // With the identity matrix these are clip coordinates: corners (-1, -1), (-1, 1) and (0,
        // -1). On 16 pixels x = 0 falls at column 8, so columns 8 to 15 stay clear.
        static const float kTriangle[] = {-1, -1, 0, 1, -1, 1, 0, 1, 0, -1, 0, 1};
        ENGINE_GL(glUseProgram, solid.name);
        ENGINE_GL(glUniformMatrix4fv, mvp->location, 1, GL_FALSE, kIdentity);
        ENGINE_GL(glUniform4f, color->location, 1, 0, 0, 1);
        ENGINE_GL(glEnableVertexAttribArray, GLuint(position));
        // The last argument is read as a client address only while no buffer is bound to
        // GL_ARRAY_BUFFER; with one bound, GL would take it as an offset into that buffer.
        ENGINE_GL(glVertexAttribPointer, GLuint(position), 4, GL_FLOAT, GL_FALSE, 0, kTriangle);
        ENGINE_GL(glDrawArrays, GL_TRIANGLES, 0, 3);
        // In ES 2.0 the enabled arrays belong to the context and not to the program, so an array
        // left on would be read by later draws too.
        ENGINE_GL(glDisableVertexAttribArray, GLuint(position));
        // GL only marks a program for deletion while it is in use, so it is released here, before
        // a test suspends or drops it.
        ENGINE_GL(glUseProgram, 0);
        return readPixels(0, 0, 16, 16);
    }
};

// Version 2 alone, because ES 1.1 has no shader calls.
INSTANTIATE_TEST_SUITE_P(ES, GlslProgram, ::testing::Values(2), gl::testing::apiVersionName);

// A failed compile must leave nothing behind: no resource under the shared URI, no GL shader and
// no memory of the failure.
TEST_P(GlslProgram, SyntaxErrorFailsWithTheCompilerTextAndIsTriedAgain) {
    {
        LogCapture log;
        EXPECT_FALSE(shader("test://broken.frag"));
        EXPECT_TRUE(log.contains("error:")) << log.joined();
        EXPECT_TRUE(log.contains("'test://broken.frag?defines='")) << log.joined();
        EXPECT_TRUE(log.contains("Resources::load - Unable to load 'test://broken.frag'")) << log.joined();
    }
    // The lookup uses the full shared name with its empty define list, the name under which a
    // compiled stage would be found.
    EXPECT_FALSE(Resources::get().getLookup()(URI("test://broken.frag?defines=")));
    // Nothing recorded as failed: the second request compiles again.
    CountingLayer counts;
    LogCapture log;
    EXPECT_FALSE(shader("test://broken.frag"));
    EXPECT_EQ(counts.count("glCompileShader"), 1);
    // The shader object made for the failed compile is deleted within the same request, so
    // repeated failures do not pile up objects.
    EXPECT_EQ(counts.count("glDeleteShader"), 1);
    EXPECT_TRUE(log.contains("error:"));
}

TEST_P(GlslProgram, VaryingMismatchFailsAndTheProgramIsDeletedThroughTheDeferredCalls) {
    // Each stage compiles on its own; the mismatch between them shows only when they are linked.
    auto vertex = shader("test://solid.vert");
    auto fragment = shader("test://mismatch.frag");
    ASSERT_TRUE(vertex && fragment);
    CountingLayer counts;
    LogCapture log;
    EXPECT_FALSE(program(vertex, fragment));
    EXPECT_TRUE(
        log.contains("OpenGLES20ResourceLoader::load - ERROR - Unable to link vertex shader "
                     "(test://solid.vert?defines=) and fragment shader(test://mismatch.frag?defines=)"))
        << log.joined();
    // Dropping the failed program only queues its deletion. The GL call comes when the deferred
    // calls run, so the count goes from 0 to 1 across runDeferred.
    EXPECT_EQ(counts.count("glDeleteProgram"), 0);
    Resources::get().runDeferred();
    EXPECT_EQ(counts.count("glDeleteProgram"), 1);
}

// A sampler's uniforms with the endings _mx and _is_valid are folded into the sampler's own entry
// as locations, and are not listed as uniforms themselves.
TEST_P(GlslProgram, ReflectsSamplersWithTheirPartners) {
    LogCapture log;
    auto textured = program("test://textured.vert", "test://sampler.frag", true);
    ASSERT_TRUE(textured) << log.joined();
    EXPECT_TRUE(textured->isValid());
    const auto* sampler = findUniform(*textured, "diffuse_texture");
    ASSERT_TRUE(sampler);
    EXPECT_EQ(sampler->usage, 4);
    EXPECT_EQ(sampler->valueType, ValueSampler2D);
    EXPECT_EQ(sampler->location, ENGINE_GL(glGetUniformLocation, textured->name, "diffuse_texture"));
    EXPECT_EQ(sampler->linkedMatrixLocation, ENGINE_GL(glGetUniformLocation, textured->name, "diffuse_texture_mx"));
    EXPECT_EQ(sampler->linkedValidLocation,
              ENGINE_GL(glGetUniformLocation, textured->name, "diffuse_texture_is_valid"));
    // GL answers -1 for a name it does not know, so the equalities above would also hold if both
    // sides had found nothing. These two lines rule that out.
    EXPECT_NE(sampler->linkedMatrixLocation, -1);
    EXPECT_NE(sampler->linkedValidLocation, -1);
    EXPECT_FALSE(findUniform(*textured, "diffuse_texture_mx"));
    EXPECT_FALSE(findUniform(*textured, "diffuse_texture_is_valid"));
    // Four uniforms are active, but two of them are the sampler's partners, which leaves the
    // sampler and the matrix.
    EXPECT_EQ(textured->uniforms.size(), 2u);  // and model_view_projection_mx
    EXPECT_TRUE(log.contains("    Uniform:   diffuse_texture_mx, type: m4f, linked(diffuse_texture)"));
    ASSERT_EQ(textured->attributes.size(), 2u);
    // GL promises no order for active attributes, so each is checked by its usage and not by its
    // place.
    for (const auto& attribute : textured->attributes) {
        EXPECT_TRUE(attribute.usage == 1 || attribute.usage == 4);
        EXPECT_EQ(attribute.valueType, attribute.usage == 1 ? ValueV4f : ValueV2f);
        EXPECT_EQ(attribute.arraySize, 1);
        EXPECT_GE(attribute.location, 0);
    }

    // Emptied so that the warning below can only come from the second program.
    log.clear();
    // Here the partner has the right name but is a float. It is not linked: the sampler keeps -1,
    // a warning says why, and the uniform stays in the list as an ordinary one.
    auto floatMatrix = program("test://textured.vert", "test://sampler_float_mx.frag");
    ASSERT_TRUE(floatMatrix);
    EXPECT_TRUE(
        log.contains("OpenGLES20GPUProgram::attachAndLink - WARNING - 'diffuse_texture_mx' qualifies as a "
                     "linked matrix uniform for a texture sampler, but 'f32' is not a matrix type"))
        << log.joined();
    EXPECT_EQ(findUniform(*floatMatrix, "diffuse_texture")->linkedMatrixLocation, -1);
    const auto* own = findUniform(*floatMatrix, "diffuse_texture_mx");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->valueType, ValueF32);
    EXPECT_EQ(own->usage, 5);
}

TEST_P(GlslProgram, ReflectsAnArrayOfVectorsUnderItsBareName) {
    auto colors = program("test://colors.vert", "test://colors.frag");
    ASSERT_TRUE(colors);
    // GL names an array by its first element, as colors[0]. The reflection drops the index, so
    // lookup and hash use the bare name, while the location is still that of element 0.
    const auto* array = findUniform(*colors, "colors");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->valueType, ValueV4fArray);
    EXPECT_EQ(array->arraySize, 8);
    EXPECT_EQ(array->usage, 18);
    EXPECT_EQ(array->nameHash, renderer::hashString("colors"));
    EXPECT_EQ(array->location, ENGINE_GL(glGetUniformLocation, colors->name, "colors[0]"));
    // It is enough that one attribute matches, because their order is not fixed.
    bool custom = false;
    for (const auto& attribute : colors->attributes) custom |= attribute.usage == 9 && attribute.valueType == ValueF32;
    EXPECT_TRUE(custom);
}

// A stage is shared under its file plus the define list, and a program by its pair of stages, so
// equal requests return the same object and different defines give another.
TEST_P(GlslProgram, ShadersAreSharedByFileAndDefines) {
    auto plain = shader("test://solid.vert");
    auto defined = shader("test://solid.vert", {"A", "B 2"});
    auto again = shader("test://solid.vert", {"A", "B 2"});
    ASSERT_TRUE(plain && defined);
    EXPECT_NE(plain, defined);
    EXPECT_EQ(defined, again);
    // The defines are joined with a bar in the order given; without defines the query stays, with
    // an empty list.
    EXPECT_EQ(defined->getUri().toString(), "test://solid.vert?defines=A|B 2");
    EXPECT_EQ(plain->getUri().toString(), "test://solid.vert?defines=");
    EXPECT_EQ(defined->defines, (std::vector<std::string>{"A", "B 2"}));
    EXPECT_EQ(defined->sourceURI->toString(), "test://solid.vert");

    auto first = program(plain, shader("test://solid.frag"));
    auto second = program(plain, shader("test://solid.frag"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // A program comes from two stages and not from one file, so it gets a made-up URI under the
    // instance scheme.
    EXPECT_EQ(first->getUri().scheme, "instance");
    EXPECT_EQ(first->getUri().path.rfind("es20program/", 0), 0u);
    // The program holds its stages as dependencies, which ties the vertex stage to it.
    EXPECT_TRUE(first->hasDependency(plain.get()));

    RenderBatch batch;
    // Binding is written into the batch, and the entry takes 8 by the batch's own count.
    first->bind(*first, batch);
    EXPECT_EQ(batch.used(), 8u);
}

TEST_P(GlslProgram, StagesFromExtensionAndOptions) {
    // The context reads as an ES 2.0 device.
    EXPECT_EQ(DeviceInfo::instance().getInt("opengl.version.major"), 2);
    EXPECT_EQ(DeviceInfo::instance().getInt("opengl.version.minor"), 0);
    auto glsl = shader("test://plain.glsl");
    ASSERT_TRUE(glsl);
    // This extension names neither stage, and the shader loads as a fragment shader.
    EXPECT_EQ(glsl->stage, OpenGLShader::Fragment);

    struct Case {
        const char* what;
        int32_t stage;
        const char* entryPoint;
        const char* message;
    };
    // Stage and entry point given in the options count even though the file's extension says
    // vertex: both cases load a valid vertex file and must still fail.
    const Case cases[] = {
        {"undecided stage", 2, nullptr,
         "OpenGLES20ShaderLoader::load - 'test://solid.vert' resolves to an unknown "
         "shader type"},
        {"other entry point", 0, "start",
         "OpenGLES20ShaderLoader::load - 'test://solid.vert', 'start' is an invalid name for the program entry "
         "point, only 'main' is supported"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        OpenGLShaderOptions options;
        options.stage = c.stage;
        options.entryPoint = c.entryPoint;
        // The options are passed by address, so they have to live until load returns.
        EXPECT_FALSE(Resources::get().load(URI("test://solid.vert"), OptionValue(&options))) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what << ": " << log.joined();
    }

    LogCapture log;
    auto fragment = shader("test://solid.frag");
    // A good fragment shader in both places: only the vertex place is wrong, so the message must
    // be about that one.
    EXPECT_FALSE(program(fragment, fragment));
    EXPECT_TRUE(
        log.contains("OpenGLES20ResourceLoader::load - ERROR - No vertex shader or shader is not of correct "
                     "type"));
    EXPECT_FALSE(program(shader("test://solid.vert"), nullptr));
    EXPECT_TRUE(
        log.contains("OpenGLES20ResourceLoader::load - ERROR - No fragment shader or shader is not of "
                     "correct type"));
    // A program cannot be loaded from a URI alone, because its stages are named only in the
    // options.
    EXPECT_FALSE(Resources::get().load(GPUProgramResource::emptyUri()));
    EXPECT_TRUE(log.contains("No OpenGLGPUProgramOptions provided for loading a OpenGLES20GPUProgram"));
}

TEST_P(GlslProgram, ALostContextRebuildsStagesAndProgramsWithEqualReflection) {
    // This key makes suspending drop the GL objects, so it must be set before suspendAll; without
    // it suspending leaves them alone.
    DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    auto solid = program("test://solid.vert", "test://solid.frag");
    ASSERT_TRUE(solid);
    const Pixels before = drawSolid(*solid);
    // In row 8 the slanted edge lies near x = -0.5, about column 4, so column 2 is inside the
    // triangle and column 13 far outside.
    EXPECT_EQ(before.word(2, 8), 0xFF0000FFu);
    EXPECT_EQ(before.word(13, 8), 0u);
    // Copies, because resuming rebuilds the lists inside the same program object.
    const auto uniforms = solid->uniforms;
    const auto attributes = solid->attributes;

    CountingLayer counts;
    Resources::get().suspendAll();
    EXPECT_EQ(solid->name, 0u);
    EXPECT_EQ(solid->vertexShader->name, 0u);
    // One program and its two stages go at suspend, and the same numbers are created again at
    // resume.
    EXPECT_EQ(counts.count("glDeleteProgram"), 1);
    EXPECT_EQ(counts.count("glDeleteShader"), 2);
    Resources::get().resumeAll();
    EXPECT_EQ(counts.count("glCreateProgram"), 1);
    EXPECT_EQ(counts.count("glCreateShader"), 2);
    // Starts as false, so a query that writes nothing cannot pass for a successful link.
    GLint linked = GL_FALSE;
    ENGINE_GL(glGetProgramiv, solid->name, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_TRUE(solid->isValid());
    // Equal sizes are required before the loop indexes both lists. Names and usages are compared
    // but not locations, which GL may assign anew at each link.
    ASSERT_EQ(solid->uniforms.size(), uniforms.size());
    for (size_t i = 0; i < uniforms.size(); ++i) {
        EXPECT_EQ(solid->uniforms[i].name, uniforms[i].name);
        EXPECT_EQ(solid->uniforms[i].usage, uniforms[i].usage);
    }
    ASSERT_EQ(solid->attributes.size(), attributes.size());
    EXPECT_EQ(solid->attributes[0].usage, attributes[0].usage);
    // Tolerance 0: the rebuilt program must draw exactly the same pixels.
    EXPECT_TRUE(gl::testing::imagesMatch(drawSolid(*solid), before, 0, "glsl_resume"));
}

TEST_P(GlslProgram, AFailedRelinkAfterResumeLeavesTheProgramInvalid) {
    DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    auto solid = program("test://solid.vert", "test://solid.frag");
    ASSERT_TRUE(solid);
    Resources::get().suspendAll();
    // Written between suspend and resume, because resuming reads the stage's file again. The
    // assignment without a value is a syntax error, so the fragment stage cannot compile.
    write("solid.frag", "precision mediump float; void main() { gl_FragColor = ; }\n");
    LogCapture log;
    Resources::get().resumeAll();
    EXPECT_EQ(solid->fragmentShader->name, 0u);
    // The program object itself survives for those who hold it. They can tell from isValid that it
    // must not be used, and infoLog keeps the reason.
    EXPECT_FALSE(solid->isValid());
    EXPECT_FALSE(solid->infoLog.empty());
    EXPECT_TRUE(log.contains("did not link again")) << log.joined();
}

// The key for a lost context is not set here, so suspend and resume must make no GL call at all
// and the program keeps its name.
TEST_P(GlslProgram, WithoutContextLossSuspendKeepsEverything) {
    auto solid = program("test://solid.vert", "test://solid.frag");
    ASSERT_TRUE(solid);
    const GLuint name = solid->name;
    CountingLayer counts;
    Resources::get().suspendAll();
    Resources::get().resumeAll();
    EXPECT_EQ(solid->name, name);
    EXPECT_EQ(counts.total(), 0);
}

}  // namespace
}  // namespace engine
