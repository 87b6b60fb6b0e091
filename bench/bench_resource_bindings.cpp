// The resource script classes against native code doing the same work, same run:
// a dynamic mesh filled with 1,000 vertices and flushed once per frame from Lua
// ("DynamicMeshResource:add") and from C++; and "Resources:load" of a URI that is
// already loaded against a bare lua_CFunction making the same Resources::load
// call and pushing the same holder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/lua_function.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/lua/lua_state.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

namespace {

using engine::DynamicMeshResource;
using engine::DynamicMeshVertex;
using engine::HardwareMeshBuffer;
using engine::Resource;
using engine::Resources;
using engine::URI;

// The Lua loop in BM_DynamicMeshFrame_Lua writes this number out as 1000; change both together, or
// the two rows do different work and the item count is wrong.
constexpr int kVertices = 1000;

// Copies what is uploaded, as a driver does.
class BenchBuffer : public HardwareMeshBuffer {
public:
    BenchBuffer() : HardwareMeshBuffer(nullptr) {}
    void setData(const void* data, size_t bytes, Usage, Target, size_t offset, bool reallocate,
                 bool exactSize) override {
        // An empty upload leaves the storage untouched.
        if (bytes == 0) return;
        // The storage only grows. Once it has reached the size a frame needs, later frames of that
        // size pay for the copy and not for an allocation.
        if (auto size = storageSize(m_storage.size(), bytes, reallocate, exactSize))
            if (*size > m_storage.size()) m_storage.resize(*size);
        // Null data sets the size without copying anything.
        if (data) std::memcpy(m_storage.data() + offset, data, bytes);
        benchmark::DoNotOptimize(m_storage.data());
    }
    void bindVertexBuffer(RenderBatch&, const engine::VertexDescription&) override {}
    void bindIndexBuffer(RenderBatch&) override {}
    void draw(RenderBatch&, PrimitiveType, uint32_t, uint32_t) override {}
    void drawIndexed(RenderBatch&, PrimitiveType, uint32_t, uint32_t, uint32_t) override {}

private:
    std::vector<uint8_t> m_storage;
};

// Serves "bench" URIs with one plain resource each, entered under its URI.
class BenchLoader : public engine::ResourceLoader {
public:
    Result load(Resources& resources, const Lookup&, const URI& requested, const URI&,
                const engine::ResourceOptions&) override {
        // The resource takes the requested URI as its own, which is the name insertAlive has to
        // enter it under.
        auto resource = std::make_shared<Resource>(this, requested);
        resources.insertAlive(resource);
        return {resource, true};
    }
};

// The baseline: the same load and the same holder, no argument checks.
int rawLoad(lua_State* L) {
    // The URI is argument 2 because the Lua loop passes rm first, in the place where a method call
    // puts its object.
    std::shared_ptr<Resource> resource = Resources::get().load(URI(lua_tostring(L, 2)));
    qvlb::pushShared(L, resource, qvlb::classRecordOf(resource.get()), false);
    // Tells Lua that one value, the holder just pushed, is the result.
    return 1;
}

struct Fixture {
    Fixture() {
        engine::lua::LuaState& state = engine::lua::LuaState::instance();
        // Set-up failures abort, so no row runs on a half-built fixture.
        if (!state.initialize(true)) std::abort();
        L = state.state;
        Resources::get().registerExtensionLoader("res", &loader, 50);
        // Loads the URI once ahead of the timed loops, which then ask for one that is already
        // loaded. The "res" extension leads to the loader registered above.
        if (!Resources::get().load(URI("bench://loaded.res"))) std::abort();
        lua_pushcfunction(L, rawLoad);
        lua_setglobal(L, "rawLoad");

        buffer = std::make_shared<BenchBuffer>();
        mesh = std::make_shared<DynamicMeshResource>(nullptr, URI(), buffer);
        mesh->reset(engine::VertexDescription::VertexTexCoords, HardwareMeshBuffer::TriangleList, kVertices);
        // The holder is a pointer to the base class, as in rawLoad, while the class record is
        // looked up from the mesh itself.
        qvlb::pushShared(L, std::static_pointer_cast<Resource>(mesh), qvlb::classRecordOf(mesh.get()), false);
        lua_setglobal(L, "mesh");
        // The vertex and the manager become globals once, so the timed loops do not create them.
        // The vertex has the same values as the one in BM_DynamicMeshFrame_Cpp.
        if (luaL_dostring(L,
                          "vertex = DynamicMeshVertex(v3f(1, 2, 3), v3f(), colorf(1, 1, 1, 1), v2f(0.5, 0.5)) "
                          "rm = Resources.get()") != 0)
            std::abort();
    }

    void run(benchmark::State& st, const char* body, int items) {
        const int fn = compileLuaFunction(L, body);
        // A full collection first, so garbage from the set-up or an earlier row is not charged to
        // this one.
        lua_gc(L, LUA_GCCOLLECT, 0);
        runLuaFunction(st, L, fn, items);
    }

    // Borrowed from the LuaState singleton; the fixture does not close it.
    lua_State* L = nullptr;
    BenchLoader loader;
    std::shared_ptr<BenchBuffer> buffer;
    std::shared_ptr<DynamicMeshResource> mesh;
};

Fixture& fixture() {
    // Built by whichever row runs first and shared by the rest, so all of them use one Lua state
    // and one mesh. Being static, it also keeps the loader's registered address valid between
    // rows.
    static Fixture s_fixture;
    return s_fixture;
}

void BM_DynamicMeshFrame_Lua(benchmark::State& st) {
    fixture().run(st, "for i = 1, 1000 do mesh:add(vertex) end mesh:flush()", kVertices);
}

void BM_DynamicMeshFrame_Cpp(benchmark::State& st) {
    DynamicMeshResource& mesh = *fixture().mesh;
    const DynamicMeshVertex vertex({1, 2, 3}, {}, {1, 1, 1, 1}, {0.5f, 0.5f});
    for (auto _ : st) {
        for (int i = 0; i < kVertices; ++i) mesh.add(vertex);
        // One iteration is a whole frame, 1,000 adds and one flush, as in the Lua body.
        benchmark::DoNotOptimize(mesh.flush());
    }
    st.SetItemsProcessed(st.iterations() * kVertices);
}

// Both load loops below write this count out as 100; keep them in step, since it sets the items
// reported per call.
constexpr int kLoads = 100;

void BM_LoadLoaded_Binding(benchmark::State& st) {
    fixture().run(st, "for i = 1, 100 do local r = rm:load('bench://loaded.res') end", kLoads);
}

// Passes rm although rawLoad does not read it, so both calls carry the same two arguments and the
// URI stays in second place.
void BM_LoadLoaded_RawCFunction(benchmark::State& st) {
    fixture().run(st, "for i = 1, 100 do local r = rawLoad(rm, 'bench://loaded.res') end", kLoads);
}

BENCHMARK(BM_DynamicMeshFrame_Lua);
BENCHMARK(BM_DynamicMeshFrame_Cpp);
BENCHMARK(BM_LoadLoaded_Binding);
BENCHMARK(BM_LoadLoaded_RawCFunction);

}  // namespace

BENCHMARK_MAIN();
