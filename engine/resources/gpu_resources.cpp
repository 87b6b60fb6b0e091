#include "engine/resources/gpu_resources.h"

ENGINE_CLASS_IMPL(engine::TextureResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::RenderTarget, engine::Resource)
ENGINE_CLASS_IMPL(engine::GPUProgramResource, engine::Resource)

namespace engine {

// Function-local statics: built on first use, so no other file's static
// initializer can see them unbuilt.
const URI& TextureResource::whiteUri() {
    static const URI s_uri("builtin", "white");
    return s_uri;
}

const URI& RenderTarget::builtinUri() {
    static const URI s_uri("builtin", "render_target");
    return s_uri;
}

const URI& GPUProgramResource::emptyUri() {
    static const URI s_uri("builtin", "gpu_program/empty");
    return s_uri;
}

}  // namespace engine
