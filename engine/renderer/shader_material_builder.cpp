#include "engine/renderer/shader_material_builder.h"

#include <utility>

namespace engine {
namespace {

// Constant-initialised, so a back end's static registration may run first.
constinit ShaderMaterialBuilderFactory s_factory = nullptr;

}  // namespace

ShaderMaterialBuilderFactory registerShaderMaterialBuilder(ShaderMaterialBuilderFactory factory) {
    return std::exchange(s_factory, factory);
}

std::unique_ptr<ShaderMaterialBuilder> makeShaderMaterialBuilder() { return s_factory ? s_factory() : nullptr; }

}  // namespace engine
