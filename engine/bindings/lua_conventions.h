#pragma once
// The calling conventions of every script entry point, stated once. A binding
// declares its class and members against native function pointers; the thunks
// Lua calls are generated here:
// - self is read from the function's own const: a const member (or a free
//   function taking `const T*` first) accepts read-only objects, any other needs
//   a writable one;
// - arguments are tested in order, and the first that fails raises
//   "bad argument N to 'f' (T expected, got U)"; an overload set tries its
//   signatures in order (each must match every argument and no more) and ends
//   with "no matching overloaded function for 'f(U, V)'";
// - a result is pushed by its kind; a function without one returns its last
//   argument, or self; setters return nothing;
// - a C++ exception becomes a Lua error once every destructor of the call has run.
//
// Numbers go through one conversion: floats are narrowed to float, integers and
// enumerations truncate toward zero and refuse NaN and values out of their range.

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/foundation/class_info.h"
#include "engine/foundation/math.h"
#include "engine/lua/binding.h"
#include "engine/lua/ref.h"

namespace qvlb {

// ---- Numbers

// A double as a float: beyond the float range, an infinity (not an undefined cast).
inline float narrowToFloat(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// A number or a numeric string, as a float (beyond the float range: an infinity).
bool toFloat(lua_State* L, int index, float& out);
bool toDouble(lua_State* L, int index, double& out);
// A number or a numeric string truncated toward zero, inside [low, high]; NaN and
// values outside refuse. Integers of 64 bits are exact up to 2^53.
bool toInteger(lua_State* L, int index, double low, double high, int64_t& out);

// ---- Value types and ownership wrappers

// Value types travel by copy; their name in argument errors is the native one
// without its namespace ("Vector2<float>").
template <class V>
inline constexpr bool isValueType = false;
template <class V>
inline constexpr const char* valueTypeName = nullptr;
#define QVLB_VALUE_TYPE(V, NAME)                 \
    template <>                                  \
    inline constexpr bool isValueType<V> = true; \
    template <>                                  \
    inline constexpr const char* valueTypeName<V> = NAME

QVLB_VALUE_TYPE(engine::Vector2<int>, "Vector2<int>");
QVLB_VALUE_TYPE(engine::Vector2<float>, "Vector2<float>");
QVLB_VALUE_TYPE(engine::Vector3<float>, "Vector3<float>");
QVLB_VALUE_TYPE(engine::ColorOffset<float>, "ColorOffset<float>");
QVLB_VALUE_TYPE(engine::Color<float>, "Color<float>");

// A result the function made for Lua: pushed owned.
template <class T>
struct New {
    T* object;
};
// A copy made for Lua and marked read-only: a getter's view of a field (a colour,
// a vector, a format) that must neither write back nor outlive its owner.
template <class T>
struct ConstCopy {
    T value;
};
// A value stored inside an engine object, pushed as a read-only view: not owned,
// showing the owner's current value, and stale once the owner is deleted.
template <class V>
struct View {
    const V* value;
    const engine::class_base* owner;
};
// A parameter that takes the object over: Lua no longer deletes it.
template <class T>
struct Adopt {
    using Pointer = T*;
    T* object;
};
// An object parameter the native side reads by reference (or copies): a read-only
// or a writable object of the class alike, named in argument errors as the class
// itself ("engine::casting::class_info"), without a pointer.
template <class T>
struct ConstRef {
    using Referenced = T;
    const T* object;
    const T& operator*() const { return *object; }
    const T* operator->() const { return object; }
};
// A resource parameter that shares ownership: an object of the class T or one
// derived from it that lives in a shared pointer, whichever holder kind the script
// was handed (a loaded resource comes as a holder of "Resource"). Its argument
// error names std::shared_ptr<T>.
template <class T>
struct SharedResource {
    using Pointer = std::shared_ptr<T>;
    std::shared_ptr<T> pointer;
};

// A value result: a Lua-owned copy stored in its own userdata.
template <class V>
void pushValueType(lua_State* L, const V& value) {
    static_assert(std::is_trivially_destructible_v<V>);
    pushValue(L, value, &classRecord<V>);
}

// ---- Object addresses

// Chooses the record to push a reflected object as; `fallback` is the record the
// push site names.
using RecordLookup = ClassRecord* (*)(const engine::class_base* object, ClassRecord* fallback);
// The record the push site names.
inline ClassRecord* siteRecord(const engine::class_base*, ClassRecord* fallback) { return fallback; }

// Reflected objects are stored as their class_base address, so a class whose
// first base is something else is never read at the wrong address.
template <class T>
void* storedAddress(T* object) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_base_of_v<engine::class_base, U>)
        return static_cast<engine::class_base*>(const_cast<U*>(object));
    else
        return const_cast<U*>(object);
}

template <class T>
T* fromStored(void* stored) {
    if constexpr (std::is_base_of_v<engine::class_base, std::remove_cv_t<T>>)
        return static_cast<T*>(static_cast<engine::class_base*>(stored));
    else
        return static_cast<T*>(stored);
}

// ---- Expected-type texts

const char* pointerText(const std::type_info& type, const char* valueName, bool isConst);

template <class T>
const char* expectedText() {
    if constexpr (std::is_pointer_v<T>) {
        using P = std::remove_pointer_t<T>;
        using U = std::remove_cv_t<P>;
        if constexpr (isValueType<U>)
            return pointerText(typeid(T), valueTypeName<U>, std::is_const_v<P>);
        else
            return typeName(typeid(T));
    } else if constexpr (isValueType<T>) {
        return valueTypeName<T>;
    } else if constexpr (requires { typename T::Pointer; }) {
        return expectedText<typename T::Pointer>();
    } else if constexpr (requires { typename T::Referenced; }) {
        return typeName(typeid(typename T::Referenced));
    } else if constexpr (requires { typename T::Integer; }) {
        return expectedText<typename T::Integer>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "std::string";
    } else {
        return typeName(typeid(T));
    }
}

