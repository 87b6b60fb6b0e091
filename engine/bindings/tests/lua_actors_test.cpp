// "ActorBase" and "SpriteActor" driven from scripts, through a real engine with a
// fixed clock where the frame matters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/bindings/lua_conventions.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/material.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/mesh_resource.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/resources/testing/recording_resource.h"
#include "engine/scene/actor.h"
#include "engine/scene/engine.h"
#include "engine/scene/game.h"
#include "lua_scene_fixture.h"

namespace engine::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// Checks what scripts can do with actors: spawn them with settings, move them between owners, read
// their properties and share textures, meshes and materials. SetUp registers a loader that makes
// materials and textures in memory, then spawns the actor that scripts know as `scene`; the mesh
// here draws nothing. A test usually runs a chunk, advances the engine with `frames`, and then
// looks at the same actors through `scene->getChildren()` or a second chunk. Several effects, such
// as deletion and the closing of gaps in a child list, take hold at the end of a frame, so the
// frame calls between chunks matter.
class PlainMesh : public MeshResource {
public:
    PlainMesh() : MeshResource(&NullLoader::instance()) {}
    void bind(RenderBatch&) override {}
    void draw(RenderBatch&) override {}
    // An empty optional says that no bounds are known, which differs from a box of zero size.
    std::optional<AABB<float>> getBounds() const override { return std::nullopt; }
};

// Serves the actors' material, and textures that remember their load settings.
class Loader : public ResourceLoader {
public:
    // One path gives the material; whatever else is requested gives a new texture, so the name in
    // a URI does not matter to the tests. The texture records the settings it was loaded with so
    // that they can be compared later.
    Result load(Resources&, const Lookup&, const URI& requested, const URI&, const ResourceOptions& options) override {
        if (requested.path == "material/default_transparent")
            return {std::make_shared<renderer::testing::TestSpriteMaterial>(), true};
        auto texture = std::make_shared<PlainTexture>();
        // Options of other kinds are skipped, because getIf gives null for them. If several
        // TextureOptions were passed, the last would win; if none, the texture keeps its own
        // defaults.
        for (const ResourceOption& option : options)
            if (const auto* settings = option.value.getIf<TextureOptions>()) texture->options = *settings;
        return {texture, true};
    }
};

// Registered by address with the shared Resources object, so it needs to live longer than a single
// test.
Loader s_loader;

// The scripts refer to the spawned actor as `scene`, and the C++ checks reach the same one through
// the member below.
class LuaActors : public LuaSceneTest {
protected:
    // The loaders are registered before the base set-up, so whatever loads a resource during it or
    // afterwards already finds them.
    void SetUp() override {
        Resources::get().registerBuiltinLoader("material/default_transparent", &s_loader, 50);
        Resources::get().registerBuiltinLoader("probe", &s_loader, 50);
        LuaSceneTest::SetUp();
        scene = spawnScene();
    }

    ActorBase* scene = nullptr;
};

using OnlyItselfAnswersDestroyed = LuaActors;

