// Class records of the text engine, and its loaders' registration when the resource
// manager is built.

#include "engine/foundation/events.h"
#include "engine/resources/resources.h"
#include "engine/text/text_style.h"
#include "engine/text/text_texture.h"
#include "engine/text/truetype_font.h"

// In one file so that they register in this order.
ENGINE_CLASS_IMPL(engine::TrueTypeFontResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::TrueTypeFontResourceLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::TextStyleSharedData, engine::Resource)
ENGINE_CLASS_IMPL(engine::TextStyleSharedDataLoader, engine::ResourceLoader)
ENGINE_CLASS_IMPL(engine::TextTextureResource, engine::Resource)
ENGINE_CLASS_IMPL(engine::TextTextureResourceLoader, engine::ResourceLoader)

namespace engine {
namespace {

constexpr int32_t kLoaderPriority = 50;

void installLoaders(Resources* resources) {
    resources->registerExtensionLoader("ttf", &TrueTypeFontResourceLoader::instance(), kLoaderPriority);
    resources->registerBuiltinLoader("empty_texttexture", &TextTextureResourceLoader::instance(), kLoaderPriority);
}

// Set before any style can be asked for: TextStyles reads it ahead of the manager.
[[maybe_unused]] const bool s_styleLoader = (TextStyles::setStyleLoader(&TextTextureResourceLoader::instance()), true);

evt::Connection s_installLoaders(&Resources::getOnInstallLoadersEvent, &evt::call<Resources, &installLoaders>);

}  // namespace
}  // namespace engine
