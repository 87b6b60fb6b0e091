// The ES 2.0 built-in materials, compiled and linked from the engine's GLSL sources
// on the ES 2 context: what each factory builds, which program draws which vertex
// format, sharing, and the passes of the shadowed text.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/tests/es20_builtins_fixture.h"
#include "engine/renderer/render_queue.h"
#include "engine/renderer/render_stream.h"

namespace engine {
namespace {

using engine::testing::LogCapture;
using engine::testing::RecordMesh;
using engine::testing::stagesOf;

// Exercises built-in materials through two views: the state left by loading, such as constants,
// pass programs and log lines, and the records that rendering writes, compared as text rather than
// as pixels. A test asks the fixture's builtin() for a material by name, then reads its passes or
// hands RenderItems to render() with an identity camera. RecordMesh supplies the vertex format
// that picks a program, and stagesOf() turns the picked program into a comparable string. The
// fixture copies the engine data and installs the loader before each test body, so a test can
// replace a shader source as long as it does so before its first load.
class Es20Builtins : public engine::testing::Es20BuiltinsFixture {};
INSTANTIATE_TEST_SUITE_P(ES, Es20Builtins, ::testing::Values(2), gl::testing::apiVersionName);

// Joins the constants in the order the material stores them, so a reordering fails the comparison
// as much as a wrong kind does. Each entry ends in a space, which is why the expected strings end
// in one too; a material without constants gives an empty string.
std::string constantsOf(const OpenGLShaderMaterial& material) {
    std::string out;
    for (const ShaderConstant& constant : material.constants)
        out += constant.name + ":" + shaderConstantKindName(constant.value) + " ";
    return out;
}

// Table-driven: a row gives the name to load, the expected name in its properties, the constants
// as constantsOf() prints them and the number of passes. The properties name is not always derived
// from the material name: default_basic_wireframe and default_pointsprites both expect
// "default/transparent".
TEST_P(Es20Builtins, EveryBuiltinLoadsWithItsPropertiesConstantsAndPasses) {
    struct Row {
        const char* name;
        const char* propertiesName;
        const char* constants;
        size_t passes;
    };
    const char* standard = "bone_matrices:v4f[] ";
    // Kept in a named string because the fog rows store its c_str(); it has to outlive the table
    // and must not be modified after the table is built.
    const std::string fogConstants =
        std::string(standard) + "fog_falloff_mode:i32 fog_density:f32 fog_distances:v2f fog_color:colorf ";
    const Row rows[] = {
        {"default_background", "default/background", standard, 1},
        {"default_opaque", "default/opaque", standard, 1},
        {"default_sky", "default/sky", standard, 1},
        {"default_transparent", "default/transparent", standard, 1},
        {"default_transparent_additive", "default/transparent_additive", standard, 1},
        {"default_transparent_backface_culling", "default/transparent_backface_culling", standard, 1},
        {"default_transparent_splitalphachannel", "default/default_transparent_splitalphachannel", standard, 1},
        {"default_opaque_overlay", "default/opaque_overlay", standard, 1},
        {"default_lines", "default/lines", "bone_matrices:v4f[] width:f32 ", 1},
        {"default_lines_smooth", "default/lines_smooth",
         "bone_matrices:v4f[] width:f32 stipple_pattern:i32 stipple_factor:i32 ", 1},
        {"default_basic_wireframe", "default/transparent", "", 0},
        {"default_pointsprites", "default/transparent", "attenuation:v3f point_size:f32 ", 1},
        {"default_pointsprites_additive", "default/default_pointsprites_additive", "attenuation:v3f point_size:f32 ",
         1},
        {"default_skyplane", "default/default_skyplane", "", 1},
        {"default_opaque_fog", "default/opaque_fog", fogConstants.c_str(), 1},
        {"default_transparent_fog", "default/transparent_fog", fogConstants.c_str(), 1},
        {"default_transparent_additive_fog", "default/transparent_additive_fog", fogConstants.c_str(), 1},
        {"default_transparent_backface_culling_fog", "default/transparent_backface_culling_fog", fogConstants.c_str(),
         1},
        {"default_text", "default/text", "glyph_color:colorf outline_color:colorf ", 1},
        {"default_text_shadowed", "default/text_shadowed",
         "glyph_color:colorf outline_color:colorf shadow_color:colorf shadow_offset:v2f ", 2},
    };
    // Created before the loads below so that messages logged while programs are compiled and
    // linked are captured for the checks after the loop.
    LogCapture log;
    // Ties the table to the loader's list: a built-in added or removed without a matching change
    // to the rows fails here, before any row is looked at.
    ASSERT_EQ(OpenGLShaderMaterialLoader::instance().builtins.size(), std::size(rows));
    for (const Row& row : rows) {
        auto material = builtin(row.name);
        ASSERT_TRUE(material) << row.name;
        EXPECT_EQ(material->properties.name, row.propertiesName) << row.name;
        EXPECT_EQ(constantsOf(*material), row.constants) << row.name;
        ASSERT_EQ(material->passes.size(), row.passes) << row.name;
        // Checks the fallback program and each per-format entry. default_basic_wireframe expects
        // no passes, so this loop does nothing for it.
        for (const RenderPass& pass : material->passes) {
            ASSERT_TRUE(pass.defaultProgram) << row.name;
            EXPECT_TRUE(pass.defaultProgram->isValid()) << row.name;
            for (const auto& [description, program] : pass.programsByVertexDescription) {
                ASSERT_TRUE(program) << row.name;
                EXPECT_TRUE(program->isValid()) << row.name;
            }
        }
    }
    EXPECT_FALSE(log.contains("Unable to load shader combo")) << log.joined();
    EXPECT_FALSE(log.contains("ERROR")) << log.joined();
    EXPECT_EQ(builtin("default_pointsprites_additive")->properties.blendMode, MaterialProperties::BlendAdditive);
    // Compares the whole property set with the preset, where the loop above looked at the name
    // alone.
    EXPECT_EQ(builtin("default_opaque_overlay")->properties,
              renderer::materialPreset(renderer::MaterialPreset::OpaqueOverlay));
}

// Renders one item per vertex format and reads back the program that render() stored in the item.
// The last row shows that a format missing from the pass's table gets resolved during the draw and
// then recorded.
TEST_P(Es20Builtins, ProgramsByVertexFormat) {
    auto material = builtin("default_opaque");
    ASSERT_TRUE(material);
    // A reference, not a copy: render() adds entries to this same pass, and the lookup at the end
    // of the loop has to see them.
    RenderPass& pass = material->passes[0];
    struct Row {
        const char* format;
        const char* stages;
    };
    // The defines can differ between the two stages. For the skinned format the vertex stage gets
    // USE_SKINNING while the fragment stage gets none; with a colour, both stages get
    // VARYING_COLOR.
    const Row rows[] = {
        {"vertex<f32,3>|tex_coord<f32,2>|color<u8,4>",
         "default.vert?defines=VARYING_COLOR | default.frag?defines=VARYING_COLOR"},
        {"vertex<f32,3>", "default_notex.vert?defines= | default_notex.frag?defines="},
        {"vertex<f32,2>|color<u8,4>",
         "default_notex.vert?defines=VARYING_COLOR | default_notex.frag?defines=VARYING_COLOR"},
        {"vertex<f32,3>|tex_coord<f32,2>|bone_weights<u16,2>|bone_indices<u16,2>",
         "default.vert?defines=USE_SKINNING | default.frag?defines="},
        {"vertex<f32,2>|tex_coord<f32,2>", "default.vert?defines= | default.frag?defines="},
        // In no row: the best match (the textured program), kept as an exact entry.
        {"vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>", "default.vert?defines= | default.frag?defines="},
    };
    for (const Row& row : rows) {
        const auto description = VertexDescription::fromString(row.format);
        RecordMesh mesh(1, description);
        // The item holds raw pointers to the binding, material and mesh, so all three must stay
        // alive until render() returns.
        RenderItem item;
        auto binding = material->createBinding();
        item.binding = binding.get();
        item.material = material.get();
        item.mesh = &mesh;
        renderer::CameraMatrices camera;
        camera.set(Matrix4::identity(), Matrix4::identity(), {8, 8});
        RenderBatch batch;
        material->render(batch, camera, {&item});
        EXPECT_EQ(stagesOf(item.program), row.stages) << row.format;
        // at() throws when the format has no entry, so this fails both for a missing entry and for
        // one that names another program.
        EXPECT_EQ(pass.programsByVertexDescription.at(description), item.program) << row.format;
    }
}

// Follows the lifetime through a weak_ptr, which observes the material without keeping it alive.
TEST_P(Es20Builtins, OneMaterialWhileItLivesAndANewOneAfterAPurge) {
    auto first = builtin("default_opaque");
    ASSERT_TRUE(first);
    EXPECT_EQ(builtin("default_opaque"), first);
    std::weak_ptr<OpenGLShaderMaterial> released = first;
    // Drops the test's own reference; from here the material survives only if something else owns
    // it.
    first.reset();
    // Built-ins stay through a purge of unreferenced resources until unloaded by name.
    Resources::get().unloadUnreferencedResources();
    EXPECT_FALSE(released.expired());
    Resources::get().unload(URI("builtin://material/default_opaque"));
    // Expiry proves that unloading by name released the last owner, so the next load has to build
    // a new material.
    EXPECT_TRUE(released.expired());
    auto second = builtin("default_opaque");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->passes.size(), 1u);
}

// Compares the split-alpha material with the plain one, format by format.
TEST_P(Es20Builtins, SplitAlphaReachesOnlyTheTexturedFragmentStages) {
    auto split = builtin("default_transparent_splitalphachannel");
    auto plain = builtin("default_transparent");
    ASSERT_TRUE(split && plain);
    const RenderPass& splitPass = split->passes[0];
    const RenderPass& plainPass = plain->passes[0];
    // With equal table sizes, the split variant can't have gained or lost a format unnoticed.
    ASSERT_EQ(splitPass.programsByVertexDescription.size(), plainPass.programsByVertexDescription.size());
    EXPECT_EQ(stagesOf(splitPass.defaultProgram), "default.vert?defines= | default.frag?defines=SPLIT_ALPHA");
    for (const auto& [description, program] : splitPass.programsByVertexDescription) {
        const std::string stages = stagesOf(program);
        const bool textured = description.has(VertexDescription::SlotTexCoord);
        // A, B and C: the fragment stage alone gains the symbol; D and E: the same programs.
        if (textured) {
            // Cuts "default.vert?defines= | default.frag?defines=SPLIT_ALPHA" at the separator, so
            // that the symbol can be looked for in each half on its own. If a program had no
            // linked stages, stagesOf() would give "none" and the second substr() would throw.
            const std::string vertex = stages.substr(0, stages.find(" | "));
            const std::string fragment = stages.substr(stages.find(" | "));
            EXPECT_EQ(vertex.find("SPLIT_ALPHA"), std::string::npos) << stages;
            EXPECT_NE(fragment.find("SPLIT_ALPHA"), std::string::npos) << stages;
        } else {
            // Compares pointers, so an identical but separately linked program would fail:
            // untextured formats must share one program object between the two materials.
            EXPECT_EQ(program, plainPass.programsByVertexDescription.at(description)) << stages;
        }
    }
}

TEST_P(Es20Builtins, ShadowedTextDrawsEachItemTwiceAndLinesSetTheirWidth) {
    auto text = builtin("default_text_shadowed");
    ASSERT_TRUE(text);
    ASSERT_EQ(text->passes.size(), 2u);
    EXPECT_EQ(stagesOf(text->passes[0].defaultProgram), "text_shadowed.vert?defines= | text_shadowed.frag?defines=");
    EXPECT_EQ(stagesOf(text->passes[1].defaultProgram), "text.vert?defines= | text.frag?defines=");
    auto lines = builtin("default_lines");
    ASSERT_TRUE(lines);

    RecordMesh mesh(6, VertexDescription::fromString("vertex<f32,3>|tex_coord<f32,2>"));
    renderer::CameraMatrices camera;
    camera.set(Matrix4::identity(), Matrix4::identity(), {8, 8});
    std::string names;
    // Both materials draw the same mesh with "width" set on their bindings. The shadowed text has
    // no such constant, and its expected records show no LineWidth.
    for (auto* material : {text.get(), lines.get()}) {
        auto binding = material->createBinding();
        binding->setNamedConstant("width", 3.0f);
        RenderItem item;
        item.binding = binding.get();
        item.material = material;
        item.mesh = &mesh;
        RenderBatch batch;
        material->render(batch, camera, {&item});
        std::istringstream in(renderer::formatRenderBatch(batch));
        std::string line;
        // Keeps three opcodes, matched at the start of the line, and cuts their arguments.
        // LineWidth alone keeps what follows its nine letters, so "LineWidth width=3" stays whole
        // and the value is checked too.
        while (std::getline(in, line))
            if (line.rfind("UseProgram", 0) == 0 || line.rfind("DrawArrays", 0) == 0 || line.rfind("LineWidth", 0) == 0)
                names +=
                    line.substr(0, line.find(' ')) + (line.rfind("LineWidth", 0) == 0 ? line.substr(9) : "") + "\n";
        names += "--\n";
    }
    // Two passes give two UseProgram and DrawArrays pairs for the single text item. For lines, the
    // width has to be set before the draw it applies to.
    EXPECT_EQ(names,
              "UseProgram\nDrawArrays\nUseProgram\nDrawArrays\n--\nUseProgram\nLineWidth width=3\nDrawArrays\n--\n")
        << names;
}

// Overwrites the test's own copy of the source, which has to happen before default_opaque is first
// loaded. Loading must still return a material, with the failed programs left empty.
TEST_P(Es20Builtins, AFailedProgramLeavesPassesWithoutItAndIsLogged) {
    // A broken fragment source: the standard programs cannot link.
    write("engine/shader/es20/default.frag", "precision mediump float;\nvoid main() { error }\n");
    LogCapture log;
    auto material = builtin("default_opaque");
    ASSERT_TRUE(material);
    EXPECT_TRUE(
        log.contains("OpenGLES20 Materials - Unable to load shader combo (vertex/fragment): "
                     "\"engine://shader/es20/default.vert\"/\"engine://shader/es20/default.frag\""))
        << log.joined();
    // The default program uses the broken default.frag, whereas the position-only format uses the
    // default_notex sources and is unaffected.
    EXPECT_FALSE(material->passes[0].defaultProgram);
    // The programs without a texture still load.
    EXPECT_TRUE(material->passes[0].programsByVertexDescription.at(VertexDescription::fromString("vertex<f32,3>")));

    // Drawn: the textured item is skipped with one line, the other drawn.
    RecordMesh textured(1, VertexDescription::fromString("vertex<f32,3>|tex_coord<f32,2>"));
    // RecordMesh draws as many vertices as its id, so count=1 in the stream identifies the
    // textured mesh and count=2 this one.
    RecordMesh plain(2, VertexDescription::fromString("vertex<f32,3>"));
    auto binding = material->createBinding();
    RenderItem a, b;
    for (auto [item, mesh] : {std::pair{&a, &textured}, std::pair{&b, &plain}}) {
        item->binding = binding.get();
        item->material = material.get();
        item->mesh = mesh;
    }
    renderer::CameraMatrices camera;
    camera.set(Matrix4::identity(), Matrix4::identity(), {8, 8});
    RenderBatch batch;
    // Discards the messages from loading, so the count at the end covers rendering alone.
    log.clear();
    material->render(batch, camera, {&a, &b});
    const std::string text = renderer::formatRenderBatch(batch);
    EXPECT_EQ(text.find("DrawArrays primitive=5 first=0 count=1"), std::string::npos) << text;
    EXPECT_NE(text.find("DrawArrays primitive=5 first=0 count=2"), std::string::npos) << text;
    EXPECT_EQ(log.count("a pass has no program for a mesh"), 1u) << log.joined();
}

}  // namespace
}  // namespace engine
