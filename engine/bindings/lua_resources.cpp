// The resource registration: the callback signals, "Resource", "ResourceGroup",
// "qFXEffectResource", the material classes, "Resources", "GPUProgramResource" and
// "ShaderMaterialBuilder", in that order.
//
// Resources cross as shared holders of std::shared_ptr<Resource> under their most
// derived bound class; a material made by "clone" or read from a binding as a
// holder of std::shared_ptr<Material>, a texture as std::shared_ptr<TextureResource>.
// Operations that take one accept only their own kind.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/bindings/lua_table_fields.h"
#include "engine/effects/callback_signal.h"
#include "engine/effects/effect_resource.h"
#include "engine/renderer/material.h"
#include "engine/renderer/shader_material_builder.h"
#include "engine/resources/gpu_resources.h"
#include "engine/resources/resource.h"
#include "engine/resources/resources.h"

namespace engine {

// Checks the type only and leaves unit unchanged on failure. The range 0 to 1 is left to the
// caller, which lets setTexture check its texture argument in between.
bool readTextureUnit(lua_State* L, int index, int& unit) {
    if (!qvlb::Arg<int32_t>::test(L, index)) return false;
    unit = qvlb::Arg<int32_t>::get(L, index);
    return true;
}

// luaL_error does not return; the int result only lets callers write "return
// textureUnitError(...)". For unit 5 as argument 2 the text ends in "(texture unit 0 or 1
// expected, got 5)".
int textureUnitError(lua_State* L, int index, int unit) {
    return luaL_error(L, "bad argument %d to '%s' (texture unit 0 or 1 expected, got %d)", index,
                      qvlb::currentFunctionName(L), unit);
}

namespace {

using EffectEndedSignal = TypedCallbackSignal<void(qFXEffectResource*)>;
using ActorSignal = TypedCallbackSignal<void(EffectActor*)>;

// ---- Signals

void connectSignal(CallbackSignal* signal, qvlb::Function function) { signal->connect(function); }
// Bound as "__tostring", so Lua's tostring on a signal gives this name instead of an address.
const char* signalTypeName(const CallbackSignal* signal) { return signal->typeName(); }

// ---- Resource

int32_t resourceHandle(const Resource* resource) { return resource->getHandle(); }
std::string resourceUri(const Resource* resource) { return resource->getUri().toString(); }

// ---- ResourceGroup

std::shared_ptr<ResourceGroup> makeGroup(const char* scheme) { return std::make_shared<ResourceGroup>(scheme); }
std::shared_ptr<ResourceGroup> makeGroupWithPath(const char* scheme, const char* path) {
    return std::make_shared<ResourceGroup>(scheme, path);
}
void addToGroup(ResourceGroup* group, std::shared_ptr<Resource> resource) { group->addResource(resource); }

// ---- qFXEffectResource

ActorBase* spawnEffect(qFXEffectResource* effect, ActorBase* parent) { return effect->spawn(parent); }
void playEffect(qFXEffectResource* effect) { effect->play(); }
void stopEffect(qFXEffectResource* effect) { effect->stop(); }
void pauseEffect(qFXEffectResource* effect) { effect->pause(); }
void seekEffect(qFXEffectResource* effect, float seconds) { effect->seek(seconds); }
// Writable self for the getter too: the effect's play state is not for read-only views.
bool getLoops(qFXEffectResource* effect) { return effect->getLoops(); }
void setLoops(qFXEffectResource* effect, bool on) { effect->setLoops(on); }

// A copy: connecting to it does not reach the effect until it is assigned back.
qvlb::New<EffectEndedSignal> getOnEnded(const qFXEffectResource* effect) {
    // To add a callback a script reads the signal, connects to it and writes it back: local s =
    // effect.on_ended; s:connect(f); effect.on_ended = s.
    return {new EffectEndedSignal(effect->onEnded)};
}
// Replaces the whole signal, so the assigned one must already carry the connections that are to
// stay.
void setOnEnded(qFXEffectResource* effect, const EffectEndedSignal* signal) { effect->onEnded = *signal; }

// ---- Material

// The properties embedded in a material: a view that goes stale with it.
struct PropertiesView {
    // Points into the material and does not own anything, so it is valid only as long as that
    // material lives.
    MaterialProperties* properties;
    // Passed on as the const flag when the view is pushed; it decides whether scripts may write
    // through the view.
    bool isConst;
};

// The view has a single pointer type for both kinds of access, so constness is cast away here and
// carried by the flag instead. Scripts therefore only read the properties of an existing material;
// writable ones come from "clone".
PropertiesView materialProperties(const Material* material) {
    return {const_cast<MaterialProperties*>(&material->properties), true};
}

// {[1] = the new material, [2] = its properties, writable}.
struct Cloned {
    // Only the material is stored. Its properties are looked up when the result is pushed, so the
    // two cannot disagree.
    std::shared_ptr<Material> material;
};

// An empty clone has to be refused here, because pushing a Cloned dereferences the material to
// reach its properties.
Cloned cloneMaterial(Material* material) {
    Cloned cloned{material->clone()};
    if (!cloned.material) throw std::runtime_error("the material cannot be cloned");
    return cloned;
}

// ---- MaterialBinding

std::shared_ptr<Material> bindingMaterial(const MaterialBinding* binding) { return binding->material; }

// A raw Lua function, so it checks its own arguments: first the binding, then the type of the
// unit, then its range. A read-only binding is enough.
int getTexture(lua_State* L) {
    if (!qvlb::isObjectOf(L, 1, &qvlb::classRecord<MaterialBinding>))
        return qvlb::argError(L, 1, qvlb::expectedText<const MaterialBinding*>());
    int unit = 0;
    if (!readTextureUnit(L, 2, unit)) return qvlb::argError(L, 2, "int");
    if (unit != 0 && unit != 1) return textureUnitError(L, 2, unit);
    const auto* binding = qvlb::fromStored<MaterialBinding>(qvlb::toObject(L, 1));
    // The unit is known to be 0 or 1 by now. Without that check a negative unit would turn into a
    // huge index in the cast.
    const std::shared_ptr<TextureResource>& texture = binding->textures[size_t(unit)];
    // The class record is chosen from the texture object itself, so the script sees its own class
    // rather than plain TextureResource. A unit without a texture gives nil.
    qvlb::pushShared(L, texture, qvlb::classRecordOf(texture.get()), false);
    return 1;
}

// Unlike getTexture this needs a writable binding. The texture is checked before the range of the
// unit, so unit 5 with a wrong third argument reports argument 3, and unit 5 with a proper texture
// reports the unit.
int setTexture(lua_State* L) {
    using Holder = std::shared_ptr<TextureResource>;
    if (!qvlb::isMutableObjectOf(L, 1, &qvlb::classRecord<MaterialBinding>))
        return qvlb::argError(L, 1, qvlb::expectedText<MaterialBinding*>());
    int unit = 0;
    if (!readTextureUnit(L, 2, unit)) return qvlb::argError(L, 2, "int");
    if (!qvlb::Arg<Holder>::test(L, 3)) return qvlb::argError(L, 3, qvlb::expectedText<Holder>());
    if (unit != 0 && unit != 1) return textureUnitError(L, 2, unit);
    auto* binding = qvlb::fromStored<MaterialBinding>(qvlb::toObject(L, 1));
    // The raw pointer is the address of the holder kept in the script object. The cast to Holder
    // is valid only because the test on argument 3 has passed.
    binding->setTexture(unit, *static_cast<Holder*>(qvlb::toRawPointer(L, 3)));
    // Drops any extra arguments so that the texture is on top, and returns it as the result.
    lua_settop(L, 3);
    return 1;
}

// The value of an "i32" constant, truncated as every integer parameter is: NaN and
// values out of range refuse.
int32_t intConstant(double value) {
    // The limits lie one outside the int range because the cast drops the fraction: 2147483647.9
    // gives 2147483647 and -2147483648.9 gives -2147483648, while 2147483648.0 is refused. The
    // condition is written as a negation so that NaN, which fails every comparison, is refused
    // too.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        throw std::out_of_range("the value of an int constant must be a number within the int range");
    // Converting a double whose truncated value does not fit is undefined behaviour in C++, so the
    // range check must stay in front of this cast.
    return static_cast<int32_t>(value);
}

// Named constants of bindings (set) and of builders (declared), in the same forms.
template <class V>
void putConstant(MaterialBinding* binding, const char* name, V value) {
    // The two putConstant overloads differ in their target, which lets numberConstant and
    // valueConstant below serve both bindings and builders.
    binding->setNamedConstant(name, value);
}
template <class V>
void putConstant(ShaderMaterialBuilder* builder, const char* name, V value) {
    builder->addNamedConstant(name, value);
}

// Selector 0 ("i32") an int, 1 ("f32") a float, any other nothing.
template <class T>
void numberConstant(T* target, const char* name, double value, int32_t selector) {
    // With the value 2.7, selector 1 stores the float 2.7 and selector 0 stores the int 2. Only
    // the int path can throw; a selector such as 7 returns without an error and without a
    // constant.
    if (selector == 1)
        putConstant(target, name, static_cast<float>(value));
    else if (selector == 0)
        putConstant(target, name, intConstant(value));
}
// Covers values whose type already says what they are, so no selector is needed. Each type a
// script may pass is named explicitly where the method is bound.
template <class T, class V>
void valueConstant(T* target, const char* name, V value) {
    putConstant(target, name, value);
}

// ---- ShaderMaterialBuilder

qvlb::New<ShaderMaterialBuilder> makeBuilder() {
    // The builder stays in the unique_ptr until it is known to exist; release then gives up that
    // ownership so that only the returned New carries the pointer.
    std::unique_ptr<ShaderMaterialBuilder> builder = makeShaderMaterialBuilder();
    if (!builder) throw std::runtime_error("the renderer has no shader material builder");
    return {builder.release()};
}

// The three copyFrom functions are overloads of one script method, told apart by their argument:
// properties, a material or a URI text.
void copyFromProperties(ShaderMaterialBuilder* b, const MaterialProperties* p) { b->setProperties(*p); }
void copyFromMaterial(ShaderMaterialBuilder* b, std::shared_ptr<Material> m) { b->copyFrom(m); }
// Anything but a material loads and changes nothing.
void copyFromUri(ShaderMaterialBuilder* b, const char* uri) {
    // A resource that is not a material casts to an empty pointer, which skips the copy.
    if (std::shared_ptr<Material> material = Material::fastCastShared(Resources::get().load(URI(uri))))
        b->copyFrom(material);
}

// Declares the array by name only, with no data and a count of 0.
void addVectorArrayConstant(ShaderMaterialBuilder* b, const char* name) { b->addNamedConstant(name, nullptr, 0); }

// A field of an options table that holds a value of another kind than asked is a
// script error, not an absent field: the shader would silently lose it.
[[noreturn]] void wrongField(const char* table, const char* field, const char* expected) {
    // Being noreturn, it lets callers go on without a return after the call. A typical message is
    // "'verbose' of the program options must be a boolean".
    throw std::invalid_argument(std::string("'") + field + "' of the " + table + " must be " + expected);
}

// A failed tryGetBool means either that the field is absent or that it has another type, and the
// call to has tells the two apart. An absent field gives false; a present one that is no boolean,
// such as "yes", throws.
bool readBool(const qvlb::Table& options, const char* table, const char* field) {
    bool value = false;
    if (!qvlb::tryGetBool(options, field, value) && qvlb::has(options, field)) wrongField(table, field, "a boolean");
    return value;
}

// Reads the options of one shader stage. The table parameter is only the label used in error
// messages, so that a script can tell the vertex options from the fragment ones.
ShaderStageSetup readStage(const qvlb::Table& options, const char* table) {
    ShaderStageSetup setup;
    // An absent "main" leaves the entry point that ShaderStageSetup starts with.
    if (!qvlb::tryGetString(options, "main", setup.entryPoint) && qvlb::has(options, "main"))
        wrongField(table, "main", "a string");
    setup.verbose = readBool(options, table, "verbose");
    qvlb::Table defines;
    // Asking has first keeps an absent field from counting as an error; only a field that is
    // present and no table throws.
    if (qvlb::has(options, "compile_defines") && !options.tryGetTable(defines, "compile_defines"))
        wrongField(table, "compile_defines", "an array of strings");
    // Without the field, defines keeps no Lua state and the whole block is skipped.
    if (lua_State* L = defines.L) {
        // The table stays on the stack during the loop. At the start of each round it is at index
        // -1, which is what lua_rawgeti relies on, so every round must pop its entry.
        defines.push(L);
        // Entries 1, 2, ... up to the first nil.
        for (int i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            const int type = lua_type(L, -1);
            // The text is read before the pop, since Lua guarantees the pointer only while the
            // value is on the stack. Testing for LUA_TSTRING exactly also keeps numbers out, which
            // lua_tostring would convert.
            if (type == LUA_TSTRING) setup.defines.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
            // Nil is tested before the type error, because it is the normal end. {"A", "B"} stores
            // two defines and stops at entry 3, while {"A", 5} throws at entry 2.
            if (type == LUA_TNIL) break;
            if (type != LUA_TSTRING) {
                // Takes the table off as well, so that the stack is balanced before the exception
                // leaves.
                lua_pop(L, 1);
                wrongField(table, "compile_defines", "an array of strings");
            }
        }
        // Removes the table pushed before the loop.
        lua_pop(L, 1);
    }
    return setup;
}

// All three option tables are read before the builder is called, so a wrong field throws before
// any loading starts. The "verbose" of the program options is separate from that of each stage.
std::shared_ptr<GPUProgramResource> loadProgram(ShaderMaterialBuilder* b, std::string vertexUri,
                                                qvlb::Table vertexOptions, std::string fragmentUri,
                                                qvlb::Table fragmentOptions, qvlb::Table programOptions) {
    const ShaderStageSetup vertex = readStage(vertexOptions, "vertex shader options");
    const ShaderStageSetup fragment = readStage(fragmentOptions, "fragment shader options");
    const bool verbose = readBool(programOptions, "program options", "verbose");
    return b->loadGPUProgram(URI(vertexUri), vertex, URI(fragmentUri), fragment, verbose);
}

// Turns the options table into GPUProgramBindingOptions and only then calls the builder, so a
// wrong field leaves the pass unbound.
void bindProgram(ShaderMaterialBuilder* b, std::shared_ptr<GPUProgramResource> program, uint32_t pass,
                 qvlb::Table options) {
    GPUProgramBindingOptions binding;
    std::string description;
    // The layout arrives as text and is parsed by the same function that scripts reach as
    // VertexDescription.fromString. Without the field, the binding keeps its default description.
    if (qvlb::tryGetString(options, "vertex_description", description))
        binding.vertexDescription = VertexDescription::fromString(description);
    else if (qvlb::has(options, "vertex_description"))
        wrongField("binding options", "vertex_description", "a string");
    binding.isDefault = readBool(options, "binding options", "is_default");
    b->bindGPUProgram(program, pass, binding);
}

int32_t addRenderPass(ShaderMaterialBuilder* b) { return b->addRenderPass(); }
void clearRenderPasses(ShaderMaterialBuilder* b) { b->clearRenderPasses(); }
void clearNamedConstants(ShaderMaterialBuilder* b) { b->clearNamedConstants(); }
std::shared_ptr<Material> commit(ShaderMaterialBuilder* b) { return b->commit(); }

// ---- Resources

int getManager(lua_State* L) {
    // The manager is pushed unowned, so collecting the script object does not destroy it, and
    // writable, which managerAt requires.
    qvlb::pushObject(L, &Resources::get(), &qvlb::classRecord<Resources>, &qvlb::identity, nullptr, false, false);
    return 1;
}

// Gives null for anything but a writable manager, and the callers turn that into an argument
// error. Calling with a dot instead of a colon ends up here, as the URI then stands at index 1.
Resources* managerAt(lua_State* L) {
    if (!qvlb::isMutableObjectOf(L, 1, &qvlb::classRecord<Resources>)) return nullptr;
    return static_cast<Resources*>(qvlb::toObject(L, 1));
}

// Arranged so that raiseFailure is called after the try block, when the URI, the options and the
// resource are destroyed. A Lua error may leave by longjmp, which would skip their destructors.
int load(lua_State* L) {
    Resources* resources = managerAt(L);
    if (!resources) return qvlb::argError(L, 1, "engine::Resources*");
    // Compares the exact type, since lua_isstring would also accept a number.
    if (lua_type(L, 2) != LUA_TSTRING) return qvlb::argError(L, 2, "char const*");
    // Text without "://" makes an invalid URI, which no loader takes: nil, no error.
    const bool withOptions = lua_type(L, 3) == LUA_TTABLE;
    // A plain array outside the try block: it outlives the exception whose text it takes and needs
    // no destructor when the error is raised.
    char message[256];
    try {
        // Declared outside the inner block so that it survives to the push, while the URI and the
        // options are already gone by then.
        std::shared_ptr<Resource> resource;
        {
            const URI uri(lua_tostring(L, 2));
            // A third argument that is not a table is ignored, and the resource loads without
            // options.
            if (withOptions) {
                ResourceOptions options;
                resourceOptionsFromTable(qvlb::tableAt(L, 3), options);
                resource = resources->load(uri, options);
            } else {
                resource = resources->load(uri);
            }
        }
        // The record comes from the loaded object, so a script gets the most derived bound class.
        // An empty result becomes nil.
        qvlb::pushShared(L, resource, qvlb::classRecordOf(resource.get()), false);
        return 1;
    } catch (const std::exception& e) {
        // e.what() belongs to the exception and is gone after the handler, so the text is copied,
        // bounded by the size of the buffer.
        qvlb::detail::copyMessage(message, sizeof(message), e.what());
    }
    return qvlb::raiseFailure(L, message);
}

// Picks the form by the exact argument count, where the manager itself is argument 1, and then by
// type. One string (top 2) is a URI, two strings (top 3) are a scheme and a path pattern; any
// surplus argument ends in the overload error.
int unload(lua_State* L) {
    Resources* resources = managerAt(L);
    if (!resources) return qvlb::argError(L, 1, "engine::Resources*");
    const int top = lua_gettop(L);
    if (top == 2 && qvlb::isObjectOf(L, 2, &qvlb::classRecord<ResourceGroup>)) {
        resources->unload(*static_cast<const ResourceGroup*>(qvlb::toObject(L, 2)));
    } else if (top == 3 && lua_type(L, 2) == LUA_TSTRING && lua_type(L, 3) == LUA_TSTRING) {
        resources->unload(lua_tostring(L, 2), lua_tostring(L, 3));
    } else if (top == 2 && lua_type(L, 2) == LUA_TSTRING) {
        resources->unload(URI(lua_tostring(L, 2)));
    } else if (top == 2 && qvlb::Arg<std::shared_ptr<Resource>>::test(L, 2)) {
        // A copy, as a parameter by value: the script's own holder still counts as
        // an outside reference, so a resource it holds moves to the dead entries.
        resources->unload(qvlb::Arg<std::shared_ptr<Resource>>::get(L, 2));
    } else {
        return luaL_error(L, "no matching overload found for Resources::unload");
    }
    return 0;
}

}  // namespace
}  // namespace engine

