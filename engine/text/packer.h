#pragma once
// Rectangle packing for glyph atlases: items keyed by code point go onto shelves,
// tallest first, left to right; atlases grow by powers of two until the items fit.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/foundation/math.h"

namespace engine {

class packer {
public:
    struct item {
        uint32_t key;
        // Before packing: the item's size centred on (0, 0); after, where it was placed.
        Rect<int> rect;
    };

    virtual ~packer();

    // A key already present keeps its first size.
    void add(uint32_t key, int32_t width, int32_t height);
    bool contains(uint32_t key) const;
    std::optional<Rect<int>> find(uint32_t key) const;
    size_t size() const { return m_items.size(); }
    const Vector2<int>& getAreaSize() const { return m_area; }

    virtual bool pack() = 0;

protected:
    explicit packer(Vector2<int> area) : m_area(area) {}

    Vector2<int> m_area;
    std::map<uint32_t, std::unique_ptr<item>> m_items;
};

class packer_shelf : public packer {
public:
    explicit packer_shelf(Vector2<int> area) : packer(area) {}

    void setSize(int32_t width, int32_t height) { m_area = {width, height}; }
    // False with no items, or when an item finds no room; the items placed before
    // keep their new rectangles. Equal heights keep ascending key order, so the same
    // items always give the same layout.
    bool pack() override;
};

// One growth step of an atlas: a wide atlas becomes square, a square one doubles its
// width to the next power of two. From 32 × 32: 64 × 32, 64 × 64, 128 × 64, ...
Vector2<int> growAtlasSize(Vector2<int> size);

// Grows from 32 × 32 past the sizes whose area is below `totalArea`, then packs,
// growing one step after each failure. Growth never passes `maxSize`, whatever its
// value; the atlas size is returned, or nothing when the items do not fit (or there
// are none).
std::optional<Vector2<int>> packGrowing(packer_shelf& packer, uint64_t totalArea, Vector2<int> maxSize);

}  // namespace engine
