#include "engine/renderer/render_queue.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "engine/foundation/device_info.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/gpu_resources.h"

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

// ---- Sorting by key ----

namespace engine::renderer {

void sortByKey(std::vector<KeyedItem>& keys, std::vector<KeyedItem>& scratch) {
    using K = KeyedItem;
    constexpr size_t kComparisonBelow = 2048;
    const size_t n = keys.size();
    if (n < kComparisonBelow) {
        std::sort(keys.begin(), keys.end(), [](const K& a, const K& b) { return a.key < b.key; });
        return;
    }
    // All eight byte histograms in one read; a byte every key shares needs no pass.
    uint32_t counts[8][256] = {};
    for (const K& k : keys)
        for (int b = 0; b < 8; ++b) ++counts[b][(k.key >> (8 * b)) & 0xFF];
    K* from = keys.data();
    K* to = nullptr;
    for (int b = 0; b < 8; ++b) {
        const int shift = 8 * b;
        if (counts[b][(from[0].key >> shift) & 0xFF] == n) continue;
        // Keys that all share every byte (one queue, one distance, one material)
        // need no pass, and no scratch storage either.
        if (!to) {
            scratch.resize(n);
            to = scratch.data();
        }
        uint32_t offsets[256];
        uint32_t sum = 0;
        for (int d = 0; d < 256; ++d) {
            offsets[d] = sum;
            sum += counts[b][d];
        }
        for (size_t i = 0; i < n; ++i) to[offsets[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys.data()) keys.swap(scratch);
}

}  // namespace engine::renderer

// ---- RenderQueueSorter ----

namespace {

bool solidsWithoutSorting() {
    return engine::DeviceInfo::instance().getBool("opengl.solids_renderable_without_sorting").value_or(false);
}

uintptr_t address(const engine::Material* material) { return reinterpret_cast<uintptr_t>(material); }

}  // namespace

RenderQueueSorter::RenderQueueSorter() : RenderQueueSorter(!solidsWithoutSorting()) {}

RenderQueueSorter::RenderQueueSorter(bool sortSolids) : m_sortSolids(sortSolids) { m_group.reserve(64); }

namespace {

// A float as an unsigned key in the same order (negative values below positive).
uint32_t orderedBits(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

}  // namespace

uint64_t RenderQueueSorter::sortKey(const RenderItem& item) const {
    const uint64_t queue = static_cast<uint64_t>(item.queue) << 56;
    if (item.queue >= kTransparentStart)
        return queue | static_cast<uint64_t>(~orderedBits(engine::renderer::sortDistance(item))) << 24;
    if (m_sortSolids) return queue | static_cast<uint64_t>(orderedBits(engine::renderer::sortDistance(item))) << 24;
    return queue;
}

bool RenderQueueSorter::rankMaterials() {
    constexpr size_t kRanks = size_t{1} << 24;
    m_materials.clear();
    uintptr_t last = 0;
    for (const Key& key : m_keys) {
        const uintptr_t material = address(key.item->material);
        if (material != last || m_materials.empty()) m_materials.push_back(material);
        last = material;
    }
    std::sort(m_materials.begin(), m_materials.end());
    m_materials.erase(std::unique(m_materials.begin(), m_materials.end()), m_materials.end());
    if (m_materials.size() > kRanks) return false;
    uint64_t rank = 0;
    last = 0;
    bool first = true;
    for (Key& key : m_keys) {
        const uintptr_t material = address(key.item->material);
        if (first || material != last) {
            rank = static_cast<uint64_t>(std::lower_bound(m_materials.begin(), m_materials.end(), material) -
                                         m_materials.begin());
            last = material;
            first = false;
        }
        key.key |= rank;
    }
    return true;
}

bool RenderQueueSorter::oneMaterialInOrder(const std::vector<RenderItem*>& items) const {
    const engine::Material* material = items[0]->material;
    uint64_t previous = 0;
    for (const RenderItem* item : items) {
        const uint64_t key = sortKey(*item);
        if (item->material != material || key < previous) return false;
        previous = key;
    }
    return true;
}

void RenderQueueSorter::renderRun(RenderBatch& batch, engine::renderer::CameraMatrices& matrices,
                                  const std::vector<RenderItem*>& items, size_t begin, size_t end) {
    engine::Material* material = items[begin]->material;
    if (!material) return;
    // The whole list is one run in most 2D frames: it is handed over as it is.
    if (begin == 0 && end == items.size()) return material->render(batch, matrices, items);
    m_group.assign(items.begin() + static_cast<std::ptrdiff_t>(begin),
                   items.begin() + static_cast<std::ptrdiff_t>(end));
    material->render(batch, matrices, m_group);
}

void RenderQueueSorter::submit(RenderBatch& batch, engine::renderer::CameraMatrices& matrices,
                               std::vector<RenderItem*>& items) {
    if (items.empty()) return;
    using engine::renderer::CameraMatrices;
    const auto modeOf = [this](uint64_t queue) {
        return queue >= kTransparentStart ? CameraMatrices::BackToFront
               : m_sortSolids             ? CameraMatrices::FrontToBack
                                          : CameraMatrices::ByMaterial;
    };
    if (oneMaterialInOrder(items)) {
        // Nothing to sort: each queue's items are one material's run, handed over
        // from the caller's list, and no key is stored.
        batch.pushMatrices(matrices.block);
        size_t begin = 0;
        while (begin != items.size()) {
            const uint8_t queue = items[begin]->queue;
            size_t end = begin + 1;
            while (end != items.size() && items[end]->queue == queue) ++end;
            matrices.sortMode = modeOf(queue);
            renderRun(batch, matrices, items, begin, end);
            begin = end;
        }
        m_group.clear();
        return;
    }
    // One sort of contiguous keys: by queue; within a queue by distance (back to
    // front for transparent queues, front to back for sorted solids); ties and
    // unsorted solids by material address. Sorting the keys instead of the item
    // pointers saves following a pointer per comparison.
    const size_t n = items.size();
    m_keys.resize(n);
    const engine::Material* firstMaterial = items[0]->material;
    bool oneMaterial = true;
    for (size_t i = 0; i < n; ++i) {
        RenderItem* item = items[i];
        m_keys[i] = {sortKey(*item), item};
        oneMaterial &= item->material == firstMaterial;
    }
    // With one material every rank is 0, which the keys hold already.
    const bool ranked = oneMaterial || rankMaterials();
    if (ranked) {
        engine::renderer::sortByKey(m_keys, m_scratch);
    } else {
        std::sort(m_keys.begin(), m_keys.end(), [](const Key& a, const Key& b) {
            return a.key != b.key ? a.key < b.key : address(a.item->material) < address(b.item->material);
        });
    }
    for (size_t i = 0; i < n; ++i) items[i] = m_keys[i].item;

    batch.pushMatrices(matrices.block);
    // Ranked keys tell a material's run by their queue and rank bits, without
    // following the item pointers.
    constexpr uint64_t kRankBits = (uint64_t{1} << 24) - 1;
    const auto sameMaterial = [&](size_t a, size_t b) {
        return ranked ? (m_keys[a].key & kRankBits) == (m_keys[b].key & kRankBits)
                      : m_keys[a].item->material == m_keys[b].item->material;
    };
    size_t begin = 0;
    while (begin != n) {
        const uint64_t queue = m_keys[begin].key >> 56;
        size_t end = begin + 1;
        while (end != n && m_keys[end].key >> 56 == queue) ++end;
        matrices.sortMode = modeOf(queue);
        // Consecutive items of one material form one call.
        for (size_t i = begin; i < end;) {
            size_t j = i + 1;
            while (j != end && sameMaterial(i, j)) ++j;
            renderRun(batch, matrices, items, i, j);
            i = j;
        }
        begin = end;
    }
    m_group.clear();
}

// ---- Material runs ----

namespace engine::renderer {

namespace {

// An item's keys, read once: comparing through the item pointers would chase the
// binding and its texture at every comparison.
// Pointers first, so that the three 32-bit keys share one word and a key is 40 bytes.
struct RunKey {
    uintptr_t program;
    uintptr_t mesh;
    RenderItem* item;
    float distance;
    int32_t texture;
    uint32_t actor;
};

// Program, texture, mesh, owner: the keys after the distance.
bool groupedBefore(const RunKey& a, const RunKey& b) {
    if (a.program != b.program) return a.program < b.program;
    if (a.texture != b.texture) return a.texture < b.texture;
    if (a.mesh != b.mesh) return a.mesh < b.mesh;
    return a.actor < b.actor;
}

int32_t textureHandleOf(const RenderItem& item) {
    const TextureResource* texture = itemTexture(item, 0);
    return texture ? texture->textureHandle : 0;
}

}  // namespace

float sortDistance(const RenderItem& item) {
    const float d = item.viewDistance;
    return d == d ? d : std::numeric_limits<float>::max();
}

namespace {

bool sortsRuns(int32_t sortMode) {
    return sortMode == CameraMatrices::BackToFront || sortMode == CameraMatrices::FrontToBack ||
           sortMode == CameraMatrices::ByMaterial;
}

RunKey runKey(RenderItem* item, bool byProgram) {
    return {byProgram ? reinterpret_cast<uintptr_t>(item->program) : 0,
            reinterpret_cast<uintptr_t>(item->mesh),
            item,
            sortDistance(*item),
            textureHandleOf(*item),
            uint32_t(item->actorId)};
}

bool backToFront(const RunKey& a, const RunKey& b) {
    return a.distance != b.distance ? a.distance > b.distance : groupedBefore(a, b);
}
bool frontToBack(const RunKey& a, const RunKey& b) {
    return a.distance != b.distance ? a.distance < b.distance : groupedBefore(a, b);
}

// Calls `use` with the mode's ordering.
template <typename Use>
auto withOrdering(int32_t sortMode, Use&& use) {
    switch (sortMode) {
        case CameraMatrices::BackToFront: return use(&backToFront);
        case CameraMatrices::FrontToBack: return use(&frontToBack);
        default: return use(&groupedBefore);
    }
}

// Whether the run is in the mode's order, each key made as it is needed: a scene
// walked in the same order every frame hands over runs in order, and then no
// key storage is touched at all.
bool inOrder(const std::vector<RenderItem*>& run, int32_t sortMode, bool byProgram) {
    if (run.size() < 2) return true;
    return withOrdering(sortMode, [&](auto before) {
        RunKey previous = runKey(run[0], byProgram);
        for (size_t i = 1; i < run.size(); ++i) {
            const RunKey key = runKey(run[i], byProgram);
            if (before(key, previous)) return false;
            previous = key;
        }
        return true;
    });
}

// Sorts a run found out of order.
void sortRun(std::vector<RenderItem*>& run, int32_t sortMode, bool byProgram) {
    static std::vector<RunKey> s_keys;
    s_keys.clear();
    // A little more than the run: growing by doubling would keep up to twice that.
    if (s_keys.capacity() < run.size()) s_keys.reserve(run.size() + run.size() / 8);
    for (RenderItem* item : run) s_keys.push_back(runKey(item, byProgram));
    withOrdering(sortMode, [&](auto before) {
        std::sort(s_keys.begin(), s_keys.end(), before);
        return 0;
    });
    for (size_t i = 0; i < s_keys.size(); ++i) run[i] = s_keys[i].item;
}

}  // namespace

void sortMaterialRun(std::vector<RenderItem*>& run, int32_t sortMode, bool byProgram) {
    if (sortsRuns(sortMode) && !inOrder(run, sortMode, byProgram)) sortRun(run, sortMode, byProgram);
}

const std::vector<RenderItem*>& orderedMaterialRun(const std::vector<RenderItem*>& items, int32_t sortMode,
                                                   bool byProgram) {
    if (!sortsRuns(sortMode) || inOrder(items, sortMode, byProgram)) return items;
    static std::vector<RenderItem*> s_copy;
    s_copy.assign(items.begin(), items.end());
    sortRun(s_copy, sortMode, byProgram);
    return s_copy;
}

}  // namespace engine::renderer
