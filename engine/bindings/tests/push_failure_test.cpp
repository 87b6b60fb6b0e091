// Bindings that make a native object for the script and then fail to push it (the
// script is at its memory limit): the object was lost with the error that jumped
// past its only owner, native memory outside the limit that grew without bound.
// LeakSanitizer checks, at the end of the run, that each was released.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"

namespace engine::testing {
namespace {

class PushFailureLeaks : public LuaSceneTest {
protected:
    // Calls `call` (a function and its arguments, as pcall takes them) 100 times
    // with the heap at the limit; answers how many calls succeeded.
    int attemptsAtTheLimit(const char* call) {
        const std::string chunk = std::string("attempt = function() local ok = 0 for i = 1, 100 do if pcall(") + call +
                                  ") then ok = ok + 1 end end return ok end";
        run(chunk.c_str());
        lua::LuaState& state = lua::LuaState::instance();
        // Once in the open, so that the stack and the call records have grown.
        lua_getglobal(L, "attempt");
        EXPECT_EQ(qvlb::detail::scriptCall(L, 0, 1, 0), 0);
        lua_pop(L, 1);
        state.stopGarbageCollector();
        lua_getglobal(L, "attempt");
        lua::LuaState::setMemoryLimit(lua::LuaState::getMemoryInUse());
        const int status = qvlb::detail::scriptCall(L, 0, 1, 0);
        lua::LuaState::setMemoryLimit(size_t(256) << 20);
        const int succeeded = status == 0 ? static_cast<int>(lua_tonumber(L, -1)) : -1;
        lua_pop(L, 1);
        state.restartGarbageCollector();
        state.collectGarbage();
        return succeeded;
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