// ---- Argument traits: test (never allocates, never raises) and get.

template <class T, class = void>
struct Arg;

template <class T>
struct Arg<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static bool test(lua_State* L, int i) { return lua_isnumber(L, i); }
    static T get(lua_State* L, int i) {
        if constexpr (std::is_same_v<T, float>) {
            float f = 0;
            toFloat(L, i, f);
            return f;
        } else {
            return static_cast<T>(lua_tonumber(L, i));
        }
    }
    // After test: no second look at the type.
    static T getTested(lua_State* L, int i) {
        if constexpr (std::is_same_v<T, float>)
            return narrowToFloat(lua_tonumber(L, i));
        else
            return static_cast<T>(lua_tonumber(L, i));
    }
};

template <class T>
struct IntegerRange {
    using I = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    // Unsigned parameters also take the negative half of the signed type of their
    // width and wrap it: a seed of -1 is the largest value.
    static constexpr double low = std::is_signed_v<I> ? static_cast<double>(std::numeric_limits<I>::min())
                                                      : -static_cast<double>(std::numeric_limits<I>::max() / 2) - 1;
    static constexpr double high = static_cast<double>(std::numeric_limits<I>::max());
};

template <class T>
struct Arg<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    static bool test(lua_State* L, int i) {
        int64_t v = 0;
        return toInteger(L, i, IntegerRange<T>::low, IntegerRange<T>::high, v);
    }
    static T get(lua_State* L, int i) {
        int64_t v = 0;
        toInteger(L, i, IntegerRange<T>::low, IntegerRange<T>::high, v);
        return static_cast<T>(v);
    }
    // After test: the value is a number in range.
    static T getTested(lua_State* L, int i) {
        return static_cast<T>(static_cast<int64_t>(std::trunc(static_cast<double>(lua_tonumber(L, i)))));
    }
};

// An integer parameter that keeps the number as the script gave it. The integer
// parameters above cut a number toward zero before the binding sees it, so a rate
// of 0.5 would be refused as 0 and 59.9 taken as 59 without a word; a binding that
// checks a rate or a count against its range takes this instead, names the number
// as given and says when a fraction is cut (sayCut). It accepts and refuses what an
// `I` does (NaN and numbers beyond I's range raise the argument error naming I).
template <class I>
struct Given {
    using Integer = I;
    // Cut toward zero, as an I parameter reads it.
    I whole;
    double value;

    bool hasFraction() const { return value != std::trunc(value); }
};

// A number as Lua writes it ("%.14g"; "nan" whatever its sign), with as many more
// digits, up to 17, as it takes to read back as the same number.
std::string numberText(double value);
// One line "<where>: <n> <unit> is cut to the whole number <whole>" when `n` has a
// fraction (without the unit when it is empty).
void sayCut(const char* where, double given, long long whole, const char* unit);
// Throws std::out_of_range "<where>: <n> is refused: <what> must not be negative"
// when `given` is below 0, however little: -0.5 is no count either, though its whole
// part is 0, and an unsigned parameter would take -1 as 4294967295. A null `where`
// leaves the naming to the error's own prefix (a method's name).
void refuseNegative(const char* where, double given, const char* what);
// The rule for a count with bounds: the whole part of the number given decides,
// and a fraction is cut, near a bound as anywhere: with bounds 1 and 100, 99.9 is
// 99 and 100.4 is 100, while 0.5 (no whole pass) and 101 are refused. `low` is 0
// or more, so a number below 0 is refused however little (-0.5 is no count).
bool wholePartWithin(double given, long long low, long long high);
// The whole part of `given` when wholePartWithin, with one line (sayCut) when a
// fraction goes; otherwise throws std::out_of_range "<where>: <n> is refused:
// <what> is a whole number from <low> to <high>", naming the number as given (NaN
// and infinities too). The one wording of a number refused by its bounds.
long long wholeWithin(const char* where, double given, long long low, long long high, const char* what,
                      const char* unit);

// A count that multiplies native work every frame (a solver's passes, the keys
// each particle carries). Any number is taken in, NaN and infinities included, so
// that the binding's refusal (wholeWithin) names what the script gave rather than
// raising the bare argument error an `I` would.
template <class I>
struct Bounded {
    using Integer = I;
    double value;

    I within(const char* where, I low, I high, const char* what, const char* unit) const {
        return static_cast<I>(wholeWithin(where, value, low, high, what, unit));
    }
};
template <class I>
void sayCut(const char* where, const Given<I>& n, const char* unit) {
    if (n.hasFraction()) sayCut(where, n.value, static_cast<long long>(n.whole), unit);
}

template <class I>
struct Arg<Given<I>> {
    static bool test(lua_State* L, int i) { return Arg<I>::test(L, i); }
    static Given<I> get(lua_State* L, int i) { return {Arg<I>::get(L, i), static_cast<double>(lua_tonumber(L, i))}; }
};

template <class I>
struct Arg<Bounded<I>> {
    static bool test(lua_State* L, int i) { return lua_isnumber(L, i); }
    static Bounded<I> get(lua_State* L, int i) { return {static_cast<double>(lua_tonumber(L, i))}; }
};

