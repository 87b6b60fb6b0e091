// The shader material builder against stand-in shader and program loaders: what
// each operation does to the material under construction, what reaches the
// loaders, and what commit hands out.
#include <gtest/gtest.h>

#include "engine/foundation/test_hooks.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/opengl_shader_material_builder.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/renderer/material.h"
#include "engine/resources/resources.h"

namespace engine {
namespace {

// Each test takes a builder through adds, binds, copies and commits and looks at its material
// between steps; builder.material() is null until an operation starts a material, and null again
// after commit. A program request goes from loadGPUProgram through the process-wide Resources to
// StandInLoader, which reads the options object, notes one line and hands back a shader or program
// that was never compiled. The fixture registers that loader before a test and clears the shared
// objects after it, so neither the request log nor loaded resources pass from one test to the
// next.
class StandInShader : public OpenGLShader {
public:
    using OpenGLShader::OpenGLShader;
};

class StandInProgram : public OpenGLGPUProgramResource {
public:
    using OpenGLGPUProgramResource::OpenGLGPUProgramResource;
    // The answer is fixed, as nothing is compiled or linked here.
    bool isValid() const override { return true; }
};

// Answers "vert" and "frag" files and the program URI ahead of the GLSL loader,
// and writes down what each request carried. A file named "missing.*" fails.
class StandInLoader : public ResourceLoader {
public:
    // One loader serves both stages and the program, so the kind of request is told by the type of
    // its options object, not by the URI. Each return sets the handled flag, also with a null
    // resource: a failure counts as an answer, not as a request this loader turned down.
    Result load(Resources&, const Lookup&, const URI& requested, const URI& file,
                const ResourceOptions& options) override {
        // Just the first option is looked at. An empty list must not be indexed, so it gives null.
        class_base* given = options.empty() ? nullptr : options[0].value.asPointer();
        if (const auto* stage = OpenGLShaderOptions::fastCast(given)) {
            // A null entry point is spelled out, because a std::string cannot be built from a null
            // pointer.
            std::string line = file.path + " stage=" + std::to_string(stage->stage) +
                               " entry=" + (stage->entryPoint ? stage->entryPoint : "null") + " defines=";
            // The defines are C strings closed by a null pointer, and the list itself may be null.
            // A and C come out as "A;C;"; an empty define that got this far would show as a lone
            // semicolon.
            for (const char* const* define = stage->defines; define && *define; ++define)
                line += std::string(*define) + ";";
            line += stage->verbose ? " verbose" : "";
            requests.push_back(line);
            // The line is noted before the failure, so a failed request still counts. Searching
            // backwards from position 0 can match only at the start, which makes this a prefix
            // test.
            if (file.path.rfind("missing", 0) == 0) return {nullptr, true};
            auto shader = std::make_shared<StandInShader>(this, file);
            shader->stage = stage->stage;
            return {shader, true};
        }
        if (const auto* program = OpenGLGPUProgramOptions::fastCast(given)) {
            requests.push_back(std::string("program ") + program->vertexShader->getUri().path + " " +
                               program->fragmentShader->getUri().path + (program->verbose ? " verbose" : ""));
            return {std::make_shared<StandInProgram>(this, URI("instance://es20program/standin")), true};
        }
        requests.push_back("no options for " + requested.toString());
        return {nullptr, true};
    }

    // In call order. A test that compares the whole vector has to clear it first.
    std::vector<std::string> requests;
};

class ShaderBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        // The default material is compared with the Transparent preset, so the presets must exist
        // before a test body runs.
        renderer::defineMaterialPresets();
        // Shader files reach the loader by their extension. A program has no file and is asked for
        // under one fixed URI, hence the second kind of registration.
        for (const char* extension : {"vert", "frag"})
            Resources::get().registerExtensionLoader(extension, &m_loader, 0);
        Resources::get().registerBuiltinLoader(GPUProgramResource::emptyUri().path, &m_loader, 0);
    }
    // Resources was given the address of m_loader, a member of this fixture, so loaded resources
    // are dropped and the shared objects reset while that member still exists.
    void TearDown() override {
        Resources::get().unloadAll();
        engine::testing::resetProcessWideObjects();
    }

    // Varies the two stage setups and the vertex file; the fragment file is fixed. With
    // "missing.vert" the first stage request fails.
    std::shared_ptr<GPUProgramResource> load(OpenGLShaderMaterialBuilder& builder, ShaderStageSetup vertex = {},
                                             ShaderStageSetup fragment = {}, const char* vertexFile = "a.vert") {
        return builder.loadGPUProgram(URI("test", vertexFile), vertex, URI("test://b.frag"), fragment, false);
    }

    // The builder asks for an ES 2.0 context: a table that says so, which the
    // stand-in loaders never call.
    gl::testing::RecordingLayer m_gl{2};
    StandInLoader m_loader;
};

