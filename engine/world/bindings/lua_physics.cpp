// The physics group: "Box2DComponentSystem", "PhysicsComponent",
// "BasicPhysicsComponent", "CompositePhysicsComponent", "BodyHandle",
// "Box2DBehavior" and the six contact messages, "Box2DDebugRenderActor" (the cast
// family only: scripts never make one), then the joints and ragdolls of
// lua_physics_joints.cpp. Scripts add physics components by class with a body table (fields, "fixtures", and a
// composite's "bodies"); a bad fixture raises naming the field; the table is read here, before the add, into the
// component's BodyDef. Vectors read are read-only copies; a body handle
// handed to a script is its own copy, which empties when the body goes. Messages
// arrive read-only and expire when the callback returns.
#include "engine/world/bindings/lua_physics.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bindings/lua_table_fields.h"
#include "engine/foundation/log.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/physics/box2d_debug_draw.h"
#include "engine/world/physics/physics_component.h"

namespace engine::hydra::box2d {

using V2 = Vector2<float>;

namespace {

// Applies to polygons as well as chains, since both read their points through strictPoints. The
// error text there spells the number out, so change the two together.
constexpr size_t kMaxChainPoints = 4096;

// Throws a C++ exception, so the vectors and table references built so far are destroyed on the
// way out. The type matters: bodyDefFromTable catches std::invalid_argument to put the extra
// body's index in front of the text.
[[noreturn]] void fieldError(const std::string& where, const char* what) {
    throw std::invalid_argument(where + ": " + what);
}

// The table's array part as tables, strictly: anything else in 1..n is an error.
std::vector<qvlb::Table> listOfTables(const qvlb::Table& list, const std::string& where) {
    // Keeps each entry through a registry reference, so the entries can be read later without the
    // list staying on the Lua stack.
    std::vector<qvlb::Table> out;
    lua_State* L = list.L;
    list.push(L);
    // The length operator stops at a border of the array part, so keys such as "x" are not
    // counted, and in a list with holes the length may fall at any of them.
    const size_t n = lua_objlen(L, -1);
    out.reserve(n);
    for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, static_cast<int>(i));
        if (!lua_istable(L, -1)) {
            // Pops the entry and the list before throwing, which leaves the stack as the caller
            // had it.
            lua_pop(L, 2);
            fieldError(where + "[" + std::to_string(i) + "]", "table expected");
        }
        // luaL_ref pops the entry it stores, so the list is back on top for the next lua_rawgeti.
        out.emplace_back(L, luaL_ref(L, LUA_REGISTRYINDEX));
    }
    lua_pop(L, 1);
    return out;
}

// Optional typed fields of a fixture: absent keeps the default, present with the
// wrong type is an error.
void strictFloat(const qvlb::Table& t, const char* field, float& out, const std::string& where) {
    if (!qvlb::has(t, field)) return;
    // Infinity and NaN are ordinary Lua numbers (1/0, 0/0), so the type check alone would let them
    // into the physics definition.
    if (!qvlb::tryGetFloat(t, field, out) || !std::isfinite(out))
        fieldError(where + "." + field, "finite number expected");
}

// `required` decides what an absent field means: an error for a box's half_size or an edge's ends,
// the default already in `out` for center and offset. A field that is present is checked the same
// way in both cases.
void strictVector(const qvlb::Table& t, const char* field, V2& out, const std::string& where, bool required) {
    if (!qvlb::has(t, field)) {
        if (required) fieldError(where + "." + field, "v2f expected, got nil");
        return;
    }
    if (!qvlb::tryGetVector2(t, field, out) || !std::isfinite(out.x) || !std::isfinite(out.y))
        fieldError(where + "." + field, "finite v2f expected");
}

void strictBool(const qvlb::Table& t, const char* field, bool& out, const std::string& where) {
    // An absent field ends the test at the first operand and leaves `out` as it was.
    if (qvlb::has(t, field) && !qvlb::tryGetBool(t, field, out)) fieldError(where + "." + field, "boolean expected");
}

