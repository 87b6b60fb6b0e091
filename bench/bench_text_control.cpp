// A per-frame score counter on a Text control: each update sets the text to the next
// "Score <n>" (a new lstring, as a script makes one), which lays it out, makes its
// picture (or atlas) on the CPU and rebuilds the control's mesh. No GL: textures are
// the CPU stand-in of the image loader and the mesh buffer keeps nothing, so the
// figure is the engine's own work per update. Picture mode (the default) and an
// atlas of the text's own characters, each made anew per update, and a style whose
// pre-built atlas holds the score's characters, so that an update only lays out and
// rebuilds the mesh; in DejaVu Sans at 24 pixels.
//
// The baseline is LÖVE 11.4's Text:set on the same strings with the same font file and
// size: bench/love/run_love.sh bench/love/text_update jit <font> 24 <count>.
//
// An atlas-mode counter whose text holds a character the font lacks, set on its text
// texture every frame with the digits packed up front: as updates now run (an equal
// character set keeps the atlas) against a repack every frame, which is what each
// update did while a glyphless character counted as missing from the atlas.
//
// Then a long text's layout, per character, at 1 Ki and 64 Ki characters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "engine/foundation/device_info.h"
#include "engine/foundation/log.h"
#include "engine/foundation/testing/manual_clock.h"
#include "engine/localization/lstring.h"
#include "engine/lua/lua_state.h"
#include "engine/renderer/material.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/renderer.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/scene/camera.h"
#include "engine/scene/engine.h"
#include "engine/text/testing/image_loader_stub.h"
#include "engine/text/testing/standalone_style.h"
#include "engine/text/text_style.h"
#include "engine/text/text_texture_private.h"
#include "engine/ui/root_window.h"
#include "engine/ui/text_control.h"
#include "engine/ui/window_game.h"
#include "idle_engine.h"

namespace {

class BenchMaterial : public engine::Material {
public:
    explicit BenchMaterial(const engine::URI& uri) : Material(&engine::NullLoader::instance()) { assignUri(uri); }
    std::shared_ptr<engine::MaterialBinding> createBinding() override {
        return std::make_shared<engine::NullMaterialBinding>(std::static_pointer_cast<Material>(shared_from_this()));
    }
    void render(RenderBatch&, const engine::renderer::CameraMatrices&, const std::vector<RenderItem*>&) override {}
    std::shared_ptr<Material> clone() override { return std::make_shared<BenchMaterial>(getUri()); }
};

// One material per builtin path.
class MaterialLoader : public engine::ResourceLoader {
public:
    Result load(engine::Resources&, const Lookup&, const engine::URI& requested, const engine::URI&,
                const engine::ResourceOptions&) override {
        return {std::make_shared<BenchMaterial>(requested), true};
    }
};

// A vertex buffer that keeps nothing.
class NullMeshBuffer : public engine::HardwareMeshBuffer {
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

class MeshBufferLoader : public engine::ResourceLoader {
public:
    Result load(engine::Resources&, const Lookup&, const engine::URI& requested, const engine::URI&,
                const engine::ResourceOptions&) override {
        return {std::make_shared<NullMeshBuffer>(this, requested), true};
    }
};

// Styles by name, made from DejaVu Sans in memory: "atlas" pre-builds an atlas of the
// score's characters (the glyph cache a per-frame counter wants), any other name is a
// plain 24 pixel style. Kept alive here, as the style registry only remembers them.
class StyleLoader : public engine::ResourceLoader {
public:
    Result load(engine::Resources&, const Lookup&, const engine::URI& requested, const engine::URI&,
                const engine::ResourceOptions&) override {
        std::shared_ptr<TextTextureResourceInstance>& style = styles[requested.path];
        if (!style) {
            engine::testing::StandaloneStyleSpec spec;
            spec.size = 24;
            spec.prebuiltAtlas = requested.path == "text_styles/atlas";
            for (char c : std::string("Score 0123456789")) spec.characters.push_back(uint32_t(c));
            auto shared =
                engine::testing::makeStandaloneStyle(engine::testing::readFileBytes(ENGINE_DEJAVU_SANS), spec);
            if (!shared) return {};
            style = std::make_shared<TextTextureResourceInstance>(this, requested);
            style->setSharedData(shared);
            if (spec.prebuiltAtlas) style->makeStyleTextures();
        }
        return {style, true};
    }
    std::map<std::string, std::shared_ptr<TextTextureResourceInstance>> styles;
};

MaterialLoader s_materials;
MeshBufferLoader s_buffers;
StyleLoader s_styles;

// The engine, a UI game whose camera shows 320 x 480 units on as many pixels, and the
// style every text takes.
struct Scene {
    Scene() {
        dbg::setEchoToStderr(false);
        engine::renderer::registerRenderer(
            1, [] { return std::unique_ptr<engine::renderer::Renderer>(new bench::IdleRenderer); });
        engine::renderer::registerRenderer(
            2, [] { return std::unique_ptr<engine::renderer::Renderer>(new bench::IdleRenderer); });
        engine::lua::LuaState::instance().initialize(false);
        engine::DeviceInfo::instance().set("display.scale", 1.0f);
        auto& resources = engine::Resources::get();
        for (const char* path :
             {"material/default_transparent", "material/default_text", "material/default_text_shadowed"})
            resources.registerBuiltinLoader(path, &s_materials, 60);
        resources.registerBuiltinLoader("hardware_mesh_buffer", &s_buffers, 60);
        engine::testing::ImageLoaderStub::install();
        engine::TextStyles::setStyleLoader(&s_styles);
        engine.initialize();
        engine.setScreenSize({320, 480});
        engine.created();
        game = new engine::BasicGame;
        engine::ActorBase::spawn(engine.getRoot(), game);
        auto* camera = new engine::OrthographicCamera;
        engine::ActorBase::spawn(game, camera);
        camera->setWorldSize({320, 480});
        camera->setScene(game->getWindow());
        game->getWindow()->setCamera(camera);
    }

