#pragma once
// The decoded pictures behind sprite textures, for pixel-exact collision: GPU
// textures hold no readable pixels, so the PNG twin beside a texture's file (the
// same path with ".png" appended) is decoded once and kept, keyed by the URI as
// the caller gives it, until a script destroys it. A twin that cannot be read or
// decoded is not remembered: every later request tries again.

#include <map>
#include <memory>
#include <set>

#include "engine/foundation/uri.h"
#include "engine/images/image.h"

namespace kt {

class ImageManager {
public:
    // The process-wide manager, made on first use and destroyed at exit.
    static ImageManager& get();

    // Decodes and keeps the twin of `uri` unless it is kept already; logs "loaded
    // image: %s".
    void loadImage(const engine::URI& uri);
    // loadImage, then the kept image; null when the twin could not be decoded.
    const engine::Image* getImage(const engine::URI& uri);
    // Frees the kept image, logging "unloaded image: %s"; nothing when none is kept.
    void destroyImage(const engine::URI& uri);

    // True the first time a twin of `uri` is found unfit for a texture (another
    // size): the caller logs that once.
    bool firstMismatch(const engine::URI& uri) { return mismatched.insert(uri).second; }

    size_t size() const { return images.size(); }

private:
    std::map<engine::URI, std::unique_ptr<engine::Image>> images;
    std::set<engine::URI> mismatched;
};

}  // namespace kt
