// The resource registration from scripts: the manager, groups, resource holders
// and their casts, materials and their bindings, effect resources and signals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/effects/effect_resource.h"
#include "engine/effects/effect_writer.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/renderer/testing/recording_renderer.h"
#include "engine/resources/resources.h"
#include "engine/resources/testing/counting_loader.h"
#include "engine/resources/testing/plain_texture.h"
#include "engine/scene/actor.h"

namespace engine::testing {
namespace {

using renderer::testing::RecordingMaterialBinding;
using renderer::testing::TestSpriteMaterial;

// Serves the builtin default materials with a small sprite material.
class MaterialLoader : public ResourceLoader {
public:
    Result load(Resources& resources, const Lookup&, const URI& requested, const URI&,
                const ResourceOptions&) override {
        auto material = std::make_shared<TestSpriteMaterial>();
        // The manager gets its own reference here, before the result is handed back.
        resources.insertAlive(material);
        return {material, true};
    }
};

// A manager with a recording loader for "rec" files and the default materials.
class ScriptResourcesTest : public lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        Resources& resources = Resources::get();
        // The manager is given the addresses of fixture members, so it must be shut down before
        // the fixture is destroyed; TearDown does that.
        resources.registerExtensionLoader("rec", &recorder, 50);
        resources.registerBuiltinLoader("material/default_opaque", &materials, 50);
        resources.registerBuiltinLoader("material/default_transparent", &materials, 50);
    }
    void TearDown() override {
        // The script side goes first, so holders that scripts still own are released while the
        // manager exists.
        LuaStateTest::TearDown();
        Resources::shutdown();
    }
    // Pushes `object` as global `name`, as the engine hands it to scripts.
    template <class T>
    void setGlobal(const char* name, const std::shared_ptr<T>& object) {
        // The static type T decides which class scripts see. One texture pushed as TextureResource
        // is accepted by setTexture, while the same object pushed as Resource is refused.
        qvlb::pushShared(L, object, qvlb::classRecordOf(object.get()), false);
        lua_setglobal(L, name);
    }
    // A full collection cycle, so holders that scripts can no longer reach release their
    // references at once and not at some later point.
    void collect() { lua_gc(L, LUA_GCCOLLECT, 0); }
    std::string uriOf(const char* expression) {
        const std::string chunk = std::string("return ") + expression;
        luaL_loadstring(L, chunk.c_str());
        lua_pcall(L, 0, 1, 0);
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return text;
    }

    // Counts the loads that really reach a loader. optionsAtStart describes the latest load only:
    // it still has one entry after two loads with one option each.
    CountingLoader recorder;
    MaterialLoader materials;
};

class LuaResources : public ScriptResourcesTest {};
class LuaMaterials : public ScriptResourcesTest {};

TEST_F(LuaResources, LoadPassesOptionsOnlyFromATable) {
    // A second argument that is not a table is ignored rather than refused: the load succeeds with
    // no options.
    run("r = Resources.get():load('data://a.rec', 5) assert(r ~= nil)");
    EXPECT_TRUE(recorder.optionsAtStart.empty());
    run("Resources.get():load('data://b.rec', { mipmaps = true })");
    // Guards the indexing below, which would read out of bounds on an empty list.
    ASSERT_EQ(recorder.optionsAtStart.size(), 1u);
    EXPECT_EQ(recorder.optionsAtStart[0].name, "mipmaps");
    ASSERT_TRUE(recorder.optionsAtStart[0].value.getIf<bool>());
    EXPECT_TRUE(*recorder.optionsAtStart[0].value.getIf<bool>());
    // The string '2' reads as a number, so the loader receives the float 2.0 and no string.
    run("Resources.get():load('data://c.rec', { format = '2' })");
    ASSERT_EQ(recorder.optionsAtStart.size(), 1u);
    ASSERT_TRUE(recorder.optionsAtStart[0].value.getIf<float>());
    EXPECT_EQ(*recorder.optionsAtStart[0].value.getIf<float>(), 2.0f);
    // Three different URIs, so none of the loads could be answered from a resource already
    // present.
    EXPECT_EQ(recorder.loads, 3);
}