// commit needs no earlier operation: it starts the default material itself, hands it over and
// leaves the builder empty.
TEST_F(ShaderBuilder, CommitOnANewBuilderHandsOutADefaultMaterial) {
    OpenGLShaderMaterialBuilder builder;
    EXPECT_FALSE(builder.material());
    // Taken before commit, so the check below measures the change, whatever was tracked already.
    const size_t tracked = Resources::get().getTrackedCount();
    auto committed = OpenGLShaderMaterial::fastCastShared(builder.commit());
    ASSERT_TRUE(committed);
    EXPECT_FALSE(builder.material());
    EXPECT_EQ(committed->properties.name, "default/transparent (copy)");
    EXPECT_EQ(committed->getLoader(), &OpenGLShaderMaterialLoader::instance());
    EXPECT_TRUE(committed->passes.empty());
    EXPECT_TRUE(committed->constants.empty());
    // The preset's state under the copied name: an untouched commit may differ from the preset in
    // its name alone.
    MaterialProperties expected("default/transparent (copy)",
                                renderer::materialPreset(renderer::MaterialPreset::Transparent));
    EXPECT_EQ(committed->properties, expected);

    // The name has spaces and parentheses; its URI prints and parses back unchanged.
    const std::string text = committed->getUri().toString();
    // The path is a fixed prefix plus the material's name, whose own slash becomes one more path
    // separator.
    EXPECT_EQ(text, "instance://shader_builder_material/default/transparent (copy)");
    EXPECT_EQ(URI(text), committed->getUri());
    EXPECT_EQ(URI(text).scheme, "instance");
    // Tracked for suspend and resume, not alive: loading the URI does not find it.
    EXPECT_EQ(Resources::get().getTrackedCount(), tracked + 1);
    EXPECT_FALSE(Resources::get().findLoaded(committed->getUri()));

    // The next operation starts a new material.
    builder.addRenderPass();
    auto next = builder.commit();
    EXPECT_NE(next, committed);
    // A builder that still held the material it gave away would have put the new pass here.
    EXPECT_TRUE(committed->passes.empty());
}

// A source that is null or of another material kind leaves the material in progress as it is, so
// the constant "kept" survives both calls.
TEST_F(ShaderBuilder, CopyFromClonesShaderMaterialsOnly) {
    OpenGLShaderMaterialBuilder builder;
    builder.addNamedConstant("kept", 1.0f);
    builder.copyFrom(nullptr);
    auto fixed = std::make_shared<OpenGLFixedFunctionMaterial>(MaterialProperties(), nullptr);
    builder.copyFrom(fixed);
    ASSERT_TRUE(builder.material());
    ASSERT_EQ(builder.material()->constants.size(), 1u);
    EXPECT_EQ(builder.material()->constants[0].name, "kept");

    // Each copy appends " (copy)": a copy of a committed copy ends in it twice.
    auto first = builder.commit();
    // The builder is empty after commit, so this call starts its next material from the committed
    // one.
    builder.copyFrom(first);
    ASSERT_TRUE(builder.material());
    // A clone and not the same object, or later edits would reach the material already handed out.
    EXPECT_NE(builder.material(), first);
    EXPECT_EQ(builder.material()->properties.name, "default/transparent (copy) (copy)");
    ASSERT_EQ(builder.material()->constants.size(), 1u);
    EXPECT_EQ(builder.commit()->getUri().path, "shader_builder_material/default/transparent (copy) (copy)");
}

// Eight calls leave five constants: the second "scale" replaces the first at its index, and the
// two calls without a usable name add nothing.
TEST_F(ShaderBuilder, ConstantsAreDeclaredByName) {
    OpenGLShaderMaterialBuilder builder;
    builder.addNamedConstant("scale", 2.0f);
    builder.addNamedConstant("tint", Color<float>{1, 0, 0, 1});
    builder.addNamedConstant("scale", int32_t(7));
    builder.addNamedConstant(nullptr, 1.0f);
    builder.addNamedConstant("", 1.0f);
    builder.addNamedConstant("offset", Vector2<float>{1, 2});
    builder.addNamedConstant("axis", Vector3<float>{1, 2, 3});
    {
        // The floats are freed at the end of this block, before they are read back, so the builder
        // must copy them. The count of 1 means one vector of four floats.
        auto temporary = std::make_unique<float[]>(4);
        for (int i = 0; i < 4; ++i) temporary[i] = float(i);
        builder.addNamedConstant("colors", temporary.get(), 1);
    }
    const auto& constants = builder.material()->constants;
    ASSERT_EQ(constants.size(), 5u);
    // Redeclared in place: one "scale", now "i32" with the second default.
    EXPECT_EQ(constants[0].name, "scale");
    EXPECT_EQ(std::get<int32_t>(constants[0].value), 7);
    EXPECT_EQ(constants[0].valueType, ValueI32);
    EXPECT_EQ(constants[0].nameHash, renderer::hashString("scale"));
    EXPECT_EQ(constants[1].valueType, ValueV4f);
    EXPECT_EQ(constants[2].valueType, ValueV2f);
    EXPECT_EQ(constants[3].valueType, ValueV3f);
    const auto& colors = std::get<ShaderVec4Array>(constants[4].value);
    ASSERT_EQ(colors.count, 1);
    // data() is flat, so index 3 is the fourth component of the first vector.
    EXPECT_EQ(colors.data()[3], 3.0f);

    // Clearing empties the list but keeps the material, so material() may still be dereferenced.
    builder.clearNamedConstants();
    EXPECT_TRUE(builder.material()->constants.empty());
}