template <>
struct Arg<bool> {
    static bool test(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
    static bool get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
};

template <>
struct Arg<const char*> {
    static bool test(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static const char* get(lua_State* L, int i) { return lua_tostring(L, i); }
};

template <>
struct Arg<std::string> {
    static bool test(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string get(lua_State* L, int i) {
        size_t length = 0;
        const char* text = lua_tolstring(L, i, &length);
        return std::string(text, length);
    }
};

Table tableAt(lua_State* L, int i);
Function functionAt(lua_State* L, int i);

template <>
struct Arg<Table> {
    static bool test(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }
    static Table get(lua_State* L, int i) { return tableAt(L, i); }
};

template <>
struct Arg<Function> {
    static bool test(lua_State* L, int i) { return lua_type(L, i) == LUA_TFUNCTION; }
    static Function get(lua_State* L, int i) { return functionAt(L, i); }
};

// Bound objects: writable for `T*`, either for `const T*`.
template <class P>
struct Arg<P*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<P>, char>>> {
    using U = std::remove_cv_t<P>;
    static bool test(lua_State* L, int i) {
        if constexpr (std::is_const_v<P>)
            return isObjectOf(L, i, &classRecord<U>);
        else
            return isMutableObjectOf(L, i, &classRecord<U>);
    }
    static P* get(lua_State* L, int i) { return fromStored<U>(toObject(L, i)); }
    static P* getTested(lua_State* L, int i) { return fromStored<U>(toTestedObject(L, i)); }
};

// Value types by copy, from a writable or a read-only object.
template <class V>
struct Arg<V, std::enable_if_t<isValueType<V>>> {
    static bool test(lua_State* L, int i) { return isObjectOf(L, i, &classRecord<V>); }
    static V get(lua_State* L, int i) { return *static_cast<V*>(toObject(L, i)); }
    static V getTested(lua_State* L, int i) { return *static_cast<V*>(toTestedObject(L, i)); }
};

template <class T>
struct Arg<Adopt<T>> {
    static bool test(lua_State* L, int i) { return isMutableObjectOf(L, i, &classRecord<T>); }
    static Adopt<T> get(lua_State* L, int i) { return {fromStored<T>(releaseObject(L, i))}; }
};

template <class T>
struct Arg<ConstRef<T>> {
    static bool test(lua_State* L, int i) { return isObjectOf(L, i, &classRecord<T>); }
    static ConstRef<T> get(lua_State* L, int i) { return {fromStored<T>(toObject(L, i))}; }
    static ConstRef<T> getTested(lua_State* L, int i) { return {fromStored<T>(toTestedObject(L, i))}; }
};

template <class T>
struct Arg<SharedResource<T>> {
    static bool test(lua_State* L, int i) {
        if (!isMutableObjectOf(L, i, &classRecord<T>)) return false;
        // A destroyed object passes here and raises as it is read.
        Userdata* u = userdataAt(L, i);
        return u->destroyed || !fromStored<T>(objectOf(u))->weak_from_this().expired();
    }
    static SharedResource<T> get(lua_State* L, int i) {
        T* object = fromStored<T>(toObject(L, i));
        return {std::static_pointer_cast<T>(object->weak_from_this().lock())};
    }
};

// Shared holders: only a holder of exactly T. A holder of a derived class is
// another kind, as the holder's type is what a script was handed.
template <class T>
struct Arg<std::shared_ptr<T>> {
    static bool test(lua_State* L, int i) { return hasDestroyFunction(L, i, &destroyShared<T>); }
    static std::shared_ptr<T> get(lua_State* L, int i) { return *static_cast<std::shared_ptr<T>*>(toRawPointer(L, i)); }
};

// Any Lua value, nil and no value included, kept by reference.
template <>
struct Arg<Ref> {
    static bool test(lua_State*, int) { return true; }
    static Ref get(lua_State* L, int i) {
        lua_pushvalue(L, i);
        return Ref(L, luaL_ref(L, LUA_REGISTRYINDEX));
    }
};

template <class T>
using ArgOf = Arg<std::remove_cvref_t<T>>;

// ---- Result traits

// The result of a function that returns no value at all (not even self).
struct Nothing {};

template <class T, class = void>
struct Result;

template <class T>
struct Result<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    static void push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};
template <class T>
struct Result<T, std::enable_if_t<std::is_enum_v<T>>> {
    static void push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
};
template <>
struct Result<bool> {
    static void push(lua_State* L, bool v) { lua_pushboolean(L, v); }
};
template <>
struct Result<const char*> {
    static void push(lua_State* L, const char* v) {
        if (v)
            lua_pushstring(L, v);
        else
            lua_pushnil(L);
    }
};
template <>
struct Result<std::string> {
    static void push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
};
template <class T>
struct Result<T, std::enable_if_t<std::is_base_of_v<Ref, T>>> {
    static void push(lua_State* L, const T& v) { v.push(L); }
};

// An object the engine keeps: not owned, as its most-derived bound class.
template <class P>
void pushBound(lua_State* L, P* object, bool owned) {
    using U = std::remove_cv_t<P>;
    ClassRecord* record = classRecordOf(object);
    const engine::class_base* tracked = nullptr;
    if constexpr (std::is_base_of_v<engine::class_base, U>) tracked = object;
    pushObject(L, storedAddress(object), record, &identity, &destroyObject<U>, owned, std::is_const_v<P>, tracked);
}

template <class P>
struct Result<P*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<P>, char>>> {
    static void push(lua_State* L, P* v) { pushBound(L, v, false); }
};
template <class T>
struct Result<New<T>> {
    static void push(lua_State* L, New<T> v) { pushBound(L, v.object, true); }
};
template <class T>
struct Result<ConstCopy<T>> {
    static void push(lua_State* L, const ConstCopy<T>& v) {
        if constexpr (isValueType<T>)
            pushValue(L, v.value, &classRecord<T>, true);
        else
            pushObject(L, new T(v.value), &classRecord<T>, &identity, &destroyObject<T>, true, true);
    }
};
template <class V>
struct Result<V, std::enable_if_t<isValueType<V>>> {
    static void push(lua_State* L, const V& v) { pushValueType(L, v); }
};
template <class T>
struct Result<std::shared_ptr<T>> {
    static void push(lua_State* L, const std::shared_ptr<T>& v) {
        pushShared(L, v, classRecordOf(v.get()), std::is_const_v<T>);
    }
};

template <class V>
struct Result<View<V>> {
    static void push(lua_State* L, View<V> v) {
        pushObject(L, const_cast<V*>(v.value), &classRecord<V>, &identity, nullptr, false, true, v.owner);
    }
};

// ---- Signatures

template <class... A>
struct Types {};

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Params = Types<A...>;
    using Self = void;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> {
    using Return = R;
    using Params = Types<A...>;
    using Self = C*;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> {
    using Return = R;
    using Params = Types<A...>;
    using Self = const C*;
};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...) const> {};

// Raises `message`, a binding's refusal or failure, after the script's position and
// the function's name as the script called it ("file:12: spawn: ..."). No name is
// added where Lua knows none (a property's setter or getter, an operator: the
// message names the property itself), nor where the message names the function
// already ("addScaleRange: ...", an argument error quoting it). Every binding's
// refusals are raised here, so that they read alike.
int raiseFailure(lua_State* L, const char* message);

// ---- Type names of the reference
//
// How a parameter or a result reads in the script API's reference: Lua's own type
// names, "integer" for numbers truncated toward zero, "any" for any value, a bound
// class by its script name ("const " first for a read-only result). A binding
// that adds an argument or result kind of its own specializes this too.
const char* boundClassText(const ClassRecord& record, const std::type_info& type);

template <class T, class = void>
struct TypeText {
    static std::string text(bool result) {
        using U = std::remove_cv_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            return "boolean";
        } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
            return "integer";
        } else if constexpr (std::is_floating_point_v<U>) {
            return "number";
        } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, std::string>) {
            return "string";
        } else if constexpr (std::is_same_v<U, Table>) {
            return "table";
        } else if constexpr (std::is_same_v<U, Function>) {
            return "function";
        } else if constexpr (std::is_same_v<U, Ref>) {
            return "any";
        } else if constexpr (std::is_pointer_v<U>) {
            using P = std::remove_pointer_t<U>;
            const std::string name = boundClassText(classRecord<std::remove_cv_t<P>>, typeid(std::remove_cv_t<P>));
            return result && std::is_const_v<P> ? "const " + name : name;
        } else {
            return boundClassText(classRecord<U>, typeid(U));
        }
    }
};
template <class T>
struct TypeText<New<T>> {
    static std::string text(bool) { return boundClassText(classRecord<T>, typeid(T)); }
};
template <class T>
struct TypeText<ConstCopy<T>> {
    static std::string text(bool) { return std::string("const ") + boundClassText(classRecord<T>, typeid(T)); }
};
template <class V>
struct TypeText<View<V>> {
    static std::string text(bool) { return std::string("const ") + boundClassText(classRecord<V>, typeid(V)); }
};
template <class T>
struct TypeText<Adopt<T>> {
    static std::string text(bool) { return boundClassText(classRecord<T>, typeid(T)); }
};
template <class I>
struct TypeText<Given<I>> {
    static std::string text(bool result) { return TypeText<I>::text(result); }
};
template <class I>
struct TypeText<Bounded<I>> {
    static std::string text(bool result) { return TypeText<I>::text(result); }
};
template <class T>
struct TypeText<std::shared_ptr<T>> {
    static std::string text(bool result) { return TypeText<T*>::text(result); }
};

