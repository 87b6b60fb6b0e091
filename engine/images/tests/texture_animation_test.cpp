/*
 * Checks how animation texts are read into shared frame and key-frame data, how a play head steps
 * through that data, and how the resource manager hands out heads. The parsing and playback tests
 * build JSON text, parse it through dataFrom and set a head on the result, while the loading tests
 * store files through a fixture and go through Resources. A head is driven by reset, update, pause
 * and resume and read back through getState and getFrame. The state's key_frame indexes the
 * current animation's key frames, while getFrame indexes the data's frame list, so the two numbers
 * often differ.
 */
#include "engine/images/texture_animation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/images/tests/texture_data_fixture.h"
#include "engine/images/texture_data_private.h"
#include "engine/resources/resources.h"

namespace {

using engine::AnimatedTextureData;
using engine::TextureAnimation;
using engine::URI;
using engine::testing::LogCapture;

// Frames a, b, c; "walk" loops over a 0.1 s, b 0.2 s; "die" plays a, b, c once.
const char* kWalk = R"({
    "frames": [
        {"name": "a", "offset": {"x": 0, "y": 0.5}, "size": {"x": 0.25, "y": 0.5}},
        {"name": "b", "offset": {"x": 0.25, "y": 0.5}, "size": {"x": 0.25, "y": 0.5}},
        {"name": "c", "offset": {"x": 0.5, "y": 0}, "size": {"x": 0.5, "y": 0.5}}
    ],
    "animations": [
        {"name": "walk", "key_frames": [{"frame": "a", "duration": 0.1}, {"frame": "b", "duration": 0.2}]},
        {"name": "die", "loops": false,
         "key_frames": [{"frame": "c", "duration": 0.5}, {"frame": "b", "duration": 0.5},
                        {"frame": "a", "duration": 1}]}
    ]
})";

// The parser fills the data's own vectors directly. A refused text is reported but does not end
// the test, because the helper has to return a value, so a test that indexes into the result
// should assert the sizes first.
std::shared_ptr<AnimatedTextureData> dataFrom(const std::string& text) {
    auto data = std::make_shared<AnimatedTextureData>(&engine::AnimatedTextureDataLoader::instance(), URI());
    LogCapture log;
    EXPECT_TRUE(engine::detail::parseAnimation(text, URI("data://test.animation"), data->frames, data->animations))
        << log.joined();
    return data;
}

// An animation file with one animation over frames named f0, f1, ... with these
// durations (JSON number texts).
std::string animationOf(const std::vector<std::string>& durations, bool loops) {
    // Key frame i shows frame i, so tests on this data can compare key-frame and frame numbers
    // directly. Durations are pasted in unquoted, which lets a caller choose the spelling, such as
    // 3e38. For 0.1 and 0.2 the frames are f0 and f1, and the key frames pair f0 with 0.1 and f1
    // with 0.2.
    std::string frames, keys;
    for (size_t i = 0; i < durations.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        frames += std::string(i ? ", " : "") + R"({"name": ")" + name + "\"}";
        keys += std::string(i ? ", " : "") + R"({"frame": ")" + name + R"(", "duration": )" + durations[i] + "}";
    }
    return R"({"frames": [)" + frames + R"(], "animations": [{"name": "x", "loops": )" + (loops ? "true" : "false") +
           R"(, "key_frames": [)" + keys + "]}]}";
}

// The timer is the time the key frame has left, counting down to zero, not the time it has been
// shown.
TextureAnimation::State stateOf(const std::string& animation, uint32_t keyFrame, float timer, bool paused) {
    TextureAnimation::State s;
    s.animation = animation;
    s.key_frame = keyFrame;
    s.timer = timer;
    s.paused = paused;
    return s;
}

// ---------------------------------------------------------------------------------
// The file

