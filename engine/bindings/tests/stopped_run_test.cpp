// A run stopped as Ctrl-Z or a debugger stops it (SIGSTOP), for longer than the
// script deadline, in the middle of a frame's actions, and continued: the time it
// was stopped is no script's, so the frame and the ones after it run as they would
// have. The stop is real: a helper process continues this one 12 s after it stopped.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/lua/lua_state.h"
#include "lua_scene_fixture.h"

namespace engine::testing {
namespace {

// Only what is safe in the child of a process with threads.
void sleepSeconds(double seconds) {
    const auto whole = static_cast<time_t>(seconds);
    timespec left{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Whether the process whose "/proc/<pid>/stat" is `statPath` is stopped.
bool isStopped(const char* statPath) {
    char text[512];
    const int fd = ::open(statPath, O_RDONLY);
    if (fd < 0) return false;
    const ssize_t length = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (length <= 0) return false;
    // "pid (name) S ...": the state follows the name's last parenthesis.
    const char* state = nullptr;
    for (ssize_t i = 0; i + 2 < length; ++i)
        if (text[i] == ')') state = text + i + 2;
    return state && (*state == 'T' || *state == 't');
}

// stopProcess(seconds): stops this process with SIGSTOP; a helper process continues
// it once it has been stopped that long (and again every tenth of a second after,
// should the stop have come late). Answers the seconds it was away.
int stopProcess(lua_State* L) {
    const double seconds = luaL_checknumber(L, 1);
    const pid_t self = ::getpid();
    char statPath[64];
    std::snprintf(statPath, sizeof(statPath), "/proc/%d/stat", static_cast<int>(self));
    const auto before = std::chrono::steady_clock::now();
    const pid_t helper = ::fork();
    if (helper == 0) {
        while (!isStopped(statPath)) sleepSeconds(0.01);
        sleepSeconds(seconds);
        for (;;) {
            ::kill(self, SIGCONT);
            sleepSeconds(0.1);
        }
    }
    if (helper > 0) {
        ::kill(self, SIGSTOP);
        ::kill(helper, SIGKILL);
        ::waitpid(helper, nullptr, 0);
    }
    lua_pushnumber(
        L, static_cast<lua_Number>(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count()));
    return 1;
}

class OnlyTheRunawayStopped : public LuaSceneTest {
protected:
    void TearDown() override {
        lua::LuaState::setScriptTimeout(10);
        LuaSceneTest::TearDown();
    }
};

// A shooter's spawner whose action adds itself again each frame and spawns a bullet
// with an action of its own, an actor with a tick, and a sequence whose first
// action is the one the run is stopped in, 12 s with a deadline of 10: once
// continued, the rest of the sequence runs in that frame, the frame's other actions
// and ticks too, and every frame after; nothing is reported. The same scene run
// without the stop is the measure.
TEST_F(OnlyTheRunawayStopped, StoppedInsideAFramesActionsForLongerThanTheDeadline) {
    lua_register(L, "stopProcess", stopProcess);
    std::vector<std::vector<double>> counts;
    for (double stop : {0.0, 12.0}) {
        SCOPED_TRACE(stop);
        run(R"lua(
            game = root:spawn(Game())
            spawned, bulletRuns, ticks, after, away = 0, 0, 0, 0, 0
            local spawner = game:spawn(ActorBase())
            local function spawn()
                spawned = spawned + 1
                game:spawn(ActorBase()):addAction(LuaAction(0, function() bulletRuns = bulletRuns + 1 end))
                spawner:addAction(LuaAction(1 / 60, spawn))
            end
            spawner:addAction(LuaAction(1 / 60, spawn))
            local stopped = game:spawn(ActorBase())
            stopped.lua = {tick = function() ticks = ticks + 1 end}
            local s = SequenceAction()
            s:addAction(LuaAction(3 / 60, function() if STOP > 0 then away = stopProcess(STOP) end end))
            s:addAction(LuaAction(0, function() after = after + 1 end))
            stopped:addAction(s)
        )lua");
        lua_pushnumber(L, static_cast<lua_Number>(stop));
        lua_setglobal(L, "STOP");
        log.clear();
        frames(3);
        EXPECT_EQ(number("after"), 1) << "the rest of the sequence ran in the frame of the stop";
        frames(7);
        EXPECT_GE(number("away"), stop) << "the process was stopped";
        counts.push_back({number("spawned"), number("bulletRuns"), number("ticks"), number("after")});
        for (const std::string& line : log.lines()) EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("test:")));
        run("game:destroy(); game = nil");
        frames(1);
    }
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[0][0], 10);
}

}  // namespace
}  // namespace engine::testing
