// The script class "lstring". Every thunk checks its arguments, makes one engine
// call and pushes the result; C++ work that can throw runs in a try block that is
// left before any Lua error is raised, so no destructor is skipped by the jump.
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "engine/bindings/lua_actions.h"
#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/class_info.h"
#include "engine/localization/lstring.h"
#include "engine/lua/binding.h"

namespace engine {
namespace {

using localization::lstring;
using localization::NumberFormatOptions;

qvlb::ClassRecord& lstringRecord = qvlb::classRecord<lstring>;
qvlb::ClassRecord& classBaseRecord = qvlb::classRecord<class_base>;
qvlb::ClassRecord& classInfoRecord = qvlb::classRecord<casting::class_info>;

int raiseFailure(lua_State* L) { return qvlb::raiseFailure(L, "not enough memory"); }

// Pushes the lstring that `make` returns as a new object owned by Lua.
template <class Make>
int pushNew(lua_State* L, const Make& make) {
    lstring* made = nullptr;
    try {
        made = new lstring(make());
    } catch (const std::exception&) {
    }
    if (!made) return raiseFailure(L);
    qvlb::pushObject(L, made, &lstringRecord, true, false);
    return 1;
}

// lstring(), lstring(other), lstring(key); argument 1 is the class table.
int lstringNew(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 1) return pushNew(L, [] { return lstring(); });
    if (count == 2 && qvlb::isObjectOf(L, 2, &lstringRecord)) {
        const auto* source = static_cast<const lstring*>(qvlb::toObject(L, 2));
        return pushNew(L, [source] { return lstring(*source); });
    }
    if (count == 2 && lua_type(L, 2) == LUA_TSTRING) {
        const char* key = lua_tostring(L, 2);
        return pushNew(L, [key] { return lstring::fromKey(key); });
    }
    return qvlb::noMatchingOverload(L);
}

// Truncated toward zero; a NaN or a number no placeholder can carry is refused
// rather than converted with undefined behaviour.
uint32_t checkArgumentNumber(lua_State* L, int index) {
    const lua_Number n = lua_tonumber(L, index);
    if (!(n > -1.0 && n < 4294967296.0)) qvlb::argError(L, index, qvlb::typeName(typeid(uint32_t)));
    return static_cast<uint32_t>(n);
}

// Keys that are missing or of another type keep their defaults.
NumberFormatOptions readOptions(lua_State* L, int table) {
    NumberFormatOptions options;
    lua_getfield(L, table, "plus_sign");
    if (lua_type(L, -1) == LUA_TBOOLEAN) options.plus_sign = lua_toboolean(L, -1);
    lua_getfield(L, table, "precision");
    if (lua_type(L, -1) == LUA_TNUMBER) {
        const lua_Number precision = std::trunc(lua_tonumber(L, -1));
        if (precision >= std::numeric_limits<int32_t>::max())
            options.precision = std::numeric_limits<int32_t>::max();
        else if (precision <= std::numeric_limits<int32_t>::min())
            options.precision = std::numeric_limits<int32_t>::min();
        else if (!std::isnan(precision))
            options.precision = static_cast<int32_t>(precision);
    }
    lua_getfield(L, table, "scientific");
    if (lua_type(L, -1) == LUA_TBOOLEAN) options.scientific = lua_toboolean(L, -1);
    lua_pop(L, 3);
    return options;
}

// The forms of "arg", tried in this order.
enum class ArgForm { Text, NumberWithOptions, Number, Nested };

// self:arg(n, text), self:arg(n, v, options), self:arg(n, v), self:arg(n, other).
int lstringArg(lua_State* L) {
    const int count = lua_gettop(L);
    ArgForm form;
    const bool receiver = qvlb::isMutableObjectOf(L, 1, &lstringRecord) && lua_isnumber(L, 2);
    if (receiver && count == 3 && lua_type(L, 3) == LUA_TSTRING)
        form = ArgForm::Text;
    else if (receiver && count == 4 && lua_isnumber(L, 3) && lua_istable(L, 4))
        form = ArgForm::NumberWithOptions;
    else if (receiver && count == 3 && lua_isnumber(L, 3))
        form = ArgForm::Number;
    else if (receiver && count == 3 && qvlb::isObjectOf(L, 3, &lstringRecord))
        form = ArgForm::Nested;
    else
        return qvlb::noMatchingOverload(L);

    auto* self = static_cast<lstring*>(qvlb::toObject(L, 1));
    const uint32_t index = checkArgumentNumber(L, 2);
    const NumberFormatOptions options = form == ArgForm::NumberWithOptions ? readOptions(L, 4) : NumberFormatOptions{};
    const char* refusal = nullptr;
    bool failed = false;
    try {
        switch (form) {
            case ArgForm::Text: {
                size_t length = 0;
                const char* text = lua_tolstring(L, 3, &length);
                self->arg(index, std::string_view(text, length), &refusal);
                break;
            }
            case ArgForm::NumberWithOptions:
            case ArgForm::Number:
                self->arg(index, localization::numberArgumentFromScript(lua_tonumber(L, 3)), options, &refusal);
                break;
            case ArgForm::Nested: self->arg(index, *static_cast<const lstring*>(qvlb::toObject(L, 3)), &refusal); break;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) return raiseFailure(L);
    if (refusal) return refuseAction(L, 3, refusal);
    // The receiver's own value, so a chain stored in a variable keeps the string
    // alive: a second, not-owned handle would go stale when the first is collected.
    lua_pushvalue(L, 1);
    return 1;
}

// lstring.format(characters): one code point per byte, within the bounds of a string.
int lstringFormat(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) return qvlb::argError(L, 1, qvlb::typeName(typeid(std::string)));
    size_t length = 0;
    const char* characters = lua_tolstring(L, 1, &length);
    lstring* made = nullptr;
    const char* refusal = nullptr;
    try {
        auto text = std::make_unique<lstring>(lstring::fromCharacters(std::string_view(characters, length)));
        refusal = lstring::refusalFor(text->size());
        if (!refusal) made = text.release();
    } catch (const std::exception&) {
    }
    if (refusal) return refuseAction(L, 1, refusal);
    if (!made) return raiseFailure(L);
    qvlb::pushObject(L, made, &lstringRecord, true, false);
    return 1;
}

int lstringIsInvalid(lua_State* L) {
    if (!qvlb::isObjectOf(L, 1, &lstringRecord)) return qvlb::argError(L, 1, qvlb::typeName(typeid(const lstring*)));
    lua_pushboolean(L, static_cast<const lstring*>(qvlb::toObject(L, 1))->isInvalid());
    return 1;
}

// exact_cast(object) and fast_cast(object): a writable object first, then a
// read-only one; the result keeps the argument's constness and is not owned.
template <bool Exact>
int lstringCast(lua_State* L) {
    const bool single = lua_gettop(L) == 1;
    const bool writable = single && qvlb::isMutableObjectOf(L, 1, &classBaseRecord);
    if (!writable && !(single && qvlb::isObjectOf(L, 1, &classBaseRecord))) return qvlb::noMatchingOverload(L);
    casting::class_info_metadata::instance();
    auto* object = static_cast<class_base*>(qvlb::toObject(L, 1));
    lstring* result = Exact ? lstring::exactCast(object) : lstring::fastCast(object);
    if (result)
        qvlb::pushObject(L, result, &lstringRecord, false, !writable);
    else
        lua_pushnil(L);
    return 1;
}

int lstringClassInfo(lua_State* L) {
    qvlb::pushObject(L, &lstring::classInfo(), &classInfoRecord, &qvlb::identity, nullptr, false, true);
    return 1;
}

}  // namespace

void registerLocalizationLuaBindings(lua_State* L) {
    qvlb::typeMap()[&typeid(lstring)] = &lstringRecord;
    qvlb::ClassBinder binder = qvlb::bindClass(qvlb::globals(L), "lstring", &lstringRecord, &classBaseRecord);
    // Refused (and reported) while "class_base" is unbound: bind nothing else.
    if (!binder.record()) return;
    binder.constructor(&lstringRecord, lstringNew)
        .staticFunction("exact_cast", lstringCast<true>)
        .staticFunction("fast_cast", lstringCast<false>)
        .staticFunction("class_info", lstringClassInfo)
        .staticFunction("format", lstringFormat)
        .method("arg", lstringArg, &lstringRecord)
        .getter(&lstringRecord, "is_invalid", lstringIsInvalid);
}

namespace {
const bool s_hook = (setLuaAreaRegistration(LuaArea::Localization, &registerLocalizationLuaBindings), true);
}  // namespace

}  // namespace engine