// What a script kept of an actor answers isDestroyed whenever it asks: false while
// the actor lives, true once destroyed and still true once the engine deleted it,
// whatever the class, where any other use of it then raises.
TEST_F(OnlyItselfAnswersDestroyed, IsDestroyedAnswersTrueOfAnActorTheEngineDeleted) {
    // The globals `kept` and `child` carry the handles over to the later chunks. destroy marks an
    // actor and its children at once, so isDestroyed is true in the same chunk although the actors
    // still exist until the frame ends.
    run(R"lua(
        kept = {}
        for _, make in ipairs({ActorBase, SpriteActor, Camera, Window}) do
            local actor = scene:spawn(make())
            assert(actor:isDestroyed() == false)
            kept[#kept + 1] = actor
        end
        child = kept[1]:spawn(ActorBase())
        for _, actor in ipairs(kept) do
            actor:destroy()
            assert(actor:isDestroyed() == true)
        end
        assert(child:isDestroyed() == true, "destroyed with its parent")
    )lua");
    frames(1);
    // Confirms that the engine has really deleted the actors, so the next answers come from stale
    // handles and not from actors merely marked as destroyed.
    ASSERT_TRUE(scene->getChildren().empty());
    run(R"lua(
        for i, actor in ipairs(kept) do
            assert(actor:isDestroyed() == true, i)
        end
        assert(child:isDestroyed() == true)
    )lua");
    // `kept[2]` was made by SpriteActor and `kept[1]` by ActorBase, and the message names the
    // class of each. Calling destroy a second time raises too; it is not silently ignored.
    EXPECT_THAT(errorOf("return kept[2].id"), ::testing::HasSubstr("attempt to use a destroyed engine::SpriteActor"));
    EXPECT_THAT(errorOf("kept[1]:destroy()"), ::testing::HasSubstr("attempt to use a destroyed engine::ActorBase"));
    // Asked of anything else, it raises as before.
    EXPECT_THAT(errorOf("local isDestroyed = kept[1].isDestroyed; return isDestroyed(v3f())"),
                ::testing::HasSubstr("bad argument 1 to 'isDestroyed'"));
}

// The sequence holds the callback back until the move is over. The callback receives the actor
// that carries the sequence, not the sequence itself.
TEST_F(LuaActors, ASpawnedSpriteMovesThenCallsBackOnce) {
    run(R"lua(
        calls = 0
        sprite = scene:spawn(SpriteActor(), { location = v3f(0, 0, 0) })
        local s = SequenceAction()
        s:addAction(MoveAction(0.5, InterpAction.Smooth, v3f(10, 0, 0)))
        s:addAction(LuaAction(0, function(actor) assert(actor == sprite); calls = calls + 1 end))
        sprite:addAction(s)
    )lua");
    // Enough frames to finish the half-second move and leave some over, so a callback that
    // repeated would show as more than one call.
    frames(40);
    run("assert(calls == 1, calls); assert(math.abs(sprite.location.x - 10) < 1e-4, sprite.location.x)");
    // The finished sequence is removed from the actor, and the axis that was not part of the move
    // stays at exactly 0.
    run("assert(sprite.location.y == 0 and not sprite:hasActions())");
}

// A setting of the wrong type does not raise; it becomes the zero value of its type. The number 2
// as scale gives (0, 0, 0), 12 as label gives an empty string, 'yes' as hidden gives false. A
// setting left out keeps the default, such as a scale of 1. Assigning a wrong type to a property
// later does raise.
TEST_F(LuaActors, SpawnSettingsAndTheirZeroValues) {
    run(R"lua(
        local s = scene:spawn(SpriteActor(), { location = v3f(1, 2, 0), color = colorf(1, 0, 0, 1), label = 'red' })
        first = s.id
        s = nil
        collectgarbage()
        local odd = scene:spawn(ActorBase(), { scale = 2, label = 12, rotation = v3f(0, 0, 90), hidden = 'yes',
                                               delta_time_factor = 'fast' })
        assert(odd.scale.x == 0 and odd.scale.y == 0 and odd.scale.z == 0)
        assert(odd.label == '')
        assert(math.abs(odd.rotation.z - 90) < 1e-3)
        assert(odd.hidden == false and odd.delta_time_factor == 0)
        -- Other third arguments spawn without settings.
        local plain = scene:spawn(SpriteActor(), 5)
        assert(plain.size.x == 0 and plain.scale.x == 1)
    )lua");
    frames(2);
    const auto& children = scene->getChildren();
    // Three spawns, three children. The first survived the collection although the script had
    // dropped its handle, because spawn gave it to the scene.
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]->getLocation(), (Vector3<float>{1, 2, 0}));
    EXPECT_EQ(children[0]->getColor(), (Color<float>{1, 0, 0, 1}));
    EXPECT_EQ(children[0]->getLabel(), "red");
}

