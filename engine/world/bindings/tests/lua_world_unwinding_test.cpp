// Scripts that would run the world's code for ever or on the wrong thread, or lose
// what it made: trees of message handlers past their deadline or their nesting
// bound, finalizers that the engine's after-present collection finds off the main
// thread, and handles made at the script's memory limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/world/bindings/tests/world_lua_fixture.h"
#include "engine/world/core/message.h"

namespace engine::hydra::testing {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class WorldDeadlineTrees : public WorldLuaTest {
protected:
    static constexpr double kTimeout = 0.25;
    // Room for a loaded machine beyond a short deadline.
    static constexpr double kSchedulingSlack = 10.0;
    void SetUp() override {
        WorldLuaTest::SetUp();
        ASSERT_NE(spawnWorld(), nullptr);
        lua::LuaState::setScriptTimeout(kTimeout);
    }
    size_t reportedBytes() const {
        size_t bytes = log.joined().size();
        for (const std::string& report : callErrors()) bytes += report.size();
        return bytes;
    }
};

// Each level sent twice: the sends refused at the bound each wrote an error with a
// traceback and the tree went on to the next send, two to the power of the bound.
TEST_F(WorldDeadlineTrees, AHandlerSendingTwiceToItsOwnObjectEndsAtTheBound) {
    log.clear();
    const size_t errorsBefore = callErrors().size();
    const auto start = std::chrono::steady_clock::now();
    // The chunk is no entry: the first handler's delivery is the outermost one.
    run(R"lua(
        sends = 0
        o = world:createGameObject()
        o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
            sends = sends + 1
            o:sendMessage({})
            o:sendMessage({})
        end})
        o:sendMessage({})
        o:destroy()
    )lua");
    EXPECT_LT(secondsSince(start), kSchedulingSlack);
    // Down the first branch only.
    EXPECT_EQ(number("sends"), MessageDispatcher::kMaxDepth);
    ASSERT_EQ(callErrors().size(), errorsBefore + 1);
    EXPECT_THAT(callErrors().back(), ::testing::HasSubstr("messages nested deeper than 64 deliveries"));
    EXPECT_LT(reportedBytes(), size_t(100) << 10);
}

// Handlers that broadcast inside broadcasts, three levels of sixty: once the
// outermost entry was past its deadline every handler raised "script timeout", its
// dispatch reported it and went on to the next, whose handler raised again.
TEST_F(WorldDeadlineTrees, ABroadcastTreePastItsDeadlineEndsWithOneReport) {
    run(R"lua(
        leaves = 0
        for i = 1, 60 do
            local o = world:createGameObject()
            o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
                local level = message.level or 0
                if level < 3 then
                    world:broadcastMessageToAllGameObjects({level = level + 1})
                else
                    leaves = leaves + 1
                    for n = 1, 200 do end
                end
            end})
        end
        function tick()
            world:broadcastMessageToAllGameObjects({level = 1})
        end
    )lua");
    log.clear();
    const size_t errorsBefore = callErrors().size();
    lua_getglobal(L, "tick");
    qvlb::Function tick(L, luaL_ref(L, LUA_REGISTRYINDEX));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tick());
    EXPECT_LT(secondsSince(start), kTimeout + kSchedulingSlack);
    ASSERT_EQ(callErrors().size(), errorsBefore + 1);
    EXPECT_THAT(callErrors().back(), ::testing::HasSubstr("script timeout"));
    EXPECT_LT(number("leaves"), 60.0 * 60 * 60);
    EXPECT_LT(reportedBytes(), size_t(100) << 10);
    // The next entry has its own deadline.
    run("assert(1 + 1 == 2)");
}

TEST_F(WorldDeadlineTrees, AnOrdinaryErrorInOneHandlerOfABroadcastLetsTheOthersRun) {
    run(R"lua(
        ran = {}
        for i = 1, 3 do
            local o = world:createGameObject()
            o:addComponent(LuaBehavior.class_info(), {onDynamicMessage = function(self, message)
                if i == 2 then error("handler two fails") end
                ran[#ran + 1] = i
            end})
        end
        world:broadcastMessageToAllGameObjects({})
        assert(#ran == 2 and ran[1] == 1 and ran[2] == 3)
    )lua");
    ASSERT_EQ(callErrors().size(), 1u);
    EXPECT_THAT(callErrors().back(), ::testing::HasSubstr("handler two fails"));
}

// noteThread(): the thread each finalizer ran on.
std::vector<std::thread::id> s_threads;
int noteThread(lua_State*) {
    s_threads.push_back(std::this_thread::get_id());
    return 0;
}

// The engine steps the collector after each present on the view's present thread,
// while the main thread waits. A script finalizer it found ran there: a world
// object made from it used the world's pool off the thread that made it (an
// assertion in a debug build, a pool used by two threads in a release one).
class WorldFinalizerOffThread : public WorldLuaTest {};

TEST_F(WorldFinalizerOffThread, FinalizersFoundByTheIdleStepRunOnTheMainThread) {
    ASSERT_NE(spawnWorld(), nullptr);
    lua_register(L, "noteThread", noteThread);
    s_threads.clear();
    engine.setLuaGcCyclesPerSecond(50);
    // The idle step takes the collector over first; proxies made from then on are
    // collected only by it.
    std::thread([this] { engine.idleStep(); }).join();
    const int kFrames = 120;
    for (int frame = 0; frame < kFrames; ++frame) {
        run(R"lua(
            local p = newproxy(true)
            getmetatable(p).__gc = function()
                noteThread()
                world:createGameObject().label = "made by a finalizer"
            end
            local garbage = {}
            for i = 1, 200 do garbage[i] = {i} end
        )lua");
        frames(1);
        // The present thread's after-present step.
        std::thread([this] { engine.idleStep(); }).join();
    }
    EXPECT_FALSE(s_threads.empty()) << "the idle steps collected no proxy";
    frames(1);
    EXPECT_THAT(s_threads, ::testing::Each(std::this_thread::get_id()));
    // Every one found is run, on the main thread, once.
    std::thread([] { lua::LuaState::instance().collectGarbage(); }).join();
    frames(1);
    EXPECT_EQ(s_threads.size(), size_t(kFrames));
    EXPECT_THAT(s_threads, ::testing::Each(std::this_thread::get_id()));
    EXPECT_EQ(number("#world:findAllGameObjectsByLabelRegex('made by a finalizer')"), kFrames);
}

// Handles made for the script and then not pushed (the script at its memory limit)
// were lost with the error; LeakSanitizer checks at the end of the run that each
// was released.
class WorldPushFailureLeaks : public WorldLuaTest {
protected:
    int attemptsAtTheLimit(const char* call, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return lua::testing::callsSucceedingAtMemoryLimit(L, call, file, line);
    }
};

TEST_F(WorldPushFailureLeaks, HandleMakersReleaseWhatTheyMadeWhenThePushFails) {
    ASSERT_NE(spawnWorld(), nullptr);
    run("parent = world:createGameObject() parent:spawn() parent:spawn()");
    for (const char* call :
         {"world.createGameObject, world", "world.spawn, world", "parent.spawn, parent", "parent.children, parent"})
        EXPECT_EQ(attemptsAtTheLimit(call), 0) << call;
    run("local n = 0 for child in parent:children() do n = n + 1 end assert(n >= 2)");
}

}  // namespace
}  // namespace engine::hydra::testing