TEST_F(LuaResources, LoadAnswersHoldersAndNil) {
    // Both holders name one resource, which the equal handles show. The last URI is well formed,
    // but no loader is registered for its extension, so it answers nil just as the malformed text
    // does.
    run(R"lua(
        local rm = Resources.get()
        local a = rm:load('data://same.rec')
        local b = rm:load('data://same.rec')
        assert(a ~= nil and b ~= nil and a.handle == b.handle and a.uri == 'data://same.rec')
        assert(type(a.handle) == 'number')
        -- Text without "://" is no URI: nil, no error.
        assert(rm:load('no scheme here') == nil)
        assert(rm:load('data://nobody.loads.this') == nil)
    )lua");
    // The second request for the same URI reused the loaded resource, and the two nil answers
    // never reached the recorder.
    EXPECT_EQ(recorder.loads, 1);
    // Rows share one Lua state and run in order: the 'r.uri' row uses the global r set by the row
    // before it, so keep them together. With the colon syntax the object is argument 1, which is
    // why the first written argument is reported as argument 2.
    const struct {
        const char* chunk;
        const char* error;
    } refused[] = {
        {"Resources.get():load(12)", "bad argument 2 to 'load' (char const* expected, got number)"},
        {"Resources.get().load(5, 'data://x.rec')",
         "bad argument 1 to 'load' (engine::Resources* expected, got number)"},
        {"r = Resources.get():load('data://h.rec') r.handle = 3",
         "attempted to modify non-writable property 'Resource.handle'"},
        {"r.uri = 'x://y'", "attempted to modify non-writable property 'Resource.uri'"},
        {"Resources.get():unload(5)", "no matching overload found for Resources::unload"},
        {"Resources.get():unload()", "no matching overload found for Resources::unload"},
        {"Resources.get():unload('a', 'b', 'c')", "no matching overload found for Resources::unload"},
        {"ResourceGroup('a', 'b', 'c')",
         "no matching overloaded function for 'ResourceGroup(table, string, string, string)'"},
        {"ResourceGroup('a'):addResource(Resources.get())",
         "bad argument 2 to 'addResource' (std::shared_ptr<engine::Resource> expected, got Resources)"},
        {"Resources.get():addResourceGroup(Resources.get():load('data://h.rec'))",
         "bad argument 2 to 'addResourceGroup' (std::shared_ptr<engine::ResourceGroup> expected, got Resource)"},
    };
    for (const auto& c : refused) {
        const std::string error = errorOf(c.chunk);
        // Searches for the text anywhere in the error, so a position that Lua puts in front does
        // no harm.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << "\n" << error;
    }
}

TEST_F(LuaResources, ABuiltinMaterialArrivesAsResourceAndCastsWithoutOwning) {
    // The equal metatables show that load hands out a plain Resource holder even for a material,
    // so a script has to cast before it can reach the properties. For a holder already of the
    // class asked for, exact_cast answers nil while fast_cast works.
    run(R"lua(
        r = Resources.get():load(Material.default_opaque)
        assert(getmetatable(r) == getmetatable(Resources.get():load('data://x.rec')))
        m = Material.fast_cast(r)
        assert(m ~= nil and m.uri == 'builtin://material/test_sprite' and m.properties.name == 'test/sprite')
        -- A resource holder of its own kind casts to a new holder.
        assert(Resource.exact_cast(r) == nil and Resource.fast_cast(r).handle == r.handle)
    )lua");
    // The cast result owns nothing: without the holder the material goes.
    lua_getglobal(L, "r");
    // Watches the material without keeping it alive: the shared pointer read from the holder is a
    // temporary that ends with this statement.
    std::weak_ptr<Resource> material = qvlb::Arg<std::shared_ptr<Resource>>::get(L, -1);
    lua_pop(L, 1);
    // The global r still refers to the holder, so even a full collection must leave the material
    // in place.
    collect();
    ASSERT_FALSE(material.expired());
    // Takes away the manager's reference, which leaves the script's holder as the last owner until
    // r is cleared.
    Resources::get().unloadAll();
    run("r = nil");
    collect();
    EXPECT_TRUE(material.expired());
    // m is still a global, but its object is gone. Using it has to raise an error and not reach
    // through a dangling pointer.
    const std::string error = errorOf("return m.properties");
    EXPECT_NE(error.find("destroyed"), std::string::npos) << error;
}

