/*
 * Checks how platform touches, given by identity and view point, become engine touch events. Each
 * test calls the mapper's begin, move, end or cancel and then runs frames, while a logging game
 * under the root turns the touches it is handed into text lines. Much of it concerns timing: what
 * happens when a touch changes before its first dispatch, and when the mapper learns that an event
 * is gone. The engine owns the events, so they can end before the mapper lets go of them, or
 * outlive it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "engine/scene/input_event.h"
#include "engine/scene/tests/scene_fixture.h"
#include "engine/scene/touch_mapper.h"

namespace engine::scene_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes one line per touch it is handed: "<state> (x y) taps=<n>".
class TouchLog : public Game {
public:
    void onInputEvents(input::InputEventSet& events, float dt) override {
        // Indexed by the touch state, so the names must stand in the order of the state values.
        static const char* const kNames[] = {"start", "touching", "end", "cancelled", "unknown"};
        for (input::InputEvent* event : events) {
            const input::TouchEvent* touch = input::TouchEvent::fastCast(event);
            if (!touch) continue;
            std::ostringstream line;
            // A negative zero would print as "-0", so the expected "(0 0)" also pins down the sign
            // of a centred touch.
            line << kNames[touch->type] << " (" << touch->location.x << " " << touch->location.y
                 << ") taps=" << touch->taps;
            lines.push_back(line.str());
        }
        Game::onInputEvents(events, dt);
    }
    std::vector<std::string> lines;
};

class TouchMapperTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        start(engine);
        log = new TouchLog;
        ActorBase::spawn(engine.getRoot(), log);
    }
    // One update; the lines it dispatched.
    std::vector<std::string> frame() {
        // Leaves just this frame's lines in the result.
        log->lines.clear();
        clock.advance(0.016);
        engine.update();
        return log->lines;
    }

    Engine engine;
    TouchLog* log = nullptr;
    // A 320 x 480 point view: (80, 120) is (-0.25, 0.25), (240, 360) is (0.25, -0.25).
    Vector2<float> viewSize{320, 480};
};

// The centre of the view is the origin and y points up: x = px / width - 0.5 and y = 0.5 - py /
// height. For (80, 120) that is 80 / 320 - 0.5 = -0.25 and 0.5 - 120 / 480 = 0.25.
TEST_F(TouchMapperTest, PointsMapToNormalizedLocationsClampedToTheEdges) {
    TouchMapper mapper(engine, viewSize);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        Vector2<float> point;
        Vector2<float> expected;
    };
    // For (-10, 1000) the formula gives about -0.53 and -1.58, and both are clamped to -0.5. A NaN
    // coordinate becomes 0 and leaves the other axis alone.
    const Row rows[] = {
        {{0, 0}, {-0.5f, 0.5f}},       {{320, 480}, {0.5f, -0.5f}}, {{320, 0}, {0.5f, 0.5f}},
        {{0, 480}, {-0.5f, -0.5f}},    {{160, 240}, {0, 0}},        {{80, 120}, {-0.25f, 0.25f}},
        {{-10, 1000}, {-0.5f, -0.5f}}, {{900, -5}, {0.5f, 0.5f}},   {{nan, 120}, {0, 0.25f}},
    };
    for (const Row& row : rows) {
        const Vector2<float> p = mapper.transformedTouchPoint(row.point);
        EXPECT_EQ(p, row.expected) << row.point.x << ", " << row.point.y;
    }
    // A zero-size view maps to 0, not NaN.
    TouchMapper empty(engine, {0, 0});
    EXPECT_EQ(empty.transformedTouchPoint({10, 10}), (Vector2<float>{0, 0}));
    // The axes are handled separately: with no height y is 0, while x is still 80 / 320 - 0.5 =
    // -0.25.
    TouchMapper flat(engine, {320, 0});
    EXPECT_EQ(flat.transformedTouchPoint({80, 10}), (Vector2<float>{-0.25f, 0}));
}

TEST_F(TouchMapperTest, ATouchIsFollowedFromStartToEnd) {
    TouchMapper mapper(engine, viewSize);
    mapper.begin(1, {80, 120});
    // Not dispatched yet: the start location stays.
    mapper.move(1, {160, 240});
    EXPECT_THAT(frame(), ElementsAre("start (-0.25 0.25) taps=0"));
    // The start has been dispatched by now, so this move does take effect.
    mapper.move(1, {160, 240});
    EXPECT_THAT(frame(), ElementsAre("touching (0 0) taps=0"));
    // A finger at rest is still reported each frame, at its last place.
    EXPECT_THAT(frame(), ElementsAre("touching (0 0) taps=0"));
    mapper.end(1, {240, 360}, 2);
    // The mapper lets go at once, although the end has yet to be dispatched.
    EXPECT_EQ(mapper.followedTouches(), 0u);
    EXPECT_THAT(frame(), ElementsAre("end (0.25 -0.25) taps=2"));
    EXPECT_THAT(frame(), IsEmpty());
    EXPECT_TRUE(engine.getPendingInputEvents().empty());
}

// Both calls arrive before a frame runs. The start must still be seen, so the end waits for the
// next frame, but its location and tap count are written straight away. The start line therefore
// shows (0.25 -0.25) and taps=1 instead of where the finger went down.
TEST_F(TouchMapperTest, ATapShorterThanAFrameIsSeenAsStartThenEnd) {
    TouchMapper mapper(engine, viewSize);
    mapper.begin(7, {80, 120});
    mapper.end(7, {240, 360}, 1);
    EXPECT_THAT(frame(), ElementsAre("start (0.25 -0.25) taps=1"));
    EXPECT_THAT(frame(), ElementsAre("end (0.25 -0.25) taps=1"));
    EXPECT_THAT(frame(), IsEmpty());
    EXPECT_TRUE(engine.getPendingInputEvents().empty());
}

TEST_F(TouchMapperTest, OneTouchLimitIgnoresASecondFinger) {
    TouchMapper mapper(engine, viewSize);
    mapper.setMaxTouches(1);
    mapper.begin(1, {80, 120});
    mapper.begin(2, {240, 360});
    // The second finger was turned away before an event was made for it.
    EXPECT_EQ(engine.getPendingInputEvents().size(), 1u);
    EXPECT_THAT(frame(), ElementsAre("start (-0.25 0.25) taps=0"));
    // The ignored finger is not followed: its moves and end do nothing.
    mapper.move(2, {0, 0});
    mapper.end(2, {0, 0}, 1);
    EXPECT_THAT(frame(), ElementsAre("touching (-0.25 0.25) taps=0"));
    mapper.end(1, {80, 120}, 1);
    // Ending the first touch frees its place immediately, so the third finger is let in before
    // that end is dispatched. Both lines then come from one frame, older event first.
    mapper.begin(3, {240, 360});
    EXPECT_THAT(frame(), ElementsAre("end (-0.25 0.25) taps=1", "start (0.25 -0.25) taps=0"));
    // Unlimited by default.
    TouchMapper open(engine, viewSize);
    // A limit of -1 means there is none.
    EXPECT_EQ(open.getMaxTouches(), -1);
}

TEST_F(TouchMapperTest, ACancelledTouchIsDispatchedOnceAsCancelled) {
    TouchMapper mapper(engine, viewSize);
    mapper.begin(1, {80, 120});
    EXPECT_THAT(frame(), ElementsAre("start (-0.25 0.25) taps=0"));
    mapper.cancel(1, {160, 240});
    EXPECT_THAT(frame(), ElementsAre("cancelled (0 0) taps=0"));
    EXPECT_THAT(frame(), IsEmpty());
    // Cancelled before its first dispatch: still seen once.
    mapper.begin(2, {80, 120});
    mapper.cancel(2, {80, 120});
    EXPECT_THAT(frame(), ElementsAre("cancelled (-0.25 0.25) taps=0"));
    EXPECT_THAT(frame(), IsEmpty());
    EXPECT_EQ(mapper.followedTouches(), 0u);
}

// An identity without a begin has no event to change, so none of the three calls may create one.
TEST_F(TouchMapperTest, TouchesThatNeverBeganAreIgnored) {
    TouchMapper mapper(engine, viewSize);
    mapper.move(5, {1, 1});
    mapper.end(5, {1, 1}, 1);
    mapper.cancel(5, {1, 1});
    EXPECT_TRUE(engine.getPendingInputEvents().empty());
    EXPECT_THAT(frame(), IsEmpty());
}

TEST_F(TouchMapperTest, ABeginForAFollowedTouchCancelsTheOldOne) {
    TouchMapper mapper(engine, viewSize);
    mapper.setMaxTouches(1);
    mapper.begin(1, {80, 120});
    EXPECT_THAT(frame(), ElementsAre("start (-0.25 0.25) taps=0"));
    // The end of the first was lost; the platform reuses the identity.
    mapper.begin(1, {240, 360});
    EXPECT_THAT(frame(), ElementsAre("cancelled (0.25 -0.25) taps=0", "start (0.25 -0.25) taps=0"));
    EXPECT_EQ(mapper.followedTouches(), 1u);
}

TEST_F(TouchMapperTest, AnEventTheEngineDroppedFreesItsPlace) {
    TouchMapper mapper(engine, viewSize);
    mapper.setMaxTouches(1);
    mapper.begin(1, {80, 120});
    EXPECT_THAT(frame(), ElementsAre("start (-0.25 0.25) taps=0"));
    // A script ends the touch itself: the engine deletes it after the dispatch.
    input::TouchEvent* touch = input::TouchEvent::fastCast(*engine.getPendingInputEvents().begin());
    touch->type = input::TouchEvent::TouchEnd;
    EXPECT_THAT(frame(), ElementsAre("end (-0.25 0.25) taps=0"));
    EXPECT_TRUE(engine.getPendingInputEvents().empty());
    // The mapper never reads the freed event and lets the next finger in.
    mapper.move(1, {160, 240});
    mapper.end(1, {160, 240}, 1);
    // The limit is one, so this begin succeeds only if the mapper has noticed that its first event
    // is gone.
    mapper.begin(2, {240, 360});
    EXPECT_THAT(frame(), ElementsAre("start (0.25 -0.25) taps=0"));
}

TEST_F(TouchMapperTest, TheFrameHookGoesWithTheMapper) {
    {
        // The mapper dies with its scope while the end of this short tap is still waiting for the
        // start to be dispatched.
        TouchMapper mapper(engine, viewSize);
        mapper.begin(1, {80, 120});
        mapper.end(1, {80, 120}, 1);
    }
    // No callback of the gone mapper runs; the touch it left stays the engine's.
    EXPECT_THAT(frame(), ElementsAre("start (-0.25 0.25) taps=1"));
    // With the mapper alive this frame would bring the end, as for the short tap above. Without it
    // the touch simply goes on as touching.
    EXPECT_THAT(frame(), ElementsAre("touching (-0.25 0.25) taps=1"));
}

}  // namespace
}  // namespace engine::scene_test
