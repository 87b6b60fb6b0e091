// A dynamic mesh refilled every frame: 10k vertices added one by one and flushed,
// against a memcpy of the same bytes. The upload goes to a buffer that copies into
// storage it keeps (as a driver does), or to one that only takes the pointer, so the
// cost of building the vertices shows on its own. A counting allocator checks that a
// steady frame allocates nothing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/foundation/log.h"
#include "engine/resources/mesh_resource.h"

namespace {

using engine::DynamicMeshResource;
using engine::DynamicMeshVertex;
using engine::HardwareMeshBuffer;
using engine::VertexDescription;

// Shared by the three benchmarks, so the two mesh runs and the plain copy handle the same number
// of vertices and their byte rates can be compared.
constexpr int kVertices = 10000;

// Stands in for a graphics driver's buffer. Binding and drawing are empty, so a flush costs what
// the mesh does plus, when m_copies is set, one memcpy.
class BenchBuffer : public HardwareMeshBuffer {
public:
    explicit BenchBuffer(bool copies) : HardwareMeshBuffer(nullptr), m_copies(copies) {}
    void setData(const void* data, size_t bytes, Usage, Target, size_t offset, bool reallocate,
                 bool exactSize) override {
        // An empty upload changes neither the storage nor the last pointer seen.
        if (bytes == 0) return;
        // The storage grows but never shrinks here, whatever smaller size storageSize returns.
        // Once it has reached the size a frame needs, later frames of that size resize nothing,
        // which the allocation check depends on.
        if (auto size = storageSize(m_storage.size(), bytes, reallocate, exactSize)) {
            if (*size > m_storage.size()) m_storage.resize(*size);
        }
        // The copy needs the storage to reach offset + bytes already, since nothing here checks
        // it. Null data leaves the contents as they were.
        if (m_copies && data) std::memcpy(m_storage.data() + offset, data, bytes);
        // The pointer is kept and handed to DoNotOptimize so that the compiler must treat the
        // built vertices as used even when nothing copies them. It is not read through later.
        m_last = data;
        benchmark::DoNotOptimize(m_last);
    }
    void bindVertexBuffer(RenderBatch&, const VertexDescription&) override {}
    void bindIndexBuffer(RenderBatch&) override {}
    void draw(RenderBatch&, PrimitiveType, uint32_t, uint32_t) override {}
    void drawIndexed(RenderBatch&, PrimitiveType, uint32_t, uint32_t, uint32_t) override {}

private:
    std::vector<uint8_t> m_storage;
    const void* m_last = nullptr;
    bool m_copies;
};

// Gives each vertex its own position, so the input is not one repeated value: vertex 200 lies at
// (200, 100, 0) with texture coordinates (2, 0.5). The vector grows as it goes, so it has to be
// built before allocations are counted.
std::vector<DynamicMeshVertex> makeVertices() {
    std::vector<DynamicMeshVertex> out;
    for (int i = 0; i < kVertices; ++i) {
        float f = static_cast<float>(i);
        out.emplace_back(engine::Vector3<float>{f, f * 0.5f, 0}, engine::Vector3<float>{0, 0, 1},
                         engine::Color<float>{1, 0.5f, 0.25f, 1}, engine::Vector2<float>{f * 0.01f, 0.5f});
    }
    return out;
}

// The index comes from the benchmark arguments and must keep the order of layoutName, or results
// get the wrong label. The third description is parsed from its string on the first call and then
// kept, so the returned reference stays valid.
const VertexDescription& layout(int which) {
    static const VertexDescription s_colorBytes =
        VertexDescription::fromString("vertex<f32,3>|color<u8,4>|tex_coord<f32,2>");
    switch (which) {
        case 0: return VertexDescription::VertexTexCoords;
        case 1: return VertexDescription::VertexColor;
        default: return s_colorBytes;
    }
}

const char* layoutName(int which) {
    return which == 0 ? "VertexTexCoords" : which == 1 ? "VertexColor" : "vertex+color_u8+tex_coord";
}

// The first argument picks the layout, the second whether the upload copies. The mesh is set up
// once; the timed part only refills and flushes it.
void BM_DynamicMeshAddFlush(benchmark::State& state) {
    dbg::setEchoToStderr(false);
    const bool copies = state.range(1) != 0;
    const auto vertices = makeVertices();
    auto buffer = std::make_shared<BenchBuffer>(copies);
    auto mesh = std::make_shared<DynamicMeshResource>(nullptr, engine::URI(), buffer);
    mesh->reset(layout(static_cast<int>(state.range(0))), HardwareMeshBuffer::TriangleList, kVertices);

    // One frame is 10,000 adds and one flush. There is no reset in it, so each frame starts from
    // the state the previous flush left.
    auto frame = [&] {
        for (const auto& v : vertices) mesh->add(v);
        benchmark::DoNotOptimize(mesh->flush());
    };
    frame();  // the first frame sizes the CPU bytes and the storage
    // Read after the warm-up frame, so the allocations that frame makes do not count against the
    // steady ones.
    const long before = bench::allocationCount();
    for (auto _ : state) frame();
    const long after = bench::allocationCount();
    // A single allocation over all the iterations is enough to turn the run into an error. The
    // second count is taken before the counters and the label, whose strings may allocate
    // themselves.
    if (after != before) state.SkipWithError("a steady frame allocated");
    state.counters["allocs_after_first_frame"] = static_cast<double>(after - before);
    // Counts encoded bytes, not the size of DynamicMeshVertex: a stride of 24 would give 240,000
    // bytes a frame.
    state.SetBytesProcessed(state.iterations() * kVertices * mesh->getVertexDescription().stride);
    state.SetLabel(std::string(layoutName(static_cast<int>(state.range(0)))) +
                   (copies ? ", copying upload" : ", no upload copy"));
}
// Three layouts times two upload modes make six runs.
BENCHMARK(BM_DynamicMeshAddFlush)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The same vertices already encoded, added as bytes one vertex at a time.
void BM_DynamicMeshAddBytesFlush(benchmark::State& state) {
    const VertexDescription& description = layout(static_cast<int>(state.range(0)));
    const size_t stride = description.stride;
    // Each byte is 1; only the amount matters, as the values are never looked at here. The size is
    // a whole number of strides, so the last add ends exactly at the end of the vector.
    std::vector<uint8_t> encoded(stride * kVertices, 1);
    auto buffer = std::make_shared<BenchBuffer>(false);
    auto mesh = std::make_shared<DynamicMeshResource>(nullptr, engine::URI(), buffer);
    mesh->reset(description, HardwareMeshBuffer::TriangleList, kVertices);
    auto frame = [&] {
        for (size_t at = 0; at < encoded.size(); at += stride) mesh->add(encoded.data() + at, stride);
        benchmark::DoNotOptimize(mesh->flush());
    };
    frame();
    const long before = bench::allocationCount();
    for (auto _ : state) frame();
    if (bench::allocationCount() != before) state.SkipWithError("a steady frame allocated");
    state.SetBytesProcessed(state.iterations() * encoded.size());
    state.SetLabel(layoutName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_DynamicMeshAddBytesFlush)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The baseline: the same bytes, already laid out, copied once.
void BM_MemcpySameBytes(benchmark::State& state) {
    // The same vertex count times the same stride as the mesh runs, widened to size_t before the
    // multiplication.
    const size_t bytes = static_cast<size_t>(kVertices) * layout(static_cast<int>(state.range(0))).stride;
    // Both vectors are filled on construction, so their memory has been written once before the
    // timing starts.
    std::vector<uint8_t> source(bytes, 1), target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the repeated copy
        // as dead work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(layoutName(static_cast<int>(state.range(0))));
}
// DenseRange includes its upper end, so this runs layouts 0, 1 and 2.
BENCHMARK(BM_MemcpySameBytes)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
