#pragma once
// Shared by the localization tests: the fixture string database, flattening to
// readable UTF-8, and a Lua state with this area's script classes bound the way
// the engine's root registration binds them.

#include <string>

#include "engine/files/dedaro.h"
#include "engine/localization/lstring.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::localization::testing {

// Initializes the asset database registry (fallback English) and mounts the
// fixture database "strings".
void mountStrings(Dedaro::Language main, Dedaro::Country country);
// Starts the registry afresh with another country: the registry takes its
// settings once.
void restartWithCountry(Dedaro::Country country);

std::string flat(const lstring& text);
// "T[text]" per text node, "A<index>" per argument node, "S" per nested string,
// separated by blanks.
std::string structure(const lstring& text);

class LuaLocalizationFixture : public engine::lua::testing::LuaStateTest {
protected:
    void SetUp() override;

    // The flattened text of the lstring in global `name`; fails the test when it
    // holds none.
    std::string flatGlobal(const char* name, const char* file = __builtin_FILE(), int line = __builtin_LINE());
    // Sets global `name` to `object`, not owned by Lua, read-only when `isConst`.
    void setGlobal(const char* name, lstring* object, bool isConst);
};

}  // namespace engine::localization::testing
