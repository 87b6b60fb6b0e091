// "ShaderMaterialBuilder" and "GPUProgramResource" from scripts on a live ES 2.0
// context: programs compiled from shader files with the script's defines, bound to
// passes and committed, and the programs of the committed material drawn.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/test_hooks.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/opengl_es20_renderer.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

namespace engine::testing {
namespace {

constexpr const char* kVertexShader = R"(attribute vec4 v_position;
uniform mat4 model_view_projection_mx;
void main() { gl_Position = model_view_projection_mx * v_position; }
)";
// Red with the define, blue without.
constexpr const char* kFragmentShader = R"(precision mediump float;
void main() {
#ifdef RED
    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);
#else
    gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);
#endif
}
)";

class LuaShaderBuilder : public gl::testing::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // The base setup may skip the test, and the return leaves Lua and the resources untouched.
        // TearDown asks the same question, so it does not shut down what was not started.
        if (IsSkipped()) return;
        // Comes before any script, since the URI of a committed material names the
        // default/transparent preset.
        renderer::defineMaterialPresets();
        files.write("flat.vert", kVertexShader);
        files.write("flat.frag", kFragmentShader);
        lua::testing::useWriteableLuaScheme(files.path());
        ASSERT_TRUE(lua::LuaState::instance().initialize(true));
        L = lua::LuaState::instance().state;
    }
    void TearDown() override {
        if (!IsSkipped()) {
            // The order matters: closing Lua drops what scripts still hold, then the resources are
            // unloaded, then the work that unloading put off is run. The base teardown comes last
            // because GL objects need their context to be deleted.
            lua::LuaState::instance().shutdown();
            Resources::get().unloadAll();
            Resources::get().runDeferred();
            engine::testing::resetProcessWideObjects();
        }
        GlTest::TearDown();
    }
    // The default arguments are evaluated where run is called, so a failing chunk is reported at
    // the line of the test and not at this helper.
    void run(const char* chunk, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        lua::testing::runChunk(L, chunk, file, line);
    }
    std::string errorOf(const char* chunk, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return lua::testing::chunkError(L, chunk, file, line);
    }
    // Shares ownership with the caller, so the material stays alive after its stack slot is
    // popped.
    std::shared_ptr<OpenGLShaderMaterial> material(const char* name) {
        lua_getglobal(L, name);
        std::shared_ptr<Material> held;
        // The type is tested before the value is taken; a global that is not a material leaves the
        // pointer empty for the caller's assertion to catch.
        if (qvlb::Arg<std::shared_ptr<Material>>::test(L, -1)) held = qvlb::Arg<std::shared_ptr<Material>>::get(L, -1);
        lua_pop(L, 1);
        return OpenGLShaderMaterial::fastCastShared(held);
    }
    // The whole surface's colour after the default program of the material's
    // first pass draws a quad over it.
    uint32_t drawnBy(const OpenGLShaderMaterial& built) {
        // An ASSERT cannot be used in a function that returns a value, hence the expectation
        // followed by an explicit return. The 0 matches neither of the colours the tests wait for.
        EXPECT_EQ(built.passes.size(), 1u);
        if (built.passes.empty() || !built.passes[0].defaultProgram) return 0;
        // An unchecked cast, which relies on the programs made under this fixture being ES 2.0
        // ones.
        auto& program = static_cast<OpenGLES20GPUProgram&>(*built.passes[0].defaultProgram);
        // Four corners of clip space, three floats each. With an identity matrix they cover the
        // whole target, so any pixel inside shows the fragment shader's colour.
        const float quad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
        GLuint vertices = 0;
        ENGINE_GL(glGenBuffers, 1, &vertices);
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, vertices);
        ENGINE_GL(glBufferData, GL_ARRAY_BUFFER, GLsizeiptr(sizeof quad), quad, GL_STATIC_DRAW);
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
        beginTarget(16, 16);
        renderer::OpenGLES20Renderer renderer;
        RenderBatch batch;
        program.bind(program, batch);
        // The uniform is found by name because its location is the linker's choice. Left unset,
        // the matrix would be all zeros and the quad would collapse to nothing.
        for (const auto& uniform : program.uniforms)
            if (uniform.name == "model_view_projection_mx") batch.pushUniformIdentityMatrix(uniform.location);
        // The vertex shader has a single attribute, v_position, so the first entry is the
        // position; at() throws if there is none. A vertex of three floats takes 12 bytes.
        batch.pushVertexAttribute(program.attributes.at(0).location,
                                  renderer::VertexAttributeWord::pack(3, 12, 0, 6, false));
        batch.pushBindVertexBuffer(vertices);
        batch.pushDrawArrays(3, 0, 4);
        // The push calls above only fill the batch; the drawing happens here, so the vertex buffer
        // has to exist until this point.
        renderer.render(batch);
        // Reads the middle of the 16 by 16 target, away from its edges.
        const uint32_t colour = readPixels(0, 0, 16, 16).word(8, 8);
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
        ENGINE_GL(glDeleteBuffers, 1, &vertices);
        return colour;
    }

    lua::testing::TempDirectory files;
    // Borrowed from the process-wide state and valid until TearDown shuts that down.
    lua_State* L = nullptr;
};