template <class T>
std::string typeText(bool result) {
    return TypeText<std::remove_cvref_t<T>>::text(result);
}

namespace detail {

void copyMessage(char* out, size_t size, const char* text);

template <class Fn>
constexpr int paramCount() {
    using S = Signature<Fn>;
    return []<class... A>(Types<A...>) { return int(sizeof...(A)); }(typename S::Params{}) +
           (std::is_void_v<typename S::Self> ? 0 : 1);
}

// The index of the first failing parameter, or 0. With `exact`, a further
// argument also fails (at its own index).
template <auto Fn>
int firstMismatch(lua_State* L, int first, bool exact) {
    using S = Signature<decltype(Fn)>;
    int index = first;
    bool ok = true;
    if constexpr (!std::is_void_v<typename S::Self>) {
        ok = Arg<typename S::Self>::test(L, index);
        if (ok) ++index;
    }
    if (ok) {
        [&]<class... A>(Types<A...>) {
            ((ok = ok && (ArgOf<A>::test(L, index) ? (++index, true) : false)), ...);
        }(typename S::Params{});
    }
    if (!ok) return index;
    if (exact && !lua_isnone(L, index)) return index;
    return 0;
}

template <auto Fn>
const char* expectedAt(int offset) {
    using S = Signature<decltype(Fn)>;
    if constexpr (!std::is_void_v<typename S::Self>) {
        if (offset == 0) return expectedText<typename S::Self>();
        --offset;
    }
    const char* text = "";
    int i = 0;
    [&]<class... A>(Types<A...>) {
        ((text = (i++ == offset) ? expectedText<std::remove_cvref_t<A>>() : text), ...);
    }(typename S::Params{});
    return text;
}

// Results whose push cannot lose native memory when it fails: nothing of theirs
// lives beyond the push but what Lua then holds, or the engine keeps.
template <class T>
inline constexpr bool plainResult = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, const char*> ||
                                    std::is_base_of_v<Ref, T> || isValueType<T> || std::is_pointer_v<T>;
template <class V>
inline constexpr bool plainResult<View<V>> = true;

// Whether a call's arguments, held by the thunk while the result is pushed, own
// nothing (strings, references, shared holders do).
template <class... A>
constexpr bool argumentsOwnNothing(Types<A...>) {
    return (std::is_trivially_destructible_v<std::remove_cvref_t<A>> && ...);
}

// Pops the error value a protected push left and throws it: ScriptMemoryError for
// Lua's memory error, else its text.
[[noreturn]] void throwPushFailure(lua_State* L);

template <class U>
void pushResult(lua_State* L, void* result) {
    Result<U>::push(L, *static_cast<const U*>(result));
}

// Pushes the call's result. A push that fails (a memory error at the script's
// limit) must not jump past the result and the arguments, which would never be
// destroyed: where they own anything the push runs protected, and a failure
// becomes a C++ exception, raised as a Lua error once they are gone (guarded). A
// push that hands an object or holder to Lua releases it itself (pushObject).
template <class R, bool ArgumentsOwnNothing = true, class Call>
int callAndPush(lua_State* L, Call&& call) {
    using U = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<U, Nothing>) {
        call();
        return 0;
    } else if constexpr (std::is_void_v<R>) {
        call();
        // No result of its own: the last argument, or self.
        return lua_gettop(L) > 0 ? 1 : 0;
    } else if constexpr (plainResult<U> && ArgumentsOwnNothing) {
        Result<U>::push(L, call());
        return 1;
    } else {
        decltype(auto) result = call();
        if (!protectedPush(L, &pushResult<U>, const_cast<U*>(std::addressof(result)))) throwPushFailure(L);
        return 1;
    }
}

