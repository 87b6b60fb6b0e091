/*
 * Exercises the layer that binds C++ classes into Lua: native code binds test classes, scripts use
 * them, and the tests compare results, error texts and destructor counts. Small hand-written C
 * functions do the argument checks and pushes, and global class records tie them to the bound
 * classes. Those records and counters outlive a test, so the fixtures reset them before binding.
 * Refused bindings show up in s_bindErrors, script errors through errorOf. The later tests drive
 * the table of live objects and the closing of a state, during which finalizers still run scripts.
 */
#include "engine/lua/binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/lua/lua_private.h"
#include "engine/lua/lua_state.h"
#include "engine/lua/testing/lua_state_fixture.h"
#include "engine/lua/tests/lua_fixture.h"

namespace qvlb::test {

// Counts each destruction in s_destroyed, whoever causes it: a collection, a native delete or the
// end of a test's scope. Tests that compare exact counts therefore depend on which local Things
// are still alive at that line. A Widget's destruction counts here too, through the base
// destructor.
class Thing : public engine::class_base {
    ENGINE_CLASS(Thing)
public:
    explicit Thing(int v = 0) : value(v) {}
    ~Thing() override { ++s_destroyed; }
    int value;
    static inline int s_destroyed = 0;
};

class Widget : public Thing {
    ENGINE_CLASS(Widget)
public:
    using Thing::Thing;
};

// A plain value record, not reflected.
struct Point {
    // The user-written destructor makes Point need a finalizer inside a userdata, unlike Plain.
    // Copies count as well, so a Point pushed by value adds one when the original dies and one
    // when Lua's copy does.
    ~Point() { ++s_destroyed; }
    lua_Number x = 0;
    static inline int s_destroyed = 0;
};

// A value that needs no finalizer.
struct Plain {
    lua_Number x = 0;
};

}  // namespace qvlb::test

ENGINE_CLASS_IMPL(qvlb::test::Thing, engine::class_base)
ENGINE_CLASS_IMPL(qvlb::test::Widget, qvlb::test::Thing)

namespace qvlb::test {
namespace {

using ::testing::HasSubstr;

// References to the per-type records, not copies: resetting one through its short name resets the
// record that a lookup by C++ type answers, as the classRecordOf test relies on.
ClassRecord& thingRecord = classRecord<Thing>;
ClassRecord& widgetRecord = classRecord<Widget>;
ClassRecord& plainRecord = classRecord<Plain>;
ClassRecord& pointRecord = classRecord<Point>;

// Thunks as the generated bindings write them: check, then one call.

int thingNew(lua_State* L) {
    // Thing(5) arrives through a call of the class table, with the table in slot 1 and the number
    // in slot 2. lua_isnumber also accepts a numeric string such as "5". The new object is handed
    // over as owned, so Lua deletes it when its userdata is collected.
    if (!lua_isnumber(L, 2)) return argError(L, 2, "number");
    pushObject(L, new Thing(static_cast<int>(lua_tonumber(L, 2))), &thingRecord, true, false);
    return 1;
}

// Serves as a method and as a property getter, since both pass the object in slot 1. It accepts
// const views, while thingSetValue asks for a mutable object and so raises on them.
int thingGetValue(lua_State* L) {
    if (!isObjectOf(L, 1, &thingRecord)) return argError(L, 1, typeName(typeid(const Thing*)));
    lua_pushnumber(L, static_cast<Thing*>(toObject(L, 1))->value);
    return 1;
}

// t:setValue(7) and t.value = 7 both arrive as the object, then the value, so one function can be
// both the method and the property's setter.
int thingSetValue(lua_State* L) {
    if (!isMutableObjectOf(L, 1, &thingRecord)) return argError(L, 1, typeName(typeid(Thing*)));
    if (!lua_isnumber(L, 2)) return argError(L, 2, "number");
    static_cast<Thing*>(toObject(L, 1))->value = static_cast<int>(lua_tonumber(L, 2));
    return 0;
}

int thingTwice(lua_State* L) {
    if (!isObjectOf(L, 1, &thingRecord)) return argError(L, 1, typeName(typeid(const Thing*)));
    lua_pushnumber(L, 2 * static_cast<Thing*>(toObject(L, 1))->value);
    return 1;
}

// Ignores its arguments, which lets tests bind it where just the binding itself matters, or under
// a class it does not belong to.
int widgetOnly(lua_State* L) {
    lua_pushliteral(L, "widget");
    return 1;
}

// f(number) or f(string).
int overloaded(lua_State* L) {
    // lua_type keeps the two overloads apart: lua_isnumber would take the string "1" for a number,
    // and lua_isstring would take a number for a string.
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushliteral(L, "number");
        return 1;
    }
    if (lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING) {
        lua_pushliteral(L, "string");
        return 1;
    }
    return noMatchingOverload(L);
}

// The name comes from the call, not from the binding: the same function answers "name" when a
// script calls name() and "<unnamed function>" when native code calls it.
int functionName(lua_State* L) {
    lua_pushstring(L, currentFunctionName(L));
    return 1;
}

int pointNew(lua_State* L) {
    auto* p = new Point;
    p->x = luaL_optnumber(L, 2, 0);
    // Point is no engine::class_base, so this push is given its functions explicitly.
    // destroyObject<Point> frees the heap object once the owning userdata is finalized.
    pushObject(L, p, &pointRecord, &identity, &destroyObject<Point>, true, false);
    return 1;
}

int pointX(lua_State* L) {
    if (!isObjectOf(L, 1, &pointRecord)) return argError(L, 1, typeName(typeid(const Point*)));
    lua_pushnumber(L, static_cast<Point*>(toObject(L, 1))->x);
    return 1;
}

int plainX(lua_State* L) {
    if (!isObjectOf(L, 1, &plainRecord)) return argError(L, 1, typeName(typeid(const Plain*)));
    lua_pushnumber(L, static_cast<Plain*>(toObject(L, 1))->x);
    return 1;
}

class Binding : public LuaFixture {
protected:
    void SetUp() override {
        LuaFixture::SetUp();
        // A bound record carries its class name until its state closes, and a null name is what
        // marks it as unbound. Fresh records make each test begin with unbound classes.
        thingRecord = ClassRecord{};
        widgetRecord = ClassRecord{};
        pointRecord = ClassRecord{};
        plainRecord = ClassRecord{};
        Thing::s_destroyed = 0;
        Point::s_destroyed = 0;
    }

    // Thing with a constructor, methods and a read-write property; Widget below it.
    void bindThingAndWidget() {
        // Thing's members go in before Widget is bound, because binding a subclass copies what the
        // base has at that moment. A member added to Thing afterwards does not reach Widget.
        ClassBinder thing = bindClass(globals(L), "Thing", &thingRecord, nullptr);
        thing.constructor(&thingRecord, thingNew)
            .method("getValue", thingGetValue, &thingRecord)
            .method("setValue", thingSetValue, &thingRecord)
            .property(&thingRecord, "value", thingGetValue, thingSetValue, kPropertyRead | kPropertyWrite)
            .getter(&thingRecord, "twice", thingTwice);
        bindClass(globals(L), "Widget", &widgetRecord, &thingRecord).method("widgetOnly", widgetOnly, &widgetRecord);
        // Lets a push without an explicit record find the class from the object's dynamic type.
        typeMap()[&typeid(Thing)] = &thingRecord;
        typeMap()[&typeid(Widget)] = &widgetRecord;
    }

