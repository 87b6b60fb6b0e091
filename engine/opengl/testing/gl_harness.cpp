/*
 * Gives the GL tests real contexts, one per API version, shared by the tests of a program, with
 * helpers to read pixels back and compare them. SetUp goes through switchContext, which activates
 * the context, publishes its facts, drops old errors and resets the state; TearDown checks for
 * pending errors and resets again. Because contexts are shared, those resets keep one test's state
 * from reaching the next. s_current points at the active context and is null when none could be
 * made.
 */
#include "engine/opengl/testing/gl_harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "engine/foundation/device_info.h"
#include "engine/images/testing/image_encoder.h"
#include "platform/device/headless_gl.h"
#include "platform/device/opengl_info.h"

#ifndef ENGINE_GL_TEST_OUTPUT_DIR
#define ENGINE_GL_TEST_OUTPUT_DIR "gl_test_output"
#endif

namespace engine::gl::testing {
namespace {

// Everything tied to one GL context. The quad lives here because its program name is valid only in
// the context it was made on.
struct Context {
    platform::HeadlessGL gl;
    Functions functions;
    platform::OpenGLFacts facts;
    std::unique_ptr<RawQuad> quad;
    std::string error;
    bool tried = false;
};

// Made on first use, torn down by the environment at the end of the program.
class GlEnvironment : public ::testing::Environment {
public:
    static GlEnvironment& instance() {
        static GlEnvironment* s_environment = [] {
            // Not deleted here: GoogleTest owns an environment once it is added.
            auto* environment = new GlEnvironment;
            ::testing::AddGlobalTestEnvironment(environment);
            return environment;
        }();
        return *s_environment;
    }

    // The context of that version, current and with its table installed; null with
    // `why` when none can be made.
    Context* activate(int apiVersion, std::string& why) {
        // Makes an empty entry on first request. Map nodes do not move when others are added, so
        // the pointers kept in s_current and given to setFunctions stay valid.
        Context& context = m_contexts[apiVersion];
        if (!context.tried) {
            // Set before the attempt, so a version that cannot be made is tried once and later
            // requests get the stored error.
            context.tried = true;
            if (!context.gl.create(apiVersion, GlTest::kSurfaceWidth, GlTest::kSurfaceHeight)) {
                context.error = context.gl.error();
            } else {
                loadFunctions(context.functions);
                context.facts = platform::queryOpenGLFacts();
            }
        }
        if (!context.gl.valid()) {
            why = context.error;
            return nullptr;
        }
        context.gl.makeCurrent();
        // The tests' thread holds the context from here on: no per-call check.
        markContextThread(true);
        // The installed table must belong to the context just made current, so the two are
        // switched together.
        setFunctions(&context.functions);
        return &context;
    }

    // The contexts stay to the end of the process, made once for all the tests.
    // Only what the engine made on them is released here.
    void TearDown() override {
        for (auto& [version, context] : m_contexts) {
            if (!context.gl.valid() || !context.quad) continue;
            // Destroying the quad deletes its program through GL, which needs the context that
            // owns it current and that context's table installed.
            context.gl.makeCurrent();
            setFunctions(&context.functions);
            context.quad.reset();
        }
        setFunctions(nullptr);
#ifdef __SANITIZE_ADDRESS__
        // At exit the EGL library ends the displays still open before the leak
        // check runs, and a block the driver's teardown leaves then reads as leaked
        // (seen with a fresh shader cache and test programs side by side). Check
        // now, while they are open; the check at exit is then skipped.
        __lsan_do_leak_check();
#endif
    }

private:
    std::map<int, Context> m_contexts;
};

// Registered at start-up so that GoogleTest tears it down before exit.
[[maybe_unused]] GlEnvironment& s_registered = GlEnvironment::instance();

Context* s_current = nullptr;

// Puts the state listed here back to its usual starting values, then the part that only one of the
// two pipelines has.
void resetState(int version) {
    ENGINE_GL(glBindTexture, GL_TEXTURE_2D, 0);
    ENGINE_GL(glBindBuffer, GL_ARRAY_BUFFER, 0);
    ENGINE_GL(glBindBuffer, GL_ELEMENT_ARRAY_BUFFER, 0);
    ENGINE_GL(glPixelStorei, GL_UNPACK_ALIGNMENT, 4);
    ENGINE_GL(glPixelStorei, GL_PACK_ALIGNMENT, 4);
    // The scissor test has to be off before the clear below, or only the scissor rectangle would
    // be cleared.
    for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_STENCIL_TEST})
        ENGINE_GL(glDisable, cap);
    ENGINE_GL(glViewport, 0, 0, GlTest::kSurfaceWidth, GlTest::kSurfaceHeight);
    ENGINE_GL(glClearColor, 0, 0, 0, 0);
    ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (version >= 2) {
        ENGINE_GL(glUseProgram, 0);
        ENGINE_GL(glBindFramebuffer, GL_FRAMEBUFFER, 0);
        return;
    }
    // GL_MODELVIEW comes last so that it stays the selected stack, as in a new context.
    for (GLenum mode : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) {
        ENGINE_GL(glMatrixMode, mode);
        ENGINE_GL(glLoadIdentity);
    }
    for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY})
        ENGINE_GL(glDisableClientState, array);
    ENGINE_GL(glDisable, GL_TEXTURE_2D);
    // Framebuffer objects are an extension on ES 1.1, so this entry can be null.
    if (api().glBindFramebufferOES) ENGINE_GL(glBindFramebufferOES, GL_FRAMEBUFFER_OES, 0);
}

