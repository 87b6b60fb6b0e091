#pragma once
// The render batch: the one intermediate form of all drawing. During a frame the
// camera passes, materials, textures, mesh buffers and render targets append
// fixed-layout records (render_commands.h) to a growing byte buffer; the renderer
// then executes the buffer in one pass, and nothing calls GL meanwhile. The buffer
// is kept from frame to frame, so a steady scene allocates nothing: it doubles when
// a frame needs more, and gives memory back only after 60 consecutive frames that
// used little of it, never going below 32768 bytes.
//
// Writers use the typed pushers, which build the record from values. `push` hands
// out space that the next push may move, so nothing keeps a pointer into the
// buffer across pushes.

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "engine/foundation/math.h"
#include "engine/renderer/render_commands.h"
#include "engine/resources/vertex_description.h"

namespace engine {
class MeshResource;
}

class RenderBatch {
public:
    struct Execution {
        int32_t drawCalls = 0;
        int32_t bytesUsed = 0;
        int32_t capacity = 0;
    };

    static constexpr uint32_t kInitialSize = 16384;
    // Smallest size a shrink leaves, and its step.
    static constexpr uint32_t kShrinkFloor = 32768;
    static constexpr uint32_t kShrinkStep = 2048;
    // Consecutive wasteful frames before the buffer shrinks.
    static constexpr int32_t kWasteFramesToShrink = 60;

    RenderBatch();
    ~RenderBatch();
    RenderBatch(const RenderBatch&) = delete;
    RenderBatch& operator=(const RenderBatch&) = delete;

    // Rewinds for the next frame; shrinks a buffer that many frames left mostly unused.
    void reset();

    // Appends `bytes` bytes of space (a multiple of 4) and answers where they are;
    // valid until the next push.
    uint8_t* reserve(uint32_t bytes) {
        if (bytes > m_size - m_used) grow(bytes);
        uint8_t* out = m_buffer + m_used;
        m_used += bytes;
        return out;
    }
    // Appends one whole record; its size is taken from its header.
    uint8_t* push(const void* record) {
        uint16_t size;
        std::memcpy(&size, static_cast<const uint8_t*>(record) + 2, 2);
        return append(record, size);
    }

    // Read access for the executors.
    const uint8_t* data() const { return m_buffer; }
    uint32_t used() const { return m_used; }
    uint32_t size() const { return m_size; }
    int32_t wasteFrames() const { return m_wasteFrames; }

    // Written by the executors after they ran the batch; emptied by reset.
    std::optional<Execution> lastExecution;
    // Batches reset with records that no executor ran (lastExecution empty).
    static uint32_t discardedBatches() { return s_discardedBatches; }
    // When set, an execution that drew nothing clears to the renderer's clear colour.
    bool clearIfNothingDrawn = false;

    // A mesh's bind and draw records, its vertex description first when
    // `withDescription`. The records of a mesh whose records repeat are asked for
    // once and copied while the same mesh is drawn again in this frame.
    void pushMesh(engine::MeshResource& mesh, bool withDescription) {
        if (&mesh == m_repeatMesh && withDescription == m_repeatWithDescription) {
            repeat(m_repeatOffset, m_repeatBytes);
            return;
        }
        pushMeshRecords(mesh, withDescription);
    }
    // Appends again the `bytes` bytes of whole records written at `offset` earlier
    // in this frame (offsets from used()).
    void repeat(uint32_t offset, uint32_t bytes) {
        uint8_t* out = reserve(bytes);
        std::memcpy(out, m_buffer + offset, bytes);
    }