namespace qvlb {

// These specialisations must stand before registerResourceLuaBindings, because binding the
// functions that return these types instantiates them.
template <>
struct Result<engine::PropertiesView> {
    static void push(lua_State* L, engine::PropertiesView v) {
        // Pushed unowned: collecting the script object leaves the material's properties alone.
        pushObject(L, v.properties, &classRecord<engine::MaterialProperties>, &identity, nullptr, false, v.isConst,
                   v.properties);
    }
};

// The fixed text describes the read-only view of the "properties" getter; the bool parameter has
// no effect on it.
template <>
struct TypeText<engine::PropertiesView> {
    static std::string text(bool) { return "const MaterialProperties"; }
};

template <>
struct TypeText<engine::Cloned> {
    static std::string text(bool) { return "table {Material, MaterialProperties}"; }
};

template <>
struct Result<engine::Cloned> {
    // Each value is pushed on top of the table, which is therefore at -2, and lua_rawseti pops the
    // value again. Only the table is left as the result.
    static void push(lua_State* L, const engine::Cloned& v) {
        lua_createtable(L, 2, 0);
        Result<std::shared_ptr<engine::Material>>::push(L, v.material);
        lua_rawseti(L, -2, 1);
        // Here the view is writable, since the clone is the script's to change. It does not keep
        // the material alive, so a script must hold on to entry 1 while it uses entry 2.
        Result<engine::PropertiesView>::push(L, {&v.material->properties, false});
        lua_rawseti(L, -2, 2);
    }
};

}  // namespace qvlb