// getOwned counts from 0 and getAllOwned returns a Lua table counting from 1, so `getOwned(0)` and
// `all[1]` are both `a`. An index outside the range, 3 or -1 here, gives nil and no error.
TEST_F(LuaActors, ChildrenByIndexAndInTables) {
    run(R"lua(
        a = scene:spawn(ActorBase())
        b = scene:spawn(ActorBase())
        other = scene:spawn(ActorBase())
        assert(scene:getNumOwned() == 3)
        assert(scene:getOwned(0) == a and scene:getOwned(3) == nil and scene:getOwned(-1) == nil)
        local all = scene:getAllOwned()
        assert(all[1] == a and all[2] == b and all[3] == other)
        b:setOwner(other)
        -- The moved child leaves an empty entry until the end of the frame.
        assert(scene:getOwned(1) == nil and scene:getNumOwned() == 3)
        local again = scene:getAllOwned()
        assert(again[1] == a and again[2] == nil and again[3] == other)
        assert(b:getOwner() == other and b:getDepth() == other:getDepth() + 1)
        assert(ActorBase.getLowestCommonAncestor(a, b) == scene)
    )lua");
    // At the end of the frame the gap left by `b` closes: the count drops from 3 to 2 and `other`
    // moves from index 2 to 1. Indexes kept by a script therefore hold within a frame but not
    // across one.
    frames(1);
    run("assert(scene:getNumOwned() == 2 and scene:getOwned(1) == other)");
}

// `location` gives a read-only view into the actor, so `loc`, taken before the assignment, reads 3
// and 5 afterwards. `rotation` gives a copy: setting `r.z` to 45 leaves the actor at 0.
TEST_F(LuaActors, ViewsFollowTheActorAndRefuseAssignment) {
    run(R"lua(
        a = scene:spawn(SpriteActor())
        loc = a.location
        a.location = v3f(3, 4, 5)
        assert(loc.x == 3 and loc.z == 5)
        assert(loc:_isConst() and not loc:_isOwned())
        a.size = v2f(8, 9)
        local size = a.size
        assert(size.x == 8 and size.y == 9)
        local r = a.rotation
        r.z = 45
        assert(a.rotation.z == 0)
    )lua");
    // The view is const, so writing through it is refused. Moving the actor takes an assignment to
    // the whole property.
    EXPECT_THAT(errorOf("loc.x = 1"), HasSubstr("bad argument 1"));
    // A view of a deleted actor is stale, not dangling.
    run("a:destroy()");
    // The actor is deleted in this frame. The error then names SpriteActor, not the vector type,
    // because the view depends on the life of the actor it points into.
    frames(1);
    EXPECT_THAT(errorOf("local x = loc.x"), HasSubstr("attempt to use a destroyed engine::SpriteActor"));
}

// setOwner takes ownership from the script when it succeeds. Making an actor its own owner is
// refused without an error, and that actor stays with the script, which must then free it.
TEST_F(LuaActors, SetOwnerTakesAScriptMadeActorOverAsSpawnDoes) {
    run(R"lua(
        local loose = ActorBase()
        loose:setOwner(scene)
        assert(not loose:_isOwned())
        held = loose
        loose = nil
        collectgarbage()
        local refused = ActorBase()
        refused:setOwner(refused)
        assert(refused:_isOwned())
    )lua");
    // The refused actor is out of reach by now and can be collected, while the one given to the
    // scene has to remain as its single child.
    lua_gc(L, LUA_GCCOLLECT, 0);
    ASSERT_EQ(scene->getChildren().size(), 1u);
    run("held.label = 'kept'");
    EXPECT_EQ(scene->getChildren()[0]->getLabel(), "kept");
    // The tree deletes it once (ASan watches).
    run("held:destroy()");
    // destroy only marks the actor, so a frame is needed for the tree to delete it within the
    // test.
    frames(1);
}