void writePng(const std::string& path, const Pixels& pixels) {
    engine::testing::PngSpec spec;
    spec.width = pixels.width;
    spec.height = pixels.height;
    spec.colorType = 6;  // RGBA
    const std::vector<uint8_t> png = engine::testing::encodePng(spec, pixels.rgba);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

}  // namespace

Pixels Pixels::filled(int width, int height, uint32_t rgbaWord) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.rgba.resize(size_t(width) * height * 4);
    // The word reads as RRGGBBAA: 0xFF8000FF gives 255, 128, 0, 255.
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = uint8_t(rgbaWord >> 24);
        p.rgba[i + 1] = uint8_t(rgbaWord >> 16);
        p.rgba[i + 2] = uint8_t(rgbaWord >> 8);
        p.rgba[i + 3] = uint8_t(rgbaWord);
    }
    return p;
}

void GlTest::SetUp() {
    // A missing context skips the test instead of failing it. GoogleTest still calls TearDown
    // after a skip, hence the null check there.
    if (!switchContext(apiVersion())) GTEST_SKIP() << "no OpenGL ES " << apiVersion() << " context: " << m_why;
}

bool GlTest::switchContext(int version) {
    s_current = GlEnvironment::instance().activate(version, m_why);
    if (!s_current) return false;
    m_currentVersion = version;
    // The device keys describe one context at a time, so each switch writes them again.
    platform::setOpenGLKeys(DeviceInfo::instance(), s_current->facts);
    // Drops errors still pending on the shared context, so that they are not counted against this
    // test.
    takeGLErrors();
    resetState(version);
    return true;
}

void GlTest::TearDown() {
    if (!s_current) return;
    const std::string errors = takeGLErrors();
    EXPECT_EQ(errors, "") << "a GL error was left pending";
    // Uses the version last switched to, which differs from apiVersion() when the test changed
    // context itself.
    resetState(m_currentVersion);
}

RawQuad& GlTest::rawQuad() {
    // Built on first use in the active context and kept for later tests until the environment is
    // torn down. Needs a successful switchContext before it.
    if (!s_current->quad) s_current->quad = std::make_unique<RawQuad>();
    return *s_current->quad;
}

void GlTest::beginTarget(int width, int height) {
    ENGINE_GL(glViewport, 0, 0, width, height);
    ENGINE_GL(glClearColor, 0, 0, 0, 0);
    ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
}