TEST_F(LuaResources, ScriptHoldersKeepResourcesThroughPurgesAndUnloads) {
    // The result of loading dropped.rec is not stored, so its holder is garbage. The collection
    // must come before the purge, because a holder not yet collected would still count as a
    // reference and keep the resource loaded.
    run(R"lua(
        rm = Resources.get()
        kept = rm:load('data://kept.rec')
        handle = kept.handle
        rm:load('data://dropped.rec')
        collectgarbage()
        rm:unloadUnreferencedResources()
    )lua");
    Resources& resources = Resources::get();
    EXPECT_TRUE(resources.findLoaded(URI("data://kept.rec")));
    EXPECT_FALSE(resources.findLoaded(URI("data://dropped.rec")));
    // Unloaded while held: dead, and found again by URI, by each overload.
    for (const char* unload : {"rm:unload('data://kept.rec')", "rm:unload(kept)", "rm:unload('data', 'ke.*')"}) {
        run(unload);
        // Out of the loaded set but still held by kept, the resource counts as the single dead
        // one.
        EXPECT_EQ(resources.getDeadCount(), 1u) << unload;
        // Loading again revives the dead resource under its old handle. It also puts it back among
        // the loaded ones, which the next overload in the list needs to have something to unload.
        run("assert(rm:load('data://kept.rec').handle == handle)");
    }
    // One load each for kept.rec and dropped.rec; the three revivals did not run the loader.
    EXPECT_EQ(recorder.loads, 2);
    // Once the script lets go as well, it is gone.
    run("kept = nil collectgarbage() rm:unload('data://kept.rec')");
    EXPECT_EQ(resources.getAliveCount(), 0u);
    EXPECT_EQ(resources.getDeadCount(), 0u);
}

TEST_F(LuaResources, GroupsSelectWithoutKeepingAlive) {
    // The group is added before the loads, so it takes matching resources as they arrive. The
    // pattern '(' is invalid, yet neither creating nor adding that group raises an error, and a
    // resource can still be put into it by hand. loose.rec and after.rec are left without a script
    // variable on purpose.
    run(R"lua(
        rm = Resources.get()
        g = ResourceGroup('data', 'grp/.*')
        rm:addResourceGroup(g)
        held = rm:load('data://grp/held.rec')
        rm:load('data://grp/loose.rec')
        other = rm:load('data://elsewhere.rec')
        broken = ResourceGroup('(')
        broken:addResource(other)
        rm:addResourceGroup(broken)
        rm:load('data://grp/after.rec')
    )lua");
    Resources& resources = Resources::get();
    // Both groups must be there before they are indexed, and they are kept in the order they were
    // added. The first holds held.rec, loose.rec and after.rec, since elsewhere.rec does not match
    // 'grp/.*'.
    ASSERT_EQ(resources.getResourceGroups().size(), 2u);
    const auto& group = *resources.getResourceGroups()[0];
    // The pattern that does not compile matched nothing, so the first group took it.
    EXPECT_EQ(group.getResources().size(), 3u);
    // The one member is elsewhere.rec, added explicitly through addResource.
    EXPECT_EQ(resources.getResourceGroups()[1]->getResources().size(), 1u);
    // Held only by the group: gone at the next purge.
    run("collectgarbage() rm:unloadUnreferencedResources()");
    EXPECT_FALSE(resources.findLoaded(URI("data://grp/loose.rec")));
    // Belongs to the same group as loose.rec but survives, because the script variable held refers
    // to it.
    EXPECT_TRUE(resources.findLoaded(URI("data://grp/held.rec")));
    // The group overload: every member still alive goes by URI.
    run("rm:unload(g) assert(rm:load('data://grp/held.rec').handle == held.handle)");
    // Four different files were loaded once each; the reload of held.rec after the unload found
    // the dead resource.
    EXPECT_EQ(recorder.loads, 4);
    EXPECT_FALSE(resources.findLoaded(URI("data://grp/after.rec")));
    run("rm:removeResourceGroup(g) rm:removeResourceGroup(broken)");
    EXPECT_TRUE(resources.getResourceGroups().empty());
}