INSTANTIATE_TEST_SUITE_P(ES, LuaShaderBuilder, ::testing::Values(2), gl::testing::apiVersionName);

// Both materials come from the same two files and differ only in the RED define. If programs were
// shared by file name alone, both would draw the same colour. The is_default option matters too,
// since drawnBy uses the pass's default program.
TEST_P(LuaShaderBuilder, ADefineChosenByTheScriptDecidesWhatTheMaterialDraws) {
    run(R"lua(
        local function build(defines)
            local b = ShaderMaterialBuilder()
            assert(b:addRenderPass() == 1)
            local program = b:loadGPUProgram('lua://flat.vert', { verbose = false }, 'lua://flat.frag',
                                             { main = 'main', compile_defines = defines }, {})
            assert(program ~= nil and GPUProgramResource.fast_cast(program) ~= nil)
            b:bindGPUProgram(program, 1, { vertex_description = 'vertex<f32,3>', is_default = true })
            return b:commit()
        end
        red = build({ 'RED' })
        blue = build({})
        assert(red.uri == 'instance://shader_builder_material/default/transparent (copy)')
        assert(Material.fast_cast(red) ~= nil and red.handle ~= blue.handle)
    )lua");
    auto red = material("red");
    auto blue = material("blue");
    ASSERT_TRUE(red && blue);
    // The pixel is read as red, green, blue, alpha from the high byte down, so vec4(1, 0, 0, 1)
    // becomes FF 00 00 FF.
    EXPECT_EQ(drawnBy(*red), 0xFF0000FFu);
    EXPECT_EQ(drawnBy(*blue), 0x0000FFFFu);
}

// Loading by URI gives the same handle as the builder's program, yet the script value is a plain
// Resource and cannot be bound. A shader file that does not exist gives nil and raises no error.
TEST_P(LuaShaderBuilder, ProgramsComeOnlyFromTheBuilder) {
    run(R"lua(
        b = ShaderMaterialBuilder()
        b:addRenderPass()
        local program = b:loadGPUProgram('lua://flat.vert', {}, 'lua://flat.frag', {}, {})
        -- The same program fetched again through the manager comes as a plain resource.
        plain = Resources.get():load(program.uri)
        assert(plain ~= nil and plain.handle == program.handle, program.uri)
        assert(b:loadGPUProgram('lua://absent.vert', {}, 'lua://flat.frag', {}, {}) == nil)
    )lua");
    // Argument numbers count the builder as 1, so the last options table of loadGPUProgram is
    // argument 6. Overloaded methods list the types they were given instead of naming one
    // argument.
    const struct {
        const char* chunk;
        const char* error;
    } refused[] = {
        // A program fetched as a plain resource is not a program holder.
        {"b:bindGPUProgram(plain, 1, {})",
         "bad argument 2 to 'bindGPUProgram' (std::shared_ptr<engine::GPUProgramResource> expected, got Resource)"},
        {"b:loadGPUProgram(5, {}, 'lua://flat.frag', {}, {})",
         "bad argument 2 to 'loadGPUProgram' (std::string expected, got number)"},
        {"b:loadGPUProgram('lua://flat.vert', {}, 'lua://flat.frag', {}, 1)",
         "bad argument 6 to 'loadGPUProgram' (qvlb::Table expected, got number)"},
        {"b:loadGPUProgram('lua://flat.vert', { compile_defines = { 'A', 2 } }, 'lua://flat.frag', {}, {})",
         "'compile_defines' of the vertex shader options must be an array of strings"},
        {"b:loadGPUProgram('lua://flat.vert', { main = 1 }, 'lua://flat.frag', {}, {})",
         "'main' of the vertex shader options must be a string"},
        {"b:loadGPUProgram('lua://flat.vert', {}, 'lua://flat.frag', {}, { verbose = 'yes' })",
         "'verbose' of the program options must be a boolean"},
        {"b.addRenderPass(5)",
         "bad argument 1 to 'addRenderPass' (engine::ShaderMaterialBuilder* expected, got number)"},
        {"b:copyFrom(1, 2)", "no matching overloaded function for 'copyFrom(ShaderMaterialBuilder, number, number)'"},
        {"b:addNamedConstant('x')",
         "no matching overloaded function for 'addNamedConstant(ShaderMaterialBuilder, string)'"},
    };
    for (const auto& c : refused) {
        const std::string error = errorOf(c.chunk);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << "\n" << error;
    }
}

