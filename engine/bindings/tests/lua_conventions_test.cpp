// The calling conventions through the declarative layer: a class declared in a
// few lines gives every error text of the conventions, and the same table of
// wrong calls holds for the engine's own "v2i" and "AnalyticsEvent".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/analytics.h"
#include "engine/lua/testing/lua_state_fixture.h"

namespace engine::testing {

// The first base is not the reflected one: the layer must still find the object.
struct Tag {
    // The virtual destructor and the member give Tag storage of its own at the front of a Widget.
    // The class_base part therefore sits at another address, and a cast that skips the adjustment
    // would land on the wrong bytes.
    virtual ~Tag() = default;
    int tag = 7;
};

// Small on purpose, yet it has one member for each convention: properties by value, methods with
// and without a result, two functions under one script name, a throwing method, an enumeration and
// a handover of ownership.
class Widget : public Tag, public class_base {
    ENGINE_CLASS(Widget)
public:
    Widget() = default;
    explicit Widget(Vector2<float> at) : position(at) {}

    // Returned by value: changing the result does not move the widget.
    Vector2<float> getPosition() const { return position; }
    void setPosition(Vector2<float> v) { position = v; }
    Vector3<float> getScale() const { return scale; }
    void setScale(Vector3<float> v) { scale = v; }
    Color<float> getTint() const { return tint; }
    void setTint(Color<float> v) { tint = v; }
    // Has no result, so the binding hands the script its last argument back: w:move(d) returns d
    // itself.
    void move(Vector2<float> delta) { position = position + delta; }
    // Shares the script name "resize" with resizeTo(); the argument type, number or v3f, picks
    // between them.
    void resize(float factor) { scale = scale * factor; }
    void resizeTo(Vector3<float> to) { scale = to; }
    // Fails natively: the exception becomes a Lua error.
    int fail(int code) {
        // Any code but 0 throws, so w:fail(1) ends in the Lua error "fail: widget failure".
        if (code) throw std::runtime_error("widget failure");
        return 0;
    }

    // Scripts pass it as an integer: Small is 0 and Large is 1.
    enum Kind { Small, Large };
    void setKind(Kind k) { kind = k; }
    // Takes the child over: Lua must no longer delete it.
    void adopt(qvlb::Adopt<Widget> child) { children.emplace_back(child.object); }

    Vector2<float> position;
    Vector3<float> scale{1, 1, 1};
    Color<float> tint{1, 1, 1, 1};
    Kind kind = Small;
    // Deletes the adopted widgets along with this one, which is why a child still owned by Lua
    // would be deleted twice.
    std::vector<std::unique_ptr<Widget>> children;
};

}  // namespace engine::testing

// Placed outside the namespaces with full names. It names class_base alone as the base, though Tag
// comes first in the class.
ENGINE_CLASS_IMPL(engine::testing::Widget, engine::class_base)

