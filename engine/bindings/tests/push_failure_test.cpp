// Bindings that make a native object for the script and then fail to push it (the
// script is at its memory limit): the object was lost with the error that jumped
// past its only owner, native memory outside the limit that grew without bound.
// LeakSanitizer checks, at the end of the run, that each was released.
#include <gtest/gtest.h>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::testing {
namespace {

class PushFailureLeaks : public LuaSceneTest {
protected:
    int attemptsAtTheLimit(const char* call, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return lua::testing::callsSucceedingAtMemoryLimit(L, call, file, line);
    }
};

TEST_F(PushFailureLeaks, ConstructorsReleaseWhatTheyMadeWhenThePushFails) {
    const char* calls[] = {
        "URI, 'texture', 'a/path/longer/than/a/short/string.png'",
        "lstring.format, 'a text long enough to need a block of its own'",
        "ActorBase",
        "SpriteActor",
    };
    for (const char* call : calls) EXPECT_EQ(attemptsAtTheLimit(call), 0) << call;
    // Below the limit they work.
    run("assert(URI('texture', 'x.png') and lstring.format('x') and ActorBase())");
}

}  // namespace
}  // namespace engine::testing
