// The application end to end: kirvolt run as a process, headless and under a
// virtual display, and the view's lifecycle events in process.

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/game_application_controller.h"
#include "app/game_view_controller.h"
#include "app/input_replay.h"
#include "app/lifecycle_driver.h"
#include "app/startup.h"
#include "app/tests/kirvolt_process.h"
#include "engine/audio/audio.h"
#include "engine/foundation/clock.h"
#include "engine/foundation/testing/machine_needs.h"
#include "engine/opengl/gl_api.h"
#include "framework/factory/addon_factory.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/runtime/user_defaults.h"
#include "game/kirvolt_engine.h"
#include "platform/view/gl_view.h"
#include "tools/sample_pictures.h"

using engine::testing::Need;

namespace {

using kirvolt_test::channel;
using kirvolt_test::expectColor;
using kirvolt_test::Picture;
using kirvolt_test::ProcessRun;
using kirvolt_test::readPng;
using kirvolt_test::runCommand;
using kirvolt_test::runHeadless;
using kirvolt_test::ScratchDir;

namespace fs = std::filesystem;

// A run of kirvolt that must end with `status` and name what is wrong.
struct RunThatSays {
    const char* flags;
    int status;
    const char* says;
};

// Each row's run, with `common` ahead of its flags.
void expectEachRunSays(const ScratchDir& dir, std::initializer_list<RunThatSays> rows, const std::string& common = "") {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        ProcessRun run = runHeadless(dir, common + row.flags);
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
    }
}

// The sample scene's clear colour, where nothing is drawn.
constexpr engine::Color<float> kClearColor{0.125f, 0.25f, 0.5f, 1.0f};

bool haveXvfbRun() { return runCommand("command -v xvfb-run").status == 0; }

size_t countOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

std::string readText(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A fenced block of a Markdown file: the words after the opening fence, the text.
struct FencedBlock {
    std::vector<std::string> info;
    std::string text;
};

std::vector<FencedBlock> fencedBlocks(const std::string& markdown) {
    std::vector<FencedBlock> blocks;
    std::istringstream in(markdown);
    std::string line;
    FencedBlock* open = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
                continue;
            }
            blocks.emplace_back();
            std::istringstream words(line.substr(3));
            for (std::string word; words >> word;) blocks.back().info.push_back(word);
            open = &blocks.back();
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where a block of output a document shows parts from a run's output: each of its
// lines but blank ones is a whole line of the output, as printed (indentation
// too), after the one before it. Empty when they all are; else the first that is
// not.
std::string firstLineNotPrintedInOrder(const std::string& shown, const std::string& output) {
    const std::vector<std::string> printed = outputLines(output);
    auto next = printed.begin();
    for (const std::string& line : outputLines(shown)) {
        if (trimmed(line).empty()) continue;
        next = std::find(next, printed.end(), line);
        if (next == printed.end()) return line;
        ++next;
    }
    return {};
}

// The words of each line of `text`, one space apart.
std::vector<std::string> wordsByLine(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : outputLines(text)) {
        std::istringstream in(line);
        std::string words;
        for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
        if (!words.empty()) lines.push_back(words);
    }
    return lines;
}

TEST(AppHeadless, RunsTheSampleBundleFromElsewhereAndWritesTheLastFrame) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    ProcessRun run = runHeadless(dir, "--frames=120 --screenshot=last.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("video driver 'headless', 320x480 pixels"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("presented 120 frames"), std::string::npos) << run.output;

    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/last.png", shot)) << run.output;
    ASSERT_EQ(shot.width, 320);
    ASSERT_EQ(shot.height, 480);
    // The corners hold nothing but the camera's clear colour.
    // (Off the walls at the left and right edges and the ticker at the bottom left.)
    for (auto [x, y] : {std::pair{24, 2}, {296, 2}, {24, 477}, {296, 477}}) expectColor(shot, x, y, kClearColor);
    // The still sprite at the centre is the sheet's white frame.
    expectColor(shot, 160, 240, {1, 1, 1, 1});
}

TEST(AppHeadless, TheSceneDrawsItsCentreSpriteFromTheSpriteSheet) {
    ScratchDir dir;
    ProcessRun run = runHeadless(dir, "--frames=3 --screenshot=scene.png --display-size=320x480 --display-scale=2");
    ASSERT_EQ(run.status, 0) << run.output;
    if (run.output.find("no renderer registered") != std::string::npos)
        GTEST_SKIP() << "no renderer is registered in this build: only the clear colour is drawn";
    EXPECT_NE(run.output.find("Loaded atlas sub-texture 'texture://ui/hud/white'"), std::string::npos) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/scene.png", shot));
    ASSERT_EQ(shot.width, 640);
    expectColor(shot, 320, 480, {1, 1, 1, 1});
    expectColor(shot, 48, 4, kClearColor);
}

// The bundle's "engine" module builds the scene: its camera's clear colour where
// nothing is drawn, the still centre sprite and the turning red one at their
// centres, which they always cover.
TEST(SampleScene, TheReadmeRunDrawsTheScriptedScene) {
    ScratchDir dir;
    // The README's headless command, the picture written into the scratch directory.
    ProcessRun run = runHeadless(dir, "--fixed-step=0.0166666667 --frames=120 --screenshot=kirvolt.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("bindEngine failed"), std::string::npos) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/kirvolt.png", shot)) << run.output;
    ASSERT_EQ(shot.width, 320);
    const engine::Color<float> red{230 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1};
    const struct {
        int x, y;
        engine::Color<float> color;
    } probes[] = {
        {24, 2, kClearColor}, {296, 477, kClearColor}, {160, 240, {1, 1, 1, 1}}, {200, 280, {1, 1, 1, 1}},
        {80, 90, red},        {60, 400, kClearColor},  {160, 320, kClearColor},
    };
    for (const auto& p : probes) expectColor(shot, p.x, p.y, p.color);
}

// The scene's score line: a Text in the "body" style at the top, counting points in
// its own colour, drawn by the README's run.
TEST(SampleScene, TheReadmeRunShowsTheScoreLine) {
    ScratchDir dir;
    ProcessRun run = runHeadless(dir, "--fixed-step=0.0166666667 --frames=120 --screenshot=score.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Successfully loaded text style 'builtin://text_styles/body'"), std::string::npos)
        << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/score.png", shot)) << run.output;
    ASSERT_EQ(shot.width, 320);
    // The score colour, (1, 0.85, 0.2), inside the line's rectangle and nowhere
    // else in the top half.
    auto scoreColored = [&](int x, int y) {
        const uint8_t* p = shot.at(x, y);
        return std::abs(p[0] - 255) < 24 && std::abs(p[1] - 217) < 24 && std::abs(p[2] - 51) < 24;
    };
    int inside = 0, outside = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (!scoreColored(x, y)) continue;
            if (x >= 80 && x < 240 && y < 48)
                ++inside;
            else
                ++outside;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
}

// A replayed tap drops a green sprite where it lands, seen in a later frame; on a
// screen of two pixels per point the tap is still placed in points.
TEST(SampleScene, AReplayedTapAddsASpriteWhereItLands) {
    ScratchDir dir;
    {
        std::ofstream replay(dir.path + "/tap.txt");
        replay << "# frame kind touch x y\n2 begin 1 60 400\n4 end 1 60 400\n9 begin 2 250 60\n9 cancel 2 250 60\n";
    }
    const engine::Color<float> green{40 / 255.0f, 200 / 255.0f, 60 / 255.0f, 1};
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        ProcessRun run = runHeadless(
            dir, "--fixed-step=0.0166666667 --frames=12 --screenshot=tap.png --input-replay=tap.txt --display-scale=" +
                     std::to_string(scale));
        ASSERT_EQ(run.status, 0) << run.output;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/tap.png", shot)) << run.output;
        ASSERT_EQ(shot.width, 320 * scale);
        expectColor(shot, 60 * scale, 400 * scale, green);
        // 20 points each way, up to a quarter more while it grows.
        expectColor(shot, (60 + 17) * scale, (400 - 17) * scale, green);
        expectColor(shot, (60 + 28) * scale, 400 * scale, kClearColor);
        // A cancelled touch is no tap.
        expectColor(shot, 250 * scale, 60 * scale, kClearColor);
    }
}

// The benchmark scene, in place of the bundle's module: its sprites are drawn from
// the sheet, moved by their own "tick", by one game tick walking them all, or by
// actions, without a script error.
TEST(SampleScene, TheBunnymarkScriptRunsHeadlessInEveryMode) {
    ScratchDir dir;
    for (const char* mode : {"tick", "loop", "actions"}) {
        SCOPED_TRACE(mode);
        ProcessRun run = runHeadless(
            dir, std::string("--fixed-step=0.0166666667 --frames=6 --screenshot=bunnies.png --display-size=320x240 "
                             "--script='" BUNNYMARK_SCRIPT "' --script-arg=40 --script-arg=") +
                     mode + " --script-arg=320 --script-arg=240");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("per frame over 5 frames: update "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
        if (run.output.find("no renderer registered") != std::string::npos) continue;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/bunnies.png", shot)) << run.output;
        const engine::Color<float>& clear = kClearColor;
        size_t covered = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (std::abs(shot.at(x, y)[2] - channel(clear.b)) > 8) ++covered;
        // 40 sprites of 26x37 overlap, but cover far more than one sprite's area.
        EXPECT_GT(covered, 26u * 37u * 4) << run.output;
    }
}

// The bunnymark's frame 30 at a fixed step, on one pipeline.
std::string bunnymarkArgs(const char* mode, const char* gles, const std::string& screenshot) {
    return std::string("--frames=30 --fixed-step=0.0166666667 --display-size=320x240 --gles=") + gles +
           " --screenshot=" + screenshot + " --script='" BUNNYMARK_SCRIPT "' --script-arg=40 --script-arg=" + mode +
           " --script-arg=320 --script-arg=240";
}

// Forty sprites of one material, batched into a handful of draws, make the same
// frame whichever way the script moves them: each by its own tick, or all by one
// game tick (the batch sees the sprites in the same order either way).
TEST(SpriteBatching, TheBunnymarkFrameIsTheSameWhenOneTickMovesEverySprite) {
    ScratchDir dir;
    for (const char* gles : {"1", "2"}) {
        SCOPED_TRACE(std::string("--gles=") + gles);
        Picture shots[2];
        const char* modes[2] = {"tick", "loop"};
        for (int i = 0; i < 2; ++i) {
            const std::string file = std::string(modes[i]) + ".png";
            ProcessRun run = runHeadless(dir, bunnymarkArgs(modes[i], gles, file));
            ASSERT_EQ(run.status, 0) << run.output;
            ASSERT_TRUE(readPng(dir.path + "/" + file, shots[i])) << run.output;
        }
        EXPECT_TRUE(shots[0].rgba == shots[1].rgba);
    }
}

// The window presents through GLX where the X server makes ES contexts there (ES
// 2), through EGL otherwise (ES 1, which GLX cannot make), says which once, and
// shows the headless frame's pixels either way.
TEST(WindowPresent, TheWindowNamesItsContextsSourceOnceAndShowsTheHeadlessFrame) {
    if (!haveXvfbRun()) ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    ScratchDir dir;
    for (const auto& [gles, source] : {std::pair{"1", "EGL"}, std::pair{"2", "GLX"}}) {
        SCOPED_TRACE(std::string("--gles=") + gles);
        ProcessRun window = runCommand("cd '" + dir.path +
                                       "' && xvfb-run -a -s '-screen 0 640x480x24' '" KIRVOLT_EXE "' --home-dir=home " +
                                       bunnymarkArgs("loop", gles, "window.png"));
        ASSERT_EQ(window.status, 0) << window.output;
        EXPECT_EQ(countOf(window.output, "GL context from "), 1u) << window.output;
        EXPECT_NE(window.output.find(std::string("video driver 'x11', GL context from ") + source), std::string::npos)
            << window.output;
        EXPECT_NE(window.output.find("presented 30 frames"), std::string::npos) << window.output;
        EXPECT_EQ(countOf(window.output, "each frame is swapped as the next one starts drawing"), 1u) << window.output;
        ProcessRun headless = runHeadless(dir, bunnymarkArgs("loop", gles, "headless.png"));
        ASSERT_EQ(headless.status, 0) << headless.output;
        Picture shown, drawn;
        ASSERT_TRUE(readPng(dir.path + "/window.png", shown)) << window.output;
        ASSERT_TRUE(readPng(dir.path + "/headless.png", drawn)) << headless.output;
        EXPECT_EQ(shown.width, drawn.width);
        EXPECT_TRUE(shown.rgba == drawn.rgba);
    }
}

// A script's depth settings on a clone of a material reach the frame on both
// pipelines: a square behind a nearer one that wrote depth shows through it only
// when its "z_test" lets it.
TEST(DepthFreeFrame, AScriptsDepthTestReachesTheFrame) {
    ScratchDir dir;
    const struct {
        const char* test;
        bool showsThrough;
    } rows[] = {{"default", false}, {"Test_Less", false}, {"Test_Always", true}, {"Test_Never", true}};
    for (const char* gles : {"1", "2"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string("--gles=") + gles + " z_test " + row.test);
            ProcessRun run = runHeadless(dir, std::string("--frames=2 --screenshot=depth.png --display-size=320x240 "
                                                          "--script='" ENGINE_APP_FIXTURE_DIR "/depth_settings.lua' "
                                                          "--script-arg=") +
                                                  row.test + " --gles=" + gles);
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
            Picture shot;
            ASSERT_TRUE(readPng(dir.path + "/depth.png", shot)) << run.output;
            // The near square alone, the overlap, the far square alone.
            expectColor(shot, 160 - 80, 120, {1, 0, 0, 1});
            expectColor(shot, 160, 120,
                        row.showsThrough ? engine::Color<float>{0, 1, 0, 1} : engine::Color<float>{1, 0, 0, 1});
            expectColor(shot, 160 + 80, 120, {0, 1, 0, 1});
        }
    }
}