// ---- Materials

TEST_F(LuaMaterials, IntegerPropertiesTruncateAndMasksWrap) {
    // clone() answers a table with the material at 1 and its writable properties at 2. Writing
    // through p shows up in m.properties, so both reach the same data. Conversion cuts toward
    // zero: 2.9 becomes 2, and -1.5 becomes -1 where rounding down would give -2. A mask of -1
    // wraps to 2^32 - 1 = 4294967295.
    run(R"lua(
        local t = Resources.get():load(Material.default_opaque)
        local clone = Material.fast_cast(t):clone()
        m, p = clone[1], clone[2]
        p.render_queue = 2.9 assert(p.render_queue == 2)
        p.render_queue = -1.5 assert(p.render_queue == -1)
        p.stencil_mask = 255 assert(p.stencil_mask == 255)
        -- All 32 bits; a single-precision reading would give 4294967296.
        p.stencil_mask = -1 assert(p.stencil_mask == 4294967295)
        p.stencil_func_mask = -1 assert(p.stencil_func_mask == 4294967295)
        p.z_depth_offset = 0.5 p.name = 'mine' p.stencil_test = true
        assert(m.properties.name == 'mine' and m.properties.stencil_test == true)
        assert(Material.RenderQueue_TransparentStart == 160 and Material.BlendModeOperand_OneMinusDestAlpha == 9)
        assert(Material.default_transparent_additive == 'builtin://material/default_transparent_additive')
        assert(Material.default_opaque_fog == 'builtin://material/default_opaque_fog')
        assert(Material.default_text == nil)
    )lua");
    // Every integer property refuses NaN and numbers out of its range.
    for (const char* property :
         {"cull_faces", "z_test", "blend_mode", "blend_mode_operand_source", "blend_mode_operand_destination",
          "render_queue", "stencil_op_fail", "stencil_op_depth_fail", "stencil_op_pass", "stencil_mask", "stencil_func",
          "stencil_func_reference", "stencil_func_mask"}) {
        // 0/0 is NaN, and the other two lie far outside any 32-bit integer. Converting such a
        // double to an integer is undefined in C++, so the check has to come before the
        // conversion.
        for (const char* value : {"0/0", "1e300", "-1e300"}) {
            const std::string chunk = std::string("p.") + property + " = " + value;
            const std::string error = errorOf(chunk.c_str());
            // Argument 1 is the properties object and argument 2 the assigned value, so this says
            // that the value was refused.
            EXPECT_NE(error.find("bad argument 2"), std::string::npos) << chunk << "\n" << error;
        }
    }
    // The refused writes left the last good values of these two properties untouched.
    run("assert(p.render_queue == -1 and p.stencil_mask == 4294967295)");
}

