#pragma once
// Textures on OpenGL ES, in two layers. An OpenGLTexture is the GL texture object
// of one picture: its name, the picture's size, the storage size on the GPU
// (padded to powers of two where the hardware needs it, with the matrix that maps
// the picture into the padded storage) and what is needed to build it again after
// the GL context was lost. An OpenGLTextureInstance is the TextureResource users
// hold: a cheap view of one OpenGLTexture with its own wrap, filter, matrix,
// atlas sub-texture and animation, so that many sprites share one GL object. An
// AtlasedTextureMarker stands for one sub-texture of an atlas.
//
// GL objects are deleted only through the resource manager's deferred calls, on
// the thread that owns the context.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/foundation/math.h"
#include "engine/opengl/gl_api.h"
#include "engine/renderer/material.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/option_value.h"
#include "engine/resources/resource.h"

namespace engine {

class Image;
class AtlasedTextureMarker;

// Texel formats: the values of TextureOptions::format.
enum TextureFormat : int32_t {
    TextureFormatRGBA = 0,
    TextureFormatRGB = 1,
    TextureFormatLuminanceAlpha = 2,
    TextureFormatLuminance = 3,
    TextureFormatAlpha = 4,
    TextureFormatAutomatic = 5,
};

class OpenGLTexture : public Resource {
    ENGINE_CLASS(OpenGLTexture)
public:
    using Generator = std::function<void(Image&)>;

    // Generates the GL name.
    explicit OpenGLTexture(ResourceLoader* loader, const URI& uri = URI());
    // Queues the deletion of the GL name (nothing for name 0).
    ~OpenGLTexture() override;

    // Storage × bytes per texel (× 4/3 with mipmaps), plus the object.
    uint32_t getMemorySize() const override;

    // Fills the texture from the image: format resolution, power-of-two storage,
    // mipmaps. False, with a log line, when the format does not fit the image or
    // the storage would exceed "opengl.textures.max_size"; then no GL call is made.
    // An image of no pixels makes a 0x0 texture without any upload.
    bool uploadImage(const Image& image, const TextureOptions& options);
    // Uploads rows into the texture bound to GL_TEXTURE_2D with the storage and
    // mipmap rules; may clear `mipmaps`. False, with no GL call, when the storage
    // would exceed the device's maximum size.
    bool uploadPixels(const void* pixels, const Vector2<int>& size, uint32_t bitsPerPixel, GLenum format, GLenum type,
                      bool& mipmaps);
    // Storage without pixels, for render targets; false (nothing allocated) when it
    // would exceed the device's maximum size.
    bool allocate(GLint internalFormat, GLenum format, const Vector2<int>& size, bool forcePowerOfTwo, GLenum type);
    // Deletes the GL texture now (context loss) and forgets the cached parameters.
    void releaseGLObject();
    // Takes the GL object and the picture's sizes, options and matrix of a freshly
    // built texture; `other` keeps this one's old name.
    void takeOver(OpenGLTexture& other);
    // After a lost context: builds the picture again from `generator`, or else from
    // `sourceURI`, into a new GL object and takes it over. False, with a log line,
    // when there is nothing to build from or the upload fails.
    bool rebuild();

    // The storage uploadPixels makes for a picture of that size: the size itself
    // when it is a power of two or the device takes others (and powers of two are
    // not forced), else the powers of two above it.
    static Vector2<int> storageFor(const Vector2<int>& pixels, bool forcePowerOfTwo);
    // Bytes per texel of a format for memory accounting (0 for automatic and
    // unknown formats); its bits per pixel in an image (0 when unknown); its GL format.
    static uint32_t bytesPerTexel(int32_t format);
    static uint32_t bitsPerPixel(int32_t format);
    static GLenum glFormat(int32_t format);

    GLuint name = 0;
    Vector2<int> size;
    Vector2<int> allocatedSize;
    TextureOptions options{TextureFormatAutomatic, false, false};
    std::optional<Matrix4> textureMatrix;
    std::optional<URI> sourceURI;
    Generator generator;
    // The filter and wrap last sent to GL for this object; the renderers keep them.
    // They hold only while `cachedGeneration` equals parameterCacheGeneration().
    std::optional<int32_t> cachedFilter;
    std::optional<int32_t> cachedWrap;
    uint32_t cachedGeneration = 0;
    // The repeat this texture cannot have was reported (once per texture).
    bool repeatRefusalLogged = false;

