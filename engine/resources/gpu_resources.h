#pragma once
// The renderer-neutral faces of the GPU resources: texture views, render targets and
// GPU programs. Materials, actors, cameras, text and scripts use only these; the
// renderer implements them and serves their builtin URIs.

#include <cstdint>
#include <memory>

#include "engine/foundation/math.h"
#include "engine/resources/option_value.h"
#include "engine/resources/resource.h"

class RenderBatch;

namespace engine {

class TextureAnimation;

// A view of a texture: what a material binds.
class TextureResource : public Resource {
    ENGINE_CLASS(TextureResource)
public:
    enum Wrap : int32_t { ClampToEdge = 0, Repeat = 1 };
    // 2 to 5 are the mipmapped modes.
    enum Filter : int32_t {
        Nearest = 0,
        Linear = 1,
        NearestMipmapNearest = 2,
        LinearMipmapNearest = 3,
        NearestMipmapLinear = 4,
        LinearMipmapLinear = 5,
    };

    using Resource::Resource;

    // "builtin://white": the shared white texture.
    static const URI& whiteUri();

    // The texture object shown, or null.
    virtual Resource* getTexture() const = 0;
    // The animation played, or null.
    virtual TextureAnimation* getAnimation() const = 0;
    virtual const Vector2<int>& getSize() const = 0;
    virtual const Vector2<int>& getAllocatedSize() const = 0;
    virtual const TextureOptions& getOptions() const = 0;
    virtual void setWrap(Wrap wrap) = 0;
    virtual Wrap getWrap() const = 0;
    virtual void setFilter(Filter filter) = 0;
    virtual Filter getFilter() const = 0;
    // Identity when the view has no matrix of its own.
    virtual const Matrix4& getTextureMatrix() const = 0;
    virtual void setTextureMatrix(const Matrix4& matrix) = 0;

    // The handle of the texture object shown, 0 when none; a sort key of the renderers.
    int32_t textureHandle = 0;
};

// Record only: nothing creates it.
class TextureResourceProxy : public TextureResource {
    ENGINE_CLASS(TextureResourceProxy)
};

// An offscreen surface a camera renders into.
class RenderTarget : public Resource {
    ENGINE_CLASS(RenderTarget)
public:
    using Resource::Resource;

    // "builtin://render_target": a new, uncreated target per load.
    static const URI& builtinUri();

    // Makes this target the destination of the drawing that follows.
    virtual void bind(RenderBatch& batch) = 0;
    // (Re)builds the surface; clears `rendered`.
    virtual void create(const Vector2<int>& size, uint32_t attachments) = 0;
    // The view of the colour texture.
    virtual std::shared_ptr<TextureResource> getTextureResource() = 0;

    // Set when the frame drew a camera into this target; scripts read "is_rendered".
    bool rendered = false;
};

// A linked shader program.
class GPUProgramResource : public Resource {
    ENGINE_CLASS(GPUProgramResource)
public:
    using Resource::Resource;

    // "builtin://gpu_program/empty": a program linked from the options of the load.
    static const URI& emptyUri();

    // True once linked successfully.
    virtual bool isValid() const = 0;
};

}  // namespace engine