// A script file that cannot stand in for the module ends the run, naming the file.
TEST(SampleScene, AScriptFileThatDoesNotBindIsNamed) {
    ScratchDir dir;
    const struct {
        const char* file;
        const char* text;  // null: not written
        const char* says;
    } rows[] = {
        {"missing.lua", nullptr, "--script: missing.lua: cannot be read (No such file or directory)"},
        {"syntax.lua", "return {", "syntax.lua:1:"},
        {"raises.lua", "error('no scene here')", "raises.lua:1: no scene here"},
        {"number.lua", "return 7", "number.lua: the chunk must return a table"},
        {"nobind.lua", "return {}", "nobind.lua: the module has no \"bindEngine\""},
        {"bindfails.lua", "return { bindEngine = function() error('refused') end }",
         "bindfails.lua: bindEngine failed: bindfails.lua:1: refused"},
        {"binary.lua", "\x1bLua\x51", "binary.lua: a precompiled chunk"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        if (row.text) std::ofstream(dir.path + "/" + row.file) << row.text;
        ProcessRun run = runHeadless(dir, std::string("--fixed-step=0.0166666667 --frames=2 --script=") + row.file);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("kirvolt: ") + row.says), std::string::npos) << run.output;
    }
}

// The application registers the world's script API at start-up: a script file
// spawns a world whose heartbeat and destroy trigger run on its fixed step.
TEST(WorldScripts, AScriptFileDrivesAWorldOnItsFixedStep) {
    ScratchDir dir;
    std::ofstream(dir.path + "/world.lua") << R"lua(
local function created(self, engine)
    local world = engine:getRoot():spawn(BasicWorld())
    world:getComponentSystem(DefaultComponentSystem.class_info())
        :addComponentType(DestructionListenerBehavior.class_info())
    local pulse = world:createGameObject()
    local beats = 0
    local heart = pulse:addComponent(HeartbeatBehavior.class_info(), {heartbeat = function()
        beats = beats + 1
        dbg.print("world: beat " .. beats .. " at step " .. world.game_frame)
    end})
    heart.frequency = 0.1
    heart:start()
    pulse:addComponent(TimerComponent.class_info()):addDestroyTrigger(0.25)
    pulse:addComponent(DestructionListenerBehavior.class_info()).on_destroy = function()
        dbg.print("world: pulse destroyed at step " .. world.game_frame)
    end
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";
    ProcessRun run = runHeadless(dir, "--headless --fixed-step=0.05 --frames=20 --script=world.lua");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("world: beat 1 at step 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("world: beat 2 at step 6"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("world: pulse destroyed at step 8"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("world: beat 3"), std::string::npos) << run.output;
}

// Worlds a script makes and never spawns are collected by the after-present step:
// on the present thread (the default) their deletion waits for the main thread,
// to which a world and its pool belong; inline it happens at once.
TEST(FinalizerThread, UnspawnedWorldsCollectedAfterThePresentGoOnTheMainThread) {
    ScratchDir dir;
    std::ofstream(dir.path + "/worlds.lua") << R"lua(
local worlds = setmetatable({}, {__mode = 'k'})
local frame, reported = 0, false
local function created(self, engine)
    for i = 1, 8 do worlds[BasicWorld()] = true end
    local ticker = engine:getRoot():spawn(ActorBase())
    ticker.lua = {tick = function()
        frame = frame + 1
        -- Garbage for the collector's steps to work through.
        local junk = {}
        for i = 1, 2000 do junk[i] = {i} end
        if not reported and next(worlds) == nil then
            reported = true
            dbg.print("finalizers: the worlds were collected by frame " .. frame)
        end
    end}
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";
    for (const char* mode : {"", " --inline-present"}) {
        SCOPED_TRACE(mode);
        ProcessRun run = runHeadless(dir, std::string("--headless --frames=120 --script=worlds.lua") + mode);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.signal, 0) << run.output;
        EXPECT_NE(run.output.find(*mode ? "after-present step inline" : "after-present step on the present thread"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("finalizers: the worlds were collected by frame"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
    }
}

// A rectangle [x0, x1) x [y0, y1) of screen points.
struct Box {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && y >= y0 && x < x1 && y < y1; }
};

// Pixels whose red, green or blue differ by more than `tolerance`, outside `masked`.
int pixelsOutside(const Picture& a, const Picture& b, int tolerance, const std::vector<Box>& masked = {}) {
    int outside = 0;
    for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
        const int x = int(i / 4) % a.width, y = int(i / 4) / a.width;
        if (std::any_of(masked.begin(), masked.end(), [x, y](const Box& m) { return m.contains(x, y); })) continue;
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > tolerance) {
                ++outside;
                break;
            }
    }
    return outside;
}

// Within the cross-pipeline tolerance: 3 per channel, at most 0.5% of the pixels
// outside (and outside `masked`).
::testing::AssertionResult withinCrossPipelineTolerance(const Picture& shaders, const Picture& fixedFunction,
                                                        const std::vector<Box>& masked = {}) {
    const int outside = pixelsOutside(shaders, fixedFunction, 3, masked);
    if (outside * 200 <= shaders.width * shaders.height) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << outside << " pixels differ by more than 3";
}

// The sample scene on either pipeline, the frame fixed by the step and the seed:
// 45 frames of 1/60 second leave the red sprite turned by 135 degrees and the
// ball between its ends, so edges at an angle and moved sprites are compared too.
TEST(CrossPipeline, TheSampleSceneOnEs2MatchesTheEs1Frame) {
    ScratchDir dir;
    const std::string flags = "--frames=45 --fixed-step=0.0166666667 --seed=7 --screenshot=";
    ProcessRun es1 = runHeadless(dir, flags + "es1.png --gles=1");
    ASSERT_EQ(es1.status, 0) << es1.output;
    ProcessRun again = runHeadless(dir, flags + "again.png --gles=1");
    ASSERT_EQ(again.status, 0) << again.output;
    ProcessRun es2 = runHeadless(dir, flags + "es2.png --gles=2");
    ASSERT_EQ(es2.status, 0) << es2.output;
    EXPECT_NE(es2.output.find("OpenGL ES 2"), std::string::npos) << es2.output;
    EXPECT_NE(
        es2.output.find("OpenGLShaderMaterialLoader - Registered builtin material 'material/default_transparent'"),
        std::string::npos)
        << "the ES 2.0 renderer did not start: " << es2.output;

    Picture fixedFunction, repeated, shaders;
    ASSERT_TRUE(readPng(dir.path + "/es1.png", fixedFunction));
    ASSERT_TRUE(readPng(dir.path + "/again.png", repeated));
    ASSERT_TRUE(readPng(dir.path + "/es2.png", shaders));
    ASSERT_EQ(shaders.width, fixedFunction.width);
    ASSERT_EQ(shaders.height, fixedFunction.height);
    EXPECT_TRUE(repeated.rgba == fixedFunction.rgba) << "the same flags drew another frame";

    const ::testing::AssertionResult matched = withinCrossPipelineTolerance(shaders, fixedFunction);
    EXPECT_TRUE(matched);
    if (!matched) {
        // Both frames kept for a look, beside the test's working directory.
        std::error_code ec;
        fs::create_directories("test_output/cross_pipeline_app", ec);
        for (const char* name : {"es1.png", "es2.png"})
            fs::copy_file(dir.path + "/" + name, std::string("test_output/cross_pipeline_app/") + name,
                          fs::copy_options::overwrite_existing, ec);
    }
    // Not an empty frame: the sprites are where the scene puts them at this time.
    const engine::Color<float> red{230 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1};
    expectColor(shaders, 160, 240, {1, 1, 1, 1});
    expectColor(shaders, 80, 90, red);
    expectColor(shaders, 24, 2, kClearColor);
}

// The engine's after-present step on the view's present thread (the default) and
// inline give the same multisampled frame: the present thread changes when the
// step runs, never what is drawn. The default run's collector frees GL objects on
// that thread: a GL call made there aborts the run, a freed object used later
// shows as an AddressSanitizer report.
TEST(PresentThreadScene, ThePresentThreadAndTheInlineStepDrawTheSameMultisampledFrame) {
    ScratchDir dir;
    const std::string flags = "--fixed-step=0.0166666667 --frames=120 --msaa=4 --screenshot=";
    ProcessRun threaded = runHeadless(dir, flags + "threaded.png");
    ASSERT_EQ(threaded.status, 0) << threaded.output;
    ProcessRun inlined = runHeadless(dir, flags + "inline.png --inline-present");
    ASSERT_EQ(inlined.status, 0) << inlined.output;
    EXPECT_NE(threaded.output.find("kirvolt: after-present step on the present thread"), std::string::npos)
        << threaded.output;
    EXPECT_NE(inlined.output.find("kirvolt: after-present step inline"), std::string::npos) << inlined.output;
    for (const ProcessRun* run : {&threaded, &inlined}) {
        EXPECT_EQ(run->output.find("without a current context"), std::string::npos) << run->output;
        EXPECT_EQ(run->output.find("AddressSanitizer"), std::string::npos) << run->output;
    }

    Picture present, inline_;
    ASSERT_TRUE(readPng(dir.path + "/threaded.png", present));
    ASSERT_TRUE(readPng(dir.path + "/inline.png", inline_));
    ASSERT_EQ(present.width, inline_.width);
    ASSERT_EQ(present.height, inline_.height);
    // Multisampled edges may resolve a little differently: within 8, at most 1% outside.
    const int outside = pixelsOutside(present, inline_, 8);
    EXPECT_LE(outside * 100, present.width * present.height) << outside << " pixels differ by more than 8";
}

// The game's classes in the sample scene ("game_classes.lua"), at two frames of
// the fixed step: the walls' stripes, the ticker's count, and the discs' colours
// where they overlap only at their transparent corners and where they overlap.
TEST(GameClassScene, WallsTickerAndDiscsInTheSampleScene) {
    ScratchDir dir;
    struct Shot {
        int frame;
        Picture picture;
        int count = -1;
    } shots[] = {{40, {}}, {60, {}}};
    for (Shot& shot : shots) {
        SCOPED_TRACE(shot.frame);
        const std::string name = "classes" + std::to_string(shot.frame) + ".png";
        ProcessRun run =
            runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=" + std::to_string(shot.frame) +
                                 " --screenshot=" + name);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("bindEngine failed"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
        ASSERT_TRUE(readPng(dir.path + "/" + name, shot.picture)) << run.output;
        const std::string mark = "game_classes: count ";
        const size_t last = run.output.rfind(mark);
        ASSERT_NE(last, std::string::npos) << run.output;
        shot.count = std::atoi(run.output.c_str() + last + mark.size());
    }

    // The walls: where the dark band ends going down each strip, 100 points a
    // second upwards, modulo the 64-point tile.
    auto bandEnds = [](const Picture& p, int x) {
        std::vector<int> ends;
        for (int y = 1; y < p.height; ++y)
            if (p.at(x, y - 1)[0] < 130 && p.at(x, y)[0] >= 130) ends.push_back(y);
        return ends;
    };
    // (x 318: clear of the scrolling list's bar.)
    for (int x : {8, 318}) {
        SCOPED_TRACE(x);
        const std::vector<int> before = bandEnds(shots[0].picture, x), after = bandEnds(shots[1].picture, x);
        ASSERT_GE(before.size(), 6u);
        ASSERT_GE(after.size(), 6u);
        const double moved = std::fmod(before[0] - after[0] + 64.0, 64.0);
        EXPECT_NEAR(moved, 100.0 * 20 / 60, 1.5) << before[0] << " " << after[0];
    }

    // The ticker: each digit of the count in its own colour, in its cell's second row
    // of pixels, above the white digit drawn on it.
    const engine::Color<float> digitColors[10] = {
        {220 / 255.f, 20 / 255.f, 20 / 255.f, 1},  {20 / 255.f, 220 / 255.f, 20 / 255.f, 1},
        {20 / 255.f, 20 / 255.f, 220 / 255.f, 1},  {220 / 255.f, 220 / 255.f, 20 / 255.f, 1},
        {220 / 255.f, 20 / 255.f, 220 / 255.f, 1}, {20 / 255.f, 220 / 255.f, 220 / 255.f, 1},
        {128 / 255.f, 64 / 255.f, 0, 1},           {0, 128 / 255.f, 64 / 255.f, 1},
        {64 / 255.f, 0, 128 / 255.f, 1},           {250 / 255.f, 150 / 255.f, 200 / 255.f, 1},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.count);
        ASSERT_GT(shot.count, 0);
        const std::string digits = std::to_string(shot.count);
        const int n = static_cast<int>(digits.size());
        for (int i = 0; i < n; ++i)
            expectColor(shot.picture, 64 - 12 * n + 24 * i + 12, 441, digitColors[digits[i] - '0']);
    }
    EXPECT_GT(shots[1].count, shots[0].count);

    // The discs, 20 points apart vertically, at their centres: at frame 40 their
    // corners overlap but not their discs, at frame 60 they overlap.
    const engine::Color<float> own{1, 1, 1, 1}, hit{1, 0.15f, 0.15f, 1};
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.frame);
        const double s = shot.frame / 60.0;
        const int dx = static_cast<int>(std::lround(28 * (1 - s)));
        const engine::Color<float>& color = shot.frame == 60 ? hit : own;
        expectColor(shot.picture, 160 - dx, 59, color);
        expectColor(shot.picture, 160 + dx, 79, color);
    }
}

