/*
 * Supplies the out-of-line helpers behind the render command records: opcode names for display,
 * equality of combiner set-ups, the clamped depth-bias term and the serialised vertex description.
 * The helpers share no mutable state and can be called in any order. The vertex description has
 * one byte-level writer, and the variant that returns a record runs that writer over a local
 * struct, so both give the same bytes.
 */
#include "engine/renderer/render_commands.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/resources/vertex_description.h"

namespace {

// Indexed by opcode, so the order must follow RenderCommandType. A surplus entry fails to compile,
// but a missing one only leaves a null at the end and shifts the names after the gap.
constexpr const char* kNames[kRenderCommandCount] = {
    "Matrices",
    "BindDefaultFramebuffer",
    "BindFramebuffer",
    "Clear",
    "Viewport",
    "Scissor",
    "MatrixConvention",
    "Color",
    "DepthState",
    "BlendFunc",
    "LineWidth",
    "LineStipple",
    "PointParameters",
    "ColorMask",
    "Enable",
    "Disable",
    "CullFace",
    "BindIndexBuffer",
    "BindVertexBuffer",
    "DrawArrays",
    "DrawElements",
    "TextureWrap",
    "TextureFilter",
    "PushDebugGroup",
    "PopDebugGroup",
    "InsertDebugMarker",
    "SetVertexDescription",
    "TextureUnit",
    "DisableTextureUnit",
    "DisableTextureUnitsAfter",
    "DisableAllTextureUnits",
    "ResetTextureUnits",
    "BindTexture",
    "BindTextureWithMatrix",
    "Fog",
    "ModelViewMatrix",
    "DepthBias",
    "StandardUniform",
    "ActiveTextureUnit",
    "BindUnitTexture",
    "DisableUnitTexture",
    "BeginUniformBlock",
    "EndUniformBlock",
    "ApplyUniform",
    "UniformMatrix",
    "UniformIdentityMatrix",
    "UniformSampler",
    "UniformInt",
    "UniformFloat",
    "UniformVec2",
    "UniformVec3",
    "UniformVec4",
    "UniformVec4Array",
    "UniformColor",
    "VertexAttribute",
    "DisableVertexAttribute",
    "UseProgram",
};

}  // namespace

const char* renderCommandName(uint16_t opcode) { return opcode < kRenderCommandCount ? kNames[opcode] : nullptr; }

namespace engine::renderer {

bool operator==(const TextureEnvironment& a, const TextureEnvironment& b) {
    if (a.first != b.first || a.second != b.second || a.hasColor != b.hasColor) return false;
    // The colour counts only when the flag is set, so stale values behind a clear flag don't make
    // two set-ups differ. The comparison is bytewise: 0.0 and -0.0 count as different.
    return !a.hasColor || std::memcmp(a.color, b.color, sizeof a.color) == 0;
}

float depthBiasTerm(float z, float bias) {
    const float denominator = z * (z + bias);
    const float d = denominator != 0.0f ? bias / denominator : 0.0f;
    // The finite check also catches a quotient that overflows on a tiny denominator, and NaN
    // inputs. The sign then comes from the bias alone.
    if (denominator == 0.0f || !std::isfinite(d)) return bias < 0.0f ? -kMinDepthBias : kMinDepthBias;
    // Raises small magnitudes to the minimum and keeps the sign. With z = -10 and bias = 0.5, d is
    // 0.5 / 95, about 0.00526, and passes unchanged; with bias = 0 the result is +kMinDepthBias,
    // never 0.
    const float m = std::fabs(d) > kMinDepthBias ? std::fabs(d) : kMinDepthBias;
    return d >= 0.0f ? m : -m;
}

}  // namespace engine::renderer

namespace render_records {

void writeSetVertexDescription(uint8_t* out, const engine::VertexDescription& description) {
    const Header header{RenderCommandType::SetVertexDescription, sizeof(SetVertexDescription)};
    std::memcpy(out, &header, 4);
    const int32_t stride = static_cast<int32_t>(description.stride);
    std::memcpy(out + 4, &stride, 4);
    // Slots are packed without padding: slot 1 starts at byte 13 and its word at byte 14. The
    // words are therefore unaligned and need memcpy rather than a store through a uint32_t
    // pointer.
    uint8_t* slot = out + 8;
    for (uint32_t i = 0; i < engine::VertexDescription::SlotCount; ++i, slot += 5) {
        const bool present = description.has(i);
        // An absent slot's word is 0, whatever the description keeps there.
        const uint32_t word = present ? description.element(i).word : 0u;
        slot[0] = present;
        std::memcpy(slot + 1, &word, 4);
    }
}

SetVertexDescription makeSetVertexDescription(const engine::VertexDescription& description) {
    SetVertexDescription r;
    writeSetVertexDescription(reinterpret_cast<uint8_t*>(&r), description);
    return r;
}

}  // namespace render_records

// Pins the exact bits of the constant, so editing the decimal literal to a different float stops
// the build.
static_assert(std::bit_cast<uint32_t>(engine::renderer::kMinDepthBias) == 0x3500D959u);
