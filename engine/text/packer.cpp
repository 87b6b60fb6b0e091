/*
 * Packs keyed rectangles into an area in rows, tallest first, and searches for an area that holds
 * them. Items are added, the area is set and pack() rewrites each rectangle's place, which find()
 * then reads; until a pack succeeds those places mean nothing. packGrowing repeats the pack on
 * larger areas.
 */
#include "engine/text/packer.h"

#include <algorithm>
#include <vector>

namespace engine {

packer::~packer() = default;

void packer::add(uint32_t key, int32_t width, int32_t height) {
    if (m_items.count(key)) return;
    m_items.emplace(key, std::make_unique<item>(item{key, Rect<int>::fromSizeAndCenter({width, height}, {0, 0})}));
}

bool packer::contains(uint32_t key) const { return m_items.count(key) != 0; }

std::optional<Rect<int>> packer::find(uint32_t key) const {
    auto it = m_items.find(key);
    if (it == m_items.end()) return std::nullopt;
    return it->second->rect;
}

bool packer_shelf::pack() {
    // An empty packer counts as failure, so packGrowing then runs through the sizes and returns
    // nullopt.
    if (m_items.empty()) return false;
    std::vector<item*> order;
    order.reserve(m_items.size());
    for (auto& entry : m_items) order.push_back(entry.second.get());
    // Falling heights let a shelf's first item set its height: whatever follows on it fits.
    std::stable_sort(order.begin(), order.end(),
                     [](const item* a, const item* b) { return a->rect.size.y > b->rect.size.y; });

    int64_t x = 0;
    int64_t shelfTop = 0;
    int64_t shelfBottom = order.front()->rect.size.y;
    for (item* it : order) {
        const int32_t w = it->rect.size.x;
        const int32_t h = it->rect.size.y;
        // In a width of 32, a 20x10 item leaves 12, so a 16x8 one opens a shelf at y = 10.
        if (m_area.x - x < w) {
            shelfTop = shelfBottom;
            x = 0;
            shelfBottom += h;
        }
        // Still too wide on a fresh shelf, or past the bottom edge.
        if (m_area.x - x < w || m_area.y - shelfTop < h) return false;
        it->rect = Rect<int>::fromCorners({int32_t(x), int32_t(shelfTop)}, {int32_t(x + w), int32_t(shelfTop + h)});
        x += w;
    }
    return true;
}

// Widens to the next power of two, then squares up: 32x32, 64x32, 64x64, 128x64.
Vector2<int> growAtlasSize(Vector2<int> size) {
    if (size.x > size.y) return {size.x, size.x};
    int32_t width = 1;
    while (width <= size.x && width < (1 << 30)) width <<= 1;
    return {width, size.y};
}

namespace {

bool canGrow(Vector2<int> size, Vector2<int> maxSize) {
    const Vector2<int> next = growAtlasSize(size);
    return next.x <= maxSize.x && next.y <= maxSize.y && (next.x != size.x || next.y != size.y);
}

}  // namespace

std::optional<Vector2<int>> packGrowing(packer_shelf& packer, uint64_t totalArea, Vector2<int> maxSize) {
    Vector2<int> size{32, 32};
    if (size.x > maxSize.x || size.y > maxSize.y) return std::nullopt;
    while (uint64_t(size.x) * uint64_t(size.y) < totalArea && canGrow(size, maxSize)) size = growAtlasSize(size);
    for (;;) {
        packer.setSize(size.x, size.y);
        if (packer.pack()) return size;
        if (!canGrow(size, maxSize)) return std::nullopt;
        size = growAtlasSize(size);
    }
}

}  // namespace engine