    // ---- Commands 0 to 25 ----
    void pushMatrices(const engine::renderer::CameraMatricesBlock& block) {
        render_records::Matrices r;
        r.block = block;
        append(&r, sizeof r);
    }
    void pushBindDefaultFramebuffer() {
        render_records::BindDefaultFramebuffer r;
        append(&r, sizeof r);
    }
    void pushBindFramebuffer(uint32_t name) {
        render_records::BindFramebuffer r;
        r.name = name;
        append(&r, sizeof r);
    }
    void pushClear(bool clearColor, const engine::Color<float>& color, bool clearDepth, float depth, bool clearStencil,
                   int32_t stencil) {
        render_records::Clear r;
        r.clearColor = clearColor;
        copyColor(r.color, color);
        r.clearDepth = clearDepth;
        r.depth = depth;
        r.clearStencil = clearStencil;
        r.stencil = stencil;
        append(&r, sizeof r);
    }
    void pushViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
        render_records::Viewport r;
        r.x = x, r.y = y, r.width = width, r.height = height;
        append(&r, sizeof r);
    }
    void pushScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
        render_records::Scissor r;
        r.x = x, r.y = y, r.width = width, r.height = height;
        append(&r, sizeof r);
    }
    void pushMatrixConvention(int32_t convention) {
        render_records::MatrixConvention r;
        r.convention = convention;
        append(&r, sizeof r);
    }
    void pushColor(const engine::Color<float>& color) {
        render_records::Color r;
        copyColor(r.color, color);
        append(&r, sizeof r);
    }
    void pushDepthState(bool write, int32_t function) {
        render_records::DepthState r;
        r.write = write;
        r.function = function;
        append(&r, sizeof r);
    }
    void pushBlendFunc(int32_t source, int32_t destination) {
        render_records::BlendFunc r;
        r.source = source;
        r.destination = destination;
        append(&r, sizeof r);
    }
    void pushLineWidth(float width) {
        render_records::LineWidth r;
        r.width = width;
        append(&r, sizeof r);
    }
    void pushLineStipple(int32_t factor, uint16_t pattern) {
        render_records::LineStipple r;
        r.factor = factor;
        r.pattern = pattern;
        append(&r, sizeof r);
    }
    void pushPointParameters(float constant, float linear, float quadratic, float size) {
        render_records::PointParameters r;
        r.attenuation[0] = constant;
        r.attenuation[1] = linear;
        r.attenuation[2] = quadratic;
        r.size = size;
        append(&r, sizeof r);
    }
    void pushColorMask(bool red, bool green, bool blue, bool alpha) {
        render_records::ColorMask r;
        r.red = red, r.green = green, r.blue = blue, r.alpha = alpha;
        append(&r, sizeof r);
    }
    void pushEnable(int32_t capability) {
        render_records::Enable r;
        r.capability = capability;
        append(&r, sizeof r);
    }
    void pushDisable(int32_t capability) {
        render_records::Disable r;
        r.capability = capability;
        append(&r, sizeof r);
    }
    void pushCullFace(int32_t face) {
        render_records::CullFace r;
        r.face = face;
        append(&r, sizeof r);
    }
    void pushBindIndexBuffer(uint32_t name) {
        render_records::BindIndexBuffer r;
        r.name = name;
        append(&r, sizeof r);
    }
    void pushBindVertexBuffer(uint32_t name) {
        render_records::BindVertexBuffer r;
        r.name = name;
        append(&r, sizeof r);
    }
    void pushDrawArrays(int32_t primitive, int32_t first, int32_t count) {
        render_records::DrawArrays r;
        r.primitive = primitive, r.first = first, r.count = count;
        append(&r, sizeof r);
    }
    // `indexWidth` is the index size in bytes: 1, 2 or 4.
    void pushDrawElements(int32_t primitive, int32_t count, uint32_t byteOffset, uint32_t indexWidth) {
        render_records::DrawElements r;
        r.count = count;
        r.offset = byteOffset;
        r.primitiveAndWidth =
            static_cast<uint8_t>((static_cast<uint32_t>(primitive) & 15u) | ((indexWidth & 15u) << 4));
        append(&r, sizeof r);
    }
    void pushTextureWrap(int32_t mode) {
        render_records::TextureWrap r;
        r.mode = mode;
        append(&r, sizeof r);
    }
    void pushTextureFilter(int32_t filter) {
        render_records::TextureFilter r;
        r.filter = filter;
        append(&r, sizeof r);
    }
    // Text longer than a record can hold is cut; null counts as empty.
    void pushDebugGroup(const char* name) { pushText(RenderCommandType::PushDebugGroup, name); }
    void pushPopDebugGroup() {
        render_records::PopDebugGroup r;
        append(&r, sizeof r);
    }
    void pushDebugMarker(const char* text) { pushText(RenderCommandType::InsertDebugMarker, text); }

    // ---- Commands 26 to 36 (fixed function) ----
    // Every mesh bind writes one, nearly always the one written before: that record
    // is kept and copied when the description's bytes are the same.
    void pushVertexDescription(const engine::VertexDescription& description) {
        uint8_t* out = reserve(sizeof(render_records::SetVertexDescription));
        if (!m_descriptionKnown || std::memcmp(&description, m_description, sizeof description) != 0)
            rememberDescription(description);
        std::memcpy(out, m_descriptionRecord, sizeof m_descriptionRecord);
    }
    // Null `environment`: the unit returns to the default environment.
    void pushTextureUnit(int32_t unit, const engine::renderer::TextureEnvironment* environment) {
        render_records::TextureUnit r;
        r.unit = unit;
        if (environment) {
            r.hasEnvironment = 1;
            r.environment = *environment;
        }
        append(&r, sizeof r);
    }
    void pushDisableTextureUnit(int32_t unit) {
        render_records::DisableTextureUnit r;
        r.unit = unit;
        append(&r, sizeof r);
    }
    void pushDisableTextureUnitsAfter(int32_t unit) {
        render_records::DisableTextureUnitsAfter r;
        r.unit = unit;
        append(&r, sizeof r);
    }
    void pushDisableAllTextureUnits() {
        render_records::DisableAllTextureUnits r;
        append(&r, sizeof r);
    }
    void pushResetTextureUnits() {
        render_records::ResetTextureUnits r;
        append(&r, sizeof r);
    }
    void pushBindTexture(uint32_t name) {
        render_records::BindTexture r;
        r.name = name;
        append(&r, sizeof r);
    }
    void pushBindTextureWithMatrix(uint32_t name, const engine::Matrix4& matrix) {
        render_records::BindTextureWithMatrix r;
        r.name = name;
        r.matrix = matrix;
        append(&r, sizeof r);
    }
    void pushFog(int32_t mode, float density, float start, float end, const engine::Color<float>& color) {
        render_records::Fog r;
        r.mode = mode, r.density = density, r.start = start, r.end = end;
        copyColor(r.color, color);
        append(&r, sizeof r);
    }
    void pushModelViewMatrix(const engine::Matrix4& matrix) {
        render_records::ModelViewMatrix r;
        r.matrix = matrix;
        append(&r, sizeof r);
    }
    // An item's model-view matrix and then its colour, in one reservation: each
    // reservation waits on the one before it.
    void pushModelViewMatrixAndColor(const engine::Matrix4& matrix, const engine::Color<float>& color) {
        constexpr uint32_t kMatrixBytes = sizeof(render_records::ModelViewMatrix);
        uint8_t* out = reserve(kMatrixBytes + sizeof(render_records::Color));
        const render_records::Header matrixHeader{RenderCommandType::ModelViewMatrix, kMatrixBytes};
        const render_records::Header colorHeader{RenderCommandType::Color, sizeof(render_records::Color)};
        const float rgba[4] = {color.r, color.g, color.b, color.a};
        std::memcpy(out, &matrixHeader, 4);
        std::memcpy(out + 4, matrix.m, sizeof matrix.m);
        std::memcpy(out + kMatrixBytes, &colorHeader, 4);
        std::memcpy(out + kMatrixBytes + 4, rgba, sizeof rgba);
    }
    void pushDepthBias(bool on, float bias) {
        render_records::DepthBias r;
        r.on = on;
        r.bias = bias;
        append(&r, sizeof r);
    }

    // ---- Commands 37 to 56 (ES 2.0) ----
    void pushStandardUniform(int32_t location, int32_t code) {
        render_records::StandardUniform r;
        r.location = location, r.code = code;
        append(&r, sizeof r);
    }
    void pushActiveTextureUnit(int32_t samplerLocation, int32_t unit) {
        render_records::ActiveTextureUnit r;
        r.location = samplerLocation, r.unit = unit;
        append(&r, sizeof r);
    }
    void pushBindUnitTexture(uint32_t name) {
        render_records::BindUnitTexture r;
        r.name = name;
        append(&r, sizeof r);
    }
    void pushDisableUnitTexture() {
        render_records::DisableUnitTexture r;
        append(&r, sizeof r);
    }
    void pushBeginUniformBlock() {
        render_records::BeginUniformBlock r;
        append(&r, sizeof r);
    }
    void pushEndUniformBlock() {
        render_records::EndUniformBlock r;
        append(&r, sizeof r);
    }
    void pushApplyUniform(int32_t location) {
        render_records::ApplyUniform r;
        r.location = location;
        append(&r, sizeof r);
    }
    void pushUniformMatrix(int32_t location, const engine::Matrix4& matrix) {
        render_records::UniformMatrix r;
        r.location = location;
        r.matrix = matrix;
        append(&r, sizeof r);
    }
    void pushUniformIdentityMatrix(int32_t location) {
        render_records::UniformIdentityMatrix r;
        r.location = location;
        append(&r, sizeof r);
    }
    void pushUniformSampler(int32_t location, int32_t unit) {
        render_records::UniformSampler r;
        r.location = location, r.unit = unit;
        append(&r, sizeof r);
    }
    void pushUniformInt(int32_t location, int32_t value) {
        render_records::UniformInt r;
        r.location = location, r.value = value;
        append(&r, sizeof r);
    }
    void pushUniformFloat(int32_t location, float value) {
        render_records::UniformFloat r;
        r.location = location, r.value = value;
        append(&r, sizeof r);
    }
    void pushUniformVec2(int32_t location, const engine::Vector2<float>& v) {
        render_records::UniformVec2 r;
        r.location = location, r.value[0] = v.x, r.value[1] = v.y;
        append(&r, sizeof r);
    }
    void pushUniformVec3(int32_t location, const engine::Vector3<float>& v) {
        render_records::UniformVec3 r;
        r.location = location, r.value[0] = v.x, r.value[1] = v.y, r.value[2] = v.z;
        append(&r, sizeof r);
    }
    void pushUniformVec4(int32_t location, float x, float y, float z, float w) {
        render_records::UniformVec4 r;
        r.location = location, r.value[0] = x, r.value[1] = y, r.value[2] = z, r.value[3] = w;
        append(&r, sizeof r);
    }
    // `count` vectors of four floats, copied inline. More than a record can hold
    // (kMaxVec4ArrayCount), a negative count or null vectors with a count are
    // refused with a log line and push nothing.
    bool pushUniformVec4Array(int32_t location, const float* vectors, int32_t count);
    static constexpr int32_t kMaxVec4ArrayCount = (0xFFFF - 16) / 16;
    void pushUniformColor(int32_t location, const engine::Color<float>& color) {
        render_records::UniformColor r;
        r.location = location;
        copyColor(r.color, color);
        append(&r, sizeof r);
    }
    void pushVertexAttribute(int32_t index, uint32_t word) {
        render_records::VertexAttribute r;
        r.index = index, r.word = word;
        append(&r, sizeof r);
    }
    void pushDisableVertexAttribute(int32_t index) {
        render_records::DisableVertexAttribute r;
        r.index = index;
        append(&r, sizeof r);
    }
    void pushUseProgram(uint32_t name) {
        render_records::UseProgram r;
        r.name = name;
        append(&r, sizeof r);
    }