    // The record may be that of a base of the object's real class, which gives a script a Thing
    // view of a Widget. With owned false the object stays the test's, which deletes it or lets it
    // go out of scope.
    void setGlobalObject(const char* name, Thing* object, ClassRecord* record, bool owned, bool isConst) {
        pushObject(L, object, record, owned, isConst);
        lua_setglobal(L, name);
    }
};

TEST_F(Binding, ClassTableConstructorMethodsAndProperties) {
    bindThingAndWidget();
    run(R"(
        local t = Thing(5)
        assert(t:getValue() == 5)
        t:setValue(7)
        assert(t.value == 7 and t.twice == 14)
        t.value = 9
        assert(t:getValue() == 9)
        assert(t:_isOwned() and not t:_isConst() and not t:_isWrapped())
        -- A derived class without a constructor of its own inherits the base's.
        local w = Widget(3)
        assert(w:getValue() == 3 and w.twice == 6)
    )");
    // Widget(3) in the script ran thingNew, which pushes a Thing under thingRecord. A real Widget
    // has to come from native code before widgetOnly can be reached.
    Widget widget(2);
    setGlobalObject("w", &widget, &widgetRecord, false, false);
    run("assert(w:getValue() == 2 and w.twice == 4 and w:widgetOnly() == 'widget')");
    EXPECT_TRUE(s_bindErrors.empty());
}

TEST_F(Binding, InheritanceIsByCopyAtBindTime) {
    ClassBinder thing = bindClass(globals(L), "Thing", &thingRecord, nullptr);
    thing.method("before", thingGetValue, &thingRecord);
    bindClass(globals(L), "Widget", &widgetRecord, &thingRecord);
    // Widget already has its copy of Thing's members, so this one reaches Thing alone. Reading it
    // from a Widget raises instead of giving nil.
    thing.method("after", thingGetValue, &thingRecord);
    Widget widget(4);
    setGlobalObject("w", &widget, &widgetRecord, false, false);
    run(R"(
        assert(w:before() == 4)
        local ok, e = pcall(function() return w.after end)
        assert(not ok and e:find("attempted to access non-readable property 'Widget.after'", 1, true), e)
    )");
}

// thingRecord was just reset, so its null name marks the base as unbound. The refusal leaves a
// binder with no record that can still be called: its method call adds a second report and binds
// nothing.
TEST_F(Binding, SubclassOfAnUnboundBaseIsRefused) {
    ClassBinder binder = bindClass(globals(L), "Widget", &widgetRecord, &thingRecord);
    EXPECT_EQ(binder.record(), nullptr);
    EXPECT_EQ(widgetRecord.name, nullptr);
    binder.method("m", widgetOnly, &widgetRecord);
    ASSERT_EQ(s_bindErrors.size(), 2u);
    EXPECT_EQ(s_bindErrors[0], "error: attempted to bind subclass 'Widget' before its base class was bound!");
    EXPECT_EQ(s_bindErrors[1], "error: attempted to bind '<unknown class>::m' to a table!");
    // Neither the class nor the stray member may land in the globals, and no metatable may stay
    // registered under the class name.
    run("assert(Widget == nil and m == nil)");
    luaL_getmetatable(L, "Widget");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
}

TEST_F(Binding, RebindingFindsTheClassTableOrReports) {
    ClassBinder first = bindClass(globals(L), "Thing", &thingRecord, nullptr);
    // The record, not the name, identifies a bound class: "Ignored" has no effect, and the binder
    // reopens the table already made for Thing.
    ClassBinder again = bindClass(globals(L), "Ignored", &thingRecord, nullptr);
    EXPECT_EQ(again.record(), &thingRecord);
    EXPECT_TRUE(again.table() == first.table());
    EXPECT_TRUE(s_bindErrors.empty());

    // The record is bound, but its class table is in the globals and not in this table, so the
    // binder comes back empty. widgetRecord below was never bound, so it cannot do without a name.
    Table other(L);
    ClassBinder elsewhere = bindClass(other, "Thing", &thingRecord, nullptr);
    EXPECT_EQ(elsewhere.record(), nullptr);
    ClassBinder unnamed = bindClass(globals(L), nullptr, &widgetRecord, nullptr);
    EXPECT_EQ(unnamed.record(), nullptr);
    EXPECT_THAT(s_bindErrors,
                ::testing::ElementsAre("error: class 'Thing' was already bound, but not in this binding context!",
                                       "error: no name specified for class being bound for the first time!"));
}

TEST_F(Binding, ClosingTheStateUnbindsItsRecords) {
    bindThingAndWidget();
    closeState();
    EXPECT_EQ(thingRecord.name, nullptr);
    EXPECT_EQ(widgetRecord.name, nullptr);

    // A fresh state binds the same records again, without "already bound" reports.
    lua_State* fresh = luaL_newstate();
    luaL_openlibs(fresh);
    ClassBinder again = bindClass(globals(fresh), "Thing", &thingRecord, nullptr);
    EXPECT_EQ(again.record(), &thingRecord);
    EXPECT_STREQ(thingRecord.name, "Thing");
    EXPECT_TRUE(s_bindErrors.empty());
    // A bare lua_close clears the record as well, so the unbinding hangs on the state's own
    // closing and not on the fixture's closeState.
    lua_close(fresh);
    EXPECT_EQ(thingRecord.name, nullptr);
}

TEST_F(Binding, BindingErrorMessages) {
    ClassRecord named{"Named", nullptr};
    struct Case {
        const char* className;
        const char* member;
        const ClassRecord* binder;
        const char* expected;
    } cases[] = {
        {"Thing", "m", &named, "error: attempted to bind 'Thing::m' to 'class Named'!"},
        {"Thing", "m", nullptr, "error: attempted to bind 'Thing::m' to a table!"},
        {nullptr, nullptr, nullptr, "error: attempted to bind '<unknown class>::<unknown member>' to a table!"},
    };
    // A null class or member name becomes a placeholder, and a null record makes the target read
    // "a table" instead of "class Named".
    for (const Case& c : cases) EXPECT_STREQ(bindingErrorMessage(c.className, c.member, c.binder), c.expected);

    // A member offered with another class's record is refused.
    bindThingAndWidget();
    ClassBinder thing = bindClass(globals(L), "Thing", &thingRecord, nullptr);
    // The last argument says which class the function belongs to, and it must be the binder's own
    // record. Widget's is refused although Widget derives from Thing, since a Thing need not be a
    // Widget. The message puts the offered class first and the binder's class last.
    thing.method("wrong", widgetOnly, &widgetRecord);
    thing.getter(&widgetRecord, "wrong", widgetOnly);
    // A sub-table has no class record, so a pseudo method finds no instances there that it could
    // be called on.
    ClassBinder::subTable(thing, "Sub").pseudoMethod(widgetOnly, "pm");
    EXPECT_THAT(s_bindErrors, ::testing::ElementsAre(
                                  "error: attempted to bind 'Widget::wrong' to 'class Thing'!",
                                  "error: attempted to bind 'Widget::wrong' to 'class Thing'!",
                                  "error: attempted to bind '<unknown class>::<pseudo member function>' to a table!"));
    EXPECT_THAT(errorOf("return Thing(1).wrong"), HasSubstr("non-readable property 'Thing.wrong'"));
}

TEST_F(Binding, MetatablesAreHiddenAndClassTablesReadOnly) {
    bindThingAndWidget();
    // getmetatable answers the __metatable field when there is one, and the false seen here keeps
    // scripts from reaching the real table. A key that is not a string is named by its type in the
    // message, so Thing[1] reports 'number'.
    run(R"(
        local t = Thing(1)
        assert(getmetatable(t) == false and getmetatable(Thing) == false)
        local ok, e = pcall(function() Thing.x = 1 end)
        assert(not ok and e:find("attempted to modify non-writable property 'x'", 1, true), e)
        ok, e = pcall(function() Thing[1] = 1 end)
        assert(not ok and e:find("attempted to modify non-writable property 'number'", 1, true), e)
    )");
}

TEST_F(Binding, MemberAccessErrors) {
    bindThingAndWidget();
    // A global, because each chunk below runs on its own and sees no locals of another.
    run("t = Thing(1)");
    // twice has a getter but no setter, so writing it fails like writing an unknown member. In the
    // last case the assignment runs thingSetValue, which is called natively and hence has no Lua
    // name; argument 2 is the assigned value.
    struct Case {
        const char* chunk;
        const char* message;
    } cases[] = {
        {"t.twice = 3", "attempted to modify non-writable property 'Thing.twice'"},
        {"t.missing = 3", "attempted to modify non-writable property 'Thing.missing'"},
        {"return t.missing", "attempted to access non-readable property 'Thing.missing'"},
        {"return t[1]", "attempted to access non-readable property 'Thing.number'"},
        // A getter's error surfaces with the reading line.
        {"local c = Thing(1); c.value = 'x'",
         "test:1: bad argument 2 to '<unnamed function>' (number expected, got string)"},
    };
    for (const Case& c : cases) EXPECT_THAT(errorOf(c.chunk), HasSubstr(c.message)) << c.chunk;
}

TEST_F(Binding, EqualityComparesObjects) {
    bindThingAndWidget();
    Widget widget;
    Widget other;
    setGlobalObject("asThing", &widget, &thingRecord, false, false);
    setGlobalObject("asWidget", &widget, &widgetRecord, false, false);
    setGlobalObject("asConst", &widget, &widgetRecord, false, true);
    setGlobalObject("other", &other, &widgetRecord, false, false);
    // Equality follows the object, whatever record or constness a view has. Lua calls __eq for two
    // userdata with different metatables only if both hold the same function, so Thing and Widget
    // must share one.
    run(R"(
        assert(asThing == asWidget and asWidget == asConst and asThing == asConst)
        assert(asThing ~= other)
        assert(asThing ~= 1)  -- Lua never calls __eq across types
    )");
    // Called by name, __eq can receive a number, so it has to check its second argument itself.
    EXPECT_THAT(errorOf("local r = asThing:__eq(5); return r"),
                HasSubstr("bad argument 2 to '__eq' (Thing expected, got number)"));
}

TEST_F(Binding, OwnedObjectsAreDeletedWhenCollected) {
    bindThingAndWidget();
    // The local is unreachable once the chunk returns, so a full collection finalizes the userdata
    // and deletes the Thing: the count goes from 0 to 1.
    run("local t = Thing(1)");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Thing::s_destroyed, 1);