TEST_F(LuaMaterials, CloneIsPrivateAndConstPropertiesRefuseWrites) {
    // d comes from a cast and owns nothing; the manager keeps the shared material alive. The clone
    // has its own handle and properties, so making it additive leaves d at the default blend mode.
    // Storing c[1] in the global never keeps the clone alive for the C++ checks after the script.
    run(R"lua(
        d = Material.fast_cast(Resources.get():load(Material.default_opaque))
        local c = d:clone()
        c[2].blend_mode = Material.BlendMode_Additive
        assert(c[1].properties.blend_mode == Material.BlendMode_Additive)
        assert(d.properties.blend_mode == Material.BlendMode_Default)
        assert(c[1].handle ~= d.handle)
        -- The clone comes in a material holder: its casts share it.
        assert(Material.exact_cast(c[1]) == nil and Material.fast_cast(c[1]).handle == c[1].handle)
        c[2].z_test = Material.Test_Never
        never = c[1]
    )lua");
    for (const char* chunk : {"d.properties.blend_mode = 3", "d.properties.name = 'x'"}) {
        const std::string error = errorOf(chunk);
        // Here argument 1 is refused, the object and not the value: the setter wants mutable
        // properties, and a material that is not a clone gives out const ones.
        EXPECT_NE(error.find("bad argument 1"), std::string::npos) << chunk << "\n" << error;
        EXPECT_NE(error.find("engine::MaterialProperties* expected, got const MaterialProperties"), std::string::npos)
            << error;
    }
    // Each row writes to a fresh clone, so never keeps the settings that are checked below. Values
    // are not coerced: the number 1 is neither a bool nor a string here, although Lua's own string
    // functions would accept it as '1'.
    for (const auto& [chunk, expected] : {std::pair{"never:clone()[2].z_write = 1", "bool expected, got number"},
                                          {"never:clone()[2].name = 1", "std::string expected, got number"},
                                          {"never:clone()[2].stencil_mask = 'x'", "unsigned int expected"},
                                          {"never:clone()[2].cull_faces = true", "int expected, got boolean"}}) {
        const std::string error = errorOf(chunk);
        EXPECT_NE(error.find(expected), std::string::npos) << chunk << "\n" << error;
    }
    // Test_Never switches the depth test off rather than failing every fragment.
    lua_getglobal(L, "never");
    // A plain pointer without ownership; it stays valid after the pop because the global never
    // still holds the material.
    auto* material = Material::fastCast(static_cast<class_base*>(qvlb::toObject(L, -1)));
    lua_pop(L, 1);
    ASSERT_TRUE(material);
    RenderBatch batch;
    // Applies the properties to an empty batch, so the text checked below comes from this material
    // alone.
    renderer::applyMaterialProperties(batch, material->properties);
    const std::string stream = renderer::formatRenderBatch(batch);
    // The expected number is built from the enum constant, so the check follows the constant if
    // its value changes.
    EXPECT_NE(stream.find("Disable capability=" + std::to_string(int(renderer::CapabilityDepthTest))),
              std::string::npos)
        << stream;
    // Besides the disabled capability, no depth state may be written at all.
    EXPECT_EQ(stream.find("DepthState"), std::string::npos) << stream;
}