// An argument its test accepted: objects skip the second block check.
template <class A>
auto testedArg(lua_State* L, int i) {
    if constexpr (requires { A::getTested(L, i); })
        return A::getTested(L, i);
    else
        return A::get(L, i);
}

// Reads the arguments from `first` on and hands them to `call`.
template <class... A, class Call>
int withArgs(lua_State* L, int first, Types<A...>, Call&& call) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
        std::tuple<std::remove_cvref_t<A>...> args{testedArg<ArgOf<A>>(L, first + int(I))...};
        return call(std::get<I>(args)...);
    }
    (std::index_sequence_for<A...>{});
}

// Runs `call`; a C++ exception becomes a Lua error, raised once its scope is left.
template <class Call>
int guarded(lua_State* L, Call&& call) {
    char message[256];
    try {
        return call();
    } catch (const std::exception& e) {
        copyMessage(message, sizeof(message), e.what());
    } catch (...) {
        copyMessage(message, sizeof(message), "unknown exception");
    }
    return raiseFailure(L, message);
}

// Converts and calls; the caller has tested every argument.
template <auto Fn>
int invoke(lua_State* L, int first) {
    using S = Signature<decltype(Fn)>;
    using R = typename S::Return;
    return guarded(L, [&]() -> int {
        if constexpr (!std::is_void_v<typename S::Self>) {
            auto* self = testedArg<Arg<typename S::Self>>(L, first);
            return withArgs(L, first + 1, typename S::Params{}, [&](auto&... a) -> int {
                return callAndPush<R, argumentsOwnNothing(typename S::Params{})>(
                    L, [&]() -> R { return (self->*Fn)(a...); });
            });
        } else {
            return withArgs(L, first, typename S::Params{}, [&](auto&... a) -> int {
                return callAndPush<R, argumentsOwnNothing(typename S::Params{})>(L, [&]() -> R { return Fn(a...); });
            });
        }
    });
}

// One signature: the argument error at the first argument that fails.
template <auto Fn, int First>
int single(lua_State* L) {
    if (const int bad = firstMismatch<Fn>(L, First, false)) return argError(L, bad, expectedAt<Fn>(bad - First));
    return invoke<Fn>(L, First);
}

// Signatures tried in order; the first whose every parameter matches, with no
// further argument, runs.
template <int First, auto... Fns>
int overloaded(lua_State* L) {
    int result = -1;
    // A signature of fewer parameters than arguments fails on the first extra one:
    // skipped without testing its parameters.
    const int given = lua_gettop(L) - First + 1;
    ((result < 0 && paramCount<decltype(Fns)>() >= given && firstMismatch<Fns>(L, First, true) == 0
          ? (result = invoke<Fns>(L, First), true)
          : false) ||
     ...);
    if (result >= 0) return result;
    return noMatchingOverload(L);
}

// The object parameter of a method: self of a member function, else the first
// parameter of a free function.
template <auto Fn>
struct SelfOf {
    using S = Signature<decltype(Fn)>;
    static auto pick() {
        if constexpr (!std::is_void_v<typename S::Self>)
            return std::type_identity<typename S::Self>{};
        else
            return []<class A, class... B>(Types<A, B...>) { return std::type_identity<A>{}; }(typename S::Params{});
    }
    using Type = typename decltype(pick())::type;
};

template <auto Fn, auto... More>
struct FirstOf {
    static constexpr auto value = Fn;
};

// An overloaded method: self is tested first with the raising check (read-only
// self unless every signature needs a writable one), then the signatures.
template <auto... Fns>
int overloadedMethod(lua_State* L) {
    constexpr bool allWritable = (!std::is_const_v<std::remove_pointer_t<typename SelfOf<Fns>::Type>> && ...);
    using U = std::remove_cv_t<std::remove_pointer_t<typename SelfOf<FirstOf<Fns...>::value>::Type>>;
    using SelfArg = std::conditional_t<allWritable, U*, const U*>;
    if (!Arg<SelfArg>::test(L, 1)) return argError(L, 1, expectedText<SelfArg>());
    return overloaded<1, Fns...>(L);
}