TEST_F(ShaderBuilder, PassesAndProgramBindings) {
    OpenGLShaderMaterialBuilder builder;
    // Pass numbers count from 1, so pass 2 is passes[1].
    EXPECT_EQ(builder.addRenderPass(), 1);
    EXPECT_EQ(builder.addRenderPass(), 2);
    auto program = load(builder);
    ASSERT_TRUE(program);
    // The reference holds for the whole test because nothing commits; binding and clearing edit
    // this same object.
    OpenGLShaderMaterial& material = *builder.material();
    // The baseline for two checks: refused binds leave the count as it is, the accepted one raises
    // it by one.
    const size_t dependencies = material.getDependencyCount();

    // Asks for two things in one call: an entry for this vertex layout, and the pass's default.
    GPUProgramBindingOptions both;
    both.vertexDescription = VertexDescription::VertexTexCoords;
    both.isDefault = true;
    // Pass numbers 0 and 3, a null program and a program of another kind: nothing.
    builder.bindGPUProgram(program, 0, both);
    builder.bindGPUProgram(program, 3, both);
    builder.bindGPUProgram(nullptr, 1, both);
    // Derives straight from GPUProgramResource, so it has to be refused for its type although it
    // reports itself valid.
    class OtherProgram : public GPUProgramResource {
    public:
        using GPUProgramResource::GPUProgramResource;
        bool isValid() const override { return true; }
    };
    builder.bindGPUProgram(std::make_shared<OtherProgram>(nullptr), 1, both);
    EXPECT_EQ(material.getDependencyCount(), dependencies);
    for (const RenderPass& pass : material.passes) {
        EXPECT_FALSE(pass.defaultProgram);
        EXPECT_TRUE(pass.programsByVertexDescription.empty());
    }

    // Both steps of one call; the program held once.
    builder.bindGPUProgram(program, 2, both);
    auto* shaderProgram = OpenGLGPUProgramResource::fastCast(program.get());
    EXPECT_EQ(material.passes[1].defaultProgram, shaderProgram);
    EXPECT_EQ(material.passes[1].programsByVertexDescription.at(VertexDescription::VertexTexCoords), shaderProgram);
    EXPECT_EQ(material.getDependencyCount(), dependencies + 1);
    // A description with stride 0 counts as none.
    GPUProgramBindingOptions strideless;
    strideless.vertexDescription = VertexDescription();
    // With the layout discarded and no default asked for, nothing is left to bind.
    builder.bindGPUProgram(program, 1, strideless);
    EXPECT_TRUE(material.passes[0].programsByVertexDescription.empty());
    EXPECT_FALSE(material.passes[0].defaultProgram);

    // Clearing the passes drops the programs but keeps other dependencies.
    auto other = std::make_shared<StandInShader>(nullptr, URI("test://other"));
    material.addDependency(other);
    builder.clearRenderPasses();
    EXPECT_TRUE(material.passes.empty());
    EXPECT_FALSE(material.hasDependency(program.get()));
    EXPECT_TRUE(material.hasDependency(other.get()));
    // Numbering starts over, so a pass number kept from before the clear now means another pass.
    EXPECT_EQ(builder.addRenderPass(), 1);
}

// The three expected lines of a row also fix the order: vertex stage, fragment stage, then the
// program made of both. Verbose belongs to a stage: set for the fragment, it shows on neither the
// vertex line nor the program line.
TEST_F(ShaderBuilder, StageSetupsReachTheLoaders) {
    OpenGLShaderMaterialBuilder builder;
    struct Row {
        const char* what;
        ShaderStageSetup vertex, fragment;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"an empty define is skipped, the rest kept in order",
         {"", {"A", "", "C"}, false},
         {"main", {}, true},
         {"a.vert stage=0 entry=null defines=A;C;", "b.frag stage=1 entry=main defines= verbose",
          "program a.vert b.frag"}},
        {"no defines",
         {},
         {},
         {"a.vert stage=0 entry=null defines=", "b.frag stage=1 entry=null defines=", "program a.vert b.frag"}},
    };
    // Both rows use one builder and the same files with different setups, so the second row's
    // requests must reach the loader again instead of being met by the first row's shaders.
    for (const Row& row : rows) {
        m_loader.requests.clear();
        EXPECT_TRUE(load(builder, row.vertex, row.fragment)) << row.what;
        EXPECT_EQ(m_loader.requests, row.expected) << row.what;
    }
    // loadGPUProgram leaves the builder's material alone.
    EXPECT_FALSE(builder.material());

    // A failed stage: empty, and nothing further is asked.
    m_loader.requests.clear();
    EXPECT_FALSE(load(builder, {}, {}, "missing.vert"));
    // The vertex stage alone was asked for. Going on to the program would hand the loader a null
    // vertex shader.
    EXPECT_EQ(m_loader.requests.size(), 1u);
}

}  // namespace
}  // namespace engine
