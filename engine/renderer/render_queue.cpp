#include "engine/renderer/render_queue.h"

#include <algorithm>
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

void RenderQueueSorter::submit(RenderBatch& batch, engine::renderer::CameraMatrices& matrices,
                               std::vector<RenderItem*>& items) {
    std::sort(items.begin(), items.end(), [](const RenderItem* a, const RenderItem* b) { return a->queue < b->queue; });
    if (items.empty()) return;
    batch.pushMatrices(matrices.block);
    RenderItem** begin = items.data();
    RenderItem** const end = begin + items.size();
    while (begin != end) {
        RenderItem** run = begin + 1;
        while (run != end && (*run)->queue == (*begin)->queue) ++run;
        submitRun(batch, matrices, begin, run);
        begin = run;
    }
}

void RenderQueueSorter::submitRun(RenderBatch& batch, engine::renderer::CameraMatrices& matrices, RenderItem** begin,
                                  RenderItem** end) {
    using engine::renderer::CameraMatrices;
    if ((*begin)->queue >= kTransparentStart) {
        std::sort(begin, end, [](const RenderItem* a, const RenderItem* b) {
            if (distance(a) != distance(b)) return distance(a) > distance(b);
            return address(a->material) < address(b->material);
        });
        matrices.sortMode = CameraMatrices::BackToFront;
    } else if (m_sortSolids) {
        std::sort(begin, end, [](const RenderItem* a, const RenderItem* b) {
            if (distance(a) != distance(b)) return distance(a) < distance(b);
            return address(a->material) < address(b->material);
        });
        matrices.sortMode = CameraMatrices::FrontToBack;
    } else {
        std::sort(begin, end,
                  [](const RenderItem* a, const RenderItem* b) { return address(a->material) < address(b->material); });
        matrices.sortMode = CameraMatrices::ByMaterial;
    }

    m_group.clear();
    for (RenderItem** it = begin; it != end; ++it) {
        if (!m_group.empty() && (*it)->material != m_group.back()->material) {
            if (m_group.back()->material) m_group.back()->material->render(batch, matrices, m_group);
            m_group.clear();
        }
        m_group.push_back(*it);
    }
    if (!m_group.empty() && m_group.back()->material) m_group.back()->material->render(batch, matrices, m_group);
    m_group.clear();
}