TEST(AnimationFile, ReadsFramesAnimationsAndResolvesKeyFrames) {
    auto data = dataFrom(kWalk);
    ASSERT_EQ(data->frames.size(), 3u);
    const AnimatedTextureData::Frame& b = data->frames[1];
    EXPECT_EQ(b.name, "b");
    // Scale sits in m[0] and m[5], translation in m[3] and m[7]: frame b has size (0.25, 0.5) and
    // offset (0.25, 0.5). These fractions are exact in binary, so the matrices can be compared for
    // equality. Note that m[11] is 1 here, unlike in the matrices of atlas entries.
    engine::Matrix4 expected;
    expected.m[0] = 0.25f;
    expected.m[3] = 0.25f;
    expected.m[5] = 0.5f;
    expected.m[7] = 0.5f;
    expected.m[10] = expected.m[11] = expected.m[15] = 1.0f;
    EXPECT_EQ(b.matrix, expected);

    ASSERT_EQ(data->animations.size(), 2u);
    EXPECT_TRUE(data->animations[0].loops);
    EXPECT_FALSE(data->animations[1].loops);
    // The file lists die as c, b, a, the reverse of the frame list, so the resolved indices must
    // be 2, 1, 0. An index copied from the key frame's own position would fail here.
    const auto& die = data->animations[1].keyFrames;
    ASSERT_EQ(die.size(), 3u);
    EXPECT_EQ(die[0].frame, 2u);
    EXPECT_EQ(die[0].frameName, "c");
    EXPECT_EQ(die[2].frame, 0u);
    EXPECT_EQ(die[2].duration, 1.0f);
}

TEST(AnimationFile, TypeToleranceKeepsValidFiles) {
    // Entries that are a number, a string or an array are skipped in both lists. Inside an object,
    // a member of the wrong type falls back instead of failing the file: the offset "far" reads as
    // (0, 0), a string number as 0 and true as 1.
    auto data = dataFrom(R"({
        "frames": [7, "x", {"name": "a", "offset": "far", "size": {"x": true, "y": "1"}}, [1]],
        "animations": [
            {"name": "n", "loops": 0,
             "key_frames": [3, {"frame": "a", "duration": "2"}, {"frame": "a", "duration": true}]},
            {"name": "m", "loops": false, "key_frames": [{"frame": "a", "duration": 1e38}]}
        ]
    })");
    ASSERT_EQ(data->frames.size(), 1u);
    EXPECT_EQ(data->frames[0].offset, (engine::Vector2<float>{0, 0}));
    EXPECT_EQ(data->frames[0].size, (engine::Vector2<float>{1, 0}));
    ASSERT_EQ(data->animations.size(), 2u);
    EXPECT_TRUE(data->animations[0].loops) << "only a JSON boolean counts";
    ASSERT_EQ(data->animations[0].keyFrames.size(), 2u);
    EXPECT_EQ(data->animations[0].keyFrames[0].duration, 0.0f);
    EXPECT_EQ(data->animations[0].keyFrames[1].duration, 1.0f);
    // 1e38 is still below the largest float, about 3.4e38, so it has to come through unchanged.
    EXPECT_EQ(data->animations[1].keyFrames[0].duration, 1e38f);
}

// The text is refused with exactly one log line, `message`, and nothing half-read is
// handed out.
void expectRefused(const std::string& text, const std::string& message) {
    SCOPED_TRACE(message);
    std::vector<AnimatedTextureData::Frame> frames;
    std::vector<AnimatedTextureData::Animation> animations;
    LogCapture log;
    EXPECT_FALSE(engine::detail::parseAnimation(text, URI("data://bad.animation"), frames, animations));
    // Asserting the count first keeps the next line from indexing an empty list. The assertion
    // leaves only this helper, so a caller's loop still goes on to its remaining rows.
    ASSERT_EQ(log.lines().size(), 1u) << log.joined();
    EXPECT_EQ(log.lines()[0], message);
    EXPECT_TRUE(frames.empty() && animations.empty()) << "nothing half-read is handed out";
}

