// The ".animation" loader: the data is shared per URI, every load gets its own play
// head.
#include <memory>
#include <string>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/images/texture_animation.h"
#include "engine/images/texture_data_private.h"
#include "engine/resources/resources.h"

namespace engine {

AnimatedTextureDataLoader& AnimatedTextureDataLoader::instance() {
    static AnimatedTextureDataLoader* s_instance = new AnimatedTextureDataLoader;
    return *s_instance;
}

ResourceLoader::Result AnimatedTextureDataLoader::load(Resources& resources, const Lookup& lookup, const URI& requested,
                                                       const URI& file, const ResourceOptions& /*options*/) {
    auto data = std::make_shared<AnimatedTextureData>(this, requested);
    bool loaded = false;
    if (std::shared_ptr<File> source = Files::instance().getFile(file, true)) {
        std::string text;
        source->getData(text);
        loaded = !text.empty() && detail::parseAnimation(text, file, data->frames, data->animations);
    }
    if (!loaded) {
        // Remembered, so that a missing or broken file is not read again on every load.
        resources.insertAlive(std::make_shared<NullResource>(&NullLoader::instance(), requested));
        return {};
    }
    resources.insertAlive(data);
    return {getExisting(resources, lookup, data), true};
}

std::shared_ptr<Resource> AnimatedTextureDataLoader::getExisting(Resources& resources, const Lookup& /*lookup*/,
                                                                 const std::shared_ptr<Resource>& existing) {
    std::shared_ptr<AnimatedTextureData> data = AnimatedTextureData::fastCastShared(existing);
    if (!data) return {};
    auto animation = std::make_shared<TextureAnimation>(data, this);
    animation->onCreated("texture_animation");
    resources.track(animation);
    return animation;
}

}  // namespace engine
