// What keeps a shader of the wrong kind from reaching the driver: no shader loads
// on an ES 1.1 context (which has no shader entry points), a stage file is never
// compiled as the other stage, and a program links only a vertex and a fragment
// shader in their own slots.
#include <gtest/gtest.h>

#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es20_fixture.h"
#include "engine/renderer/shader_material_builder.h"

namespace engine {
namespace {

using engine::testing::LogCapture;
using gl::testing::CountingLayer;

class ShaderStageGuardEs1 : public engine::testing::Es20Fixture {};
INSTANTIATE_TEST_SUITE_P(ES, ShaderStageGuardEs1, ::testing::Values(1), gl::testing::apiVersionName);

class ShaderStageGuard : public engine::testing::Es20Fixture {};
INSTANTIATE_TEST_SUITE_P(ES, ShaderStageGuard, ::testing::Values(2), gl::testing::apiVersionName);

TEST_P(ShaderStageGuardEs1, ShadersAndBuiltProgramsAreRefusedWithOneLineNamingTheFile) {
    for (const char* file : {"test://solid.vert", "test://solid.frag", "test://plain.glsl"}) {
        LogCapture log;
        EXPECT_FALSE(Resources::get().load(URI(file))) << file;
        EXPECT_TRUE(log.contains(std::string("'") + file + "' needs an OpenGL ES 2.0 context; this one is ES 1"))
            << log.joined();
    }
    // The script class's way in: the builder refuses before any stage is requested.
    std::unique_ptr<ShaderMaterialBuilder> builder = makeShaderMaterialBuilder();
    ASSERT_TRUE(builder);
    CountingLayer counts;
    LogCapture log;
    EXPECT_FALSE(builder->loadGPUProgram(URI("test://solid.vert"), {}, URI("test://solid.frag"), {}, false));
    EXPECT_TRUE(log.contains("'test://solid.vert' and 'test://solid.frag' need an OpenGL ES 2.0 context"))
        << log.joined();
    EXPECT_EQ(log.lines().size(), 1u) << log.joined();
    EXPECT_EQ(counts.total(), 0);
}

// An entry point the context lacks is null in its table: the call is skipped with
// a line naming it, and answers 0, where it used to jump through null.
TEST_P(ShaderStageGuardEs1, ACallTheContextLacksIsNamedNotMade) {
    ASSERT_EQ(gl::api().glCreateShader, nullptr);
    LogCapture log;
    EXPECT_EQ(ENGINE_GL(glCreateShader, GL_VERTEX_SHADER), 0u);
    ENGINE_GL(glDeleteShader, 7);
    EXPECT_TRUE(log.contains("glCreateShader(GL_VERTEX_SHADER) is not available on this context (ES 1)"))
        << log.joined();
    EXPECT_TRUE(log.contains("glDeleteShader(7) is not available")) << log.joined();
}

// A fragment file in the vertex slot and a vertex file in the fragment slot: each
// is refused before it is compiled, nothing is cached under the wrong stage, and
// the right pair then links in the same process.
TEST_P(ShaderStageGuard, SwappedStagesAreRefusedAndTheRightProgramThenLinks) {
    std::unique_ptr<ShaderMaterialBuilder> builder = makeShaderMaterialBuilder();
    ASSERT_TRUE(builder);
    {
        CountingLayer counts;
        LogCapture log;
        EXPECT_FALSE(builder->loadGPUProgram(URI("test://solid.frag"), {}, URI("test://solid.vert"), {}, false));
        EXPECT_TRUE(log.contains("'test://solid.frag' is a fragment shader file, requested as the vertex stage"))
            << log.joined();
        EXPECT_EQ(counts.count("glCompileShader"), 0);
        EXPECT_EQ(counts.count("glAttachShader"), 0);
    }
    EXPECT_FALSE(shader("test://solid.vert", {}, OpenGLShader::Fragment));
    auto program = OpenGLES20GPUProgram::fastCastShared(
        builder->loadGPUProgram(URI("test://solid.vert"), {}, URI("test://solid.frag"), {}, false));
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->isValid());
    EXPECT_TRUE(findUniform(*program, "global_color"));
}

// A ".glsl" file fixes no stage: loaded as each, it makes two shaders, keyed apart.
TEST_P(ShaderStageGuard, OneGlslFileAsBothStagesIsTwoShaders) {
    write("both.glsl", "void main() {}\n");
    auto asFragment = shader("test://both.glsl");
    auto asVertex = shader("test://both.glsl", {}, OpenGLShader::Vertex);
    ASSERT_TRUE(asFragment && asVertex);
    EXPECT_NE(asFragment, asVertex);
    EXPECT_EQ(asFragment->stage, OpenGLShader::Fragment);
    EXPECT_EQ(asVertex->stage, OpenGLShader::Vertex);
    EXPECT_EQ(asFragment->getUri().toString(), "test://both.glsl?defines=");
    EXPECT_EQ(asVertex->getUri().toString(), "test://both.glsl?stage=vertex&defines=");
    EXPECT_EQ(shader("test://both.glsl", {}, OpenGLShader::Vertex), asVertex);
}

// The last guard, for programs relinked on resume: nothing is attached unless each
// slot holds a compiled shader of its own stage.
TEST_P(ShaderStageGuard, LinkingASwappedPairAttachesNothing) {
    auto vertex = shader("test://solid.vert");
    auto fragment = shader("test://solid.frag");
    ASSERT_TRUE(vertex && fragment);
    OpenGLES20GPUProgram program(&OpenGLES20ResourceLoader::instance(), URI("instance", "es20program/test"));
    program.name = ENGINE_GL(glCreateProgram);
    CountingLayer counts;
    EXPECT_FALSE(program.attachAndLink(false, fragment.get(), vertex.get()));
    EXPECT_FALSE(program.attachAndLink(false, vertex.get(), nullptr));
    EXPECT_EQ(counts.count("glAttachShader"), 0);
    EXPECT_EQ(counts.count("glLinkProgram"), 0);
    EXPECT_NE(program.infoLog.find("the fragment slot no shader"), std::string::npos) << program.infoLog;
    EXPECT_TRUE(program.attachAndLink(false, vertex.get(), fragment.get())) << program.infoLog;
}

}  // namespace
}  // namespace engine
