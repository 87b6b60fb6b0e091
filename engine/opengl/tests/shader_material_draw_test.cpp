// Shader material drawing as command streams: stand-in program records and meshes
// (no GL), the batch read back through the pretty-printer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/mesh_resource.h"

namespace engine {
namespace {

using engine::testing::LogCapture;
using Program = OpenGLGPUProgramResource;

// A program record as the GLSL loader would reflect it; binding writes UseProgram(id).
class FakeProgram : public OpenGLGPUProgramResource {
public:
    // The URI is built from the number given here, and log messages quote it. Changing id later
    // changes what bind writes but not the URI.
    explicit FakeProgram(uint32_t programId, bool linked = true)
        : OpenGLGPUProgramResource(nullptr, URI("instance://es20program/" + std::to_string(programId))),
          id(programId),
          valid(linked) {
        // bind is a function stored in the record, not a virtual method, so the fake installs its
        // own. The cast holds because this function is given to no other kind of program. id is
        // read at bind time, which lets a test renumber a program after making it.
        bind = [](OpenGLGPUProgramResource& self, RenderBatch& batch) {
            batch.pushUseProgram(static_cast<FakeProgram&>(self).id);
        };
    }
    bool isValid() const override { return valid; }

    // Fills in a record as reflection would and returns the program, so that a test can list its
    // uniforms in one chain. Within each group of records the expected streams follow this order
    // of declaration. A linked location of -1 stands for a sampler without a partner matrix or
    // validity flag, for which no record is expected.
    FakeProgram& uniform(const char* name, int32_t usage, int32_t location, int32_t valueType = ValueInvalid,
                         int32_t matrixLocation = -1, int32_t validLocation = -1) {
        Uniform u;
        u.name = name;
        u.nameHash = renderer::hashString(name);
        u.usage = usage;
        u.valueType = valueType;
        u.location = location;
        u.linkedMatrixLocation = matrixLocation;
        u.linkedValidLocation = validLocation;
        uniforms.push_back(u);
        return *this;
    }
    // Usage picks the vertex element, location the attribute index. By the streams expected below,
    // usage 1 is the position, 3 the colour, 4 the texture coordinate, 7 the bone weights and 8
    // the bone indices.
    FakeProgram& attribute(int32_t usage, int32_t location) {
        attributes.push_back({usage, ValueInvalid, 1, location});
        return *this;
    }

    uint32_t id;
    bool valid;
};

// Binds vertex buffer `id`, draws `id` vertices: each item's draw names its mesh.
class FakeMesh : public MeshResource {
public:
    FakeMesh(uint32_t meshId, const VertexDescription& description) : MeshResource(nullptr), id(meshId) {
        setVertexDescription(description);
    }
    void bind(RenderBatch& batch) override { batch.pushBindVertexBuffer(id); }
    void draw(RenderBatch& batch) override { batch.pushDrawArrays(5, 0, int32_t(id)); }
    std::optional<AABB<float>> getBounds() const override { return std::nullopt; }
    uint32_t id;
};

// Elements are packed: three floats and two floats give a stride of 20 with the texture coordinate
// at offset 12, and the position alone gives a stride of 12. The expected attribute lines rest on
// these numbers.
const VertexDescription kVertexTex = VertexDescription::fromString("vertex<f32,3>|tex_coord<f32,2>");
const VertexDescription kVertex = VertexDescription::fromString("vertex<f32,3>");

// The passes come without programs. A pass left that way draws nothing and is logged, so a test
// that wants draws has to set one. A depth offset other than 0 turns the projection uniforms into
// matrices written for each item.
std::shared_ptr<OpenGLShaderMaterial> makeMaterial(int passCount, float depthOffset = 0) {
    MaterialProperties properties;
    properties.name = "drawn";
    properties.depthOffset = depthOffset;
    auto material = std::make_shared<OpenGLShaderMaterial>(properties, nullptr);
    material->passes.resize(size_t(passCount));
    return material;
}

// The stream, one record per line, matrices cut off unless asked for; lines of
// the material's render state (always the first records) left out.
std::string stream(const RenderBatch& batch, bool matrices = false) {
    std::istringstream in(renderer::formatRenderBatch(batch));
    std::string line, out;
    while (std::getline(in, line)) {
        // Clearing the line marks it as dropped. The loop may run on, as an empty line begins with
        // none of these words.
        for (const char* state : {"CullFace", "Disable capability", "Enable capability", "DepthState", "BlendFunc"})
            if (line.rfind(state, 0) == 0) line.clear();
        if (line.empty()) continue;
        if (!matrices && line.find(" matrix=") != std::string::npos) line = line.substr(0, line.find(" matrix="));
        out += line + "\n";
    }
    return out;
}

// Only the lines starting with one of `names`.
std::string only(const std::string& text, std::initializer_list<const char*> names) {
    std::istringstream in(text);
    std::string line, out;
    // A name must fill the line or be followed by a space: "Uniform" would not take in "UniformInt
    // location=6". With whole words compared, a line matches at most one of several different
    // names and is not added twice.
    while (std::getline(in, line))
        for (const char* name : names)
            if (line.rfind(name, 0) == 0 && (line.size() == std::strlen(name) || line[std::strlen(name)] == ' '))
                out += line + "\n";
    return out;
}

// Items hold plain pointers. The bindings they point to are owned here, while materials, meshes
// and stack-made textures belong to the test and must still exist when the scene is drawn.
struct Scene {
    renderer::CameraMatrices camera;
    std::vector<std::shared_ptr<MaterialBinding>> bindings;
    std::vector<RenderItem> items;
    std::vector<RenderItem*> pointers;