TEST(AnimationFile, InvalidFilesFailWithTheirMessage) {
    const std::string frames = R"("frames": [{"name": "a"}, {"name": "b"}])";
    // Several rows also fix the order of the checks. The second "x" has no key frames either, yet
    // the duplicate name is what gets reported. A null frame is not skipped as a number would be:
    // it counts as a frame without a name. A top-level array or null gives the same message as
    // broken JSON.
    struct Row {
        std::string text;
        const char* message;
    } rows[] = {
        {"{", "animated texture json error: parsing failed!"},
        {"[]", "animated texture json error: parsing failed!"},
        {"null", "animated texture json error: parsing failed!"},
        {std::string(5000, '[') + std::string(5000, ']'), "animated texture json error: parsing failed!"},
        {"{}", "animated texture json error: at least one frame must exist!"},
        {R"({"frames": {"name": "a"}})", "animated texture json error: at least one frame must exist!"},
        {R"({"frames": [{"name": ""}]})", "animated texture json error: frame name cannot be an empty string!"},
        {R"({"frames": [null]})", "animated texture json error: frame name cannot be an empty string!"},
        {R"({"frames": [{"name": "a"}, {"name": "a"}],
             "animations": [{"name": "x", "key_frames": [{"frame": "a"}]}]})",
         "animated texture json error: duplicate frame 'a' found!"},
        {"{" + frames + "}", "animated texture json error: at least one animation must exist!"},
        {"{" + frames + R"(, "animations": [{"key_frames": [{"frame": "a"}]}]})",
         "animated texture json error: animation name cannot be an empty string!"},
        {"{" + frames + R"(, "animations": [{"name": "x", "key_frames": [{"frame": "a"}]}, {"name": "x"}]})",
         "animated texture json error: duplicate animation 'x' found!"},
        {"{" + frames + R"(, "animations": [{"name": "x"}]})",
         "animated texture json error: animation 'x' must have at least one keyframe!"},
        {"{" + frames + R"(, "animations": [{"name": "x", "key_frames": [{"frame": 1}]}]})",
         "animated texture json error: keyframe frame cannot be an empty string!"},
        {"{" + frames + R"(, "animations": [{"name": "x", "key_frames": [{"frame": "a"}, {"frame": "z"}]}]})",
         "animated texture json error: keyframe frame 'z' does not exist in frame list!"},
    };
    for (const Row& row : rows) expectRefused(row.text, row.message);
}

// ---------------------------------------------------------------------------------
// Playing

TEST(TextureAnimationPlay, StartsOnTheFirstKeyFrameWithItsFullDuration) {
    // No reset is made here: a new head picks the first animation in file order by itself and is
    // already running, with the whole 0.1 s of key frame a ahead of it.
    auto data = dataFrom(kWalk);
    TextureAnimation head(data, &engine::AnimatedTextureDataLoader::instance());
    const TextureAnimation::State s = head.getState();
    EXPECT_EQ(s.animation, "walk");
    EXPECT_EQ(s.key_frame, 0u);
    EXPECT_FLOAT_EQ(s.timer, 0.1f);
    EXPECT_FALSE(s.paused);
    EXPECT_EQ(head.getFrame(), 0u);
    EXPECT_EQ(head.getData(), data.get());
    // The head registers its data as a dependency, which is what keeps the data alive while the
    // head exists.
    EXPECT_TRUE(head.hasDependency(data.get()));
}