    // Changes when every texture's cached parameters become doubtful: a renderer was
    // created, or a batch was thrown away before it was executed.
    static uint32_t parameterCacheGeneration();
    static void invalidateParameterCaches();

    // Commands 21 and 22 for the bound texture, each only when it differs from
    // what this object last got. Repeat becomes clamp to edge on non-power-of-two
    // storage unless the device reports full non-power-of-two support: with only
    // the limited support of ES 2.0 such a texture samples black when it repeats.
    void writeParameters(RenderBatch& batch, int32_t wrap, int32_t filter);
    // Whether writeParameters(wrap, filter) would write nothing now.
    bool parametersCurrent(int32_t wrap, int32_t filter) const;

private:
    // The wrap GL gets for `wrap` (see writeParameters).
    int32_t effectiveWrap(int32_t wrap) const;
};

// One user's view of an OpenGLTexture. The texture (or the marker, which holds the
// texture) and the animation are dependencies of the view, so they outlive it.
class OpenGLTextureInstance : public TextureResource {
    ENGINE_CLASS(OpenGLTextureInstance)
public:
    // Filter 3 when the texture has mipmaps, else 1. Call refresh before use.
    OpenGLTextureInstance(ResourceLoader* loader, OpenGLTexture* texture, const URI& uri = URI());

    uint32_t getMemorySize() const override { return sizeof(*this); }
    Resource* getTexture() const override { return texture; }
    TextureAnimation* getAnimation() const override { return animation; }
    const Vector2<int>& getSize() const override;
    const Vector2<int>& getAllocatedSize() const override;
    const TextureOptions& getOptions() const override;
    void setWrap(Wrap mode) override { wrap = mode; }
    Wrap getWrap() const override { return wrap; }
    void setFilter(Filter mode) override { filter = mode; }
    Filter getFilter() const override { return filter; }
    const Matrix4& getTextureMatrix() const override;
    void setTextureMatrix(const Matrix4& matrix) override;

    // Re-reads the texture's name and handle and whether a matrix applies: after
    // creation, after a resume, after a render target rebuilt its texture.
    void refresh();
    // What to load into the GL texture matrix when the view is bound; empty when
    // texture coordinates pass unchanged.
    std::optional<Matrix4> getEffectiveTextureMatrix() const;
    // The same without a copy: the one matrix that applies where there is one (an
    // atlas frame's), `scratch` holding the product where there are more, null
    // where coordinates pass unchanged.
    const Matrix4* effectiveTextureMatrix(Matrix4& scratch) const;

    OpenGLTexture* texture;
    // Set by the loader before anyone sees the view: a binding decides when it takes
    // the view whether its owner must play it.
    TextureAnimation* animation = nullptr;
    AtlasedTextureMarker* marker = nullptr;
    Wrap wrap = ClampToEdge;
    Filter filter;
    // On the heap: most views never set one, and there is a view per textured actor.
    std::unique_ptr<Matrix4> ownMatrix;
    bool usesTextureMatrix = false;
    GLuint glName = 0;
};

// The texture in slot `slot` (0 or 1) of an item's binding as a GL texture view;
// null where there is none, or where it is another renderer's (drawn as no texture).
inline OpenGLTextureInstance* itemTextureView(const RenderItem& item, int slot) {
    return OpenGLTextureInstance::fastCast(itemTexture(item, slot));
}

// Stands in the alive map for one sub-texture of an atlas; depends on the atlas
// texture and the atlas data, so both live as long as it does.
class AtlasedTextureMarker : public Resource {
    ENGINE_CLASS(AtlasedTextureMarker)
public:
    AtlasedTextureMarker(const URI& uri, ResourceLoader* loader) : Resource(loader, uri) {}

    OpenGLTexture* texture = nullptr;
    // The sub-texture's matrix inside the atlas data.
    const Matrix4* subTexture = nullptr;
};

}  // namespace engine