// Every pixel of the frame is opaque, headless and in a window: blending leaves
// partial alpha in the drawing surface, which a viewer of the PNG would show as
// holes in the list's frame and bar.
TEST(OpaqueScreenshot, EveryPixelOfTheHeadlessAndTheWindowedFrameIsOpaque) {
    ScratchDir dir;
    std::vector<std::pair<std::string, ProcessRun>> runs;
    for (const char* gles : {"1", "2"})
        runs.emplace_back(
            std::string("headless-es") + gles + ".png",
            runHeadless(dir, std::string("--frames=30 --gles=") + gles + " --screenshot=headless-es" + gles + ".png"));
    if (haveXvfbRun())
        runs.emplace_back("window.png", runCommand("cd '" + dir.path +
                                                   "' && xvfb-run -a '" KIRVOLT_EXE
                                                   "' --home-dir=home --frames=30 --screenshot=window.png"));
    for (const auto& [file, run] : runs) {
        SCOPED_TRACE(file);
        ASSERT_EQ(run.status, 0) << run.output;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/" + file, shot)) << run.output;
        size_t translucent = 0;
        for (size_t i = 3; i < shot.rgba.size(); i += 4) translucent += shot.rgba[i] != 255;
        EXPECT_EQ(translucent, 0u);
    }
}

// The rim of the ball, drawn from the sprite sheet with linear filtering: each
// pixel blends the background with the ball's white and nothing else. A frame
// beside it in the sheet would bleed in as a dark line, and clear pixels of the
// wrong colour as a grey ring. The rows below the list and above the button, short
// of the wall on the right, hold only the ball on the background, at both screen
// scales (both sheets).
TEST(SheetBleed, TheBallsRimBlendsOnlyTheBackgroundAndWhite) {
    ScratchDir dir;
    const engine::Color<float>& clear = kClearColor;
    const float bg[3] = {clear.r * 255, clear.g * 255, clear.b * 255};
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        ProcessRun run = runHeadless(dir,
                                     "--frames=50 --fixed-step=0.0166666667 --seed=1 --screenshot=ball.png "
                                     "--display-scale=" +
                                         std::to_string(scale));
        ASSERT_EQ(run.status, 0) << run.output;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/ball.png", shot)) << run.output;
        int rim = 0, white = 0;
        for (int y = 385 * scale; y <= 410 * scale; ++y) {
            for (int x = 100 * scale; x < 300 * scale; ++x) {
                const uint8_t* p = shot.at(x, y);
                // How far along from the background to white each channel is.
                float t[3];
                for (int c = 0; c < 3; ++c) t[c] = (p[c] - bg[c]) / (255 - bg[c]);
                const float lo = std::min({t[0], t[1], t[2]}), hi = std::max({t[0], t[1], t[2]});
                ASSERT_TRUE(lo > -0.02f && hi < 1.02f && hi - lo < 0.04f)
                    << "at " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
                if (lo > 0.02f && hi < 0.98f) ++rim;
                if (lo >= 0.98f) ++white;
            }
        }
        // The ball was there, edges and all.
        EXPECT_GT(white, 200 * scale * scale);
        EXPECT_GT(rim, 20 * scale);
    }
}

// What the scene draws at random, the red square's starting angle, follows the
// seed: one seed gives one frame, another seed another.
TEST(SampleScene, TheSeedFixesTheRedSquaresStartingAngle) {
    ScratchDir dir;
    const std::string flags = "--frames=2 --fixed-step=0.0166666667 --screenshot=";
    std::map<std::string, Picture> shots;
    for (const char* run : {"1a", "1b", "2"}) {
        ProcessRun result = runHeadless(dir, flags + run + ".png --seed=" + std::string(run, 1));
        ASSERT_EQ(result.status, 0) << result.output;
        ASSERT_TRUE(readPng(dir.path + "/" + run + ".png", shots[run])) << result.output;
    }
    EXPECT_TRUE(shots["1a"].rgba == shots["1b"].rgba) << "one seed drew two frames";
    // Around the red square (its centre at 80,90, 48 points across).
    int differ = 0;
    for (int y = 50; y < 130; ++y)
        for (int x = 40; x < 120; ++x) differ += std::memcmp(shots["1a"].at(x, y), shots["2"].at(x, y), 3) != 0;
    EXPECT_GT(differ, 50) << "seeds 1 and 2 turned the red square alike";
}

TEST(AppHeadless, BadFlagsAndMissingFilesAreNamed) {
    ScratchDir dir;
    expectEachRunSays(
        dir, {
                 {"--frames=ten", 2, "bad launch option \"--frames=ten\""},
                 {"--gles=3", 2, "bad launch option \"--gles=3\""},
                 {"--fixed-step=0", 2, "bad launch option \"--fixed-step=0\""},
                 {"--fixed-step=1e-300", 2, "bad launch option \"--fixed-step=1e-300\""},
                 {"--seed=-1", 2, "bad launch option \"--seed=-1\""},
                 {"--bundle-dir=/nonexistent/bundle", 1, "the bundle directory '/nonexistent/bundle' does not exist"},
                 {"--frames=1 --input-replay=missing.txt", 1, "missing.txt: cannot be read"},
                 {"--frames=1 --screenshot=/nonexistent/dir/shot.png", 1, "/nonexistent/dir/shot.png"},
             });
}