TEST(TextureAnimationPlay, Traces) {
    // Each step: the update, then the key frame, frame and timer it must leave.
    struct Step {
        float dt;
        uint32_t keyFrame, frame;
        float timer;
    };
    // In the first trace, 0.35 s uses up the 0.1 s left of a and the 0.2 s of b, and the remaining
    // 0.05 s comes off a's next 0.1 s. In the second, a timer that reaches exactly 0 still shows
    // its key frame; the switch to b comes with the following step, which leaves 0.2 - 0.01 = 0.19
    // s.
    struct Trace {
        const char* what;
        TextureAnimation::State start;
        std::vector<Step> steps;
    } traces[] = {
        {"looping: 0.35 s from the start wraps to key frame 0 with 0.05 s left",
         stateOf("walk", 0, 0.1f, false),
         {{0.35f, 0, 0, 0.05f}}},
        {"looping in small steps",
         stateOf("walk", 0, 0.1f, false),
         {{0.05f, 0, 0, 0.05f}, {0.05f, 0, 0, 0.0f}, {0.01f, 1, 1, 0.19f}, {0.2f, 0, 0, 0.09f}, {0.08f, 0, 0, 0.01f}}},
        {"not looping: stays on the last key frame",
         stateOf("die", 0, 0.5f, false),
         {{0.75f, 1, 1, 0.25f}, {10.0f, 2, 0, 0.25f}, {0.5f, 2, 0, 0.75f}}},
        {"zero and negative steps only set the frame",
         stateOf("die", 1, 0.3f, false),
         {{0.0f, 1, 1, 0.3f}, {-5.0f, 1, 1, 0.3f}, {std::nanf(""), 1, 1, 0.3f}}},
    };
    // In the "die" trace the timer keeps cycling on the last key frame. Of the 10 s step, 0.25 s
    // finishes key frame 1 and 9.75 s falls on the 1 s key frame 2, which is nine whole rounds and
    // 0.75 s, so 0.25 s is left. Another 0.5 s crosses that end and leaves 0.75 s.
    auto data = dataFrom(kWalk);
    for (const Trace& trace : traces) {
        SCOPED_TRACE(trace.what);
        // Each trace gets a new head, so a failure in one cannot shift the starting point of the
        // next. The data is shared, since playing does not change it.
        TextureAnimation head(data, nullptr);
        head.reset(trace.start);
        for (size_t i = 0; i < trace.steps.size(); ++i) {
            const Step& step = trace.steps[i];
            head.update(step.dt);
            const TextureAnimation::State s = head.getState();
            EXPECT_EQ(s.key_frame, step.keyFrame) << "step " << i;
            EXPECT_EQ(head.getFrame(), step.frame) << "step " << i;
            // The timers come from subtracting rounded decimals such as 0.1 and 0.05, so they are
            // compared with a tolerance while the indices must match exactly.
            EXPECT_NEAR(s.timer, step.timer, 1e-5) << "step " << i;
        }
    }
}

// A state may come from elsewhere and not fit the data, so reset brings it into range: the key
// frame to the last one at most, the timer to between 0 and the key frame's duration. A NaN timer
// becomes the full duration.
TEST(TextureAnimationPlay, ResetLimitsWhatItIsGiven) {
    auto data = dataFrom(kWalk);
    TextureAnimation head(data, nullptr);
    // The last column is read without any update in between, so it also shows that an unpaused
    // reset sets the frame at once. Key frame 99 of "die" becomes 2, which shows frame a, index 0.
    struct Row {
        TextureAnimation::State state;
        TextureAnimation::State want;
        uint32_t frame;
    } rows[] = {
        {stateOf("die", 99, 0.2f, false), stateOf("die", 2, 0.2f, false), 0},
        {stateOf("die", 1, 5.0f, false), stateOf("die", 1, 0.5f, false), 1},
        {stateOf("die", 1, -1.0f, false), stateOf("die", 1, 0.0f, false), 1},
        {stateOf("die", 1, std::nanf(""), false), stateOf("die", 1, 0.5f, false), 1},
        {stateOf("walk", 1, 0.15f, false), stateOf("walk", 1, 0.15f, false), 1},
        // No such animation: the first, from its start, and not paused.
        {stateOf("run", 1, 0.05f, true), stateOf("walk", 0, 0.1f, false), 0},
        {stateOf("", 0, 0, false), stateOf("walk", 0, 0.1f, false), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state.animation + " " + std::to_string(row.state.key_frame));
        // The same head goes through the rows in turn, so each reset has to replace everything the
        // previous row left behind.
        head.reset(row.state);
        const TextureAnimation::State s = head.getState();
        EXPECT_EQ(s.animation, row.want.animation);
        EXPECT_EQ(s.key_frame, row.want.key_frame);
        EXPECT_FLOAT_EQ(s.timer, row.want.timer);
        EXPECT_EQ(s.paused, row.want.paused);
        EXPECT_EQ(head.getFrame(), row.frame);
    }
}

