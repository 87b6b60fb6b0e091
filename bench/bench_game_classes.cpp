// The game classes' hot paths beside their plain peers:
// - pixel-exact collision of two fully overlapping 256×256 sprites, with A fully
//   transparent (the whole walk) and opaque (the first pixel ends it), against a
//   double loop over the same alpha bytes in the same order; no allocation once
//   the twins are cached;
// - the ticker's rebuild of a ten-digit value against adding the same sixty
//   vertices to a dynamic mesh directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "engine/files/files.h"
#include "engine/images/image.h"
#include "engine/images/testing/image_encoder.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/scene/actor.h"
#include "engine/scene/game.h"
#include "game/collidable_actor.h"
#include "game/image_manager.h"
#include "game/textured_mesh.h"
#include "game/ticker.h"
#include "scratch_dir.h"

namespace {

constexpr int kSide = 256;

class FileTexture : public engine::testing::PlainTexture {
public:
    explicit FileTexture(const engine::URI& file)
        : data(std::make_shared<engine::NullResource>(&engine::NullLoader::instance(), file)) {
        size = {kSide, kSide};
    }
    engine::Resource* getTexture() const override { return data.get(); }
    std::shared_ptr<engine::Resource> data;
};

void writeTwin(const std::string& path, uint8_t alpha) {
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 4, 0);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = alpha;
    const std::vector<uint8_t> png = engine::testing::encodePng({kSide, kSide, 6, 8, false, {}}, pixels);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// Two sprites of the twins' size at the same place in one game.
struct Overlap {
    ScratchDir dir{"/tmp", "bench_collision"};
    engine::Game game;
    kt::CollidableActor* a = new kt::CollidableActor;
    kt::CollidableActor* b = new kt::CollidableActor;
    std::string nameA;

    // Named by A's alpha: the image cache keeps a twin for the whole run.
    explicit Overlap(uint8_t alphaA) : nameA("a" + std::to_string(alphaA)) {
        writeTwin(dir.path() + "/" + nameA + ".png", alphaA);
        writeTwin(dir.path() + "/b.png", 255);
        engine::Files::Manifest manifest;
        manifest.addScheme({"twin", dir.path(), "rw", false, {}});
        engine::Files::instance().applyManifest(manifest);
        for (auto [actor, name] : {std::pair{a, nameA.c_str()}, {b, "b"}}) {
            engine::ActorBase::spawn(&game, actor);
            actor->setSize({kSide, kSide});
            actor->setTexture(0, std::make_shared<FileTexture>(engine::URI("twin", name)));
        }
    }
};

void BM_CollidesFullyOverlapping(benchmark::State& state) {
    const bool transparent = state.range(0) == 0;
    Overlap overlap(transparent ? 0 : 255);
    if (overlap.a->collides(overlap.b) == transparent) state.SkipWithError("unexpected answer");
    const long before = bench::allocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(overlap.a->collides(overlap.b));
    state.counters["allocs_per_call"] =
        static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations());
    state.SetLabel(transparent ? "A transparent: the whole walk" : "A opaque: the first pixel");
}
BENCHMARK(BM_CollidesFullyOverlapping)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The peer: the same alpha bytes, column by column, B read where A is solid.
void BM_PlainAlphaLoop(benchmark::State& state) {
    Overlap overlap(0);
    const engine::Image* a = kt::ImageManager::get().getImage(engine::URI("twin", overlap.nameA));
    const engine::Image* b = kt::ImageManager::get().getImage(engine::URI("twin", "b"));
    const uint8_t* pa = a->getData();
    const uint8_t* pb = b->getData();
    for (auto _ : state) {
        bool hit = false;
        for (int x = 0; x < kSide && !hit; ++x)
            for (int y = 0; y < kSide; ++y)
                if (pa[(size_t(y) * kSide + x) * 4 + 3] != 0 && pb[(size_t(y) * kSide + x) * 4 + 3] != 0) {
                    hit = true;
                    break;
                }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_PlainAlphaLoop)->Unit(benchmark::kMicrosecond);

// Serves "builtin://hardware_mesh_buffer" with buffers that keep nothing.
class NullBuffer : public engine::HardwareMeshBuffer {
public:
    using HardwareMeshBuffer::HardwareMeshBuffer;
    void setData(const void* data, size_t, Usage, Target, size_t, bool, bool) override {
        benchmark::DoNotOptimize(data);
    }
    void bindVertexBuffer(RenderBatch&, const engine::VertexDescription&) override {}
    void bindIndexBuffer(RenderBatch&) override {}
    void draw(RenderBatch&, PrimitiveType, uint32_t, uint32_t) override {}
    void drawIndexed(RenderBatch&, PrimitiveType, uint32_t, uint32_t, uint32_t) override {}
};
class NullBufferLoader : public engine::ResourceLoader {
public:
    Result load(engine::Resources&, const Lookup&, const engine::URI& requested, const engine::URI&,
                const engine::ResourceOptions&) override {
        return {std::make_shared<NullBuffer>(this, requested), true};
    }
};
NullBufferLoader s_buffers;

void installBuffers() {
    static const bool s_installed =
        (engine::Resources::get().registerBuiltinLoader("hardware_mesh_buffer", &s_buffers, 50), true);
    (void)s_installed;
}

void BM_TickerTenDigitRebuild(benchmark::State& state) {
    installBuffers();
    kt::Ticker ticker;
    ticker.setDigitSize({24, 32});
    ticker.setMaxDigits(10);
    uint32_t value = 4294967295u;
    for (auto _ : state) {
        // Two ten-digit values in turn: each assignment rebuilds.
        value ^= 1;
        ticker.setValue(value);
    }
    if (ticker.getMesh() == nullptr) state.SkipWithError("no dynamic mesh loader");
}
BENCHMARK(BM_TickerTenDigitRebuild);

void BM_SixtyVerticesDirect(benchmark::State& state) {
    installBuffers();
    std::shared_ptr<engine::DynamicMeshResource> mesh = kt::loadTexturedMesh(60);
    if (!mesh) {
        state.SkipWithError("no dynamic mesh loader");
        return;
    }
    float x0 = 0;
    for (auto _ : state) {
        x0 = x0 == 0 ? 1 : 0;
        for (int d = 0; d < 10; ++d) {
            const float x = x0 + 24.0f * d, u0 = d * 0.1f, u1 = u0 + 0.1f;
            mesh->add(kt::texturedVertex(x, 16, u0, 1));
            mesh->add(kt::texturedVertex(x, -16, u0, 0));
            mesh->add(kt::texturedVertex(x + 24, -16, u1, 0));
            mesh->add(kt::texturedVertex(x, 16, u0, 1));
            mesh->add(kt::texturedVertex(x + 24, -16, u1, 0));
            mesh->add(kt::texturedVertex(x + 24, 16, u1, 1));
        }
        benchmark::DoNotOptimize(mesh->flush());
    }
}
BENCHMARK(BM_SixtyVerticesDirect);

}  // namespace

BENCHMARK_MAIN();