// "(a, b) -> r" of one signature; a method leaves out the object parameter of a
// free function (a member function's self is no parameter).
template <auto Fn>
std::string signatureText(bool method) {
    using S = Signature<decltype(Fn)>;
    std::string text = "(";
    int index = 0;
    const int skipped = method && std::is_void_v<typename S::Self> ? 1 : 0;
    auto add = [&](const std::string& type) {
        if (index++ < skipped) return;
        if (text.size() > 1) text += ", ";
        text += type;
    };
    [&]<class... A>(Types<A...>) { (add(typeText<A>(false)), ...); }(typename S::Params{});
    text += ")";
    using R = std::remove_cvref_t<typename S::Return>;
    if constexpr (!std::is_void_v<R> && !std::is_same_v<R, Nothing>) text += " -> " + typeText<R>(true);
    return text;
}

template <auto... Fns>
void signatures(bool method, std::vector<std::string>& out) {
    (out.push_back(signatureText<Fns>(method)), ...);
}

template <bool IsMethod, int First, auto Fn, auto... More>
lua_CFunction thunk() {
    lua_CFunction function;
    if constexpr (sizeof...(More) == 0)
        function = &single<Fn, First>;
    else if constexpr (IsMethod)
        function = &overloadedMethod<Fn, More...>;
    else
        function = &overloaded<First, Fn, More...>;
    static const bool s_described = (setSignature(function, &signatures<Fn, More...>), true);
    (void)s_described;
    return function;
}

// A method that asks whether its object is destroyed: one the engine has deleted
// since (what a script kept of it) answers true instead of raising.
template <class T, auto Fn>
int destroyedQuery(lua_State* L) {
    if (isDestroyedObjectOf(L, 1, &classRecord<T>)) {
        lua_pushboolean(L, 1);
        return 1;
    }
    return single<Fn, 1>(L);
}

// ---- Quick accessors
//
// "__index" and "__newindex" have checked the object's block (and that it is not
// destroyed) before they call an accessor, and the class of an object that
// reaches an accessor through its metatable is the accessor's or derives from
// it. The quick form checks what remains without asking Lua again: the class
// (a walk of the records), const-ness for a writable object, the written value's
// type. On any failure it leaves the access to the checked function, which raises
// its usual error.

// The object parameter of an accessor read from its block; `fast` only for a
// bound object pointer or a value type by copy.
template <class A, class = void>
struct SelfBlock {
    static constexpr bool fast = false;
};

template <class P>
struct SelfBlock<P*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<P>, char>>> {
    using U = std::remove_cv_t<P>;
    static constexpr bool fast = true;
    static bool accepts(const Userdata* u) {
        return (std::is_const_v<P> || !(u->flags & kConst)) && isOrDerives(u->record, &classRecord<U>);
    }
    static P* get(Userdata* u) { return fromStored<U>(objectOf(u)); }
};

template <class V>
struct SelfBlock<V, std::enable_if_t<isValueType<V>>> {
    static constexpr bool fast = true;
    static bool accepts(const Userdata* u) { return isOrDerives(u->record, &classRecord<V>); }
    static V get(Userdata* u) { return *static_cast<V*>(objectOf(u)); }
};

template <class Tail>
struct DropFirst;
template <>
struct DropFirst<Types<>> {
    using Type = Types<>;
};
template <class A, class... B>
struct DropFirst<Types<A, B...>> {
    using Type = Types<B...>;
};

// The parameters after the object.
template <auto Fn>
using ParamsAfterSelf = std::conditional_t<std::is_void_v<typename Signature<decltype(Fn)>::Self>,
                                           typename DropFirst<typename Signature<decltype(Fn)>::Params>::Type,
                                           typename Signature<decltype(Fn)>::Params>;

template <class... A>
bool argsMatchFrom([[maybe_unused]] lua_State* L, int first, Types<A...>) {
    [[maybe_unused]] int i = first;
    return ((ArgOf<A>::test(L, i) ? (++i, true) : false) && ...);
}

// invoke, with the object already read.
template <auto Fn, class Self>
int invokeOn(lua_State* L, Self self, int first) {
    using S = Signature<decltype(Fn)>;
    using R = typename S::Return;
    return guarded(L, [&]() -> int {
        constexpr bool ownNothing = argumentsOwnNothing(ParamsAfterSelf<Fn>{});
        return withArgs(L, first, ParamsAfterSelf<Fn>{}, [&](auto&... a) -> int {
            if constexpr (!std::is_void_v<typename S::Self>)
                return callAndPush<R, ownNothing>(L, [&]() -> R { return (self->*Fn)(a...); });
            else
                return callAndPush<R, ownNothing>(L, [&]() -> R { return Fn(self, a...); });
        });
    });
}

// A getter pushes its one result; a setter's result, if any, is dropped by the
// caller. A getter without a result has no quick form (it answers the object).
template <auto Fn, bool IsGetter>
int fastAccess(lua_State* L, Userdata* u, int valueIndex) {
    using S = Signature<decltype(Fn)>;
    using Block = SelfBlock<std::remove_cvref_t<typename SelfOf<Fn>::Type>>;
    using R = std::remove_cvref_t<typename S::Return>;
    constexpr bool pushesOne = !std::is_void_v<R> && !std::is_same_v<R, Nothing>;
    if constexpr (!Block::fast || (IsGetter && !pushesOne)) {
        return -1;
    } else {
        if (!Block::accepts(u)) return -1;
        if (!argsMatchFrom(L, valueIndex, ParamsAfterSelf<Fn>{})) return -1;
        return invokeOn<Fn>(L, Block::get(u), valueIndex);
    }
}

