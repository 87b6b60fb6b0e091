// The vertex-layout text form on any input, and every layout it yields driven through
// a dynamic mesh: the stride stays within its limit and no vertex write leaves the
// vertex (ASan sees any that does).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/foundation/log.h"
#include "engine/resources/mesh_resource.h"

namespace {

// Lets a mesh run without a graphics context: the base class gets a null pointer and the overrides
// do nothing, so nothing the mesh hands over is uploaded or drawn.
class NullBuffer : public engine::HardwareMeshBuffer {
public:
    NullBuffer() : HardwareMeshBuffer(nullptr) {}
    void setData(const void*, size_t, Usage, Target, size_t, bool, bool) override {}
    void bindVertexBuffer(RenderBatch&, const engine::VertexDescription&) override {}
    void bindIndexBuffer(RenderBatch&) override {}
    void draw(RenderBatch&, PrimitiveType, uint32_t, uint32_t) override {}
    void drawIndexed(RenderBatch&, PrimitiveType, uint32_t, uint32_t, uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dbg::setEchoToStderr(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    using engine::VertexDescription;
    const VertexDescription d =
        VertexDescription::fromString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (d.stride > VertexDescription::kMaxStride) std::abort();
    // A layout must equal itself, and a copy must hash like its source, as hash containers need.
    if (!(d == d) || engine::hash_value(d) != engine::hash_value(VertexDescription(d))) std::abort();

    auto mesh = std::make_shared<engine::DynamicMeshResource>(nullptr, engine::URI(), std::make_shared<NullBuffer>());
    mesh->reset(d, engine::HardwareMeshBuffer::TriangleList, 3);
    engine::DynamicMeshVertex vertex({1, 2, 3}, {4, 5, 6}, {1, 0.5f, 0, 1}, {7, 8});
    // One vertex more than the 3 given to reset, to try an add past that number; flush may then
    // report 3 at most.
    for (int i = 0; i < 4; ++i) mesh->add(vertex);
    // A stride of 0 is replaced by 1 to avoid dividing by zero, and the check then passes.
    if (mesh->getVertexByteCount() % (d.stride ? d.stride : 1) != 0) std::abort();
    const uint32_t count = mesh->flush();
    if (count > 3) std::abort();

    VertexDescription stripped = d;
    // Works on a copy, so d stays whole for the match; each slot is removed whether or not the
    // layout uses it.
    for (uint32_t slot = 0; slot < VertexDescription::SlotCount; ++slot) stripped.removeElement(slot);
    (void)stripped.matchScore(d);
    return 0;
}