TEST_F(LuaMaterials, BindingConstantsAndTextures) {
    auto material = std::make_shared<TestSpriteMaterial>();
    // createBinding returns a base pointer. The cast to the recording type is unchecked and relies
    // on TestSpriteMaterial creating that kind; it gives the test access to the recorded textures
    // and constants.
    auto binding = std::static_pointer_cast<RecordingMaterialBinding>(material->createBinding());
    setGlobal("b", std::static_pointer_cast<MaterialBinding>(binding));
    auto texture = std::make_shared<PlainTexture>();
    setGlobal("t", std::static_pointer_cast<TextureResource>(texture));
    // The same texture again, now pushed as a plain Resource, for the refused setTexture call
    // further down.
    setGlobal("r", std::static_pointer_cast<Resource>(texture));
    // The third argument of setNamedConstant picks the number type: 2.7 as i32 is cut to 2, while
    // f32 keeps 2.5. The type 2 is neither of them, so 'ignored' records nothing and raises
    // nothing. Colors and vectors need no type argument.
    run(R"lua(
        assert(b:getMaterial().properties.name == 'test/sprite')
        assert(b:getTexture(0) == nil and b:getTexture(1) == nil)
        b:setTexture(0, t)
        assert(b:getTexture(0) == t and b:getTexture(1) == nil)
        b:setNamedConstant('i', 2.7, MaterialBinding.i32)
        b:setNamedConstant('f', 2.5, MaterialBinding.f32)
        b:setNamedConstant('ignored', 1, 2)
        b:setNamedConstant('c', colorf(1, 0, 0, 1))
        b:setNamedConstant('v2', v2f(1, 2))
        b:setNamedConstant('v3', v3f(1, 2, 3))
    )lua");
    EXPECT_EQ(binding->textures[0], texture);
    // Five entries from six calls, in call order, with the unknown type left out.
    EXPECT_EQ(binding->constants,
              (std::vector<std::string>{"i=2", "f=2.500000", "c=color(1.000000,0.000000,0.000000,1.000000)",
                                        "v2=v2(1.000000,2.000000)", "v3=v3(1.000000,2.000000,3.000000)"}));
    // A binding has two units: any other raises naming it, and writes nothing.
    const struct {
        const char* chunk;
        const char* error;
    } refused[] = {
        {"b:setTexture(2, t)", "bad argument 2 to 'setTexture' (texture unit 0 or 1 expected, got 2)"},
        {"b:setTexture(-1, t)", "bad argument 2 to 'setTexture' (texture unit 0 or 1 expected, got -1)"},
        {"b:getTexture(2)", "bad argument 2 to 'getTexture' (texture unit 0 or 1 expected, got 2)"},
        {"b:getTexture(0/0)", "bad argument 2 to 'getTexture' (int expected, got number)"},
        {"b:setTexture(1, r)",
         "bad argument 3 to 'setTexture' (std::shared_ptr<engine::TextureResource> expected, got Resource)"},
        {"b:setNamedConstant('x')", "no matching overloaded function for 'setNamedConstant(MaterialBinding, string)'"},
        {"b:setNamedConstant('x', 1e300, 0)", "within the int range"},
        {"b.setNamedConstant(5, 'c', colorf(1, 1, 1, 1))",
         "bad argument 1 to 'setNamedConstant' (engine::MaterialBinding* expected, got number)"},
    };
    for (const auto& c : refused) {
        const std::string error = errorOf(c.chunk);
        // NaN as a unit fails as "int expected", before the unit range is looked at, while 2 and
        // -1 are valid integers and get the message about units.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.chunk << "\n" << error;
    }
    // The refused write to unit 1 used a valid unit with a wrong holder type, and it left the unit
    // empty.
    EXPECT_EQ(binding->textures[1], nullptr);
    // Still the five constants from before, so the failed calls recorded nothing.
    EXPECT_EQ(binding->constants.size(), 5u);
    // Without a material: nil.
    binding->material.reset();
    run("assert(b:getMaterial() == nil)");
}

// ---- Effect resources and signals

class LuaEffectResources : public ScriptResourcesTest {
protected:
    void SetUp() override {
        ScriptResourcesTest::SetUp();
        effects::DocumentSpec spec;
        spec.frameCount = 1;
        spec.objects.push_back({"o", 0, true, "", {effects::locationKey(1, {1, 0, 0})}, {}});
        scripts.write("e.qfx", effects::writeEffectDocument(spec));
        // Scripts get a reference only; the unique_ptr member stays the owner of the actor.
        qvlb::pushObject(L, root.get(), false, false);
        lua_setglobal(L, "root");
    }
    void TearDown() override {
        // Destroys the actor tree, with the effects spawned into it, while the Lua state and the
        // resource manager are still running.
        root.reset();
        ScriptResourcesTest::TearDown();
    }
    // Gives C++ access to an effect that a script stored in a global. The pointer owns nothing, so
    // the global must keep its holder for as long as the result is used.
    qFXEffectResource* effect(const char* name) {
        lua_getglobal(L, name);
        auto* object = qFXEffectResource::fastCast(static_cast<class_base*>(qvlb::toObject(L, -1)));
        lua_pop(L, 1);
        return object;
    }

    std::unique_ptr<ActorBase> root = std::make_unique<ActorBase>();
};