// Getter: self at 1, pushed result. Setter: self at 1, value at 2, no result.
template <auto Get>
int getter(lua_State* L) {
    single<Get, 1>(L);
    return 1;
}

template <auto Set>
int setter(lua_State* L) {
    lua_settop(L, 2);
    single<Set, 1>(L);
    return 0;
}

// A property's type: the getter's result, the setter's value parameter.
template <auto Get>
void getterType(bool, std::vector<std::string>& out) {
    out.push_back(typeText<typename Signature<decltype(Get)>::Return>(true));
}

template <auto Set>
void setterType(bool, std::vector<std::string>& out) {
    using S = Signature<decltype(Set)>;
    [&]<class... A>(Types<A...>) {
        std::string text;
        ((text = typeText<A>(false)), ...);
        out.push_back(text);
    }(typename S::Params{});
}

template <auto Get>
lua_CFunction describedGetter() {
    static const bool s_described = (setSignature(&getter<Get>, &getterType<Get>), true);
    (void)s_described;
    return &getter<Get>;
}

template <auto Set>
lua_CFunction describedSetter() {
    static const bool s_described = (setSignature(&setter<Set>, &setterType<Set>), true);
    (void)s_described;
    return &setter<Set>;
}

template <auto Member>
struct FieldOf;
template <class C, class M, M C::*Member>
struct FieldOf<Member> {
    static M get(const C* self) { return self->*Member; }
    static void set(C* self, M value) { self->*Member = value; }
};

// A cast answers as the record `Lookup` chooses for the result, given T's: by
// default T's.
template <class T, bool Exact, RecordLookup Lookup = &siteRecord>
int cast(lua_State* L) {
    const bool single = lua_gettop(L) == 1;
    const bool writable = single && isMutableObjectOf(L, 1, &classRecord<engine::class_base>);
    if (!writable && !(single && isObjectOf(L, 1, &classRecord<engine::class_base>))) return noMatchingOverload(L);
    engine::casting::class_info_metadata::instance();
    auto* object = static_cast<engine::class_base*>(toObject(L, 1));
    T* result = Exact ? T::exactCast(object) : T::fastCast(object);
    if (!result) {
        lua_pushnil(L);
        return 1;
    }
    pushObject(L, storedAddress(result), Lookup(result, &classRecord<T>), &identity, &destroyObject<T>, false,
               !writable, result);
    return 1;
}

int pushClassInfo(lua_State* L, const engine::casting::class_info& info);

template <class T>
int classInfo(lua_State* L) {
    return pushClassInfo(L, T::classInfo());
}

}  // namespace detail

// A member function of a base class that has no binding of its own (a mixin such
// as the particle emitter) as a function of the bound class T, so that self is
// read as a T: .method<&qvlb::MemberOf<T, &Base::fn>::call>("fn"). The member
// pointer is applied to self as the base it belongs to: applied to a T, GCC first
// converts it to a member pointer of T, through a type-punned read it then warns
// about (-Wstrict-aliasing); applied to the base, it needs no conversion.
template <class T, auto Fn>
struct MemberOf;
template <class T, class B, class R, class... A, R (B::*Fn)(A...) const>
struct MemberOf<T, Fn> {
    static_assert(std::is_base_of_v<B, T>);
    static R call(const T* self, A... a) { return (static_cast<const B*>(self)->*Fn)(a...); }
};
template <class T, class B, class R, class... A, R (B::*Fn)(A...)>
struct MemberOf<T, Fn> {
    static_assert(std::is_base_of_v<B, T>);
    static R call(T* self, A... a) { return (static_cast<B*>(self)->*Fn)(a...); }
};

// The generated functions, for tables that are not classes (globals, sub-tables).
// Arguments from 1; several functions make an overload set.
template <auto Fn, auto... More>
lua_CFunction function() {
    return detail::thunk<false, 1, Fn, More...>();
}

// ---- Class declarations

// A number raw-set into a class table or a plain table.
void setConstant(const ClassBinder& table, const char* name, double value, const char* description = nullptr);
// A string, likewise.
void setStringConstant(const ClassBinder& table, const char* name, const char* value,
                       const char* description = nullptr);

template <class T>
class ClassDecl {
public:
    explicit ClassDecl(ClassBinder binder) : m_binder(std::move(binder)) {}

    // Every member takes an optional one-line description for the reference (a
    // string literal), given where the name does not say enough.

