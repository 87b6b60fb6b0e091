#pragma once
// The decoded pictures behind sprite textures, for pixel-exact collision: GPU
// textures hold no readable pixels, so the PNG twin beside a texture's file (the
// same path with ".png" appended) is decoded once and kept until a script destroys
// it. Pictures are kept by the file a twin resolves to (its local path with links
// and dots resolved), so every spelling of one file shares one decoded copy; a twin
// that is not a local file is kept by its URI. A twin that cannot be read or decoded
// is not remembered: every later request tries again. What is kept together is
// bounded: a picture that would pass the bound is refused with a line naming it.
// So is what is kept per file: a few spellings of it are remembered, and a
// spelling past those is resolved again at each request.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/foundation/uri.h"
#include "engine/images/image.h"

namespace engine {
class File;
}

namespace kt {

class ImageManager {
public:
    // Twice the largest picture the decoders take: any two pictures can be tested
    // against each other, and a sprite sheet of the game is a small fraction of it.
    static constexpr uint64_t kMaxKeptBytes = 2 * engine::Image::kMaxBytes;
    // The game names a file one or two ways; scripts that make up spellings
    // without end must not grow the manager with them.
    static constexpr size_t kMaxSpellingsPerFile = 8;

    // The process-wide manager, made on first use and destroyed at exit.
    static ImageManager& get();

    // Decodes and keeps the twin of `uri` unless its file is kept already; logs
    // "loaded image: %s".
    void loadImage(const engine::URI& uri);
    // loadImage, then the kept image; null when the twin could not be decoded or
    // was refused for the bound.
    const engine::Image* getImage(const engine::URI& uri);
    // Frees the image kept for the file of `uri` (by whichever spelling it was
    // loaded), logging "unloaded image: %s"; nothing when none is kept.
    void destroyImage(const engine::URI& uri);

    // True the first time the twin file of `uri`, by any spelling, is found unfit
    // for a texture (another size): the caller logs that once.
    bool firstMismatch(const engine::URI& uri) { return mismatched.insert(keyOf(uri)).second; }

    size_t size() const { return images.size(); }
    // The spellings remembered, of all files together.
    size_t spellingCount() const { return spellings.size(); }
    uint64_t getKeptBytes() const { return keptBytes; }
    // Tests lower the bound to reach it with small pictures.
    void setKeptByteLimit(uint64_t bytes) { limit = bytes; }

private:
    // The file of `uri`'s twin, asked of the file layer; null when it has none.
    static std::shared_ptr<engine::File> twinFile(const engine::URI& uri);
    // The key of the file `uri`'s twin names, given the file found for it.
    static std::string keyOfTwin(const engine::URI& uri, engine::File* file);
    // keyOfTwin of the file found now.
    static std::string resolve(const engine::URI& uri);
    // The key of `uri`, from the spellings seen or resolved now.
    std::string keyOf(const engine::URI& uri);
    // Remembers `uri` as a spelling of `key` while the file has room for one more.
    void remember(const engine::URI& uri, const std::string& key);
    // The image kept for `uri`'s file, decoded and kept now when it fits the bound.
    engine::Image* keep(const engine::URI& uri);

    std::map<std::string, std::unique_ptr<engine::Image>> images;
    // Spellings whose twin was decoded, and the file each names; at most
    // kMaxSpellingsPerFile of one file, counted in spellingsOf.
    std::map<engine::URI, std::string> spellings;
    std::map<std::string, size_t> spellingsOf;
    // Files decoded but not kept for the bound, until something is destroyed.
    std::set<std::string> refused;
    // Files whose twin was found unfit for its texture.
    std::set<std::string> mismatched;
    uint64_t keptBytes = 0;
    uint64_t limit = kMaxKeptBytes;
};

}  // namespace kt
