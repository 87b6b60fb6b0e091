// The ES 2.0 renderer in one run, so that the ratios compare figures of the same
// process:
// - the first load of the twenty built-in materials (every distinct program
//   compiled and linked once), in milliseconds;
// - a frame of 1,000 and 10,000 sprites of the built-in transparent material
//   with one texture: generating the commands (queue sort and the material's
//   render), executing them and glFinish, on the ES 2.0 renderer and on the ES 1.1
//   renderer (the same scene, each on a 256 x 256 pbuffer of its own version),
//   against a raw ES 2 loop on the ES 2.0 pbuffer: the same program, buffers and
//   texture set up once, then per sprite one glUniformMatrix4fv and one
//   glDrawElements; and the two interleaved frame by frame, with their ratio;
// - executing a recorded ES 2.0 stream (program once; per item a model-view-
//   projection matrix, a colour, the vertex buffer and a draw) against a raw loop
//   of the same GL calls, and the executor alone on the do-nothing GL table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "bench/headless_context.h"
#include "bench/quick_pass.h"
#include "engine/files/files.h"
#include "engine/opengl/fixed_function_material.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/opengl_es20_renderer.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/opengl/opengl_texture.h"
#include "engine/renderer/camera_matrices.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"

namespace {

constexpr int kSurface = 256;
constexpr int kSpriteSide = 4;

const char* const kBuiltinNames[] = {"default_background",
                                     "default_opaque",
                                     "default_sky",
                                     "default_transparent",
                                     "default_transparent_additive",
                                     "default_transparent_backface_culling",
                                     "default_transparent_splitalphachannel",
                                     "default_opaque_overlay",
                                     "default_lines",
                                     "default_lines_smooth",
                                     "default_basic_wireframe",
                                     "default_pointsprites",
                                     "default_pointsprites_additive",
                                     "default_skyplane",
                                     "default_opaque_fog",
                                     "default_transparent_fog",
                                     "default_transparent_additive_fog",
                                     "default_transparent_backface_culling_fog",
                                     "default_text",
                                     "default_text_shadowed"};

// The engine's GLSL sources from the source tree, under "engine" as in the bundle.
void serveEngineData() {
    static bool served = false;
    if (served) return;
    served = true;
    engine::Files::Manifest manifest;
    manifest.schemes[0] = {"engine", ENGINE_DATA_DIR, "rw", false, {}};
    engine::Files::instance().applyManifest(manifest);
    engine::renderer::defineMaterialPresets();
}

// One version's pbuffer with its own renderer, texture, sprite mesh and built-in
// transparent material, all made on that context and used only there. Made first
// for ES 2.0, so the shader materials answer the "builtin" material paths.
struct Pipeline {
    bench::HeadlessContext context;
    bool ok = false;
    std::unique_ptr<engine::renderer::Renderer> renderer;
    std::shared_ptr<engine::OpenGLTexture> texture;
    std::shared_ptr<engine::OpenGLTextureInstance> view;
    std::shared_ptr<engine::Material> material;
    std::shared_ptr<engine::MaterialBinding> binding;
    std::shared_ptr<engine::MeshResource> mesh;

    explicit Pipeline(int version) : context(version, kSurface, kSurface) {
        serveEngineData();
        if (!context.ok) return;
        use();
        if (version == 2) {
            renderer = std::make_unique<engine::renderer::OpenGLES20Renderer>();
            material = makeBuiltin(engine::OpenGLShaderMaterialLoader::instance().builtins);
        } else {
            renderer = std::make_unique<engine::renderer::FixedFunctionOpenGLRenderer>();
            const auto& builtins = engine::OpenGLFixedFunctionMaterialLoader::instance().builtins();
            auto found = builtins.find(engine::URI("builtin://material/default_transparent"));
            std::shared_ptr<engine::OpenGLFixedFunctionMaterial> made;
            if (found != builtins.end()) found->second(made);
            material = made;
        }
        texture = std::make_shared<engine::OpenGLTexture>(nullptr);
        std::vector<uint8_t> texels(16 * 16 * 4, 200);
        bool mipmaps = false;
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, texture->name);
        texture->uploadPixels(texels.data(), {16, 16}, 32, GL_RGBA, GL_UNSIGNED_BYTE, mipmaps);
        view = std::make_shared<engine::OpenGLTextureInstance>(nullptr, texture.get());
        view->filter = engine::TextureResource::Nearest;
        view->refresh();
        mesh = makeSprite();
        ok = material && mesh;
        if (!ok) return;
        binding = material->createBinding();
        binding->setTexture(0, view);
        // The driver builds its draw state on the first draws of the process.
        for (int i = 0; i < 3; ++i) drawFrame(1000);
    }

