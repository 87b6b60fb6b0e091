// The state's threads: references made on a coroutine that is collected later.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace engine::lua::testing
