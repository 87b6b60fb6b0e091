#pragma once
// The records of the render command stream. Each record is a 4-byte header (16-bit
// opcode, 16-bit size including the header) and a payload laid out byte for byte
// as the executors read it: little-endian, naturally aligned, padding written as
// zero. Commands 0 to 25 are understood by both executors, 26 to 36 only by the
// fixed-function one and 37 to 56 only by the shader one. The records here are
// plain structs whose sizes and offsets are checked at compile time, so a writer
// fills one on the stack and the batch copies it in.

#include <cstddef>
#include <cstdint>

#include "engine/foundation/math.h"

enum class RenderCommandType : uint16_t {
    Matrices = 0,
    BindDefaultFramebuffer = 1,
    BindFramebuffer = 2,
    Clear = 3,
    Viewport = 4,
    Scissor = 5,
    MatrixConvention = 6,
    Color = 7,
    DepthState = 8,
    BlendFunc = 9,
    LineWidth = 10,
    LineStipple = 11,
    PointParameters = 12,
    ColorMask = 13,
    Enable = 14,
    Disable = 15,
    CullFace = 16,
    BindIndexBuffer = 17,
    BindVertexBuffer = 18,
    DrawArrays = 19,
    DrawElements = 20,
    TextureWrap = 21,
    TextureFilter = 22,
    PushDebugGroup = 23,
    PopDebugGroup = 24,
    InsertDebugMarker = 25,
    // Fixed function only.
    SetVertexDescription = 26,
    TextureUnit = 27,
    DisableTextureUnit = 28,
    DisableTextureUnitsAfter = 29,
    DisableAllTextureUnits = 30,
    ResetTextureUnits = 31,
    BindTexture = 32,
    BindTextureWithMatrix = 33,
    Fog = 34,
    ModelViewMatrix = 35,
    DepthBias = 36,
    // ES 2.0 only.
    StandardUniform = 37,
    ActiveTextureUnit = 38,
    BindUnitTexture = 39,
    DisableUnitTexture = 40,
    BeginUniformBlock = 41,
    EndUniformBlock = 42,
    ApplyUniform = 43,
    UniformMatrix = 44,
    UniformIdentityMatrix = 45,
    UniformSampler = 46,
    UniformInt = 47,
    UniformFloat = 48,
    UniformVec2 = 49,
    UniformVec3 = 50,
    UniformVec4 = 51,
    UniformVec4Array = 52,
    UniformColor = 53,
    VertexAttribute = 54,
    DisableVertexAttribute = 55,
    UseProgram = 56,
};

// One past the highest opcode this system writes.
inline constexpr uint16_t kRenderCommandCount = 57;

// "Viewport", "UseProgram", ...; null for an opcode this system does not know.
const char* renderCommandName(uint16_t opcode);

namespace engine {
class VertexDescription;
}