    template <class Builtins>
    static std::shared_ptr<engine::Material> makeBuiltin(const Builtins& builtins) {
        auto found = builtins.find(engine::URI("builtin://material/default_transparent"));
        return found == builtins.end() ? nullptr : found->second();
    }

    // The engine's sprite: position, normal and texture coordinates, two triangles.
    static std::shared_ptr<engine::MeshResource> makeSprite() {
        static const float kVertices[] = {-0.5f, 0.5f,  0, 0, 0, 1, 0, 1, -0.5f, -0.5f, 0, 0, 0, 1, 0, 0,
                                          0.5f,  -0.5f, 0, 0, 0, 1, 1, 0, 0.5f,  0.5f,  0, 0, 0, 1, 1, 1};
        static const uint8_t kIndices[] = {0, 1, 2, 0, 2, 3};
        auto mesh = engine::ManualStaticMeshResource::fastCastShared(
            engine::Resources::get().load(engine::URI("builtin://manual_static_mesh")));
        if (!mesh) return nullptr;
        const auto description = engine::VertexDescription::fromString("vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>");
        mesh->setData(engine::HardwareMeshBuffer::TriangleList, description, kVertices, sizeof kVertices, kIndices,
                      sizeof kIndices, 6, 1);
        return mesh;
    }

    void use() { context.use(); }

    static engine::Matrix4 projection() {
        engine::Matrix4 p = engine::Matrix4::identity();
        p.m[0] = p.m[5] = 2.0f / kSurface;
        p.m[10] = -0.01f;
        return p;
    }
    // Sprite i's model-view: 4 x 4 pixels, spread over the surface.
    static engine::Matrix4 modelView(int i) {
        const int perRow = kSurface / kSpriteSide;
        const int x = (i % perRow) * kSpriteSide, y = (i / perRow) % perRow * kSpriteSide;
        engine::Matrix4 m = engine::Matrix4::identity();
        m.m[0] = m.m[5] = kSpriteSide;
        m.m[3] = float(x - kSurface / 2 + kSpriteSide / 2);
        m.m[7] = float(y - kSurface / 2 + kSpriteSide / 2);
        return m;
    }

    void makeItems(int count) {
        if (int(storage.size()) == count) return;
        storage.assign(size_t(count), RenderItem());
        collected.clear();
        for (int i = 0; i < count; ++i) {
            RenderItem& item = storage[size_t(i)];
            item.binding = binding.get();
            item.material = material.get();
            item.mesh = mesh.get();
            item.queue = uint8_t(material->properties.renderQueue);
            item.viewDistance = float(i % 97);
            item.modelView = modelView(i);
            item.actorId = i + 1;
            collected.push_back(&item);
        }
    }

    // Generate, execute, finish: one frame of `count` sprites.
    void drawFrame(int count) {
        makeItems(count);
        engine::renderer::CameraMatrices camera;
        camera.set(projection(), engine::Matrix4::identity(), {kSurface, kSurface});
        engine::renderer::CameraPassSetup setup;
        setup.viewportSize = {kSurface, kSurface};
        setup.clearColorOn = true;
        batch.reset();
        engine::renderer::writeCameraPassPrologue(batch, setup);
        items.assign(collected.begin(), collected.end());
        sorter.submit(batch, camera, items);
        renderer->render(batch);
        ENGINE_GL(glFinish);
    }

