// Class records of the text engine, and its loaders' registration when the resource
// manager is built.

#include "engine/foundation/events.h"
#include "engine/resources/resources.h"
#include "engine/text/text_style.h"
#include "engine/text/truetype_font.h"

// In one file so that they register in this order.
ENGINE_CLASS_IMPL(engine::TrueTypeFontResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::TrueTypeFontResourceLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::TextStyleSharedData, engine::Resource)
ENGINE_CLASS_IMPL(engine::TextStyleSharedDataLoader, engine::ResourceLoader)

namespace engine {
namespace {

constexpr int32_t kLoaderPriority = 50;

void installLoaders(Resources* resources) {
    resources->registerExtensionLoader("ttf", &TrueTypeFontResourceLoader::instance(), kLoaderPriority);
}

evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

}  // namespace
}  // namespace engine