// Reads into an int and checks the range before narrowing to I. With the bounds 0 and 65535, 65536
// is refused here, whereas a cast to a 16-bit type would quietly store 0.
template <class I>
void strictInt(const qvlb::Table& t, const char* field, I& out, int low, int high, const std::string& where) {
    if (!qvlb::has(t, field)) return;
    int value = 0;
    if (!qvlb::tryGetInt(t, field, value) || value < low || value > high)
        fieldError(where + "." + field,
                   ("integer in [" + std::to_string(low) + ", " + std::to_string(high) + "] expected").c_str());
    out = static_cast<I>(value);
}

std::vector<V2> strictPoints(const qvlb::Table& t, const std::string& where) {
    qvlb::Table list;
    // A missing "points" and one that is not a table get the same error, since a polygon or a
    // chain cannot do without the list.
    if (!t.tryGetTable(list, "points")) fieldError(where + ".points", "list of v2f expected");
    std::vector<V2> points;
    lua_State* L = list.L;
    list.push(L);
    const size_t n = lua_objlen(L, -1);
    // The list is popped before the limit check so that the throw leaves the stack balanced, then
    // pushed again for the loop.
    lua_pop(L, 1);
    if (n > kMaxChainPoints) fieldError(where + ".points", "more than 4096 points");
    list.push(L);
    for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, static_cast<int>(i));
        // Starts as NaN so that one test below catches both an entry of the wrong type and a
        // vector with a component that is not finite.
        V2 p{NAN, NAN};
        // The class is checked first because the cast is valid just for a userdata that holds a
        // V2. The value is copied out, so no pointer into Lua memory outlives this line.
        if (qvlb::isExactly(L, -1, &qvlb::classRecord<V2>)) p = *static_cast<V2*>(qvlb::toObject(L, -1));
        lua_pop(L, 1);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            // The entry is already gone here; this pops the list, so the stack is balanced before
            // the throw.
            lua_pop(L, 1);
            fieldError(where + ".points[" + std::to_string(i) + "]", "finite v2f expected");
        }
        points.push_back(p);
    }
    lua_pop(L, 1);
    // An empty list gives an empty vector without an error. Whether the points make a usable shape
    // is left to the fixtureProblem call at the end of fixtureFromTable.
    return points;
}

// Reads the fields of the named shape first, then those that all shapes share, and checks the
// finished definition last. Fields of another shape are not looked at, so a "radius" on a box has
// no effect. `where` is the path put in front of each error, such as "fixtures[2]".
FixtureDef fixtureFromTable(const qvlb::Table& t, const std::string& where) {
    FixtureDef def;
    std::string shape;
    if (!qvlb::tryGetString(t, "shape", shape))
        fieldError(where + ".shape", "\"box\", \"circle\", \"polygon\", \"edge\" or \"chain\" expected");
    if (shape == "box") {
        def.shape = FixtureDef::Shape::Box;
        strictVector(t, "half_size", def.halfSize, where, true);
    } else if (shape == "circle") {
        def.shape = FixtureDef::Shape::Circle;
        // strictFloat takes an absent field as "keep the default", so a circle needs its own check
        // to make the radius required.
        if (!qvlb::has(t, "radius")) fieldError(where + ".radius", "number expected, got nil");
        strictFloat(t, "radius", def.radius, where);
    } else if (shape == "polygon") {
        def.shape = FixtureDef::Shape::Polygon;
        def.points = strictPoints(t, where);
    } else if (shape == "edge") {
        def.shape = FixtureDef::Shape::Edge;
        strictVector(t, "a", def.a, where, true);
        strictVector(t, "b", def.b, where, true);
    } else if (shape == "chain") {
        def.shape = FixtureDef::Shape::Chain;
        def.points = strictPoints(t, where);
        // Read for chains alone; on another shape "loop" is ignored.
        strictBool(t, "loop", def.loop, where);
    } else {
        fieldError(where + ".shape", "\"box\", \"circle\", \"polygon\", \"edge\" or \"chain\" expected");
    }
    // From here on the fields are optional and common to the five shapes; one that is absent keeps
    // the FixtureDef default.
    strictVector(t, "center", def.center, where, false);
    strictFloat(t, "angle", def.angle, where);
    strictFloat(t, "density", def.density, where);
    strictFloat(t, "friction", def.friction, where);
    strictFloat(t, "restitution", def.restitution, where);
    strictBool(t, "sensor", def.sensor, where);
    strictInt(t, "category", def.category, 0, 0xFFFF, where);
    strictInt(t, "mask", def.mask, 0, 0xFFFF, where);
    // The group is signed, so its range is that of a signed 16-bit number, unlike category, mask
    // and tag.
    strictInt(t, "group", def.group, -32768, 32767, where);
    strictInt(t, "tag", def.tag, 0, 0xFFFF, where);
    // Runs after all the fields are in, because it judges them together. A null result means no
    // problem; a text is raised with the fixture's path in front.
    if (const char* problem = fixtureProblem(def)) fieldError(where, problem);
    return def;
}