// kirvolt headless from `dir` with `flags` and no --frames; `signal` is sent once it
// has presented its first frame. Nothing here waits on the clock: the run ends when
// the signal has been handled. `environment`: VAR=value words for env(1).
ProcessRun runUntilSignalled(const ScratchDir& dir, const std::string& flags, int signal,
                             const std::string& environment = "") {
    ProcessRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    const std::string command = "cd '" + dir.path + "' && exec env -u DISPLAY -u WAYLAND_DISPLAY " + environment +
                                " '" KIRVOLT_EXE "' --home-dir=home " + flags;
    // Spawned, as popen does, rather than forked from this threaded process.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    std::string shell = "sh", dashC = "-c";
    char* argv[] = {shell.data(), dashC.data(), const_cast<char*>(command.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    bool sent = false;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        run.output.append(buffer, static_cast<size_t>(n));
        if (!sent && run.output.find("first frame presented") != std::string::npos) {
            kill(pid, signal);
            sent = true;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.pid = pid;
    return run;
}

// Mistakes a new user makes, each refused with a line that names it and an exit
// status that is not 0, where the run used to go on in silence.
TEST(SilentMistakes, TheApplicationRefusesWhatItCannotRunAndSaysWhy) {
    ScratchDir dir;
    fs::create_directories(dir.path + "/replays");
    // The sample bundle without its scene module.
    fs::copy(ENGINE_SAMPLE_BUNDLE_DIR, dir.path + "/nomodule", fs::copy_options::recursive);
    for (const char* db : {"engine_sd", "engine_hd"})
        fs::remove(dir.path + "/nomodule/" + db + ".dedarodb/assets/lua/engine.luc");
    ASSERT_EQ(mkfifo((dir.path + "/fifo.txt").c_str(), 0600), 0);
    expectEachRunSays(
        dir,
        {
            {"--frame=120", 2, "kirvolt: unknown launch option \"--frame=120\"\nusage: kirvolt [FLAG]..."},
            {"--frames=2 extra", 2, "kirvolt: unknown launch option \"extra\""},
            {"--frames=2 --input-replay=replays", 1,
             "kirvolt: --input-replay: replays: cannot be read (it is a folder)"},
            {"--frames=2 --input-replay=fifo.txt", 1,
             "kirvolt: --input-replay: fifo.txt: cannot be read (it is a FIFO, not a regular file)"},
            {"--frames=2 --input-replay=/dev/zero", 1,
             "kirvolt: --input-replay: /dev/zero: cannot be read (it is a device, not a regular file)"},
            {"--frames=2 --script=/tmp", 1, "kirvolt: --script: /tmp: cannot be read (it is a folder)"},
            {"--frames=2 --script=/dev/zero", 1,
             "kirvolt: --script: /dev/zero: cannot be read (it is a device, not a regular file)"},
            {"--frames=2 --bundle-dir=fifo.txt", 1, "/fifo.txt' is not a directory (give --bundle-dir=DIR)"},
            {"--frames=2 --bundle-dir=/", 1, "manifest.json is missing from the bundle."},
            {"--frames=2 --bundle-dir=nomodule", 1, "kirvolt: the bundle's script module \"engine\" cannot be loaded"},
        });
}

// Headless without --frames runs until interrupted, and says so; either signal ends
// the run after the frame in progress, with its screenshot, as a success.
TEST(SilentMistakes, AnInterruptedHeadlessRunSaysSoAndWritesItsScreenshot) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        ScratchDir dir;
        ProcessRun run = runUntilSignalled(dir, "--headless --screenshot=last.png", signal);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("running until interrupted"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("interrupted; frame "), std::string::npos) << run.output;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/last.png", shot)) << run.output;
        expectColor(shot, 24, 2, kClearColor);
    }
}

// --help prints every flag, exits 0 and runs nothing; the README lists the same flags.
TEST(KirvoltUsage, HelpPrintsTheFlagsTheReadmeLists) {
    ScratchDir dir;
    ProcessRun run = runHeadless(dir, "--help");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind("usage: kirvolt [FLAG]...\n", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "--help started a run: " << run.output;

    auto flagsIn = [](const std::string& text) {
        std::set<std::string> flags;
        for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
                ++end;
            if (end > at + 2) flags.insert(text.substr(at, end - at));
            at = end - 2;
        }
        return flags;
    };
    const std::string text = readText(ENGINE_README);
    // The README's list: the indented block that starts with --help.
    const size_t begin = text.find("\n    --help ");
    ASSERT_NE(begin, std::string::npos);
    const std::string block = text.substr(begin, text.find("\n\n", begin) - begin);
    EXPECT_EQ(flagsIn(block), flagsIn(run.output)) << block << "\n---\n" << run.output;
}

TEST(KirvoltFlags, TheShellsFlagsRefuseBadValuesByName) {
    ScratchDir dir;
    std::ofstream(dir.path + "/r.txt") << "1 resign\n";
    const struct {
        const char* flags;
        const char* says;
    } rows[] = {
        {"--wall-clock=-1", "\"--wall-clock=-1\""},
        {"--wall-clock=1.5", "\"--wall-clock=1.5\""},
        {"--wall-clock=9007199254740993", "\"--wall-clock=9007199254740993\""},
        {"--wall-clock=", "\"--wall-clock=\""},
        {"--frame-stats=1", "\"--frame-stats=1\": --frame-stats takes no value"},
        {"--launch-screen-frames=0", "\"--launch-screen-frames=0\""},
        {"--launch-screen-frames=ten", "\"--launch-screen-frames=ten\""},
        {"--launch-screen-frames=30 --frames=5", "--launch-screen-frames= cannot be combined with --frames="},
        {"--launch-screen-frames=30 --input-replay=r.txt",
         "--launch-screen-frames= cannot be combined with --input-replay="},
        // The usage says X.Y.
        {"--system-version=abc --frames=1", "\"--system-version=abc\": expected --system-version=X.Y"},
        {"--system-version=7 --frames=1", "\"--system-version=7\": expected --system-version=X.Y"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        ProcessRun run = runHeadless(dir, row.flags);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "a refused flag started a run";
    }
    ProcessRun help = runHeadless(dir, "--help");
    for (const char* flag : {"--frame-stats ", "--wall-clock=UNIX_SECONDS ", "--launch-screen-frames=N "})
        EXPECT_NE(help.output.find(flag), std::string::npos) << flag << "\n" << help.output;
}

// The README's statistics run: the analytics session starts before the
// databases, and the statistics file holds every recorded frame but the newest.
TEST(ShellEndToEnd, TheReadmeStatisticsRunWritesTheFrameFile) {
    ScratchDir dir;
    ProcessRun run = runHeadless(dir, "--frame-stats --fixed-step=0.0166666667 --frames=120");
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t session = run.output.find("Analytics: SESSION_START()");
    const size_t databases = run.output.find("Dedaro initialization and manifest processing took:");
    ASSERT_NE(session, std::string::npos) << run.output;
    ASSERT_NE(databases, std::string::npos) << run.output;
    EXPECT_LT(session, databases);
    std::ifstream csv(dir.path + "/home/Documents/stats_1.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(lines[0],
              "Frame Number, Start, End, Duration, Stats Cost , Lua Mem (kb), Resource Mem (kb), "
              "Scene Actors, Window Actors");
    EXPECT_EQ(lines.size(), 1u + 119u);
    EXPECT_EQ(lines.back().rfind("118, ", 0), 0u) << lines.back();
    EXPECT_FALSE(fs::exists(dir.path + "/home/Documents/stats_2.csv"));
}

bool near(const uint8_t* p, const sample_pictures::Rgb& c) {
    return std::abs(p[0] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 && std::abs(p[2] - c.b) <= 2;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The launch image shows for the first second of virtual time; the game's frames
// never do, and runs with the same flags draw the same pictures.
TEST(LaunchScreenPixels, TheLaunchImageShowsOnlyWhenAskedFor) {
    ScratchDir dir;
    const std::string fixed = "--fixed-step=0.0166666667 ";
    for (const char* name : {"launch_a.png", "launch_b.png"}) {
        ProcessRun run = runHeadless(dir, fixed + "--launch-screen-frames=30 --screenshot=" + name);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("first frame presented"), std::string::npos) << "the game drew: " << run.output;
    }
    Picture launch;
    ASSERT_TRUE(readPng(dir.path + "/launch_a.png", launch));
    EXPECT_TRUE(near(launch.at(160, 60), sample_pictures::kLaunchTop));
    EXPECT_TRUE(near(launch.at(160, 420), sample_pictures::kLaunchBottom));
    EXPECT_EQ(fileBytes(dir.path + "/launch_a.png"), fileBytes(dir.path + "/launch_b.png"));

    ProcessRun tooLong = runHeadless(dir, fixed + "--launch-screen-frames=120");
    EXPECT_EQ(tooLong.status, 1) << tooLong.output;
    EXPECT_NE(tooLong.output.find("kirvolt: the launch screen ended after 60 frames"), std::string::npos)
        << tooLong.output;

    for (const char* frames : {"1", "120"}) {
        SCOPED_TRACE(frames);
        for (const char* name : {"game_a.png", "game_b.png"}) {
            ProcessRun run = runHeadless(dir, fixed + "--frames=" + frames + " --screenshot=" + name);
            ASSERT_EQ(run.status, 0) << run.output;
        }
        Picture game;
        ASSERT_TRUE(readPng(dir.path + "/game_a.png", game));
        for (auto [x, y] : {std::pair{160, 60}, {160, 420}, {24, 2}}) {
            EXPECT_FALSE(near(game.at(x, y), sample_pictures::kLaunchTop)) << x << "," << y;
            EXPECT_FALSE(near(game.at(x, y), sample_pictures::kLaunchBottom)) << x << "," << y;
        }
        expectColor(game, 160, 240, {1, 1, 1, 1});
        EXPECT_EQ(fileBytes(dir.path + "/game_a.png"), fileBytes(dir.path + "/game_b.png"));
    }
}

// Score-coloured pixels in the top half of a picture.
// The framework's base in the sample scene: a run that crashes leaves its report
// (the sample settings' "crash_reporter" entry makes the add-on); the next run
// reports it through the default analytics once, hears the address it was started
// with once the launch is over, and counts the second launch; a third run has
// nothing to report.
TEST(FrameworkBaseScene, ACrashedRunIsReportedByTheNextWhichAlsoHearsItsOpenUrl) {
    ScratchDir dir;
    const ProcessRun crashed = runUntilSignalled(dir, "--headless --fixed-step=0.0166666667 --frames=100000", SIGSEGV,
                                                 "ASAN_OPTIONS=detect_leaks=0:handle_segv=0");
    ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.output;
    const std::string report =
        fileBytes(dir.path + "/home/Library/Crashes/crash-" + std::to_string(crashed.pid) + ".txt");
    EXPECT_EQ(report.rfind("signal: SIGSEGV\nbuild: crash-beta-placeholder\nbacktrace:\n", 0), 0u) << report;

    const ProcessRun second =
        runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=30 --open-url=kirvolt://test");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(countOf(second.output, "Analytics: CRASH_PREVIOUS_SESSION("), 1u) << second.output;
    EXPECT_EQ(countOf(second.output, "Analytics: CRASH_PREVIOUS_SESSION(BUILD=crash-beta-placeholder, SIGNAL=SIGSEGV)"),
              1u);
    const std::string handled = "kirvolt: open-url 'kirvolt://test' handled: NO";
    EXPECT_EQ(countOf(second.output, handled), 1u) << second.output;
    // After the add-ons' launch calls (the crash report is one) and before the
    // continuation that the Post hook scheduled.
    const size_t at = second.output.find(handled);
    EXPECT_GT(at, second.output.find("CRASH_PREVIOUS_SESSION"));
    EXPECT_LT(at, second.output.find("Dedaro initialization and manifest processing took"));
    EXPECT_NE(
        fileBytes(dir.path + "/home/Preferences/defaults.plist").find("<key>___QAC_lc</key>\n\t<integer>2</integer>"),
        std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path + "/home/Library/Crashes/crash-" + std::to_string(crashed.pid) + ".txt.reported"));

    const ProcessRun third = runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=3");
    ASSERT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(third.output.find("CRASH_PREVIOUS_SESSION"), std::string::npos) << third.output;
    // Clean exits leave no report behind.
    size_t reports = 0;
    for (const auto& entry : fs::directory_iterator(dir.path + "/home/Library/Crashes"))
        reports += entry.path().extension() == ".txt";
    EXPECT_EQ(reports, 0u);
}

// A test build of the shell with an add-on of its own that answers YES: it hears
// the address once, after the launch sequence has ended.
TEST(AddonForwarding, KirvoltHandsItsOpenUrlToTheAddonsOnceAfterTheLaunch) {
    ScratchDir dir;
    const ProcessRun run = runCommand("cd '" + dir.path +
                                      "' && env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_PROBE_EXE
                                      "' --home-dir=home --headless --frames=5 --open-url=kirvolt://test");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "probe: open-url 'kirvolt://test'"), 1u) << run.output;
    EXPECT_EQ(countOf(run.output, "probe: open-url 'kirvolt://test' after the launch: YES"), 1u) << run.output;
    EXPECT_LT(run.output.find("probe: launch"), run.output.find("probe: open-url"));
    EXPECT_EQ(countOf(run.output, "kirvolt: open-url 'kirvolt://test' handled: YES"), 1u) << run.output;
}

int scorePixels(const Picture& shot, int r, int g, int b) {
    int count = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.at(x, y);
            if (std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24) ++count;
        }
    return count;
}

// A trip to the background and back in the sample scene, recorded.
TEST(ShellEndToEnd, ARecordedTripToTheBackgroundSuspendsAndResumesTheScene) {
    ScratchDir dir;
    std::ofstream(dir.path + "/trip.txt") << "30 resign\n30 background\n60 foreground\n60 active\n";
    ProcessRun run =
        runHeadless(dir, "--fixed-step=0.0166666667 --frames=120 --input-replay=trip.txt --screenshot=trip.png");
    ASSERT_EQ(run.status, 0) << run.output;
    size_t at = 0;
    for (const char* line : {"kirvolt: application did become active", "kirvolt: application will resign active",
                             "kirvolt: application did enter background", "kirvolt: application will enter foreground",
                             "kirvolt: application did become active", "kirvolt: application will resign active",
                             "kirvolt: application will terminate"}) {
        const size_t found = run.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing after offset " << at << "\n" << run.output;
        at = found + 1;
    }
    EXPECT_NE(run.output.find("kirvolt: suspended 1, resumed 1"), std::string::npos) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/trip.png", shot));
    // A line left dimmed would have none of its own colour.
    EXPECT_GT(scorePixels(shot, 255, 217, 51), 100) << "the score line is not in its own colour";

    // Sent to the background on the last frame: the suspended engine draws
    // nothing, and the picture is the last frame drawn before.
    std::ofstream(dir.path + "/away.txt") << "120 resign\n120 background\n";
    run = runHeadless(dir, "--fixed-step=0.0166666667 --frames=120 --input-replay=away.txt --screenshot=away.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("kirvolt: suspended 1, resumed 0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("presented 119 frames"), std::string::npos) << run.output;
    ASSERT_TRUE(readPng(dir.path + "/away.png", shot));
    expectColor(shot, 160, 240, {1, 1, 1, 1});
}

// A machine without a sound device or a session (no XDG_RUNTIME_DIR): OpenAL Soft
// looks for a card through ALSA, whose empty configuration here names none. The
// run says so in one line, with nothing from ALSA, OpenAL Soft or Wayland's client
// library, plays its start sound silently and ends normally. Asked for with
// ALSOFT_LOGLEVEL, the libraries' own lines come back.
TEST(AudioNoDevice, AHeadlessRunLogsOneAudioLineAndNothingFromTheLibraries) {
    ScratchDir dir;
    std::ofstream(dir.path + "/alsa.conf") << "# no cards, no default device\n";
    const std::string run = "cd '" + dir.path +
                            "' && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR -u ENGINE_AUDIO_OUTPUT "
                            "-u ALSOFT_LOGLEVEL ALSOFT_DRIVERS=alsa ALSA_CONFIG_PATH='" +
                            dir.path + "/alsa.conf' ";
    const std::string kirvolt = "'" KIRVOLT_EXE "' --home-dir=home --frames=30";
    const std::string silent = "audio: no output device, sounds are silent";

    ProcessRun quiet = runCommand(run + kirvolt);
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(countOf(quiet.output, silent), 1u) << quiet.output;
    EXPECT_EQ(countOf(quiet.output, "audio: "), 2u) << "one line of its own and the start sound: " << quiet.output;
    for (const char* library : {"ALSA lib", "AL lib", "XDG_RUNTIME_DIR"})
        EXPECT_EQ(quiet.output.find(library), std::string::npos) << library << " in " << quiet.output;
    EXPECT_NE(quiet.output.find("audio: playing 'sound://start.ogg'"), std::string::npos) << quiet.output;

    ProcessRun asked = runCommand(run + "ALSOFT_LOGLEVEL=1 " + kirvolt);
    ASSERT_EQ(asked.status, 0) << asked.output;
    EXPECT_EQ(countOf(asked.output, silent), 1u) << asked.output;
    EXPECT_NE(asked.output.find("ALSA lib"), std::string::npos) << asked.output;
    EXPECT_NE(asked.output.find("AL lib: (EE)"), std::string::npos) << asked.output;
}

// The guide names the product word "bindEngine" receives: the word the engine
// passes, as a module of the reader's that prints it shows.
TEST(ScriptingGuideWords, TheProductWordIsTheOneBindEngineReceives) {
    const std::string guide = readText(ENGINE_SCRIPTING_GUIDE);
    const std::string lead = "with the engine and the product word (`\"";
    const size_t at = guide.find(lead);
    ASSERT_NE(at, std::string::npos) << "the guide no longer names the product word";
    const size_t begin = at + lead.size();
    const std::string word = guide.substr(begin, guide.find('"', begin) - begin);
    EXPECT_EQ(word, kt::KirvoltEngine::kProduct);

    ScratchDir dir;
    std::ofstream(dir.path + "/product.lua") << "local M = {}\n"
                                                "function M.bindEngine(engine, product)\n"
                                                "    dbg.print('bindEngine received ' .. tostring(product))\n"
                                                "end\n"
                                                "return M\n";
    ProcessRun run = runHeadless(dir, "--frames=1 --script=product.lua");
    EXPECT_NE(run.output.find("bindEngine received " + word), std::string::npos) << run.output;
}