namespace engine::renderer {

// Codes carried by records (the numbers are part of the format).
enum Capability : int32_t {
    CapabilityDepthTest = 0,
    CapabilityBlend = 1,
    CapabilityScissorTest = 2,
    CapabilityCullFace = 3,
    CapabilityLineStipple = 4,
    CapabilityLineSmooth = 5,
    CapabilityWireframe = 6,
    CapabilityPointSprite = 7,
    CapabilityFog = 8,
};
enum TestFunction : int32_t {
    TestNever = 0,
    TestLess = 1,
    TestGreater = 2,
    TestLessEqual = 3,
    TestGreaterEqual = 4,
    TestEqual = 5,
    TestNotEqual = 6,
    TestAlways = 7,
};
enum BlendFactor : int32_t {
    BlendZero = 0,
    BlendOne = 1,
    BlendSrcColor = 2,
    BlendOneMinusSrcColor = 3,
    BlendDstColor = 4,
    BlendOneMinusDstColor = 5,
    BlendSrcAlpha = 6,
    BlendOneMinusSrcAlpha = 7,
    BlendDstAlpha = 8,
    BlendOneMinusDstAlpha = 9,
};
enum CullFaceCode : int32_t { CullFaceFront = 0, CullFaceBack = 1, CullFaceFrontAndBack = 2 };

// The camera matrices block: the payload of command 0 and the source of the
// standard shader uniforms. Matrices are in the engine's row order.
struct CameraMatricesBlock {
    Matrix4 projection;
    Matrix4 view;
    Vector2<int32_t> viewportSize;
    Matrix4 viewProjection;
    Matrix4 inverseProjection;
    Matrix4 inverseView;
    Vector3<float> forward;
    Vector3<float> up;
    Vector3<float> side;
    Vector3<float> position;
    // Pixels per world unit, then world units per pixel.
    Vector2<float> pixelsToWorldUnits;
    Vector2<float> worldUnitsToPixels;
};
static_assert(sizeof(CameraMatricesBlock) == 392);
static_assert(offsetof(CameraMatricesBlock, view) == 64);
static_assert(offsetof(CameraMatricesBlock, viewportSize) == 128);
static_assert(offsetof(CameraMatricesBlock, viewProjection) == 136);
static_assert(offsetof(CameraMatricesBlock, inverseProjection) == 200);
static_assert(offsetof(CameraMatricesBlock, inverseView) == 264);
static_assert(offsetof(CameraMatricesBlock, forward) == 328);
static_assert(offsetof(CameraMatricesBlock, up) == 340);
static_assert(offsetof(CameraMatricesBlock, side) == 352);
static_assert(offsetof(CameraMatricesBlock, position) == 364);
static_assert(offsetof(CameraMatricesBlock, pixelsToWorldUnits) == 376);
static_assert(offsetof(CameraMatricesBlock, worldUnitsToPixels) == 384);

// A texture unit's combiner set-up: two words of 4-bit fields, read as signed.
struct TextureEnvironment {
    enum Field : uint32_t {
        Mode = 0,  // 0 add, 1 modulate, 2 decal, 3 blend, 4 replace, 5 combine
        CombineRgb,
        CombineAlpha,
        Src0Rgb,
        Operand0Rgb,
        Src0Alpha,
        Operand0Alpha,
        Src1Rgb,
        Operand1Rgb,
        Src1Alpha,
        Operand1Alpha,
        Src2Rgb,
        Operand2Rgb,
        Src2Alpha,
        Operand2Alpha,
        FieldCount
    };

    // Modulate, with the combiner's modulate of texture by previous.
    static constexpr uint32_t kDefaultFirst = 0x32000111u;
    static constexpr uint32_t kDefaultSecond = 0x02121230u;
    static constexpr TextureEnvironment defaults() { return {}; }

    constexpr int field(Field f) const {
        const uint32_t word = f < 8 ? first : second;
        const int v = static_cast<int>((word >> (4 * (f % 8))) & 15u);
        return v >= 8 ? v - 16 : v;
    }
    // Keeps the low four bits of `value` (so -1 stores 15, read back as -1).
    constexpr void setField(Field f, int value) {
        uint32_t& word = f < 8 ? first : second;
        const uint32_t shift = 4 * (f % 8);
        word = (word & ~(15u << shift)) | ((static_cast<uint32_t>(value) & 15u) << shift);
    }
    void setColor(const Color<float>& c) {
        hasColor = 1;
        color[0] = c.r;
        color[1] = c.g;
        color[2] = c.b;
        color[3] = c.a;
    }
    // Both words, the colour flag and, when both carry one, the colour.
    friend bool operator==(const TextureEnvironment& a, const TextureEnvironment& b);

    uint32_t first = kDefaultFirst;
    uint32_t second = kDefaultSecond;
    uint8_t hasColor = 0;
    uint8_t pad[3] = {};
    float color[4] = {};
};
static_assert(sizeof(TextureEnvironment) == 28);

// The vertex-attribute word of command 54.
struct VertexAttributeWord {
    int count = 0;        // signed 8 bits
    int stride = 0;       // signed 8 bits: 200 reads as -56
    uint32_t offset = 0;  // 8 bits
    uint32_t type = 0;    // 7 bits, codes of VertexDescription::DataType
    bool normalized = false;