    // Released: the engine owns it now.
    run("kept = Thing(2)");
    lua_getglobal(L, "kept");
    // Releasing clears the ownership but leaves the userdata usable as a view. From here the test
    // has to delete the object, which takes the count to 2 further down.
    auto* kept = static_cast<Thing*>(releaseObject(L, -1));
    lua_pop(L, 1);
    run("assert(not kept:_isOwned()); kept = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Thing::s_destroyed, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->value, 2);
    delete kept;

    // Not owned: never deleted by Lua.
    Thing engineOwned;
    setGlobalObject("e", &engineOwned, &thingRecord, false, false);
    run("e = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Thing::s_destroyed, 2);

    // Plain value records are Lua-owned copies.
    ClassBinder point = bindClass(globals(L), "Point", &pointRecord, nullptr);
    point.constructor(&pointRecord, pointNew).getter(&pointRecord, "x", pointX);
    run("local p = Point(2.5); assert(p.x == 2.5 and p:_isOwned())");
    {
        Point value;
        value.x = 1.5;
        pushValue(L, value, &pointRecord);
        lua_setglobal(L, "copy");
    }
    // The one destruction is that of value at the end of its scope; p and the copy are still
    // uncollected. The final collection takes both, which makes 3.
    EXPECT_EQ(Point::s_destroyed, 1);
    run("assert(copy.x == 1.5 and copy:_isOwned()); copy = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Point::s_destroyed, 3);
}

TEST_F(Binding, AValueWithoutFinalizerIsTheBlocksHeadAndTheValue) {
    bindThingAndWidget();
    bindClass(globals(L), "Plain", &plainRecord, nullptr).getter(&plainRecord, "x", plainX);
    pushValue(L, Plain{2.5}, &plainRecord);
    // The value sits inside the userdata, after a head of kValueBlockBytes, rather than in a heap
    // object of its own. toObject therefore answers an address within the block.
    EXPECT_EQ(lua_objlen(L, -1), kValueBlockBytes + sizeof(Plain));
    Userdata* u = userdataAt(L, -1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(toObject(L, -1), valueStorage(u));
    // Handing a value to the engine hands its storage: the collection still frees it.
    EXPECT_EQ(releaseObject(L, -1), valueStorage(u));
    lua_setglobal(L, "v");
    pushValue(L, Plain{4}, &plainRecord, true);
    lua_setglobal(L, "c");
    run("assert(v.x == 2.5 and v:_isOwned() and not v:_isConst() and not v:_isWrapped())");
    run("assert(c.x == 4 and c:_isConst())");
    // An object's finalizer called on a value: the value is destroyed, and says so
    // by its class's name (a head has no name of its own).
    run("t = Thing(1); t.__gc(v); t.__gc(v)");
    EXPECT_THAT(errorOf("return v.x"), HasSubstr("attempt to use a destroyed Plain"));
    EXPECT_EQ(Thing::s_destroyed, 0);

    // A head-sized userdata is one of ours only when it is a value's.
    Userdata forged{};
    lua_getglobal(L, "c");
    std::memcpy(&forged, lua_touserdata(L, -1), kValueBlockBytes);
    lua_pop(L, 1);
    // The copy has the size and head of a real value, but its flags become kOwned alone, which
    // drops the rest of what the original carried. userdataAt must then refuse it although the
    // size fits.
    forged.flags = kOwned;
    std::memcpy(lua_newuserdata(L, kValueBlockBytes + sizeof(Plain)), &forged, kValueBlockBytes);
    EXPECT_EQ(userdataAt(L, -1), nullptr);
    lua_pop(L, 1);
}

TEST_F(Binding, ConstObjects) {
    bindThingAndWidget();
    Thing thing(3);
    setGlobalObject("c", &thing, &thingRecord, false, true);
    lua_getglobal(L, "c");
    // Two tests for one object: functions that read ask isObjectOf, which passes const views, and
    // those that change it ask isMutableObjectOf, which does not.
    EXPECT_TRUE(isObjectOf(L, -1, &thingRecord));
    EXPECT_FALSE(isMutableObjectOf(L, -1, &thingRecord));
    EXPECT_STREQ(typeNameAt(L, -1), "const Thing");
    lua_pop(L, 1);
    run("assert(c:getValue() == 3 and c:_isConst())");
    // The two type names in the message come from different places: the expected one is the C++
    // spelling of typeid(Thing*), the given one is the bound class name with "const " in front.
    EXPECT_THAT(errorOf("c:setValue(1)"),
                HasSubstr("bad argument 1 to 'setValue' (qvlb::test::Thing* expected, got const Thing)"));
    EXPECT_EQ(thing.value, 3);
}

TEST_F(Binding, ArgumentErrorTexts) {
    bindThingAndWidget();
    lua_register(L, "f", overloaded);
    lua_register(L, "name", functionName);
    run(R"(
        assert(f(1) == "number" and f("a") == "string")
        assert(name() == "name")
    )");
    struct Case {
        const char* chunk;
        const char* message;
    } cases[] = {
        {"f(1, 'a')", "test:1: no matching overloaded function for 'f(number, string)'"},
        {"f()", "no matching overloaded function for 'f()'"},
        {"f(Thing(1), true)", "no matching overloaded function for 'f(Thing, boolean)'"},
        {"Thing(1):setValue('x')", "test:1: bad argument 2 to 'setValue' (number expected, got string)"},
        {"local g = Thing(1).getValue; g(nil)", "bad argument 1 to 'g' (qvlb::test::Thing const* expected, got nil)"},
    };
    // The function's name is the one used at the call, so a method stored in local g is reported
    // as 'g'. The overload message lists the types of the arguments passed, which is an empty list
    // for f().
    for (const Case& c : cases) EXPECT_THAT(errorOf(c.chunk), HasSubstr(c.message)) << c.chunk;

    // Called from native code, no Lua name is known.
    lua_pushcfunction(L, functionName);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "<unnamed function>");
    lua_pop(L, 1);

    EXPECT_STREQ(typeName(typeid(Thing*)), "qvlb::test::Thing*");
    EXPECT_STREQ(typeName(typeid(std::shared_ptr<Thing>)), "std::shared_ptr<qvlb::test::Thing>");
    lua_pushnumber(L, 1);
    // A light userdata is a bare pointer without a class, so it stays "userdata" even though it
    // points at a class record.
    lua_pushlightuserdata(L, &thingRecord);
    EXPECT_STREQ(typeNameAt(L, -2), "number");
    EXPECT_STREQ(typeNameAt(L, -1), "userdata");
    lua_pop(L, 2);
}

TEST_F(Binding, SharedPointerHolders) {
    bindThingAndWidget();
    auto thing = std::make_shared<Thing>(6);
    pushShared(L, thing, &thingRecord, false);
    pushShared(L, thing, &thingRecord, false);
    // The local pointer and two holders make 3: each push of a shared pointer makes a holder of
    // its own, even for the same object.
    EXPECT_EQ(thing.use_count(), 3);
    // The destroy function tells what a userdata holds. Here it marks a shared_ptr<Thing>, so
    // toRawPointer answers the holder while toObject looks through it to the Thing.
    EXPECT_TRUE(hasDestroyFunction(L, -1, &destroyShared<Thing>));
    EXPECT_FALSE(hasDestroyFunction(L, -1, &destroyShared<Widget>));
    EXPECT_EQ(toObject(L, -1), thing.get());
    EXPECT_NE(toRawPointer(L, -1), thing.get());
    EXPECT_TRUE(lua_equal(L, -1, -2));
    lua_setglobal(L, "s");
    lua_pop(L, 1);
    run("assert(s:getValue() == 6 and s:_isWrapped() and not s:_isOwned())");
    pushShared(L, std::shared_ptr<Thing>(), &thingRecord, false);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);

    // One holder was popped earlier and this drops the other, so the collection releases both and
    // leaves the local pointer's count of 1.
    run("s = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(thing.use_count(), 1);
    EXPECT_EQ(Thing::s_destroyed, 0);

    Thing plain;
    pushObject(L, &plain, &thingRecord, false, false);
    EXPECT_FALSE(hasDestroyFunction(L, -1, &destroyShared<Thing>));
    // An object that Lua does not own carries its deleter too; whether it runs is a matter of
    // ownership.
    EXPECT_TRUE(hasDestroyFunction(L, -1, &destroyObject<Thing>));
    lua_pop(L, 1);
}

TEST_F(Binding, RecordTestsWalkBases) {
    bindThingAndWidget();
    Widget widget;
    Thing thing;
    pushObject(L, &widget, &widgetRecord, false, false);
    pushObject(L, &thing, &thingRecord, false, false);
    lua_pushnumber(L, 1);
    // The stack holds the Widget at -3, the Thing at -2 and the number at -1. isObjectOf climbs
    // from the object's record to its bases and not down to subclasses, while isExactly compares
    // the record itself.
    EXPECT_TRUE(isObjectOf(L, -3, &thingRecord));
    EXPECT_TRUE(isObjectOf(L, -3, &widgetRecord));
    EXPECT_TRUE(isExactly(L, -3, &widgetRecord));
    EXPECT_FALSE(isExactly(L, -3, &thingRecord));
    EXPECT_FALSE(isObjectOf(L, -2, &widgetRecord));
    EXPECT_FALSE(isObjectOf(L, -1, &thingRecord));
    EXPECT_EQ(toObject(L, -1), nullptr);
    lua_pop(L, 3);
}

TEST_F(Binding, ClassRecordOfChoosesTheMostDerivedBoundClass) {
    Widget widget;
    Thing* asThing = &widget;
    // The lookup goes by dynamic type. Widget has no entry yet, so the static type's record
    // answers and a null entry is stored. Filling that entry changes the answer, so an early
    // lookup does not pin the fallback.
    EXPECT_EQ(classRecordOf(asThing), &thingRecord);  // absent: T's own
    EXPECT_EQ(typeMap().count(&typeid(Widget)), 1u);  // ...and now a null entry
    typeMap()[&typeid(Widget)] = &widgetRecord;
    EXPECT_EQ(classRecordOf(asThing), &widgetRecord);
    // A null pointer has no dynamic type to ask, so the static type decides.
    EXPECT_EQ(classRecordOf(static_cast<Thing*>(nullptr)), &thingRecord);

    bindThingAndWidget();
    pushObject(L, asThing, false, false);
    EXPECT_TRUE(isExactly(L, -1, &widgetRecord));
    lua_pop(L, 1);
}

TEST_F(Binding, PushingAnUnboundClassPushesNilAndReleasesOwnership) {
    // thingRecord is unbound here. The push was handed ownership and has no userdata to pass it
    // to, so it deletes the object itself, reports once and leaves nil, which keeps the stack one
    // higher as a successful push would.
    pushObject(L, new Thing(1), &thingRecord, true, false);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(Thing::s_destroyed, 1);
    EXPECT_EQ(s_bindErrors.size(), 1u);
}

TEST_F(Binding, DestroyedEngineObjectsRaiseOnEveryUse) {
    bindThingAndWidget();
    Thing other;
    auto* doomed = new Widget(1);
    setGlobalObject("d", doomed, &thingRecord, false, false);
    setGlobalObject("dw", doomed, &widgetRecord, false, false);
    setGlobalObject("other", &other, &thingRecord, false, false);
    // Saved while d is alive, so that getValue(d) and isConst(d) test the functions' own check,
    // apart from the member lookup on d.
    run("getValue = d.getValue; isConst = d._isConst; assert(d:getValue() == 1)");
    // This delete happens outside Lua, yet it has to reach both userdata of the object and mark
    // them. The message then names the real class, Widget, even through the Thing view d.
    delete doomed;
    const char* uses[] = {
        "d:getValue()",      "dw:getValue()",       "getValue(d)",       "return d.value",
        "d.value = 2",       "return d == other",   "return other == d", "return d == dw",
        "return isConst(d)", "return d:_isOwned()", "return d.missing",
    };
    for (const char* use : uses)
        EXPECT_THAT(errorOf(use), HasSubstr("attempt to use a destroyed qvlb::test::Widget")) << use;
    lua_getglobal(L, "d");
    // The type test still answers for a destroyed object without raising; the error comes when a
    // script uses the object.
    EXPECT_TRUE(isObjectOf(L, -1, &thingRecord));
    lua_pop(L, 1);

    // A new object at any address is pushed afresh and works.
    auto* next = new Widget(5);
    // The allocator may give out doomed's address again, and the stale userdata in d must not be
    // reused for the new object.
    setGlobalObject("n", next, &thingRecord, false, false);
    run("assert(n:getValue() == 5)");
    delete next;
    run("d, dw, n = nil, nil, nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
}

TEST_F(Binding, DeletingAnOwnedObjectInvalidatesItsOtherUserdata) {
    bindThingAndWidget();
    run("owned = Thing(4)");
    lua_getglobal(L, "owned");
    auto* thing = static_cast<Thing*>(toObject(L, -1));
    lua_pop(L, 1);
    // A const view is a second userdata of the object and does not own it. Collecting the owner
    // deletes the Thing while view is still reachable, and the native pointer thing dangles from
    // then on.
    setGlobalObject("view", thing, &thingRecord, false, true);
    run("assert(view:getValue() == 4); owned = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Thing::s_destroyed, 1);
    EXPECT_THAT(errorOf("return view:getValue()"), HasSubstr("attempt to use a destroyed qvlb::test::Thing"));
}

TEST_F(Binding, ScriptCallingGcFinalizesOnce) {
    bindThingAndWidget();
    // Finalizing by hand deletes the object at once. The second call and the later collection must
    // find nothing left to delete, so the count stays 1. Looking up __gc on the destroyed t still
    // works; calling getValue on it raises.
    run(R"(
        t = Thing(1)
        t.__gc(t)
        t.__gc(t)
    )");
    EXPECT_EQ(Thing::s_destroyed, 1);
    EXPECT_THAT(errorOf("return t:getValue()"), HasSubstr("attempt to use a destroyed qvlb::test::Thing"));

    ClassBinder point = bindClass(globals(L), "Point", &pointRecord, nullptr);
    point.constructor(&pointRecord, pointNew).getter(&pointRecord, "x", pointX);
    run("p = Point(1); p.__gc(p)");
    EXPECT_EQ(Point::s_destroyed, 1);
    // Point is not reflected, so the message uses the name it was bound under, not a C++ name with
    // its namespace.
    EXPECT_THAT(errorOf("return p.x"), HasSubstr("attempt to use a destroyed Point"));
    run("t, p = nil, nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Thing::s_destroyed, 1);
    EXPECT_EQ(Point::s_destroyed, 1);
}

TEST_F(Binding, ForeignUserdataIsNeverReadAsAnObject) {
    bindThingAndWidget();
    // Same size as an object block, with a metatable of its own.
    auto* block = lua_newuserdata(L, sizeof(Userdata));
    // Zeroed, so reading it as an object would give a null destroy function, which the comparison
    // with nullptr below would match. The false answer there shows that the block is rejected
    // before its fields count.
    std::memset(block, 0, sizeof(Userdata));
    lua_newtable(L);
    lua_setmetatable(L, -2);
    EXPECT_EQ(userdataAt(L, -1), nullptr);
    EXPECT_FALSE(isObjectOf(L, -1, &thingRecord));
    EXPECT_FALSE(hasDestroyFunction(L, -1, nullptr));
    EXPECT_EQ(toObject(L, -1), nullptr);
    EXPECT_STREQ(typeNameAt(L, -1), "userdata");
    lua_setglobal(L, "foreign");
    // newproxy(true) makes a userdata of zero bytes with a metatable of its own, so it has no room
    // for an object's head.
    run("t = Thing(1); proxy = newproxy(true)");
    // Each function is taken from a genuine object and then given a foreign one, as self or as
    // second argument, so the check inside the function is what has to stop it.
    const char* uses[] = {
        "local m = t.getValue; m(proxy)",
        "local m = t.setValue; m(foreign, 1)",
        "local m = t.__index; m(proxy, 'value')",
        "local m = t.__newindex; m(foreign, 'value', 1)",
        "local m = t.__gc; m(proxy)",
        "local m = t.__eq; m(proxy, t)",
        "return t:__eq(foreign)",
        "local m = t._isOwned; m(proxy)",
    };
    for (const char* use : uses) EXPECT_THAT(errorOf(use), HasSubstr("bad argument")) << use;
    run("assert(t:getValue() == 1)");
}

TEST_F(Binding, StaticsMetamethodsPseudoMethodsConstantsAndSubTables) {
    bindThingAndWidget();
    ClassBinder thing = bindClass(globals(L), "Thing", &thingRecord, nullptr);
    // A static function gets no object, the entry made by metamethod is called here by its name on
    // the class table, and a pseudo method receives the object in slot 1 like a real method.
    thing.staticFunction("name", functionName).metamethod(widgetOnly, "kind").pseudoMethod(thingTwice, "double");
    thing.beginConstant("Answer");
    // The constant's value is what is pushed between beginConstant and endConstant, so the two
    // calls must enclose the push.
    lua_pushnumber(L, 42);
    thing.endConstant();
    ClassBinder module = ClassBinder::subTable(ClassBinder(globals(L), nullptr), "mod");
    module.staticFunction("name", functionName);
    module.beginConstant("Flag");
    lua_pushboolean(L, 1);
    module.endConstant();
    // Asking for the same sub-table again finds the existing one, so separate bindings can add to
    // one module.
    EXPECT_TRUE(ClassBinder::subTable(ClassBinder(globals(L), nullptr), "mod").table() == module.table());
    // rawget finds no Answer because the constant is reached through the metatable's lookup and is
    // not stored in the class table itself.
    run(R"(
        assert(Thing.name() == "name" and Thing.kind() == "widget" and Thing.Answer == 42)
        assert(Thing(4):double() == 8)
        assert(mod.name() == "name" and mod.Flag == true)
        assert(rawget(Thing, "Answer") == nil)
    )");
    EXPECT_TRUE(s_bindErrors.empty());
}

// The records the script API's reference is written from: every member under its
// kind in the table it went into, constants as a script would write them, the
// descriptions given; refused bindings leave no record.
class LuaApiReferenceRecords : public Binding {
protected:
    // An empty path names the globals, and a dotted one a table within a table. Null means that
    // nothing was recorded under the path.
    const TableRecord* table(const std::string& path) {
        for (const TableRecord& t : boundTables(L))
            if (t.path == path) return &t;
        return nullptr;
    }
    // "Kind name" of each member, in binding order.
    std::vector<std::string> members(const std::string& path) {
        // Indexed by the member's kind as a number, so the order here must match the order of that
        // enumeration.
        static const char* const kKinds[] = {"constructor", "method", "function", "getter", "setter", "constant"};
        std::vector<std::string> out;
        if (const TableRecord* t = table(path))
            for (const MemberRecord& m : t->members) out.push_back(std::string(kKinds[int(m.kind)]) + " " + m.name);
        return out;
    }
};

TEST_F(LuaApiReferenceRecords, EveryBoundMemberIsRecordedWhereItWent) {
    bindThingAndWidget();
    // Reopened: its later members join the same record.
    ClassBinder thing = bindClass(globals(L), "Thing", &thingRecord, nullptr);
    thing.describe("a test class").staticFunction("name", functionName, "its name").pseudoMethod(thingTwice, "double");
    thing.beginConstant("Answer");
    lua_pushnumber(L, 42.5);
    thing.endConstant();
    thing.beginConstant("Quote");
    lua_pushstring(L, "say \"hi\"\n");
    thing.endConstant("a string");
    ClassBinder module = ClassBinder::subTable(ClassBinder(globals(L), nullptr), "mod");
    module.staticFunction("name", functionName);
    ClassBinder inner = ClassBinder::subTable(module, "inner");
    inner.beginConstant("Flag");
    lua_pushboolean(L, 1);
    inner.endConstant();
    ClassBinder(globals(L), nullptr).staticFunction("globalName", functionName);
    // Refused: the member names another class than the binder's.
    bindClass(globals(L), "Widget", &widgetRecord, &thingRecord).method("stray", widgetOnly, &thingRecord);
    ASSERT_EQ(s_bindErrors.size(), 1u);

    // The read-write property gives two records, a getter and a setter, and the pseudo method
    // counts as a method. The order is that of binding across both openings, which the indices
    // below rely on: 0 is the constructor, 6 is name, 8 is Answer and 9 is Quote.
    EXPECT_EQ(members("Thing"),
              (std::vector<std::string>{"constructor Thing", "method getValue", "method setValue", "getter value",
                                        "setter value", "getter twice", "function name", "method double",
                                        "constant Answer", "constant Quote"}));
    // Members taken over from Thing are not recorded again for Widget, and the refused "stray" is
    // absent.
    EXPECT_EQ(members("Widget"), (std::vector<std::string>{"method widgetOnly"}));
    EXPECT_EQ(members("mod"), (std::vector<std::string>{"function name"}));
    EXPECT_EQ(members("mod.inner"), (std::vector<std::string>{"constant Flag"}));
    EXPECT_EQ(members(""), (std::vector<std::string>{"function globalName"}));

    const TableRecord* thingTable = table("Thing");
    ASSERT_NE(thingTable, nullptr);
    EXPECT_EQ(thingTable->record, &thingRecord);
    EXPECT_STREQ(thingTable->description, "a test class");
    EXPECT_EQ(table("Widget")->record->base, &thingRecord);
    EXPECT_EQ(table("mod")->record, nullptr);
    const std::vector<MemberRecord>& m = thingTable->members;
    EXPECT_EQ(m[0].function, &thingNew);
    EXPECT_STREQ(m[6].description, "its name");
    EXPECT_EQ(m[8].value, "42.5");
    // A string is recorded as a literal that a script could contain: quoted, with the inner quotes
    // and the newline escaped.
    EXPECT_EQ(m[9].value, "\"say \\\"hi\\\"\\n\"");
    EXPECT_STREQ(m[9].description, "a string");
    EXPECT_EQ(table("mod.inner")->members[0].value, "true");
    // Written by hand: no signature texts.
    EXPECT_TRUE(signaturesOf(thingNew, false).empty());
    run("assert(mod.inner.Flag == true and Thing.Quote == 'say \"hi\"\\n' and globalName() == 'globalName')");

    // Records belong to their state: another starts with none.
    lua_State* other = luaL_newstate();
    EXPECT_TRUE(boundTables(other).empty());
    lua_close(other);
}

TEST_F(Binding, ReusedUserdataAndCleanupAtClose) {
    bindThingAndWidget();
    Thing thing;
    pushObject(L, &thing, &thingRecord, false, false);
    pushObject(L, &thing, &thingRecord, false, false);
    pushObject(L, &thing, &thingRecord, false, true);
    // The same object, record and constness give back the same userdata. A const push needs one of
    // its own, which equals the others through __eq but not by identity.
    EXPECT_TRUE(lua_rawequal(L, -2, -3));
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    EXPECT_TRUE(lua_equal(L, -1, -2));
    lua_pop(L, 3);
    // The hook is set while userdata of living objects are tracked. thing is still alive at the
    // close, so the finalizers, not a deletion, must empty the table and remove the hook.
    EXPECT_NE(engine::class_base::s_destroyHook.load(), nullptr);
    closeState();
    // Every block was finalized: nothing is tracked any more.
    EXPECT_EQ(engine::class_base::s_destroyHook.load(), nullptr);
}

using BindingFastPath = Binding;

// A kept block is found again only by pushes of its own state: another state gets
// a userdata of its own, and closing it leaves this state's block answering.
TEST_F(Binding, EachStateHandsOutItsOwnUserdataOfAnObject) {
    bindThingAndWidget();
    lua_State* other = luaL_newstate();
    bindClass(globals(other), "Thing", &thingRecord, nullptr);
    Thing thing;
    pushObject(L, &thing, &thingRecord, false, false);
    pushObject(other, &thing, &thingRecord, false, false);
    pushObject(L, &thing, &thingRecord, false, false);
    pushObject(other, &thing, &thingRecord, false, false);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_TRUE(lua_rawequal(other, -1, -2));
    EXPECT_NE(lua_touserdata(L, -1), lua_touserdata(other, -1));
    lua_close(other);
    pushObject(L, &thing, &thingRecord, false, false);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    // A coroutine of the same state is the same state.
    lua_State* thread = lua_newthread(L);
    pushObject(thread, &thing, &thingRecord, false, false);
    lua_xmove(thread, L, 1);
    // Index -1 is the coroutine's push, -2 the thread and -3 the push made after the other state
    // closed. With the first two pushes that makes the five values popped below.
    EXPECT_TRUE(lua_rawequal(L, -1, -3));
    lua_pop(L, 5);
}

// Many tracked objects, deleted out of order, several userdata for some: each
// deletion must find exactly its own blocks (the live-object table moves entries
// when one leaves), and the rest stay usable.
TEST_F(BindingFastPath, DeletionsAmongManyTrackedObjectsFindTheirOwnBlocks) {
    bindThingAndWidget();
    constexpr int kCount = 600;
    std::vector<std::unique_ptr<Thing>> things;
    lua_createtable(L, kCount, 0);
    for (int i = 0; i < kCount; ++i) {
        things.push_back(std::make_unique<Thing>(i));
        // Objects whose index divides by 5 are const. Where it also divides by 3, as 15 does, the
        // view below is this same userdata; for 3 it is a second one. Lua indices are one higher,
        // so objects[i] holds value i - 1.
        pushObject(L, things.back().get(), &thingRecord, false, i % 5 == 0);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "objects");
    // A second, const view of every third object.
    lua_createtable(L, kCount, 0);
    for (int i = 0; i < kCount; i += 3) {
        pushObject(L, things[i].get(), &thingRecord, false, true);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "views");
    for (int i = 0; i < kCount; i += 2) things[i].reset();
    // Runs 599, 592, 585 and so on down to 4, against the order of insertion. Half of these are
    // even and already gone, where reset does nothing.
    for (int i = kCount - 1; i > 0; i -= 7) things[i].reset();
    lua_createtable(L, kCount, 0);
    for (int i = 0; i < kCount; ++i) {
        lua_pushboolean(L, things[i] == nullptr);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "deleted");
    run(R"(
        for i = 1, #objects do
            local ok, e = pcall(function() return objects[i].value end)
            if deleted[i] then
                assert(not ok and e:find("attempt to use a destroyed qvlb::test::Thing", 1, true), i)
            else
                assert(ok and e == i - 1, i)
            end
            if views[i] then
                ok, e = pcall(function() return views[i].value end)
                assert(ok == not deleted[i], i)
            end
        end
    )");
    things.clear();
    // objects[2] is thing 1, which neither deletion loop touched, so it was usable until the
    // clear.
    run("assert(not pcall(function() return objects[2].value end))");
    run("objects, views, deleted = nil, nil, nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(engine::class_base::s_destroyHook.load(), nullptr);
}

// The live-object table against a reference map, with random keys so that runs of
// colliding entries form and lose members from their middle.
TEST_F(BindingFastPath, ObjectTableAgreesWithAMapThroughInsertsAndErases) {
    // The fixed seed gives the same sequence on each run, so a failing round and step can be
    // reproduced.
    std::mt19937_64 random(7);
    for (int round = 0; round < 20; ++round) {
        detail::ObjectTable table;
        std::unordered_map<const void*, void*> reference;
        std::vector<const void*> keys;
        for (int step = 0; step < 2000; ++step) {
            // About two steps in three insert, so the table grows to several hundred entries while
            // others keep leaving it.
            if (keys.empty() || random() % 3 != 0) {
                // >> binds tighter than &, so the mask clears the top eight bits of the key, and |
                // 1 keeps the key from being null.
                const void* key = reinterpret_cast<const void*>((random() | 1) & ~uintptr_t(0) >> 8);
                // Step 0 stores 1, so no stored value is null and a found entry cannot look like
                // an absent one.
                void* value = reinterpret_cast<void*>(uintptr_t(step + 1));
                table.slot(key) = value;
                // If a random key comes up twice, emplace fails and keys gets no duplicate; the
                // next line then overwrites the value, as the assignment through slot does.
                if (reference.emplace(key, value).second) keys.push_back(key);
                reference[key] = value;
            } else {
                const size_t at = random() % keys.size();
                table.erase(keys[at]);
                table.erase(keys[at]);  // a second erase finds nothing
                reference.erase(keys[at]);
                // The last key fills the gap, since the order of keys does not matter.
                keys[at] = keys.back();
                keys.pop_back();
            }
            if (step % 97 == 0 || step == 1999) {
                ASSERT_EQ(table.size(), reference.size());
                for (const auto& [key, value] : reference) ASSERT_EQ(table.find(key), value) << round << " " << step;
            }
        }
        for (const void* key : keys) table.erase(key);
        EXPECT_TRUE(table.empty());
    }
}

int failingGetter(lua_State* L) {
    // Raises whatever the script put in errorValue. The test uses a table, so comparing identity
    // shows that the error was not turned into text on the way.
    lua_getglobal(L, "errorValue");
    return lua_error(L);
}

// Getters and setters run as plain C calls from the index closures: what they
// raise reaches the script unchanged, and they see only their own arguments.
TEST_F(BindingFastPath, GettersAndSettersSeeTheirArgumentsAndRaiseThrough) {
    bindThingAndWidget();
    ClassBinder(globals(L), &thingRecord).getter(&thingRecord, "failing", failingGetter);
    run(R"(
        errorValue = {}
        local t = Thing(3)
        local ok, e = pcall(function() return t.failing end)
        assert(not ok and e == errorValue)
        t.value = 8
        assert(t.value == 8 and t.twice == 16 and t:getValue() == 8)
        local w = Widget(2)
        w.value = 5
        assert(w.value == 5 and w.twice == 10)
    )");
}

// Lua's close finalizes the userdata there are when it begins, once: a userdata a
// finalizer makes meanwhile is freed without its finalizer. What it held leaked (an
// object, a holder, a stored value), and the block of an object that outlived the
// state stayed in the table of live objects, whose next deletion of that object
// wrote into freed memory.
class CloseMakesNothing : public engine::lua::testing::LuaStateTest {
protected:
    void SetUp() override {
        // Comes first because it initialises the state and sets L. This is the process-wide state,
        // so a test can call its shutdown and see what finalizers do during the close.
        LuaStateTest::SetUp();
        thingRecord = ClassRecord{};
        pointRecord = ClassRecord{};
        plainRecord = ClassRecord{};
        Thing::s_destroyed = 0;
        Point::s_destroyed = 0;
        bindClass(globals(L), "Thing", &thingRecord, nullptr)
            .constructor(&thingRecord, thingNew)
            .method("getValue", thingGetValue, &thingRecord);
        bindClass(globals(L), "Point", &pointRecord, nullptr).constructor(&pointRecord, pointNew);
        bindClass(globals(L), "Plain", &plainRecord, nullptr);
        // A lua_CFunction carries no object, so these functions are static and share their data
        // with the test through the static members below.
        for (const auto& [name, fn] : std::initializer_list<std::pair<const char*, lua_CFunction>>{{"shared", shared},
                                                                                                   {"copy", copy},
                                                                                                   {"block", block},
                                                                                                   {"lend", lend},
                                                                                                   {"plain", plain},
                                                                                                   {"note", note}})
            lua_register(L, name, fn);
        s_notes.clear();
    }
    static int shared(lua_State* L) {
        pushShared(L, s_shared, &thingRecord, false);
        return 1;
    }
    static int copy(lua_State* L) {
        // Nothing with a destructor may be alive when the push raises.
        static const Point s_value;
        pushValue(L, s_value, &pointRecord);
        return 1;
    }
    static int block(lua_State* L) {
        // The userdata is made before the Point. If pushObjectBlock raises, as it does while the
        // state closes, new Point has not run and there is nothing to leak.
        Userdata* u = pushObjectBlock(L, &pointRecord);
        holdObject(u, new Point, &identity, &destroyObject<Point>, true, false);
        return 1;
    }
    static int lend(lua_State* L) {
        pushObject(L, s_lent, &thingRecord, false, false);
        return 1;
    }
    static int plain(lua_State* L) {
        pushValue(L, Plain{1}, &plainRecord);
        return 1;
    }
    static int note(lua_State* L) {
        // Takes pcall's results as they come: true notes "made", false notes the error text that
        // follows it.
        s_notes.push_back(lua_toboolean(L, 1) ? "made" : luaL_optstring(L, 2, "failed"));
        return 0;
    }
    static inline std::shared_ptr<Thing> s_shared;
    static inline Thing* s_lent = nullptr;
    static inline std::vector<std::string> s_notes;
};

// visit(self, f): calls f as a native method that calls back into scripts does
// (the dispatch of a context), and answers whether any Thing or Point was
// destroyed meanwhile.
int visit(lua_State* L) {
    if (!toObject(L, 1)) return argError(L, 1, "engine object");
    const int things = Thing::s_destroyed;
    const int points = Point::s_destroyed;
    // Cuts the stack to the object and the callback, so the callback is on top for a call without
    // arguments while slot 1 keeps the object referenced.
    lua_settop(L, 2);
    qvlb::detail::protectedCall(L, 0);
    // Counts are compared instead of reading the object, so a destruction is reported without
    // touching freed memory.
    lua_pushstring(L, Thing::s_destroyed == things && Point::s_destroyed == points ? "kept" : "destroyed");
    return 1;
}

// record(text): notes the text as it is.
std::vector<std::string> s_recorded;
int record(lua_State* L) {
    s_recorded.emplace_back(luaL_checkstring(L, 1));
    return 0;
}

// As the state closes every block is pending finalization, even one in use: a
// finalizer that called a native method, whose callback collected, had the object
// of that method (and of its stored value) destroyed under it, which the method then
// used (a use after free the sanitizer caught in a dispatched context).
TEST_F(CloseMakesNothing, ACollectionInsideAFinalizerAtTheCloseDestroysNothingInUse) {
    bindClass(globals(L), "Thing", &thingRecord, nullptr).method("visit", visit, &thingRecord);
    bindClass(globals(L), "Point", &pointRecord, nullptr).method("visit", visit, &pointRecord);
    lua_register(L, "record", record);
    s_recorded.clear();
    // KEEP is created last and Lua finalizes in reverse order of creation, so its finalizer still
    // finds T and P whole. It nests two visits and collects inside the inner one, while both
    // objects are in use and themselves due for finalization. The inner result, P's, is recorded
    // before T's.
    run(R"lua(
        T = Thing(1)
        P = copy()
        KEEP = newproxy(true)
        getmetatable(KEEP).__gc = function()
            local thing = T:visit(function()
                record(P:visit(function() collectgarbage() end))
            end)
            record(thing)
        end
    )lua");
    // The baseline leaves out Points destroyed before the close, so the difference below is P
    // alone.
    const int pointsBefore = Point::s_destroyed;
    engine::lua::LuaState::instance().shutdown();
    EXPECT_THAT(s_recorded, ::testing::ElementsAre("kept", "kept"));
    // Each went once, as the close ended.
    EXPECT_EQ(Thing::s_destroyed, 1);
    EXPECT_EQ(Point::s_destroyed - pointsBefore, 1);
}

TEST_F(CloseMakesNothing, FinalizersAtTheCloseGetNothingOnlyAFinalizerWouldRelease) {
    s_shared = std::make_shared<Thing>(1);
    s_lent = new Thing(2);
    // The first five functions make something that a finalizer would have to release, and each is
    // refused. LENT belongs to the test and the value from plain needs no destructor, so those two
    // succeed even during the close.
    run(R"lua(
        KEEP = newproxy(true)
        getmetatable(KEEP).__gc = function()
            for _, make in ipairs({function() return Thing(3) end, function() return Point(1) end, shared, copy,
                                   block}) do
                note(pcall(make))
            end
            -- An object the engine keeps, and a plain value: nothing to release.
            LENT = lend()
            note(pcall(LENT.getValue, LENT))
            note(pcall(plain))
        end
    )lua");
    const int pointsBefore = Point::s_destroyed;
    engine::lua::LuaState::instance().shutdown();
    ASSERT_EQ(s_notes.size(), 7u);
    for (size_t i = 0; i < 5; ++i) EXPECT_THAT(s_notes[i], HasSubstr("the script state is closing")) << i;
    EXPECT_EQ(s_notes[5], "made");
    EXPECT_EQ(s_notes[6], "made");
    // What each refused push was handed went at once.
    EXPECT_EQ(Thing::s_destroyed, 1);
    EXPECT_EQ(Point::s_destroyed - pointsBefore, 1);
    // The refused push let go of its reference to the shared Thing, so the test's own is the last.
    EXPECT_EQ(s_shared.use_count(), 1);
    s_shared.reset();
    // The lent object outlives the state: its deletion finds no block of it.
    delete s_lent;
    s_lent = nullptr;
    EXPECT_EQ(engine::class_base::s_destroyHook.load(), nullptr);
}

}  // namespace
}  // namespace qvlb::test