// Eight constants are added and six are kept: the one with the type 2 and the one with an empty
// name are dropped, and the rest stay in the order they were added. Clearing the passes starts
// their numbering at 1 again, and each commit makes a new material.
TEST_P(LuaShaderBuilder, ConstantsPassesAndCopies) {
    run(R"lua(
        b = ShaderMaterialBuilder()
        b:addNamedConstant('count', 2.7, MaterialBinding.i32)
        b:addNamedConstant('scale', 0.5, MaterialBinding.f32)
        b:addNamedConstant('ignored', 1, 2)
        b:addNamedConstant('', 1, MaterialBinding.f32)
        b:addNamedConstant('tint', colorf(1, 0, 0, 1))
        b:addNamedConstant('offset', v2f(1, 2))
        b:addNamedConstant('axis', v3f(0, 0, 1))
        b:addNamedConstantV4fArray('bones')
        assert(b:addRenderPass() == 1 and b:addRenderPass() == 2)
        b:clearRenderPasses()
        assert(b:addRenderPass() == 1)
        first = b:commit()
        second = b:commit()
        assert(first.handle ~= second.handle)
    )lua");
    auto first = material("first");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->constants.size(), 6u);
    const char* names[] = {"count", "scale", "tint", "offset", "axis", "bones"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(first->constants[i].name, names[i]);
    // The 2.7 is cut to 2, where rounding would give 3. std::get throws if the constant was stored
    // as another type.
    EXPECT_EQ(std::get<int32_t>(first->constants[0].value), 2);
    EXPECT_EQ(std::get<float>(first->constants[1].value), 0.5f);
    EXPECT_EQ(first->passes.size(), 1u);

    // Copies: from properties, from a material holder, from a URI (a texture changes nothing).
    run(R"lua(
        local c = ShaderMaterialBuilder()
        local clone = Material.fast_cast(first):clone()
        clone[2].name = 'named' clone[2].blend_mode = Material.BlendMode_Additive
        c:copyFrom(clone[2])
        fromProperties = c:commit()
        c:copyFrom(first)
        fromMaterial = c:commit()
        c:addRenderPass()
        c:copyFrom('builtin://white')
        fromTexture = c:commit()
    )lua");
    auto fromProperties = material("fromProperties");
    auto fromMaterial = material("fromMaterial");
    auto fromTexture = material("fromTexture");
    ASSERT_TRUE(fromProperties && fromMaterial && fromTexture);
    EXPECT_EQ(fromProperties->properties.name, "named");
    EXPECT_EQ(fromProperties->properties.blendMode, MaterialProperties::BlendAdditive);
    EXPECT_EQ(fromMaterial->constants.size(), 6u);
    // The one pass is the one added after the previous commit, and the six constants copied for
    // fromMaterial are gone, so a commit leaves nothing over for the next material.
    EXPECT_EQ(fromTexture->passes.size(), 1u);
    EXPECT_TRUE(fromTexture->constants.empty());
}

}  // namespace
}  // namespace engine::testing