namespace engine {

// Each class is bound after its base: CallbackSignal before the typed signals, and Resource before
// effects, materials and GPU programs. Moving one up would name a base that is not bound yet.
void registerResourceLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);

    // Signals are not reflected: a signal is stored at its own address and read
    // as a CallbackSignal there, its first (polymorphic) base at offset 0.
    qvlb::bindPlainClass<CallbackSignal>(globals, "CallbackSignal")
        .method<&connectSignal>("connect")
        .method<&signalTypeName>("__tostring");
    // The typed signals add no methods of their own and rely on CallbackSignal for "connect" and
    // "__tostring".
    qvlb::bindPlainClass<EffectEndedSignal, CallbackSignal>(globals, "TypedCallbackSignal<void (qFXEffectResource*)>");
    qvlb::bindPlainClass<ActorSignal, CallbackSignal>(globals, "TypedCallbackSignal<void (EffectActor*)>");

    // Both properties have a getter only, so scripts cannot assign to them.
    qvlb::bindResourceClass<Resource, class_base, Resource>(globals, "Resource")
        .property<&resourceHandle>("handle")
        .property<&resourceUri>("uri");

    qvlb::bindPlainClass<ResourceGroup>(globals, "ResourceGroup")
        .constructor<&makeGroup, &makeGroupWithPath>()
        .method<&addToGroup>("addResource");

    // "loops" and "on_ended" are given a setter beside the getter, so scripts can assign to them.
    qvlb::bindResourceClass<qFXEffectResource, Resource, qFXEffectResource>(globals, "qFXEffectResource")
        .method<&spawnEffect>("spawn")
        .method<&playEffect>("play")
        .method<&stopEffect>("stop")
        .method<&pauseEffect>("pause")
        .method<&seekEffect>("seek")
        .property<&getLoops, &setLoops>("loops")
        .property<&getOnEnded, &setOnEnded>("on_ended");

    using MP = MaterialProperties;
    // Several script names differ from the native fields, such as "z_write" for depthWrite.
    // Whether a write is accepted depends on the object: "properties" of a material is read-only,
    // entry 2 of a "clone" result is not.
    qvlb::bindPlainClass<MP>(globals, "MaterialProperties")
        .field<&MP::name>("name")
        .field<&MP::cull>("cull_faces")
        .field<&MP::depthWrite>("z_write")
        .field<&MP::depthTest>("z_test")
        .field<&MP::depthOffset>("z_depth_offset")
        .field<&MP::blendMode>("blend_mode")
        .field<&MP::blendSource>("blend_mode_operand_source")
        .field<&MP::blendDestination>("blend_mode_operand_destination")
        .field<&MP::renderQueue>("render_queue")
        .field<&MP::stencilTest>("stencil_test")
        .field<&MP::stencilOpFail>("stencil_op_fail")
        .field<&MP::stencilOpDepthFail>("stencil_op_depth_fail")
        .field<&MP::stencilOpPass>("stencil_op_pass")
        .field<&MP::stencilMask>("stencil_mask")
        .field<&MP::stencilFunc>("stencil_func")
        .field<&MP::stencilFuncReference>("stencil_func_reference")
        .field<&MP::stencilFuncMask>("stencil_func_mask");

    // Kept in a variable because the constants below are added to it in several steps and loops.
    auto material = qvlb::bindResourceClass<Material, Resource, Material>(globals, "Material");
    material.method<&cloneMaterial>("clone").property<&materialProperties>("properties");
    // Each built-in material becomes a string constant holding its URI, ready for "load". The
    // c_str() pointer belongs to a temporary that lasts only until the end of the call.
    for (BuiltinMaterial m :
         {BuiltinMaterial::Background, BuiltinMaterial::Opaque, BuiltinMaterial::OpaqueOverlay, BuiltinMaterial::Sky,
          BuiltinMaterial::Transparent, BuiltinMaterial::TransparentAdditive,
          BuiltinMaterial::TransparentBackfaceCulling, BuiltinMaterial::TransparentSplitAlphaChannel,
          BuiltinMaterial::Lines, BuiltinMaterial::LinesSmooth, BuiltinMaterial::PointSprites,
          BuiltinMaterial::PointSpritesAdditive, BuiltinMaterial::OpaqueFog})
        material.stringConstant(builtinMaterialScriptName(m), builtinMaterialUri(m).toString().c_str());
    material.constant("RenderQueue_Background", MP::QueueBackground)
        .constant("RenderQueue_Opaque", MP::QueueOpaque)
        .constant("RenderQueue_Sky", MP::QueueSky)
        .constant("RenderQueue_TransparentStart", MP::QueueTransparentStart)
        .constant("RenderQueue_Transparent", MP::QueueTransparent)
        .constant("RenderQueue_Overlay", MP::QueueOverlay)
        .constant("Cull_None", MP::CullNone)
        .constant("Cull_Front", MP::CullFront)
        .constant("Cull_Back", MP::CullBack)
        .constant("BlendMode_None", MP::BlendNone)
        .constant("BlendMode_Default", MP::BlendDefault)
        .constant("BlendMode_PremultipliedAlpha", MP::BlendPremultipliedAlpha)
        .constant("BlendMode_Additive", MP::BlendAdditive)
        .constant("BlendMode_AdditivePremultipliedAlpha", MP::BlendAdditivePremultiplied)
        .constant("BlendMode_Subtractive", MP::BlendSubtractive)
        .constant("BlendMode_Custom", MP::BlendCustom)
        .constant("StencilOp_Keep", MP::StencilKeep)
        .constant("StencilOp_Zero", MP::StencilZero)
        .constant("StencilOp_Replace", MP::StencilReplace)
        .constant("StencilOp_Increment", MP::StencilIncrement)
        .constant("StencilOp_Decrement", MP::StencilDecrement)
        .constant("StencilOp_Invert", MP::StencilInvert);
    // The position in the list is the value scripts get: Test_Never is 0, Test_LEqual is 3 and
    // Test_Always is 7. Reordering the names changes those values.
    static constexpr const char* kTests[] = {"Test_Never",  "Test_Less",  "Test_Greater",  "Test_LEqual",
                                             "Test_GEqual", "Test_Equal", "Test_NotEqual", "Test_Always"};
    // The count is written out, so it must change together with the list.
    for (int i = 0; i < 8; ++i) material.constant(kTests[i], i);
    // Numbered by position like the tests, so BlendModeOperand_SourceAlpha is 6.
    static constexpr const char* kOperands[] = {"BlendModeOperand_Zero",        "BlendModeOperand_One",
                                                "BlendModeOperand_SourceColor", "BlendModeOperand_OneMinusSourceColor",
                                                "BlendModeOperand_DestColor",   "BlendModeOperand_OneMinusDestColor",
                                                "BlendModeOperand_SourceAlpha", "BlendModeOperand_OneMinusSourceAlpha",
                                                "BlendModeOperand_DestAlpha",   "BlendModeOperand_OneMinusDestAlpha"};
    for (int i = 0; i < 10; ++i) material.constant(kOperands[i], i);

    // The constants "i32" and "f32" are the selectors that the number form of "setNamedConstant"
    // takes after the value. The color and vector forms take none.
    qvlb::bindPlainClass<MaterialBinding>(globals, "MaterialBinding")
        .method<&bindingMaterial>("getMaterial")
        .rawMethod("getTexture", &getTexture, "(unit) -> TextureResource: the texture of unit 0 or 1, or nil")
        .rawMethod("setTexture", &setTexture, "(unit, texture): sets the texture of unit 0 or 1")
        .method<&numberConstant<MaterialBinding>, &valueConstant<MaterialBinding, Color<float>>,
                &valueConstant<MaterialBinding, Vector2<float>>, &valueConstant<MaterialBinding, Vector3<float>>>(
            "setNamedConstant")
        .constant("i32", 0)
        .constant("f32", 1);

    // "load" and "unload" are raw functions that check their own arguments, so their signatures
    // are written out as text here.
    qvlb::bindPlainClass<Resources>(globals, "Resources")
        .rawStaticFunction("get", &getManager, "() -> Resources: the resource manager")
        .rawMethod("load", &load,
                   "(uri, options?) -> Resource: loads or shares the resource, nil when it cannot be loaded")
        .rawMethod(
            "unload", &unload,
            "(resource | uri | group | scheme, path pattern): lets go of the resources, which stay while referenced")
        .method<&Resources::unloadUnreferencedResources>("unloadUnreferencedResources")
        .method<&Resources::unloadAll>("unloadAll")
        .method<&Resources::addResourceGroup>("addResourceGroup")
        .method<&Resources::removeResourceGroup>("removeResourceGroup");

    // Has no members for scripts; the class gives the result of "loadGPUProgram" a type that
    // "bindGPUProgram" can accept.
    qvlb::bindResourceClass<GPUProgramResource, Resource, GPUProgramResource>(globals, "GPUProgramResource");

    // "addNamedConstant" shares its number, color and vector forms with the "setNamedConstant" of
    // MaterialBinding.
    qvlb::bindPlainClass<ShaderMaterialBuilder>(globals, "ShaderMaterialBuilder")
        .constructor<&makeBuilder>()
        .method<&copyFromProperties, &copyFromMaterial, &copyFromUri>("copyFrom")
        .method<&numberConstant<ShaderMaterialBuilder>, &valueConstant<ShaderMaterialBuilder, Color<float>>,
                &valueConstant<ShaderMaterialBuilder, Vector2<float>>,
                &valueConstant<ShaderMaterialBuilder, Vector3<float>>>("addNamedConstant")
        .method<&addVectorArrayConstant>("addNamedConstantV4fArray")
        .method<&clearNamedConstants>("clearNamedConstants")
        .method<&addRenderPass>("addRenderPass")
        .method<&clearRenderPasses>("clearRenderPasses")
        .method<&loadProgram>("loadGPUProgram")
        .method<&bindProgram>("bindGPUProgram")
        .method<&commit>("commit");
}

namespace {
// Only stores the function for its area during static initialisation; the comma expression
// supplies the value true.
const bool s_hook = (setLuaAreaRegistration(LuaArea::Resources, &registerResourceLuaBindings), true);
}  // namespace

}  // namespace engine
