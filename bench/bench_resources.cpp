// The resource manager against the plain containers it is built on: a load of an
// alive URI against unordered_map::find plus the copy, the purge of the tracked list
// against std::erase_if on weak pointers, and a suspend/resume pass against Boost's
// topological sort on the same prebuilt graph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/topological_sort.hpp>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/quick_pass.h"
#include "engine/resources/resources.h"

namespace {

using engine::Resource;
using engine::Resources;
using engine::URI;

class BenchLoader : public engine::ResourceLoader {
public:
    Result load(Resources& resources, const Lookup&, const URI& requested, const URI&,
                const engine::ResourceOptions&) override {
        auto resource = std::make_shared<Resource>(this, requested);
        resources.insertAlive(resource);
        return {resource, true};
    }
};

BenchLoader& loader() {
    static BenchLoader s_loader;
    return s_loader;
}

std::vector<std::string> makeNames(int count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.push_back("textures/level" + std::to_string(i % 37) + "/tile_" + std::to_string(i) + ".png");
    return names;
}

// A shuffled order of requests, so lookups do not walk memory in insertion order.
std::vector<size_t> requestOrder(size_t count) {
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    return order;
}

// ---- Load of an alive URI ----

void BM_LoadAlive(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Resources::shutdown();
    Resources& resources = Resources::get();
    std::vector<URI> uris;
    for (const auto& name : makeNames(count)) uris.emplace_back("app", name);
    for (const auto& uri : uris) resources.load(uri, &loader());
    const auto order = requestOrder(uris.size());
    size_t i = 0;
    for (auto _ : state) {
        auto resource = resources.load(uris[order[i]]);
        benchmark::DoNotOptimize(resource.get());
        if (++i == order.size()) i = 0;
    }
    Resources::shutdown();
}
BENCHMARK(BM_LoadAlive)->Apply(bench::sizes<1000, 10000, 100000>);

void BM_Baseline_MapFindCopy(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::unordered_map<std::string, std::shared_ptr<Resource>> map;
    std::vector<std::string> keys;
    for (const auto& name : makeNames(count)) {
        keys.push_back("app://" + name);
        map[keys.back()] = std::make_shared<Resource>(&loader(), URI("app", name));
    }
    const auto order = requestOrder(keys.size());
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[order[i]]);
        std::shared_ptr<Resource> resource = it == map.end() ? nullptr : it->second;
        benchmark::DoNotOptimize(resource.get());
        if (++i == order.size()) i = 0;
    }
}
BENCHMARK(BM_Baseline_MapFindCopy)->Apply(bench::sizes<1000, 10000, 100000>);

// ---- Purge of the tracked list, half expired ----

// The engine purges every few seconds, long after the resources were last touched.
// Without this, a list built just before the timed purge sits in the last-level
// cache at 100k entries but not at 1M, and the growth check would measure the
// cache size instead of the purge.
// Each purge pass rebuilds a million resources first; the sanitizer build (which
// runs every benchmark once as a smoke test) does it once.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kPurgeIterations = 1;
#else
constexpr int kPurgeIterations = 10;
#endif

void evictCaches() {
    static std::vector<char> s_buffer(64u << 20);
    for (size_t i = 0; i < s_buffer.size(); i += 64) s_buffer[i]++;
    benchmark::ClobberMemory();
}

void BM_PurgeTracked(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    Resources::shutdown();
    Resources& resources = Resources::get();
    std::vector<std::shared_ptr<Resource>> kept;
    for (auto _ : state) {
        state.PauseTiming();
        kept.clear();
        resources.purgeTracked();
        kept.reserve(count / 2);
        for (size_t i = 0; i < count; ++i) {
            auto resource = std::make_shared<Resource>(&loader());
            resources.track(resource);
            if (i % 2 == 0) kept.push_back(std::move(resource));
        }
        evictCaches();
        state.ResumeTiming();
        resources.purgeTracked();
        benchmark::DoNotOptimize(resources.getTrackedCount());
    }
    kept.clear();
    Resources::shutdown();
}
BENCHMARK(BM_PurgeTracked)
    ->Apply(bench::sizes<100000, 1000000>)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPurgeIterations);

void BM_Baseline_EraseIfWeak(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<std::weak_ptr<Resource>> tracked;
    std::vector<std::shared_ptr<Resource>> kept;
    for (auto _ : state) {
        state.PauseTiming();
        kept.clear();
        tracked.clear();
        kept.reserve(count / 2);
        for (size_t i = 0; i < count; ++i) {
            auto resource = std::make_shared<Resource>(&loader());
            tracked.push_back(resource);
            if (i % 2 == 0) kept.push_back(std::move(resource));
        }
        evictCaches();
        state.ResumeTiming();
        std::erase_if(tracked, [](const std::weak_ptr<Resource>& weak) { return weak.expired(); });
        benchmark::DoNotOptimize(tracked.size());
    }
}
BENCHMARK(BM_Baseline_EraseIfWeak)
    ->Apply(bench::sizes<100000, 1000000>)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPurgeIterations);

// ---- Suspend and resume, 10k resources ----

// The shape of a loaded level: meshes named by URI, each on a vertex and an index
// buffer that only the tracked list knows, and textures on their own.
constexpr int kMeshes = 2500;
constexpr int kTextures = 2500;

struct Level {
    std::vector<std::shared_ptr<Resource>> buffers;
};

Level loadLevel(Resources& resources) {
    Level level;
    for (int m = 0; m < kMeshes; ++m) {
        auto mesh = std::make_shared<Resource>(&loader(), URI("app", "mesh" + std::to_string(m) + ".obj"));
        for (int b = 0; b < 2; ++b) {
            auto buffer = std::make_shared<Resource>(&loader());
            resources.track(buffer);
            mesh->addDependency(buffer);
            level.buffers.push_back(buffer);
        }
        resources.insertAlive(mesh);
    }
    for (int t = 0; t < kTextures; ++t)
        resources.insertAlive(std::make_shared<Resource>(&loader(), URI("app", "tex" + std::to_string(t) + ".png")));
    return level;
}

void BM_SuspendResume(benchmark::State& state) {
    Resources::shutdown();
    Resources& resources = Resources::get();
    Level level = loadLevel(resources);
    for (auto _ : state) {
        resources.suspendAll();
        resources.resumeAll();
    }
    level.buffers.clear();
    Resources::shutdown();
}
BENCHMARK(BM_SuspendResume)->Unit(benchmark::kMicrosecond);

void BM_Baseline_TopologicalSort(benchmark::State& state) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
    const int vertices = kMeshes * 3 + kTextures;
    Graph graph(vertices);
    for (int m = 0; m < kMeshes; ++m) {
        boost::add_edge(kMeshes + 2 * m, m, graph);
        boost::add_edge(kMeshes + 2 * m + 1, m, graph);
    }
    std::vector<size_t> order;
    order.reserve(vertices);
    for (auto _ : state) {
        order.clear();
        boost::topological_sort(graph, std::back_inserter(order));
        benchmark::DoNotOptimize(order.data());
    }
}
BENCHMARK(BM_Baseline_TopologicalSort)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