TEST_F(LuaActors, ActionsOfActorsHaveOneOwner) {
    // The first two rows try to give an action a second owner, once from another actor and once
    // from a container. The third spawns an actor that already has a place in the tree, which is
    // refused in the same manner.
    expectErrors({
        {"local a = SleepAction(1); local x = scene:spawn(ActorBase()); x:addAction(a); scene:addAction(a)",
         "bad argument 2 to 'addAction' (the action already belongs to another container or actor)"},
        {"local s = SequenceAction(); local a = SleepAction(1); s:addAction(a); scene:addAction(a)",
         "bad argument 2 to 'addAction' (the action already belongs to another container or actor)"},
        {"local x = scene:spawn(ActorBase()); scene:spawn(x)",
         "bad argument 2 to 'spawn' (the actor was spawned before, or the parent lies inside it)"},
    });
    // Adding an action again to the actor that already has it is no error, unlike adding it to a
    // different owner.
    run("a = SleepAction(1); scene:addAction(a); scene:addAction(a); assert(scene:hasActions())");
    // clearActions returns the actor itself, so calls can be chained.
    run("assert(rawequal(scene:clearActions(), scene)); assert(not scene:hasActions())");
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Running frames after the clearing and the collection would bring out an action that was
    // freed twice or still ticked.
    frames(2);
}

TEST_F(LuaActors, ErrorTextsOfPropertiesMethodsAndOverloads) {
    // `a` is global because each row below runs as a chunk of its own.
    run("a = scene:spawn(ActorBase())");
    // A property setter has no name, hence '<unnamed function>', and the assigned value is
    // argument 2 after the object. Types are strict: 1 is no bool and nil is no table. For
    // setTexture a wrong object is reported as argument 1 before the overloads are compared, so
    // `a.setTexture(5, 1)` does not get the message about overloads.
    expectErrors({
        {"a.label = 5", "bad argument 2 to '<unnamed function>' (std::string expected, got number)"},
        {"a.location = v2f()", "bad argument 2 to '<unnamed function>' (Vector3<float> expected, got v2f)"},
        {"a.hidden = 1", "bad argument 2 to '<unnamed function>' (bool expected, got number)"},
        {"a.lua = nil", "bad argument 2 to '<unnamed function>' (qvlb::Table expected, got nil)"},
        {"a.id = 3", "attempted to modify non-writable property 'ActorBase.id'"},
        {"a.material_binding = 3", "attempted to modify non-writable property 'ActorBase.material_binding'"},
        {"scene:spawn(5)", "bad argument 2 to 'spawn' (engine::ActorBase* expected, got number)"},
        {"a:addAction(a)", "bad argument 2 to 'addAction' (engine::actions::Action* expected, got ActorBase)"},
        {"a:setMaterial(5)",
         "bad argument 2 to 'setMaterial' (std::shared_ptr<engine::Material> expected, got number)"},
        {"a:setTexture(1)", "no matching overloaded function for 'setTexture(ActorBase, number)'"},
        {"a.setTexture(5, 1)", "bad argument 1 to 'setTexture' (engine::ActorBase* expected, got number)"},
        {"a:getOwned('x')", "bad argument 2 to 'getOwned' (int expected, got string)"},
    });
    // Getters take read-only objects; mutators do not.
    run("ca = ActorBase.exact_cast(a) assert(ca)");
}

