/*
 * Creates and fills GL textures, and gives the renderer views of them with the matrix that maps
 * coordinates onto the used part of the storage. An upload settles the format, checks the device
 * limit and pads the picture to powers of two where needed; the padding is undone by a scale in
 * textureMatrix. Wrap and filter go into a render batch only when they differ from what was last
 * written, and a shared generation number makes all those caches stale at once. A rebuild fills a
 * second texture and swaps GL names on success. Views copy the name and handle, so refresh() has
 * to follow any change of either.
 */
#include "engine/opengl/opengl_texture.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/images/texture_animation.h"
#include "engine/opengl/opengl_private.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::OpenGLTexture, engine::Resource)
ENGINE_CLASS_IMPL(engine::OpenGLTextureInstance, engine::TextureResource)
ENGINE_CLASS_IMPL(engine::AtlasedTextureMarker, engine::Resource)

namespace engine {
namespace {

// Returns the smallest power of two not below n: 5 gives 8, 8 stays 8, and zero or less gives 1.
// The cap at 2^30 stops the shift before it overflows an int.
int powerOfTwoAbove(int n) {
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

// A power of two has a single bit set, so clearing the lowest one leaves nothing: 8 & 7 is 0,
// while 6 & 5 is 4. Zero would pass that test and is excluded first.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

Matrix4 scaleMatrix(float x, float y) {
    Matrix4 m = Matrix4::identity();
    m.m[0] = x;
    m.m[5] = y;
    return m;
}

std::string sourceText(const std::optional<URI>& uri) { return uri ? uri->toString() : std::string("unknown"); }

// False, with a log line naming the texture, when the storage is above the limit.
bool fitsDevice(const Vector2<int>& storage, const std::optional<URI>& source) {
    const auto& limit = opengl_detail::deviceCaps().maxTextureSize;
    // A size equal to the limit is accepted, and a device that reported no limit accepts
    // everything.
    if (!limit || (storage.x <= limit->x && storage.y <= limit->y)) return true;
    dbg::print(
        "OpenGLTexture - ERROR - texture '%s' needs %dx%d texels of storage, above the device's maximum "
        "of %dx%d",
        sourceText(source).c_str(), storage.x, storage.y, limit->x, limit->y);
    return false;
}

}  // namespace

// ---- OpenGLTexture ----

Vector2<int> OpenGLTexture::storageFor(const Vector2<int>& pixels, bool forcePowerOfTwo) {
    const opengl_detail::DeviceCaps& caps = opengl_detail::deviceCaps();
    const bool powerOfTwo = isPowerOfTwo(pixels.x) && isPowerOfTwo(pixels.y);
    // Limited support for other sizes is enough here, because uploadPixels gives up mipmaps and
    // effectiveWrap gives up repeating where needed. Without support, or when forced, 300x200
    // becomes 512x256.
    if (powerOfTwo || ((caps.nonPowerOfTwo || caps.limitedNonPowerOfTwo) && !forcePowerOfTwo)) return pixels;
    return {powerOfTwoAbove(pixels.x), powerOfTwoAbove(pixels.y)};
}

OpenGLTexture::OpenGLTexture(ResourceLoader* loader, const URI& uri) : Resource(loader, uri) {
    ENGINE_GL(glGenTextures, 1, &name);
}

OpenGLTexture::~OpenGLTexture() {
    // The name is copied so the deferred deletion does not touch this object, which is gone by the
    // time it runs.
    const GLuint doomed = name;
    Resources::get().defer([doomed] { gl::deleteObject(gl::ObjectKind::Texture, doomed); });
}

// Indexed by format 0 to 4, in the same order as the table in glFormat; the two must change
// together. Any other value gives 0, which uploadImage treats as an unusable format.
uint32_t OpenGLTexture::bytesPerTexel(int32_t format) {
    static const uint32_t kBytes[] = {4, 3, 2, 1, 1};
    return format >= 0 && format <= 4 ? kBytes[format] : 0;
}

uint32_t OpenGLTexture::bitsPerPixel(int32_t format) { return bytesPerTexel(format) * 8; }

GLenum OpenGLTexture::glFormat(int32_t format) {
    static const GLenum kFormats[] = {GL_RGBA, GL_RGB, GL_LUMINANCE_ALPHA, GL_LUMINANCE, GL_ALPHA};
    return format >= 0 && format <= 4 ? kFormats[format] : 0;
}

uint32_t OpenGLTexture::getMemorySize() const {
    int32_t bytes = allocatedSize.x * allocatedSize.y * static_cast<int32_t>(bytesPerTexel(options.format));
    // A full mipmap chain adds 1/4, 1/16 and so on, a third in all. A 256x256 texture at 4 bytes
    // per texel goes from 262144 to 349525 bytes.
    if (options.mipmaps) bytes = static_cast<int32_t>(static_cast<float>(bytes) * 1.3333334f);
    return static_cast<uint32_t>(bytes) + sizeof(*this);
}

// Checks everything that can be refused before it changes size, options or GL state, so a false
// return leaves the texture as it was. On success, options hold the resolved format rather than
// the automatic one.
bool OpenGLTexture::uploadImage(const Image& image, const TextureOptions& requested) {
    const Vector2<int>& imageSize = image.getSize();
    TextureOptions resolved = requested;
    if (imageSize.x <= 0 || imageSize.y <= 0 || !image.getData()) {
        // Nothing to show (an empty label): a texture of no texels.
        size = Vector2<int>{0, 0};
        allocatedSize = Vector2<int>{0, 0};
        options = resolved;
        return true;
    }
    const uint32_t bits = image.getBitsPerPixel();
    if (resolved.format == TextureFormatAutomatic) {
        // The lowest matching index wins, so an image of 8 bits per pixel becomes luminance (3)
        // and not alpha (4). Alpha has to be requested explicitly.
        int32_t found = -1;
        for (int32_t f = 0; f <= 4 && found < 0; ++f)
            if (bitsPerPixel(f) == bits) found = f;
        if (found < 0) {
            dbg::print("texture: unable to autolocate texture format!");
            return false;
        }
        resolved.format = found;
    } else if (bitsPerPixel(resolved.format) == 0 || bitsPerPixel(resolved.format) != bits) {
        dbg::print("texture: image format does not match texture format!");
        return false;
    }
    // Refused before anything reaches GL, so a refusal leaves no GL state behind.
    if (!fitsDevice(storageFor(imageSize, resolved.force_power_of_two), sourceURI)) return false;
    size = imageSize;
    options = resolved;
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, name);
    // GL's default minification filter needs mipmaps, and a texture without them would count as
    // incomplete and not sample properly.
    ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // options.mipmaps is passed by reference, so uploadPixels can clear it and the stored options
    // tell what the texture really has.
    return uploadPixels(image.getData(), imageSize, bits, glFormat(resolved.format), GL_UNSIGNED_BYTE, options.mipmaps);
}

// Works on whichever texture is bound to GL_TEXTURE_2D, so the caller has to bind this one first.
bool OpenGLTexture::uploadPixels(const void* pixels, const Vector2<int>& pixelSize, uint32_t bits, GLenum format,
                                 GLenum type, bool& mipmaps) {
    const opengl_detail::DeviceCaps& caps = opengl_detail::deviceCaps();
    const int w = pixelSize.x;
    const int h = pixelSize.y;
    const int potW = powerOfTwoAbove(w);
    const int potH = powerOfTwoAbove(h);
    const bool powerOfTwo = isPowerOfTwo(w) && isPowerOfTwo(h);
    const bool forcePot = options.force_power_of_two;

    // Devices with limited support cannot mipmap such sizes. When powers of two are forced the
    // storage is padded, so mipmaps remain possible.
    if (!powerOfTwo && caps.limitedNonPowerOfTwo && mipmaps && !forcePot) {
        dbg::print(
            "OpenGLTextureLoader - WARNING - Requesting mipmaps for a non-power-of-two texture (%s) on "
            "hardware that doesn't support it",
            sourceText(sourceURI).c_str());
        mipmaps = false;
    }
    const Vector2<int> storage = storageFor(pixelSize, forcePot);
    const bool exact = storage == pixelSize;
    if (!fitsDevice(storage, sourceURI)) return false;

    // The padding arithmetic below and tightly packed rows assume byte alignment.
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
    // In ES 1 mipmap generation is a texture parameter that must be set before level 0 is
    // uploaded; later versions generate explicitly, after all pixels are in place.
    if (caps.majorVersion == 1)
        ENGINE_GL(glTexParameteri, GL_TEXTURE_2D, GL_GENERATE_MIPMAP, mipmaps ? GL_TRUE : GL_FALSE);
    if (exact) {
        ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, format, type, pixels);
        allocatedSize = pixelSize;
    } else {
        // Reserves the padded storage with undefined contents; the picture and the two zeroed
        // strips then cover all of it.
        ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, static_cast<GLint>(format), potW, potH, 0, format, type, nullptr);
        ENGINE_GL(glTexSubImage2D, GL_TEXTURE_2D, 0, 0, 0, w, h, format, type, pixels);
        // Zeros over the strips above and to the right of the picture, so sampling
        // at its edges blends with nothing left over in the storage.
        const uint64_t texels = std::max(uint64_t(potW) * uint64_t(potH - h), uint64_t(h) * uint64_t(potW - w));
        // One buffer serves both strips, so it is sized for the larger. For 300x200 in 512x256 the
        // top needs 512*56 = 28672 texels and the right side 200*212 = 42400, so 42400 are
        // allocated.
        std::vector<uint8_t> zeros(static_cast<size_t>(texels * bits / 8), 0);
        // The top strip spans the full width, corner included; the right strip is only as tall as
        // the picture, so the two do not overlap.
        if (potH > h) ENGINE_GL(glTexSubImage2D, GL_TEXTURE_2D, 0, 0, h, potW, potH - h, format, type, zeros.data());
        if (potW > w) ENGINE_GL(glTexSubImage2D, GL_TEXTURE_2D, 0, w, 0, potW - w, h, format, type, zeros.data());
        allocatedSize = Vector2<int>{potW, potH};
        // Maps coordinates 0 to 1 onto the picture alone. For 300x200 in 512x256 the scale is
        // 0.5859375 by 0.78125.
        textureMatrix = scaleMatrix(float(w) / float(potW), float(h) / float(potH));
    }
    if (caps.majorVersion > 1 && mipmaps) ENGINE_GL(glGenerateMipmap, GL_TEXTURE_2D);
    return true;
}

