// Trees scripts nest: actors (controls and labels among them), action containers
// and lstrings given to one another. The call that would put anything more than
// 256 levels below its tree's root raises and names the bound; what stands at the
// bound runs, and goes again from a tick at Lua's deepest nesting and from a
// finalizer there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/bindings/tests/lua_scene_fixture.h"
#include "engine/scene/actor.h"

namespace engine::testing {
namespace {

using ::testing::EndsWith;

class DeepNesting : public LuaSceneTest {
protected:
    void SetUp() override {
        LuaSceneTest::SetUp();
        scene = spawnScene();
        run("calls = 0; function count() calls = calls + 1 end");
        defineNest();
    }
    void TearDown() override {
        lua_gc(L, LUA_GCCOLLECT, 0);
        LuaSceneTest::TearDown();
    }
    std::string text(const char* global) {
        lua_getglobal(L, global);
        std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }
    double number(const char* global) {
        lua_getglobal(L, global);
        const double n = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -1;
        lua_pop(L, 1);
        return n;
    }

    ActorBase* scene = nullptr;
};

// Each tree built 50,000 deep by a script: the nesting call past the bound raises
// with the bound named, the levels below it stay, three frames run, and the whole
// goes with the scene. `made` counts the nesting calls that went through from the
// tree's root: the scene stands one level below the root game.
TEST_F(DeepNesting, FiftyThousandLevelsStopAtTheBoundWithItsName) {
    struct Row {
        const char* tree;
        const char* build;
        int made;
        const char* error;
        // The calls of `count` the three frames make.
        int ran = 0;
    };
    const Row rows[] = {
        {"actors", "local p = scene; made, err = nest(50000, function() p = p:spawn(ActorBase()) end)", 255,
         "bad argument 2 to 'spawn' (actors nest at most 256 levels deep)"},
        {"labels", "local p = scene; made, err = nest(50000, function() p = p:spawn(Label()) end)", 255,
         "bad argument 2 to 'spawn' (actors nest at most 256 levels deep)"},
        {"windows", "local p = scene; made, err = nest(50000, function() p = p:spawn(Window()) end)", 255,
         "bad argument 2 to 'spawn' (actors nest at most 256 levels deep)"},
        {"owners",
         "local p = scene; made, err = nest(50000, function() local a = ActorBase(); a:setOwner(p); p = a end)", 255,
         "bad argument 2 to 'setOwner' (actors nest at most 256 levels deep)"},
        // Built loose, then placed: the subtree's own depth counts.
        {"loose actors",
         "local top = ActorBase(); local p = top; made, err = nest(50000, function() p = p:spawn(ActorBase()) end); "
         "loose = top; local ok, e = pcall(scene.spawn, scene, top); assert(not ok and e:find('at most 256'), e); "
         "top:destroy()",
         256, "bad argument 2 to 'spawn' (actors nest at most 256 levels deep)"},
        {"sequences",
         "local c = LuaAction(0, count); made, err = nest(50000, function() local s = SequenceAction(); "
         "s:addAction(c); c = s end); loose = c; assert(not pcall(scene.addAction, scene, c))",
         256, "bad argument 2 to 'addAction' (actions nest at most 256 levels deep)"},
        {"splits",
         "local c = LuaAction(0, count); made, err = nest(50000, function() local s = SplitAction(); "
         "s:addAction(c); c = s end); loose = c; assert(not pcall(scene.addAction, scene, c))",
         256, "bad argument 2 to 'addAction' (actions nest at most 256 levels deep)"},
        {"loops",
         "local c = LuaAction(0, count); made, err = nest(50000, function() local s = LoopAction(); "
         "s:addAction(c); c = s end); loose = c; assert(not pcall(scene.addAction, scene, c))",
         256, "bad argument 2 to 'addAction' (actions nest at most 256 levels deep)"},
        {"counted loops",
         "local c = LuaAction(0, count); made, err = nest(50000, function() local s = FiniteLoopAction(2); "
         "s:addAction(c); c = s end); loose = c; assert(not pcall(scene.addAction, scene, c))",
         256, "bad argument 2 to 'addAction' (actions nest at most 256 levels deep)"},
        // Down from the actor's root: the actor's own root sequence is the tree's root.
        // Each level runs a zero-time action before it goes down to the next.
        {"actions from an actor",
         "local c = SequenceAction(); scene:addAction(c); made, err = nest(50000, function() local s = "
         "SequenceAction(); c:addAction(LuaAction(0, count)); c:addAction(s); c = s end)",
         255, "bad argument 2 to 'addAction' (actions nest at most 256 levels deep)", 255},
        {"lstrings",
         "local x = lstring.format('end'); made, err = nest(50000, function() local y = lstring.format('(%1)'); "
         "y:arg(1, x); x = y end); loose = x",
         256, "bad argument 3 to 'arg' (lstrings nest at most 256 levels deep)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        run("calls = 0");
        run(row.build);
        EXPECT_EQ(number("made"), row.made);
        EXPECT_THAT(text("err"), EndsWith(row.error));
        frames(3);
        EXPECT_EQ(number("calls"), row.ran);
        run("loose = nil; scene:destroyOwned(); scene:clearActions(); collectgarbage()");
        frames(2);
        EXPECT_TRUE(scene->getChildren().empty());
    }
}

// The walks over trees at the bound, begun where the native stack is already at its
// deepest: a tick 256 actors down, inside 255 levels of actions, a few calls short
// of Lua's bound on nested native calls; then the same from a finalizer that a
// collection there runs. Each walk recurses once per level: a destroy whose scripts
// destroy more, a move that renumbers a subtree, a clear and a collection that
// delete action trees, an lstring copied and collected.
TEST_F(DeepNesting, WalksOfTreesAtTheBoundRunFromTheDeepestCalls) {
    run(R"lua(
        -- Runs work() as close to Lua's bound on nested native calls as work still
        -- runs (each walk calls scripts a level or two further down).
        function atTheBound(work)
            local deepest = 0
            local function probe(n) deepest = n; pcall(probe, n + 1) end
            probe(1)
            local ran = false
            local function descend(n)
                if n < deepest - 8 then pcall(descend, n + 1) else work(); ran = true end
            end
            descend(1)
            return ran
        end
        local function chain(under, levels)
            local p = under
            for i = 1, levels do p = p:spawn(ActorBase()) end
            return p
        end
        local function actionNest(levels, leaf)
            local c = leaf
            for i = 1, levels do local s = SequenceAction(); s:addAction(c); c = s end
            return c
        end
        destroyed = 0
        local function trees()
            local t = {}
            -- 255 below the scene: the deepest stands 256 below the root game.
            t.doomed = scene:spawn(ActorBase())
            chain(t.doomed, 254)
            local a = t.doomed
            while a do
                a.lua = { destroy = function() destroyed = destroyed + 1 end }
                a = a:getOwned(0)
            end
            t.mover = ActorBase()
            chain(t.mover, 254)
            t.held = actionNest(256, SleepAction(1))
            t.loose = actionNest(256, SleepAction(1))
            local x = lstring.format('end')
            for i = 1, 256 do local y = lstring.format('(%1)'); y:arg(1, x); x = y end
            t.text = x
            return t
        end
        local function walk(t)
            t.doomed:destroy()
            t.mover:setOwner(scene)
            assert(t.mover:getOwned(0):getDepth() == 3)
            t.held:clearActions()
            t.loose = nil
            local copy = lstring(t.text)
            t.text, copy = nil, nil
            collectgarbage()
        end
        forTick, forFinalizer = trees(), trees()
        tickRan, finalizerRan = false, false
        local function bottom()
            tickRan = atTheBound(function() walk(forTick) end)
            local p = newproxy(true)
            getmetatable(p).__gc = function() finalizerRan = atTheBound(function() walk(forFinalizer) end) end
            p = nil
            collectgarbage()
        end
        chain(scene, 255):addAction(actionNest(255, LuaAction(0, bottom)))
    )lua");
    frames(3);
    run("assert(tickRan and finalizerRan, tostring(tickRan) .. ' ' .. tostring(finalizerRan))");
    EXPECT_EQ(number("destroyed"), 2 * 255);
    run("forTick, forFinalizer = nil, nil; scene:destroyOwned(); collectgarbage()");
    frames(2);
    EXPECT_TRUE(scene->getChildren().empty());
}

// A container's height follows what it holds now: after a clear anywhere below it,
// and after what a clear emptied grows again, a loose tree is taken wherever its
// present height fits, and refused one level deeper.
TEST_F(DeepNesting, HeightsFollowWhatContainersHoldNow) {
    run(R"lua(
        -- n sequences around a sleep: n levels below the outermost.
        function anest(n)
            local c = SleepAction(1)
            for i = 1, n do local s = SequenceAction(); s:addAction(c); c = s end
            return c
        end
        function holding(...)
            local s = SequenceAction()
            for _, child in ipairs({...}) do s:addAction(child) end
            return s
        end
        -- A sequence `level` containers down from the scene's own root of actions
        -- (the root is the first).
        function at(level)
            local t = SequenceAction()
            scene:addAction(t)
            for i = 3, level do local s = SequenceAction(); t:addAction(s); t = s end
            return t
        end
    )lua");
    struct Row {
        const char* what;
        // Builds P, a loose tree.
        const char* build;
        // P's height now: P fits `height` levels above the deepest container.
        int height;
    };
    const Row rows[] = {
        {"a cleared child", "local C = holding(anest(200)); P = holding(C); C:clearActions()", 1},
        {"the taller of two cleared",
         "local C1, C2 = holding(anest(200)), holding(anest(150)); P = holding(C1, C2); C1:clearActions()", 152},
        {"one of two as tall cleared",
         "local C1, C2 = holding(anest(200)), holding(anest(200)); P = holding(C1, C2); C1:clearActions()", 202},
        {"cleared further down", "local D = holding(anest(200)); P = holding(holding(D)); D:clearActions()", 2},
        {"cleared, then grown again",
         "local C = holding(anest(200)); P = holding(C); C:clearActions(); C:addAction(anest(50))", 52},
        {"cleared at the top, then grown again",
         "P = holding(holding(anest(200))); P:clearActions(); P:addAction(anest(3))", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        run(row.build);
        const std::string deeper = "local ok, e = pcall(function() at(" + std::to_string(257 - row.height) +
                                   "):addAction(P) end); assert(not ok and e:find('actions nest at most 256 levels "
                                   "deep', 1, true), tostring(e))";
        run(deeper.c_str());
        const std::string fits = "at(" + std::to_string(256 - row.height) + "):addAction(P)";
        run(fits.c_str());
        run("P = nil; scene:clearActions()");
        frames(1);
    }
}

// A move that would take a subtree past the bound is checked on the walk that
// renumbers its depths and put back as it stood: in its place among its siblings, at
// its depths, ticking once a frame. A move that goes no deeper is taken at any depth.
TEST_F(DeepNesting, AMoveTooDeepIsPutBackAsItStood) {
    run(R"lua(
        ticks = 0
        a = scene:spawn(ActorBase())
        x, s, y = a:spawn(ActorBase()), a:spawn(ActorBase()), a:spawn(ActorBase())
        s.lua = { tick = function() ticks = ticks + 1 end }
        bottom = s
        for i = 1, 10 do bottom = bottom:spawn(ActorBase()) end
        -- The scene is one level below the root game: s stands at 3, its bottom at 13.
        assert(s:getDepth() == 3 and bottom:getDepth() == 13)
        deep = scene
        for i = 1, 245 do deep = deep:spawn(ActorBase()) end
        local ok, e = pcall(function() s:setOwner(deep) end)
        assert(not ok and e:find("bad argument 2 to 'setOwner' (actors nest at most 256 levels deep)", 1, true), e)
        assert(a:getNumOwned() == 3 and a:getOwned(0) == x and a:getOwned(1) == s and a:getOwned(2) == y)
        assert(deep:getNumOwned() == 0 and s:getOwner() == a)
        assert(s:getDepth() == 3 and bottom:getDepth() == 13)
    )lua");
    frames(2);
    run(R"lua(
        assert(ticks == 2, ticks)
        -- One level up it fits, down to the bound; then across at that depth.
        s:setOwner(deep:getOwner())
        assert(bottom:getDepth() == 256 and a:getOwned(1) == nil)
        local beside = deep:getOwner():getOwner():spawn(ActorBase())
        s:setOwner(beside)
        assert(bottom:getDepth() == 256 and s:getOwner() == beside)
        -- One level deeper than it stands is one too many.
        local ok, e = pcall(function() s:setOwner(deep) end)
        assert(not ok and e:find("(actors nest at most 256 levels deep)", 1, true), e)
        assert(bottom:getDepth() == 256 and s:getOwner() == beside and deep:getNumOwned() == 0)
    )lua");
    frames(2);
    run("assert(ticks == 4, ticks); a, x, s, y, bottom, deep = nil; scene:destroyOwned()");
    frames(2);
    EXPECT_TRUE(scene->getChildren().empty());
}

// What ordinary scenes build stays well inside the bound and runs as it did: a user
// interface 50 levels deep whose every level ticks, and a sequence of 10,000
// actions built before the frame, which runs through in one update.
TEST_F(DeepNesting, OrdinaryScenesRunAsBefore) {
    run(R"lua(
        ticks = 0
        game = scene:spawn(BasicGame())
        local kinds = { Window, Control, Button, Label, ProgressBar }
        local p = game:getWindow()
        for i = 1, 50 do
            p = p:spawn(kinds[i % #kinds + 1]())
            p.lua = { tick = function() ticks = ticks + 1 end }
        end
        deepestWindow = p
        local s = SequenceAction()
        for i = 1, 10000 do s:addAction(LuaAction(0, count)) end
        scene:addAction(s)
    )lua");
    frames(1);
    EXPECT_EQ(number("calls"), 10000);
    frames(2);
    EXPECT_EQ(number("ticks"), 3 * 50);
    run("assert(deepestWindow:getDepth() == game:getWindow():getDepth() + 50)");
    run("game:destroy(); game, deepestWindow = nil, nil");
    frames(2);
    EXPECT_TRUE(scene->getChildren().empty());
}

// Destroy goes down a subtree from a list, in the order the recursion took: each
// actor's script, then its children by index, those its script spawned included; an
// actor a script destroyed on the way takes its subtree with it and is not gone
// through again.
TEST_F(DeepNesting, DestroyGoesDownTheTreeInItsOrder) {
    run(R"lua(
        order = {}
        local made = {}
        local function make(name, under)
            local a = under:spawn(ActorBase(), { label = name })
            a.lua = { destroy = function(self, actor)
                order[#order + 1] = name
                if name == "d" then make("x", actor) end
                if name == "e" then made.g:destroy() end
            end }
            made[name] = a
            return a
        end
        local a = make("a", scene)
        local b, c = make("b", a), make("c", a)
        make("d", b); make("e", b)
        make("h", make("g", c)); make("i", c)
        a:destroy()
        a:destroy()
        assert(table.concat(order, " ") == "a b d x e g h c i", table.concat(order, " "))
    )lua");
    frames(1);
    EXPECT_TRUE(scene->getChildren().empty());
}

// Destroy scripts that each destroy another tree at the bound, in a chain of 180
// (Lua's bound on nested calls stops one a little short of 200): each tree's walk
// goes down its levels from a list, so the chain costs the native stack a few
// frames a link, where a walk that recursed once per level would need one a level,
// 46,000 in all.
TEST_F(DeepNesting, DestroyScriptsThatEachDestroyAnotherTreeAtTheBound) {
    log.clear();
    run(R"lua(
        links = 0
        local tops, bottoms = {}, {}
        for k = 1, 180 do
            -- 255 below the scene: the deepest stands 256 below the root game.
            local p = scene:spawn(ActorBase())
            tops[k] = p
            for i = 1, 254 do p = p:spawn(ActorBase()) end
            bottoms[k] = p
        end
        for k = 1, 180 do
            local nextTop = tops[k + 1]
            bottoms[k].lua = { destroy = function()
                links = links + 1
                if nextTop then nextTop:destroy() end
            end }
        end
        tops[1]:destroy()
    )lua");
    EXPECT_EQ(number("links"), 180);
    EXPECT_FALSE(log.contains("test:")) << log.joined();
    frames(1);
    EXPECT_TRUE(scene->getChildren().empty());
}

// The classes that spawn parts of their own below themselves, placed at the bound:
// they stand without the parts, which are freed (LeakSanitizer watches), and run.
TEST_F(DeepNesting, PartsOfAClassAtTheBoundAreLeftOut) {
    run(R"lua(
        -- The scene stands one level below the root game.
        local p = scene
        for i = 1, 254 do p = p:spawn(ActorBase()) end
        game = p:spawn(BasicGame())
        assert(game:getDepth() == 256 and game:getWindow() == nil and game:getScene() == nil)
        view = p:spawn(ScrollView())
        assert(view.content_view == nil)
        view.size = v2f(10, 10); view.content_size = v2f(20, 20)
        bar = p:spawn(ProgressBar())
        assert(bar:getProgressWindow() == nil)
        bar.progress = 0.5
        thumbless = p:spawn(Scrollbar())
        assert(thumbless.handle == nil)
        view.vertical_scrollbar = thumbless
    )lua");
    frames(3);
    run("game, view, bar, thumbless = nil; scene:destroyOwned()");
    frames(2);
    EXPECT_TRUE(scene->getChildren().empty());
}

}  // namespace
}  // namespace engine::testing