TEST(TextureAnimationPlay, PausedHeadsDoNotMove) {
    auto data = dataFrom(kWalk);
    TextureAnimation head(data, nullptr);
    // Paused from the reset: the frame stays 0 although key frame 1 shows frame b.
    head.reset(stateOf("die", 1, 0.5f, true));
    // The 0 is left from construction, when the head started on "walk" with frame a. Reset stored
    // the key frame and timer but did not touch the shown frame, because the state was paused.
    EXPECT_EQ(head.getFrame(), 0u);
    head.update(0.3f);
    EXPECT_EQ(head.getFrame(), 0u);
    EXPECT_FLOAT_EQ(head.getState().timer, 0.5f);
    head.resume();
    // A zero step takes no time but does set the frame from the current key frame, so this is
    // enough to make frame b appear after resuming.
    head.update(0.0f);
    EXPECT_EQ(head.getFrame(), 1u);
    head.update(0.3f);
    head.pause();
    EXPECT_TRUE(head.getState().paused);
    // The step of 0.3 s before the pause left 0.5 - 0.3 = 0.2 s. If the pause were ignored, these
    // 5 s would carry the head on to key frame 2.
    head.update(5.0f);
    EXPECT_EQ(head.getState().key_frame, 1u);
    EXPECT_NEAR(head.getState().timer, 0.2f, 1e-6);
}