Pixels GlTest::readPixels(int x, int y, int width, int height) {
    Pixels out;
    out.width = width;
    out.height = height;
    std::vector<uint8_t> bottomUp(size_t(width) * height * 4);
    // Rows must arrive without padding, since the copy below steps by exactly width * 4 bytes. The
    // setting stays at 1 until resetState.
    ENGINE_GL(glPixelStorei, GL_PACK_ALIGNMENT, 1);
    ENGINE_GL(glReadPixels, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    out.rgba.resize(bottomUp.size());
    const size_t row = size_t(width) * 4;
    // GL returns the bottom row first, while Pixels keeps the top row first. With height 3, output
    // row 0 comes from row 2 of the read.
    for (int r = 0; r < height; ++r)
        std::copy_n(bottomUp.data() + size_t(height - 1 - r) * row, row, out.rgba.data() + size_t(r) * row);
    return out;
}

std::string GlTest::takeGLErrors() {
    std::string out;
    const Functions* table = checkTable();
    if (!table || !table->glGetError) return out;
    // GL can hold several error flags, and each call returns and clears one. The bound ends the
    // loop if a driver keeps reporting an error, as can happen without a current context.
    for (int i = 0; i < 16; ++i) {
        const GLenum error = table->glGetError();
        if (error == GL_NO_ERROR) break;
        out += (out.empty() ? "" : " ") + errorName(error);
    }
    return out;
}

::testing::AssertionResult centredPixelNear(const Pixels& pixels, int x, int y, int r, int g, int b, int tolerance) {
    // The origin is the centre, with y upwards, while rows count downwards. In a 100x100 picture
    // (0, 0) is column 50, row 49, and (-50, -50) is column 0, row 99, the bottom left. Alpha is
    // not compared.
    const int column = pixels.width / 2 + x, row = pixels.height / 2 - 1 - y;
    const uint8_t* p = pixels.at(column, row);
    if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): (" << int(p[0]) << ", " << int(p[1]) << ", "
                                         << int(p[2]) << "), expected (" << r << ", " << g << ", " << b << ")";
}

::testing::AssertionResult imagesMatch(const Pixels& actual, const Pixels& expected, int tolerance,
                                       const std::string& name) {
    // The loop below indexes both pictures by the size of `actual`, so unequal sizes must stop
    // here.
    if (actual.width != expected.width || actual.height != expected.height) {
        return ::testing::AssertionFailure() << name << ": size " << actual.width << "x" << actual.height
                                             << ", expected " << expected.width << "x" << expected.height;
    }
    // Starts as opaque black; the loop writes only the colour channels, so matching pixels stay
    // black and visible.
    Pixels difference = Pixels::filled(actual.width, actual.height, 0x000000FF);
    size_t bad = 0;
    int worst = 0;
    for (size_t i = 0; i < actual.rgba.size(); i += 4) {
        int pixelWorst = 0;
        for (size_t c = 0; c < 4; ++c) {
            const int d = std::abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c]));
            pixelWorst = std::max(pixelWorst, d);
            // Differences are shown four times as strong: 10 becomes 40, and 64 or more saturates
            // at 255. Alpha counts towards the mismatch but does not show in this picture.
            if (c < 3) difference.rgba[i + c] = uint8_t(std::min(255, d * 4));
        }
        worst = std::max(worst, pixelWorst);
        // Counts pixels, not channels; a difference equal to the tolerance still passes.
        if (pixelWorst > tolerance) ++bad;
    }
    if (bad == 0) return ::testing::AssertionSuccess();
    std::error_code ec;
    // The error_code overload keeps a directory failure from throwing out of the comparison.
    std::filesystem::create_directories(ENGINE_GL_TEST_OUTPUT_DIR, ec);
    // `name` becomes part of the file names, so a later failure under the same name overwrites
    // these pictures.
    const std::string base = std::string(ENGINE_GL_TEST_OUTPUT_DIR) + "/" + name;
    writePng(base + "_actual.png", actual);
    writePng(base + "_difference.png", difference);
    return ::testing::AssertionFailure() << name << ": " << bad << " pixels differ by more than " << tolerance
                                         << " (worst " << worst << "); wrote " << base << "_actual.png and " << base
                                         << "_difference.png";
}

// Parameter 2 gives "ES2". GoogleTest needs these suffixes to be unique and free of punctuation.
std::string apiVersionName(const ::testing::TestParamInfo<int>& info) { return "ES" + std::to_string(info.param); }

}  // namespace engine::gl::testing
