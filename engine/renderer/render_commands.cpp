#include "engine/renderer/render_commands.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/resources/vertex_description.h"

namespace {

constexpr const char* kNames[kRenderCommandCount] = {
    "Matrices", "BindDefaultFramebuffer", "BindFramebuffer", "Clear", "Viewport", "Scissor", "MatrixConvention",
    "Color", "DepthState", "BlendFunc", "LineWidth", "LineStipple", "PointParameters", "ColorMask", "Enable",
    "Disable", "CullFace", "BindIndexBuffer", "BindVertexBuffer", "DrawArrays", "DrawElements", "TextureWrap",
    "TextureFilter", "PushDebugGroup", "PopDebugGroup", "InsertDebugMarker", "SetVertexDescription", "TextureUnit",
    "DisableTextureUnit", "DisableTextureUnitsAfter", "DisableAllTextureUnits", "ResetTextureUnits", "BindTexture",
    "BindTextureWithMatrix", "Fog", "ModelViewMatrix", "DepthBias", "StandardUniform", "ActiveTextureUnit",
    "BindUnitTexture", "DisableUnitTexture", "BeginUniformBlock", "EndUniformBlock", "ApplyUniform",
    "UniformMatrix", "UniformIdentityMatrix", "UniformSampler", "UniformInt", "UniformFloat", "UniformVec2",
    "UniformVec3", "UniformVec4", "UniformVec4Array", "UniformColor", "VertexAttribute", "DisableVertexAttribute",
    "UseProgram",
};

namespace rr = render_records;

constexpr uint16_t kSizes[kRenderCommandCount] = {
    sizeof(rr::Matrices), sizeof(rr::BindDefaultFramebuffer), sizeof(rr::BindFramebuffer), sizeof(rr::Clear),
    sizeof(rr::Viewport), sizeof(rr::Scissor), sizeof(rr::MatrixConvention), sizeof(rr::Color),
    sizeof(rr::DepthState), sizeof(rr::BlendFunc), sizeof(rr::LineWidth), sizeof(rr::LineStipple),
    sizeof(rr::PointParameters), sizeof(rr::ColorMask), sizeof(rr::Enable), sizeof(rr::Disable),
    sizeof(rr::CullFace), sizeof(rr::BindIndexBuffer), sizeof(rr::BindVertexBuffer), sizeof(rr::DrawArrays),
    sizeof(rr::DrawElements), sizeof(rr::TextureWrap), sizeof(rr::TextureFilter),
    0,  // PushDebugGroup: text
    sizeof(rr::PopDebugGroup),
    0,  // InsertDebugMarker: text
    sizeof(rr::SetVertexDescription), sizeof(rr::TextureUnit), sizeof(rr::DisableTextureUnit),
    sizeof(rr::DisableTextureUnitsAfter), sizeof(rr::DisableAllTextureUnits), sizeof(rr::ResetTextureUnits),
    sizeof(rr::BindTexture), sizeof(rr::BindTextureWithMatrix), sizeof(rr::Fog), sizeof(rr::ModelViewMatrix),
    sizeof(rr::DepthBias), sizeof(rr::StandardUniform), sizeof(rr::ActiveTextureUnit), sizeof(rr::BindUnitTexture),
    sizeof(rr::DisableUnitTexture), sizeof(rr::BeginUniformBlock), sizeof(rr::EndUniformBlock),
    sizeof(rr::ApplyUniform), sizeof(rr::UniformMatrix), sizeof(rr::UniformIdentityMatrix),
    sizeof(rr::UniformSampler), sizeof(rr::UniformInt), sizeof(rr::UniformFloat), sizeof(rr::UniformVec2),
    sizeof(rr::UniformVec3), sizeof(rr::UniformVec4),
    0,  // UniformVec4Array: 16 + 16 n
    sizeof(rr::UniformColor), sizeof(rr::VertexAttribute), sizeof(rr::DisableVertexAttribute),
    sizeof(rr::UseProgram),
};

}  // namespace

const char* renderCommandName(uint16_t opcode) {
    return opcode < kRenderCommandCount ? kNames[opcode] : nullptr;
}

namespace engine::renderer {

bool operator==(const TextureEnvironment& a, const TextureEnvironment& b) {
    if (a.first != b.first || a.second != b.second || a.hasColor != b.hasColor) return false;
    return !a.hasColor || std::memcmp(a.color, b.color, sizeof a.color) == 0;
}

float depthBiasTerm(float z, float bias) {
    const float denominator = z * (z + bias);
    const float d = denominator != 0.0f ? bias / denominator : 0.0f;
    if (denominator == 0.0f || !std::isfinite(d)) return bias < 0.0f ? -kMinDepthBias : kMinDepthBias;
    const float m = std::fabs(d) > kMinDepthBias ? std::fabs(d) : kMinDepthBias;
    return d >= 0.0f ? m : -m;
}

}  // namespace engine::renderer

namespace render_records {

uint16_t fixedRecordSize(uint16_t opcode) {
    return opcode < kRenderCommandCount ? kSizes[opcode] : 0;
}

void writeSetVertexDescription(uint8_t* out, const engine::VertexDescription& description) {
    const Header header{RenderCommandType::SetVertexDescription, sizeof(SetVertexDescription)};
    std::memcpy(out, &header, 4);
    const int32_t stride = static_cast<int32_t>(description.stride);
    std::memcpy(out + 4, &stride, 4);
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

static_assert(std::bit_cast<uint32_t>(engine::renderer::kMinDepthBias) == 0x3500D959u);
