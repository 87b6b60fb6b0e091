// Class records of the atlas and animation data, and the registration of their
// loaders when the resource manager is built: animations first, then atlases.

#include "engine/foundation/events.h"
#include "engine/images/texture_animation.h"
#include "engine/images/texture_atlas.h"
#include "engine/resources/resources.h"

// In one file so that they register in this order.
ENGINE_CLASS_IMPL(engine::TextureAnimation, engine::Resource)
ENGINE_CLASS_IMPL(engine::AnimatedTextureData, engine::Resource)
ENGINE_CLASS_IMPL(engine::TextureAtlasData, engine::Resource)
ENGINE_CLASS_IMPL(engine::AnimatedTextureDataLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::AtlasDataLoader, engine::ResourceLoader)

namespace engine {
namespace {

constexpr int32_t kLoaderPriority = 50;

void installLoaders(Resources* resources) {
    resources->registerExtensionLoader("animation", &AnimatedTextureDataLoader::instance(), kLoaderPriority);
    resources->registerExtensionLoader("atlas", &AtlasDataLoader::instance(), kLoaderPriority);
}

evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

}  // namespace
}  // namespace engine