// A key frame that lasts a whole number of steps shows for all of them and the next
// takes over at the step after, pass after pass, whichever way the single-precision
// durations and steps round; a float timer switched some a step early.
TEST(TimedActionStepsOfTextureAnimations, AKeyFrameOfAWholeNumberOfStepsShowsForAllOfThem) {
    // The steps column is duration times rate: at 60 steps a second, 0.1 s lasts 6 updates and 0.2
    // s lasts 12.
    struct Row {
        std::vector<std::string> durations;
        float stepsPerSecond;
        std::vector<int> steps;
    };
    const Row rows[] = {
        {{"0.1", "0.2"}, 60, {6, 12}},
        {{"0.1", "0.2"}, 50, {5, 10}},
        {{"0.1", "0.3"}, 30, {3, 9}},
        {{"0.125", "0.25"}, 24, {3, 6}},
        {{"0.05", "0.05", "0.05"}, 60, {3, 3, 3}},
        {{"0.3", "0.7"}, 10, {3, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.stepsPerSecond << " steps a second");
        auto data = dataFrom(animationOf(row.durations, true));
        TextureAnimation head(data, nullptr);
        // The oversized timer is cut down to the first key frame's full duration by reset, so the
        // pass starts with nothing used up and the durations need not be repeated here.
        head.reset(stateOf("x", 0, 1e9f, false));
        // Key frame k shows for steps[k] updates, from the first update on.
        std::vector<uint32_t> expected;
        // Ten passes give small rounding errors room to add up. For the first row this expects 6
        // zeros and 12 ones, ten times over, 180 updates in all.
        for (int pass = 0; pass < 10; ++pass)
            for (size_t k = 0; k < row.steps.size(); ++k) expected.insert(expected.end(), row.steps[k], uint32_t(k));
        std::vector<uint32_t> shown;
        for (size_t i = 0; i < expected.size(); ++i) {
            // The update comes before the reading, so the first value already has one step used
            // up. Key frame 0 must still show when its timer has just run out, after the sixth
            // step of the first row, and give way at the seventh.
            head.update(1.0f / row.stepsPerSecond);
            shown.push_back(head.getFrame());
        }
        EXPECT_EQ(shown, expected);
    }
}

// Stepping through key frames one at a time would take far too long for a huge step and would
// never end when every duration is zero, so these rows require a direct answer.
TEST(TextureAnimationPlay, UpdateIsBoundedWhateverTheStepOrDurations) {
    const float inf = std::numeric_limits<float>::infinity();
    // With durations 0, 0.5, 0 a step of 0.75 s uses up key frame 1 once and is 0.25 s into it
    // again on the next pass, leaving 0.25 s. In the last row, 1.5 s taken off 3e38 is far below a
    // float's precision there, so the timer is still 3e38.
    struct Row {
        const char* what;
        std::vector<std::string> durations;
        bool loops;
        float dt;
        uint32_t keyFrame;
        float timer;
    } rows[] = {
        // 1e6 + 0.375 s over a 1 s cycle: 0.375 s in, the middle of key frame 1.
        {"huge step, looping", {"0.25", "0.5", "0.25"}, true, 1000000.375f, 1, 0.375f},
        {"huge step, not looping", {"0.25", "0.5", "0.25"}, false, 1e30f, 2, 0.0f},
        {"largest step, looping", {"0.25", "0.5", "0.25"}, true, FLT_MAX, 0, 0.0f},
        {"infinite step, not looping", {"0.25", "0.5"}, false, inf, 1, 0.0f},
        {"infinite step, looping", {"0.25", "0.5", "0.25"}, true, inf, 0, 0.0f},
        {"all durations zero, looping", {"0", "0", "0"}, true, 1.0f, 0, 0.0f},
        {"all durations zero, not looping", {"0", "0"}, false, 1.0f, 1, 0.0f},
        {"negative durations show for no time", {"-1", "-2"}, true, 0.5f, 0, 0.0f},
        {"zero and positive durations", {"0", "0.5", "0"}, true, 0.75f, 1, 0.25f},
        {"a huge key frame holds", {"0.5", "3e38"}, true, 2.0f, 1, 3e38f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto data = dataFrom(animationOf(row.durations, row.loops));
        TextureAnimation head(data, nullptr);
        head.update(row.dt);
        const TextureAnimation::State s = head.getState();
        EXPECT_EQ(s.key_frame, row.keyFrame);
        if (std::isinf(row.timer)) {
            EXPECT_EQ(s.timer, row.timer);
        } else {
            EXPECT_NEAR(s.timer, row.timer, 1e-4);
        }
        // Arithmetic on infinities, such as infinity minus infinity, gives NaN, and a NaN timer
        // would spoil every later step. That is why a further update follows below.
        EXPECT_FALSE(std::isnan(s.timer));
        // animationOf gives key frame i the frame i, so one expected number serves for both.
        EXPECT_EQ(head.getFrame(), row.keyFrame);
        // Still playable afterwards.
        head.update(0.125f);
        EXPECT_FALSE(std::isnan(head.getState().timer));
    }
}

TEST(TextureAnimationPlay, EmptyDataIsHarmless) {
    // Nothing is parsed into this data, so there is no animation to start on and no first key
    // frame to fall back to.
    auto data = std::make_shared<AnimatedTextureData>(nullptr, URI());
    TextureAnimation head(data, nullptr);
    head.update(1.0f);
    head.reset(stateOf("x", 3, 1, false));
    // getFrame still answers 0 although the frame list is empty, so a user of the index must check
    // the list before reading from it.
    EXPECT_EQ(head.getFrame(), 0u);
    EXPECT_EQ(head.getState().animation, "");
}

// ---------------------------------------------------------------------------------
// Through the resource manager

class AnimationLoading : public engine::testing::DataScheme {};

TEST_F(AnimationLoading, EveryLoadGetsItsOwnHeadOnSharedData) {
    put("hero.animation", kWalk);
    engine::Resources& resources = engine::Resources::get();
    const size_t tracked = resources.getTrackedCount();
    auto first = TextureAnimation::exactCastShared(resources.load(URI("data://hero.animation")));
    ASSERT_TRUE(first);
    auto second = TextureAnimation::exactCastShared(resources.load(URI("data://hero.animation")));
    ASSERT_TRUE(second);
    // Loading the same URI twice must give two heads with separate positions but one set of frames
    // and animations between them.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getData(), second->getData());
    EXPECT_EQ(first->getLoader(), &engine::AnimatedTextureDataLoader::instance());
    EXPECT_EQ(first->getUri(), URI()) << "play heads have no name";
    EXPECT_EQ(resources.getTrackedCount(), tracked + 2);

    // What the manager keeps under the URI is the data, not a head. The heads themselves carry an
    // empty URI, so looking up the name cannot return someone else's play position.
    auto data = AnimatedTextureData::exactCastShared(resources.findLoaded(URI("data://hero.animation")));
    ASSERT_TRUE(data);
    EXPECT_EQ(data.get(), first->getData());
    ASSERT_EQ(first->getDependencyCount(), 1u);
    EXPECT_EQ(first->getDependency(0), data);

    // Heads play independently.
    first->update(0.15f);
    EXPECT_EQ(first->getFrame(), 1u);
    EXPECT_EQ(second->getFrame(), 0u);

    // The data lives as long as a head does, even when the manager forgets it.
    resources.unloadAll();
    // With these references and the manager's gone, only the dependency held by the first head can
    // keep the data alive for the check below.
    data.reset();
    second.reset();
    EXPECT_EQ(first->getData()->frames.size(), 3u);
}

TEST_F(AnimationLoading, FailuresAreRememberedUntilUnloaded) {
    // A null message means the row makes no claim about what is logged; the missing and the empty
    // file are only required to fail.
    struct Row {
        const char* name;
        const char* text;  // null: no file at all
        const char* message;
    } rows[] = {
        {"missing.animation", nullptr, nullptr},
        {"empty.animation", "", nullptr},
        {"bad.animation",
         R"({"frames": [{"name": "a"}], "animations": [{"name": "x", "key_frames": [{"frame": "q"}]}]})",
         "animated texture json error: keyframe frame 'q' does not exist in frame list!"},
    };
    engine::Resources& resources = engine::Resources::get();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.text) put(row.name, row.text);
        const URI uri("data", row.name);
        LogCapture log;
        EXPECT_FALSE(resources.load(uri));
        if (row.message) {
            EXPECT_EQ(log.count(row.message), 1u) << log.joined();
        }
        // A failed load leaves a NullResource under the URI as a marker. Load itself still returns
        // null, so only findLoaded shows the difference between "failed before" and "not tried
        // yet".
        EXPECT_TRUE(engine::NullResource::exactCastShared(resources.findLoaded(uri)));

        // Repaired on disk, but not read again: no loader is asked, nothing logged.
        put(row.name, kWalk);
        // Drops the lines of the first attempt, so the empty log below speaks for the second load
        // alone.
        log.clear();
        EXPECT_FALSE(resources.load(uri));
        EXPECT_TRUE(log.lines().empty()) << log.joined();

        // Unloading removes the marker, which is what lets the next load read the repaired file.
        resources.unload(uri);
        EXPECT_TRUE(TextureAnimation::exactCastShared(resources.load(uri)));
    }
}