    explicit Scene(int32_t sortMode = renderer::CameraMatrices::ByMaterial) {
        camera.set(Matrix4::identity(), Matrix4::identity(), {64, 64});
        camera.sortMode = sortMode;
        // add returns references into this vector and pointers refers to its elements, so it must
        // not reallocate: stay within these 16 items, or earlier references may dangle.
        items.reserve(16);
    }
    RenderItem& add(OpenGLShaderMaterial& material, MeshResource* mesh, int32_t actorId, float distance = 0) {
        // A binding of its own for each item, so a texture set on one does not show on another.
        // The item gets the bare pointer and this list keeps the binding alive.
        bindings.push_back(material.createBinding());
        RenderItem& item = items.emplace_back();
        item.binding = bindings.back().get();
        item.material = &material;
        item.mesh = mesh;
        item.actorId = actorId;
        item.viewDistance = distance;
        return item;
    }
    // The pointers are rebuilt in the order the items were added, so a scene can be drawn again.
    // They stay readable afterwards, which lets a test check that render left the caller's order
    // alone.
    std::string draw(OpenGLShaderMaterial& material, bool matrices = false) {
        pointers.clear();
        for (RenderItem& item : items) pointers.push_back(&item);
        RenderBatch batch;
        material.render(batch, camera, pointers);
        return stream(batch, matrices);
    }
};

TEST(ShaderMaterialDraw, NoPassesWritesTheRenderStateAndBothCallbacks) {
    auto material = makeMaterial(0);
    material->preRender = [](OpenGLShaderMaterial&, RenderBatch& batch, ShaderCameraMatrices&) {
        batch.pushDebugMarker("pre");
    };
    material->postRender = [](OpenGLShaderMaterial&, RenderBatch& batch, ShaderCameraMatrices&) {
        batch.pushDebugMarker("post");
    };
    FakeMesh mesh(3, kVertex);
    Scene scene;
    scene.add(*material, &mesh, 1);
    // Rendered by hand instead of through Scene::draw, which would drop the state records that
    // this test compares.
    RenderBatch batch;
    scene.pointers = {&scene.items[0]};
    material->render(batch, scene.camera, scene.pointers);
    // With no pass between them the two markers stand side by side after the render state, and the
    // one item writes nothing.
    EXPECT_EQ(renderer::formatRenderBatch(batch),
              "Disable capability=3\nDepthState write=0 function=3\nEnable capability=0\nEnable capability=1\n"
              "BlendFunc source=6 destination=7\nInsertDebugMarker \"pre\"\nInsertDebugMarker \"post\"\n");
}

// Each pass's preDraw names the item's actor.
void markActor(OpenGLShaderMaterial&, RenderPass&, RenderItem& item, RenderBatch& batch, ShaderCameraMatrices&) {
    // The text is a temporary that ends with this statement while the batch is read later, so the
    // marker must be copied into the stream.
    batch.pushDebugMarker(("actor " + std::to_string(item.actorId)).c_str());
}

TEST(ShaderMaterialDraw, PassMajorOrderSortsEveryPass) {
    // Numbered by address: the first program sorts before the second (object identity).
    std::shared_ptr<FakeProgram> programs[2] = {std::make_shared<FakeProgram>(1), std::make_shared<FakeProgram>(2)};
    if (programs[1].get() < programs[0].get()) std::swap(programs[0], programs[1]);
    // Numbered after the swap, which may have exchanged the ids along with the pointers. Program 1
    // is now the one at the lower address, so the expected text holds wherever the two were
    // allocated.
    programs[0]->id = 1;
    programs[1]->id = 2;
    auto material = makeMaterial(2);
    material->setDefaultProgram(material->passes[0], programs[0].get());
    // In pass 2 the layout decides: mesh a gets the first program, mesh b the second. That pass is
    // expected to begin with UseProgram name=1 although pass 1 ended on the same program, so a
    // bind does not carry over from one pass to the next.
    material->setProgram(material->passes[1], kVertexTex, programs[0].get());
    material->setProgram(material->passes[1], kVertex, programs[1].get());
    for (RenderPass& pass : material->passes) pass.preDraw = &markActor;
    FakeMesh a(11, kVertexTex), b(12, kVertex);
    Scene scene;
    // No texture stands behind these views; their handles serve as sort keys, 5 before 9.
    OpenGLTextureInstance t5(nullptr, nullptr), t9(nullptr, nullptr);
    t5.textureHandle = 5;
    t9.textureHandle = 9;
    // The deleter does nothing, so a binding can share a view that lives on the stack.
    auto texture = [](OpenGLTextureInstance& t) { return std::shared_ptr<TextureResource>(&t, [](auto*) {}); };
    // The items arrive as actors 4, 3, 2, 1 and pass 1 has to give 4, 2, 1, 3, so a sort left out
    // would show. Actors 1 and 3 share texture 9, which leaves the actor number to decide between
    // them.
    scene.add(*material, &b, 4);
    scene.add(*material, &a, 3).binding->setTexture(0, texture(t9));
    scene.add(*material, &a, 2).binding->setTexture(0, texture(t5));
    scene.add(*material, &a, 1).binding->setTexture(0, texture(t9));
    // Pass 1: one program; by texture (none, 5, 9, 9), then actor. Pass 2: by program
    // first (mesh b has the second one), then texture and actor.
    EXPECT_EQ(only(scene.draw(*material), {"UseProgram", "InsertDebugMarker"}),
              "UseProgram name=1\n"
              "InsertDebugMarker \"actor 4\"\nInsertDebugMarker \"actor 2\"\n"
              "InsertDebugMarker \"actor 1\"\nInsertDebugMarker \"actor 3\"\n"
              "UseProgram name=1\n"
              "InsertDebugMarker \"actor 2\"\nInsertDebugMarker \"actor 1\"\nInsertDebugMarker \"actor 3\"\n"
              "UseProgram name=2\nInsertDebugMarker \"actor 4\"\n");
    // The program of the last pass stays on each item; the caller's vector is unchanged.
    EXPECT_EQ(scene.items[0].program, programs[1].get());
    EXPECT_EQ(scene.items[1].program, programs[0].get());
    EXPECT_EQ(scene.pointers[0]->actorId, 4);
}

TEST(ShaderMaterialDraw, SortedRunsOfSeveralPassesDrawItemByItemInTheCallersOrder) {
    auto first = std::make_shared<FakeProgram>(1);
    auto second = std::make_shared<FakeProgram>(2);
    auto material = makeMaterial(2);
    material->setDefaultProgram(material->passes[0], first.get());
    material->setDefaultProgram(material->passes[1], second.get());
    FakeMesh near(1, kVertex), far(2, kVertex);
    // In this mode an item goes through both its passes before the next item starts, so the
    // programs alternate 1, 2, 1, 2 and are bound anew each time.
    Scene scene(renderer::CameraMatrices::BackToFront);
    // The nearer item is added first, against what the mode's name suggests. render has to keep
    // that order: sorting by distance is left to the caller. The draw counts 1 and 2 tell the
    // meshes apart.
    scene.add(*material, &near, 1, 1.0f);
    scene.add(*material, &far, 2, 9.0f);
    EXPECT_EQ(only(scene.draw(*material), {"UseProgram", "DrawArrays"}),
              "UseProgram name=1\nDrawArrays primitive=5 first=0 count=1\n"
              "UseProgram name=2\nDrawArrays primitive=5 first=0 count=1\n"
              "UseProgram name=1\nDrawArrays primitive=5 first=0 count=2\n"
              "UseProgram name=2\nDrawArrays primitive=5 first=0 count=2\n");
    EXPECT_EQ(scene.pointers[0]->actorId, 1);
    EXPECT_EQ(scene.pointers[1]->actorId, 2);
}

TEST(ShaderMaterialDraw, ProgramSelection) {
    auto fallback = std::make_shared<FakeProgram>(1);
    auto textured = std::make_shared<FakeProgram>(2);
    auto plain = std::make_shared<FakeProgram>(3);
    auto material = makeMaterial(2);
    RenderPass& defaultOnly = material->passes[0];
    material->setDefaultProgram(defaultOnly, fallback.get());
    EXPECT_EQ(OpenGLShaderMaterial::selectProgram(defaultOnly, kVertexTex), fallback.get());
    // Falling back to the default adds no entry to the map, unlike the best match below.
    EXPECT_TRUE(defaultOnly.programsByVertexDescription.empty());

    RenderPass& mapped = material->passes[1];
    material->setProgram(mapped, kVertexTex, textured.get());
    material->setProgram(mapped, kVertex, plain.get());
    EXPECT_EQ(OpenGLShaderMaterial::selectProgram(mapped, kVertex), plain.get());
    // No exact entry: the best match, then kept as an exact entry.
    const auto normals = VertexDescription::fromString("vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>");
    // Shows that the entry found afterwards was added by selectProgram and not by the two
    // setProgram calls.
    EXPECT_EQ(mapped.programsByVertexDescription.count(normals), 0u);
    // This layout contains both elements of kVertexTex but shares just the position with kVertex,
    // so the textured program is the closer one. The selection writes to the pass, taking the map
    // from two entries to three, so the map can grow while a material is drawn.
    EXPECT_EQ(OpenGLShaderMaterial::selectProgram(mapped, normals), textured.get());
    EXPECT_EQ(mapped.programsByVertexDescription.at(normals), textured.get());
    EXPECT_EQ(mapped.programsByVertexDescription.size(), 3u);
}

TEST(ShaderMaterialDraw, AProgramWithoutKnownUniformsStillBindsLayoutsAndDraws) {
    auto bare = std::make_shared<FakeProgram>(4);
    // The mesh has a position and a texture coordinate, which go to indices 0 and 1. It has no
    // colour, so index 2 is disabled. Usage 9 leaves no record for index 3, neither set nor
    // disabled.
    bare->attribute(1, 0).attribute(4, 1).attribute(3, 2).attribute(9, 3);
    auto material = makeMaterial(1);
    material->setDefaultProgram(material->passes[0], bare.get());
    FakeMesh mesh(7, kVertexTex);
    Scene scene;
    scene.add(*material, &mesh, 1);
    // The full stream, so order counts as well: the program, a block for its default values that
    // is written even when empty, the layout, the buffer, the draw. The attribute records come
    // before the vertex buffer is bound.
    EXPECT_EQ(scene.draw(*material),
              "UseProgram name=4\nBeginUniformBlock\nEndUniformBlock\n"
              "VertexAttribute index=0 count=3 stride=20 offset=0 type=6 normalized=0\n"
              "VertexAttribute index=1 count=2 stride=20 offset=12 type=6 normalized=0\n"
              "DisableVertexAttribute index=2\n"
              "BindVertexBuffer name=7\nDrawArrays primitive=5 first=0 count=7\n");
}

TEST(ShaderMaterialDraw, AttributeWordsNormaliseByteColoursAndBoneWeights) {
    auto program = std::make_shared<FakeProgram>(1);
    program->attribute(3, 2).attribute(7, 6).attribute(8, 7);
    auto material = makeMaterial(1);
    material->setDefaultProgram(material->passes[0], program.get());
    // In the first layout the colour lies at 12, the weights at 16 and the indices at 20, for a
    // stride of 24. Weights and indices have the same format, so normalising must go by the
    // meaning of the element: weights turn into fractions, indices have to stay whole. In the
    // second, a float colour is not normalised, the stride is 12 + 16 = 28, and the absent bone
    // elements are disabled.
    const auto layouts = {
        VertexDescription::fromString("vertex<f32,3>|color<u8,4>|bone_weights<u16,2>|bone_indices<u16,2>"),
        VertexDescription::fromString("vertex<f32,3>|color<f32,4>")};
    std::string out;
    for (const auto& layout : layouts) {
        FakeMesh mesh(1, layout);
        Scene scene;
        scene.add(*material, &mesh, 1);
        out += only(scene.draw(*material), {"VertexAttribute", "DisableVertexAttribute"});
    }
    EXPECT_EQ(out,
              "VertexAttribute index=2 count=4 stride=24 offset=12 type=1 normalized=1\n"
              "VertexAttribute index=6 count=2 stride=24 offset=16 type=3 normalized=1\n"
              "VertexAttribute index=7 count=2 stride=24 offset=20 type=3 normalized=0\n"
              "VertexAttribute index=2 count=4 stride=28 offset=12 type=6 normalized=0\n"
              "DisableVertexAttribute index=6\nDisableVertexAttribute index=7\n");
}

TEST(ShaderMaterialDraw, DepthOffsetMovesProjectionsToTheItems) {
    // Without an offset the projection and its inverse are standard uniforms taken from the
    // camera. With one they depend on the item's depth and are written as matrices with the item.
    // The view-projection at location 13 stays a standard uniform in both cases.
    auto program = std::make_shared<FakeProgram>(1);
    program->uniform("projection_mx", Program::UniformProjection, 10)
        .uniform("inverse_projection_mx", Program::UniformInverseProjection, 11)
        .uniform("view_projection_mx", Program::UniformViewProjection, 13)
        .uniform("model_view_projection_mx", Program::UniformModelViewProjection, 2);
    FakeMesh mesh(1, kVertex);
    struct Row {
        float offset;
        float z;
        std::string expected;
    };
    const Row rows[] = {
        {0, -5,
         "StandardUniform location=10 code=0\nStandardUniform location=11 code=1\n"
         "StandardUniform location=13 code=3\nUniformMatrix location=2\n"},
        {0.5f, -5,
         "StandardUniform location=13 code=3\nUniformMatrix location=10\nUniformMatrix location=11\n"
         "UniformMatrix location=2\n"},
        // An item at the eye plane: the smallest bias, never a division by zero.
        {0.5f, 0,
         "StandardUniform location=13 code=3\nUniformMatrix location=10\nUniformMatrix location=11\n"
         "UniformMatrix location=2\n"},
    };
    for (const Row& row : rows) {
        auto material = makeMaterial(1, row.offset);
        material->setDefaultProgram(material->passes[0], program.get());
        Scene scene;
        Matrix4 projection = Matrix4::identity();
        // A perspective matrix, stored by rows: the third row gives -z - 2 and the fourth gives w
        // = -z, so an item at z = -5 has w = 5. The depth offset needs element 11 to be other than
        // 0; with an identity matrix the bias would vanish.
        projection.m[10] = -1;
        projection.m[11] = -2;
        projection.m[14] = -1;
        projection.m[15] = 0;
        scene.camera.set(projection, Matrix4::identity(), {64, 64});
        // By rows, element 11 is the fourth value of the third row, the z part of the translation.
        // It is the depth from which the bias is worked out.
        scene.add(*material, &mesh, 1).modelView.m[11] = row.z;
        // The batch is kept, as its bytes are walked below for the matrix values that stream()
        // cuts off.
        RenderBatch batch;
        scene.pointers = {&scene.items[0]};
        material->render(batch, scene.camera, scene.pointers);
        EXPECT_EQ(only(stream(batch), {"StandardUniform", "UniformMatrix"}), row.expected) << row.offset;

        // The projection of the model-view-projection: element 10 moved by element 11 x the bias term.
        renderer::RenderStreamWalker walker(batch.data(), batch.used());
        renderer::RenderRecord record;
        Matrix4 mvp;
        // Each UniformMatrix record overwrites mvp. The model-view-projection is declared last and
        // written last, so its values are the ones left after the walk.
        while (walker.next(record))
            if (record.opcode == uint16_t(RenderCommandType::UniformMatrix))
                std::memcpy(mvp.m, record.data + 8, sizeof mvp.m);
        // Without an offset the term is 0 and depthBiasTerm is not called, in line with a
        // projection that stays as it was.
        const float term = row.offset == 0 ? 0 : renderer::depthBiasTerm(row.z, row.offset);
        Matrix4 expected = projection;
        // Element 11 is -2, so element 10 goes from -1 to -1 + 2 * term.
        expected.m[10] -= projection.m[11] * term;
        // The product is written over its first operand, which multiply has to allow.
        Matrix4::multiply(expected, expected, scene.items[0].modelView);
        for (int i = 0; i < 16; ++i) {
            // Checked apart from the comparison below: if both sides came from the same division
            // by zero, two equal infinities would pass it.
            EXPECT_TRUE(std::isfinite(mvp.m[i]));
            EXPECT_FLOAT_EQ(mvp.m[i], expected.m[i]) << i;
        }
    }
}

TEST(ShaderMaterialDraw, UniformsOfTheItem) {
    auto program = std::make_shared<FakeProgram>(1);
    // After the value type come the locations of a sampler's partners. The sampler at 4 has its
    // texture matrix at 5 and its validity flag at 6, the one at 28 has 29 and 30, and those at 7,
    // 31 and 32 have none.
    program->uniform("model_view_mx", Program::UniformModelView, 1)
        .uniform("global_color", Program::UniformGlobalColor, 3)
        .uniform("diffuse_texture", Program::UniformDiffuseTexture, 4, ValueSampler2D, 5, 6)
        .uniform("diffuse_alpha_texture", Program::UniformDiffuseAlphaTexture, 7, ValueSampler2D)
        .uniform("diffuse_texture_mx", Program::UniformDiffuseTextureMatrix, 8)
        .uniform("diffuse_texture_is_valid", Program::UniformDiffuseTextureIsValid, 9)
        .uniform("camera_forward", Program::UniformCameraForward, 14)
        .uniform("pixels_to_world_units_ratio", Program::UniformPixelsToWorldUnits, 16)
        .uniform("world_units_to_pixels_ratio", Program::UniformWorldUnitsToPixels, 17)
        .uniform("scale", Program::UniformNamedConstant, 20, ValueF32)
        .uniform("count", Program::UniformNamedConstant, 21, ValueI32)
        .uniform("offset", Program::UniformNamedConstant, 22, ValueV2f)
        .uniform("axis", Program::UniformNamedConstant, 23, ValueV3f)
        .uniform("tint", Program::UniformNamedConstant, 24, ValueV4f)
        .uniform("colors", Program::UniformNamedConstant, 25, ValueV4fArray)
        .uniform("empty", Program::UniformNamedConstant, 26, ValueV4fArray)
        .uniform("undeclared", Program::UniformNamedConstant, 27, ValueF32)
        .uniform("second_texture", Program::UniformNamedConstant, 28, ValueSampler2D, 29, 30)
        .uniform("bad_texture", Program::UniformNamedConstant, 31, ValueSampler2D)
        .uniform("float_texture", Program::UniformNamedConstant, 32, ValueSampler2D);
    auto material = makeMaterial(1);
    material->setDefaultProgram(material->passes[0], program.get());
    const float vectors[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // "undeclared" is missing from this list and gets no record at location 27. "empty" is
    // declared without vectors and gets ApplyUniform at 26 in place of values.
    material->constants = {{"scale", 2.0f},
                           {"count", int32_t(3)},
                           {"offset", Vector2<float>{1, 2}},
                           {"axis", Vector3<float>{1, 2, 3}},
                           {"tint", Color<float>{1, 0, 0, 1}},
                           {"colors", ShaderVec4Array::copyOf(vectors, 2)},
                           {"empty", ShaderVec4Array{}},
                           {"second_texture", int32_t(1)},
                           {"bad_texture", int32_t(7)},
                           {"float_texture", 1.0f}};
    FakeMesh mesh(1, kVertex);
    // There is no texture behind this view, so its name is all that reaches the stream, without
    // wrap or filter records.
    OpenGLTextureInstance second(nullptr, nullptr);
    second.glName = 42;
    Scene scene;
    RenderItem& item = scene.add(*material, &mesh, 1);
    item.color = {0.5f, 0.25f, 1, 1};
    // Slot 0 stays empty, so the diffuse sampler is expected to disable unit 0 and set its flag at
    // 6 to 0. Slot 1 serves two samplers: the alpha texture by its usage, and "second_texture"
    // through the constant 1, with its flag at 30 set to 1.
    item.binding->setTexture(1, std::shared_ptr<TextureResource>(&second, [](auto*) {}));
    LogCapture log;
    EXPECT_EQ(
        only(scene.draw(*material), {"UseProgram", "BeginUniformBlock", "EndUniformBlock", "StandardUniform",
                                     "UniformIdentityMatrix", "UniformInt", "UniformFloat", "UniformVec2",
                                     "UniformVec3", "UniformColor", "UniformVec4Array", "ApplyUniform", "UniformMatrix",
                                     "ActiveTextureUnit", "BindUnitTexture", "DisableUnitTexture", "UniformSampler"}),
        // Program defaults: sampler partners, texture matrix and flag.
        "UseProgram name=1\nBeginUniformBlock\nUniformIdentityMatrix location=5\nUniformInt location=6 value=0\n"
        "UniformIdentityMatrix location=8\nUniformInt location=9 value=0\nEndUniformBlock\n"
        "StandardUniform location=14 code=4\nStandardUniform location=16 code=6\n"
        "StandardUniform location=17 code=7\n"
        // The item.
        "UniformMatrix location=1\nUniformColor location=3 value=(0.5 0.25 1 1)\n"
        "ActiveTextureUnit location=4 unit=0\nDisableUnitTexture\nUniformSampler location=4 unit=0\n"
        "ApplyUniform location=5\nUniformInt location=6 value=0\n"
        "ActiveTextureUnit location=7 unit=1\nBindUnitTexture name=42\nUniformSampler location=7 unit=1\n"
        "ApplyUniform location=8\nUniformInt location=9 value=0\n"
        "UniformFloat location=20 value=2\nUniformInt location=21 value=3\n"
        "UniformVec2 location=22 value=(1 2)\nUniformVec3 location=23 value=(1 2 3)\n"
        "UniformColor location=24 value=(1 0 0 1)\n"
        "UniformVec4Array location=25 count=2 v=(1 2 3 4) v=(5 6 7 8)\n"
        "ApplyUniform location=26\n"
        // The constant 1 binds the binding's second texture on unit 1; 7 and a float are skipped.
        "ActiveTextureUnit location=28 unit=1\nBindUnitTexture name=42\nUniformSampler location=28 unit=1\n"
        "ApplyUniform location=29\nUniformInt location=30 value=1\n");
    // Constants that are undeclared or do not fit are passed over in silence while drawing, unlike
    // a set of an unknown name on a binding.
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

// Consecutive items of one program and mesh repeat the attribute records of the
// one before; an item of another mesh, or of the same mesh under another pass's
// program, gets its own.
TEST(SpriteBatching, AttributeRecordsFollowEachItemsProgramAndMesh) {
    auto first = std::make_shared<FakeProgram>(1), second = std::make_shared<FakeProgram>(2);
    // The two programs read the same elements at different indices, 0 and 1 against 3 and 4, so
    // records reused from the wrong pass would show.
    first->attribute(1, 0).attribute(4, 1);
    second->attribute(1, 3).attribute(4, 4);
    auto material = makeMaterial(2);
    material->setDefaultProgram(material->passes[0], first.get());
    material->setDefaultProgram(material->passes[1], second.get());
    FakeMesh textured(1, kVertexTex), bare(2, kVertex);
    Scene scene;
    // Odd actors get the textured mesh, even ones the bare mesh. They arrive alternating, so the
    // grouping by mesh in the expected stream is the work of render.
    for (int32_t actor = 1; actor <= 4; ++actor) scene.add(*material, actor % 2 ? &textured : &bare, actor);
    // Pass-major, each pass's items grouped by mesh (ordered by address).
    const bool texturedFirst = std::less<const MeshResource*>()(&textured, &bare);
    // In these names the letter is the mesh and the digit the pass. The bare mesh has no texture
    // coordinate, so its block has to disable that index: an attribute left enabled would go on
    // using the layout of the mesh before.
    const std::string t0 =
        "VertexAttribute index=0 count=3 stride=20 offset=0 type=6 normalized=0\n"
        "VertexAttribute index=1 count=2 stride=20 offset=12 type=6 normalized=0\n"
        "DrawArrays primitive=5 first=0 count=1\n";
    const std::string b0 =
        "VertexAttribute index=0 count=3 stride=12 offset=0 type=6 normalized=0\n"
        "DisableVertexAttribute index=1\nDrawArrays primitive=5 first=0 count=2\n";
    const std::string t1 =
        "VertexAttribute index=3 count=3 stride=20 offset=0 type=6 normalized=0\n"
        "VertexAttribute index=4 count=2 stride=20 offset=12 type=6 normalized=0\n"
        "DrawArrays primitive=5 first=0 count=1\n";
    const std::string b1 =
        "VertexAttribute index=3 count=3 stride=12 offset=0 type=6 normalized=0\n"
        "DisableVertexAttribute index=4\nDrawArrays primitive=5 first=0 count=2\n";
    // The groups are ordered by mesh address, so either mesh may come first, but the order is the
    // same in both passes.
    const std::string pass0 = texturedFirst ? t0 + t0 + b0 + b0 : b0 + b0 + t0 + t0;
    const std::string pass1 = texturedFirst ? t1 + t1 + b1 + b1 : b1 + b1 + t1 + t1;
    EXPECT_EQ(only(scene.draw(*material), {"VertexAttribute", "DisableVertexAttribute", "DrawArrays"}), pass0 + pass1);

    // Item-major: one mesh, the program changing at every pass.
    Scene itemMajor(renderer::CameraMatrices::BackToFront);
    // The mesh stays the same while the program changes at each step, so a check of the mesh alone
    // would wrongly repeat t0 where t1 is due.
    itemMajor.add(*material, &textured, 1);
    itemMajor.add(*material, &textured, 2);
    EXPECT_EQ(only(itemMajor.draw(*material), {"VertexAttribute", "DisableVertexAttribute", "DrawArrays"}),
              t0 + t1 + t0 + t1);
}

// Consecutive items of one texture view get the same texture records, the
// texture's parameters sent only where its last parameters differ: at the first
// item, and after another view of the same texture (on the other unit) sent its own.
TEST(SpriteBatching, TextureRecordsFollowEachItemsViewAndTheTexturesParameters) {
    auto program = std::make_shared<FakeProgram>(1);
    program->uniform("diffuse_texture", Program::UniformDiffuseTexture, 4, ValueSampler2D, 5, 6)
        .uniform("diffuse_alpha_texture", Program::UniformDiffuseAlphaTexture, 7, ValueSampler2D);
    auto material = makeMaterial(1);
    material->setDefaultProgram(material->passes[0], program.get());
    FakeMesh mesh(1, kVertexTex);
    OpenGLTexture texture(nullptr);
    // Two views of one texture. In OpenGL ES 2.0 wrap and filter belong to the texture object, so
    // a setting sent for one view also changes what the other sees. What was last sent must
    // therefore be remembered per texture, not per view.
    OpenGLTextureInstance clamped(nullptr, &texture), repeated(nullptr, &texture);
    clamped.refresh();
    repeated.refresh();
    repeated.setWrap(TextureResource::Repeat);
    auto view = [](OpenGLTextureInstance& v) { return std::shared_ptr<TextureResource>(&v, [](auto*) {}); };
    // This mode draws in the order of adding, so the second view turns up exactly at the fourth
    // item and not wherever a sort by texture would put it.
    Scene scene(renderer::CameraMatrices::BackToFront);
    for (int32_t actor = 1; actor <= 5; ++actor) {
        RenderItem& item = scene.add(*material, &mesh, actor);
        item.binding->setTexture(0, view(clamped));
        // The fourth item alone has the other view on unit 1.
        if (actor == 4) item.binding->setTexture(1, view(repeated));
    }
    const std::string name = "BindUnitTexture name=" + std::to_string(texture.name) + "\n";
    const std::string unit0 = "ActiveTextureUnit location=4 unit=0\n" + name;
    // Locations 5 and 6 are this sampler's texture matrix and flag. The alpha sampler has no
    // partners, so the blocks for unit 1 end with UniformSampler.
    const std::string sampler0 =
        "UniformSampler location=4 unit=0\nApplyUniform location=5\nUniformInt location=6 value=1\n";
    // The first view is never given a wrap mode, so clamping to the edge is what a view starts
    // with.
    const std::string clamp = "TextureWrap mode=" + std::to_string(TextureResource::ClampToEdge) + "\n";
    const std::string filter = "TextureFilter filter=" + std::to_string(clamped.getFilter()) + "\n";
    const std::string noUnit1 =
        "ActiveTextureUnit location=7 unit=1\nDisableUnitTexture\nUniformSampler location=7 unit=1\n";
    // The wrap is sent without a filter because both views have the same filter and the texture
    // already has it. For the same reason the fifth item sends its clamp again but no filter.
    const std::string unit1 = "ActiveTextureUnit location=7 unit=1\n" + name +
                              "TextureWrap mode=" + std::to_string(TextureResource::Repeat) +
                              "\nUniformSampler location=7 unit=1\n";
    const std::string records =
        only(scene.draw(*material), {"ActiveTextureUnit", "BindUnitTexture", "DisableUnitTexture", "TextureWrap",
                                     "TextureFilter", "UniformSampler", "ApplyUniform", "UniformInt"});
    EXPECT_EQ(records, "UniformInt location=6 value=0\n" +                // the program's default
                           unit0 + clamp + filter + sampler0 + noUnit1 +  // the first item sends the parameters
                           unit0 + sampler0 + noUnit1 + unit0 + sampler0 + noUnit1 + unit0 + sampler0 +
                           unit1 +                               // the other view's wrap on unit 1
                           unit0 + clamp + sampler0 + noUnit1);  // so the first view's again
}

TEST(ShaderMaterialDraw, ItemsWithoutAUsableProgramOrLayoutAreSkipped) {
    auto good = std::make_shared<FakeProgram>(1);
    // Reports itself as not valid, which stands for a failed link.
    auto unlinked = std::make_shared<FakeProgram>(2, false);
    good->attribute(1, 0);
    auto material = makeMaterial(3);
    // Pass 1: no program at all; pass 2: a failed link; pass 3: draws.
    material->setDefaultProgram(material->passes[1], unlinked.get());
    material->setDefaultProgram(material->passes[2], good.get());
    const auto wide = VertexDescription::fromString("vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>|color<f32,4>");
    // The packed stride of this layout is 12 + 12 + 8 + 16 = 48, with its offsets well in range,
    // so raising the stride to 200 is the one thing that gets it refused.
    VertexDescription stride200 = wide;
    stride200.stride = 200;
    VertexDescription offset300 = kVertexTex;
    // A stride of 100 is within the limit of 127, so this layout is refused for its element offset
    // alone, 300 against a limit of 255.
    offset300.stride = 100;
    // This is a copy of the element, so the new offset has no effect until setElement writes it
    // back.
    auto texCoord = offset300.element(VertexDescription::SlotTexCoord);
    texCoord.setOffset(300);
    offset300.setElement(VertexDescription::SlotTexCoord, texCoord);
    FakeMesh plain(1, kVertex), tooWide(2, stride200), tooFar(3, offset300);
    Scene scene;
    scene.add(*material, &plain, 1);
    scene.add(*material, &plain, 2);
    // Two items share this layout, to show that a refusal is logged once per layout and not once
    // per item.
    scene.add(*material, &tooWide, 3);
    scene.add(*material, &tooWide, 4);
    // The program reads just the position, which is within range, and the item is skipped all the
    // same: the layout is judged as a whole, not by the elements a program uses.
    scene.add(*material, &tooFar, 5);
    LogCapture log;
    // The two items with the plain mesh draw, and in the third pass alone. UseProgram name=2 does
    // not appear, so a program that failed to link is not even bound.
    EXPECT_EQ(only(scene.draw(*material), {"UseProgram", "VertexAttribute", "DrawArrays"}),
              "UseProgram name=1\nVertexAttribute index=0 count=3 stride=12 offset=0 type=6 normalized=0\n"
              "DrawArrays primitive=5 first=0 count=1\n"
              "VertexAttribute index=0 count=3 stride=12 offset=0 type=6 normalized=0\n"
              "DrawArrays primitive=5 first=0 count=1\n");
    // One line per material and program, one per refused layout.
    EXPECT_EQ(log.count("OpenGLShaderMaterial::render - 'drawn': a pass has no program for a mesh; its items are "
                        "skipped"),
              1u)
        << log.joined();
    EXPECT_EQ(log.count("OpenGLShaderMaterial::render - 'drawn': program 'instance://es20program/2' is not linked; "
                        "its items are skipped"),
              1u);
    EXPECT_EQ(log.count("a vertex layout of stride 200 has a stride above 127 or an element offset above 255"), 1u);
    EXPECT_EQ(log.count("a vertex layout of stride 100 has a stride above 127 or an element offset above 255"), 1u);
    // Four in all: the pass without a program, the unlinked program, and the two refused layouts.
    EXPECT_EQ(log.lines().size(), 4u);
    log.clear();
    // What has been reported is remembered beyond one render call, so a material drawn every frame
    // does not repeat its messages.
    scene.draw(*material);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace engine
