/*
 * Maps a texture's URI to its decoded PNG in two steps: a remembered spelling gives a file key,
 * and the key finds a kept image, a refusal or neither. Requests not answered from memory go
 * through keep, which alone adds images and raises the byte total; destroyImage takes both back
 * and forgets that file's spellings. The spellings, their per-file counts, the images and the byte
 * total must therefore change together.
 */
#include "game/image_manager.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/files/file.h"
#include "engine/files/files.h"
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

engine::URI twinOf(const engine::URI& uri) { return engine::URI(uri.scheme, uri.path + ".png"); }

// Widened to 64 bits before multiplying, so large sides do not overflow int; 100 by 50 at 32 bits
// gives 20000. destroyImage subtracts what this returns, so a kept image must not change size.
uint64_t bytesOf(const engine::Image& image) {
    const engine::Vector2<int>& size = image.getSize();
    return uint64_t(size.x) * uint64_t(size.y) * image.getBitsPerPixel() / 8;
}

}  // namespace

ImageManager& ImageManager::get() {
    std::optional<ImageManager>& manager = slot();
    if (!manager) manager.emplace();
    return *manager;
}

std::shared_ptr<engine::File> ImageManager::twinFile(const engine::URI& uri) {
    return engine::Files::instance().getFile(twinOf(uri), false);
}

// The prefixes keep a local path and a URI of equal text apart. A path that cannot be
// canonicalised is used as it stands.
std::string ImageManager::keyOfTwin(const engine::URI& uri, engine::File* file) {
    if (const auto* local = engine::LocalFile::fastCast(file)) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::weakly_canonical(local->getPath(), error);
        return "file:" + (error ? local->getPath() : path.string());
    }
    return "uri:" + twinOf(uri).toString();
}

std::string ImageManager::resolve(const engine::URI& uri) { return keyOfTwin(uri, twinFile(uri).get()); }

std::string ImageManager::keyOf(const engine::URI& uri) {
    const auto it = spellings.find(uri);
    return it != spellings.end() ? it->second : resolve(uri);
}

// The count rises only when the insertion is new, so repeating a spelling takes up no room.
void ImageManager::remember(const engine::URI& uri, const std::string& key) {
    size_t& count = spellingsOf[key];
    if (count < kMaxSpellingsPerFile && spellings.emplace(uri, key).second) ++count;
}

engine::Image* ImageManager::keep(const engine::URI& uri) {
    // The twin's file is asked for once, and what decodes is what was found: a file
    // the file layer refuses is refused with one line per request, not two.
    std::shared_ptr<engine::File> file;
    bool asked = false;
    std::string key;
    if (const auto spelled = spellings.find(uri); spelled != spellings.end()) {
        key = spelled->second;
    } else {
        file = twinFile(uri);
        asked = true;
        key = keyOfTwin(uri, file.get());
    }
    const auto kept = images.find(key);
    if (kept != images.end() || refused.count(key)) {
        remember(uri, key);
        return kept != images.end() ? kept->second.get() : nullptr;
    }
    // Reached without a file when the spelling is remembered but its refusal was cleared by a
    // destroyImage of another picture.
    if (!asked) file = twinFile(uri);
    if (!file) return nullptr;
    std::vector<uint8_t> content;
    file->getData(content);
    auto image = std::make_unique<engine::Image>();
    if (content.empty() || !image->load_png(content, false) || !image->getData()) return nullptr;
    // Done before the bound is checked, so that a refused picture's next request finds the refusal
    // by its spelling, without asking for the file or decoding it again.
    remember(uri, key);
    const uint64_t bytes = bytesOf(*image);
    // The min stops the unsigned subtraction from wrapping when the limit was lowered below what
    // is kept: limit 100 with 120 kept leaves room for 0, not a huge number.
    if (bytes > limit - std::min(limit, keptBytes)) {
        refused.insert(key);
        dbg::print(
            "ImageManager::loadImage - ERROR - '%s' is not kept: its %llu bytes would take the images kept "
            "past %llu bytes",
            uri.toString().c_str(), static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(limit));
        return nullptr;
    }
    keptBytes += bytes;
    // Taken before the move empties the pointer; the map owns the image, so callers' pointers
    // dangle once destroyImage erases it.
    engine::Image* result = image.get();
    images.emplace(key, std::move(image));
    dbg::print("loaded image: %s", uri.toString().c_str());
    return result;
}

void ImageManager::loadImage(const engine::URI& uri) { keep(uri); }

const engine::Image* ImageManager::getImage(const engine::URI& uri) {
    const auto spelled = spellings.find(uri);
    if (spelled != spellings.end()) {
        const auto it = images.find(spelled->second);
        if (it != images.end()) return it->second.get();
    }
    return keep(uri);
}

void ImageManager::destroyImage(const engine::URI& uri) {
    const std::string key = keyOf(uri);
    const auto it = images.find(key);
    if (it == images.end()) return;
    // Must precede the erase, which frees the image measured here.
    keptBytes -= bytesOf(*it->second);
    images.erase(it);
    mismatched.erase(key);
    spellingsOf.erase(key);
    for (auto spelling = spellings.begin(); spelling != spellings.end();)
        spelling = spelling->second == key ? spellings.erase(spelling) : std::next(spelling);
    // Room was made: refused pictures may fit now.
    refused.clear();
    dbg::print("unloaded image: %s", uri.toString().c_str());
}

}  // namespace kt
