// Executing a recorded ES 2.0 stream (program once; per item a model-view-
// projection matrix, a colour, the vertex buffer and a draw) for 1,000 and 10,000
// items on a headless ES 2.0 context, against a raw loop that issues the same GL
// calls on the same context; and the executor alone on the do-nothing GL table,
// per record.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/headless_context.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/opengl_es20_program.h"
#include "engine/opengl/opengl_es20_renderer.h"
#include "engine/renderer/render_batch.h"
#include "engine/resources/resources.h"

namespace {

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

}  // namespace

BENCHMARK(BM_Es20ExecuteStream)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Es20RawLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Es20ExecutorNoGL)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
