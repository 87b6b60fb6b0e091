#pragma once
// The fixture of the ES 2.0 tests: the GLSL fixture files copied into a writable
// scheme "test", and short ways to load stages and programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/testing/gl_harness.h"
#include "engine/resources/resources.h"

namespace engine::testing {

class Es20Fixture : public gl::testing::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip inside the base SetUp returns from the base alone, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/glsl_program_XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        m_dir = pattern;
        std::filesystem::copy(ENGINE_GLSL_FIXTURES, m_dir);
        engine::Files::Manifest manifest;
        manifest.addScheme({"test", m_dir, "rw", false, {}});
        engine::Files::instance().applyManifest(manifest);
    }
    void TearDown() override {
        Resources::get().unloadAll();
        Resources::get().runDeferred();
        DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", false);
        std::error_code ec;
        // The directory name is still empty when SetUp skipped early. The error_code overload
        // keeps a failed removal from throwing.
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
        GlTest::TearDown();
    }

    std::shared_ptr<OpenGLES20Shader> shader(const char* file, std::vector<const char*> defines = {},
                                             int32_t stage = -1) {
        if (stage < 0 && defines.empty()) return OpenGLES20Shader::fastCastShared(Resources::get().load(URI(file)));
        OpenGLShaderOptions options;
        // Without an explicit stage the extension decides: "vert" gives 0, anything else 1.
        options.stage = stage >= 0 ? stage : (URI(file).getExtension() == "vert" ? 0 : 1);
        // The list ends at a null pointer, as it is passed on without a length. The by-value
        // vector owns the array until load returns.
        defines.push_back(nullptr);
        options.defines = defines.data();
        return OpenGLES20Shader::fastCastShared(Resources::get().load(URI(file), OptionValue(&options)));
    }
    std::shared_ptr<OpenGLES20GPUProgram> program(const std::shared_ptr<OpenGLShader>& vertex,
                                                  const std::shared_ptr<OpenGLShader>& fragment, bool verbose = false) {
        OpenGLGPUProgramOptions options;
        options.vertexShader = vertex;
        options.fragmentShader = fragment;
        options.verbose = verbose;
        return OpenGLES20GPUProgram::fastCastShared(
            Resources::get().load(GPUProgramResource::emptyUri(), OptionValue(&options)));
    }
    std::shared_ptr<OpenGLES20GPUProgram> program(const char* vertex, const char* fragment, bool verbose = false) {
        return program(shader(vertex), shader(fragment), verbose);
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }

public:
    static const OpenGLGPUProgramResource::Uniform* findUniform(const OpenGLGPUProgramResource& program,
                                                                const std::string& name) {
        for (const auto& uniform : program.uniforms)
            if (uniform.name == name) return &uniform;
        return nullptr;
    }

protected:
    std::string m_dir;
};

}  // namespace engine::testing