// Every snippet of the scripting guide, as a reader would use them: a block with a
// file name after its language is written to that file (parts of one file in
// order); each command block runs in that directory, headless, through the build's
// kirvolt; the output block after a command lists lines its output must hold. A
// command exits 0 unless its block says "fails".
TEST(ScriptingGuide, EverySnippetRunsAndPrintsWhatTheGuideShows) {
    const std::vector<FencedBlock> blocks = fencedBlocks(readText(ENGINE_SCRIPTING_GUIDE));
    ScratchDir dir;
    std::map<std::string, std::string> files;
    for (const FencedBlock& block : blocks)
        if (block.info.size() >= 2) files[block.info[1]] += block.text;
    ASSERT_TRUE(files.count("myscene.lua"));
    for (const auto& [name, text] : files) std::ofstream(dir.path + "/" + name) << text;

    const std::string kirvolt = "build/asan/app/kirvolt ";
    int commands = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const FencedBlock& block = blocks[i];
        if (block.info.empty() || block.info[0] != "sh") continue;
        const bool fails = block.info.size() > 1 && block.info[1] == "fails";
        std::istringstream lines(block.text);
        std::string command;
        ProcessRun run;
        while (std::getline(lines, command)) {
            if (trimmed(command).empty()) continue;
            SCOPED_TRACE(command);
            ASSERT_EQ(command.rfind(kirvolt, 0), 0u) << "a guide command runs the logging build's kirvolt";
            run = runHeadless(dir, command.substr(kirvolt.size()));
            ++commands;
            if (fails) {
                EXPECT_NE(run.status, 0) << run.output;
            } else {
                EXPECT_EQ(run.status, 0) << run.output;
            }
            const bool expectsTraceback =
                i + 1 < blocks.size() && blocks[i + 1].text.find("stack traceback") != std::string::npos;
            if (!expectsTraceback) {
                EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
            }
        }
        // The output the guide shows after the command, line by line as printed, in its order.
        if (i + 1 < blocks.size() && blocks[i + 1].info == std::vector<std::string>{"text"}) {
            const std::string missing = firstLineNotPrintedInOrder(blocks[i + 1].text, run.output);
            EXPECT_EQ(missing, "") << "the guide shows \"" << missing
                                   << "\", not printed so or not in that order, after " << block.text << run.output;
        }
    }
    EXPECT_GE(commands, 4);
    // The scene drew its frame: the red square at its centre, and the button's
    // white label on the button.
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/myscene.png", shot));
    expectColor(shot, 160, 180, {230 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1});
    int label = 0;
    for (int y = 420; y < 452; ++y)
        for (int x = 104; x < 216; ++x) label += shot.at(x, y)[0] > 200 && shot.at(x, y)[2] > 200;
    EXPECT_GT(label, 30) << "no label on the button";
}

// The README's flag list is the text --help prints, line for line (spacing aside).
TEST(ReadmeTruths, TheFlagListIsTheHelpText) {
    ScratchDir dir;
    const ProcessRun help = runHeadless(dir, "--help");
    ASSERT_EQ(help.status, 0) << help.output;
    std::vector<std::string> printed = wordsByLine(help.output);
    ASSERT_FALSE(printed.empty());
    printed.erase(printed.begin());  // "usage: kirvolt [FLAG]..."
    const std::string readme = readText(ENGINE_README);
    const size_t begin = readme.find("\n    --help ");
    ASSERT_NE(begin, std::string::npos);
    EXPECT_EQ(wordsByLine(readme.substr(begin, readme.find("\n\n", begin) - begin)), printed);
}

// --msaa takes the counts the renderers multisample with, as the help and the
// README say: 0, 2 or 4; any other count is refused by name, nothing started.
TEST(ReadmeTruths, TheMsaaFlagTakesTheCountsItsHelpNames) {
    ScratchDir dir;
    const ProcessRun help = runHeadless(dir, "--help");
    EXPECT_NE(help.output.find("--msaa=N                   N samples per pixel, 2 or 4 (0: none)\n"), std::string::npos)
        << help.output;
    for (const char* count : {"1", "3", "8", "16"}) {
        const std::string flag = std::string("--msaa=") + count;
        SCOPED_TRACE(flag);
        const ProcessRun run = runHeadless(dir, flag);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("bad launch option \"" + flag + "\": expected --msaa=0, --msaa=2 or --msaa=4"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("video driver"), std::string::npos) << "a refused count started a run";
    }
    const ProcessRun two = runHeadless(dir, "--msaa=2 --frames=1");
    EXPECT_EQ(two.status, 0) << two.output;
}

// An empty --gc-profile= is a bad name like any other: the same log line, and the
// login name plays, as the README says.
TEST(ReadmeTruths, AnEmptyLeaderboardProfileIsRefusedLikeABadName) {
    EXPECT_NE(readText(ENGINE_README).find("the empty one of `--gc-profile=` too, is refused"), std::string::npos);
    ScratchDir dir;
    auto refusal = [&dir](const std::string& flag) {
        const ProcessRun run = runHeadless(dir, flag + " --frames=1");
        EXPECT_EQ(run.status, 0) << run.output;
        std::string lines;
        for (const std::string& line : outputLines(run.output))
            if (line.find("--gc-profile is not") != std::string::npos || line.find("plays as '") != std::string::npos)
                lines += line + "\n";
        return lines;
    };
    const std::string bad = refusal("--gc-profile=bad!");
    EXPECT_NE(bad.find("LocalGameCenter: the profile name given with --gc-profile is not 1 to 32 of"),
              std::string::npos)
        << bad;
    EXPECT_EQ(refusal("--gc-profile="), bad);
}

// The scripting guide's traceback of its misspelt example is the block the run
// prints, whole and in order: the error, "stack traceback:", then one
// tab-indented line a call from the innermost outward.
TEST(ReadmeTruths, TheGuidesTracebackIsTheOnePrinted) {
    const std::vector<FencedBlock> blocks = fencedBlocks(readText(ENGINE_SCRIPTING_GUIDE));
    std::string script, shown;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        if (blocks[i].info == std::vector<std::string>{"lua", "misspelt.lua"}) script = blocks[i].text;
        if (blocks[i].info == std::vector<std::string>{"sh"} &&
            blocks[i].text.find("--script=misspelt.lua") != std::string::npos)
            shown = blocks[i + 1].text;
    }
    ASSERT_FALSE(script.empty());
    ASSERT_NE(shown.find("stack traceback:\n"), std::string::npos) << shown;
    ScratchDir dir;
    std::ofstream(dir.path + "/misspelt.lua") << script;
    const ProcessRun run = runHeadless(dir, "--script=misspelt.lua --frames=3");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> printed = outputLines(run.output);
    const std::vector<std::string> block = outputLines(shown);
    const auto at = std::search(printed.begin(), printed.end(), block.begin(), block.end());
    EXPECT_NE(at, printed.end()) << "the guide shows\n" << shown << "the run printed\n" << run.output;
}