    std::vector<RenderItem> storage;
    std::vector<RenderItem*> collected, items;
    RenderBatch batch;
    RenderQueueSorter sorter{true};
};

Pipeline& es2Pipeline() {
    static Pipeline* s_pipeline = new Pipeline(2);
    s_pipeline->use();
    return *s_pipeline;
}

Pipeline& es1Pipeline() {
    es2Pipeline();
    static Pipeline* s_pipeline = new Pipeline(1);
    s_pipeline->use();
    return *s_pipeline;
}

// Every built-in material loaded on a fresh resource manager, each distinct
// program compiled and linked once; afterwards everything is released again so
// that the next iteration starts from nothing. Runs before the sprite benchmarks,
// which keep one built-in alive.
void BM_Es20BuiltinsFirstLoad(benchmark::State& state) {
    bench::HeadlessContext& context = bench::HeadlessContext::get();
    if (!context.ok) return state.SkipWithError("no ES 2.0 context");
    context.use();
    serveEngineData();
    engine::OpenGLShaderMaterialLoader::instance().install();
    engine::Resources& resources = engine::Resources::get();
    std::vector<std::shared_ptr<engine::Resource>> loaded;
    std::set<const void*> programs;
    double first = -1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const char* name : kBuiltinNames)
            loaded.push_back(resources.load(engine::URI("builtin", std::string("material/") + name)));
        ENGINE_GL(glFinish);
        if (first < 0)
            first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        programs.clear();
        for (const auto& resource : loaded) {
            auto* material = engine::OpenGLShaderMaterial::fastCast(resource.get());
            if (!material) return state.SkipWithError("a built-in material did not load");
            for (const auto& pass : material->passes) {
                if (pass.defaultProgram) programs.insert(pass.defaultProgram);
                for (const auto& [description, program] : pass.programsByVertexDescription)
                    if (program) programs.insert(program);
            }
        }
        loaded.clear();
        resources.unload("builtin", "material/.*");
        resources.unload("instance", "es20program/.*");
        resources.unload("engine", "shader/.*");
        resources.unloadUnreferencedResources();
        resources.runDeferred();
        state.ResumeTiming();
    }
    state.counters["programs"] = double(programs.size());
    state.counters["first_ms"] = first;
}

