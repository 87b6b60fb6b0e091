// OBJ parsing of 10k, 50k and 200k triangles into indexed vertices: the engine's
// reader against assimp's OBJ importer with identical-vertex joining, on the same
// text in the same run. Faces draw their corners from a pool of at most 60,000
// distinct vertices (the engine's 16-bit indices reach 65,536), about one vertex
// for two faces, as a closed mesh has.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cstdio>
#include <map>
#include <string>

#include "bench/quick_pass.h"
#include "engine/meshes/mesh_readers.h"

namespace {

std::string makeObj(int faces) {
    const int pool = std::min(60000, std::max(3, faces / 2));
    std::string text;
    text.reserve(size_t(faces) * 40 + size_t(pool) * 100);
    char line[160];
    for (int i = 0; i < pool; ++i) {
        const float x = float(i % 250) * 0.125f, y = float(i / 250) * 0.0625f, z = float((i * 37) % 101) * 0.01f;
        std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\nvt %.4f %.4f\nvn %.4f %.4f 1\n", x, y, z, x / 31.25f,
                      y / 15.0f, z, -z);
        text += line;
    }
    for (int k = 0; k < faces; ++k) {
        const int a = k % pool + 1, b = (k * 7 + 1) % pool + 1, c = (k * 13 + 2) % pool + 1;
        std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
        text += line;
    }
    return text;
}

const std::string& objText(int faces) {
    static std::map<int, std::string> s_texts;
    auto it = s_texts.find(faces);
    if (it == s_texts.end()) it = s_texts.emplace(faces, makeObj(faces)).first;
    return it->second;
}

void BM_ObjEngine(benchmark::State& state) {
    const std::string& text = objText(int(state.range(0)));
    size_t vertices = 0;
    for (auto _ : state) {
        engine::meshes::MeshData data;
        std::string error;
        if (!engine::meshes::readObj(text.data(), text.size(), data, error)) state.SkipWithError(error.c_str());
        vertices = data.vertexBytes.size() / 32;
        benchmark::DoNotOptimize(data.indexBytes.data());
    }
    state.counters["vertices"] = double(vertices);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ObjAssimp(benchmark::State& state) {
    const std::string& text = objText(int(state.range(0)));
    size_t vertices = 0;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene =
            importer.ReadFileFromMemory(text.data(), text.size(), aiProcess_JoinIdenticalVertices, "obj");
        if (!scene || scene->mNumMeshes == 0) {
            state.SkipWithError("assimp refused the file");
            break;
        }
        vertices = scene->mMeshes[0]->mNumVertices;
        benchmark::DoNotOptimize(scene);
    }
    state.counters["vertices"] = double(vertices);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_ObjEngine)->Apply(bench::sizes<10000, 50000, 200000>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjAssimp)->Apply(bench::sizes<10000, 50000, 200000>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