    // Class(...): arguments from 2 (argument 1 is the class table).
    template <auto Fn, auto... More>
    ClassDecl& constructor(const char* description = nullptr) {
        m_binder.constructor(&classRecord<T>, detail::thunk<false, 2, Fn, More...>(), description);
        return *this;
    }
    // obj:name(...): member functions, or free functions taking the object first.
    template <auto Fn, auto... More>
    ClassDecl& method(const char* name, const char* description = nullptr) {
        m_binder.method(name, detail::thunk<true, 1, Fn, More...>(), &classRecord<T>, description);
        return *this;
    }
    // obj:name(): whether the object is destroyed, true also for one the engine
    // has deleted since, where any other member raises.
    template <auto Fn>
    ClassDecl& destroyedQuery(const char* name, const char* description = nullptr) {
        lua_CFunction function = &detail::destroyedQuery<T, Fn>;
        static const bool s_described = (setSignature(function, &detail::signatures<Fn>), true);
        (void)s_described;
        m_binder.method(name, function, &classRecord<T>, description);
        return *this;
    }
    // Class.name(...): arguments from 1.
    template <auto Fn, auto... More>
    ClassDecl& staticFunction(const char* name, const char* description = nullptr) {
        m_binder.staticFunction(name, detail::thunk<false, 1, Fn, More...>(), description);
        return *this;
    }
    // obj.name and obj.name = v; nullptr for a read-only or write-only property.
    template <auto Get, auto Set = nullptr>
    ClassDecl& property(const char* name, const char* description = nullptr) {
        if constexpr (!std::is_null_pointer_v<decltype(Get)>)
            m_binder.getter(&classRecord<T>, name, detail::describedGetter<Get>(), description,
                            &detail::fastAccess<Get, true>);
        if constexpr (!std::is_null_pointer_v<decltype(Set)>)
            m_binder.setter(&classRecord<T>, name, detail::describedSetter<Set>(), description,
                            &detail::fastAccess<Set, false>);
        return *this;
    }
    // A data member as a read and write property.
    template <auto Member>
    ClassDecl& field(const char* name, const char* description = nullptr) {
        return property<&detail::FieldOf<Member>::get, &detail::FieldOf<Member>::set>(name, description);
    }
    // A number in the class table.
    ClassDecl& constant(const char* name, double value, const char* description = nullptr) {
        setConstant(m_binder, name, value, description);
        return *this;
    }
    ClassDecl& stringConstant(const char* name, const char* value, const char* description = nullptr) {
        setStringConstant(m_binder, name, value, description);
        return *this;
    }
    ClassDecl& rawMethod(const char* name, lua_CFunction fn, const char* description = nullptr) {
        m_binder.method(name, fn, &classRecord<T>, description);
        return *this;
    }
    ClassDecl& rawStaticFunction(const char* name, lua_CFunction fn, const char* description = nullptr) {
        m_binder.staticFunction(name, fn, description);
        return *this;
    }
    // The class's one-line description.
    ClassDecl& describe(const char* description) {
        m_binder.describe(description);
        return *this;
    }

    ClassBinder& binder() { return m_binder; }
    bool bound() const { return m_binder.record() != nullptr; }

private:
    ClassBinder m_binder;
};

struct NoBase {};

// A class that is not reflected (value types, generators, events): its record,
// its type-map entry, its base.
template <class T, class Base = NoBase>
ClassDecl<T> bindPlainClass(const Table& context, const char* name) {
    typeMap()[&typeid(T)] = &classRecord<T>;
    ClassRecord* base = nullptr;
    if constexpr (!std::is_same_v<Base, NoBase>) base = &classRecord<Base>;
    return ClassDecl<T>(bindClass(context, name, &classRecord<T>, base));
}

// A value type (declared with QVLB_VALUE_TYPE): a legal parameter and result of
// every binding from here on.
template <class V>
ClassDecl<V> bindValueClass(const Table& context, const char* name) {
    static_assert(isValueType<V>);
    return bindPlainClass<V>(context, name);
}

// The cast family's descriptions in the reference.
inline constexpr char kExactCastText[] = "the object as this class when its class is exactly this one, else nil";
inline constexpr char kFastCastText[] = "the object as this class when it is of this class or a derived one, else nil";
inline constexpr char kClassInfoText[] = "this class's record (read-only), as findGameByType takes it";

// A reflected class: record, type-map entry, base and the cast family
// ("exact_cast", "fast_cast", "class_info") in one call. The casts answer as T,
// or as the record `Lookup` chooses for the object when one is given.
template <class T, class Base = NoBase, RecordLookup Lookup = &siteRecord>
ClassDecl<T> bindReflectedClass(const Table& context, const char* name) {
    ClassDecl<T> decl = bindPlainClass<T, Base>(context, name);
    if (!decl.bound()) return decl;
    decl.rawStaticFunction("exact_cast", &detail::cast<T, true, Lookup>, kExactCastText)
        .rawStaticFunction("fast_cast", &detail::cast<T, false, Lookup>, kFastCastText)
        .rawStaticFunction("class_info", &detail::classInfo<T>, kClassInfoText);
    return decl;
}

// Resource classes: the cast family tries a shared holder of one of the kinds
// `Holders` first, whose result is a new holder (std::shared_ptr<T>) sharing
// ownership; then the writable and read-only objects, whose result Lua does not
// own. A holder of another kind takes the plain forms, so that cast does not keep
// the resource alive.
namespace detail {

template <class T, bool Exact, class H>
bool pushSharedCast(lua_State* L) {
    if (!hasDestroyFunction(L, 1, &destroyShared<H>)) return false;
    engine::casting::class_info_metadata::instance();
    const auto& held = *static_cast<std::shared_ptr<H>*>(toRawPointer(L, 1));
    pushShared(L, Exact ? T::exactCastShared(held) : T::fastCastShared(held), &classRecord<T>, false);
    return true;
}

template <class T, bool Exact, class... Holders>
int resourceCast(lua_State* L) {
    if (lua_gettop(L) == 1 && (pushSharedCast<T, Exact, Holders>(L) || ...)) return 1;
    return cast<T, Exact>(L);
}

}  // namespace detail

template <class T, class Base, class... Holders>
ClassDecl<T> bindResourceClass(const Table& context, const char* name) {
    static_assert(sizeof...(Holders) > 0);
    ClassDecl<T> decl = bindPlainClass<T, Base>(context, name);
    if (!decl.bound()) return decl;
    decl.rawStaticFunction("exact_cast", &detail::resourceCast<T, true, Holders...>, kExactCastText)
        .rawStaticFunction("fast_cast", &detail::resourceCast<T, false, Holders...>, kFastCastText)
        .rawStaticFunction("class_info", &detail::classInfo<T>, kClassInfoText);
    return decl;
}

// A plain table under `name` in the context (made when missing), for enumeration
// constants and function groups.
ClassBinder subTable(const Table& context, const char* name);

}  // namespace qvlb