void BM_Es20RendererSprites(benchmark::State& state) {
    Pipeline& pipeline = es2Pipeline();
    if (!pipeline.ok) return state.SkipWithError("no ES 2.0 context");
    const int count = int(state.range(0));
    pipeline.drawFrame(count);
    for (auto _ : state) pipeline.drawFrame(count);
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void BM_Es1RendererSameSprites(benchmark::State& state) {
    Pipeline& pipeline = es1Pipeline();
    if (!pipeline.ok) return state.SkipWithError("no ES 1.1 context");
    const int count = int(state.range(0));
    pipeline.drawFrame(count);
    for (auto _ : state) pipeline.drawFrame(count);
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// The same sprites by hand on the ES 2.0 pbuffer: the built-in's program, one
// shared vertex and index buffer and the texture set up once a frame, then per
// sprite the model-view-projection and the draw. Interleaved: each iteration
// draws a raw frame and then a renderer frame, timing both, so that a busy machine
// slows both alike; the counters give each frame in microseconds and their ratio.
void rawSpriteLoop(benchmark::State& state, bool interleaved) {
    Pipeline& pipeline = es2Pipeline();
    if (!pipeline.ok) return state.SkipWithError("no ES 2.0 context");
    auto* material = engine::OpenGLShaderMaterial::fastCast(pipeline.material.get());
    auto* program = material && !material->passes.empty()
                        ? engine::OpenGLES20GPUProgram::fastCast(material->passes[0].defaultProgram)
                        : nullptr;
    if (!program) return state.SkipWithError("no program");
    const GLuint name = program->name;
    const GLint mvp = ENGINE_GL(glGetUniformLocation, name, "model_view_projection_mx");
    const GLint color = ENGINE_GL(glGetUniformLocation, name, "global_color");
    const GLint sampler = ENGINE_GL(glGetUniformLocation, name, "diffuse_texture");
    const GLint textureMatrix = ENGINE_GL(glGetUniformLocation, name, "diffuse_texture_mx");
    const GLint textureValid = ENGINE_GL(glGetUniformLocation, name, "diffuse_texture_is_valid");
    const GLint position = ENGINE_GL(glGetAttribLocation, name, "v_position");
    const GLint texCoord = ENGINE_GL(glGetAttribLocation, name, "v_tex_coord_0");
    if (mvp < 0 || position < 0 || texCoord < 0) return state.SkipWithError("the program lacks its inputs");
    static const float kVertices[] = {-0.5f, 0.5f,  0, 0, 0, 1, 0, 1, -0.5f, -0.5f, 0, 0, 0, 1, 0, 0,
                                      0.5f,  -0.5f, 0, 0, 0, 1, 1, 0, 0.5f,  0.5f,  0, 0, 0, 1, 1, 1};
    static const uint8_t kIndices[] = {0, 1, 2, 0, 2, 3};
    GLuint buffers[2];
    ENGINE_GL(glGenBuffers, 2, buffers);
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, buffers[0]);
    ENGINE_GL(glBufferData, GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    ENGINE_GL(glBufferData, GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);

    const int count = int(state.range(0));
    std::vector<engine::Matrix4> modelViews;
    for (int i = 0; i < count; ++i) modelViews.push_back(Pipeline::modelView(i));
    const engine::Matrix4 projection = Pipeline::projection();
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    // Whatever the renderer left enabled stays out of the way.
    static_cast<engine::renderer::OpenGLES20Renderer&>(*pipeline.renderer).invalidateStateCache();
    for (int i = 0; i < 16; ++i) ENGINE_GL(glDisableVertexAttribArray, GLuint(i));
    auto rawFrame = [&] {
        ENGINE_GL(glViewport, 0, 0, kSurface, kSurface);
        ENGINE_GL(glClearColor, 0, 0, 0, 1);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        // The transparent material's state: no culling, depth tested but not
        // written, blended by alpha.
        ENGINE_GL(glDisable, GL_CULL_FACE);
        ENGINE_GL(glEnable, GL_DEPTH_TEST);
        ENGINE_GL(glDepthFunc, GL_LEQUAL);
        ENGINE_GL(glDepthMask, GL_FALSE);
        ENGINE_GL(glEnable, GL_BLEND);
        ENGINE_GL(glBlendFunc, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        ENGINE_GL(glUseProgram, name);
        ENGINE_GL(glActiveTexture, GL_TEXTURE0);
        ENGINE_GL(glBindTexture, GL_TEXTURE_2D, pipeline.texture->name);
        ENGINE_GL(glUniform1i, sampler, 0);
        ENGINE_GL(glUniform1i, textureValid, 1);
        ENGINE_GL(glUniformMatrix4fv, textureMatrix, 1, GL_FALSE, kIdentity);
        ENGINE_GL(glUniform4fv, color, 1, white);
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, buffers[0]);
        ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        ENGINE_GL(glEnableVertexAttribArray, GLuint(position));
        ENGINE_GL(glVertexAttribPointer, GLuint(position), 3, GL_FLOAT, GL_FALSE, 32, nullptr);
        ENGINE_GL(glEnableVertexAttribArray, GLuint(texCoord));
        ENGINE_GL(glVertexAttribPointer, GLuint(texCoord), 2, GL_FLOAT, GL_FALSE, 32,
                  reinterpret_cast<const void*>(24));
        for (const engine::Matrix4& modelView : modelViews) {
            engine::Matrix4 m;
            engine::Matrix4::multiply(m, projection, modelView);
            float gl[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) gl[c * 4 + r] = m.m[r * 4 + c];
            ENGINE_GL(glUniformMatrix4fv, mvp, 1, GL_FALSE, gl);
            ENGINE_GL(glDrawElements, GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, nullptr);
        }
        ENGINE_GL(glFinish);
    };
    if (interleaved) {
        using Clock = std::chrono::steady_clock;
        double raw = 0, renderer = 0;
        for (auto _ : state) {
            const Clock::time_point t0 = Clock::now();
            rawFrame();
            const Clock::time_point t1 = Clock::now();
            // The raw frame changed GL state behind the renderer's cache.
            static_cast<engine::renderer::OpenGLES20Renderer&>(*pipeline.renderer).invalidateStateCache();
            pipeline.drawFrame(count);
            const Clock::time_point t2 = Clock::now();
            raw += std::chrono::duration<double, std::micro>(t1 - t0).count();
            renderer += std::chrono::duration<double, std::micro>(t2 - t1).count();
        }
        state.counters["raw_us"] = raw / double(state.iterations());
        state.counters["renderer_us"] = renderer / double(state.iterations());
        state.counters["ratio"] = raw > 0 ? renderer / raw : 0;
    } else {
        for (auto _ : state) rawFrame();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    ENGINE_GL(glDisableVertexAttribArray, GLuint(position));
    ENGINE_GL(glDisableVertexAttribArray, GLuint(texCoord));
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
    ENGINE_GL(glDeleteBuffers, 2, buffers);
    static_cast<engine::renderer::OpenGLES20Renderer&>(*pipeline.renderer).invalidateStateCache();
}

void BM_Es20RawSpriteLoop(benchmark::State& state) { rawSpriteLoop(state, false); }
void BM_Es20RendererAgainstRawLoop(benchmark::State& state) { rawSpriteLoop(state, true); }

const char* const kVertex =
    "attribute vec4 v_position;\n"
    "uniform mat4 model_view_projection_mx;\n"
    "void main() { gl_Position = model_view_projection_mx * v_position; }\n";
const char* const kFragment =
    "precision mediump float;\n"
    "uniform vec4 global_color;\n"
    "void main() { gl_FragColor = global_color; }\n";

struct Scene {
    bool ok = false;
    GLuint program = 0;
    GLuint buffer = 0;
    GLint mvp = -1;
    GLint color = -1;
    GLint position = 0;

    Scene() {
        bench::HeadlessContext& context = bench::HeadlessContext::get();
        if (!context.ok) return;
        auto& loader = engine::OpenGLES20ResourceLoader::instance();
        const auto vertex = loader.compileShader(0, kVertex);
        const auto fragment = loader.compileShader(1, kFragment);
        if (!vertex || !fragment) return;
        program = ENGINE_GL(glCreateProgram);
        ENGINE_GL(glAttachShader, program, *vertex);
        ENGINE_GL(glAttachShader, program, *fragment);
        ENGINE_GL(glLinkProgram, program);
        mvp = ENGINE_GL(glGetUniformLocation, program, "model_view_projection_mx");
        color = ENGINE_GL(glGetUniformLocation, program, "global_color");
        position = ENGINE_GL(glGetAttribLocation, program, "v_position");
        const float triangle[] = {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f, 0};
        ENGINE_GL(glGenBuffers, 1, &buffer);
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, buffer);
        ENGINE_GL(glBufferData, GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
        ok = mvp >= 0 && color >= 0 && position >= 0;
        if (!ok) return;
        // The driver builds its draw state on the first draws of the process.
        engine::renderer::OpenGLES20Renderer renderer;
        RenderBatch batch;
        record(batch, 100);
        for (int i = 0; i < 20; ++i) renderer.render(batch);
        ENGINE_GL(glFinish);
    }
    static Scene& get() {
        static Scene s_scene;
        return s_scene;
    }

    static engine::Matrix4 itemMatrix(int i) {
        engine::Matrix4 m = engine::Matrix4::identity();
        m.m[3] = float(i % 17) * 0.05f - 0.4f;
        m.m[7] = float(i % 13) * 0.05f - 0.3f;
        return m;
    }
    static engine::Color<float> itemColor(int i) { return {float(i % 7) / 7.0f, float(i % 5) / 5.0f, 0.5f, 1}; }

    void record(RenderBatch& batch, int items) const {
        batch.pushUseProgram(program);
        batch.pushVertexAttribute(position, engine::renderer::VertexAttributeWord::pack(3, 12, 0, 6, false));
        for (int i = 0; i < items; ++i) {
            batch.pushUniformMatrix(mvp, itemMatrix(i));
            batch.pushUniformColor(color, itemColor(i));
            batch.pushBindVertexBuffer(buffer);
            batch.pushDrawArrays(5, 0, 3);
        }
    }
};

void BM_Es20ExecuteStream(benchmark::State& state) {
    Scene& scene = Scene::get();
    bench::HeadlessContext::get().use();
    if (!scene.ok) return state.SkipWithError("no ES 2.0 context");
    engine::renderer::OpenGLES20Renderer renderer;
    RenderBatch batch;
    scene.record(batch, int(state.range(0)));
    // The driver builds its draw state on first use: not part of the figure.
    renderer.render(batch);
    ENGINE_GL(glFinish);
    for (auto _ : state) {
        renderer.render(batch);
        ENGINE_GL(glFinish);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The calls the executor makes for that stream, written out by hand.
void BM_Es20RawLoop(benchmark::State& state) {
    Scene& scene = Scene::get();
    bench::HeadlessContext::get().use();
    if (!scene.ok) return state.SkipWithError("no ES 2.0 context");
    const int items = int(state.range(0));
    for (auto _ : state) {
        ENGINE_GL(glUseProgram, scene.program);
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, scene.buffer);
        ENGINE_GL(glEnableVertexAttribArray, GLuint(scene.position));
        ENGINE_GL(glVertexAttribPointer, GLuint(scene.position), 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        for (int i = 0; i < items; ++i) {
            const engine::Matrix4 m = Scene::itemMatrix(i);
            float gl[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) gl[c * 4 + r] = m.m[r * 4 + c];
            ENGINE_GL(glUniformMatrix4fv, scene.mvp, 1, GL_FALSE, gl);
            const engine::Color<float> color = Scene::itemColor(i);
            ENGINE_GL(glUniform4fv, scene.color, 1, &color.r);
            ENGINE_GL(glDrawArrays, GL_TRIANGLES, 0, 3);
        }
        ENGINE_GL(glFinish);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * items);
}

// The executor's own cost: every GL call goes to the do-nothing table.
void BM_Es20ExecutorNoGL(benchmark::State& state) {
    Scene& scene = Scene::get();
    bench::HeadlessContext::get().use();
    if (!scene.ok) return state.SkipWithError("no ES 2.0 context");
    engine::renderer::OpenGLES20Renderer renderer;
    RenderBatch batch;
    const int items = int(state.range(0));
    scene.record(batch, items);
    const engine::gl::Functions* previous = engine::gl::setFunctions(&engine::gl::nullFunctions());
    for (auto _ : state) renderer.render(batch);
    engine::gl::setFunctions(previous);
    const int64_t records = 2 + int64_t(items) * 4;
    state.SetItemsProcessed(int64_t(state.iterations()) * records);
    state.counters["ns_per_record"] = benchmark::Counter(double(records) * double(state.iterations()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The driver's frame allocations take some tens of frames to settle: every frame
// benchmark warms up first, so that none is measured in that state.
void frameBenchmark(benchmark::internal::Benchmark* b) {
    bench::sizes<1000, 10000>(b);
    b->MinWarmUpTime(bench::warmUpFor(1))->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Es20BuiltinsFirstLoad)->Iterations(bench::iterationsFor(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Es20RendererSprites)->Apply(frameBenchmark);
BENCHMARK(BM_Es1RendererSameSprites)->Apply(frameBenchmark);
BENCHMARK(BM_Es20RawSpriteLoop)->Apply(frameBenchmark);
BENCHMARK(BM_Es20RendererAgainstRawLoop)->Apply(frameBenchmark);
BENCHMARK(BM_Es20ExecuteStream)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Es20RawLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Es20ExecutorNoGL)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