TEST_F(AnimationLoading, ReadsTheFileUriAndNamesByTheRequestedOne) {
    put("hero.animation", kWalk);
    engine::Resources& resources = engine::Resources::get();
    engine::Files::SchemeInfo scheme;
    scheme.scheme = "data";
    scheme.append_extensions = {"animation"};
    resources.setAppendExtensions({scheme});
    ASSERT_TRUE(TextureAnimation::exactCastShared(resources.load(URI("data://hero"))));
    auto data = resources.findLoaded(URI("data://hero"));
    ASSERT_TRUE(AnimatedTextureData::exactCastShared(data));
    EXPECT_EQ(data->getUri(), URI("data://hero"));
}

TEST(AnimationLoader, GetExistingOnlyForAnimationData) {
    engine::Resources& resources = engine::Resources::get();
    auto& loader = engine::AnimatedTextureDataLoader::instance();
    auto other = std::make_shared<engine::NullResource>(&engine::NullLoader::instance(), URI("data://x"));
    // getExisting turns loaded animation data into a new head, so for any other resource, or for
    // none, it has to answer null instead of building a head on something that has no frames.
    EXPECT_FALSE(loader.getExisting(resources, resources.getLookup(), other));
    EXPECT_FALSE(loader.getExisting(resources, resources.getLookup(), nullptr));

    const auto& loaders = resources.getExtensionLoaders("animation");
    ASSERT_EQ(loaders.size(), 1u);
    // Comparing addresses shows that the registered loader is the same single instance the heads
    // report as theirs.
    EXPECT_EQ(loaders[0].loader, &loader);
    EXPECT_EQ(loaders[0].priority, 50);
    EXPECT_EQ(TextureAnimation::classInfo().name, std::string("engine::TextureAnimation"));
    EXPECT_EQ(AnimatedTextureData::classInfo().name, std::string("engine::AnimatedTextureData"));
    EXPECT_EQ(engine::AnimatedTextureDataLoader::classInfo().name, std::string("engine::AnimatedTextureDataLoader"));
}

}  // namespace

