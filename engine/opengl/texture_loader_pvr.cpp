// PVR files: uncompressed layouts through the ordinary upload; PVRTC handed to GL
// as it is where the driver samples it, else decoded on the CPU (top level only).
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/log.h"
#include "engine/images/pvr_file.h"
#include "engine/opengl/opengl_private.h"
#include "engine/opengl/texture_loader.h"

#ifndef GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG
#define GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG 0x8C00
#define GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG 0x8C01
#define GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG 0x8C02
#define GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG 0x8C03
#endif

namespace engine {
namespace {

// The pair that describes client pixels to GL. Both halves are needed: RGBA4444 and RGBA8888 share
// a format and differ only in type.
struct UploadFormat {
    GLenum format;
    GLenum type;
};

UploadFormat uncompressedFormat(pvr::PixelType type) {
    switch (type) {
        case pvr::RGBA4444: return {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4};
        case pvr::RGBA8888: return {GL_RGBA, GL_UNSIGNED_BYTE};
        case pvr::RGB565: return {GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
        case pvr::RGB888: return {GL_RGB, GL_UNSIGNED_BYTE};
        case pvr::Alpha8: return {GL_ALPHA, GL_UNSIGNED_BYTE};
        default: return {0, 0};
    }
}

// Call this only for compressed files: every pixel type other than PVRTC2 is answered as 4 bits
// per pixel.
GLenum compressedFormat(const pvr::File& file) {
    if (file.pixelType == pvr::PVRTC2) {
        return file.hasAlpha ? GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG : GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG;
    }
    return file.hasAlpha ? GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG : GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG;
}

}  // namespace

// Takes one of three paths after parsing: uncompressed pixels through uploadPixels, PVRTC blocks
// straight to GL, or PVRTC decoded to RGBA and then through uploadPixels. Null comes back when the
// file can't be read or parsed, or when a decode or upload fails.
std::shared_ptr<OpenGLTexture> OpenGLTextureLoader::loadPVR(const URI& fileUri, const ResourceOptions& options,
                                                            const URI& name) {
    std::vector<uint8_t> bytes;
    if (std::shared_ptr<File> file = Files::instance().getFile(fileUri, false)) file->getData(bytes);
    if (bytes.empty()) return nullptr;

    const opengl_detail::DeviceCaps& caps = opengl_detail::deviceCaps();
    // The result holds offsets into `bytes`, not pixels, so `bytes` must stay alive and unchanged
    // until the last upload or decode from it.
    const std::optional<pvr::File> pvr = pvr::read(bytes.data(), bytes.size(), fileUri.toString(), caps.maxTextureSize);
    if (!pvr) return nullptr;

    auto texture = std::make_shared<OpenGLTexture>(this, name);
    texture->options = parseOptions(options);
    texture->sourceURI = fileUri;
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture->name);
    // Rows are packed without padding. At GL's default alignment of 4, an RGB888 row of 3 texels
    // (9 bytes) would be read as 12 and the picture would shear.
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
    const Vector2<int> size{int(pvr->width), int(pvr->height)};

    if (!pvr->compressed()) {
        const UploadFormat upload = uncompressedFormat(pvr->pixelType);
        texture->size = size;
        // Only the file's first level is uploaded here; further levels in the file are not read.
        if (!texture->uploadPixels(bytes.data() + pvr->levels.front().offset, size, pvr->bitsPerPixel, upload.format,
                                   upload.type, texture->options.mipmaps)) {
            return nullptr;
        }
        return texture;
    }

    // The direct PVRTC upload bypasses uploadPixels, so the sizes and the matrix have to be set
    // here.
    texture->size = size;
    texture->allocatedSize = size;
    texture->textureMatrix.reset();
    if (caps.pvrtcSupported) {
        // The file overrides the requested option on this path, because the levels come from its
        // own data and none are generated.
        texture->options.mipmaps = pvr->mipCount > 0;
        const GLenum format = compressedFormat(*pvr);
        const gl::Functions& gl = gl::api();
        // This code reads the errors itself: the checking macro would take them first.
        for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
        }
        for (uint32_t surface = 0; surface < pvr->surfaces; ++surface) {
            // Level offsets count from the start of their surface. With a surfaceSize of 2048,
            // surface 1's level at offset 512 begins at byte 2560.
            const uint64_t start = uint64_t(surface) * pvr->surfaceSize;
            for (size_t level = 0; level < pvr->levels.size(); ++level) {
                const pvr::Level& l = pvr->levels[level];
                gl.glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), format, GLsizei(l.width), GLsizei(l.height), 0,
                                          GLsizei(l.size), bytes.data() + start + l.offset);
                // Older errors were drained above, at most 16 of them, so that one left by an
                // earlier call is not blamed on this level.
                const GLenum error = gl.glGetError();
                if (error == GL_INVALID_ENUM || error == GL_INVALID_VALUE || error == GL_INVALID_OPERATION) {
                    dbg::print("OpenGLTextureLoader::loadPVR - ERROR - '%s' level %zu: %s", fileUri.toString().c_str(),
                               level, gl::errorName(error).c_str());
                    return nullptr;
                }
            }
        }
        return texture;
    }

    std::vector<uint8_t> rgba = pvr::decodeTopLevel(*pvr, bytes.data(), bytes.size());
    if (rgba.empty()) return nullptr;
    // The file is no longer needed; the decoded picture is eight or sixteen times larger.
    bytes = std::vector<uint8_t>();
    // Here the requested mipmaps option still applies, since only the top level was decoded. The
    // offsets in `pvr` are useless from here on.
    if (!texture->uploadPixels(rgba.data(), size, 32, GL_RGBA, GL_UNSIGNED_BYTE, texture->options.mipmaps)) {
        return nullptr;
    }
    return texture;
}

}  // namespace engine