TEST_F(LuaActors, TexturesMeshesAndMaterialsCrossAsHolders) {
    // The test keeps its own shared pointer, so the same mesh can be set again after the script
    // has cleared it.
    auto mesh = std::make_shared<PlainMesh>();
    scene->setMesh(mesh);
    // A resource that is not a mesh, pushed under the base class Resource. It passes the type
    // check of setMesh, but the call then leaves the current mesh in place, as the script asserts.
    qvlb::pushShared<Resource>(L, std::make_shared<RecordingResource>(&NullLoader::instance(), URI("test", "x")),
                               &qvlb::classRecord<Resource>, false);
    lua_setglobal(L, "notMesh");
    run(R"lua(
        a = scene:spawn(SpriteActor(), { texture = 'builtin://probe' })
        assert(a.texture ~= nil)
        local b = scene:spawn(ActorBase())
        b:setTexture(a.texture)
        assert(b.texture == a.texture)
        b:setTexture(1, 'builtin://probe', { format = 9, mipmaps = true })
        b:setTexture(0, 'builtin://probe', { format = -3, force_power_of_two = 1 })
        b:setTexture(0, 'builtin://probe')
        assert(scene.mesh ~= nil)
        scene:setMesh(notMesh)
        assert(scene.mesh ~= nil)
        scene:clearMesh()
        assert(scene.mesh == nil)
        assert(a.material ~= nil and a.material_binding ~= nil)
        b:setMaterial(a.material)
        assert(b.material == a.material)
        probe = b
    )lua");
    scene->setMesh(mesh);
    // A holder must match the expected type exactly. MeshResource derives from Resource, yet its
    // shared pointer is not accepted where one to Resource is expected.
    EXPECT_THAT(errorOf("probe:setMesh(scene.mesh)"),
                EndsWith("(std::shared_ptr<engine::Resource> expected, got MeshResource)"));
    // `a` was spawned first and has index 0, so index 1 is the actor that the script calls `b` and
    // `probe`.
    auto* b = scene->getChildren()[1];
    // A reference, not a copy, so the textures set by the later chunks show up here without
    // fetching the binding again.
    const auto& textures = b->getMaterialBinding()->textures;
    ASSERT_TRUE(textures[0] && textures[1]);
    // The requested format 9 ends up as 5, mipmaps is taken as given, and the setting that was
    // left out is false.
    EXPECT_EQ(static_cast<PlainTexture*>(textures[1].get())->options, (TextureOptions{5, true, false}));
    // The form without settings loads with no options at all.
    EXPECT_EQ(static_cast<PlainTexture*>(textures[0].get())->options, (TextureOptions{0, false, false}));
    // The first script made this call too, but its next line replaced the texture in slot 0.
    // Repeating it lets the result be seen: format -3 becomes 0, and the number 1 does not count
    // as true.
    run("probe:setTexture(0, 'builtin://probe', { format = -3, force_power_of_two = 1 })");
    EXPECT_EQ(static_cast<PlainTexture*>(textures[0].get())->options, (TextureOptions{0, false, false}));
    // An empty table is not the same as no table: the missing format becomes 5, while the form
    // without settings leaves it at 0.
    run("probe:setTexture(0, 'builtin://probe', {})");
    EXPECT_EQ(static_cast<PlainTexture*>(textures[0].get())->options, (TextureOptions{5, false, false}));
}

// A loose actor the script made and holds, reached through another handle (its
// child's owner) and handed to the engine by that one: the engine keeps it when the
// script's own handle goes, whichever hands it over, spawn or setOwner.
TEST_F(LuaActors, ALooseActorHandedOverThroughAnotherHandleIsTheEnginesOnly) {
    // Both ways of handing over run the same script, and the trace names the one that failed.
    for (const char* handOver : {"scene:spawn(p)", "p:setOwner(scene)"}) {
        SCOPED_TRACE(handOver);
        // `p` is a second handle to the actor that `top` made. The hand-over goes in while `p` is
        // still in scope, and only then is `top` cleared, so the script's owning handle disappears
        // after the engine has taken the actor.
        run((std::string("ticks = 0 top = ActorBase() child = ActorBase() child:setOwner(top) "
                         "top.lua = { tick = function() ticks = ticks + 1 end } "
                         "local p = child:getOwner() ") +
             handOver + " top = nil")
                .c_str());
        lua_gc(L, LUA_GCCOLLECT, 0);
        // Two frames must give two ticks, which shows that the actor survived the collection and
        // is ticked once a frame. The child's depth of 3 puts its owner at 2 and the scene at 1.
        frames(2);
        run("assert(ticks == 2, ticks) assert(child:getOwner():getOwner() == scene) assert(child:getDepth() == 3)");
        // Empties the scene so that the second way of handing over starts from the same state. The
        // frame that follows carries out the deletion before the children are checked.
        run("child = nil scene:destroyOwned()");
        frames(1);
        EXPECT_TRUE(scene->getChildren().empty());
    }
}

}  // namespace
}  // namespace engine::testing
