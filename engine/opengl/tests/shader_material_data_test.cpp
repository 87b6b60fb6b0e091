// Shader material data: named constants and their bindings, cloning, and the
// built-in material loader. No GL: programs here are stand-ins.
#include <gtest/gtest.h>

#include "engine/foundation/testing/log_capture.h"
#include "engine/opengl/opengl_shader_material.h"
#include "engine/resources/resources.h"

namespace engine {
namespace {

using engine::testing::LogCapture;

// Makes materials from lists of constants, makes bindings from those, and reads the values back by
// index, which follows the order of declaration. A binding begins with its material's values,
// keeps its own once set, and passes values on by name with copyTo. The loader test registers
// factories, installs them into Resources and then loads by URI; since that loader is a
// process-wide singleton, its fixture empties it before and after the test.
class StandInProgram : public OpenGLGPUProgramResource {
public:
    using OpenGLGPUProgramResource::OpenGLGPUProgramResource;
    bool isValid() const override { return true; }
};

// The constants are in place before a binding can be made, which matters because a binding fixes
// its number of values when it is created. The shared loader instance is set so that a clone can
// be seen to keep it.
std::shared_ptr<OpenGLShaderMaterial> material(const char* name, std::vector<ShaderConstant> constants) {
    MaterialProperties properties;
    properties.name = name;
    auto made = std::make_shared<OpenGLShaderMaterial>(properties, &OpenGLShaderMaterialLoader::instance());
    made->constants = std::move(constants);
    return made;
}

// The cast is unchecked and relies on the owner being a shader material. Some callers pass a
// temporary material and go on using the binding, so the binding must not count on the caller to
// keep its material.
std::shared_ptr<OpenGLShaderMaterialBinding> bindingOf(const std::shared_ptr<OpenGLShaderMaterial>& owner) {
    return std::static_pointer_cast<OpenGLShaderMaterialBinding>(owner->createBinding());
}

TEST(ShaderMaterialData, HashStringIsMurmurWithSeedZero) {
    // A null name hashes to 0 and is not read.
    EXPECT_EQ(renderer::hashString(static_cast<const char*>(nullptr)), 0u);
    // A fixed reference value. Hashes compared with one another would still agree after a change
    // of seed or algorithm; this one would not.
    EXPECT_EQ(renderer::hashString("hello"), 0x248BFA47u);
    EXPECT_EQ(renderer::hashString(std::string("hello")), 0x248BFA47u);
    // The constructor works out the hash from the name and the type tag from the kind of value.
    const ShaderConstant constant("tint", Color<float>{1, 0, 0, 1});
    EXPECT_EQ(constant.nameHash, renderer::hashString("tint"));
    EXPECT_EQ(constant.valueType, ValueV4f);
    EXPECT_EQ(ShaderConstant("c", ShaderVec4Array{}).valueType, ValueV4fArray);
    EXPECT_EQ(ShaderConstant("i", 3).valueType, ValueI32);
}

// Six calls, one for each kind of value, and six equal lines: a miss is logged per call, not once
// per name.
TEST(ShaderMaterialData, ABindingWithoutConstantsLogsEverySet) {
    auto binding = bindingOf(material("bare", {}));
    EXPECT_EQ(binding->valueCount(), 0u);
    LogCapture log;
    const float vectors[4] = {1, 2, 3, 4};
    binding->setNamedConstant("a", int32_t(1));
    binding->setNamedConstant("a", 1.0f);
    binding->setNamedConstant("a", Color<float>{1, 1, 1, 1});
    binding->setNamedConstant("a", Vector2<float>{1, 1});
    binding->setNamedConstant("a", Vector3<float>{1, 1, 1});
    binding->setNamedConstant("a", vectors, 1);
    EXPECT_EQ(log.count("OpenGLShaderMaterialBinding::setNamedConstant - 'a' not a valid constant for material "
                        "'bare'"),
              6u)
        << log.joined();
}

TEST(ShaderMaterialData, SetsByNameAndKind) {
    // Positions here are the indices used below: 0 and 1 are both "count", 2 has no name, 3 is
    // "scale".
    auto owner = material("m", {{"count", int32_t(1)}, {"count", int32_t(2)}, {"", 5.0f}, {"scale", 1.0f}});
    auto binding = bindingOf(owner);
    ASSERT_EQ(binding->valueCount(), 4u);
    EXPECT_EQ(std::get<int32_t>(*binding->valueAt(1)), 2);

    // Duplicate names: only the first is ever set.
    binding->setNamedConstant("count", int32_t(7));
    EXPECT_EQ(std::get<int32_t>(*binding->valueAt(0)), 7);
    EXPECT_EQ(std::get<int32_t>(*binding->valueAt(1)), 2);
    // The wrong kind leaves the old value, without a log line.
    LogCapture log;
    binding->setNamedConstant("count", 9.0f);
    EXPECT_EQ(std::get<int32_t>(*binding->valueAt(0)), 7);
    // The log line is for names that were not found, and "count" was found.
    EXPECT_TRUE(log.lines().empty());
    // An empty name is never matched.
    binding->setNamedConstant("", 3.0f);
    EXPECT_EQ(std::get<float>(*binding->valueAt(2)), 5.0f);
    // The one line comes from the set with an empty name; the set of the wrong kind added none.
    EXPECT_EQ(log.lines().size(), 1u);

    // Constants added after the binding was made: ignored, nothing read past the values.
    owner->constants.emplace_back("late", 1.0f);
    binding->setNamedConstant("late", 2.0f);
    EXPECT_EQ(binding->valueCount(), 4u);
}

TEST(ShaderMaterialData, CopyToSetsOnlyWhatTheTargetKnows) {
    // The shared names stand in a different order in the two lists, and "tint2" merely begins like
    // "tint", so matching by index or by prefix would give wrong values.
    auto source = material("source", {{"tint", Color<float>{1, 0, 0, 1}}, {"scale", 2.0f}, {"only_here", int32_t(4)}});
    auto target = material("target", {{"scale", 1.0f}, {"tint", Color<float>{0, 0, 0, 0}}, {"tint2", 0.0f}});
    auto from = bindingOf(source);
    auto to = bindingOf(target);
    // Set on the binding, so 3 must arrive and not the material's 2. "tint" is not set and arrives
    // as the source's default.
    from->setNamedConstant("scale", 3.0f);
    LogCapture log;
    from->copyTo(*to);
    EXPECT_EQ(std::get<float>(*to->valueAt(0)), 3.0f);
    EXPECT_EQ(std::get<Color<float>>(*to->valueAt(1)), (Color<float>{1, 0, 0, 1}));
    EXPECT_EQ(std::get<float>(*to->valueAt(2)), 0.0f);
    EXPECT_TRUE(log.contains("'only_here' not a valid constant for material 'target'")) << log.joined();
    // The line is for "only_here". "tint2", which the source lacks, stays at 0 without a message.
    EXPECT_EQ(log.lines().size(), 1u);
}

// Bindings read their material's defaults until a value is set: a set stays the
// binding's own, and the values it copies are those it was made with.
TEST(ValuePoolShaderBindings, ASetStaysTheBindingsOwnAndTheOthersKeepReadingTheDefaults) {
    auto owner = material("shared", {{"tint", Color<float>{1, 1, 1, 1}}, {"scale", 2.0f}, {"mode", int32_t(3)}});
    auto a = bindingOf(owner);
    auto b = bindingOf(owner);
    a->setNamedConstant("scale", 5.0f);
    EXPECT_EQ(std::get<float>(*a->valueAt(1)), 5.0f);
    // The rest of a's values are still the defaults.
    EXPECT_EQ(std::get<Color<float>>(*a->valueAt(0)), (Color<float>{1, 1, 1, 1}));
    EXPECT_EQ(std::get<int32_t>(*a->valueAt(2)), 3);
    // Neither the other binding nor the material sees the 5: a set must not write through to the
    // shared defaults.
    EXPECT_EQ(std::get<float>(*b->valueAt(1)), 2.0f);
    EXPECT_EQ(std::get<float>(owner->constants[1].value), 2.0f);

    // A constant declared later is no value of either binding, set or not.
    owner->constants.emplace_back("late", 1.0f);
    // The material now lists four constants, and its vector may have moved in memory as it grew.
    // Both bindings must still end at the three values they were made with.
    EXPECT_EQ(a->valueAt(3), nullptr);
    EXPECT_EQ(b->valueAt(3), nullptr);
    b->setNamedConstant("late", 4.0f);
    // The first set of b that takes effect, made after the list grew: the values it then owns must
    // number three, not four.
    b->setNamedConstant("mode", int32_t(8));
    EXPECT_EQ(b->valueCount(), 3u);
    EXPECT_EQ(std::get<int32_t>(*b->valueAt(2)), 8);

    auto target = bindingOf(material("target", {{"mode", int32_t(0)}, {"scale", 0.0f}}));
    // Hands over one default, "mode" 3, and one set value, "scale" 5, to a target that lists them
    // the other way round. "tint" has no place there.
    a->copyTo(*target);
    EXPECT_EQ(std::get<int32_t>(*target->valueAt(0)), 3);
    EXPECT_EQ(std::get<float>(*target->valueAt(1)), 5.0f);
}

TEST(ShaderMaterialData, VectorArraysAreCopiedFromTheCaller) {
    auto owner = material("m", {{"colors", ShaderVec4Array{}}});
    auto binding = bindingOf(owner);
    {
        // Freed before the values are read, so the set must copy them. The count of 2 is in
        // vectors of four: eight floats from 0 to 3.5.
        auto temporary = std::make_unique<float[]>(8);
        for (int i = 0; i < 8; ++i) temporary[i] = float(i) * 0.5f;
        binding->setNamedConstant("colors", temporary.get(), 2);
    }
    const auto& array = std::get<ShaderVec4Array>(*binding->valueAt(0));
    ASSERT_EQ(array.count, 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(array.data()[i], float(i) * 0.5f);

    // copyTo hands the target its own copy of the same values.
    auto other = bindingOf(material("n", {{"colors", ShaderVec4Array{}}}));
    binding->copyTo(*other);
    EXPECT_EQ(std::get<ShaderVec4Array>(*other->valueAt(0)), array);
}

TEST(ShaderMaterialData, ACloneSharesNoListButHoldsTheSamePrograms) {
    auto program = std::make_shared<StandInProgram>(nullptr, URI("instance://es20program/1"));
    auto other = std::make_shared<StandInProgram>(nullptr, URI("instance://es20program/2"));
    auto source = material("m", {{"scale", 1.0f}});
    source->passes.resize(1);
    // The pass refers to the program by plain pointer; the call also records the program as a
    // dependency, which keeps it alive.
    source->setDefaultProgram(source->passes[0], program.get());
    VertexDescription description;
    source->setProgram(source->passes[0], description, other.get());
    // Setting the same program for the same layout again must not add a dependency, so the count
    // is two: one for the default, one for the layout.
    source->setProgram(source->passes[0], description, other.get());
    EXPECT_EQ(source->getDependencyCount(), 2u);

    auto copy = std::static_pointer_cast<OpenGLShaderMaterial>(source->clone());
    ASSERT_EQ(copy->passes.size(), 1u);
    EXPECT_EQ(copy->passes[0].defaultProgram, program.get());
    EXPECT_EQ(copy->passes[0].programsByVertexDescription.at(description), other.get());
    EXPECT_TRUE(copy->hasDependency(program.get()));
    EXPECT_TRUE(copy->hasDependency(other.get()));
    EXPECT_EQ(copy->getDependencyCount(), 2u);
    // The name is unchanged: the " (copy)" ending comes from the material builder, not from clone.
    EXPECT_EQ(copy->properties.name, "m");
    EXPECT_EQ(copy->getLoader(), source->getLoader());

    // The clone's lists grow and the source's map is cleared, so a container shared in either
    // direction would show.
    copy->passes.emplace_back();
    copy->constants.emplace_back("extra", int32_t(1));
    source->passes[0].programsByVertexDescription.clear();
    EXPECT_EQ(source->passes.size(), 1u);
    EXPECT_EQ(source->constants.size(), 1u);
    EXPECT_EQ(copy->passes[0].programsByVertexDescription.size(), 1u);
    source.reset();
    // The clone counts once, through its dependency; the pointers in its passes do not count.
    EXPECT_EQ(program.use_count(), 2);  // the test and the clone
}

class ShaderMaterialDataLoader : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // Loaded materials go too, as a later load of the same URI would return the old object.
    void TearDown() override {
        Resources::get().unloadAll();
        reset();
    }
    // The installed flag and the registrations outlive a test, and a flag left set would turn
    // install into a call that does nothing.
    static void reset() {
        auto& loader = OpenGLShaderMaterialLoader::instance();
        loader.builtins.clear();
        loader.installed = false;
        s_fired = 0;
    }
    // Runs inside install, which must therefore still pick up a material registered while its
    // event fires. The loader arrives as the event's argument.
    static void onInstall(void*, void* argument) {
        ++s_fired;
        static_cast<OpenGLShaderMaterialLoader*>(argument)->registerBuiltinMaterial(
            URI("builtin://material/from_event"), [] { return material("from_event", {}); });
    }
    // Static because the callback is a plain function without a fixture object.
    static inline int s_fired = 0;
};

TEST_F(ShaderMaterialDataLoader, RegistersOnceAndInstallsOnce) {
    auto& loader = OpenGLShaderMaterialLoader::instance();
    // The first factory for a URI wins. The second is refused, and the name "first" loaded below
    // shows that it replaced nothing.
    EXPECT_TRUE(loader.registerBuiltinMaterial(URI("builtin://material/a"), [] { return material("first", {}); }));
    EXPECT_FALSE(loader.registerBuiltinMaterial(URI("builtin://material/a"), [] { return material("second", {}); }));
    loader.registerBuiltinMaterial(URI("builtin://material/empty"), [] { return nullptr; });

    // Connected before install, since the event fires in the first install and not again.
    evt::Connection connection(&OpenGLShaderMaterialLoader::getOnInstallLoadersEvent, &onInstall);
    LogCapture log;
    loader.install();
    EXPECT_EQ(s_fired, 1);
    EXPECT_TRUE(log.contains("OpenGLShaderMaterialLoader - Registered builtin material 'material/a'"));
    EXPECT_TRUE(log.contains("OpenGLShaderMaterialLoader - Registered builtin material 'material/from_event'"));
    log.clear();
    loader.install();
    EXPECT_EQ(s_fired, 1);
    EXPECT_TRUE(log.lines().empty());

    auto a = OpenGLShaderMaterial::fastCastShared(Resources::get().load(URI("builtin://material/a")));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->properties.name, "first");
    // The factory sets no URI, so the material gets it on its way through the load.
    EXPECT_EQ(a->getUri().toString(), "builtin://material/a");
    EXPECT_EQ(Resources::get().load(URI("builtin://material/a")), a);
    EXPECT_TRUE(Resources::get().load(URI("builtin://material/from_event")));

    // The loader is asked directly so that the handled flag can be seen: a factory that returns
    // null and a URI without a factory both come back as not handled.
    ResourceLoader::Result result =
        loader.load(Resources::get(), Resources::get().getLookup(), URI("builtin://material/empty"), URI(), {});
    EXPECT_FALSE(result.handled || result.resource);
    result = loader.load(Resources::get(), Resources::get().getLookup(), URI("builtin://material/none"), URI(), {});
    EXPECT_FALSE(result.handled || result.resource);
}

}  // namespace
}  // namespace engine
