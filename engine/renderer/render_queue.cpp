#include "engine/renderer/render_queue.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "engine/foundation/device_info.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"

// ---- RenderItemPool ----

RenderItemPool::RenderItemPool() {
    m_all.reserve(kInitialItems);
    m_spare.reserve(kInitialItems);
    while (m_all.size() < kInitialItems) addBlock();
}

void RenderItemPool::addBlock() {
    m_blocks.push_back(std::make_unique<RenderItem[]>(kBlockSize));
    RenderItem* block = m_blocks.back().get();
    for (size_t i = 0; i < kBlockSize; ++i) m_all.push_back(block + i);
}

RenderItem* RenderItemPool::allocate() {
    RenderItem* item;
    if (!m_spare.empty()) {
        item = m_spare.back();
        m_spare.pop_back();
    } else {
        if (m_next == m_all.size()) addBlock();
        item = m_all[m_next++];
    }
    item->reset();
    return item;
}

// ---- RenderQueueSorter ----

namespace {

bool solidsWithoutSorting() {
    return engine::DeviceInfo::instance().getBool("opengl.solids_renderable_without_sorting").value_or(false);
}

uintptr_t address(const engine::Material* material) {
    return reinterpret_cast<uintptr_t>(material);
}

// A NaN distance would break the sort's ordering (and std::sort with it): it sorts
// as the largest finite float, the distance of an item nobody measured.
float distance(const RenderItem* item) {
    const float d = item->viewDistance;
    return d == d ? d : std::numeric_limits<float>::max();
}

}  // namespace

RenderQueueSorter::RenderQueueSorter() : RenderQueueSorter(!solidsWithoutSorting()) {}

RenderQueueSorter::RenderQueueSorter(bool sortSolids) : m_sortSolids(sortSolids) {
    m_group.reserve(64);
}

namespace {

// A float as an unsigned key in the same order (negative values below positive).
uint32_t orderedBits(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

}  // namespace

uint64_t RenderQueueSorter::sortKey(const RenderItem& item) const {
    const uint64_t queue = static_cast<uint64_t>(item.queue) << 32;
    if (item.queue >= kTransparentStart) return queue | ~orderedBits(distance(&item));
    if (m_sortSolids) return queue | orderedBits(distance(&item));
    return queue;
}

void RenderQueueSorter::submit(RenderBatch& batch, engine::renderer::CameraMatrices& matrices,
                               std::vector<RenderItem*>& items) {
    if (items.empty()) return;
    // One sort of contiguous keys: by queue; within a queue by distance (back to
    // front for transparent queues, front to back for sorted solids); ties and
    // unsorted solids by material address. Sorting the keys instead of the item
    // pointers saves following a pointer per comparison.
    m_keys.clear();
    for (RenderItem* item : items) m_keys.push_back({sortKey(*item), address(item->material), item});
    std::sort(m_keys.begin(), m_keys.end(), [](const Key& a, const Key& b) {
        return a.key != b.key ? a.key < b.key : a.material < b.material;
    });
    for (size_t i = 0; i < m_keys.size(); ++i) items[i] = m_keys[i].item;

    batch.pushMatrices(matrices.block);
    using engine::renderer::CameraMatrices;
    size_t begin = 0;
    while (begin != m_keys.size()) {
        const uint8_t queue = m_keys[begin].item->queue;
        size_t end = begin + 1;
        while (end != m_keys.size() && m_keys[end].key >> 32 == queue) ++end;
        matrices.sortMode = queue >= kTransparentStart ? CameraMatrices::BackToFront
                            : m_sortSolids             ? CameraMatrices::FrontToBack
                                                       : CameraMatrices::ByMaterial;
        // Consecutive items of one material form one call.
        for (size_t i = begin; i < end;) {
            size_t j = i + 1;
            while (j != end && m_keys[j].material == m_keys[i].material) ++j;
            engine::Material* material = m_keys[i].item->material;
            if (material) {
                m_group.assign(items.begin() + static_cast<std::ptrdiff_t>(i),
                               items.begin() + static_cast<std::ptrdiff_t>(j));
                material->render(batch, matrices, m_group);
            }
            i = j;
        }
        begin = end;
    }
    m_group.clear();
}