namespace engine::testing {
namespace {

using lua::testing::LuaStateTest;
using ::testing::EndsWith;

// ---- The whole binding of the example class.
qvlb::New<Widget> makeWidget() { return {new Widget}; }
// The New wrapper hands the object to Lua, so a widget made by a script reports _isOwned().
qvlb::New<Widget> makeWidgetAt(Vector2<float> at) { return {new Widget(at)}; }

// Must run before any Widget is pushed. The template lists give the overloads in the order in
// which they are tried, and "resize" joins two C++ functions under one name.
void bindWidget(lua_State* L) {
    qvlb::bindReflectedClass<Widget, class_base>(qvlb::globals(L), "Widget")
        .constructor<&makeWidget, &makeWidgetAt>()
        .property<&Widget::getPosition, &Widget::setPosition>("position")
        .property<&Widget::getScale, &Widget::setScale>("scale")
        .property<&Widget::getTint, &Widget::setTint>("tint")
        .method<&Widget::move>("move")
        .method<&Widget::resize, &Widget::resizeTo>("resize")
        .method<&Widget::fail>("fail")
        .method<&Widget::setKind>("setKind")
        .method<&Widget::adopt>("adopt")
        .constant("Widget_Limit", 3);
    // Enumerators go into a global table of their own, so a script writes WidgetKind.Large and
    // gets 1.
    const qvlb::ClassBinder kinds = qvlb::subTable(qvlb::globals(L), "WidgetKind");
    qvlb::setConstant(kinds, "Small", Widget::Small);
    qvlb::setConstant(kinds, "Large", Widget::Large);
}
// ----

template <class T>
void pushConst(lua_State* L, const T& value) {
    // Copies the value to the heap and passes the matching destroyObject, so the copy is freed
    // through the binding. The last flag makes it read-only.
    qvlb::pushObject(L, new T(value), &qvlb::classRecord<T>, &qvlb::identity, &qvlb::destroyObject<T>, true, true);
}

// A chunk that has to fail and the end of the message it must fail with.
struct WrongCall {
    const char* chunk;
    const char* message;
};

// Sets up writable and read-only globals in pairs, such as w and cw or v and cv, so that one table
// of wrong calls can try both. The classes have to be bound before the objects are pushed.
class LuaConventions : public LuaStateTest {
protected:
    void SetUp() override {
        LuaStateTest::SetUp();
        bindWidget(L);
        // The script side owns this widget; the fixture only keeps the address to check results
        // natively.
        widget = new Widget({1, 2});
        qvlb::pushBound(L, widget, true);
        lua_setglobal(L, "w");
        // Pushed through a pointer to const, which makes cw read-only. Its (5, 6) differs from w's
        // (1, 2), so the two cannot be mistaken for each other.
        qvlb::pushBound(L, static_cast<const Widget*>(new Widget({5, 6})), true);
        lua_setglobal(L, "cw");
        // The numbers serve the length checks later: (1, 2) has a length of about 2.236, which
        // reads as 2 in the integer vector, and (3, 4) in floats gives exactly 5.
        pushConst(L, Vector2<int>{1, 2});
        lua_setglobal(L, "cv");
        pushConst(L, Vector2<float>{3, 4});
        lua_setglobal(L, "cvf");
        // Built in place and pushed directly, because pushConst() would need to copy the event.
        qvlb::pushObject(L, new analytics::Event("const"), &qvlb::classRecord<analytics::Event>, &qvlb::identity,
                         &qvlb::destroyObject<analytics::Event>, true, true);
        lua_setglobal(L, "ce");
        run("v = v2i(1, 2) e = AnalyticsEvent('probe')");
    }

    // Each chunk fails with a message that ends as given.
    void check(const std::vector<WrongCall>& rows) {
        // Only the end is compared, since Lua puts the position in the chunk in front of the
        // message.
        for (const WrongCall& row : rows) EXPECT_THAT(errorOf(row.chunk), EndsWith(row.message)) << row.chunk;
    }