// Reserves storage without contents. Unlike storageFor, it demands full support for other sizes
// and pads when support is merely limited. A refusal comes before the bind and leaves size and
// matrix untouched.
bool OpenGLTexture::allocate(GLint internalFormat, GLenum format, const Vector2<int>& requested, bool forcePowerOfTwo,
                             GLenum type) {
    const bool exact = opengl_detail::deviceCaps().nonPowerOfTwo && !forcePowerOfTwo;
    const Vector2<int> storage =
        exact ? requested : Vector2<int>{powerOfTwoAbove(requested.x), powerOfTwoAbove(requested.y)};
    if (!fitsDevice(storage, sourceURI)) return false;
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, name);
    size = requested;
    ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, internalFormat, storage.x, storage.y, 0, format, type, nullptr);
    allocatedSize = storage;
    if (exact)
        textureMatrix.reset();
    else
        textureMatrix = scaleMatrix(float(requested.x) / float(storage.x), float(requested.y) / float(storage.y));
    return true;
}

namespace {
uint32_t s_parameterInvalidations = 0;
}

uint32_t OpenGLTexture::parameterCacheGeneration() {
    // Either count going up changes the sum and makes every texture's cache stale. Discarded
    // batches count because the caches are updated when a record is written, and records in a
    // dropped batch do not take effect.
    return s_parameterInvalidations + RenderBatch::discardedBatches();
}

