/*
 * Turns image files, the builtin white texture, in-memory Image objects and image generators into
 * OpenGL textures, and gives callers lightweight instances that refer to them. A load by URI
 * builds the shared texture, looks beside it for an atlas or an animation, puts it in the alive
 * map, and passes it to getExisting, which makes a new instance for each request. Images and
 * generators take the same route from createFromImage onwards, but are only tracked. On platforms
 * that drop the GL context, suspend releases the GL objects and resume rebuilds them in place from
 * the recorded generator or source URI.
 */
#include "engine/opengl/texture_loader.h"

#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/events.h"
#include "engine/foundation/log.h"
#include "engine/images/image.h"
#include "engine/images/texture_animation.h"
#include "engine/images/texture_atlas.h"
#include "engine/resources/resources.h"

ENGINE_CLASS_IMPL(engine::OpenGLTextureLoader, engine::ResourceLoader)

namespace engine {
namespace {

constexpr int32_t kLoaderPriority = 50;

void installLoader(Resources* resources) {
    OpenGLTextureLoader& loader = OpenGLTextureLoader::instance();
    resources->registerExtensionLoader("png", &loader, kLoaderPriority);
    resources->registerExtensionLoader("jpg", &loader, kLoaderPriority);
    resources->registerExtensionLoader("image", &loader, kLoaderPriority);
    resources->registerBuiltinLoader("white", &loader, kLoaderPriority);
    resources->registerExtensionLoader("pvr", &loader, kLoaderPriority);
}

// Connected during static initialisation, so the loader registers itself whenever Resources raises
// its install event.
evt::Connection s_installLoader(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoader>);

// Appends to the full path and keeps the extension: level/sky.png with ".atlas" gives
// level/sky.png.atlas.
URI withSuffix(const URI& uri, const char* suffix) { return URI(uri.scheme, uri.path + suffix); }

// Reports whether this platform drops the GL context on suspend, not whether it is gone at this
// moment. A missing setting counts as false, and suspend and resume then leave textures alone.
bool contextIsLost() { return DeviceInfo::instance().getBool("platform.suspend.nukes_opengl_context").value_or(false); }

// The whole file, or nothing when it is missing or empty. Never creates a file.
std::vector<uint8_t> readAll(const URI& uri) {
    std::vector<uint8_t> bytes;
    if (std::shared_ptr<File> file = Files::instance().getFile(uri, false)) file->getData(bytes);
    return bytes;
}

}  // namespace

// Built on first use, so it can be called during static initialisation. Textures and instances are
// given this object's address as their loader.
OpenGLTextureLoader& OpenGLTextureLoader::instance() {
    static OpenGLTextureLoader s_loader;
    return s_loader;
}

ResourceLoader::Result OpenGLTextureLoader::load(Resources& resources, const Lookup&, const URI& requested,
                                                 const URI& file, const ResourceOptions& options) {
    std::shared_ptr<OpenGLTexture> texture;
    if (file.scheme == "builtin" && file.path == "white") {
        texture = createWhite(requested);
    } else {
        texture = loadTextureFile(file, options, requested);
    }
    if (!texture) return {};
    // createWhite records no source. Without one, resume could not rebuild the texture and
    // getExisting would skip its animation lookup.
    if (!texture->sourceURI) texture->sourceURI = file;
    // With an atlas, animations belong to the individual sub-textures, so one for the whole
    // texture is attached only when no atlas was found.
    if (!loadAtlas(resources, *texture)) attachAnimation(resources, *texture, requested);
    resources.insertAlive(texture);
    // The caller receives an instance, while the shared texture stays behind it as a dependency.
    return {getExisting(resources, resources.getLookup(), texture), true};
}

std::shared_ptr<OpenGLTexture> OpenGLTextureLoader::createWhite(const URI& name) {
    auto texture = std::make_shared<OpenGLTexture>(this, name);
    texture->options = TextureOptions{TextureFormatRGBA, false, false};
    texture->size = Vector2<int>{2, 2};
    texture->allocatedSize = Vector2<int>{2, 2};
    // Four bytes for each of 2 x 2 pixels, 16 in all.
    static const uint8_t kWhite[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture->name);
    // This is global GL state and stays at 1 after the call. The 8-byte rows here are tightly
    // packed under either 1 or GL's default of 4.
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
    ENGINE_GL(glTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, kWhite);
    return texture;
}

// Picks the decoder by extension. PVR and JPG have their own paths, and everything else is left to
// Image. Returns null when nothing could be decoded. resume calls this too, so it must not depend
// on state set up by load.
std::shared_ptr<OpenGLTexture> OpenGLTextureLoader::loadTextureFile(const URI& file, const ResourceOptions& options,
                                                                    const URI& name) {
    const std::string extension = file.getExtension();
    if (extension == "pvr") return loadPVR(file, options, name);
    if (extension == "jpg") return loadJPG(file, options, name);
    Image image(file);
    if (!image.getData()) return nullptr;
    return createFromImage(image, options, file, name);
}

// Common end of the decoding paths: parses the options, then uploads. source is empty for pixels
// that did not come from a file, and sourceURI then stays unset. A failed upload discards the
// texture and returns null.
std::shared_ptr<OpenGLTexture> OpenGLTextureLoader::createFromImage(const Image& image, const ResourceOptions& options,
                                                                    const std::optional<URI>& source, const URI& name) {
    const TextureOptions parsed = parseOptions(options);
    auto texture = std::make_shared<OpenGLTexture>(this, name);
    if (source) texture->sourceURI = source;
    if (!texture->uploadImage(image, parsed)) return nullptr;
    return texture;
}

TextureOptions OpenGLTextureLoader::parseOptions(const ResourceOptions& options) {
    TextureOptions parsed{TextureFormatAutomatic, false, false};
    for (const ResourceOption& option : options) {
        if (option.name.empty()) {
            // An unnamed option holding a complete TextureOptions wins outright: named options
            // before it are dropped and later ones are not read. resume uses this to repeat the
            // original settings. Otherwise unknown names are ignored and the last duplicate wins.
            if (const TextureOptions* whole = option.value.getIf<TextureOptions>()) return *whole;
        } else if (option.name == "format") {
            parsed.format = option.value.asInt();
        } else if (option.name == "mipmaps") {
            parsed.mipmaps = option.value.asBool();
        } else if (option.name == "force_power_of_two") {
            parsed.force_power_of_two = option.value.asBool();
        }
    }
    return parsed;
}

// Loads the optional alpha companion first, because the picture is then decoded into the
// companion's pixels. Without a usable companion the JPEG is loaded on its own.
std::shared_ptr<OpenGLTexture> OpenGLTextureLoader::loadJPG(const URI& file, const ResourceOptions& options,
                                                            const URI& name) {
    const std::vector<uint8_t> bytes = readAll(file);
    if (bytes.empty()) return nullptr;

    // level/sky.jpg: level/sky_alpha.jpg, else level/sky_alpha.png. The fourth byte
    // of each companion pixel carries its alpha (a JPEG's red, which is its grey).
    const std::string path = file.path.size() >= 4 ? file.path.substr(0, file.path.size() - 4) : std::string();
    const URI base(file.scheme, path + "_alpha");
    std::optional<Image> companion;
    URI companionUri = withSuffix(base, ".jpg");
    if (const std::vector<uint8_t> alpha = readAll(companionUri); !alpha.empty()) {
        companion.emplace();
        if (!companion->load_jpg(alpha, false, false, true)) companion.reset();
    }
    // Also reached when a .jpg companion exists but fails to decode, so the .png still gets its
    // chance.
    if (!companion) {
        companionUri = withSuffix(base, ".png");
        if (const std::vector<uint8_t> alpha = readAll(companionUri); !alpha.empty()) {
            companion.emplace();
            if (!companion->load_png(alpha, true)) companion.reset();
        }
    }
    if (companion) {
        dbg::print("OpenGLTextureLoader::loadJPG - Loaded alpha channel texture at '%s://%s'",
                   companionUri.scheme.c_str(), companionUri.path.c_str());
        // Merged only at the same size: decoding into a companion of another size
        // would start from zeroed pixels and leave the picture invisible.
        Vector2<int> size;
        int components = 0;
        // For example, a 256 x 256 picture with a 128 x 128 companion loses the companion and is
        // loaded alone. If the header cannot be read, the check is skipped and the full decode
        // below decides.
        if (Image::readJpegHeader(bytes.data(), bytes.size(), size, components) && size != companion->getSize()) {
            dbg::print(
                "OpenGLTextureLoader::loadJPG - ERROR - alpha channel texture for '%s://%s' does not match "
                "dimensions, ignoring",
                file.scheme.c_str(), file.path.c_str());
            companion.reset();
        }
    }
    if (companion) {
        if (!companion->load_jpg(bytes, true, true, false)) return nullptr;
        return createFromImage(*companion, options, file, name);
    }
    Image image;
    if (!image.load_jpg(bytes, false, false, false)) return nullptr;
    return createFromImage(image, options, file, name);
}

// Looks for an atlas named after the texture and registers one marker for each sub-texture, so
// that each can be requested by its own URI. Returns true only when an atlas was found, which
// tells load not to attach an animation to the whole texture.
bool OpenGLTextureLoader::loadAtlas(Resources& resources, OpenGLTexture& texture) {
    const URI atlasUri = withSuffix(texture.getUri(), ".atlas");
    std::shared_ptr<Resource> loaded = resources.load(atlasUri, nullptr, true);
    if (!loaded) {
        // Remembered, so later loads of the texture do not look for the file again.
        resources.insertAlive(std::make_shared<NullResource>(&NullLoader::instance(), atlasUri));
        return false;
    }
    auto atlas = TextureAtlasData::fastCastShared(loaded);
    // Covers a resource of another type at this URI, such as the NullResource placeholder
    // registered above.
    if (!atlas) return false;
    // Requires the texture to be owned by a shared_ptr already; otherwise shared_from_this throws.
    const std::shared_ptr<Resource> shared = texture.shared_from_this();
    for (const auto& [uri, matrix] : atlas->subTextures) {
        auto marker = std::make_shared<AtlasedTextureMarker>(uri, this);
        // The marker keeps plain pointers to the texture and to a matrix inside
        // atlas->subTextures. The two dependencies added below keep both owners alive, and the
        // atlas entries must not be moved or erased while markers exist.
        marker->texture = &texture;
        marker->subTexture = &matrix;
        marker->addDependency(shared);
        marker->addDependency(atlas);
        attachAnimation(resources, *marker, uri);
        resources.insertAlive(marker);
        dbg::print("OpenGLTextureLoader: Loaded atlas sub-texture '%s'", uri.toString().c_str());
    }
    return true;
}

bool OpenGLTextureLoader::attachAnimation(Resources& resources, Resource& resource, const URI& uri) {
    std::shared_ptr<Resource> animation = resources.load(withSuffix(uri, ".animation"), nullptr, true);
    if (!animation) return false;
    resource.addDependency(animation);
    return true;
}

// Wraps a shared texture or an atlas marker in a new instance on every call, so views can animate
// independently. Any other resource type yields null. Each instance depends on the resource it
// wraps, which keeps its plain pointers valid.
std::shared_ptr<Resource> OpenGLTextureLoader::getExisting(Resources& resources, const Lookup&,
                                                           const std::shared_ptr<Resource>& existing) {
    std::shared_ptr<OpenGLTextureInstance> instance;
    URI animationUri;
    bool withAnimation = false;
    if (auto* texture = OpenGLTexture::fastCast(existing.get())) {
        instance = std::make_shared<OpenGLTextureInstance>(this, texture);
        instance->onCreated("texture");
        instance->addDependency(existing);
        // Textures made from an Image or a generator have no source, so there is no file beside
        // which to look for an animation.
        withAnimation = texture->sourceURI.has_value();
        animationUri = texture->getUri();
    } else if (auto* marker = AtlasedTextureMarker::fastCast(existing.get())) {
        instance = std::make_shared<OpenGLTextureInstance>(this, marker->texture);
        instance->onCreated("texture");
        instance->addDependency(existing);
        instance->marker = marker;
        // A sub-texture covers part of the atlas, so its coordinates must go through a matrix even
        // without an animation.
        instance->usesTextureMatrix = true;
        withAnimation = true;
        animationUri = marker->getUri();
    } else {
        return {};
    }
    if (withAnimation) {
        // Each view gets a play head of its own.
        if (std::shared_ptr<Resource> animation =
                resources.load(withSuffix(animationUri, ".animation"), nullptr, true)) {
            // The cast below gives a plain pointer, and this dependency keeps the animation behind
            // it alive.
            instance->addDependency(animation);
            instance->animation = TextureAnimation::fastCast(animation.get());
            instance->usesTextureMatrix = true;
        }
    }
    resources.track(instance);
    instance->refresh();
    return instance;
}

ResourceLoader::Result OpenGLTextureLoader::loadFromFile(Resources& resources, const Lookup& lookup,
                                                         const std::shared_ptr<class_base>& object,
                                                         const ResourceOptions& options) {
    const Image* image = Image::fastCast(object.get());
    if (!image) return {};
    std::shared_ptr<OpenGLTexture> texture = createFromImage(*image, options, std::nullopt);
    if (!texture) return {};
    texture->onCreated("image");
    resources.track(texture);
    return {getExisting(resources, lookup, texture), true};
}

ResourceLoader::Result OpenGLTextureLoader::loadFromData(Resources& resources, const Lookup& lookup,
                                                         const std::string& key, const std::any& data,
                                                         const ResourceOptions& options) {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing. The check
    // below also rejects an empty generator, which could not be called.
    const auto* generator = std::any_cast<OpenGLTexture::Generator>(&data);
    if (!generator || !*generator) {
        dbg::print("OpenGLTextureLoader::loadFromData - ERROR - data for '%s' is not an image generator", key.c_str());
        return {};
    }
    Image image;
    (*generator)(image);
    std::shared_ptr<OpenGLTexture> texture = createFromImage(image, options, std::nullopt);
    if (!texture) return {};
    texture->onCreated("image");
    // Kept so that resume can produce the pixels again. Whatever the generator captures must
    // therefore stay valid for the life of the texture.
    texture->generator = *generator;
    // Not in the alive map: it lives as long as its instances.
    resources.track(texture);
    return {getExisting(resources, lookup, texture), true};
}

void OpenGLTextureLoader::suspend(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    if (!contextIsLost()) return;
    if (auto* texture = OpenGLTexture::fastCast(resource.get())) texture->releaseGLObject();
}

void OpenGLTextureLoader::resume(Resources&, const Lookup&, const std::shared_ptr<Resource>& resource) {
    // Same condition as in suspend, so a texture is rebuilt only where its GL object was released.
    if (!resource || !contextIsLost()) return;
    auto* texture = OpenGLTexture::fastCast(resource.get());
    if (!texture) {
        // Instances own no pixels; they only need to pick up the state of their texture again.
        if (auto* instance = OpenGLTextureInstance::fastCast(resource.get())) instance->refresh();
        return;
    }
    if (texture->generator) {
        // suspend gave up the old GL object, so a new name is needed before the upload. The file
        // and builtin branches get theirs from the fresh texture.
        ENGINE_GL(glGenTextures, 1, &texture->name);
        Image image;
        texture->generator(image);
        texture->uploadImage(image, texture->options);
        return;
    }
    // Textures created by loadFromFile have neither generator nor source, so nothing is left to
    // rebuild them from.
    if (!texture->sourceURI) {
        dbg::print("OpenGLTextureLoader: unable to resume texture '%s'", texture->getUri().toString().c_str());
        return;
    }
    const URI& source = *texture->sourceURI;
    std::shared_ptr<OpenGLTexture> fresh;
    if (source.scheme != "builtin") {
        fresh = loadTextureFile(source, ResourceOptions{ResourceOption{std::string(), texture->options}});
        if (!fresh) {
            dbg::print("OpenGLTextureLoader: unable to resume texture '%s'", source.toString().c_str());
            return;
        }
    } else if (source.path == "white") {
        fresh = createWhite();
    } else {
        dbg::print("OpenGLTextureLoader: unable to resume builtin texture '%s'", source.toString().c_str());
        return;
    }
    // The rebuilt contents go into the existing object because instances and markers hold pointers
    // to it. Replacing the object would leave those dangling.
    texture->takeOver(*fresh);
}

}  // namespace engine