private:
    // The typed pushers' push: with the size known where it is inlined, the copy is a
    // few moves instead of a call.
    uint8_t* append(const void* record, uint32_t size) {
        uint8_t* out = reserve(size);
        std::memcpy(out, record, size);
        return out;
    }
    static void copyColor(float out[4], const engine::Color<float>& color) {
        out[0] = color.r;
        out[1] = color.g;
        out[2] = color.b;
        out[3] = color.a;
    }
    // Doubles the buffer until `bytes` more fit; the old buffer stays when memory runs out.
    void grow(uint32_t bytes);
    void pushText(RenderCommandType type, const char* text);
    void rememberDescription(const engine::VertexDescription& description);
    void pushMeshRecords(engine::MeshResource& mesh, bool withDescription);

    // Compared as bytes: equal bytes make the same record.
    static_assert(std::is_trivially_copyable_v<engine::VertexDescription> &&
                  std::has_unique_object_representations_v<engine::VertexDescription>);

    static uint32_t s_discardedBatches;

    // A malloc'd block, so that growing can remap instead of copy.
    uint8_t* m_buffer = nullptr;
    uint32_t m_used = 0;
    uint32_t m_size = 0;
    int32_t m_wasteFrames = 0;
    // The mesh whose records were written last, where they are; forgotten at reset.
    const engine::MeshResource* m_repeatMesh = nullptr;
    bool m_repeatWithDescription = false;
    uint32_t m_repeatOffset = 0;
    uint32_t m_repeatBytes = 0;
    bool m_descriptionKnown = false;
    alignas(8) uint8_t m_description[sizeof(engine::VertexDescription)] = {};
    alignas(8) uint8_t m_descriptionRecord[sizeof(render_records::SetVertexDescription)] = {};
};