    static constexpr uint32_t pack(int count, int stride, uint32_t offset, uint32_t type, bool normalized) {
        return (static_cast<uint32_t>(count) & 0xFFu) | ((static_cast<uint32_t>(stride) & 0xFFu) << 8) |
               ((offset & 0xFFu) << 16) | ((type & 0x7Fu) << 24) | (normalized ? 0x80000000u : 0u);
    }
    static constexpr VertexAttributeWord unpack(uint32_t word) {
        VertexAttributeWord w;
        w.count = static_cast<int8_t>(word & 0xFFu);
        w.stride = static_cast<int8_t>((word >> 8) & 0xFFu);
        w.offset = (word >> 16) & 0xFFu;
        w.type = (word >> 24) & 0x7Fu;
        w.normalized = (word >> 31) != 0;
        return w;
    }
};

// The depth-bias term of the biased projection: P'[10] = P[10] - P[14] * term,
// for a model-view z translation `z` and a bias `bias` in view-space units. An
// object at the eye plane (z 0 or z + bias 0) or a bias that yields no finite
// value gets the smallest magnitude instead of a division by zero; both
// pipelines use this one function.
float depthBiasTerm(float z, float bias);
// The smallest magnitude of the term (the float with bits 0x3500D959).
inline constexpr float kMinDepthBias = 4.8e-7f;

}  // namespace engine::renderer

