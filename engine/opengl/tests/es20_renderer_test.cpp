// The ES 2.0 executor: its caching of programs, uniforms, units and attribute
// arrays as GL calls (one table), and what it draws on a live context.
#include <gtest/gtest.h>

#include <functional>

#include "engine/foundation/test_hooks.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/opengl/opengl_es20_renderer.h"
#include "engine/opengl/opengl_render_target.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es20_fixture.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_batch.h"

namespace engine {
namespace {

using gl::testing::CountingLayer;
using gl::testing::Pixels;
using gl::testing::RecordingLayer;
using renderer::OpenGLES20Renderer;

// The two public wrappers exist for the free helper functions below, which take the fixture by
// reference and so cannot reach its protected members.
class Es20Renderer : public engine::testing::Es20Fixture {
public:
    void clearTarget(int width, int height) { beginTarget(width, height); }
    Pixels readBack(int width, int height) { return readPixels(0, 0, width, height); }

protected:
    void TearDown() override {
        engine::testing::resetProcessWideObjects();
        Es20Fixture::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(ES, Es20Renderer, ::testing::Values(2), gl::testing::apiVersionName);

// Sizes and offsets are in bytes: attributeWord(2, 20, 12) is two components, 12 bytes into a
// 20-byte vertex. The fixed last two arguments show up in the expected calls as type 5126
// (GL_FLOAT) and normalized 0.
uint32_t attributeWord(int count, int stride, uint32_t offset) {
    return renderer::VertexAttributeWord::pack(count, stride, offset, 6, false);
}

// The calls of the named entry points, one line each.
std::string callsOf(const RecordingLayer& recording, std::initializer_list<const char*> names) {
    // Lines come out in the order the calls were made, whatever the order of the names, so an
    // expected string also checks the order between different entry points.
    std::string out;
    for (const auto& call : recording.calls())
        for (const char* name : names)
            if (std::string_view(call.name) == name) out += call.text() + "\n";
    return out;
}

// The first bind of a frame: every slot in index order, `enabled` enabled, the others disabled.
std::string firstBind(int enabled, int slots) {
    // For example firstBind(2, 8) disables 0 and 1, enables 2 and disables 3 to 7. Passing an
    // index outside the range gives a string with every slot disabled.
    std::string out;
    for (int i = 0; i < slots; ++i)
        out +=
            (i == enabled ? "glEnableVertexAttribArray(" : "glDisableVertexAttribArray(") + std::to_string(i) + ")\n";
    return out;
}

TEST_P(Es20Renderer, CachesAsTheStreamSays) {
    // This renderer draws nothing. It is asked for its limits, since the number of attribute slots
    // and the size of the uniform table enter into the expected strings.
    OpenGLES20Renderer probe;
    const int slots = int(probe.attributeSlotCount());
    const int past = int(probe.uniformTableSize());
    // ES 2.0 guarantees at least eight vertex attributes, and the rows use slots 0 to 2.
    ASSERT_GE(slots, 8);
    ASSERT_GT(past, 0);

    struct Row {
        const char* what;
        // Executions of the renderer, each a stream.
        std::vector<std::function<void(RenderBatch&)>> frames;
        // An initializer_list does not own its names. The array behind it lives as long as the
        // rows it was written in, so a Row copied out of this function would dangle.
        std::initializer_list<const char*> entryPoints;
        std::string expected;
    };
    // One row captures this array by reference, which holds because the streams are written and
    // rendered within this test.
    const float vectors[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Row rows[] = {
        {"two equal 47 upload once, and again after a program switch",
         {[](RenderBatch& b) {
             b.pushUseProgram(1);
             b.pushUniformInt(3, 1);
             b.pushUniformInt(3, 1);
             // A program switch forgets the uploaded values, because uniforms belong to the
             // program: the same 1 at location 3 goes up again.
             b.pushUseProgram(2);
             b.pushUniformInt(3, 1);
             // Using the program already in use makes no call and keeps the cache, so the integer
             // after it is not uploaded. Seven commands end as four GL calls.
             b.pushUseProgram(2);
             b.pushUniformInt(3, 1);
         }},
         {"glUseProgram", "glUniform1i"},
         "glUseProgram(1)\nglUniform1i(3, 1)\nglUseProgram(2)\nglUniform1i(3, 1)\n"},
        {"a block uploads nothing; 43 uploads its value once",
         {[](RenderBatch& b) {
             b.pushUseProgram(1);
             // Inside the block the value is stored without an upload. The first apply sends it
             // and the second finds it already sent, which leaves one call.
             b.pushBeginUniformBlock();
             b.pushUniformInt(3, 1);
             b.pushEndUniformBlock();
             b.pushDebugMarker("after block");
             b.pushApplyUniform(3);
             b.pushApplyUniform(3);
         }},
         {"glUniform1i"},
         "glUniform1i(3, 1)\n"},
        {"54 then 18 with the buffer bound applies the pointer; 54 then 19 does not",
         {[](RenderBatch& b) {
             b.pushBindVertexBuffer(7);
             b.pushVertexAttribute(0, attributeWord(3, 12, 0));
             // The buffer is already bound, so no second glBindBuffer follows, yet this command is
             // what applies the pointer of attribute 0 set just before.
             b.pushBindVertexBuffer(7);
             b.pushDrawArrays(5, 0, 3);
             // No buffer command follows this attribute, so its pointer is never specified and the
             // next draw goes out alone. The draw's first argument 5 becomes GL mode 4,
             // GL_TRIANGLES.
             b.pushVertexAttribute(1, attributeWord(2, 12, 4));
             b.pushDrawArrays(5, 0, 3);
         }},
         {"glVertexAttribPointer", "glDrawArrays", "glBindBuffer"},
         "glBindBuffer(34962, 7)\nglVertexAttribPointer(0, 3, 5126, 0, 12, null)\nglDrawArrays(4, 0, 3)\n"
         "glDrawArrays(4, 0, 3)\n"},
        {"a new buffer re-specifies every enabled attribute",
         {[](RenderBatch& b) {
             b.pushVertexAttribute(0, attributeWord(3, 20, 0));
             b.pushVertexAttribute(1, attributeWord(2, 20, 12));
             b.pushBindVertexBuffer(7);
             // Repeating buffer 7 with no attribute changed adds nothing. Buffer 8 then specifies
             // both pointers again, since in GL a pointer refers to the buffer bound when it was
             // set: two calls for 7 and two for 8.
             b.pushBindVertexBuffer(7);
             b.pushBindVertexBuffer(8);
         }},
         {"glVertexAttribPointer"},
         "glVertexAttribPointer(0, 3, 5126, 0, 20, null)\nglVertexAttribPointer(1, 2, 5126, 0, 20, ptr)\n"
         "glVertexAttribPointer(0, 3, 5126, 0, 20, null)\nglVertexAttribPointer(1, 2, 5126, 0, 20, ptr)\n"},
        {"37 code 5 uploads the viewport size with glUniform2iv; codes above 7 nothing",
         {[](RenderBatch& b) {
             renderer::CameraMatrices camera;
             camera.set(Matrix4::identity(), Matrix4::identity(), {320, 200});
             b.pushMatrices(camera.block);
             // The three codes go to the same location: 5 sends two integers, 8 sends nothing and
             // 0 sends a matrix, so two calls are expected.
             b.pushStandardUniform(4, 5);
             b.pushStandardUniform(4, 8);
             b.pushStandardUniform(4, 0);
         }},
         {"glUniform2iv", "glUniformMatrix4fv"},
         "glUniform2iv(4, 1, ptr)\nglUniformMatrix4fv(4, 1, 0, ptr)\n"},
        {"command 30 has no effect", {[](RenderBatch& b) { b.pushDisableAllTextureUnits(); }}, {}, ""},
        {"location -1, attribute index 99 and unit 9 are ignored",
         {[](RenderBatch& b) {
             // Each bad index must be dropped before it reaches a table or GL. The closing buffer
             // bind would specify attribute 99 had it been stored. That bind disables every slot,
             // which is why glDisableVertexAttribArray is not among the names watched here.
             b.pushUniformInt(-1, 1);
             b.pushUniformIdentityMatrix(-1);
             b.pushApplyUniform(-1);
             b.pushStandardUniform(-1, 0);
             b.pushVertexAttribute(99, attributeWord(3, 12, 0));
             b.pushDisableVertexAttribute(99);
             b.pushActiveTextureUnit(0, 9);
             b.pushBindVertexBuffer(7);
         }},
         {"glUniform1i", "glUniformMatrix4fv", "glActiveTexture", "glVertexAttribPointer", "glEnableVertexAttribArray"},
         ""},
        {"a location past the table uploads each time, also from a block",
         {[past](RenderBatch& b) {
             // With no table entry there is nothing to compare against, so two equal values make
             // two calls. The value set within the block goes up once, and the apply after it adds
             // no further call.
             b.pushUniformInt(past, 1);
             b.pushUniformInt(past, 1);
             b.pushBeginUniformBlock();
             b.pushUniformInt(past + 1, 2);
             b.pushEndUniformBlock();
             b.pushApplyUniform(past + 1);
         }},
         {"glUniform1i"},
         "glUniform1i(" + std::to_string(past) + ", 1)\nglUniform1i(" + std::to_string(past) + ", 1)\nglUniform1i(" +
             std::to_string(past + 1) + ", 2)\n"},
        {"52 uploads its inline vectors; equal arrays once",
         {[&vectors](RenderBatch& b) {
             b.pushUniformVec4Array(5, vectors, 2);
             b.pushUniformVec4Array(5, vectors, 2);
             // The count is part of the comparison: one vector is uploaded again although it
             // equals the first of the two already there.
             b.pushUniformVec4Array(5, vectors, 1);
         }},
         {"glUniform4fv"},
         "glUniform4fv(5, 2, ptr)\nglUniform4fv(5, 1, ptr)\n"},
        {"a program switch leaves no array of the previous program enabled",
         {[](RenderBatch& b) {
             b.pushUseProgram(1);
             b.pushVertexAttribute(2, attributeWord(4, 16, 0));
             b.pushBindVertexBuffer(7);
             b.pushDrawArrays(5, 0, 3);
             // Slot 2 is the one difference between the two draws, so a single disable is
             // expected, against the pass over all slots at the first bind.
             b.pushUseProgram(2);
             b.pushDisableVertexAttribute(2);
             b.pushBindVertexBuffer(7);
             b.pushDrawArrays(5, 0, 3);
         }},
         {"glDisableVertexAttribArray", "glEnableVertexAttribArray", "glDrawArrays"},
         firstBind(2, slots) + "glDrawArrays(4, 0, 3)\n"
                               "glDisableVertexAttribArray(2)\nglDrawArrays(4, 0, 3)\n"},
        {"units: 38 and 39 cached; the unit's texture is forgotten each frame",
         {[](RenderBatch& b) {
              // Unit 1 appears as 33985, GL_TEXTURE1. Of the six commands in this frame three
              // repeat the state just set and make no call.
              b.pushActiveTextureUnit(0, 1);
              b.pushBindUnitTexture(5);
              b.pushActiveTextureUnit(0, 1);
              b.pushBindUnitTexture(5);
              b.pushUniformSampler(2, 1);
              b.pushUniformSampler(2, 1);
          },
          [](RenderBatch& b) {
              // The second frame runs on the same renderer with the same unit and texture, and
              // both calls are made once more.
              b.pushActiveTextureUnit(0, 1);
              b.pushBindUnitTexture(5);
          }},
         {"glActiveTexture", "glBindTexture", "glUniform1i"},
         "glActiveTexture(33985)\nglBindTexture(3553, 5)\nglUniform1i(2, 1)\nglActiveTexture(33985)\n"
         "glBindTexture(3553, 5)\n"},
    };
    for (const Row& row : rows) {
        // A new renderer for each row starts with empty caches, while the frames of one row share
        // it. The layers come after it, so that calls made by its constructor are not recorded.
        OpenGLES20Renderer renderer;
        RecordingLayer recording;
        CountingLayer counts;
        for (const auto& frame : row.frames) {
            // Every frame gets its own batch, so what carries over from one frame to the next is
            // the state of the renderer.
            RenderBatch batch;
            frame(batch);
            renderer.render(batch);
        }
        EXPECT_EQ(callsOf(recording, row.entryPoints), row.expected) << row.what;
        // A row without names claims that its stream makes no GL call at all, which an empty
        // filter could not show. The total over all entry points is checked instead.
        if (row.entryPoints.size() == 0) {
            EXPECT_EQ(counts.total(), 0) << row.what << "\n" << recording.text();
        }
    }
}

TEST_P(Es20Renderer, FramebufferRebindEveryFrameWhenTheDeviceAsks) {
    for (bool everyFrame : {false, true}) {
        engine::testing::resetProcessWideObjects();
        // The flag is set before the renderer is made, and the renderer is new on each pass, so
        // neither setting meets state left by the other.
        DeviceInfo::instance().set("opengl.requires_framebuffer_bind_every_frame", everyFrame);
        OpenGLES20Renderer renderer;
        RecordingLayer recording;
        for (int frame = 0; frame < 2; ++frame) {
            RenderBatch batch;
            batch.pushBindDefaultFramebuffer();
            batch.pushBindDefaultFramebuffer();
            renderer.render(batch);
        }
        // Without the flag the default framebuffer counts as bound from the start and is never
        // bound. With it each frame binds once, its second command being redundant: two frames,
        // two calls.
        EXPECT_EQ(recording.callsOf("glBindFramebuffer").size(), everyFrame ? 2u : 0u) << everyFrame;
    }
}

TEST_P(Es20Renderer, CreateRendererFollowsTheVersion) {
    DeviceInfo::instance().set("opengl.version.major", 2);
    auto made = renderer::createRenderer();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getName(), "OpenGLES20Renderer");
    // Creating the renderer must also leave the shader material loader installed.
    EXPECT_TRUE(OpenGLShaderMaterialLoader::instance().installed);
}

// A buffer of `floats` floats, bound to nothing afterwards.
GLuint makeBuffer(GLenum target, const void* data, size_t bytes) {
    // The size is in bytes, not elements. glBufferData copies the data, so the source array may go
    // out of scope afterwards; the caller deletes the returned name.
    GLuint name = 0;
    ENGINE_GL(glGenBuffers, 1, &name);
    ENGINE_GL(glBindBuffer, target, name);
    ENGINE_GL(glBufferData, target, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    ENGINE_GL(glBindBuffer, target, 0);
    return name;
}

// 56, 37 view-projection, 44 model-view, 53 colour, 54, 18, 17, 20: the triangle
// (-1, -1), (0, -1), (-1, 0) moved by `offset`, in red.
void writeRedTriangle(RenderBatch& batch, OpenGLES20GPUProgram& program, GLuint vertices, GLuint elements,
                      Vector2<float> offset) {
    // Identity camera matrices leave the vertices in clip space, so the offset is measured in
    // halves of the viewport: 1 moves the triangle by 16 of 32 pixels.
    renderer::CameraMatrices camera;
    camera.set(Matrix4::identity(), Matrix4::identity(), {32, 32});
    Matrix4 modelView = Matrix4::identity();
    // Engine row order: the translation is in the last column.
    modelView.m[3] = offset.x;
    modelView.m[7] = offset.y;
    batch.pushMatrices(camera.block);
    // Binding the program comes before the uniforms, because a program switch drops the uploaded
    // values and GL sets uniforms on the program in use.
    program.bind(program, batch);
    // The lookups are dereferenced unchecked: the program passed in must have view_projection_mx,
    // model_view_mx and global_color as active uniforms.
    batch.pushStandardUniform(Es20Renderer::findUniform(program, "view_projection_mx")->location, 3);
    batch.pushUniformMatrix(Es20Renderer::findUniform(program, "model_view_mx")->location, modelView);
    batch.pushUniformColor(Es20Renderer::findUniform(program, "global_color")->location, {1, 0, 0, 1});
    // The attribute goes in ahead of the vertex buffer, whose command applies the pointers. Three
    // floats at a stride of 12 bytes match the packed positions of TriangleBuffers.
    batch.pushVertexAttribute(program.attributes[0].location, attributeWord(3, 12, 0));
    batch.pushBindVertexBuffer(vertices);
    batch.pushBindIndexBuffer(elements);
    batch.pushDrawElements(5, 3, 0, 2);
}

// The red triangle moved by (1, 1) into the upper-right quarter of a 32x32 target.
Pixels drawRedTriangle(Es20Renderer& test, OpenGLES20GPUProgram& program, GLuint vertices, GLuint elements) {
    // The renderer lives for this one draw, so no cached state passes from one call of this helper
    // to the next.
    OpenGLES20Renderer renderer;
    RenderBatch batch;
    writeRedTriangle(batch, program, vertices, elements, {1, 1});
    test.clearTarget(32, 32);
    renderer.render(batch);
    // The bindings made by the stream are undone, so later code starts with no buffer bound, as
    // makeBuffer leaves it.
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
    return test.readBack(32, 32);
}

// Owns its two GL buffers and deletes them on destruction, which needs the context still current;
// as a local of a test it goes before TearDown. A copy would delete the same names twice, so the
// helpers take the names instead.
struct TriangleBuffers {
    TriangleBuffers() {
        const float triangle[] = {-1, -1, 0, 0, -1, 0, -1, 0, 0};
        const uint16_t indices[] = {0, 1, 2};
        vertices = makeBuffer(GL_ARRAY_BUFFER, triangle, sizeof triangle);
        elements = makeBuffer(GL_ELEMENT_ARRAY_BUFFER, indices, sizeof indices);
    }
    ~TriangleBuffers() {
        ENGINE_GL(glDeleteBuffers, 1, &vertices);
        ENGINE_GL(glDeleteBuffers, 1, &elements);
    }
    GLuint vertices = 0;
    GLuint elements = 0;
};

TEST_P(Es20Renderer, AHandWrittenStreamDrawsARedTriangle) {
    auto program = this->program("test://mvp.vert", "test://solid.frag");
    ASSERT_TRUE(program);
    TriangleBuffers buffers;
    const Pixels pixels = drawRedTriangle(*this, *program, buffers.vertices, buffers.elements);
    // Rows count from the top, so (18, 13) is 18 from the bottom and lies just inside the right
    // angle at the centre. The others are outside: (29, 2) beyond the slanted edge, (8, 8) to the
    // left and (18, 20) below.
    EXPECT_EQ(pixels.word(18, 13), 0xFF0000FFu);
    EXPECT_EQ(pixels.word(29, 2), 0u);
    EXPECT_EQ(pixels.word(8, 8), 0u);
    EXPECT_EQ(pixels.word(18, 20), 0u);
}

TEST_P(Es20Renderer, AfterALostContextTheSameStreamDrawsTheSamePixels) {
    // With this flag set, suspending treats the GL objects as lost. The fixture's TearDown puts it
    // back to false.
    DeviceInfo::instance().set("platform.suspend.nukes_opengl_context", true);
    auto program = this->program("test://mvp.vert", "test://solid.frag");
    ASSERT_TRUE(program);
    TriangleBuffers buffers;
    const Pixels before = drawRedTriangle(*this, *program, buffers.vertices, buffers.elements);
    // A copy and not a reference, because the program's own list is compared with it after the
    // resume.
    const auto uniforms = program->uniforms;
    // Counting starts after the first load, so the expected program and two shaders are those made
    // again by the resume.
    CountingLayer counts;
    Resources::get().suspendAll();
    Resources::get().resumeAll();
    EXPECT_EQ(counts.count("glCreateProgram"), 1);
    EXPECT_EQ(counts.count("glCreateShader"), 2);
    ASSERT_TRUE(program->isValid());
    // Asserted and not just expected, as the loop below indexes both lists with one size.
    ASSERT_EQ(program->uniforms.size(), uniforms.size());
    for (size_t i = 0; i < uniforms.size(); ++i) {
        // Names and usages must survive; locations are not compared, since a new link may assign
        // others. The second draw looks them up afresh.
        EXPECT_EQ(program->uniforms[i].name, uniforms[i].name);
        EXPECT_EQ(program->uniforms[i].usage, uniforms[i].usage);
    }
    // The vertex and index buffers were made directly with GL and are not resources, so their old
    // names are used again here.
    const Pixels after = drawRedTriangle(*this, *program, buffers.vertices, buffers.elements);
    // A tolerance of 0 asks for identical pixels, and the probe below rules out two equally empty
    // pictures.
    EXPECT_TRUE(gl::testing::imagesMatch(after, before, 0, "es20_resume"));
    EXPECT_EQ(after.word(18, 13), 0xFF0000FFu);
}

TEST_P(Es20Renderer, AVectorArraySetFromAFreedTemporaryUploadsItsValues) {
    auto program = this->program("test://colors.vert", "test://colors.frag");
    ASSERT_TRUE(program);
    MaterialProperties properties;
    properties.name = "colors";
    auto material = std::make_shared<OpenGLShaderMaterial>(properties, nullptr);
    // The constant is declared on the material, here as an empty array, before the binding is
    // created. Being the first one, it is index 0 in valueAt below.
    material->constants.emplace_back("colors", ShaderVec4Array{});
    auto binding = std::static_pointer_cast<OpenGLShaderMaterialBinding>(material->createBinding());
    {
        auto temporary = std::make_unique<float[]>(8);
        const float values[8] = {1, 0, 0, 1, 0, 1, 0, 1};
        std::copy(values, values + 8, temporary.get());
        binding->setNamedConstant("colors", temporary.get(), 2);
        // Overwriting the temporary before it is freed makes a kept pointer show: it would give
        // grey, even where the freed memory was not reused.
        std::fill(temporary.get(), temporary.get() + 8, 0.5f);
    }
    const auto& array = std::get<ShaderVec4Array>(*binding->valueAt(0));
    // x, y, colour index 1.
    const float quad[] = {-1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
    // Each vertex is three floats, 12 bytes: the position at offset 0 and the colour index at byte
    // 8. The attribute loop below tells them apart by usage, 1 being the position.
    const GLuint vertices = makeBuffer(GL_ARRAY_BUFFER, quad, sizeof quad);
    OpenGLES20Renderer renderer;
    RenderBatch batch;
    program->bind(*program, batch);
    // The binding's array supplies the data and count, so the values pass through the whole path
    // from setNamedConstant to the upload.
    ASSERT_TRUE(batch.pushUniformVec4Array(findUniform(*program, "colors")->location, array.data(), array.count));
    for (const auto& attribute : program->attributes)
        batch.pushVertexAttribute(attribute.location,
                                  attribute.usage == 1 ? attributeWord(2, 12, 0) : attributeWord(1, 12, 8));
    batch.pushBindVertexBuffer(vertices);
    batch.pushDrawArrays(3, 0, 4);
    clearTarget(8, 8);
    renderer.render(batch);
    // The quad covers the whole target and picks index 1, the second vector (0, 1, 0, 1), which
    // reads back as opaque green.
    EXPECT_EQ(readBack(8, 8).word(4, 4), 0x00FF00FFu);
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glDeleteBuffers, 1, &vertices);
}

TEST_P(Es20Renderer, ATexturedQuadShowsItsPicture) {
    auto program = this->program("test://textured.vert", "test://texture.frag");
    ASSERT_TRUE(program);
    // Top row red, green; bottom row blue, white.
    engine::testing::PngSpec spec;
    // PNG colour type 6 is RGBA, so the 2x2 picture below takes 16 bytes, its upper row first.
    spec.width = spec.height = 2;
    spec.colorType = 6;
    {
        const std::vector<uint8_t> png =
            engine::testing::encodePng(spec, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the load reads it.
        std::ofstream(m_dir + "/picture.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    auto texture = OpenGLTextureInstance::fastCastShared(Resources::get().load(URI("test://picture.png")));
    ASSERT_TRUE(texture);
    // x, y, u, v
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    const GLuint vertices = makeBuffer(GL_ARRAY_BUFFER, quad, sizeof quad);

    OpenGLES20Renderer renderer;
    beginTarget(16, 16);
    RenderBatch batch;
    program->bind(*program, batch);
    batch.pushUniformIdentityMatrix(findUniform(*program, "model_view_projection_mx")->location);
    const auto* sampler = findUniform(*program, "diffuse_texture");
    // Unit 1 is chosen over 0 because a sampler starts at 0 in GL: the picture appears only if the
    // sampler uniform is really uploaded.
    batch.pushActiveTextureUnit(sampler->location, 1);
    batch.pushBindUnitTexture(texture->glName);
    batch.pushTextureFilter(0);
    batch.pushUniformSampler(sampler->location, 1);
    // Attribute order is up to the linked program, so the layout is chosen by usage: positions at
    // byte 0, texture coordinates at byte 8 of 16.
    for (const auto& attribute : program->attributes)
        batch.pushVertexAttribute(attribute.location,
                                  attribute.usage == 1 ? attributeWord(2, 16, 0) : attributeWord(2, 16, 8));
    batch.pushBindVertexBuffer(vertices);
    batch.pushDrawArrays(3, 0, 4);
    renderer.render(batch);
    // The pointer is checked before the draw count is read through it.
    ASSERT_TRUE(batch.lastExecution);
    EXPECT_EQ(batch.lastExecution->drawCalls, 1);
    const Pixels pixels = readPixels(0, 0, 16, 16);
    // The picture upright: its top row at v 1.
    EXPECT_EQ(pixels.word(3, 3), 0xFF0000FFu);
    EXPECT_EQ(pixels.word(12, 3), 0x00FF00FFu);
    EXPECT_EQ(pixels.word(3, 12), 0x0000FFFFu);
    EXPECT_EQ(pixels.word(12, 12), 0xFFFFFFFFu);
    // The stream left unit 1 active; unit 0 is GL's initial state and what later code starts from.
    ENGINE_GL(glActiveTexture, GL_TEXTURE0);
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glDeleteBuffers, 1, &vertices);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The ES 2.0 render target: a shader draw into it (blue, the red triangle in its
// lower-left quarter), then a second pass on screen showing its texture.
TEST_P(Es20Renderer, ARenderTargetReceivesAShaderDrawAndShowsItOnScreen) {
    // Support is declared before the target is loaded, so the test does not depend on what the
    // device reported.
    DeviceInfo::instance().set("opengl.framebuffer_object_supported", true);
    auto target = OpenGLRenderTarget::fastCastShared(Resources::get().load(engine::RenderTarget::builtinUri()));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->getClassInfo().name, std::string("engine::OpenGLRenderTarget"));
    target->create({32, 32}, 0);
    // Name 0 is the default framebuffer, so a target with 0 would send the first pass to the
    // screen.
    ASSERT_NE(target->framebuffer, 0u);
    auto solid = program("test://mvp.vert", "test://solid.frag");
    auto textured = program("test://textured.vert", "test://texture.frag");
    ASSERT_TRUE(solid && textured);
    TriangleBuffers buffers;
    // x, y, u, v
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    const GLuint quadVertices = makeBuffer(GL_ARRAY_BUFFER, quad, sizeof quad);

    OpenGLES20Renderer renderer;
    RenderBatch batch;
    renderer::CameraPassSetup into;
    // The setup holds a raw pointer, so the shared target must outlive the rendering of the batch.
    into.target = target.get();
    into.viewportSize = {32, 32};
    into.clearColorOn = true;
    into.clearColor = {0, 0, 1, 1};
    renderer::writeCameraPassPrologue(batch, into);
    // No offset this time: the corners (-1, -1), (0, -1) and (-1, 0) keep the triangle in the
    // lower-left quarter of the target.
    writeRedTriangle(batch, *solid, buffers.vertices, buffers.elements, {0, 0});

    renderer::CameraPassSetup onScreen;
    onScreen.viewportSize = {16, 16};
    onScreen.clearColorOn = true;
    // Both passes go into one batch and run in stream order, so the texture is complete when this
    // pass samples it. The setup names no target, which sends it to the screen.
    renderer::writeCameraPassPrologue(batch, onScreen);
    textured->bind(*textured, batch);
    batch.pushUniformIdentityMatrix(findUniform(*textured, "model_view_projection_mx")->location);
    const auto* sampler = findUniform(*textured, "diffuse_texture");
    batch.pushActiveTextureUnit(sampler->location, 0);
    batch.pushBindUnitTexture(target->textureResource->glName);
    batch.pushTextureFilter(0);
    batch.pushUniformSampler(sampler->location, 0);
    for (const auto& attribute : textured->attributes)
        batch.pushVertexAttribute(attribute.location,
                                  attribute.usage == 1 ? attributeWord(2, 16, 0) : attributeWord(2, 16, 8));
    // The quad's buffer replaces the triangle's, and its bind specifies the pointers for the
    // layout just pushed.
    batch.pushBindVertexBuffer(quadVertices);
    batch.pushDrawArrays(3, 0, 4);
    renderer.render(batch);
    ASSERT_TRUE(batch.lastExecution);
    // One triangle into the target and one quad on screen; the clears are not counted as draws.
    EXPECT_EQ(batch.lastExecution->drawCalls, 2);

    const Pixels pixels = readPixels(0, 0, 16, 16);
    // Bottom-left: the triangle; top-right: the target's clear colour.
    EXPECT_EQ(pixels.word(1, 14), 0xFF0000FFu);
    // Pixel (14, 1) samples the target near (0.9, 0.9) and (10, 5) near (0.66, 0.66). Both lie
    // past the triangle's slanted edge, where the coordinates add up to 0.5, so the blue clear
    // shows.
    EXPECT_EQ(pixels.word(14, 1), 0x0000FFFFu);
    EXPECT_EQ(pixels.word(10, 5), 0x0000FFFFu);
    EXPECT_EQ(takeGLErrors(), "");
    // Bindings are cleared before the quad's buffer is deleted; the triangle's two buffers go with
    // their owner at the end of the test.
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
    ENGINE_GL(glDeleteBuffers, 1, &quadVertices);
}

}  // namespace
}  // namespace engine
