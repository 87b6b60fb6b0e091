#pragma once
// Texture atlases: one picture holding many sub-textures, some stored turned by a
// quarter turn. An ".atlas" JSON file says where each lies; the loader turns it into
// one texture-coordinate matrix per sub-texture, mapping the sub-texture's own
// (0..1, 0..1) onto its region of the atlas.

#include <map>
#include <string>

#include "engine/foundation/math.h"
#include "engine/foundation/uri.h"
#include "engine/resources/resource.h"

namespace Json {
class Value;
}

namespace engine {

class TextureAtlasData : public Resource {
    ENGINE_CLASS(TextureAtlasData)
public:
    TextureAtlasData(ResourceLoader* loader, const URI& uri);

    // Filled once by the loader. Texture views keep pointers to the matrices: a map,
    // so the elements never move.
    std::map<URI, Matrix4> subTextures;
};

// Decides where sub-textures lie in an atlas.
class TexturePackingStrategy {
public:
    struct Placement {
        // False when the sub-texture is not in the atlas.
        bool valid = false;
        // The region's corner in pixels, from the bottom edge.
        Vector2<int> origin;
        Matrix4 matrix;
    };

    virtual ~TexturePackingStrategy() = default;
    virtual void setTextureSize(const Vector2<int>& size) = 0;
    virtual Placement place(const URI& uri, const Vector2<int>& requestedSize) = 0;
};

// Places sub-textures where the "textures" object of an atlas file says; the
// requested size is ignored.
class JSONDataPacker : public TexturePackingStrategy {
public:
    // `textures` is not copied: it must outlive the packer. `prefix` is cut from the
    // start of each path before the lookup.
    JSONDataPacker(const std::string& prefix, const Json::Value& textures, bool topLeft);

    void setTextureSize(const Vector2<int>& size) override;
    // Invalid as well while the atlas size is not positive (no division by zero).
    // Members of the wrong type count as 0 (false for "rotated"); the loader refuses
    // such files before placing anything.
    Placement place(const URI& uri, const Vector2<int>& requestedSize) override;

private:
    std::string m_prefix;
    const Json::Value& m_textures;
    bool m_topLeft;
    Vector2<int> m_size;
};

// Reads ".atlas" files into TextureAtlasData.
class AtlasDataLoader : public ResourceLoader {
    ENGINE_CLASS(AtlasDataLoader)
public:
    static AtlasDataLoader& instance();

    // Reads the file named by `requested`; a missing, empty, unparsable or mistyped
    // file, or one whose atlas size is not positive, is declined.
    Result load(Resources& resources, const Lookup& lookup, const URI& requested, const URI& file,
                const ResourceOptions& options) override;
};

}  // namespace engine