TEST_F(LuaEffectResources, SignalsConnectOneFunction) {
    // A signal holds one function, so the second connect replaces the first. Reading e.on_ended
    // gives a copy, which is why s has to be assigned back before the effect can call the
    // function.
    run(R"lua(
        e = Resources.get():load('lua://e.qfx')
        assert(qFXEffectResource.exact_cast(e) ~= nil and e:spawn(root) ~= nil)
        s = e.on_ended
        assert(tostring(s) == 'TypedCallbackSignal')
        calls = {}
        s:connect(function() calls[#calls + 1] = 'first' end)
        s:connect(function(resource) calls[#calls + 1] = resource end)
        e.on_ended = s
    )lua");
    qFXEffectResource* fx = effect("e");
    ASSERT_TRUE(fx);
    // Fired directly, without playing the effect. A single entry that carries the effect's handle
    // shows that the second function ran, with the resource as its argument, and the first did
    // not.
    fx->onEnded.fire(fx);
    run("assert(#calls == 1 and calls[1].handle == e.handle)");
    const std::string error = errorOf("s:connect({})");
    EXPECT_NE(error.find("bad argument 2 to 'connect' (qvlb::Function expected, got table)"), std::string::npos)
        << error;
    // The assignment accepts only a signal; argument 1 is the effect and argument 2 the refused
    // value.
    const std::string wrongSignal = errorOf("e.on_ended = 5");
    EXPECT_NE(wrongSignal.find("bad argument 2"), std::string::npos) << wrongSignal;
    // Both instance classes are reached through the globals table.
    run("assert(_G['TypedCallbackSignal<void (EffectActor*)>'] ~= nil) "
        "assert(_G['TypedCallbackSignal<void (qFXEffectResource*)>'] ~= nil)");
}

TEST_F(LuaEffectResources, PlaybackAndTheEndedHandler) {
    // The handler on unassigned raises an error, so the test would notice if changing a copy
    // reached the effect. A second spawn answers nil while the first is still there. Looping is
    // switched off so that playback comes to an end and the handler can run.
    run(R"lua(
        e = Resources.get():load('lua://e.qfx')
        ended = 0
        local s = e.on_ended
        s:connect(function(resource) ended = ended + 1 end)
        -- A copy: until assigned back, the effect does not see it.
        local unassigned = e.on_ended
        unassigned:connect(function() error('not attached') end)
        e.on_ended = s
        first = e:spawn(root)
        assert(first ~= nil and e:spawn(root) == nil)
        e.loops = false
        assert(e.loops == false)
        e:play()
    )lua");
    qFXEffectResource* fx = effect("e");
    ASSERT_TRUE(fx);
    // The second spawn, which answered nil, added no actor to the root.
    EXPECT_EQ(root->getChildren().size(), 1u);
    EXPECT_TRUE(fx->isPlaying());
    // Ten steps of 0.05 add up to half a second, well past the end of a one-frame effect. The
    // steps after the end must not fire the signal again, so the count below stays at exactly one.
    for (int i = 0; i < 10; ++i) fx->advance(0.05f);
    run("assert(ended == 1, ended)");
    // Seeks away from zero first, so the check that follows shows stop rewinding the time and does
    // not merely find it at its start value.
    run("e:seek(0.02) e:pause() e:stop()");
    EXPECT_EQ(fx->getTime(), 0.0f);
    // Read-only views may read the end signal, nothing else.
    qvlb::pushObject(L, static_cast<const qFXEffectResource*>(fx), false, true);
    lua_setglobal(L, "ro");
    run("assert(tostring(ro.on_ended) == 'TypedCallbackSignal')");
    // Even reading loops is refused, because that accessor asks for a mutable effect just as play
    // does. The error blames argument 1, the object itself.
    for (const char* chunk : {"return ro.loops", "ro:play()"}) {
        const std::string error = errorOf(chunk);
        EXPECT_NE(error.find("bad argument 1"), std::string::npos) << chunk << "\n" << error;
        EXPECT_NE(error.find("engine::qFXEffectResource* expected, got const qFXEffectResource"), std::string::npos)
            << error;
    }
    // The mutable holder passes as the object, so this error is about the value: 1 is not taken as
    // true.
    const std::string loops = errorOf("e.loops = 1");
    EXPECT_NE(loops.find("bool expected, got number"), std::string::npos) << loops;
}

}  // namespace
}  // namespace engine::testing