// The README's replay example exactly as it stands: the file its here-document
// writes, then its command, beside the headless command of the README's first
// block. Only the paths change: this build's kirvolt for the release one, and a
// scratch directory for /tmp. The tapped spot turns from what the scene draws
// there to the green of a dropped sprite.
TEST(ReadmeReplay, TheReadmesTapExampleVisiblyAddsASprite) {
    const std::string readme = readText(ENGINE_README);
    std::vector<std::string> lines;
    {
        std::istringstream in(readme);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    ScratchDir dir;
    const std::string release = "build/release/app/kirvolt ";
    auto local = [&](std::string text) {
        const std::string into = dir.path + "/";
        for (size_t at = text.find("/tmp/"); at != std::string::npos; at = text.find("/tmp/", at + into.size()))
            text.replace(at, 5, into);
        return text;
    };
    // The here-document and the command after it.
    size_t i = 0;
    while (i < lines.size() && lines[i].find("<<'EOF'") == std::string::npos) ++i;
    ASSERT_LT(i, lines.size()) << "the README has no replay example";
    const std::string head = trimmed(lines[i]);
    ASSERT_EQ(head.rfind("cat > ", 0), 0u) << head;
    const std::string replayFile = local(head.substr(6, head.find(" <<") - 6));
    std::string replay;
    for (++i; i < lines.size() && trimmed(lines[i]) != "EOF"; ++i) replay += trimmed(lines[i]) + "\n";
    ASSERT_LT(i + 1, lines.size());
    const std::string command = trimmed(lines[i + 1]);
    ASSERT_EQ(command.rfind(release, 0), 0u) << command;
    std::ofstream(replayFile) << replay;
    // The first block's headless run.
    const size_t plainAt = readme.find("else " + release);
    ASSERT_NE(plainAt, std::string::npos);
    const size_t plainFrom = plainAt + 5 + release.size();
    const std::string plain = readme.substr(plainFrom, readme.find(';', plainFrom) - plainFrom);

    auto shotOf = [&](const std::string& flags) {
        const std::string at = "--screenshot=";
        const size_t from = flags.find(at) + at.size();
        return flags.substr(from, flags.find(' ', from) - from);
    };
    Picture tapped, untouched;
    for (auto [flags, picture] :
         {std::pair{local(command.substr(release.size())), &tapped}, std::pair{local(plain), &untouched}}) {
        SCOPED_TRACE(flags);
        ProcessRun run = runHeadless(dir, flags);
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_TRUE(readPng(shotOf(flags), *picture)) << run.output;
    }
    // Where the replay's tap ends.
    int x = -1, y = -1;
    std::istringstream events(replay);
    for (std::string line; std::getline(events, line);) {
        std::istringstream words(line);
        std::string frame, kind, touch;
        float px = 0, py = 0;
        if (words >> frame >> kind >> touch >> px >> py && kind == "end") x = int(px), y = int(py);
    }
    ASSERT_GE(x, 0) << replay;
    const engine::Color<float> green{40 / 255.0f, 200 / 255.0f, 60 / 255.0f, 1};
    expectColor(tapped, x, y, green);
    EXPECT_GT(std::abs(int(untouched.at(x, y)[1]) - channel(green.g)) +
                  std::abs(int(untouched.at(x, y)[0]) - channel(green.r)),
              60)
        << "the frame without the tap is green there too";
}

TEST(InputReplay, OneTapIsOneTouchStartAndOneTouchEnd) {
    ScratchDir dir;
    std::ofstream(dir.path + "/tap.txt") << "# one tap at the centre\n"
                                            "2 begin 7 160 240\n"
                                            "\n"
                                            "4 end 7 160 240\n";
    ProcessRun run = runHeadless(dir, "--frames=8 --input-replay=tap.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(countOf(run.output, "Input - TouchStart"), 1u) << run.output;
    EXPECT_EQ(countOf(run.output, "Input - TouchEnd"), 1u) << run.output;
    EXPECT_EQ(countOf(run.output, "Input - TouchEnd id=1 taps=1"), 1u) << run.output;
    EXPECT_EQ(countOf(run.output, "Input - TouchCancelled"), 0u) << run.output;
}

TEST(InputReplay, MalformedLinesNameTheFileAndLine) {
    std::vector<app::ReplayEvent> events;
    std::string error;
    ASSERT_TRUE(app::parseInputReplay("1 begin 3 10.5 20\r\n  # note\n1 move 3 11 -2\n5 cancel -9 0 0\n", "r.txt",
                                      events, error))
        << error;
    std::vector<app::ReplayEvent> lifecycle;
    ASSERT_TRUE(app::parseInputReplay("2 resign\n2 background\n9 foreground\n9 active\n", "l.txt", lifecycle, error))
        << error;
    ASSERT_EQ(lifecycle.size(), 4u);
    EXPECT_EQ(lifecycle[1].kind, app::ReplayEvent::Background);
    EXPECT_EQ(lifecycle[3].kind, app::ReplayEvent::Active);
    EXPECT_EQ(lifecycle[3].frame, 9u);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, app::ReplayEvent::Move);
    EXPECT_EQ(events[2].touch, -9);
    EXPECT_FLOAT_EQ(events[0].x, 10.5f);

    const struct {
        const char* text;
        const char* says;
    } rows[] = {
        {"1 begin 3 10\n", "r.txt:1: expected FRAME KIND TOUCH X Y"},
        {"\n0 begin 3 1 1\n", "r.txt:2: bad frame \"0\""},
        {"1 tap 3 1 1\n", "r.txt:1: unknown kind \"tap\""},
        {"1 begin x 1 1\n", "r.txt:1: bad touch \"x\""},
        {"1 begin 3 nan 1\n", "r.txt:1: bad position \"nan 1\""},
        {"1 begin 3 1 1 9\n", "r.txt:1: unexpected \"9\""},
        {"4 begin 3 1 1\n2 end 3 1 1\n", "r.txt:2: frame 2 comes after frame 4"},
        {"3 resign 1\n", "r.txt:1: unexpected \"1\" after \"resign\""},
        {"3 sleep\n", "r.txt:1: unknown kind \"sleep\""},
        {"3 background\n2 active\n", "r.txt:2: frame 2 comes after frame 3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        events = {{}};
        ASSERT_FALSE(app::parseInputReplay(row.text, "r.txt", events, error));
        EXPECT_NE(error.find(row.says), std::string::npos) << error;
        EXPECT_EQ(events.size(), 1u) << "events must stay unchanged";
    }
}

TEST(StartUp, VariantTagsFollowTheDisplay) {
    const struct {
        int width, height;
        float scale;
        bool tablet;
        std::vector<std::string> tags;
    } rows[] = {
        {320, 480, 1, false, {"iphone"}},
        {320, 480, 2, false, {"retina"}},
        {320, 568, 2, false, {"retina", "widescreen_high"}},
        {768, 1024, 2, true, {"ipad"}},
    };
    for (const auto& row : rows) {
        platform::LaunchOptions o;
        o.displayWidth = row.width;
        o.displayHeight = row.height;
        o.displayScale = row.scale;
        o.tablet = row.tablet;
        EXPECT_EQ(app::variantTags(o), row.tags) << row.width << "x" << row.height << "@" << row.scale;
    }
}

TEST(StartUp, TheLocaleComesFromTheFlagsElseTheProcess) {
    platform::LaunchOptions o;
    o.language = "fr";
    o.country = "CA";
    app::Locale l = app::locale(o);
    EXPECT_EQ(l.language, engine::Dedaro::French);
    EXPECT_EQ(l.country, engine::Dedaro::parseCountry("CA"));
    o.language = "xx-not-a-language";
    EXPECT_EQ(app::locale(o).language, engine::Dedaro::English);
}

// The window tests run in a child process under xvfb-run, marked by this variable.
constexpr char kUnderXvfb[] = "KIRVOLT_TEST_UNDER_XVFB";

// In the test's own process: runs the test again in a child process under
// xvfb-run (skips it without xvfb-run) and answers true. In that child: false,
// and the test goes on with a display.
bool ranInChildUnderXvfb() {
    if (std::getenv(kUnderXvfb)) return false;
    if (!haveXvfbRun()) {
        [] { ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed"; }();
        return true;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ProcessRun run =
        runCommand(std::string(kUnderXvfb) + "=1 xvfb-run -a '" + fs::read_symlink("/proc/self/exe").string() +
                   "' --gtest_filter=" + test->test_suite_name() + "." + test->name());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    return true;
}

TEST(AppWindow, OpensARealSdlWindowAndPresentsFrames) {
    if (!haveXvfbRun()) ENGINE_SKIP_LACKING(Need::Display) << "xvfb-run is not installed";
    ScratchDir dir;
    ProcessRun run = runCommand("cd '" + dir.path +
                                "' && xvfb-run -a -s '-screen 0 640x960x24' '" KIRVOLT_EXE
                                "' --home-dir=home --frames=30 --screenshot=window.png");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("video driver 'x11', 320x480 pixels"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("presented 30 frames"), std::string::npos) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/window.png", shot));
    expectColor(shot, 24, 2, kClearColor);
}

void pushWindowEvent(uint32_t windowId, uint8_t which) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = windowId;
    event.window.event = which;
    SDL_PushEvent(&event);
}

// The window's minimise and restore reach the engine through the application's
// lifecycle handlers: background suspends it once, foreground resumes it once,
// and the frames start again when the window has the focus back.
TEST(AppWindow, MinimiseAndRestoreSuspendAndResumeOnceAndRedrawTheSameFrame) {
    if (ranInChildUnderXvfb()) return;
    ScratchDir dir;
    const char* argv[] = {"kirvolt", "--bundle-dir=" ENGINE_SAMPLE_BUNDLE_DIR, nullptr};
    std::string home = "--home-dir=" + dir.path;
    argv[2] = home.c_str();
    int argc = 3;
    platform::LaunchOptions options;
    ASSERT_TRUE(app::parseCommandLine(argc, const_cast<char**>(argv), "kirvolt", options));
    // Kept to the end of the process, as the application keeps it: closing the
    // display unloads the driver, whose allocations would read as leaks.
    static platform::GLView& view = *new platform::GLView;
    ASSERT_TRUE(view.open(options)) << view.error();
    ASSERT_EQ(view.videoDriver(), "x11");
    engine::gl::Functions functions;
    engine::gl::loadFunctions(functions);
    engine::gl::setFunctions(&functions);
    {
        // The clock held still once the game shows: the scene moves with time, and
        // only the restore may change nothing.
        fw::TestShellClock clock;
        fw::driveEngineClock(&clock);
        fw::RunLoop loop(clock);
        fw::NotificationCenter notifications;
        fw::UserDefaults defaults("");
        fw::Runtime runtime{clock, loop, notifications, defaults};
        fw::AddonFactory factory;
        app::GameApplicationController controller(runtime, factory, view);
        app::LifecycleDriver lifecycle(controller);
        controller.applicationDidFinishLaunching(options);
        lifecycle.becomeActive();
        clock.advance(1.0);
        loop.runDueTimers();
        ASSERT_TRUE(controller.rootViewControllerInstalled());
        int suspends = 0, resumes = 0;
        engine::Engine& engine = controller.gameViewController()->engine();
        engine.addSuspendCallback(
            &suspends, [&](engine::Engine&) { ++suspends; }, 0);
        engine.addResumeCallback(
            &resumes, [&](engine::Engine&) { ++resumes; }, 0);
        auto frame = [&](std::vector<uint8_t>& pixels) {
            view.pollEvents(lifecycle);
            view.captureNextFrame(&pixels);
            ASSERT_TRUE(view.drawViewIfAnimating());
            ASSERT_FALSE(view.captureFailed());
        };
        std::vector<uint8_t> before, after;
        frame(before);
        frame(before);

        const uint32_t window = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
        pushWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
        view.pollEvents(lifecycle);
        EXPECT_TRUE(engine.isSuspended());
        EXPECT_FALSE(view.isAnimationStarted());
        pushWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
        pushWindowEvent(window, SDL_WINDOWEVENT_RESTORED);
        pushWindowEvent(window, SDL_WINDOWEVENT_RESTORED);
        pushWindowEvent(window, SDL_WINDOWEVENT_FOCUS_GAINED);
        frame(after);
        EXPECT_FALSE(engine.isSuspended());
        EXPECT_EQ(suspends, 1);
        EXPECT_EQ(resumes, 1);
        EXPECT_TRUE(before == after) << "the frame after restore differs from the one before";
        engine.removeCallbacks(&suspends);
        engine.removeCallbacks(&resumes);
        lifecycle.terminate();
        fw::driveEngineClock(nullptr);
    }
    engine::gl::setFunctions(&engine::gl::nullFunctions());
}

// A window on a software rasterizer swaps each frame only as the next one starts
// drawing, so that the frame rasters meanwhile: for a delegate that waits for it
// itself, after that frame's own work; for any other, before it draws; and before
// the view idles or the context goes. Every present is swapped, once.
TEST(WindowPresent, ASoftwareWindowSwapsEachFrameAsTheNextStartsDrawingAndShowsEveryOne) {
    if (ranInChildUnderXvfb()) return;
    ScratchDir dir;
    const std::string home = "--home-dir=" + dir.path;
    const char* argv[] = {"kirvolt", "--bundle-dir=" ENGINE_SAMPLE_BUNDLE_DIR, home.c_str(), nullptr};
    int argc = 3;
    platform::LaunchOptions options;
    ASSERT_TRUE(app::parseCommandLine(argc, const_cast<char**>(argv), "kirvolt", options));
    // Kept to the end of the process, as the application keeps it (see above).
    static platform::GLView& view = *new platform::GLView;
    ASSERT_TRUE(view.open(options)) << view.error();
    auto* layer = dynamic_cast<platform::WindowGLLayer*>(view.layer());
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(layer->defersSwaps()) << "Xvfb's GL is Mesa's software rasterizer";
    engine::gl::Functions functions;
    engine::gl::loadFunctions(functions);
    engine::gl::setFunctions(&functions);

    struct Delegate : platform::GLViewDelegate {
        platform::WindowGLLayer* layer = nullptr;
        bool waits = false;
        bool pendingThroughWork = false;
        void renderFrame(platform::GLView& view, double) override {
            // A game's scripts and records run here, before its first GL command.
            pendingThroughWork = layer->swapPending();
            if (waits) view.waitForFrameBefore();
            ENGINE_GL(glClearColor, 0.0f, 1.0f, 0.0f, 1.0f);
            ENGINE_GL(glClear, GL_COLOR_BUFFER_BIT);
        }
        bool waitsForFrameBefore() const override { return waits; }
    } delegate;
    delegate.layer = layer;
    view.pushDelegate(&delegate);
    const uint64_t shown = layer->swapsShown(), presented = view.presentedFrames();

    view.drawView();
    EXPECT_TRUE(layer->swapPending()) << "the present only flushed";
    EXPECT_EQ(layer->swapsShown(), shown);

    delegate.waits = true;
    view.drawView();
    EXPECT_TRUE(delegate.pendingThroughWork) << "a delegate that waits itself has the frame before in flight";
    EXPECT_EQ(layer->swapsShown(), shown + 1);

    delegate.waits = false;
    view.drawView();
    EXPECT_FALSE(delegate.pendingThroughWork) << "any other delegate draws after the swap";
    EXPECT_EQ(layer->swapsShown(), shown + 2);

    view.waitForEvents(0.001);
    EXPECT_FALSE(layer->swapPending()) << "an idle view shows its last frame";
    EXPECT_EQ(layer->swapsShown(), shown + 3);

    view.drawView();
    view.popDelegate();
    layer->destroyContext();
    EXPECT_EQ(layer->swapsShown(), shown + 4) << "the last frame is shown before its context goes";
    EXPECT_EQ(view.presentedFrames(), presented + 4);
    engine::gl::setFunctions(&engine::gl::nullFunctions());
}

// ---- The debug-variables screen in the sample scene (kirvolt --debug-vars, F12) ----

// The light style's colours the screen is drawn in, read from ImGui itself.
ImVec4 lightStyleColor(ImGuiCol which) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGui::StyleColorsLight();
    const ImVec4 color = ImGui::GetStyle().Colors[which];
    ImGui::SetCurrentContext(previous);
    ImGui::DestroyContext(context);
    return color;
}

// `c` drawn with its alpha over `under`.
engine::Color<float> over(const ImVec4& c, const ImVec4& under) {
    auto mix = [&](float a, float b) { return a * c.w + b * (1 - c.w); };
    return {mix(c.x, under.x), mix(c.y, under.y), mix(c.z, under.z), 1};
}

bool near(const Picture& p, int x, int y, const engine::Color<float>& c, int tolerance = 3) {
    const uint8_t* px = p.at(x, y);
    return std::abs(px[0] - channel(c.r)) <= tolerance && std::abs(px[1] - channel(c.g)) <= tolerance &&
           std::abs(px[2] - channel(c.b)) <= tolerance;
}

// A run with recorded keys: F12 pressed and released at frame 2, and
// again at frame 4 when `twice`.
ProcessRun runWithF12(const ScratchDir& dir, const std::string& flags, bool twice, const std::string& shot) {
    std::ofstream(dir.path + "/f12.txt") << "2 keydown F12\n2 keyup F12\n"
                                         << (twice ? "4 keydown F12\n4 keyup F12\n" : "");
    return runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=5 --input-replay=f12.txt --screenshot=" +
                                shot + " " + flags);
}

TEST(DebugVarsLaunch, F12ShowsTheScreenWithTheScriptsSectionAndTheGameScreens) {
    ScratchDir dir;
    ProcessRun run = runWithF12(dir, "--debug-vars", false, "open.png");
    ASSERT_EQ(run.status, 0) << run.output;
    Picture shot;
    ASSERT_TRUE(readPng(dir.path + "/open.png", shot));
    const ImVec4 background = lightStyleColor(ImGuiCol_WindowBg);
    const engine::Color<float> window{background.x, background.y, background.z, 1};
    // The window's background where the scene's sprites and list would be.
    for (auto [x, y] : {std::pair{160, 240}, {250, 150}, {30, 400}, {300, 250}})
        EXPECT_TRUE(near(shot, x, y, window)) << "no window background at " << x << "," << y;
    // Two section headers, one above the other: runs of the header colour down a
    // column, each with dark text pixels along it.
    const engine::Color<float> header = over(lightStyleColor(ImGuiCol_Header), background);
    std::vector<std::pair<int, int>> runs;
    for (int y = 20; y < 240; ++y) {
        if (!near(shot, 250, y, header)) continue;
        if (runs.empty() || runs.back().second != y - 1)
            runs.push_back({y, y});
        else
            runs.back().second = y;
    }
    ASSERT_EQ(runs.size(), 2u) << "section headers";
    for (auto [top, bottom] : runs) {
        int text = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = 20; x < 200; ++x)
                if (shot.at(x, y)[0] < 100 && shot.at(x, y)[1] < 100) ++text;
        EXPECT_GT(text, 40) << "no title text in the header at " << top;
    }
}

