#pragma once
// Render items and the queue sorter. A camera pass collects one RenderItem per
// drawable, then the sorter orders them by render queue and, within a queue, back
// to front (transparent queues, 160 and up), front to back, or by material, and
// hands each run of one material to that material, which writes the draw commands.
// Items come from a pool that keeps every item it ever made, so a steady scene
// allocates nothing per frame.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/foundation/math.h"

class RenderBatch;

namespace engine {
class ActorBase;
class GPUProgramResource;
class Material;
class MaterialBinding;
class MeshResource;
class TextureResource;
namespace renderer {
struct CameraMatrices;
}
}  // namespace engine

// One drawable of one pass. The fields from `binding` to `queue` are the head that
// the sorter and the materials read.
struct RenderItem {
    engine::MaterialBinding* binding = nullptr;
    engine::Material* material = nullptr;
    engine::MeshResource* mesh = nullptr;
    // Chosen by a shader material while drawing.
    engine::GPUProgramResource* program = nullptr;
    engine::Matrix4 modelView = engine::Matrix4::identity();
    float viewDistance = std::numeric_limits<float>::max();
    engine::Color<float> color{1, 1, 1, 1};
    int32_t actorId = 0;
    uint8_t queue = 0;
    bool flag = false;
    // Set when the generator read `texture` from the binding: the sorter and the
    // materials then leave the binding, one cache miss per item, alone.
    bool textureKnown = false;
    // The layers of the world object drawn; camera passes of a world filter by them.
    uint32_t layerMask = 0;
    engine::ActorBase* actor = nullptr;
    // Slot 0's texture of `binding` while the frame is drawn (itemTexture).
    engine::TextureResource* texture = nullptr;

    // Back to the values of a fresh item.
    void reset() { *this = RenderItem(); }
};

// Hands out items for one pass at a time: items set aside during the pass first,
// then every item made so far in order, then new ones from blocks of 32. Items stay
// owned by the pool; recycle() makes all of them available to the next pass.
class RenderItemPool {
public:
    static constexpr size_t kBlockSize = 32;
    static constexpr size_t kInitialItems = 128;

    RenderItemPool();

    // A fresh item, valid until the next recycle().
    RenderItem* allocate();
    // An item of this pass that will not be drawn: handed out again first.
    void spare(RenderItem* item) { m_spare.push_back(item); }
    void recycle() {
        m_next = 0;
        m_spare.clear();
    }

    size_t itemCount() const { return m_all.size(); }
    size_t blockCount() const { return m_blocks.size(); }
    const std::vector<RenderItem*>& allItems() const { return m_all; }

private:
    void addBlock();

    std::vector<std::unique_ptr<RenderItem[]>> m_blocks;
    std::vector<RenderItem*> m_all;
    std::vector<RenderItem*> m_spare;
    size_t m_next = 0;
};

namespace engine::renderer {

// An item with the key it sorts by.
struct KeyedItem {
    uint64_t key;
    RenderItem* item;
};

}  // namespace engine::renderer

class RenderQueueSorter {
public:
    // Transparent queues, sorted back to front.
    static constexpr uint8_t kTransparentStart = 160;

    // Reads "opengl.solids_renderable_without_sorting": when true, solid queues are
    // grouped by material instead of sorted front to back.
    RenderQueueSorter();
    explicit RenderQueueSorter(bool sortSolids);

    // Sorts `items` (reordering the vector) and, when there are any, pushes command
    // 0 with the block, then hands each run of one queue and one material to the
    // material's render with `matrices.sortMode` set for the run.
    void submit(RenderBatch& batch, engine::renderer::CameraMatrices& matrices, std::vector<RenderItem*>& items);

    bool sortSolids() const { return m_sortSolids; }

private:
    using Key = engine::renderer::KeyedItem;
    // Queue in bits 56-63; then the distance as ordered bits (inverted for back to
    // front, zero for unsorted solids); then the material's rank among this pass's
    // materials by address in the low 24 bits.
    uint64_t sortKey(const RenderItem& item) const;
    // Gives each key its material rank; false when there are too many materials for
    // the rank bits.
    bool rankMaterials();
    // Whether every item has the first one's material and the keys never fall: the
    // list is in drawing order already.
    bool oneMaterialInOrder(const std::vector<RenderItem*>& items) const;
    // Hands items [begin, end), one material's, to that material.
    void renderRun(RenderBatch& batch, engine::renderer::CameraMatrices& matrices,
                   const std::vector<RenderItem*>& items, size_t begin, size_t end);

    bool m_sortSolids;
    std::vector<RenderItem*> m_group;
    // Kept from pass to pass, so a steady scene sorts without allocating.
    std::vector<Key> m_keys;
    std::vector<Key> m_scratch;
    std::vector<uintptr_t> m_materials;
};

namespace engine::renderer {

// Sorts `keys` by their 64-bit key, stably, with one counting pass per byte that
// varies; `scratch` is storage reused between calls. Below a couple of thousand keys a
// comparison sort is cheaper and is used instead (equal keys may then reorder).
void sortByKey(std::vector<KeyedItem>& keys, std::vector<KeyedItem>& scratch);

}  // namespace engine::renderer

namespace engine::renderer {

// The distance an item sorts by. A NaN (scripts can give an actor a NaN position)
// would break the sort's ordering, and std::sort with it: it sorts as the largest
// finite float, the distance of an item nobody measured.
float sortDistance(const RenderItem& item);

// Orders a run of one material's items for drawing, in place: by sortDistance for
// the back-to-front and front-to-back modes, then (when `byProgram`, the shader
// pipeline) by the chosen program, then by the handle of texture 0, the mesh and
// the actor id, so that equal state comes together. Any other sort mode keeps the
// run as given. A run in order is left without storing a key; the keys of any
// other are read once into storage reused by every call.
void sortMaterialRun(std::vector<RenderItem*>& run, int32_t sortMode, bool byProgram);

// The run in drawing order, as sortMaterialRun would leave it: `items` itself when
// it is in order already (a scene walked the same way every frame), otherwise a
// sorted copy in storage reused by every call, valid until the next call. The
// caller's run is not the material's to reorder; one material draws at a time.
const std::vector<RenderItem*>& orderedMaterialRun(const std::vector<RenderItem*>& items, int32_t sortMode,
                                                   bool byProgram);

}  // namespace engine::renderer