// Numbers that do not fit a float (they would read as infinite) and negative frame
// sizes are refused with a line naming the file and the entry; nothing is handed out.
TEST(AnimationRefusal, NonFiniteNumbersAndNegativeSizesAreRefused) {
    // This animation is valid and refers to frame "a", so each frame passed to withFrame must
    // carry that name. The frame's numbers are then the only possible reason for a refusal.
    const std::string walk = R"("animations": [{"name": "walk", "key_frames": [{"frame": "a", "duration": 0.5}]}])";
    auto withFrame = [&](const std::string& frame) { return R"({"frames": [)" + frame + "], " + walk + "}"; };
    // 1e39 and 1e300 are valid JSON and fit a double, but they exceed the largest float, about
    // 3.4e38, and would turn infinite when narrowed. Both signs are covered, and one bad member is
    // enough even when the other is absent.
    struct Row {
        std::string text;
        const char* message;
    } rows[] = {
        {withFrame(R"({"name": "a", "offset": {"x": 1e39, "y": 0}})"),
         "frame 'a' has an \"offset\" or \"size\" that is not a finite number"},
        {withFrame(R"({"name": "a", "offset": {"y": -1e39}})"),
         "frame 'a' has an \"offset\" or \"size\" that is not a finite number"},
        {withFrame(R"({"name": "a", "size": {"x": 1, "y": 1e300}})"),
         "frame 'a' has an \"offset\" or \"size\" that is not a finite number"},
        {withFrame(R"({"name": "a", "size": {"x": -0.25, "y": 1}})"), "frame 'a' has a negative \"size\""},
        {R"({"frames": [{"name": "a"}], "animations": [{"name": "walk", "key_frames": [{"frame": "a", "duration": 1e39}]}]})",
         "animation 'walk' has a key frame of 'a' whose \"duration\" is not a finite number"},
        {R"({"frames": [{"name": "a"}], "animations": [{"name": "walk", "key_frames": [{"frame": "a", "duration": -1e39}]}]})",
         "animation 'walk' has a key frame of 'a' whose \"duration\" is not a finite number"},
    };
    for (const Row& row : rows) {
        // The prefix names the URI that expectRefused passes to the parser, so the two must be
        // changed together.
        expectRefused(row.text,
                      std::string("AnimatedTextureDataLoader::load - 'data://bad.animation': ") + row.message);
    }
    // Large but finite numbers, zero sizes and negative durations (which show for no
    // time) still load.
    std::vector<AnimatedTextureData::Frame> frames;
    std::vector<AnimatedTextureData::Animation> animations;
    // 3e38 stays just inside the float range, which makes it the counterpart of the refused 1e39.
    EXPECT_TRUE(engine::detail::parseAnimation(
        R"({"frames": [{"name": "a", "offset": {"x": 3e38}, "size": {"x": 0, "y": 0}}],
            "animations": [{"name": "walk", "key_frames": [{"frame": "a", "duration": -2}]}]})",
        URI("data://hero.animation"), frames, animations));
}