// F12 again closes the screen: the frame after is the scene's, as in a run that
// never opened it (the game's frames went on underneath). Without --debug-vars F12
// changes nothing at all.
TEST(DebugVarsLaunch, F12AgainClosesTheScreenAndWithoutTheFlagF12DoesNothing) {
    ScratchDir dir;
    ProcessRun plain = runHeadless(dir, "--headless --fixed-step=0.0166666667 --frames=5 --screenshot=plain.png");
    ASSERT_EQ(plain.status, 0) << plain.output;
    ProcessRun closed = runWithF12(dir, "--debug-vars", true, "closed.png");
    ASSERT_EQ(closed.status, 0) << closed.output;
    ProcessRun ignored = runWithF12(dir, "", false, "ignored.png");
    ASSERT_EQ(ignored.status, 0) << ignored.output;
    Picture expected, afterClose, withoutFlag;
    ASSERT_TRUE(readPng(dir.path + "/plain.png", expected));
    ASSERT_TRUE(readPng(dir.path + "/closed.png", afterClose));
    ASSERT_TRUE(readPng(dir.path + "/ignored.png", withoutFlag));
    expectColor(afterClose, 160, 240, {1, 1, 1, 1});
    expectColor(afterClose, 24, 477, kClearColor);
    EXPECT_TRUE(afterClose.rgba == expected.rgba) << "the frame after closing differs from the scene's";
    EXPECT_TRUE(withoutFlag.rgba == expected.rgba) << "F12 changed the frame without --debug-vars";
}

// While the screen shows, recorded touches are its pointer: a tap on Done closes it,
// and the game sees no touch.
TEST(DebugVarsLaunch, ARecordedTapOnDoneClosesTheScreenAndTheGameSeesNoTouch) {
    ScratchDir dir;
    std::ofstream(dir.path + "/done.txt") << "2 keydown F12\n2 keyup F12\n3 begin 5 295 36\n4 end 5 295 36\n";
    const std::string flags = "--headless --fixed-step=0.0166666667 --frames=6 ";
    ProcessRun tapped = runHeadless(dir, flags + "--debug-vars --input-replay=done.txt --screenshot=tapped.png");
    ASSERT_EQ(tapped.status, 0) << tapped.output;
    EXPECT_EQ(countOf(tapped.output, "Input - Touch"), 0u) << tapped.output;
    ProcessRun plain = runHeadless(dir, flags + "--screenshot=plain.png");
    ASSERT_EQ(plain.status, 0) << plain.output;
    Picture afterTap, expected;
    ASSERT_TRUE(readPng(dir.path + "/tapped.png", afterTap));
    ASSERT_TRUE(readPng(dir.path + "/plain.png", expected));
    EXPECT_TRUE(afterTap.rgba == expected.rgba) << "the screen is still there after the tap on Done";
}

TEST(DebugVarsLaunch, TheFlagTakesNoValueAndBadKeyLinesAreNamed) {
    ScratchDir dir;
    std::ofstream(dir.path + "/unknown.txt") << "1 keydown F12\n2 keydown NoSuchKey\n";
    std::ofstream(dir.path + "/bare.txt") << "\n3 keyup   \n";
    expectEachRunSays(
        dir,
        {
            {"--debug-vars=1", 2, "bad launch option \"--debug-vars=1\": --debug-vars takes no value"},
            {"--frames=2 --input-replay=unknown.txt", 1,
             "kirvolt: --input-replay: unknown.txt:2: unknown key \"NoSuchKey\""},
            {"--frames=2 --input-replay=bare.txt", 1, "kirvolt: --input-replay: bare.txt:2: expected FRAME keyup NAME"},
        });
    ProcessRun help = runHeadless(dir, "--help");
    EXPECT_NE(help.output.find("--debug-vars "), std::string::npos) << help.output;

    // Names SDL knows, with spaces too; the code is SDL's.
    std::vector<app::ReplayEvent> events;
    std::string error;
    ASSERT_TRUE(app::parseInputReplay("1 keydown F12\n1 keyup Keypad Enter \n2 keydown a\n", "k.txt", events, error))
        << error;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, app::ReplayEvent::KeyDown);
    EXPECT_EQ(events[0].key, SDLK_F12);
    EXPECT_EQ(events[1].kind, app::ReplayEvent::KeyUp);
    EXPECT_EQ(events[1].key, SDLK_KP_ENTER);
    EXPECT_EQ(events[2].key, SDLK_a);
    EXPECT_FALSE(events[0].isTouch());
}

}  // namespace

namespace {

// Pixels near the fountain's particle colour (1, 0.95, 0.3) within a box.
int particlePixels(const Picture& p, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* px = p.at(x, y);
            if (px[0] > 225 && px[1] > 215 && px[2] < 130) ++count;
        }
    return count;
}

// The sample world's frame `frames` (one 1/60 s step each, seed 1) on ES 1.1 and on
// ES 2.0: each run ends well, on its pipeline, with no script error and no physics
// call refused.
void sampleWorldOnBothPipelines(int frames, Picture& fixedFunction, Picture& shaders) {
    ScratchDir dir;
    const std::string flags =
        "--module=world_sample --headless --frames=" + std::to_string(frames) + " --fixed-step=0.0166666667 --seed=1 ";
    for (const auto& [pipeline, picture] : {std::pair{"1", &fixedFunction}, {"2", &shaders}}) {
        const std::string name = std::string("es") + pipeline + ".png";
        ProcessRun run = runHeadless(dir, flags + "--gles=" + pipeline + " --screenshot=" + name);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("OpenGL ES ") + pipeline), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Box2D "), std::string::npos) << "a refused physics call: " << run.output;
        ASSERT_TRUE(readPng(dir.path + "/" + name, *picture));
    }
}

// Where the sample world's two skinned arms are drawn, which ES 1.1 does not skin:
// the animated one standing at screen x 280, the ragdoll falling into the
// container's lower left corner.
constexpr Box kAnimatedArmBox{250, 290, 310, 400};
constexpr Box kRagdollArmBox{0, 360, 130, 470};

// The sample world ("world_sample.lua") after one second of its fixed step: the
// sky at the corners, each sprite of the row in its colour at its centre, the
// fountain's particles above its foot, and the same frame on either pipeline.
TEST(WorldSceneBasics, TheSampleWorldAfterOneSecond) {
    Picture fixedFunction, shaders;
    ASSERT_NO_FATAL_FAILURE(sampleWorldOnBothPipelines(60, fixedFunction, shaders));
    ASSERT_EQ(fixedFunction.width, 320);
    ASSERT_EQ(fixedFunction.height, 480);
    for (const Picture* shot : {&fixedFunction, &shaders}) {
        SCOPED_TRACE(shot == &fixedFunction ? "ES 1.1" : "ES 2.0");
        const engine::Color<float> sky{0.53f, 0.81f, 0.92f, 1};
        for (const auto& [x, y] : {std::pair{1, 1}, {318, 1}, {1, 478}, {318, 478}}) expectColor(*shot, x, y, sky);
        // The row at screen y 140, centres 64 points apart from x 64.
        const engine::Color<float> sprites[] = {
            {0.9f, 0.15f, 0.15f, 1}, {0.15f, 0.75f, 0.2f, 1}, {0.2f, 0.3f, 0.9f, 1}, {0.7f, 0.2f, 0.8f, 1}};
        for (int i = 0; i < 4; ++i) expectColor(*shot, 64 + 64 * i, 140, sprites[i]);
        // The foot is at screen (160, 400); particles rise about 100 points above it,
        // and none fall far to the sides or below it.
        EXPECT_GE(particlePixels(*shot, 110, 280, 210, 400), 40);
        EXPECT_EQ(particlePixels(*shot, 0, 410, 320, 480), 0);
        EXPECT_EQ(particlePixels(*shot, 0, 0, 320, 200), 0);
    }
    // ES 1.1 does not skin: the ragdoll arm falling at the left shows on ES 2.0 only.
    EXPECT_TRUE(withinCrossPipelineTolerance(shaders, fixedFunction, {kRagdollArmBox}));
}

// The sample world's task sprite (32 points, screen y 220): a script-built sequence
// moves it from screen x 40 to 280, tints it orange and then calls back, which
// leaves a teal marker where it started. A fifth of a second in, it is white and
// still on its way, and no marker is there; after a second it has all happened.
TEST(LuaWorldTasksScene, TheTaskSpriteMovesTintsAndReports) {
    ScratchDir dir;
    const engine::Color<float> sky{0.53f, 0.81f, 0.92f, 1};
    const engine::Color<float> tint{1, 0.5f, 0, 1};
    const engine::Color<float> marker{0.1f, 0.4f, 0.45f, 1};
    const struct {
        int frames;
        std::vector<std::pair<int, engine::Color<float>>> probes;  // x at screen y 220
    } rows[] = {
        {12, {{40, sky}, {280, sky}}},
        {60, {{40, marker}, {160, sky}, {280, tint}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frames);
        const std::string name = "tasks" + std::to_string(row.frames) + ".png";
        ProcessRun run = runHeadless(dir,
                                     "--module=world_sample --headless --fixed-step=0.0166666667 --seed=1 "
                                     "--gles=2 --frames=" +
                                         std::to_string(row.frames) + " --screenshot=" + name);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/" + name, shot));
        for (const auto& [x, color] : row.probes) expectColor(shot, x, 220, color);
        if (row.frames == 12) {
            // On its way, untinted: somewhere between its ends.
            int whiteColumns = 0;
            for (int x = 60; x < 260; ++x) {
                const uint8_t* px = shot.at(x, 220);
                if (px[0] > 250 && px[1] > 250 && px[2] > 250) ++whiteColumns;
            }
            EXPECT_EQ(whiteColumns, 32);
        }
    }
}

// Pixels of the sample world's falling bodies (orange boxes, magenta balls) in the
// rectangle [x0, x1) x [y0, y1).
int bodyPixels(const Picture& p, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* px = p.at(x, y);
            const bool box = px[0] > 230 && px[1] > 110 && px[1] < 170 && px[2] < 60;
            const bool ball = px[0] > 195 && px[0] < 240 && px[1] < 80 && px[2] > 125 && px[2] < 180;
            if (box || ball) ++count;
        }
    return count;
}

// The sample world after three seconds: the boxes and balls dropped from above the
// top have landed in the container (its floor at screen y 460), none is left in
// the top band, and the sensor zone on the floor has turned its indicator green,
// on either pipeline.
TEST(PhysicsScene, TheBodiesLieInTheContainerAfterThreeSeconds) {
    ScratchDir dir;
    const std::string flags = "--module=world_sample --headless --frames=180 --fixed-step=0.0166666667 --seed=1 ";
    for (const char* pipeline : {"1", "2"}) {
        SCOPED_TRACE(std::string("ES ") + pipeline);
        const std::string name = std::string("es") + pipeline + ".png";
        ProcessRun run = runHeadless(dir, flags + "--gles=" + pipeline + " --screenshot=" + name);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
        Picture shot;
        ASSERT_TRUE(readPng(dir.path + "/" + name, shot));
        ASSERT_EQ(shot.height, 480);
        // Twenty bodies of 16 points: most of their area shows above the floor.
        EXPECT_GE(bodyPixels(shot, 16, 380, 304, 460), 2000);
        EXPECT_EQ(bodyPixels(shot, 0, 0, 320, 100), 0);
        EXPECT_EQ(bodyPixels(shot, 0, 470, 320, 480), 0) << "nothing fell through the floor";
        expectColor(shot, 290, 40, {0.1f, 0.8f, 0.2f, 1});
    }
}

