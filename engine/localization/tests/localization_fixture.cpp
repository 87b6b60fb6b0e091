/*
 * Gives the localization tests their string database, readable renderings of an lstring, and a Lua
 * state with the script classes bound. mountStrings sets up the process-wide Dedaro registry, and
 * restartWithCountry resets process-wide objects before mounting again. flatGlobal renders a Lua
 * global through flat, while setGlobal hands a test's own lstring to the state.
 */
#include "engine/localization/tests/localization_fixture.h"

#include <memory>

#include "engine/bindings/lua_bindings.h"
#include "engine/files/dedaro_db.h"
#include "engine/files/dedaro_resolver.h"
#include "engine/foundation/class_info.h"
#include "engine/foundation/test_hooks.h"
#include "engine/localization/testing/references.h"
#include "engine/lua/binding.h"

namespace engine::localization::testing {

void mountStrings(Dedaro::Language main, Dedaro::Country country) {
    Dedaro& registry = Dedaro::get();
    registry.initialize(main, Dedaro::English, country, std::make_shared<TypeResolver>(std::vector<std::string>{}));
    auto db = DirectoryDedaroDb::create(std::string(ENGINE_LOCALIZATION_FIXTURE_DIR) + "/strings.dedarodb");
    // A failed ASSERT leaves only this function: the calling test runs on without the strings.
    ASSERT_TRUE(db);
    ASSERT_TRUE(registry.mount(db));
}

void restartWithCountry(Dedaro::Country country) {
    engine::testing::resetProcessWideObjects();
    mountStrings(Dedaro::English, country);
}

std::string flat(const lstring& text) {
    CodePointBuffer out;
    text.appendTo(out);
    return encodeUtf8(out);
}

// Nodes print in order. An empty text node still shows, so "%1%2" gives "A1 T[] A2"; a node of
// another kind prints "?".
std::string structure(const lstring& text) {
    casting::class_info_metadata::instance();
    std::string out;
    for (const auto& node : text.nodes) {
        if (!out.empty()) out += ' ';
        if (auto* t = TextNode::exactCast(node.get()))
            out += "T[" + encodeUtf8(t->text) + "]";
        else if (auto* a = ArgumentNode::exactCast(node.get()))
            out += "A" + std::to_string(a->index);
        else if (LStringNode::exactCast(node.get()))
            out += "S";
        else
            out += "?";
    }
    return out;
}

void LuaLocalizationFixture::SetUp() {
    LuaStateTest::SetUp();
    casting::class_info_metadata::instance();
    // The root registration's part: the reflected root and the record type.
    qvlb::typeMap()[&typeid(class_base)] = &qvlb::classRecord<class_base>;
    qvlb::bindClass(qvlb::globals(L), "class_base", &qvlb::classRecord<class_base>, nullptr);
    qvlb::typeMap()[&typeid(casting::class_info)] = &qvlb::classRecord<casting::class_info>;
    qvlb::bindClass(qvlb::globals(L), "__class_info", &qvlb::classRecord<casting::class_info>, nullptr);
    // In the root's order.
    registerURILuaBindings(L);
    registerLocalizationLuaBindings(L);
    registerDeviceInfoLuaBindings(L);
}

// The default arguments capture the caller's file and line, so a failure points into the test. It
// is not fatal: the result is then empty and the test goes on.
std::string LuaLocalizationFixture::flatGlobal(const char* name, const char* file, int line) {
    lua_getglobal(L, name);
    std::string result;
    if (qvlb::isObjectOf(L, -1, &qvlb::classRecord<lstring>))
        result = flat(*static_cast<const lstring*>(qvlb::toObject(L, -1)));
    else
        ADD_FAILURE_AT(file, line) << "global '" << name << "' holds no lstring";
    // Balances lua_getglobal on both paths.
    lua_pop(L, 1);
    return result;
}

// Lua does not own the object, so it must outlive every script use of the global.
void LuaLocalizationFixture::setGlobal(const char* name, lstring* object, bool isConst) {
    qvlb::pushObject(L, object, &qvlb::classRecord<lstring>, false, isConst);
    lua_setglobal(L, name);
}

}  // namespace engine::localization::testing