// Swaps repeat for clamping when the storage is not a power of two and the device lacks full
// support. The allocated size decides, not the picture's, so a 300x200 picture padded to 512x256
// may still repeat.
int32_t OpenGLTexture::effectiveWrap(int32_t wrap) const {
    const bool hasStorage = allocatedSize.x > 0 && allocatedSize.y > 0;
    if (wrap == TextureResource::Repeat && hasStorage && !opengl_detail::deviceCaps().nonPowerOfTwo &&
        !(isPowerOfTwo(allocatedSize.x) && isPowerOfTwo(allocatedSize.y)))
        return TextureResource::ClampToEdge;
    return wrap;
}

// Compares with the effective wrap because that is what writeParameters stores; the requested one
// would never match on a texture that was clamped instead. True means writeParameters would push
// nothing.
bool OpenGLTexture::parametersCurrent(int32_t wrap, int32_t filter) const {
    return cachedGeneration == parameterCacheGeneration() && cachedWrap == effectiveWrap(wrap) &&
           cachedFilter == filter;
}

// The texture must be the one bound on the active unit when these records run. The cache describes
// the GL object and not a view, so views that share a texture but ask for different filters make
// it switch back and forth.
void OpenGLTexture::writeParameters(RenderBatch& batch, int32_t wrap, int32_t filter) {
    if (const int32_t effective = effectiveWrap(wrap); effective != wrap) {
        if (!repeatRefusalLogged) {
            dbg::print(
                "OpenGLTexture - WARNING - '%s' is %dx%d: the device repeats only power-of-two textures; "
                "clamped to its edges instead",
                sourceURI ? sourceURI->toString().c_str() : "unknown", allocatedSize.x, allocatedSize.y);
            repeatRefusalLogged = true;
        }
        wrap = effective;
    }
    const uint32_t generation = parameterCacheGeneration();
    // Values cached under an older generation say nothing about GL's present state. Emptied, they
    // compare unequal to any value, so both records are written again.
    if (cachedGeneration != generation) {
        cachedWrap.reset();
        cachedFilter.reset();
        cachedGeneration = generation;
    }
    if (cachedWrap != wrap) {
        batch.pushTextureWrap(wrap);
        cachedWrap = wrap;
    }
    if (cachedFilter != filter) {
        batch.pushTextureFilter(filter);
        cachedFilter = filter;
    }
}

