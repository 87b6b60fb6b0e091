/*
 * Answers "image" loads with textures that keep their pixels on the CPU, where a test can read
 * them. A load is recorded first, then its data is unwrapped, the generator runs once, and the
 * finished texture is tracked by the manager and handed back. The records belong to one shared
 * loader, so install() empties them for the next test.
 */
#include "engine/text/testing/image_loader_stub.h"

namespace engine::testing {

StubTexture::StubTexture(ResourceLoader* loader, ImageGenerator generator_, const TextureOptions& options_)
    : TextureResource(loader), generator(std::move(generator_)), options(options_) {}

void StubTexture::regenerate() {
    image = Image();
    if (generator) generator(image);
}

const Matrix4& StubTexture::getTextureMatrix() const {
    static const Matrix4 s_identity = Matrix4::identity();
    return s_identity;
}

ImageLoaderStub& ImageLoaderStub::install() {
    static ImageLoaderStub* s_stub = new ImageLoaderStub;
    s_stub->made.clear();
    s_stub->keys.clear();
    s_stub->options.clear();
    s_stub->refused = 0;
    // Before the real texture loader (priority 50) when that is linked in too.
    Resources::get().registerExtensionLoader("image", s_stub, 0);
    return *s_stub;
}

ResourceLoader::Result ImageLoaderStub::loadFromData(Resources& resources, const Lookup& lookup, const std::string& key,
                                                     const std::any& data, const ResourceOptions& given) {
    // Recorded ahead of the type check, so a refused load still adds a key and options but no
    // entry in made.
    keys.push_back(key);
    options.push_back(given);
    const ImageGenerator* generator = std::any_cast<ImageGenerator>(&data);
    if (!generator) {
        ++refused;
        return {};
    }
    TextureOptions textureOptions;
    for (const ResourceOption& option : given) {
        // The last option that holds TextureOptions wins; with none, the defaults stay.
        if (const TextureOptions* found = option.value.getIf<TextureOptions>()) textureOptions = *found;
    }
    auto texture = std::make_shared<StubTexture>(this, *generator, textureOptions);
    texture->regenerate();
    resources.track(texture);
    made.push_back(texture);
    return {getExisting(resources, lookup, texture), true};
}

}  // namespace engine::testing
