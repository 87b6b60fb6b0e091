// The ".atlas" loader: one TextureAtlasData per URI, shared through the manager.
#include <map>
#include <memory>
#include <string>

#include "engine/files/file.h"
#include "engine/files/files.h"
#include "engine/images/texture_atlas.h"
#include "engine/images/texture_data_private.h"
#include "engine/resources/resources.h"

namespace engine {

AtlasDataLoader& AtlasDataLoader::instance() {
    static AtlasDataLoader* s_instance = new AtlasDataLoader;
    return *s_instance;
}

ResourceLoader::Result AtlasDataLoader::load(Resources& resources, const Lookup& /*lookup*/, const URI& requested,
                                             const URI& /*file*/, const ResourceOptions& /*options*/) {
    // The atlas is found only under its own full name.
    std::shared_ptr<File> file = Files::instance().getFile(requested, true);
    if (!file) return {};
    std::string text;
    file->getData(text);
    if (text.empty()) return {};
    std::map<URI, Matrix4> subTextures;
    if (!detail::parseAtlas(text, requested, subTextures)) return {};
    auto data = std::make_shared<TextureAtlasData>(this, requested);
    data->subTextures = std::move(subTextures);
    resources.insertAlive(data);
    return {data, true};
}

}  // namespace engine
