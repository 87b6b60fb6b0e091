// The view's renderers on live headless EGL contexts (framebuffer, fallback,
// multisampling, discard), the auto-reset event, the present thread's exchange
// and its priority, and GL deletions asked for on the present thread.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/device_info.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/opengl/fixed_function_renderer.h"
#include "engine/opengl/gl_api.h"
#include "engine/opengl/testing/gl_layers.h"
#include "engine/opengl/tests/es1_fixture.h"
#include "engine/renderer/render_queue.h"
#include "engine/resources/resources.h"
#include "platform/device/opengl_info.h"
#include "platform/view/gl_layer.h"
#include "platform/view/gl_view.h"
#include "platform/view/gl_view_context.h"

using engine::testing::Need;

#ifndef GL_SAMPLES
#define GL_SAMPLES 0x80A9
#endif

namespace {

using platform::EGLViewRenderer;
using platform::GLView;
using platform::GLViewSetup;

// A generous bound for what another thread must do; reaching it means a fault.
constexpr auto kPatience = std::chrono::seconds(60);

// Device drivers hand a freed GL name out again at once; Mesa does when told
// (before its first display), so a stale cached name shows here as it would there.
const bool s_environment = [] {
    setenv("force_gl_names_reuse", "true", 1);
    return true;
}();

// A headless view of `width` x `height` pixels with `setup`'s renderer.
bool openHeadless(GLView& view, const GLViewSetup& setup, int width = 32, int height = 32) {
    platform::LaunchOptions options;
    options.headless = true;
    options.displayWidth = width;
    options.displayHeight = height;
    return view.open(options, setup);
}

GLViewSetup rendererSetup(int type, int level = 0, unsigned systemMajor = 7) {
    GLViewSetup setup;
    setup.rendererType = type;
    setup.multiSamplingLevel = level;
    setup.systemMajorVersion = systemMajor;
    return setup;
}

EGLViewRenderer& eglRenderer(GLView& view) { return *static_cast<EGLViewRenderer*>(view.renderer()); }

// Lines written by several threads, and waits for one to appear.
class Journal {
public:
    void add(const std::string& line) {
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    // False when `line` has not appeared `times` times within the patience bound.
    bool waitFor(const std::string& line, size_t times) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] {
            return static_cast<size_t>(std::count(m_lines.begin(), m_lines.end(), line)) >= times;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// ---- Renderers ----

TEST(ViewRenderer, EachRendererMakesACompleteFramebufferOfTheSurfacesSize) {
    struct Row {
        int rendererType;
        int type;
        int apiVersion;
    };
    for (const Row row : {Row{0, 0, 1}, Row{1, 1, 2}, Row{2, 1, 2}}) {
        SCOPED_TRACE("renderer type " + std::to_string(row.rendererType));
        GLView view;
        ASSERT_TRUE(openHeadless(view, rendererSetup(row.rendererType), 40, 30)) << view.error();
        ASSERT_NE(view.renderer(), nullptr);
        EXPECT_EQ(view.rendererType(), row.type);
        EXPECT_EQ(engine::gl::api().apiVersion, row.apiVersion);
        EGLViewRenderer& renderer = eglRenderer(view);
        EXPECT_TRUE(renderer.resizeFromLayer(*view.layer()));
        EXPECT_EQ(renderer.backingWidth(), 40);
        EXPECT_EQ(renderer.backingHeight(), 30);
        EXPECT_TRUE(renderer.packedDepthStencil()) << "Mesa lists the packed format and has 24/8 configs";
        EXPECT_EQ(view.layer()->depthBits(), 24);
    }
}

TEST(ViewRenderer, WithoutES20TypeTwoFallsBackToES11AndTypeOneMakesNone) {
    struct NoES20 {
        NoES20() { platform::ES2Renderer::setUnavailableForTesting(true); }
        ~NoES20() { platform::ES2Renderer::setUnavailableForTesting(false); }
    } noES20;
    GLView fallback;
    ASSERT_TRUE(openHeadless(fallback, rendererSetup(2))) << fallback.error();
    EXPECT_EQ(fallback.rendererType(), 0);
    EXPECT_EQ(engine::gl::api().apiVersion, 1);

    // The view stays usable: its delegate draws, nothing is presented.
    struct Counting : platform::GLViewDelegate {
        void renderFrame(GLView&, double) override { ++frames; }
        int frames = 0;
    } delegate;
    GLView none;
    EXPECT_FALSE(openHeadless(none, rendererSetup(1)));
    EXPECT_NE(none.error(), "");
    EXPECT_EQ(none.renderer(), nullptr);
    EXPECT_EQ(none.rendererType(), 0);
    none.pushDelegate(&delegate);
    none.drawView();
    EXPECT_EQ(delegate.frames, 1);
    EXPECT_EQ(none.presentedFrames(), 0u);
}

TEST(ViewRenderer, OnlyLevelsTwoAndFourFromSystemVersionFourMultisample) {
    struct Row {
        int level;
        unsigned systemMajor;
        int samples;
    };
    for (const Row row : {Row{0, 7, 0}, Row{3, 7, 0}, Row{8, 7, 0}, Row{4, 7, 4}, Row{4, 3, 0}}) {
        for (int type : {0, 1}) {
            SCOPED_TRACE("level " + std::to_string(row.level) + " at version " + std::to_string(row.systemMajor) +
                         ", renderer " + std::to_string(type));
            GLView view;
            ASSERT_TRUE(openHeadless(view, rendererSetup(type, row.level, row.systemMajor))) << view.error();
            EXPECT_EQ(eglRenderer(view).multiSamplingLevel(), row.samples);
            GLint samples = -1;
            ENGINE_GL(glGetIntegerv, GL_SAMPLES, &samples);
            EXPECT_EQ(samples, row.samples);
        }
    }
}

// A white triangle over black whose long edge crosses the pixels diagonally.
struct TriangleDelegate : platform::GLViewDelegate {
    void renderFrame(GLView&, double) override {
        ENGINE_GL(glClearColor, 0.0f, 0.0f, 0.0f, 1.0f);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        static const GLfloat kVertices[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 0.8f};
        ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
        ENGINE_GL(glEnableClientState, GL_VERTEX_ARRAY);
        ENGINE_GL(glVertexPointer, 2, GL_FLOAT, 0, kVertices);
        ENGINE_GL(glColor4f, 1.0f, 1.0f, 1.0f, 1.0f);
        ENGINE_GL(glDrawArrays, GL_TRIANGLES, 0, 3);
        ENGINE_GL(glDisableClientState, GL_VERTEX_ARRAY);
    }
};

TEST(ViewRenderer, AMultisampledEdgeHasIntermediateValuesAndAPlainOneNone) {
    for (const int level : {0, 4}) {
        SCOPED_TRACE("level " + std::to_string(level));
        GLView view;
        ASSERT_TRUE(openHeadless(view, rendererSetup(0, level))) << view.error();
        TriangleDelegate triangle;
        view.pushDelegate(&triangle);
        view.drawViewWithoutPresenting();
        const engine::Image image = view.getScreenshot();
        ASSERT_NE(image.getData(), nullptr);
        int partial = 0, white = 0;
        for (int i = 0; i < 32 * 32; ++i) {
            const uint8_t red = image.getData()[i * 4];
            partial += red > 0 && red < 255;
            white += red == 255;
        }
        EXPECT_GT(white, 100);
        if (level == 0)
            EXPECT_EQ(partial, 0);
        else
            EXPECT_GT(partial, 10) << "no edge pixel is partly covered";
        view.popDelegate();
    }
}

// Framebuffer 0 names its buffers GL_DEPTH_EXT and GL_STENCIL_EXT; the attachment
// names of a framebuffer object are invalid there.
TEST(ViewRenderer, ThePresentDiscardsDepthAndStencilOfFramebufferZeroWithoutAnError) {
    struct Row {
        int type;
        unsigned systemMajor;
        bool discards;
    };
    for (const Row row : {Row{0, 7, true}, Row{1, 7, true}, Row{0, 3, false}}) {
        SCOPED_TRACE("renderer " + std::to_string(row.type) + " at version " + std::to_string(row.systemMajor));
        GLView view;
        ASSERT_TRUE(openHeadless(view, rendererSetup(row.type, 0, row.systemMajor))) << view.error();
        {
            engine::gl::testing::RecordingLayer recording(row.type + 1);
            view.present();
            const auto discards = recording.callsOf("glDiscardFramebufferEXT");
            ASSERT_EQ(discards.size(), row.discards ? 1u : 0u);
            if (row.discards) {
                EXPECT_EQ(discards[0].arg(0), GL_FRAMEBUFFER);
                EXPECT_EQ(discards[0].arg(1), 2);
                const auto* names = static_cast<const GLenum*>(discards[0].args[2].pointer);
                EXPECT_EQ(names[0], 0x1801u);  // GL_DEPTH_EXT
                EXPECT_EQ(names[1], 0x1802u);  // GL_STENCIL_EXT
            }
        }
        // Errors left where the test reads them, not taken by the checking macro.
        const engine::gl::Functions& table = eglRenderer(view).functions();
        const engine::gl::Functions* previous = engine::gl::setLayer(&table, nullptr);
        while (table.glGetError() != GL_NO_ERROR) {
        }
        view.present();
        EXPECT_EQ(table.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (row.discards) {
            const GLenum attachments[] = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
            table.glDiscardFramebufferEXT(GL_FRAMEBUFFER, 2, attachments);
            EXPECT_EQ(table.glGetError(), static_cast<GLenum>(GL_INVALID_ENUM))
                << "the attachment names on framebuffer 0";
        }
        engine::gl::setLayer(previous, previous);
    }
}

// ---- The auto-reset event ----

// Waits on `lock` on another thread; `released` tells when the wait returned.
struct Waiter {
    explicit Waiter(platform::GLThreadLock& lock)
        : thread([this, &lock] {
              lock.wait();
              journal.add("released");
          }) {}
    ~Waiter() { thread.join(); }
    Journal journal;
    std::thread thread;
};

// A headless present leaves its frame drawing, as a window's swap would, until the
// next frame's commands wait for it; a second present waits for the first, so one
// frame at most is in flight; reading pixels waits for every frame.
TEST(WindowPresentFrameInFlight, AHeadlessPresentLeavesOneFrameDrawingAndReadsWaitForIt) {
    for (const int api : {1, 2}) {
        SCOPED_TRACE("OpenGL ES " + std::to_string(api));
        platform::HeadlessGL gl;
        ASSERT_TRUE(gl.create(api, 16, 16)) << gl.error();
        engine::gl::Functions functions;
        ASSERT_TRUE(engine::gl::loadFunctions(functions));
        const engine::gl::Functions* previous = engine::gl::setFunctions(&functions);
        auto frame = [](float red, float green) {
            ENGINE_GL(glClearColor, red, green, 0.0f, 1.0f);
            ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        };
        frame(1, 0);
        ASSERT_TRUE(gl.swapBuffers());
        // Mesa's EGL has fences on every platform this runs on.
        EXPECT_TRUE(gl.frameInFlight());
        frame(0, 1);
        ASSERT_TRUE(gl.swapBuffers());
        EXPECT_TRUE(gl.frameInFlight()) << "the second frame's, the first waited for";
        uint8_t pixel[4] = {};
        ENGINE_GL(glReadPixels, 8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ(pixel[0], 0);
        EXPECT_EQ(pixel[1], 255);
        gl.waitForFrameBefore();
        EXPECT_FALSE(gl.frameInFlight());
        gl.waitForFrameBefore();
        // A fence left when the context goes is released with it.
        ASSERT_TRUE(gl.swapBuffers());
        gl.destroy();
        EXPECT_FALSE(gl.frameInFlight());
        engine::gl::setFunctions(previous);
    }
}

TEST(GLThreadLock, ASignalGivenBeforeTheWaitIsNotLost) {
    platform::GLThreadLock lock;
    lock.signal();
    Waiter waiter(lock);
    EXPECT_TRUE(waiter.journal.waitFor("released", 1));
}

TEST(GLThreadLock, TwoSignalsBeforeOneWaitReleaseThatWaitOnly) {
    platform::GLThreadLock lock;
    lock.signal();
    lock.signal();
    lock.wait();
    Waiter waiter(lock);
    // A wait that returned now would be a fault; one that has not yet returned
    // proves nothing by itself, so the release must come from the next signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(waiter.journal.lines().empty()) << "a second wait was released by the earlier signals";
    lock.signal();
    EXPECT_TRUE(waiter.journal.waitFor("released", 1));
}

struct Worker : platform::GLViewDelegate {
    void renderFrame(GLView&, double) override {}
    bool implementsOnPresentRenderbuffer() const override { return true; }
    void onPresentRenderbuffer() override {
        ++runs;
        thread = std::this_thread::get_id();
    }
    std::atomic<int> runs{0};
    std::thread::id thread;
};

TEST(GLThreadLock, DestroyingARendererWhosePresentThreadWaitsJoinsItFirst) {
    const int before = EGLViewRenderer::presentThreadsRunning();
    Worker worker;
    {
        platform::PbufferGLLayer layer(8, 8);
        auto renderer = platform::ES1Renderer::create(layer, 0, 7);
        ASSERT_NE(renderer, nullptr) << layer.error();
        renderer->setPresentThreadTarget(&worker);
        EXPECT_EQ(EGLViewRenderer::presentThreadsRunning(), before + 1);
        // Never presented: the thread waits on the start event when the renderer goes.
    }
    EXPECT_EQ(EGLViewRenderer::presentThreadsRunning(), before);
    EXPECT_EQ(worker.runs, 0) << "waking the thread to end it ran the work";
}

// ---- The present thread ----

// A pbuffer whose swap waits until the present thread's work has begun.
class TracingLayer final : public platform::GLLayer {
public:
    TracingLayer(Journal& journal) : m_inner(16, 16), m_journal(journal) {}
    bool createContext(const platform::GLContextRequest& request) override { return m_inner.createContext(request); }
    void destroyContext() override { m_inner.destroyContext(); }
    bool hasContext() const override { return m_inner.hasContext(); }
    bool makeCurrent() override { return m_inner.makeCurrent(); }
    bool isCurrent() const override { return m_inner.isCurrent(); }
    bool swapBuffers() override {
        ++m_swaps;
        const bool begun = m_journal.waitFor("work begins", m_swaps);
        m_journal.add(begun ? "swap" : "swap without the work");
        return m_inner.swapBuffers();
    }
    bool setSwapInterval(int interval) override { return m_inner.setSwapInterval(interval); }
    bool surfaceSize(int& width, int& height) const override { return m_inner.surfaceSize(width, height); }
    int samples() const override { return m_inner.samples(); }
    int depthBits() const override { return m_inner.depthBits(); }
    int stencilBits() const override { return m_inner.stencilBits(); }
    bool isHeadless() const override { return true; }

private:
    platform::PbufferGLLayer m_inner;
    Journal& m_journal;
    size_t m_swaps = 0;
};

TEST(PresentThread, EachPresentStartsTheWorkSwapsAndWaitsUntilItEnds) {
    Journal journal;
    struct SlowWorker : Worker {
        explicit SlowWorker(Journal& journal) : journal(journal) {}
        void onPresentRenderbuffer() override {
            Worker::onPresentRenderbuffer();
            journal.add("work begins");
            // Parallel to the swap: the work ends after it.
            journal.waitFor("swap", static_cast<size_t>(runs));
            journal.add("work ends");
        }
        Journal& journal;
    } worker(journal);
    TracingLayer layer(journal);
    auto renderer = platform::ES1Renderer::create(layer, 0, 7);
    ASSERT_NE(renderer, nullptr) << layer.error();
    renderer->setPresentThreadTarget(&worker);
    std::vector<std::string> expected;
    for (int frame = 0; frame < 3; ++frame) {
        renderer->prepareRenderBuffer();
        renderer->presentRenderBuffer();
        journal.add("present returns");
        for (const char* line : {"work begins", "swap", "work ends", "present returns"}) expected.push_back(line);
    }
    EXPECT_EQ(journal.lines(), expected);
    EXPECT_NE(worker.thread, std::this_thread::get_id());
}

TEST(PresentThread, OneThreadPerTargetAndNoneWithoutOne) {
    const int before = EGLViewRenderer::presentThreadsRunning();
    platform::PbufferGLLayer layer(8, 8);
    auto renderer = platform::ES2Renderer::create(layer, 0, 7);
    ASSERT_NE(renderer, nullptr) << layer.error();
    Worker first, second;
    renderer->setPresentThreadTarget(&first);
    renderer->setPresentThreadTarget(&first);
    EXPECT_EQ(EGLViewRenderer::presentThreadsRunning(), before + 1);
    renderer->presentRenderBuffer();
    renderer->setPresentThreadTarget(&second);
    EXPECT_EQ(EGLViewRenderer::presentThreadsRunning(), before + 1);
    renderer->presentRenderBuffer();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 1);

    renderer->setPresentThreadTarget(nullptr);
    EXPECT_EQ(EGLViewRenderer::presentThreadsRunning(), before);
    EXPECT_FALSE(renderer->hasPresentThread());
    // Presents neither wait nor run anyone's work.
    renderer->presentRenderBuffer();
    renderer->presentRenderBuffer();
    EXPECT_EQ(first.runs + second.runs, 2);
}

// ---- The present thread's priority ----

// Stands in for the system's raiser: answers `answer` and notes the threads it ran on
// and what it was told of the rasteriser.
struct RaiserCalls {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<bool> softwareRaster;
    int answer = 0;
};

RaiserCalls& raiserCalls() {
    static RaiserCalls calls;
    return calls;
}

int recordingRaiser(bool softwareRaster) {
    RaiserCalls& calls = raiserCalls();
    std::lock_guard lock(calls.mutex);
    calls.threads.push_back(std::this_thread::get_id());
    calls.softwareRaster.push_back(softwareRaster);
    return calls.answer;
}

std::vector<std::thread::id> raiserThreads() {
    std::lock_guard lock(raiserCalls().mutex);
    return raiserCalls().threads;
}

// Installs a raiser for one test (null: the system's) and puts the system's back.
struct PriorityRaiser {
    explicit PriorityRaiser(platform::PresentThreadPriorityRaiser raiser, int answer = 0) {
        std::lock_guard lock(raiserCalls().mutex);
        raiserCalls().threads.clear();
        raiserCalls().softwareRaster.clear();
        raiserCalls().answer = answer;
        EGLViewRenderer::setPriorityRaiserForTesting(raiser);
    }
    ~PriorityRaiser() { EGLViewRenderer::setPriorityRaiserForTesting(nullptr); }
};

constexpr char kRefusal[] = "the present thread's priority could not be raised";

int niceOfThisThread() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Clears each frame to `colour`; its after-present work notes where it ran and at
// which nice value.
struct ColourWorker : Worker {
    void renderFrame(GLView&, double) override {
        ENGINE_GL(glClearColor, colour[0], colour[1], colour[2], 1.0f);
        ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        ++frames;
    }
    void onPresentRenderbuffer() override {
        Worker::onPresentRenderbuffer();
        nice = niceOfThisThread();
    }
    float colour[3] = {0, 0, 0};
    int frames = 0;
    std::atomic<int> nice{0};
};

// Draws one frame of a `size` x `size` view and answers its centre pixel as RGBA.
uint32_t centreOf(GLView& view, int size) {
    std::vector<uint8_t> rgba;
    view.captureNextFrame(&rgba);
    view.drawView();
    const size_t at = (static_cast<size_t>(size / 2) * size + size / 2) * 4;
    return rgba.size() > at
               ? uint32_t(rgba[at]) << 24 | uint32_t(rgba[at + 1]) << 16 | uint32_t(rgba[at + 2]) << 8 | rgba[at + 3]
               : 0;
}

TEST(PresentThreadPriority, EachThreadAsksForItselfAndOnlyTheFirstRefusalIsLogged) {
    struct Row {
        const char* name;
        int answer;
        size_t logged;
    };
    for (const Row row : {Row{"granted", 0, 0}, Row{"refused", EPERM, 1}}) {
        SCOPED_TRACE(row.name);
        PriorityRaiser raiser(&recordingRaiser, row.answer);
        engine::testing::LogCapture log;
        platform::PbufferGLLayer layer(8, 8);
        auto renderer = platform::ES1Renderer::create(layer, 0, 7);
        ASSERT_NE(renderer, nullptr) << layer.error();
        Worker first, second;
        // Asked before the target is set up, not at some later frame.
        renderer->setPresentThreadTarget(&first);
        ASSERT_EQ(raiserThreads().size(), 1u);
        EXPECT_NE(raiserThreads()[0], std::this_thread::get_id());
        renderer->presentRenderBuffer();
        EXPECT_EQ(first.thread, raiserThreads()[0]) << "the work runs on a thread that did not ask";

        // A new thread for a new target asks again; its refusal is not logged again.
        renderer->setPresentThreadTarget(&second);
        ASSERT_EQ(raiserThreads().size(), 2u);
        renderer->presentRenderBuffer();
        EXPECT_EQ(second.thread, raiserThreads()[1]);
        EXPECT_EQ(first.runs, 1);
        EXPECT_EQ(second.runs, 1);
        EXPECT_EQ(log.count(kRefusal), row.logged) << log.joined();
        if (row.logged) {
            EXPECT_TRUE(log.contains("Operation not permitted")) << log.joined();
        }
        // A thread kept for the same target does not ask.
        renderer->setPresentThreadTarget(&second);
        EXPECT_EQ(raiserThreads().size(), 2u);
    }
}

TEST(PresentThreadPriority, ARefusedThreadStillDoesTheWorkOfEveryFrame) {
    PriorityRaiser raiser(&recordingRaiser, EACCES);
    engine::testing::LogCapture log;
    GLView view;
    ASSERT_TRUE(openHeadless(view, rendererSetup(0), 16, 16)) << view.error();
    ColourWorker worker;
    view.pushDelegate(&worker);
    ASSERT_TRUE(eglRenderer(view).hasPresentThread());
    EXPECT_EQ(log.count(kRefusal), 1u) << log.joined();
    worker.colour[0] = 1;
    EXPECT_EQ(centreOf(view, 16), 0xFF0000FFu);
    worker.colour[0] = 0;
    worker.colour[2] = 1;
    EXPECT_EQ(centreOf(view, 16), 0x0000FFFFu);
    EXPECT_EQ(worker.frames, 2);
    EXPECT_EQ(worker.runs, 2);
    EXPECT_EQ(view.presentedFrames(), 2u);
    EXPECT_NE(worker.thread, std::this_thread::get_id());
    view.popDelegate();
    EXPECT_FALSE(eglRenderer(view).hasPresentThread());
    EXPECT_EQ(log.count(kRefusal), 1u);
}

// The nice value a new thread has after `raise`, and its answer.
std::pair<int, int> niceAfterRaising(bool softwareRaster) {
    std::pair<int, int> seen;
    std::thread([&] {
        const int answer = platform::raiseThreadPriority(softwareRaster);
        seen = {niceOfThisThread(), answer};
    }).join();
    return seen;
}

TEST(PresentThreadPriority, TheSystemsRaiserLowersTheThreadsNiceValueOrAnswersWhyNot) {
    const int mainNice = niceOfThisThread();
    const auto [nice, answer] = niceAfterRaising(false);
    if (answer != 0) {
        EXPECT_EQ(nice, mainNice) << "refused (" << std::strerror(answer) << "), yet changed";
    } else {
        EXPECT_TRUE(nice == -20 || nice < mainNice)
            << "nice " << nice << " on the raised thread, " << mainNice << " on the main thread";
    }
    // Beside a software rasteriser the thread keeps the main thread's value.
    EXPECT_EQ(niceAfterRaising(true), std::make_pair(mainNice, 0));
    EXPECT_EQ(niceOfThisThread(), mainNice);
}

TEST(PresentThreadPriority, WithASoftwareRasteriserThePresentThreadStaysAtTheMainThreadsPriority) {
    {
        // The renderer tells the raiser what rasters its frames.
        PriorityRaiser raiser(&recordingRaiser);
        platform::PbufferGLLayer layer(8, 8);
        auto renderer = platform::ES2Renderer::create(layer, 0, 7);
        ASSERT_NE(renderer, nullptr) << layer.error();
        const bool software = platform::rastersInSoftware(platform::queryOpenGLFacts().renderer);
        Worker worker;
        renderer->setPresentThreadTarget(&worker);
        ASSERT_EQ(raiserCalls().softwareRaster.size(), 1u);
        EXPECT_EQ(raiserCalls().softwareRaster[0], software);
    }
    PriorityRaiser raiser(nullptr);
    engine::testing::LogCapture log;
    const int mainNice = niceOfThisThread();
    platform::PbufferGLLayer layer(8, 8);
    auto renderer = platform::ES2Renderer::create(layer, 0, 7);
    ASSERT_NE(renderer, nullptr) << layer.error();
    if (!platform::rastersInSoftware(platform::queryOpenGLFacts().renderer))
        ENGINE_SKIP_LACKING(Need::SoftwareRasteriser) << "the context rasters on a GPU";
    ColourWorker worker;
    renderer->setPresentThreadTarget(&worker);
    renderer->presentRenderBuffer();
    ASSERT_EQ(worker.runs, 1);
    EXPECT_EQ(worker.nice, mainNice);
    EXPECT_FALSE(log.contains(kRefusal)) << log.joined();
}

// ---- GL deletions asked for on the present thread ----

// Draws one textured sprite over the whole view with the engine's ES 1.1 renderer;
// its after-present work can release the texture's GL object.
class SpriteScene : public platform::GLViewDelegate {
public:
    static constexpr int kSize = 16;

    bool setUp() {
        platform::setOpenGLKeys(engine::DeviceInfo::instance(), platform::queryOpenGLFacts());
        m_renderer = std::make_unique<engine::renderer::FixedFunctionOpenGLRenderer>();
        m_material = engine::Material::fastCastShared(
            engine::Resources::get().load(engine::URI("builtin://material/default_opaque")));
        m_mesh = engine::MeshResource::fastCastShared(engine::Resources::get().load(engine::URI("builtin://sprite")));
        return m_material && m_mesh;
    }
    void show(const engine::es1_tests::SolidTexture& texture) { m_texture = texture; }

    void renderFrame(GLView&, double) override {
        if (makeNext) {
            makeNext = false;
            queuedAtPrepare = engine::gl::deferredDeletionCount();
            nameDeletedBeforeRender = !ENGINE_GL(glIsTexture, releasedName);
            m_texture = engine::es1_tests::makeSolidTexture(0x00FF00FFu);
        }
        auto binding = m_material->createBinding();
        binding->setTexture(0, m_texture.view);
        RenderItem item;
        item.binding = binding.get();
        item.material = m_material.get();
        item.mesh = m_mesh.get();
        item.queue = uint8_t(m_material->properties.renderQueue);
        item.modelView = engine::es1_tests::placed(0, 0, kSize, kSize);
        std::vector<RenderItem*> items{&item};
        engine::renderer::CameraMatrices camera;
        RenderBatch batch;
        engine::es1_tests::openPixelCameraPass(batch, camera, kSize, kSize, {0, 0, 0, 1});
        RenderQueueSorter(false).submit(batch, camera, items);
        m_renderer->render(batch);
    }
    bool implementsOnPresentRenderbuffer() const override { return true; }
    void onPresentRenderbuffer() override {
        if (!releaseAfterPresent) return;
        releaseAfterPresent = false;
        releasedName = m_texture.texture->name;
        m_texture.texture->releaseGLObject();
        queuedOnPresentThread = engine::gl::deferredDeletionCount();
    }

    GLuint textureName() const { return m_texture.texture->name; }

    bool releaseAfterPresent = false;
    bool makeNext = false;
    GLuint releasedName = 0;
    size_t queuedOnPresentThread = 0;
    size_t queuedAtPrepare = 0;
    bool nameDeletedBeforeRender = false;

private:
    std::unique_ptr<engine::renderer::FixedFunctionOpenGLRenderer> m_renderer;
    std::shared_ptr<engine::Material> m_material;
    std::shared_ptr<engine::MeshResource> m_mesh;
    engine::es1_tests::SolidTexture m_texture;
};

uint32_t centre(GLView& view) { return centreOf(view, SpriteScene::kSize); }

TEST(PresentThreadDeferral, ATextureReleasedThereIsDeletedAtTheNextPrepareAndItsNameDrawsAnew) {
    GLView view;
    ASSERT_TRUE(openHeadless(view, rendererSetup(0), SpriteScene::kSize, SpriteScene::kSize)) << view.error();
    SpriteScene scene;
    ASSERT_TRUE(scene.setUp());
    scene.show(engine::es1_tests::makeSolidTexture(0xFF0000FFu));
    view.pushDelegate(&scene);
    ASSERT_TRUE(eglRenderer(view).hasPresentThread());
    EXPECT_EQ(centre(view), 0xFF0000FFu);

    // Released on the present thread: only queued there.
    scene.releaseAfterPresent = true;
    EXPECT_EQ(centre(view), 0xFF0000FFu);
    const GLuint name = scene.releasedName;
    ASSERT_NE(name, 0u);
    EXPECT_EQ(scene.queuedOnPresentThread, 1u);
    EXPECT_TRUE(ENGINE_GL(glIsTexture, name)) << "deleted without a context";

    // The next prepare deletes it; the renderer's cache still had it bound. The
    // new texture takes the freed name, and GL's binding is 0 after its upload.
    scene.makeNext = true;
    EXPECT_EQ(centre(view), 0x00FF00FFu) << "the cache kept the deleted name bound";
    EXPECT_EQ(scene.queuedAtPrepare, 0u);
    EXPECT_TRUE(scene.nameDeletedBeforeRender);
    EXPECT_EQ(scene.textureName(), name) << "the driver gave the new texture another name";
    view.popDelegate();
    engine::Resources::get().runDeferred();
}

#ifndef NDEBUG
TEST(PresentThreadDeferral, AnyOtherGLCallOnThePresentThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Offender : Worker {
        void onPresentRenderbuffer() override { ENGINE_GL(glFlush); }
    };
    EXPECT_DEATH(
        {
            GLView view;
            if (!openHeadless(view, rendererSetup(0))) std::abort();
            Offender offender;
            view.pushDelegate(&offender);
            view.drawView();
        },
        "glFlush\\(\\) called on a thread without a current context");
}
#endif

}  // namespace
