// The GL driver stays loaded once a display has loaded it, so that the exit scan
// of sanitizer builds finds the driver's blocks in a module, while a block the
// engine loses is still reported. Each case runs in a fresh child process: there
// the display is the first to load the driver, and its end the last to let go.
#include "platform/device/gl_driver.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "engine/foundation/testing/child_run.h"
#include "engine/foundation/testing/machine_needs.h"
#include "platform/device/headless_gl.h"
#include "platform/view/gl_layer.h"

namespace {

constexpr char kChild[] = "GL_DRIVER_EXIT_CHILD";

bool inChild() { return std::getenv(kChild) != nullptr; }

// The shared objects mapped into this process, by path.
std::set<std::string> mappedLibraries() {
    std::set<std::string> paths;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t path = line.find('/');
        if (path == std::string::npos) continue;
        const std::string name = line.substr(path);
        if (name.find(".so") != std::string::npos) paths.insert(name);
    }
    return paths;
}

// What `after` holds that `before` does not.
std::set<std::string> without(const std::set<std::string>& after, const std::set<std::string>& before) {
    std::set<std::string> rest;
    for (const std::string& path : after)
        if (!before.count(path)) rest.insert(path);
    return rest;
}

std::string listed(const std::set<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) text += "\n  " + path;
    return text;
}

// The libraries the display loaded are all still mapped once it ended.
void expectStillMapped(const std::set<std::string>& loaded, const std::set<std::string>& now) {
    ASSERT_FALSE(loaded.empty()) << "the display loaded no library: the driver was loaded before it";
    EXPECT_TRUE(without(loaded, now).empty()) << "unloaded when the display ended:" << listed(without(loaded, now));
}

// The parent's side: the case passed in its child.
void expectChildPassed(const engine::testing::ChildRun& run) {
    EXPECT_TRUE(run.passed()) << "status " << run.status << ", output:\n" << run.output;
}

TEST(GlDriverExit, TheDriverStaysMappedOnceTheLastDisplayEndsAndANewDisplayDraws) {
    if (!inChild()) return expectChildPassed(engine::testing::runThisTestInAChild({std::string(kChild) + "=1"}));
    const std::set<std::string> before = mappedLibraries();
    std::set<std::string> loaded;
    {
        platform::HeadlessGL gl;
        ASSERT_TRUE(gl.create(2, 4, 4)) << gl.error();
        loaded = without(mappedLibraries(), before);
    }
    expectStillMapped(loaded, mappedLibraries());

    // The driver kept from the first display serves the next one.
    platform::HeadlessGL again;
    ASSERT_TRUE(again.create(2, 4, 4)) << again.error();
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::array<int, 4>{255, 0, 0, 255}));
}

#ifdef __SANITIZE_ADDRESS__
// An odd size, so that the report is seen to name this block and nothing else.
constexpr size_t kLostBytes = 4093;

[[gnu::noinline]] void loseABlock() {
    char* volatile block = new char[kLostBytes];
    block[0] = 1;
    block = nullptr;
}

// The leak scan at the program's end finds what the engine lost while a display
// was open, and only that: the driver's own blocks are not reported with it.
TEST(GlDriverExit, ABlockLostWhileADisplayIsOpenStillFailsTheLeakScan) {
    if (!inChild()) {
        const engine::testing::ChildRun run = engine::testing::runThisTestInAChild(
            {std::string(kChild) + "=1", "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"});
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        EXPECT_NE(run.output.find(std::string("[       OK ] ") + test->test_suite_name() + "." + test->name()),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) != 0) << "status " << run.status;
        const std::string summary =
            "SUMMARY: AddressSanitizer: " + std::to_string(kLostBytes) + " byte(s) leaked in 1 allocation(s).";
        EXPECT_NE(run.output.find(summary), std::string::npos) << run.output;
        return;
    }
    platform::HeadlessGL gl;
    ASSERT_TRUE(gl.create(2, 4, 4)) << gl.error();
    glClear(GL_COLOR_BUFFER_BIT);
    loseABlock();
    gl.destroy();
}
#endif

// A window's context comes through SDL, whose video ends by unloading its GL
// library; the driver stays all the same. Needs a virtual X display.
TEST(GlDriverExitInAWindow, TheDriverStaysMappedOnceTheWindowsVideoEnds) {
    if (!inChild()) {
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
            ENGINE_SKIP_LACKING(engine::testing::Need::Display) << "xvfb-run is not installed";
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string command = std::string(kChild) + "=1 xvfb-run -a '" +
                                    std::filesystem::read_symlink("/proc/self/exe").string() +
                                    "' --gtest_filter=" + test->test_suite_name() + "." + test->name() + " 2>&1";
        engine::testing::ChildRun run;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
            run.status = pclose(pipe);
        }
        return expectChildPassed(run);
    }
    const std::set<std::string> before = mappedLibraries();
    std::set<std::string> loaded;
    {
        auto layer = std::make_unique<platform::WindowGLLayer>(16, 16);
        ASSERT_TRUE(layer->openDisplay()) << layer->error();
        ASSERT_TRUE(layer->createContext({2, 0, true})) << layer->error();
        loaded = without(mappedLibraries(), before);
    }
    expectStillMapped(loaded, mappedLibraries());
}

}  // namespace