void OpenGLTexture::invalidateParameterCaches() { ++s_parameterInvalidations; }

// Deletes at once instead of deferring as the destructor does. Views still carry the old name
// until their refresh().
void OpenGLTexture::releaseGLObject() {
    gl::deleteObject(gl::ObjectKind::Texture, name);
    name = 0;
    cachedFilter.reset();
    cachedWrap.reset();
}

void OpenGLTexture::takeOver(OpenGLTexture& other) {
    // Swapped rather than copied, so the old GL object now belongs to other and is deleted along
    // with it.
    std::swap(name, other.name);
    size = other.size;
    allocatedSize = other.allocatedSize;
    options = other.options;
    textureMatrix = other.textureMatrix;
    // The new object has none of the parameters the old one had.
    cachedFilter.reset();
    cachedWrap.reset();
}

// Makes the contents again, preferring the generator over the source. The result is built in a
// separate texture, so a failure at any step leaves this one usable as it stands.
bool OpenGLTexture::rebuild() {
    std::optional<Image> image;
    if (generator) {
        image.emplace();
        generator(*image);
    } else if (sourceURI) {
        image.emplace(*sourceURI);
        if (!image->getData()) {
            dbg::print("OpenGLTexture::rebuild - ERROR - '%s' could not be read again", sourceURI->toString().c_str());
            return false;
        }
    } else {
        dbg::print("OpenGLTexture::rebuild - ERROR - texture '%s' has neither a generator nor a source",
                   getUri().toString().c_str());
        return false;
    }
    auto fresh = std::make_shared<OpenGLTexture>(getLoader());
    fresh->sourceURI = sourceURI;
    // The stored options already name a definite format, so the new image must have the same bits
    // per pixel as the first one.
    if (!fresh->uploadImage(*image, options)) {
        dbg::print("OpenGLTexture::rebuild - ERROR - texture '%s' could not be built again",
                   sourceText(sourceURI).c_str());
        return false;
    }
    // The temporary texture leaves with the old GL name, and its destructor defers the deletion.
    // Views need refresh() to pick up the new name.
    takeOver(*fresh);
    return true;
}

