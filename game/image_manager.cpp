#include "game/image_manager.h"

#include <optional>

#include "engine/foundation/log.h"
#include "engine/foundation/test_hooks.h"

namespace kt {
namespace {

std::optional<ImageManager>& slot() {
    static std::optional<ImageManager> s_manager;
    return s_manager;
}

#if ENGINE_TESTING
const bool s_resetHookAdded = (engine::testing::addResetHook("kt::ImageManager", [] { slot().reset(); }), true);
#endif

}  // namespace

ImageManager& ImageManager::get() {
    std::optional<ImageManager>& manager = slot();
    if (!manager) manager.emplace();
    return *manager;
}

void ImageManager::loadImage(const engine::URI& uri) {
    if (images.count(uri)) return;
    auto image = std::make_unique<engine::Image>(engine::URI(uri.scheme, uri.path + ".png"));
    if (!image->getData()) return;
    images.emplace(uri, std::move(image));
    dbg::print("loaded image: %s", uri.toString().c_str());
}

const engine::Image* ImageManager::getImage(const engine::URI& uri) {
    auto it = images.find(uri);
    if (it == images.end()) {
        loadImage(uri);
        it = images.find(uri);
        if (it == images.end()) return nullptr;
    }
    return it->second.get();
}

void ImageManager::destroyImage(const engine::URI& uri) {
    auto it = images.find(uri);
    if (it == images.end()) return;
    images.erase(it);
    mismatched.erase(uri);
    dbg::print("unloaded image: %s", uri.toString().c_str());
}

}  // namespace kt