    // A Text of the style under the UI root window, with `options`.
    engine::Text* makeText(const std::string& style, const engine::TextOptions& options) {
        auto* text = new engine::Text;
        engine::ActorBase::spawn(game->getWindow(), text);
        text->setStyle(style);
        text->setOptions(options);
        return text;
    }

    static Scene& get() {
        static Scene* s_scene = new Scene;
        return *s_scene;
    }

    engine::testing::ManualClock clock;
    engine::Engine engine;
    engine::BasicGame* game = nullptr;
};

void runScoreCounter(benchmark::State& state, const std::string& style, bool atlas) {
    Scene& scene = Scene::get();
    engine::TextOptions options;
    options.height = 24;
    options.atlasTexture = atlas;
    options.fontColor = engine::Color<float>{1, 1, 1, 1};
    engine::Text* text = scene.makeText(style, options);
    if (text->getStyle() != style) {
        state.SkipWithError("DejaVu Sans cannot be read");
        return;
    }
    int score = 0;
    for (; score < 1000; ++score)
        text->setText(engine::localization::lstring::fromCharacters("Score " + std::to_string(score)));
    for (auto _ : state) {
        text->setText(engine::localization::lstring::fromCharacters("Score " + std::to_string(++score)));
        benchmark::DoNotOptimize(text->getSize());
    }
    state.counters["quads"] = double(text->getTextTexture()->getQuads().size());
    state.counters["vertices"] = double(engine::DynamicMeshResource::fastCast(text->getMesh().get())->getVertexCount());
    text->destroy();
}

// A long text set on a control, as a script sets a page of text: words of prose
// wrapped at the screen's width, laid out into one picture (shrunk to fit the
// largest texture). Per character: the time, and the bytes the layout takes from
// operator new at its peak (the Text's text, its code points, shaping, words, lines,
// boxes, quads, mesh and picture; HarfBuzz's and FreeType's own blocks are not seen).
void BM_TextLayoutLength(benchmark::State& state) {
    Scene& scene = Scene::get();
    engine::TextOptions options;
    options.height = 24;
    options.wrapping = 300;
    engine::Text* text = scene.makeText("body", options);
    if (text->getStyle() != "body") {
        state.SkipWithError("DejaVu Sans cannot be read");
        return;
    }
    const size_t length = size_t(state.range(0));
    static const std::string kWords = "the quick brown fox jumps over the lazy dog ";
    std::string characters;
    while (characters.size() < length) characters += kWords;
    characters.resize(length);
    const engine::localization::lstring page = engine::localization::lstring::fromCharacters(characters);
    long peak = 0;
    for (auto _ : state) {
        text->setText(engine::localization::lstring());
        const long before = bench::liveBytes();
        bench::resetPeakBytes();
        text->setText(page);
        peak = std::max(peak, bench::peakBytes() - before);
        benchmark::DoNotOptimize(text->getSize());
    }
    state.counters["chars"] = double(length);
    state.counters["peak_bytes_per_char"] = double(peak) / double(length);
    state.counters["time_per_char"] =
        benchmark::Counter(double(length), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    text->destroy();
}

// range(0): 1 repacks every frame, 0 lets the text texture decide.
void BM_AtlasScoreCounterMissingGlyph(benchmark::State& state) {
    Scene& scene = Scene::get();
    engine::TextOptions options;
    options.height = 24;
    options.atlasTexture = true;
    options.atlasExtraCharacters = "0123456789";
    engine::Text* text = scene.makeText("body", options);
    const std::shared_ptr<engine::TextTextureResource>& texture = text->getTextTexture();
    if (text->getStyle() != "body" || !texture) {
        state.SkipWithError("DejaVu Sans cannot be read");
        return;
    }
    const bool repack = state.range(0) != 0;
    // U+4E00, which DejaVu Sans does not have.
    auto line = [](int score) { return engine::localization::lstring("Score \xE4\xB8\x80 " + std::to_string(score)); };
    int score = 0;
    texture->setText(line(score), options, 1, 1);
    texture->update(options, true);
    for (auto _ : state) {
        texture->setText(line(++score), options, 1, 1);
        texture->update(options, repack);
        benchmark::DoNotOptimize(texture->getQuads().data());
    }
    state.counters["quads"] = double(texture->getQuads().size());
    text->destroy();
}

void BM_TextScoreCounterPicture(benchmark::State& state) { runScoreCounter(state, "body", false); }
void BM_TextScoreCounterOwnAtlas(benchmark::State& state) { runScoreCounter(state, "body", true); }
void BM_TextScoreCounterStyleAtlas(benchmark::State& state) { runScoreCounter(state, "atlas", false); }

}  // namespace

BENCHMARK(BM_TextScoreCounterPicture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextScoreCounterOwnAtlas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextScoreCounterStyleAtlas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AtlasScoreCounterMissingGlyph)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextLayoutLength)->Arg(1 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