// Run as a script file with --script-arg=physics_debug, the sample world draws the
// Box2D world's debug geometry, in Box2D's own units around the origin (the middle
// of the screen, the container's floor just below it); without it that place shows
// the sky while the bodies are high and the task sprite has passed.
TEST(PhysicsScene, TheDebugDrawingIsBehindAScriptArgument) {
    ScratchDir dir;
    const std::string flags = std::string("--script=") + WORLD_SAMPLE_SCRIPT +
                              " --headless --frames=20 --fixed-step=0.0166666667 --seed=1 --gles=2 ";
    const engine::Color<float> sky{0.53f, 0.81f, 0.92f, 1};
    const auto skyPixels = [&sky](const Picture& p) {
        int count = 0;
        for (int y = 240; y < 256; ++y)
            for (int x = 145; x < 175; ++x) {
                const uint8_t* px = p.at(x, y);
                if (std::abs(px[0] - kirvolt_test::channel(sky.r)) <= 2 &&
                    std::abs(px[1] - kirvolt_test::channel(sky.g)) <= 2 &&
                    std::abs(px[2] - kirvolt_test::channel(sky.b)) <= 2)
                    ++count;
            }
        return count;
    };
    Picture plain, debug;
    for (const auto& [arg, picture] : {std::pair{"", &plain}, {"--script-arg=physics_debug ", &debug}}) {
        ProcessRun run = runHeadless(dir, flags + arg + "--screenshot=shot.png");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
        ASSERT_TRUE(readPng(dir.path + "/shot.png", *picture));
    }
    EXPECT_EQ(skyPixels(plain), 16 * 30);
    EXPECT_LT(skyPixels(debug), 16 * 30 - 20);
}

// Pixels within `tolerance` of `c` in the rectangle [x0, x1) x [y0, y1).
int pixelsOf(const Picture& p, const engine::Color<float>& c, int tolerance, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* px = p.at(x, y);
            if (std::abs(px[0] - channel(c.r)) <= tolerance && std::abs(px[1] - channel(c.g)) <= tolerance &&
                std::abs(px[2] - channel(c.b)) <= tolerance)
                ++count;
        }
    return count;
}

// The complete sample world after five seconds: the sky, the sprite row and the
// fountain, the task sprite's marker, the bodies resting in the container, the
// bridge broken by the heavy crate (no plank left across the middle) with its
// indicator lit red by the "JointBroke" callback, the ragdoll arm lying on the
// container's floor at the left, and the animated arm standing with its hand and
// elbow marker. The ES 1.1 frame matches everywhere outside the two skinned arms,
// which it does not skin.
TEST(WorldShowcase, TheCompleteSampleWorldAfterFiveSeconds) {
    Picture fixedFunction, shaders;
    ASSERT_NO_FATAL_FAILURE(sampleWorldOnBothPipelines(300, fixedFunction, shaders));
    ASSERT_EQ(shaders.width, 320);
    ASSERT_EQ(shaders.height, 480);
    const Picture& shot = shaders;
    const engine::Color<float> sky{0.53f, 0.81f, 0.92f, 1};
    for (const auto& [x, y] : {std::pair{1, 1}, {318, 1}, {1, 478}, {318, 478}}) expectColor(shot, x, y, sky);
    const engine::Color<float> sprites[] = {
        {0.9f, 0.15f, 0.15f, 1}, {0.15f, 0.75f, 0.2f, 1}, {0.2f, 0.3f, 0.9f, 1}, {0.7f, 0.2f, 0.8f, 1}};
    for (int i = 0; i < 4; ++i) expectColor(shot, 64 + 64 * i, 140, sprites[i]);
    EXPECT_GE(particlePixels(shot, 110, 280, 210, 400), 40);
    expectColor(shot, 40, 220, {0.1f, 0.4f, 0.45f, 1});
    expectColor(shot, 280, 220, {1, 0.5f, 0, 1});
    // The bodies rest in the container, the sensor's light is green.
    EXPECT_GE(bodyPixels(shot, 16, 380, 304, 460), 2000);
    EXPECT_EQ(bodyPixels(shot, 0, 0, 320, 100), 0);
    expectColor(shot, 290, 40, {0.1f, 0.8f, 0.2f, 1});
    // The bridge: broken, its halves hanging by the walls, its light red.
    const engine::Color<float> plank{0.55f, 0.4f, 0.25f, 1};
    EXPECT_EQ(pixelsOf(shot, plank, 6, 60, 280, 260, 400), 0);
    EXPECT_GE(pixelsOf(shot, plank, 6, 0, 290, 40, 460) + pixelsOf(shot, plank, 6, 280, 290, 320, 460), 200);
    expectColor(shot, 30, 40, {0.9f, 0.1f, 0.1f, 1});
    // The ragdoll arm lies on the floor at the left (its floor at screen y 460),
    // partly under the bodies: seen there and nowhere higher.
    const engine::Color<float> ragdoll{0.2f, 0.35f, 0.85f, 1};
    EXPECT_GE(pixelsOf(shot, ragdoll, 6, 0, 420, 130, 462), 200);
    EXPECT_EQ(pixelsOf(shot, ragdoll, 6, 0, 0, 320, 420), 0);
    // The animated arm stands at screen x 280 with its hand at the top and the
    // marker on its elbow.
    const engine::Color<float> arm{0.85f, 0.35f, 0.1f, 1};
    expectColor(shot, 279, 336, arm);
    expectColor(shot, 279, 370, arm);
    expectColor(shot, 280, 350, {0.1f, 0.1f, 0.1f, 1});

    // Outside the two arms' boxes, ES 1.1 shows the same frame.
    EXPECT_EQ(pixelsOutside(shot, fixedFunction, 3, {kAnimatedArmBox, kRagdollArmBox}), 0);
}

// A module that cannot stand in for "engine" ends the run naming it, as a script
// file does; a module and a script file together are refused with the usage.
TEST(WorldSceneBasics, AModuleThatDoesNotBindIsNamed) {
    ScratchDir dir;
    expectEachRunSays(
        dir,
        {
            {"--module=nosuch", 1, "kirvolt: nosuch: the module cannot be loaded: module 'nosuch' not found"},
            {"--module=game_classes", 1, "kirvolt: game_classes: the module has no \"bindEngine\""},
            {"--module=world_sample --script=scene.lua", 2,
             "bad launch options: --module= cannot be combined with --script=\nusage: "},
            {"--module=../engine", 2, "bad launch option \"--module=../engine\": expected --module=NAME"},
        },
        "--headless --frames=2 ");
}

// A script's finalizer that loops, found when the state closes at the run's end:
// the close ran outside any script entry and hung the process at full CPU for
// good, and an interrupt then was taken by no one.
constexpr char kLoopingFinalizerScript[] = R"lua(
local function created(self, engine)
    KEEP = newproxy(true)
    getmetatable(KEEP).__gc = function() while true do end end
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";

TEST(AppFinalizerAtExit, ALoopingFinalizerIsStoppedByTheDeadlineAndTheRunEnds) {
    ScratchDir dir;
    std::ofstream(dir.path + "/loop.lua") << kLoopingFinalizerScript;
    const ProcessRun run = runHeadless(dir, "--headless --frames=5 --script=loop.lua");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("script timeout"), std::string::npos) << run.output;
    EXPECT_LT(run.output.find("application will terminate"), run.output.find("script timeout")) << run.output;
}

// A finalizer that makes the next proxy and collects, from a tick and from a proxy
// kept to the run's end: each level ran on a thread of its own that counted Lua's
// nested native calls from 0, and the run died of the native stack (status 139).
constexpr char kCollectingFinalizersScript[] = R"lua(
local function chain()
    local p = newproxy(true)
    getmetatable(p).__gc = function() chain() collectgarbage() end
end
local ticks = 0
local function created(self, engine)
    KEEP = newproxy(true)
    getmetatable(KEEP).__gc = function() chain() collectgarbage() end
    engine:getRoot():spawn(Game()).lua = {tick = function()
        ticks = ticks + 1
        if ticks == 2 then chain() collectgarbage() end
    end}
end
return {bindEngine = function(engine) engine.lua = {created = created} end}
)lua";

TEST(AppNestedCollections, FinalizersThatCollectEndWithOneOverflowEachAndTheRunEnds) {
    ScratchDir dir;
    std::ofstream(dir.path + "/chain.lua") << kCollectingFinalizersScript;
    const ProcessRun run = runHeadless(dir, "--headless --frames=5 --script=chain.lua");
    EXPECT_EQ(run.status, 0) << run.output;
    // One from the tick, one as the run ends.
    size_t reports = 0;
    for (size_t at = run.output.find("C stack overflow"); at != std::string::npos;
         at = run.output.find("C stack overflow", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << run.output;
    EXPECT_LT(run.output.find("application will terminate"), run.output.rfind("C stack overflow")) << run.output;
    EXPECT_EQ(run.output.find("script timeout"), std::string::npos) << run.output;
}

// Finalizer chains whose every level passes through the engine: a finalizer that
// dispatches a bridge event whose callback makes the next proxy and collects, or
// sends to the world whose handler does. Each callback ran on a thread of its own
// that counted nested native calls from the main thread's count, far below, so no
// level met Lua's bound and the run died of the native stack (status 139).
constexpr char kChainThroughTheEngineScript[] = R"lua(
local through = ...
local ticks = 0
local function mk()
    local p = newproxy(true)
    getmetatable(p).__gc = function()
        if through == "bridge" then
            local c = GameEventContext("show_gameplay_interstitial")
            c.parameters = {callback = function() mk() collectgarbage() end}
            GameBridge.instance():dispatchGameEvent(c)
        else
            W:sendMessage({})
        end
    end
end
return {bindEngine = function(engine) engine.lua = {created = function(self, e)
    W = e:getRoot():spawn(BasicWorld())
    W.lua = {
        receiveMessage = function() mk() collectgarbage() end,
        tick = function()
            ticks = ticks + 1
            if ticks == 5 then mk() collectgarbage() dbg.print("the tick went on") end
            if ticks == 20 then dbg.print("tick 20 ran") end
        end,
    }
end} end}
)lua";

TEST(AppNestedCollections, ChainsThroughTheBridgeAndTheWorldEndTheirTickWithOneOverflow) {
    for (const char* through : {"bridge", "world"}) {
        SCOPED_TRACE(through);
        ScratchDir dir;
        std::ofstream(dir.path + "/chain.lua") << kChainThroughTheEngineScript;
        const ProcessRun run = runHeadless(
            dir, std::string("--headless --ads=off --frames=40 --script=chain.lua --script-arg=") + through);
        EXPECT_EQ(run.status, 0) << run.output;
        size_t reports = 0;
        for (size_t at = run.output.find("C stack overflow"); at != std::string::npos;
             at = run.output.find("C stack overflow", at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << run.output;
        // Named where the tick stopped.
        const size_t at = run.output.find("C stack overflow");
        if (at != std::string::npos) {
            EXPECT_EQ(run.output.compare(run.output.rfind('\n', at) + 1, 10, "chain.lua:"), 0) << run.output;
        }
        EXPECT_EQ(run.output.find("the tick went on"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("tick 20 ran"), std::string::npos) << run.output;
    }
}

// As the run ends, a kept proxy's finalizer dispatches a context made before, whose
// callback (called at once with the ads off) collects: the close had every block
// pending finalization, so that collection deleted the context in the middle of its
// dispatch, which then wrote into it (a use after free the sanitizer reported, exit
// status 1).
constexpr char kDispatchAtTheCloseScript[] = R"lua(
return {bindEngine = function(engine) engine.lua = {created = function(self, e)
    CTX = GameEventContext("show_gameplay_interstitial")
    KEEP = newproxy(true)
    getmetatable(KEEP).__gc = function()
        CTX.parameters = {callback = function() collectgarbage() end}
        GameBridge.instance():dispatchGameEvent(CTX)
        dbg.print("dispatched at close")
    end
end} end}
)lua";

TEST(AppCloseMakesNothing, AContextDispatchedAtTheCloseLivesThroughItsCallbacksCollection) {
    ScratchDir dir;
    std::ofstream(dir.path + "/close.lua") << kDispatchAtTheCloseScript;
    const ProcessRun run = runHeadless(dir, "--headless --ads=off --frames=3 --script=close.lua");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("dispatched at close"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
}

// An interrupt during the shutdown ends the process at once, before the finalizer's
// deadline (ten seconds) would.
TEST(AppFinalizerAtExit, AnInterruptDuringTheShutdownEndsTheProcessAtOnce) {
    ScratchDir dir;
    std::ofstream(dir.path + "/loop.lua") << kLoopingFinalizerScript;
    const ProcessRun run =
        runCommand("cd '" + dir.path +
                   "' || exit 1; env -u DISPLAY -u WAYLAND_DISPLAY '" KIRVOLT_EXE
                   "' --home-dir=home --headless --frames=5 --script=loop.lua > run.log 2>&1 & pid=$!; "
                   "for i in $(seq 1 1200); do grep -q 'will terminate' run.log && break; sleep 0.05; done; "
                   "kill -TERM $pid; wait $pid; echo \"ended with $?\"; cat run.log");
    EXPECT_NE(run.output.find("application will terminate"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ended with 143"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("kirvolt: interrupted during the shutdown; ending now"), std::string::npos) << run.output;
}

}  // namespace