// The records, one struct per opcode, named as the opcodes.
namespace render_records {

struct Header {
    constexpr Header(RenderCommandType type, size_t bytes)
        : opcode(static_cast<uint16_t>(type)), size(static_cast<uint16_t>(bytes)) {}
    uint16_t opcode;
    uint16_t size;
};
static_assert(sizeof(Header) == 4);

// Declares record R with header opcode R and its own size.
#define RENDER_RECORD_HEADER(R) \
    Header header { RenderCommandType::R, sizeof(R) }

struct Matrices {
    RENDER_RECORD_HEADER(Matrices);
    engine::renderer::CameraMatricesBlock block;
};
struct BindDefaultFramebuffer {
    RENDER_RECORD_HEADER(BindDefaultFramebuffer);
};
struct BindFramebuffer {
    RENDER_RECORD_HEADER(BindFramebuffer);
    uint32_t name = 0;
};
struct Clear {
    RENDER_RECORD_HEADER(Clear);
    uint8_t clearColor = 0;
    uint8_t pad0[3] = {};
    float color[4] = {};
    uint8_t clearDepth = 0;
    uint8_t pad1[3] = {};
    float depth = 0;
    uint8_t clearStencil = 0;
    uint8_t pad2[3] = {};
    int32_t stencil = 0;
};
struct Viewport {
    RENDER_RECORD_HEADER(Viewport);
    int32_t x = 0, y = 0, width = 0, height = 0;
};
struct Scissor {
    RENDER_RECORD_HEADER(Scissor);
    int32_t x = 0, y = 0, width = 0, height = 0;
};
struct MatrixConvention {
    RENDER_RECORD_HEADER(MatrixConvention);
    // 0: engine row order, transposed by the executor; otherwise GL column order.
    int32_t convention = 0;
};
struct Color {
    RENDER_RECORD_HEADER(Color);
    float color[4] = {};
};
struct DepthState {
    RENDER_RECORD_HEADER(DepthState);
    uint8_t write = 0;
    uint8_t pad[3] = {};
    int32_t function = 0;
};
struct BlendFunc {
    RENDER_RECORD_HEADER(BlendFunc);
    int32_t source = 0, destination = 0;
};
struct LineWidth {
    RENDER_RECORD_HEADER(LineWidth);
    float width = 0;
};
struct LineStipple {
    RENDER_RECORD_HEADER(LineStipple);
    int32_t factor = 0;
    uint16_t pattern = 0;
    uint16_t pad = 0;
};
struct PointParameters {
    RENDER_RECORD_HEADER(PointParameters);
    float attenuation[3] = {};
    float size = 0;
};
struct ColorMask {
    RENDER_RECORD_HEADER(ColorMask);
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};
struct Enable {
    RENDER_RECORD_HEADER(Enable);
    int32_t capability = 0;
};
struct Disable {
    RENDER_RECORD_HEADER(Disable);
    int32_t capability = 0;
};
struct CullFace {
    RENDER_RECORD_HEADER(CullFace);
    int32_t face = 0;
};
struct BindIndexBuffer {
    RENDER_RECORD_HEADER(BindIndexBuffer);
    uint32_t name = 0;
};
struct BindVertexBuffer {
    RENDER_RECORD_HEADER(BindVertexBuffer);
    uint32_t name = 0;
};
struct DrawArrays {
    RENDER_RECORD_HEADER(DrawArrays);
    int32_t primitive = 0, first = 0, count = 0;
};
struct DrawElements {
    RENDER_RECORD_HEADER(DrawElements);
    int32_t count = 0;
    uint32_t offset = 0;
    // Low four bits the primitive, high four bits the index width in bytes.
    uint8_t primitiveAndWidth = 0;
    uint8_t pad[3] = {};
};
struct TextureWrap {
    RENDER_RECORD_HEADER(TextureWrap);
    int32_t mode = 0;
};
struct TextureFilter {
    RENDER_RECORD_HEADER(TextureFilter);
    int32_t filter = 0;
};
// Commands 23 and 25 carry zero-terminated text after the header, padded to 4.
struct PopDebugGroup {
    RENDER_RECORD_HEADER(PopDebugGroup);
};

struct SetVertexDescription {
    RENDER_RECORD_HEADER(SetVertexDescription);
    int32_t stride = 0;
    // Eight slots of 5 bytes, unaligned: a present byte, then the element word.
    uint8_t slots[40] = {};
};
struct TextureUnit {
    RENDER_RECORD_HEADER(TextureUnit);
    int32_t unit = 0;
    uint8_t hasEnvironment = 0;
    uint8_t pad[3] = {};
    engine::renderer::TextureEnvironment environment;
};
struct DisableTextureUnit {
    RENDER_RECORD_HEADER(DisableTextureUnit);
    int32_t unit = 0;
};
struct DisableTextureUnitsAfter {
    RENDER_RECORD_HEADER(DisableTextureUnitsAfter);
    int32_t unit = 0;
};
struct DisableAllTextureUnits {
    RENDER_RECORD_HEADER(DisableAllTextureUnits);
};
struct ResetTextureUnits {
    RENDER_RECORD_HEADER(ResetTextureUnits);
};
struct BindTexture {
    RENDER_RECORD_HEADER(BindTexture);
    uint32_t name = 0;
};
struct BindTextureWithMatrix {
    RENDER_RECORD_HEADER(BindTextureWithMatrix);
    uint32_t name = 0;
    engine::Matrix4 matrix;
};
struct Fog {
    RENDER_RECORD_HEADER(Fog);
    int32_t mode = 0;  // 0 linear, 1 exp, 2 exp2
    float density = 0, start = 0, end = 0;
    float color[4] = {};
};
struct ModelViewMatrix {
    RENDER_RECORD_HEADER(ModelViewMatrix);
    engine::Matrix4 matrix;
};
struct DepthBias {
    RENDER_RECORD_HEADER(DepthBias);
    uint8_t on = 0;
    uint8_t pad[3] = {};
    float bias = 0;
};

struct StandardUniform {
    RENDER_RECORD_HEADER(StandardUniform);
    int32_t location = 0, code = 0;
};
struct ActiveTextureUnit {
    RENDER_RECORD_HEADER(ActiveTextureUnit);
    int32_t location = 0, unit = 0;
};
struct BindUnitTexture {
    RENDER_RECORD_HEADER(BindUnitTexture);
    uint32_t name = 0;
};
struct DisableUnitTexture {
    RENDER_RECORD_HEADER(DisableUnitTexture);
};
struct BeginUniformBlock {
    RENDER_RECORD_HEADER(BeginUniformBlock);
};
struct EndUniformBlock {
    RENDER_RECORD_HEADER(EndUniformBlock);
};
struct ApplyUniform {
    RENDER_RECORD_HEADER(ApplyUniform);
    int32_t location = 0;
};
struct UniformMatrix {
    RENDER_RECORD_HEADER(UniformMatrix);
    int32_t location = 0;
    engine::Matrix4 matrix;
};
struct UniformIdentityMatrix {
    RENDER_RECORD_HEADER(UniformIdentityMatrix);
    int32_t location = 0;
};
struct UniformSampler {
    RENDER_RECORD_HEADER(UniformSampler);
    int32_t location = 0, unit = 0;
};
struct UniformInt {
    RENDER_RECORD_HEADER(UniformInt);
    int32_t location = 0, value = 0;
};
struct UniformFloat {
    RENDER_RECORD_HEADER(UniformFloat);
    int32_t location = 0;
    float value = 0;
};
struct UniformVec2 {
    RENDER_RECORD_HEADER(UniformVec2);
    int32_t location = 0;
    float value[2] = {};
};
struct UniformVec3 {
    RENDER_RECORD_HEADER(UniformVec3);
    int32_t location = 0;
    float value[3] = {};
};
struct UniformVec4 {
    RENDER_RECORD_HEADER(UniformVec4);
    int32_t location = 0;
    float value[4] = {};
};
// The head of command 52; `count` four-float vectors follow inline. The address
// field cannot hold a pointer on 64-bit targets, so writers always put the
// vectors inline and write it as 0.
struct UniformVec4Array {
    RENDER_RECORD_HEADER(UniformVec4Array);
    int32_t location = 0;
    int32_t count = 0;
    uint32_t address = 0;
};
struct UniformColor {
    RENDER_RECORD_HEADER(UniformColor);
    int32_t location = 0;
    float color[4] = {};
};
struct VertexAttribute {
    RENDER_RECORD_HEADER(VertexAttribute);
    int32_t index = 0;
    uint32_t word = 0;
};
struct DisableVertexAttribute {
    RENDER_RECORD_HEADER(DisableVertexAttribute);
    int32_t index = 0;
};
struct UseProgram {
    RENDER_RECORD_HEADER(UseProgram);
    uint32_t name = 0;
};

#undef RENDER_RECORD_HEADER

// Sizes as the format fixes them.
static_assert(sizeof(Matrices) == 396);
static_assert(sizeof(BindDefaultFramebuffer) == 4);
static_assert(sizeof(BindFramebuffer) == 8);
static_assert(sizeof(Clear) == 40);
static_assert(offsetof(Clear, color) == 8 && offsetof(Clear, clearDepth) == 24 && offsetof(Clear, depth) == 28 &&
              offsetof(Clear, clearStencil) == 32 && offsetof(Clear, stencil) == 36);
static_assert(sizeof(Viewport) == 20 && sizeof(Scissor) == 20);
static_assert(sizeof(MatrixConvention) == 8);
static_assert(sizeof(Color) == 20);
static_assert(sizeof(DepthState) == 12 && offsetof(DepthState, function) == 8);
static_assert(sizeof(BlendFunc) == 12);
static_assert(sizeof(LineWidth) == 8);
static_assert(sizeof(LineStipple) == 12 && offsetof(LineStipple, pattern) == 8);
static_assert(sizeof(PointParameters) == 20);
static_assert(sizeof(ColorMask) == 8);
static_assert(sizeof(Enable) == 8 && sizeof(Disable) == 8 && sizeof(CullFace) == 8);
static_assert(sizeof(BindIndexBuffer) == 8 && sizeof(BindVertexBuffer) == 8);
static_assert(sizeof(DrawArrays) == 16);
static_assert(sizeof(DrawElements) == 16 && offsetof(DrawElements, primitiveAndWidth) == 12);
static_assert(sizeof(TextureWrap) == 8 && sizeof(TextureFilter) == 8);
static_assert(sizeof(PopDebugGroup) == 4);
static_assert(sizeof(SetVertexDescription) == 48 && offsetof(SetVertexDescription, slots) == 8);
static_assert(sizeof(TextureUnit) == 40 && offsetof(TextureUnit, environment) == 12);
static_assert(sizeof(DisableTextureUnit) == 8 && sizeof(DisableTextureUnitsAfter) == 8);
static_assert(sizeof(DisableAllTextureUnits) == 4 && sizeof(ResetTextureUnits) == 4);
static_assert(sizeof(BindTexture) == 8);
static_assert(sizeof(BindTextureWithMatrix) == 72 && offsetof(BindTextureWithMatrix, matrix) == 8);
static_assert(sizeof(Fog) == 36 && offsetof(Fog, color) == 20);
static_assert(sizeof(ModelViewMatrix) == 68);
static_assert(sizeof(DepthBias) == 12 && offsetof(DepthBias, bias) == 8);
static_assert(sizeof(StandardUniform) == 12 && sizeof(ActiveTextureUnit) == 12);
static_assert(sizeof(BindUnitTexture) == 8);
static_assert(sizeof(DisableUnitTexture) == 4 && sizeof(BeginUniformBlock) == 4 && sizeof(EndUniformBlock) == 4);
static_assert(sizeof(ApplyUniform) == 8);
static_assert(sizeof(UniformMatrix) == 72 && offsetof(UniformMatrix, matrix) == 8);
static_assert(sizeof(UniformIdentityMatrix) == 8);
static_assert(sizeof(UniformSampler) == 12 && sizeof(UniformInt) == 12 && sizeof(UniformFloat) == 12);
static_assert(sizeof(UniformVec2) == 16 && sizeof(UniformVec3) == 20 && sizeof(UniformVec4) == 24);
static_assert(sizeof(UniformVec4Array) == 16 && offsetof(UniformVec4Array, address) == 12);
static_assert(sizeof(UniformColor) == 24);
static_assert(sizeof(VertexAttribute) == 12 && sizeof(DisableVertexAttribute) == 8);
static_assert(sizeof(UseProgram) == 8);

// The fixed size of each opcode's record; 0 for the variable-size ones (23, 25,
// 52) and for opcodes this system does not know. Inline: the walker asks it for
// every record.
inline constexpr uint16_t kFixedRecordSizes[kRenderCommandCount] = {
    sizeof(Matrices),
    sizeof(BindDefaultFramebuffer),
    sizeof(BindFramebuffer),
    sizeof(Clear),
    sizeof(Viewport),
    sizeof(Scissor),
    sizeof(MatrixConvention),
    sizeof(Color),
    sizeof(DepthState),
    sizeof(BlendFunc),
    sizeof(LineWidth),
    sizeof(LineStipple),
    sizeof(PointParameters),
    sizeof(ColorMask),
    sizeof(Enable),
    sizeof(Disable),
    sizeof(CullFace),
    sizeof(BindIndexBuffer),
    sizeof(BindVertexBuffer),
    sizeof(DrawArrays),
    sizeof(DrawElements),
    sizeof(TextureWrap),
    sizeof(TextureFilter),
    0,  // PushDebugGroup: text
    sizeof(PopDebugGroup),
    0,  // InsertDebugMarker: text
    sizeof(SetVertexDescription),
    sizeof(TextureUnit),
    sizeof(DisableTextureUnit),
    sizeof(DisableTextureUnitsAfter),
    sizeof(DisableAllTextureUnits),
    sizeof(ResetTextureUnits),
    sizeof(BindTexture),
    sizeof(BindTextureWithMatrix),
    sizeof(Fog),
    sizeof(ModelViewMatrix),
    sizeof(DepthBias),
    sizeof(StandardUniform),
    sizeof(ActiveTextureUnit),
    sizeof(BindUnitTexture),
    sizeof(DisableUnitTexture),
    sizeof(BeginUniformBlock),
    sizeof(EndUniformBlock),
    sizeof(ApplyUniform),
    sizeof(UniformMatrix),
    sizeof(UniformIdentityMatrix),
    sizeof(UniformSampler),
    sizeof(UniformInt),
    sizeof(UniformFloat),
    sizeof(UniformVec2),
    sizeof(UniformVec3),
    sizeof(UniformVec4),
    0,  // UniformVec4Array: 16 + 16 n
    sizeof(UniformColor),
    sizeof(VertexAttribute),
    sizeof(DisableVertexAttribute),
    sizeof(UseProgram),
};
inline uint16_t fixedRecordSize(uint16_t opcode) {
    return opcode < kRenderCommandCount ? kFixedRecordSizes[opcode] : 0;
}

// Fills command 26 from a vertex description: the stride and, per slot, the
// present byte and the element word (0 when absent).
SetVertexDescription makeSetVertexDescription(const engine::VertexDescription& description);
// The same record written to `out` (48 bytes).
void writeSetVertexDescription(uint8_t* out, const engine::VertexDescription& description);

}  // namespace render_records