// ---- OpenGLTextureInstance ----

OpenGLTextureInstance::OpenGLTextureInstance(ResourceLoader* loader, OpenGLTexture* shown, const URI& uri)
    : TextureResource(loader, uri),
      texture(shown),
      filter(shown && shown->options.mipmaps ? LinearMipmapNearest : Linear) {}

namespace {
// The getters return references, so the values for a view without a texture need static storage.
const Vector2<int> kNoSize{0, 0};
const TextureOptions kNoOptions{TextureFormatAutomatic, false, false};
}  // namespace

const Vector2<int>& OpenGLTextureInstance::getSize() const { return texture ? texture->size : kNoSize; }

const Vector2<int>& OpenGLTextureInstance::getAllocatedSize() const {
    return texture ? texture->allocatedSize : kNoSize;
}

const TextureOptions& OpenGLTextureInstance::getOptions() const { return texture ? texture->options : kNoOptions; }

// Returns just the view's own matrix, or identity; the product with the texture, atlas and
// animation matrices comes from effectiveTextureMatrix.
const Matrix4& OpenGLTextureInstance::getTextureMatrix() const {
    static const Matrix4 s_identity = Matrix4::identity();
    return ownMatrix ? *ownMatrix : s_identity;
}

void OpenGLTextureInstance::setTextureMatrix(const Matrix4& matrix) {
    if (ownMatrix)
        *ownMatrix = matrix;
    else
        ownMatrix = std::make_unique<Matrix4>(matrix);
    usesTextureMatrix = true;
}

// Recomputes the values the draw code reads without following the texture pointer. Call it after
// the texture, its GL name, the marker or the animation changes. Marker and animation count only
// when there is a texture, while the view's own matrix counts either way.
void OpenGLTextureInstance::refresh() {
    usesTextureMatrix = false;
    glName = 0;
    textureHandle = 0;
    if (texture) {
        textureHandle = texture->getHandle();
        glName = texture->name;
        usesTextureMatrix = texture->textureMatrix.has_value() || marker || animation;
    }
    if (!usesTextureMatrix) usesTextureMatrix = ownMatrix != nullptr;
}

std::optional<Matrix4> OpenGLTextureInstance::getEffectiveTextureMatrix() const {
    Matrix4 scratch;
    const Matrix4* matrix = effectiveTextureMatrix(scratch);
    if (!matrix) return std::nullopt;
    // Returned by value, because the pointer may refer to the local scratch matrix.
    return *matrix;
}

// The result points either to a stored matrix or into scratch, so it is valid only while scratch
// lives and the factors stay unchanged. Null means that no matrix applies.
const Matrix4* OpenGLTextureInstance::effectiveTextureMatrix(Matrix4& scratch) const {
    // The texture's, the atlas frame's, the animation frame's, the view's own.
    const Matrix4* factors[4];
    size_t count = 0;
    if (texture && texture->textureMatrix) factors[count++] = &*texture->textureMatrix;
    if (marker && marker->subTexture) factors[count++] = marker->subTexture;
    if (animation && animation->getData()) {
        const auto& frames = animation->getData()->frames;
        // A frame index past the end adds no factor instead of reading outside the list.
        if (animation->getFrame() < frames.size()) factors[count++] = &frames[animation->getFrame()].matrix;
    }
    if (ownMatrix) factors[count++] = ownMatrix.get();
    if (count == 0) {
        // A sub-texture or an animation loads a matrix even when none applies.
        static const Matrix4 kIdentity = Matrix4::identity();
        return marker || animation ? &kIdentity : nullptr;
    }
    if (count == 1) return factors[0];
    // Factors multiply from left to right in the order collected, so with all four the result is
    // texture * atlas * animation * own. Matrix products do not commute; reordering the collection
    // above would shift the picture.
    Matrix4::multiply(scratch, *factors[0], *factors[1]);
    // scratch is both the output and the left operand here, so Matrix4::multiply has to keep
    // supporting that overlap.
    for (size_t i = 2; i < count; ++i) Matrix4::multiply(scratch, scratch, *factors[i]);
    return &scratch;
}

}  // namespace engine