    // Does not own the widget. A test that deletes it sets this to null as well.
    Widget* widget = nullptr;
};

TEST_F(LuaConventions, TheExampleClassWorksThroughTheLayer) {
    // The position goes from (1, 2) to (3, 4) by assignment and to (4, 5) by move(). The scale (1,
    // 2, 3) doubles to (2, 4, 6), and the v3f overload then replaces it. rawequal proves that
    // move() returns the very same object and not an equal copy. A cast of the read-only cw stays
    // read-only.
    run(R"lua(
        assert(w.position.x == 1 and w.position.y == 2)
        w.position = v2f(3, 4)
        assert(w.position == v2f(3, 4))
        w.scale = v3f(1, 2, 3)
        w.tint = colorf(0.5, 0.5, 0.5)
        assert(w.tint == colorf(0.5, 0.5, 0.5, 1))
        -- No result of its own: the last argument, or self.
        local d = v2f(1, 1)
        assert(rawequal(w:move(d), d))
        assert(w.position == v2f(4, 5))
        assert(w:resize(2) == 2)
        assert(w.scale == v3f(2, 4, 6))
        w:resize(v3f(1, 1, 1))
        assert(w.scale == v3f(1, 1, 1))
        -- Read-only objects still read.
        assert(cw.position == v2f(5, 6))
        local made = Widget(v2f(7, 8))
        assert(made.position.x == 7 and made:_isOwned())
        assert(Widget().position == v2f(0, 0))
        assert(Widget.exact_cast(w) == w and Widget.fast_cast(w) == w)
        assert(class_base.fast_cast == nil)
        assert(Widget.exact_cast(cw):_isConst())
        local info = Widget.class_info()
        assert(info:_isConst() and not info:_isOwned())
    )lua");
    // The script's writes reached the native object and not a copy of it.
    EXPECT_EQ(widget->position.x, 4.0f);
    // The stored address reads back as the object, not its first base.
    lua_getglobal(L, "w");
    EXPECT_EQ(qvlb::Arg<Widget*>::get(L, -1), widget);
    lua_pop(L, 1);
}

TEST_F(LuaConventions, ConstantsEnumerationsAndOwnership) {
    // adopt() takes ownership away from the script's handle, which stays usable: _isOwned() can
    // still be called and now answers false.
    run(R"lua(
        assert(Widget.Widget_Limit == 3 and WidgetKind.Large == 1)
        w:setKind(WidgetKind.Large)
        local child = Widget()
        assert(child:_isOwned())
        w:adopt(child)
        assert(not child:_isOwned())
    )lua");
    EXPECT_EQ(widget->kind, Widget::Large);
    // Exactly one child, now held by the widget's unique_ptr.
    ASSERT_EQ(widget->children.size(), 1u);
    // 2^40 is refused because the enumeration converts as an integer does, with a range check. A
    // read-only widget cannot be adopted, since adopting needs a pointer that is not const.
    // Constants are closed to writes.
    check({
        {"w:setKind('big')", "bad argument 2 to 'setKind' (engine::testing::Widget::Kind expected, got string)"},
        {"w:setKind(2^40)", "bad argument 2 to 'setKind' (engine::testing::Widget::Kind expected, got number)"},
        {"w:adopt(cw)", "bad argument 2 to 'adopt' (engine::testing::Widget* expected, got const Widget)"},
        {"Widget.Widget_Limit = 4", "attempted to modify non-writable property 'Widget_Limit'"},
    });
}

TEST_F(LuaConventions, WrongCallsOfTheExampleClass) {
    // A name bound to one function reports the argument that failed; an overloaded one lists the
    // types of the whole call. Calling the class passes its table first, hence Widget(table,
    // number). For cw:resize(2) the number fits an overload, so the complaint is about the
    // read-only self and not about a missing match.
    check({
        {"w.position = 3", "bad argument 2 to '<unnamed function>' (Vector2<float> expected, got number)"},
        {"cw.position = v2f()",
         "bad argument 1 to '<unnamed function>' (engine::testing::Widget* expected, got const Widget)"},
        {"w:move(1)", "bad argument 2 to 'move' (Vector2<float> expected, got number)"},
        {"cw:move(v2f())", "bad argument 1 to 'move' (engine::testing::Widget* expected, got const Widget)"},
        {"w.move(5, v2f())", "bad argument 1 to 'move' (engine::testing::Widget* expected, got number)"},
        {"local x = Widget(1)", "no matching overloaded function for 'Widget(table, number)'"},
        {"w:resize('x')", "no matching overloaded function for 'resize(Widget, string)'"},
        {"w:resize(1, 2)", "no matching overloaded function for 'resize(Widget, number, number)'"},
        {"cw:resize(2)", "bad argument 1 to 'resize' (engine::testing::Widget* expected, got const Widget)"},
        {"local x = Widget.exact_cast(1)", "no matching overloaded function for 'exact_cast(number)'"},
        {"local x = w:fail(1)", "fail: widget failure"},
    });
}

TEST_F(LuaConventions, TheSameWrongCallsOfV2iAndAnalyticsEvent) {
    // For 2 * v Lua uses the operator of the right-hand operand but keeps the order, so the number
    // arrives as argument 1. AnalyticsEvent(12) blames argument 2, as the class table is the
    // first, and in e:add('k', 3) the object and the key come before the 3.
    check({
        {"v.x = 'a'", "bad argument 2 to '<unnamed function>' (int expected, got string)"},
        {"cv.x = 1", "bad argument 1 to '<unnamed function>' (Vector2<int>* expected, got const v2i)"},
        {"v:toLength('a')", "bad argument 2 to 'toLength' (int expected, got string)"},
        {"cv:normalize()", "bad argument 1 to 'normalize' (Vector2<int>* expected, got const v2i)"},
        {"v.normalize(5)", "bad argument 1 to 'normalize' (Vector2<int>* expected, got number)"},
        {"local x = v2i('a')", "no matching overloaded function for 'v2i(table, string)'"},
        {"local x = v * 'a'", "no matching overloaded function for '<unnamed function>(v2i, string)'"},
        {"local x = 2 * v", "bad argument 1 to '<unnamed function>' (Vector2<int> const* expected, got number)"},
        {"local x = AnalyticsEvent(12)", "bad argument 2 to 'AnalyticsEvent' (char const* expected, got number)"},
        {"e:add('k', 3)", "bad argument 3 to 'add' (char const* expected, got number)"},
        {"e.send(5)", "bad argument 1 to 'send' (analytics::Event* expected, got number)"},
        {"ce:send()", "bad argument 1 to 'send' (analytics::Event* expected, got const AnalyticsEvent)"},
    });
    // Read-only values still read.
    run("assert(cv.x == 1 and cv:length() == 2 and cvf:length() == 5 and (cvf + v2f(1, 1)) == v2f(4, 5))");
}

TEST_F(LuaConventions, NumbersConvertOnceForEveryBinding) {
    // Stored as a float, 0.1 is off by about 1.5e-9, hence unequal but within 1e-8. Truncation
    // turns -2.9 into -2, where rounding down would give -3.
    run(R"lua(
        -- Floats are narrowed to single precision.
        assert(v2f(0.1, 0).x ~= 0.1 and math.abs(v2f(0.1, 0).x - 0.1) < 1e-8)
        -- Integers truncate toward zero; numeric strings count as numbers.
        assert(v2i(2.9, -2.9) == v2i(2, -2))
        assert(v2i('3', '4') == v2i(3, 4))
        -- Beyond the float range: an infinity, not an undefined conversion.
        assert(v2f(1e300, 0).x == math.huge)
    )lua");
    // 2^31 is one above the largest int and -2^31 - 1 one below the smallest. NaN fails the
    // overload test in a constructor, so it shows as a missing match and not as a bad argument.
    // Booleans do not count as numbers.
    check({
        {"local x = v2i(0/0, 1)", "no matching overloaded function for 'v2i(table, number, number)'"},
        {"v.x = 2^31", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
        {"v.y = -2^31 - 1", "bad argument 2 to '<unnamed function>' (int expected, got number)"},
        {"v.x = true", "bad argument 2 to '<unnamed function>' (int expected, got boolean)"},
    });
    // The two limits themselves are accepted; a Lua number holds both exactly.
    run("v.x = -2^31 v.y = 2^31 - 1 assert(v.x == -2^31 and v.y == 2^31 - 1)");
}

// What the reference says of declared members: each overload's types in script
// terms, self left out of methods (a free function's object parameter too),
// properties by their getter's and setter's types, descriptions as declared.
class LuaApiReferenceSignatures : public LuaConventions {
protected:
    // The signature texts of the last member `name` of kind `kind` under `path`.
    std::vector<std::string> texts(const std::string& path, qvlb::MemberKind kind, const std::string& name,
                                   const char** description = nullptr) {
        // The loops do not stop at the first hit, so when a member is recorded more than once
        // under a path the latest record wins.
        const qvlb::MemberRecord* found = nullptr;
        for (const qvlb::TableRecord& t : qvlb::boundTables(L))
            if (t.path == path)
                for (const qvlb::MemberRecord& m : t.members)
                    if (m.kind == kind && m.name == name) found = &m;
        // Differs from an empty list on purpose: a member that is recorded but has no derived
        // signatures returns an empty list, as spawn does below.
        if (!found) return {"<not recorded>"};
        // Written only when the member is found; otherwise the caller's pointer keeps its value.
        if (description) *description = found->description;
        // The second argument is true for methods and leaves self out of the text. A plain
        // function keeps all its parameters, as dot shows with (v2f, v2f).
        return qvlb::signaturesOf(found->function, kind == qvlb::MemberKind::Method);
    }
    using Texts = std::vector<std::string>;
};

TEST_F(LuaApiReferenceSignatures, DeclaredMembersReadInScriptTypes) {
    using K = qvlb::MemberKind;
    // Overloads are expected in binding order. move has no arrow because its C++ function returns
    // nothing, even though the call gives its argument back. An enumeration reads as an integer,
    // and an empty path means the globals.
    const struct {
        const char* path;
        K kind;
        const char* name;
        Texts expected;
    } rows[] = {
        {"Widget", K::Constructor, "Widget", {"() -> Widget", "(v2f) -> Widget"}},
        {"Widget", K::Method, "move", {"(v2f)"}},
        {"Widget", K::Method, "resize", {"(number)", "(v3f)"}},
        {"Widget", K::Method, "fail", {"(integer) -> integer"}},
        {"Widget", K::Method, "setKind", {"(integer)"}},
        {"Widget", K::Method, "adopt", {"(Widget)"}},
        {"Widget", K::Getter, "tint", {"colorf"}},
        {"Widget", K::Setter, "scale", {"v3f"}},
        // The engine's own: free functions taking the object first, read-only views.
        {"Camera", K::Method, "screenToWorld", {"(v2f) -> v3f"}},
        {"Camera", K::Getter, "viewport_size", {"const v2f"}},
        {"Camera", K::Setter, "viewport_size", {"v2f"}},
        {"Camera", K::Getter, "scene", {"ActorBase"}},
        {"v2f", K::Method, "__mul", {"(v2f) -> v2f", "(v3f) -> v2f", "(number) -> v2f"}},
        {"v2f", K::Function, "dot", {"(v2f, v2f) -> number"}},
        {"AnalyticsEvent", K::Method, "add", {"(string, string) -> AnalyticsEvent"}},
        {"DebugVarsProvider", K::Method, "addAction", {"(string, function)"}},
        {"timer", K::Function, "getTime", {"() -> number"}},
        {"", K::Function, "clampi", {"(integer, integer, integer) -> integer"}},
    };
    for (const auto& row : rows) {
        // Names the class and member in a failure, which the compared texts alone would not show.
        SCOPED_TRACE(std::string(row.path) + " " + row.name);
        EXPECT_EQ(texts(row.path, row.kind, row.name), row.expected);
    }
    // Written by hand, with the description its declaration gives.
    const char* description = nullptr;
    EXPECT_EQ(texts("ActorBase", K::Method, "spawn", &description), Texts{});
    // Stops the test here, as the matcher below needs a real string.
    ASSERT_NE(description, nullptr);
    EXPECT_THAT(description, ::testing::StartsWith("(child, settings?) -> child: "));
    EXPECT_EQ(texts("Widget", K::Function, "exact_cast", &description), Texts{});
    // The cast functions are recorded as plain functions of the class table, and their description
    // comes from one shared constant.
    EXPECT_STREQ(description, qvlb::kExactCastText);
}

// Arguments a call has tested are read without checking their block again: the
// stale check must still hold there, for self and for every later argument, and
// an object whose reflected base is not its first still reads at its address.
class BindingIdentityPeer : public LuaConventions {};

TEST_F(BindingIdentityPeer, TestedArgumentsStillRefuseStaleObjects) {
    // Starting at (1, 2), the move by (1, 1) gives (2, 3). Calling __gc by hand destroys the
    // vector while the script still holds it, which makes a stale argument without waiting for the
    // collector. The stale values are globals so that the rows below can reach them.
    run(R"lua(
        local d = v2f(1, 1)
        w:move(d)
        assert(w.position == v2f(2, 3))
        w.scale = v3f(2, 2, 2)
        w:resize(v3f(3, 3, 3))
        assert(w.scale == v3f(3, 3, 3))
        stale = v2f(5, 5)
        stale.__gc(stale)
        staleScale = v3f(1, 1, 1)
        staleScale.__gc(staleScale)
    )lua");
    EXPECT_EQ(widget->position.x, 2.0f);
    EXPECT_EQ(widget->scale.z, 3.0f);
    // A stale argument has the right type, so the error must speak of a destroyed object and not
    // of a type mismatch. The rows go through a plain method, an overloaded one and setters.
    check({
        {"w:move(stale)", "attempt to use a destroyed v2f"},
        {"w.position = stale", "attempt to use a destroyed v2f"},
        {"w:resize(staleScale)", "attempt to use a destroyed v3f"},
        {"w.scale = staleScale", "attempt to use a destroyed v3f"},
    });
    // The object itself deleted by the engine: every path through self refuses it.
    run("held = w");
    // Deleted natively behind Lua's back; held still refers to the object.
    delete widget;
    // The address is dead from here on, so the fixture must not keep it.
    widget = nullptr;
    // One row for each way in: getter, setter, single method and overloaded method. In all of them
    // self is found stale before the call goes through.
    check({
        {"local p = held.position", "attempt to use a destroyed engine::testing::Widget"},
        {"held.position = v2f()", "attempt to use a destroyed engine::testing::Widget"},
        {"held:move(v2f())", "attempt to use a destroyed engine::testing::Widget"},
        {"held:resize(2)", "attempt to use a destroyed engine::testing::Widget"},
    });
}

// ---- One members table per class: methods and getters are found with one look
// in the instance metatable, setters in one table of their own. Inheritance,
// overrides, refusals and late bindings must read as they did with separate
// tables.

struct Shape {
    // Shape and its two children have no reflection, so they are bound with bindPlainClass() and
    // not with bindReflectedClass().
    virtual ~Shape() = default;
    float size = 1;
    float getSize() const { return size; }
    void setSize(float s) { size = s; }
};
// Adds nothing of its own; it differs from Shape only in what is bound for it.
struct Square : Shape {};
struct Circle : Shape {};

// These free functions take the object as their first parameter and are bound as if they were
// members. Each label and kind returns its own number, so a test can tell which one ran.
float shapeLabel(const Shape*) { return 1; }
float squareLabel(const Square*) { return 2; }
float shapeTwice(const Shape* s) { return s->size * 2; }
// Multiplies by 3 in spite of the name, so a square of size 4 gives 12 where the inherited
// function would give 8.
float squareTwice(const Square* s) { return s->size * 3; }
float shapeKind(const Shape*) { return 10; }
float squareKind(const Square*) { return 20; }
// Bound after MtSquare and before MtCircle, to tell which classes get to see a late member.
float shapeLate(const Shape*) { return 30; }

// Adds three plain classes to the conventions fixture. The order of the bindings is part of the
// test, since a class takes over the members its base has when it is bound.
class BindingIdentityPeerMembers : public LuaConventions {
protected:
    void SetUp() override {
        LuaConventions::SetUp();
        const qvlb::Table globals = qvlb::globals(L);
        // A property given a getter alone, such as label and kind, is read-only.
        qvlb::bindPlainClass<Shape>(globals, "MtShape")
            .property<&Shape::getSize, &Shape::setSize>("size")
            .property<&shapeLabel>("label")
            .method<&shapeTwice>("twice")
            .property<&shapeKind>("kind");
        qvlb::bindPlainClass<Square, Shape>(globals, "MtSquare")
            .property<&squareLabel>("label")
            .method<&squareTwice>("twice")
            // A method over an inherited property's name: found first, as a
            // method of the metatable always is.
            .method<&squareKind>("kind");
        // Bound on the base after the square: the square does not see it, a
        // class bound later does.
        qvlb::bindPlainClass<Shape>(globals, "MtShape").property<&shapeLate>("late");
        // Comes last and adds no members, so everything a circle answers is inherited, "late"
        // included.
        qvlb::bindPlainClass<Circle, Shape>(globals, "MtCircle");
        // The objects can be pushed only now, after their classes are bound. square and
        // constSquare differ in nothing but the read-only flag.
        push<Shape>("shape", false);
        push<Square>("square", false);
        push<Square>("constSquare", true);
        push<Circle>("circle", false);
    }

    template <class T>
    void push(const char* name, bool isConst) {
        // Allocates an object of exactly T and passes the matching destroyObject, so it is freed
        // through the binding.
        qvlb::pushObject(L, new T, &qvlb::classRecord<T>, &qvlb::identity, &qvlb::destroyObject<T>, true, isConst);
        lua_setglobal(L, name);
    }
};

TEST_F(BindingIdentityPeerMembers, InheritedAndOverriddenMembersReadAsBound) {
    // shape keeps size 1, so twice() gives 2; the square of size 4 gives 12 through its override,
    // and the circle of size 5 gives 10 through the inherited function. square.kind is now a
    // function to be called, where shape.kind is a value.
    run(R"lua(
        square.size = 4
        assert(square.size == 4 and shape.size == 1)
        -- A numeric string is a number here as everywhere.
        circle.size = "5"
        assert(circle.size == 5)
        assert(shape.label == 1 and square.label == 2 and circle.label == 1)
        assert(shape:twice() == 2 and square:twice() == 12 and circle:twice() == 10)
        assert(shape.kind == 10 and type(square.kind) == "function" and square:kind() == 20)
        assert(circle.late == 30 and shape.late == 30)
        assert(constSquare.size == 1 and constSquare.label == 2)
    )lua");
}

TEST_F(BindingIdentityPeerMembers, RefusalsKeepTheirMessages) {
    // Unknown keys and read-only members are refused in the same words, under the name of the
    // object's own class even if a base declared the member. A key that is not a string appears by
    // its type, so square[1] reads as MtSquare.number. The last row starts at Shape because the
    // text a compiler prints for an unnamed namespace varies.
    check({
        {"shape.label = 3", "attempted to modify non-writable property 'MtShape.label'"},
        {"square.label = 3", "attempted to modify non-writable property 'MtSquare.label'"},
        {"square.kind = 3", "attempted to modify non-writable property 'MtSquare.kind'"},
        {"square.twice = 3", "attempted to modify non-writable property 'MtSquare.twice'"},
        {"square.nothing = 3", "attempted to modify non-writable property 'MtSquare.nothing'"},
        {"local x = square.nothing", "attempted to access non-readable property 'MtSquare.nothing'"},
        {"local x = square[1]", "attempted to access non-readable property 'MtSquare.number'"},
        {"local x = square.late", "attempted to access non-readable property 'MtSquare.late'"},
        {"square.size = 'big'", "bad argument 2 to '<unnamed function>' (float expected, got string)"},
        {"square.size = nil", "bad argument 2 to '<unnamed function>' (float expected, got nil)"},
        {"constSquare.size = 2", "Shape* expected, got const MtSquare)"},
    });
    // The refused writes changed nothing.
    run("assert(square.size == 1 and constSquare.size == 1)");
}

TEST_F(BindingIdentityPeerMembers, AccessorTablesStillHoldTheCheckedFunctions) {
    // The getter reached by hand checks its object as it always did.
    luaL_getmetatable(L, "MtSquare");
    // size is declared on MtShape only, yet it is reached here through the table of MtSquare.
    lua_getfield(L, -1, "__accessors");
    lua_getfield(L, -1, "size");
    lua_pushnumber(L, 1);
    // The call has to fail, or the value left on the stack would not be an error text. lua_pcall
    // replaces the function and its argument with that one message.
    ASSERT_NE(lua_pcall(L, 1, 1, 0), 0);
    EXPECT_THAT(lua_tostring(L, -1), EndsWith("Shape const* expected, got number)"));
    // Removes the message, the accessor table and the metatable.
    lua_pop(L, 3);
}

// The stale check comes before the lookup of the key: without that order, held.nothing would be
// reported as a property that cannot be read.
TEST_F(BindingIdentityPeerMembers, UnknownAndKnownKeysOfADestroyedObjectRaiseStale) {
    run("held = w");
    delete widget;
    widget = nullptr;
    check({
        {"local x = held.nothing", "attempt to use a destroyed engine::testing::Widget"},
        {"held.nothing = 1", "attempt to use a destroyed engine::testing::Widget"},
        {"local x = held.scale", "attempt to use a destroyed engine::testing::Widget"},
        {"held.scale = v3f()", "attempt to use a destroyed engine::testing::Widget"},
    });
}

// Overloads skip the signatures with fewer parameters than the call has
// arguments without testing them; one whose last parameter takes any value (none
// included) still matches a shorter call, and the binding order still decides.
int pickAny(qvlb::Ref) { return 1; }
// Each candidate returns its own number, so the result of a call names the overload that ran.
int pickNumber(float) { return 2; }
int pickTwo(float, float) { return 3; }
int pickNone() { return 4; }

TEST_F(BindingIdentityPeerMembers, OverloadsStillResolveInBindingOrder) {
    // The inner parentheses are needed: lua_pushcfunction is a macro, and the preprocessor would
    // split its argument at the commas of the template list.
    lua_pushcfunction(L, (qvlb::function<&pickAny, &pickNumber, &pickTwo>()));
    lua_setglobal(L, "anyFirst");
    // The longest signature comes first here. It does not swallow shorter calls, because a missing
    // float does not match.
    lua_pushcfunction(L, (qvlb::function<&pickTwo, &pickNumber, &pickNone>()));
    lua_setglobal(L, "twoFirst");
    // anyFirst(5) gives 1 because pickAny is tried before pickNumber, but with two arguments both
    // are too short and pickTwo answers 3. twoFirst(5) falls through to pickNumber and twoFirst()
    // to pickNone. For v3f, one number fills all three parts and a missing third part becomes 0.
    run(R"lua(
        assert(anyFirst() == 1 and anyFirst(5) == 1 and anyFirst(1, 2) == 3)
        assert(twoFirst() == 4 and twoFirst(5) == 2 and twoFirst(1, 2) == 3)
        assert(v3f() == v3f(0, 0, 0) and v3f(2) == v3f(2, 2, 2) and v3f(1, 2) == v3f(1, 2, 0))
        assert(v3f(v2f(1, 2)) == v3f(1, 2, 0) and v3f(v3f(1, 2, 3)) == v3f(1, 2, 3))
    )lua");
    // Three arguments are more than any candidate takes, so not even pickAny matches.
    check({
        {"anyFirst(1, 2, 3)", "no matching overloaded function for 'anyFirst(number, number, number)'"},
        {"twoFirst('a')", "no matching overloaded function for 'twoFirst(string)'"},
    });
}

}  // namespace
}  // namespace engine::testing
