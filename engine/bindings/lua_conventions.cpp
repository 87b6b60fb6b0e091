/*
 * Turns script values into C++ numbers, words the messages for numbers that are cut or refused,
 * and raises binding failures as Lua errors. The readers report a mismatch by returning false,
 * while the bounds checks throw std::out_of_range. The templates in the header catch such
 * exceptions in guarded, copy the text, and hand it to raiseFailure once the C++ scope is left.
 * The remaining helpers keep references to Lua values, set constants and supply type names.
 */
#include "engine/bindings/lua_conventions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/log.h"

namespace qvlb {

bool toDouble(lua_State* L, int index, double& out) {
    if (!lua_isnumber(L, index)) return false;
    out = lua_tonumber(L, index);
    return true;
}

bool toFloat(lua_State* L, int index, float& out) {
    double v = 0;
    if (!toDouble(L, index, v)) return false;
    out = narrowToFloat(v);
    return true;
}

// Truncation comes before the range test, so with bounds 0 and 255 both -0.5 and 255.9 are
// accepted, as 0 and 255. On failure `out` keeps its old value.
bool toInteger(lua_State* L, int index, double low, double high, int64_t& out) {
    double v = 0;
    if (!toDouble(L, index, v)) return false;
    v = std::trunc(v);
    // NaN fails both comparisons; 2^63 itself does not fit an int64.
    if (!(v >= low && v <= high) || v >= 9223372036854775808.0) return false;
    out = static_cast<int64_t>(v);
    return true;
}

// NaN is answered first because it equals nothing, itself included, so the read-back test below
// could not stop on it.
std::string numberText(double value) {
    if (std::isnan(value)) return "nan";
    // Lua's own 14 digits when they read back as the number, else the fewest more
    // that do: 59.99999999999999 written "60" would contradict the line it is in.
    char text[32];
    // 0.1 stops at 14 digits as "0.1"; 17 digits are enough for any double, so the last pass reads
    // back too.
    for (int digits = 14; digits <= 17; ++digits) {
        std::snprintf(text, sizeof(text), "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

void sayCut(const char* where, double given, long long whole, const char* unit) {
    dbg::print("%s: %s%s%s is cut to the whole number %lld", where, numberText(given).c_str(), *unit ? " " : "", unit,
               whole);
}

// The negated test lets NaN and -0.0 through; only numbers below zero throw.
void refuseNegative(const char* where, double given, const char* what) {
    if (!(given < 0)) return;
    std::string text = where ? std::string(where) + ": " : std::string();
    throw std::out_of_range(text + numberText(given) + " is refused: " + what + " must not be negative");
}

bool wholePartWithin(double given, long long low, long long high) {
    // NaN fails both comparisons. high + 1 is exact as a double for every bound used.
    return given >= static_cast<double>(low) && given < static_cast<double>(high) + 1.0;
}

// The bounds are checked before the cast, since converting NaN or an oversized double to an
// integer is undefined. 7.0 passes silently, 7.5 logs a line and gives 7.
long long wholeWithin(const char* where, double given, long long low, long long high, const char* what,
                      const char* unit) {
    if (!wholePartWithin(given, low, high))
        throw std::out_of_range(std::string(where) + ": " + numberText(given) + " is refused: " + what +
                                " is a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    const auto whole = static_cast<long long>(std::trunc(given));
    if (given != std::trunc(given)) sayCut(where, given, whole, unit);
    return whole;
}

// luaL_ref pops what it stores, so a copy is pushed first and the argument keeps its stack slot.
Table tableAt(lua_State* L, int i) {
    lua_pushvalue(L, i);
    return Table(L, luaL_ref(L, LUA_REGISTRYINDEX));
}

Function functionAt(lua_State* L, int i) {
    lua_pushvalue(L, i);
    return Function(L, luaL_ref(L, LUA_REGISTRYINDEX));
}

// Callers keep the returned pointer, which stays valid because map nodes do not move and no entry
// is erased. The type alone is the key: the first call for a type fixes its text.
const char* pointerText(const std::type_info& type, const char* valueName, bool isConst) {
    static std::map<const std::type_info*, std::string> s_texts;
    auto it = s_texts.find(&type);
    if (it == s_texts.end()) {
        std::string text = valueName ? std::string(valueName) + (isConst ? " const*" : "*") : typeName(type);
        it = s_texts.emplace(&type, std::move(text)).first;
    }
    return it->second.c_str();
}

namespace {

// Whether `message` already names the function `name`: it starts with "name:", or
// it is an argument error that quotes it.
bool namesFunction(const char* message, const char* name) {
    const size_t length = std::strlen(name);
    // The colon test keeps "spawn" from matching "spawnAll: ...".
    if (std::strncmp(message, name, length) == 0 && message[length] == ':') return true;
    if (std::strncmp(message, "bad argument ", 13) != 0) return false;
    const char* quoted = std::strchr(message, '\'');
    // Equal prefixes prove the message is at least that long, so reading the character after the
    // name stays inside it.
    return quoted && std::strncmp(quoted + 1, name, length) == 0 && quoted[length + 1] == '\'';
}

}  // namespace

// luaL_error does not return, so callers must have no destructors pending. The message goes
// through "%s" so that a percent sign in it is not read as a format.
int raiseFailure(lua_State* L, const char* message) {
    // An accessor or an operator runs without a name Lua knows; its message names
    // what it sets or does.
    const char* name = knownFunctionName(L);
    if (!name || namesFunction(message, name)) return luaL_error(L, "%s", message);
    return luaL_error(L, "%s: %s", name, message);
}

ClassBinder subTable(const Table& context, const char* name) {
    return ClassBinder::subTable(ClassBinder(context, nullptr), name);
}

// The value must be on the stack between beginConstant and endConstant; without a Lua state the
// push is skipped.
void setConstant(const ClassBinder& table, const char* name, double value, const char* description) {
    ClassBinder binder = table;
    binder.beginConstant(name);
    if (binder.table().L) lua_pushnumber(binder.table().L, value);
    binder.endConstant(description);
}

void setStringConstant(const ClassBinder& table, const char* name, const char* value, const char* description) {
    ClassBinder binder = table;
    binder.beginConstant(name);
    if (binder.table().L) lua_pushstring(binder.table().L, value);
    binder.endConstant(description);
}

const char* boundClassText(const ClassRecord& record, const std::type_info& type) {
    return record.name ? record.name : typeName(type);
}

namespace detail {

// Longer text is cut to size - 1 characters and still terminated.
void copyMessage(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

void throwPushFailure(lua_State* L) {
    // The text is copied into a std::string before the pop, after which Lua may collect it.
    const char* text = lua_tostring(L, -1);
    std::string message = text ? text : "the result could not be pushed";
    lua_pop(L, 1);
    if (message == "not enough memory") throw ScriptMemoryError();
    throw std::runtime_error(message);
}

// The const_cast only fits the parameter type: the record is pushed unowned, without a destroy
// function, and read-only.
int pushClassInfo(lua_State* L, const engine::casting::class_info& info) {
    pushObject(L, const_cast<engine::casting::class_info*>(&info), &classRecord<engine::casting::class_info>, &identity,
               nullptr, false, true);
    return 1;
}

}  // namespace detail
}  // namespace qvlb
