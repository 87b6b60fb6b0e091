// The state's threads: references made on a coroutine that is collected later,
// and objects that a collection on another thread (the engine's present thread)
// would delete.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/lua/binding.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/ref.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::lua::testing {
namespace {

// What a binding keeps of the values a script hands it.
struct Kept {
    qvlb::Function function;
    qvlb::Table table;
    qvlb::Ref value;
    // Made by the binding itself, on the thread it was called on.
    qvlb::Table made;
    qvlb::Function method;
};
Kept* s_kept = nullptr;

// keep(function, table, value): the references, as a binding called in a
// coroutine makes them.
int keep(lua_State* L) {
    lua_pushvalue(L, 1);
    s_kept->function = qvlb::Function(L, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_pushvalue(L, 2);
    s_kept->table = qvlb::Table(L, luaL_ref(L, LUA_REGISTRYINDEX));
    lua_pushvalue(L, 3);
    s_kept->value = qvlb::Ref(L, luaL_ref(L, LUA_REGISTRYINDEX));
    s_kept->made = qvlb::Table(L);
    s_kept->method = s_kept->table.getFunction("add");
    return 0;
}

class CoroutineReferences : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        s_kept = &kept;
        lua_register(L, "keep", keep);
    }
    void TearDown() override {
        kept = Kept();
        s_kept = nullptr;
        LuaStateTest::TearDown();
    }
    Kept kept;
};

TEST_F(CoroutineReferences, HandlesMadeOnACollectedCoroutineStayUsable) {
    run(R"lua(
        total = 0
        local co = coroutine.create(function()
            keep(function(n) total = total + n end,
                 { add = function(self, n) total = total + 10 * n end, answer = 42 },
                 'a string of its own')
            coroutine.yield()
        end)
        assert(coroutine.resume(co))
        -- Each round leaves a suspended coroutine behind for the collector.
        for i = 1, 50 do coroutine.resume(coroutine.create(function() coroutine.yield() end)) end
    )lua");
    LuaState::instance().collectGarbage();
    LuaState::instance().collectGarbage();
    // New threads take the collected ones' memory.
    run("threads = {} for i = 1, 50 do threads[i] = coroutine.create(function() end) end");

    const qvlb::Ref* handles[] = {&kept.function, &kept.table, &kept.value, &kept.made, &kept.method};
    for (const qvlb::Ref* handle : handles) EXPECT_EQ(handle->L, L);

    kept.function.push(L);
    lua_pushnumber(L, 1);
    EXPECT_TRUE(kept.function.pcall(1));
    kept.method.push(L);
    kept.table.push(L);
    lua_pushnumber(L, 1);
    EXPECT_TRUE(kept.method.pcall(2));
    EXPECT_TRUE(qvlb::callMethod(kept.table, "add", [](lua_State* L) {
        lua_pushnumber(L, 2);
        return 1;
    }));
    run("assert(total == 31, total)");
    int pairs = 0;
    for (auto it = kept.table.begin(); it != kept.table.end(); ++it) ++pairs;
    EXPECT_EQ(pairs, 2);
    qvlb::Ref copy = kept.value;
    EXPECT_TRUE(copy == kept.value);
    copy.push(L);
    EXPECT_STREQ(lua_tostring(L, -1), "a string of its own");
    lua_pop(L, 1);
    EXPECT_FALSE(kept.made == kept.table);
    // Released through the main thread.
    kept = Kept();
    run("threads = nil");
    LuaState::instance().collectGarbage();
}

// An owned object that notes the thread that deletes it, and holds a reference
// that its deletion releases.
struct Probe {
    ~Probe() { s_deletedOn.push_back(std::this_thread::get_id()); }
    qvlb::Ref reference;
    static inline std::vector<std::thread::id> s_deletedOn;
};
qvlb::ClassRecord& probeRecord = qvlb::classRecord<Probe>;

int probeNew(lua_State* L) {
    auto* probe = new Probe;
    lua_newtable(L);
    probe->reference = qvlb::Ref(L, luaL_ref(L, LUA_REGISTRYINDEX));
    qvlb::pushObject(L, probe, &probeRecord, &qvlb::identity, &qvlb::destroyObject<Probe>, true, false);
    return 1;
}

class FinalizerThread : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        probeRecord = qvlb::ClassRecord{};
        qvlb::bindClass(qvlb::globals(L), "Probe", &probeRecord, nullptr).constructor(&probeRecord, probeNew);
        Probe::s_deletedOn.clear();
    }
    // A collection on another thread, while this one waits, as the engine's
    // present thread makes it.
    static void collectOnAnotherThread() {
        std::thread([] { LuaState::instance().collectGarbage(); }).join();
    }
};

TEST_F(FinalizerThread, ObjectsCollectedOffTheStateThreadAreDeletedOnIt) {
    run("for i = 1, 3 do local probe = Probe() end");
    collectOnAnotherThread();
    EXPECT_TRUE(Probe::s_deletedOn.empty());
    qvlb::runDeferredDestructions();
    EXPECT_THAT(Probe::s_deletedOn, ::testing::ElementsAre(std::this_thread::get_id(), std::this_thread::get_id(),
                                                           std::this_thread::get_id()));
    // Nothing is deleted twice.
    qvlb::runDeferredDestructions();
    EXPECT_EQ(Probe::s_deletedOn.size(), 3u);

    // On the state's thread the collection deletes at once.
    run("local probe = Probe()");
    LuaState::instance().collectGarbage();
    EXPECT_EQ(Probe::s_deletedOn.size(), 4u);
}

TEST_F(FinalizerThread, ClosingTheStateDeletesWhatWaitsWhileItsReferencesCanBeReleased) {
    run("local probe = Probe()");
    collectOnAnotherThread();
    EXPECT_TRUE(Probe::s_deletedOn.empty());
    LuaState::instance().shutdown();
    EXPECT_THAT(Probe::s_deletedOn, ::testing::ElementsAre(std::this_thread::get_id()));
}

}  // namespace
}  // namespace engine::lua::testing