// One line per field and table: the lenient rule stores the zero value.
void wrongType(const char* field, const char* expected) {
    // Logs and returns, unlike fieldError; storing the zero value is left to the caller.
    dbg::print("BasicPhysicsComponent::attached - body field \"%s\" is not %s: stored as 0", field, expected);
}

}  // namespace

// Applies two rules. Body fields are lenient: a wrong type is logged and stored as zero. Fixtures,
// and the offset and angle of extra bodies, are strict: a wrong type throws and the whole
// definition is dropped. `composite` says whether "bodies" is read at all.
BodyDef bodyDefFromTable(const qvlb::Table& table, bool composite) {
    BodyDef def;
    // An empty table gives the BodyDef defaults, the same result as a table with none of the known
    // fields.
    if (table.empty()) return def;
    // Body fields: a value that is present starts at zero and stays there when it
    // is not of the listed type.
    int integer = 0;
    // Absent and wrong differ: without the field def.type keeps its default, while a value that is
    // not an integer stores 0 after a logged line.
    if (qvlb::has(table, "body_type")) {
        integer = 0;
        if (!qvlb::tryGetInt(table, "body_type", integer)) wrongType("body_type", "an integer");
        def.type = integer;
    }
    if (qvlb::has(table, "linear_velocity")) {
        V2 v;
        if (!qvlb::tryGetVector2(table, "linear_velocity", v)) {
            wrongType("linear_velocity", "a v2f");
            // Cleared again so that nothing the failed read may have left in v reaches the
            // definition.
            v = {};
        }
        def.linearVelocity = v;
    }
    // Shared by the three float fields. It captures the table by reference, which is fine because
    // it is not used beyond this function. A linear_damping of the wrong type is logged and
    // becomes 0; an absent one leaves `out` untouched.
    const auto number = [&table](const char* field, float& out) {
        if (!qvlb::has(table, field)) return;
        float v = 0;
        if (!qvlb::tryGetFloat(table, field, v)) {
            wrongType(field, "a number");
            v = 0;
        }
        out = v;
    };
    // The same rule for flags, with false as the zero value. An initially_awake that is not a
    // boolean therefore makes the body start asleep, even if the default is true.
    const auto boolean = [&table](const char* field, bool& out) {
        if (!qvlb::has(table, field)) return;
        bool v = false;
        if (!qvlb::tryGetBool(table, field, v)) {
            wrongType(field, "a boolean");
            v = false;
        }
        out = v;
    };
    number("angular_velocity", def.angularVelocity);
    number("linear_damping", def.linearDamping);
    number("angular_damping", def.angularDamping);
    boolean("auto_lock", def.autoLock);
    boolean("initially_awake", def.initiallyAwake);
    boolean("fixed_rotation", def.fixedRotation);
    boolean("initially_active", def.initiallyActive);
    if (qvlb::has(table, "tag")) {
        // Needed because `integer` still holds the body type: with body_type = 2 and a tag of the
        // wrong type, a 2 could otherwise end up as the tag.
        integer = 0;
        if (!qvlb::tryGetInt(table, "tag", integer)) wrongType("tag", "an integer");
        def.tag = integer;
    }

    // Fixtures: one level, only the named fields, so nothing recurses.
    if (qvlb::has(table, "fixtures")) {
        qvlb::Table list;
        if (!table.tryGetTable(list, "fixtures")) fieldError("fixtures", "list of tables expected");
        // The entries are collected first, so a list with an entry that is not a table is refused
        // before any fixture is read.
        const std::vector<qvlb::Table> entries = listOfTables(list, "fixtures");
        def.fixtures.reserve(entries.size());
        // The index in the path is raised by one to match Lua: entry 0 of the vector is reported
        // as "fixtures[1]".
        for (size_t i = 0; i < entries.size(); ++i)
            def.fixtures.push_back(fixtureFromTable(entries[i], "fixtures[" + std::to_string(i + 1) + "]"));
    }
    // Without `composite` a "bodies" field is ignored, with no error and no log line.
    if (composite && qvlb::has(table, "bodies")) {
        qvlb::Table list;
        if (!table.tryGetTable(list, "bodies")) fieldError("bodies", "list of tables expected");
        const std::vector<qvlb::Table> entries = listOfTables(list, "bodies");
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string where = "bodies[" + std::to_string(i + 1) + "]";
            ExtraBodyDef extra;
            try {
                // Passing false keeps this to one level: an extra body's own "bodies" field is not
                // read, so a table that contains itself cannot recurse without end.
                extra.body = bodyDefFromTable(entries[i], false);
            } catch (const std::invalid_argument& e) {
                // Adds the body's place to the inner error. A circle without a radius in the
                // second body reads "bodies[2]: fixtures[1].radius: number expected, got nil".
                fieldError(where, e.what());
            }
            // Kept outside the try because `where` is already in the path; inside it, the error
            // would carry "bodies[2]" twice. Offset and angle belong to the entry, next to the
            // body fields, and are stored beside the body, not in it.
            strictVector(entries[i], "offset", extra.offset, where, false);
            strictFloat(entries[i], "angle", extra.angle, where);
            def.bodies.push_back(std::move(extra));
        }
    }
    return def;
}

}  // namespace engine::hydra::box2d

