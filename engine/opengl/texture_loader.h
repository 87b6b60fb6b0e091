#pragma once
// The loader of every texture URI: PNG and JPEG pictures (a JPEG may take its
// alpha from a companion picture named with "_alpha"), PVR files, the builtin
// white texture, and pictures made in memory (an Image object, or a function that
// draws one: the labels' texts). One OpenGLTexture per picture stays in the alive
// map; every load hands out a new OpenGLTextureInstance on it, so users set wrap,
// filter and matrix on their own. An ".atlas" beside a picture puts one marker per
// sub-texture in the alive map, which then loads as a view of its rectangle; an
// ".animation" beside a picture or sub-texture gives each view a play head. After
// a lost GL context every texture is built again from where it came from.

#include <memory>
#include <optional>

#include "engine/foundation/uri.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/resources/resource.h"

namespace engine {

class Image;

class OpenGLTextureLoader : public ResourceLoader {
    ENGINE_CLASS(OpenGLTextureLoader)
public:
    static OpenGLTextureLoader& instance();

    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
    // From an engine::Image.
    Result loadFromFile(Resources& resources, const Lookup& lookup, const std::shared_ptr<class_base>& object,
                        const ResourceOptions& options) override;
    // "image": the data is an OpenGLTexture::Generator, kept to draw the picture
    // again after a lost context.
    Result loadFromData(Resources& resources, const Lookup& lookup, const std::string& key, const std::any& data,
                        const ResourceOptions& options) override;
    // A new instance on an OpenGLTexture or an AtlasedTextureMarker.
    std::shared_ptr<Resource> getExisting(Resources& resources, const Lookup& lookup,
                                          const std::shared_ptr<Resource>& existing) override;
    // Both act only when "platform.suspend.nukes_opengl_context" is true.
    void suspend(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;
    void resume(Resources& resources, const Lookup& lookup, const std::shared_ptr<Resource>& resource) override;

    // 2x2 opaque white texels.
    std::shared_ptr<OpenGLTexture> createWhite(const URI& name = URI());
    // By the file's extension: "pvr", "jpg" (with its companion), else a picture the
    // image decoder reads. Nothing when the file is missing or bad; `name` is the
    // texture's own URI.
    std::shared_ptr<OpenGLTexture> loadTextureFile(const URI& file, const ResourceOptions& options,
                                                   const URI& name = URI());
    std::shared_ptr<OpenGLTexture> createFromImage(const Image& image, const ResourceOptions& options,
                                                   const std::optional<URI>& source, const URI& name = URI());
    // "format", "mipmaps", "force_power_of_two" in list order; an unnamed
    // TextureOptions value replaces all three and ends the reading.
    static TextureOptions parseOptions(const ResourceOptions& options);
    std::shared_ptr<OpenGLTexture> loadJPG(const URI& file, const ResourceOptions& options, const URI& name = URI());
    std::shared_ptr<OpenGLTexture> loadPVR(const URI& file, const ResourceOptions& options, const URI& name = URI());
    // Markers for the sub-textures of the texture's ".atlas"; false when it has none
    // (remembered with a NullResource under the atlas URI).
    bool loadAtlas(Resources& resources, OpenGLTexture& texture);
    // The ".animation" of `uri` as a dependency of `resource`; false when none.
    bool attachAnimation(Resources& resources, Resource& resource, const URI& uri);
};

}  // namespace engine