namespace engine::hydra {

// Joints and ragdolls (lua_physics_joints.cpp), bound after the classes here.
void registerPhysicsJoints(lua_State* L);

namespace {

using namespace box2d;
using V2 = Vector2<float>;

// --- Box2DComponentSystem ---------------------------------------------------------------

qvlb::ConstCopy<V2> gravity(const Box2DComponentSystem* s) { return {s->getGravity()}; }
void setGravity(Box2DComponentSystem* s, V2 g) { s->setGravity(g); }
int velocityIterations(const Box2DComponentSystem* s) { return s->getVelocityIterations(); }
// A count past the bound would hold the step for as long as it runs: refused, naming
// the number given, as is one below 1 (it was raised to 1 without a word).
void setVelocityIterations(Box2DComponentSystem* s, qvlb::Bounded<int> n) {
    // The bound is checked before the setter runs, so a refused count leaves the system with the
    // one it had.
    s->setVelocityIterations(n.within("velocity_iterations", 1, Box2DComponentSystem::kMaxSolverIterations,
                                      "the number of passes", "passes"));
}
int positionIterations(const Box2DComponentSystem* s) { return s->getPositionIterations(); }
// Follows the same rule and limit as the velocity passes, under its own name in the error.
void setPositionIterations(Box2DComponentSystem* s, qvlb::Bounded<int> n) {
    s->setPositionIterations(n.within("position_iterations", 1, Box2DComponentSystem::kMaxSolverIterations,
                                      "the number of passes", "passes"));
}
bool debugDraw(const Box2DComponentSystem* s) { return s->getDebugDraw(); }
void setDebugDraw(Box2DComponentSystem* s, bool on) { s->setDebugDraw(on); }
uint32_t bodyCount(const Box2DComponentSystem* s) { return s->getBodyCount(); }
// This and addMarkerWithHit are bound under one script name, addDebugMarker; two vectors select
// this one, three the other.
void addMarker(Box2DComponentSystem* s, V2 start, V2 end) { s->addDebugMarker(start, end); }
void addMarkerWithHit(Box2DComponentSystem* s, V2 start, V2 end, V2 hit) { s->addDebugMarker(start, end, hit); }

// --- PhysicsComponent -------------------------------------------------------------------

qvlb::ConstCopy<V2> linearVelocity(PhysicsComponent* c) { return {c->getLinearVelocity()}; }
void setLinearVelocity(PhysicsComponent* c, V2 v) { c->setLinearVelocity(v); }
float angularVelocity(PhysicsComponent* c) { return c->getAngularVelocity(); }
void setAngularVelocity(PhysicsComponent* c, float w) { c->setAngularVelocity(w); }
int bodyType(PhysicsComponent* c) { return c->getBodyType(); }
void setBodyType(PhysicsComponent* c, int type) { c->setBodyType(type); }
float mass(PhysicsComponent* c) { return c->getMass(); }
qvlb::ConstCopy<V2> worldCenter(PhysicsComponent* c) { return {c->getWorldCenter()}; }
// Takes an x and y position and an angle; the z of the object's transform is kept, as the script
// help says.
void setTransform(PhysicsComponent* c, V2 position, float angle) { c->setTransform(position, angle); }
void applyForce(PhysicsComponent* c, V2 force, V2 point) { c->applyForce(force, point); }
void applyForceToCenter(PhysicsComponent* c, V2 force) { c->applyForceToCenter(force); }
void applyTorque(PhysicsComponent* c, float torque) { c->applyTorque(torque); }
void applyLinearImpulse(PhysicsComponent* c, V2 impulse, V2 point) { c->applyLinearImpulse(impulse, point); }
void applyLinearImpulseToCenter(PhysicsComponent* c, V2 impulse) { c->applyLinearImpulseToCenter(impulse); }
void applyAngularImpulse(PhysicsComponent* c, float impulse) { c->applyAngularImpulse(impulse); }
// For category bits scripts can set, add and remove; for mask bits the bindings offer just add and
// remove. The starting values come from each fixture's "category" and "mask" fields.
void setCategoryBits(PhysicsComponent* c, uint16_t bits) { c->setCategoryBits(bits); }
void addCategoryBits(PhysicsComponent* c, uint16_t bits) { c->addCategoryBits(bits); }
void removeCategoryBits(PhysicsComponent* c, uint16_t bits) { c->removeCategoryBits(bits); }
void addMaskBits(PhysicsComponent* c, uint16_t bits) { c->addMaskBits(bits); }
void removeMaskBits(PhysicsComponent* c, uint16_t bits) { c->removeMaskBits(bits); }

// The function gets each body as a handle of its own; a failing call is reported
// and the rest go on.
void forEachBody(PhysicsComponent* c, qvlb::Function function) {
    // The state the function belongs to is used for both the push and the call, so function and
    // argument land on the same stack.
    lua_State* L = function.L;
    // The lambda holds `function` by reference, so it must not be kept after this call returns.
    c->forEachBody([L, &function](BodyHandle& handle) {
        function.push(L);
        // Pushed after the function, as Lua expects for a call with one argument.
        qvlb::Result<qvlb::New<BodyHandle>>::push(L, {new BodyHandle(handle)});
        // A protected call: an error in the script ends here and does not jump out through the
        // component's loop over its bodies.
        function.pcall(1);
    });
}

// A physics component added with a table gets the body definition read from it.
std::unique_ptr<class_base> readBodyDef(const casting::class_info& cls, const qvlb::Table& table) {
    // The class being added decides whether "bodies" counts, so one reader serves both the basic
    // and the composite component. addComponentWithTable owns the result and frees it as soon as
    // the add returns, so the component has to copy whatever it keeps.
    return std::make_unique<BodyDef>(bodyDefFromTable(table, cls.isKindOf(CompositePhysicsComponent::s_classInfo)));
}

// --- BodyHandle -------------------------------------------------------------------------

bool handleValid(const BodyHandle* h) { return static_cast<bool>(*h); }
int32_t handleId(const BodyHandle* h) { return h->getId(); }
uint16_t handleTag(const BodyHandle* h) { return h->getTag(); }
qvlb::ConstCopy<V2> handlePosition(const BodyHandle* h) { return {h->getPosition()}; }
float handleAngle(const BodyHandle* h) { return h->getAngle(); }
float handleMass(const BodyHandle* h) { return h->getMass(); }
qvlb::ConstCopy<V2> handleVelocity(const BodyHandle* h) { return {h->getLinearVelocity()}; }
int handleType(const BodyHandle* h) { return h->getType(); }

// --- Box2DBehavior and the messages -----------------------------------------------------

qvlb::Table behaviorTable(const Box2DBehavior* b) { return b->table; }
// Replaces the behaviour's whole table; the incoming one is moved, as it was passed by value.
void setBehaviorTable(Box2DBehavior* b, qvlb::Table table) { b->table = std::move(table); }

// Works for each message type with an `other` member. The script gets a handle of its own, which
// it can keep after the callback returns and the message itself has expired.
template <class M>
qvlb::New<GameObjectHandle> other(const M* m) {
    return newHandle(m->other);
}
// Bound for the collision messages alone; the trigger messages expose just `other`.
template <class M>
uint16_t otherFixtureTag(const M* m) {
    return m->otherFixtureTag;
}
// This and the three getters below take a CollisionStart and serve CollisionStay too, which is
// bound with CollisionStart as its base.
qvlb::ConstCopy<V2> point(const CollisionStart* m) { return {m->point}; }
qvlb::ConstCopy<V2> normal(const CollisionStart* m) { return {m->normal}; }
bool receiverIsB(const CollisionStart* m) { return m->receiverIsB; }
float approachSpeed(const CollisionStart* m) { return m->approachSpeed; }

// Binds base classes before the classes that name them, as with PhysicsComponent,
// BasicPhysicsComponent and CompositePhysicsComponent. ComponentSystem, Component, Behavior and
// Message come from the registrations in lua_hydra_core.cpp and lua_messages.cpp.
void registerPhysics(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    bindReflectedClass<Box2DComponentSystem, ComponentSystem>(L, "Box2DComponentSystem")
        .property<&gravity, &setGravity>("gravity", "in world units per second squared; (0, -9.8) at first")
        .property<&velocityIterations, &setVelocityIterations>("velocity_iterations", "solver passes a step, 1 to 100")
        .property<&positionIterations, &setPositionIterations>("position_iterations", "solver passes a step, 1 to 100")
        .property<&debugDraw, &setDebugDraw>("debug_draw", "draws the shapes and joints; needs a render system")
        .property<&bodyCount>("body_count")
        .method<&addMarker, &addMarkerWithHit>("addDebugMarker",
                                               "a segment, red after the hit point, until the next frame drew it");
    // The body operations are bound once, on the base; the basic and composite components are
    // bound below without members of their own.
    bindReflectedClass<PhysicsComponent, Component>(L, "PhysicsComponent")
        .property<&linearVelocity, &setLinearVelocity>("linear_velocity")
        .property<&angularVelocity, &setAngularVelocity>("angular_velocity", "radians per second")
        .property<&bodyType, &setBodyType>("body_type", "0 static, 1 kinematic, 2 dynamic")
        .property<&mass>("mass")
        .property<&worldCenter>("world_center")
        .method<&setTransform>("setTransform", "moves the body and the transform (z is kept)")
        .method<&applyForce>("applyForce")
        .method<&applyForceToCenter>("applyForceToCenter")
        .method<&applyTorque>("applyTorque")
        .method<&applyLinearImpulse>("applyLinearImpulse")
        .method<&applyLinearImpulseToCenter>("applyLinearImpulseToCenter")
        .method<&applyAngularImpulse>("applyAngularImpulse")
        .method<&setCategoryBits>("setCategoryBits")
        .method<&addCategoryBits>("addCategoryBits")
        .method<&removeCategoryBits>("removeCategoryBits")
        .method<&addMaskBits>("addMaskBits")
        .method<&removeMaskBits>("removeMaskBits")
        .method<&forEachBody>("forEachBody", "calls the function with a BodyHandle of each body");
    bindReflectedClass<BasicPhysicsComponent, PhysicsComponent>(L, "BasicPhysicsComponent");
    bindReflectedClass<CompositePhysicsComponent, BasicPhysicsComponent>(L, "CompositePhysicsComponent");
    // Bound without a constructor: scripts get body handles from the engine, for example through
    // forEachBody, and do not make them.
    qvlb::bindPlainClass<BodyHandle>(g, "BodyHandle")
        .method<&handleValid>("isValid", "false once the body was destroyed")
        .property<&handleId>("id")
        .property<&handleTag>("tag")
        .property<&handlePosition>("position")
        .property<&handleAngle>("angle")
        .property<&handleMass>("mass")
        .property<&handleVelocity>("linear_velocity")
        .property<&handleType>("body_type");
    bindReflectedClass<Box2DBehavior, Behavior>(L, "Box2DBehavior").property<&behaviorTable, &setBehaviorTable>("lua");
    bindReflectedClass<CollisionStart, Message>(L, "CollisionStart")
        .property<&other<CollisionStart>>("other")
        .property<&otherFixtureTag<CollisionStart>>("other_fixture_tag")
        .property<&point>("point")
        .property<&normal>("normal", "from the contact's fixture A to its fixture B")
        .property<&receiverIsB>("receiver_is_b")
        .property<&approachSpeed>("approach_speed", "0 for a persisting point");
    // Adds no properties: a script reads a persisting contact through those of CollisionStart,
    // where approach_speed is then 0.
    bindReflectedClass<CollisionStay, CollisionStart>(L, "CollisionStay");
    bindReflectedClass<CollisionEnd, Message>(L, "CollisionEnd")
        .property<&other<CollisionEnd>>("other")
        .property<&otherFixtureTag<CollisionEnd>>("other_fixture_tag");
    // TriggerExit and TriggerCancel name this class as their base, so `other` is bound once for
    // the three.
    bindReflectedClass<TriggerEnter, Message>(L, "TriggerEnter").property<&other<TriggerEnter>>("other");
    bindReflectedClass<TriggerExit, TriggerEnter>(L, "TriggerExit");
    bindReflectedClass<TriggerCancel, TriggerEnter>(L, "TriggerCancel");
    // An actor, not a world object: cast and pushed as the engine's actors are.
    auto debugActor = qvlb::bindReflectedClass<Box2DDebugRenderActor, ActorBase>(g, "Box2DDebugRenderActor");
    // The description is added just when the binding reports that it is bound, since binder() is
    // used to reach it.
    if (debugActor.bound())
        debugActor.binder().describe(
            "The physics debug drawing's actor class; nothing makes one, scripts can cast to it.");
    registerPhysicsJoints(L);
}

// Two calls in one initializer: the registration, and the table reader that addComponentWithTable
// looks up. The reader list is a function-local static built at first use, so the order in which
// files are initialized does not matter. The composite component needs no entry of its own,
// because the lookup matches with isKindOf.
const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Physics, &registerPhysics),
                     setTableReader(BasicPhysicsComponent::s_classInfo, &readBodyDef), true);

}  // namespace
}  // namespace engine::hydra
