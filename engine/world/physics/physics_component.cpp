#include "engine/world/physics/physics_component.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/bindings/lua_conventions.h"
#include "engine/bindings/lua_table_fields.h"
#include "engine/foundation/log.h"
#include "engine/lua/binding.h"
#include "engine/world/core/behavior.h"
#include "engine/world/core/game_object.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/transform/transform_component.h"

ENGINE_CLASS_IMPL(engine::hydra::box2d::BodyDef, engine::class_base)
WORLD_CLASS_IMPL(engine::hydra::box2d::PhysicsComponent, engine::hydra::Component)
WORLD_CLASS_IMPL(engine::hydra::box2d::BasicPhysicsComponent, engine::hydra::box2d::PhysicsComponent)
WORLD_CLASS_IMPL(engine::hydra::box2d::CompositePhysicsComponent, engine::hydra::box2d::BasicPhysicsComponent)

namespace engine::hydra::box2d {

using V2 = Vector2<float>;

namespace {

b2Vec2 b2(const V2& v) { return {v.x, v.y}; }
V2 v2(const b2Vec2& v) { return {v.x, v.y}; }

}  // namespace

// --- BodyHandle -------------------------------------------------------------------------

V2 BodyHandle::getPosition() const { return getBody() ? v2(getBody()->GetPosition()) : V2{}; }
float BodyHandle::getAngle() const { return getBody() ? getBody()->GetAngle() : 0.0f; }
float BodyHandle::getMass() const { return getBody() ? getBody()->GetMass() : 0.0f; }
V2 BodyHandle::getLinearVelocity() const { return getBody() ? v2(getBody()->GetLinearVelocity()) : V2{}; }
int BodyHandle::getType() const { return getBody() ? static_cast<int>(getBody()->GetType()) : 0; }

// --- Definitions ------------------------------------------------------------------------

BodyDef::BodyDef() = default;
BodyDef::~BodyDef() = default;
BodyDef::BodyDef(const BodyDef&) = default;
BodyDef& BodyDef::operator=(const BodyDef&) = default;

namespace {

constexpr size_t kMaxChainPoints = 4096;

[[noreturn]] void fieldError(const std::string& where, const char* what) {
    throw std::invalid_argument(where + ": " + what);
}

// The table's array part as tables, strictly: anything else in 1..n is an error.
std::vector<qvlb::Table> listOfTables(const qvlb::Table& list, const std::string& where) {
    std::vector<qvlb::Table> out;
    lua_State* L = list.L;
    list.push(L);
    const size_t n = lua_objlen(L, -1);
    out.reserve(n);
    for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, static_cast<int>(i));
        if (!lua_istable(L, -1)) {
            lua_pop(L, 2);
            fieldError(where + "[" + std::to_string(i) + "]", "table expected");
        }
        out.emplace_back(L, luaL_ref(L, LUA_REGISTRYINDEX));
    }
    lua_pop(L, 1);
    return out;
}

// Optional typed fields of a fixture: absent keeps the default, present with the
// wrong type is an error.
void strictFloat(const qvlb::Table& t, const char* field, float& out, const std::string& where) {
    if (!qvlb::has(t, field)) return;
    if (!qvlb::tryGetFloat(t, field, out) || !std::isfinite(out))
        fieldError(where + "." + field, "finite number expected");
}

void strictVector(const qvlb::Table& t, const char* field, V2& out, const std::string& where, bool required) {
    if (!qvlb::has(t, field)) {
        if (required) fieldError(where + "." + field, "v2f expected, got nil");
        return;
    }
    if (!qvlb::tryGetVector2(t, field, out) || !std::isfinite(out.x) || !std::isfinite(out.y))
        fieldError(where + "." + field, "finite v2f expected");
}

void strictBool(const qvlb::Table& t, const char* field, bool& out, const std::string& where) {
    if (qvlb::has(t, field) && !qvlb::tryGetBool(t, field, out)) fieldError(where + "." + field, "boolean expected");
}

template <class I>
void strictInt(const qvlb::Table& t, const char* field, I& out, int low, int high, const std::string& where) {
    if (!qvlb::has(t, field)) return;
    int value = 0;
    if (!qvlb::tryGetInt(t, field, value) || value < low || value > high)
        fieldError(where + "." + field, ("integer in [" + std::to_string(low) + ", " + std::to_string(high) +
                                         "] expected").c_str());
    out = static_cast<I>(value);
}

std::vector<V2> strictPoints(const qvlb::Table& t, const std::string& where) {
    qvlb::Table list;
    if (!t.tryGetTable(list, "points")) fieldError(where + ".points", "list of v2f expected");
    std::vector<V2> points;
    lua_State* L = list.L;
    list.push(L);
    const size_t n = lua_objlen(L, -1);
    lua_pop(L, 1);
    if (n > kMaxChainPoints) fieldError(where + ".points", "more than 4096 points");
    list.push(L);
    for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, static_cast<int>(i));
        V2 p{NAN, NAN};
        if (qvlb::isExactly(L, -1, &qvlb::classRecord<V2>)) p = *static_cast<V2*>(qvlb::toObject(L, -1));
        lua_pop(L, 1);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            lua_pop(L, 1);
            fieldError(where + ".points[" + std::to_string(i) + "]", "finite v2f expected");
        }
        points.push_back(p);
    }
    lua_pop(L, 1);
    return points;
}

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
        strictBool(t, "loop", def.loop, where);
    } else {
        fieldError(where + ".shape", "\"box\", \"circle\", \"polygon\", \"edge\" or \"chain\" expected");
    }
    strictVector(t, "center", def.center, where, false);
    strictFloat(t, "angle", def.angle, where);
    strictFloat(t, "density", def.density, where);
    strictFloat(t, "friction", def.friction, where);
    strictFloat(t, "restitution", def.restitution, where);
    strictBool(t, "sensor", def.sensor, where);
    strictInt(t, "category", def.category, 0, 0xFFFF, where);
    strictInt(t, "mask", def.mask, 0, 0xFFFF, where);
    strictInt(t, "group", def.group, -32768, 32767, where);
    strictInt(t, "tag", def.tag, 0, 0xFFFF, where);
    if (const char* problem = fixtureProblem(def)) fieldError(where, problem);
    return def;
}

// One line per field and table: the lenient rule stores the zero value.
void wrongType(const char* field, const char* expected) {
    dbg::print("BasicPhysicsComponent::attached - body field \"%s\" is not %s: stored as 0", field, expected);
}

}  // namespace

BodyDef bodyDefFromTable(const qvlb::Table& table, bool composite) {
    BodyDef def;
    if (table.empty()) return def;
    // Body fields: a value that is present starts at zero and stays there when it
    // is not of the listed type.
    int integer = 0;
    if (qvlb::has(table, "body_type")) {
        integer = 0;
        if (!qvlb::tryGetInt(table, "body_type", integer)) wrongType("body_type", "an integer");
        def.type = integer;
    }
    if (qvlb::has(table, "linear_velocity")) {
        V2 v;
        if (!qvlb::tryGetVector2(table, "linear_velocity", v)) {
            wrongType("linear_velocity", "a v2f");
            v = {};
        }
        def.linearVelocity = v;
    }
    const auto number = [&table](const char* field, float& out) {
        if (!qvlb::has(table, field)) return;
        float v = 0;
        if (!qvlb::tryGetFloat(table, field, v)) {
            wrongType(field, "a number");
            v = 0;
        }
        out = v;
    };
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
        integer = 0;
        if (!qvlb::tryGetInt(table, "tag", integer)) wrongType("tag", "an integer");
        def.tag = integer;
    }

    // Fixtures: one level, only the named fields, so nothing recurses.
    if (qvlb::has(table, "fixtures")) {
        qvlb::Table list;
        if (!table.tryGetTable(list, "fixtures")) fieldError("fixtures", "list of tables expected");
        const std::vector<qvlb::Table> entries = listOfTables(list, "fixtures");
        def.fixtures.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            def.fixtures.push_back(fixtureFromTable(entries[i], "fixtures[" + std::to_string(i + 1) + "]"));
    }
    if (composite && qvlb::has(table, "bodies")) {
        qvlb::Table list;
        if (!table.tryGetTable(list, "bodies")) fieldError("bodies", "list of tables expected");
        const std::vector<qvlb::Table> entries = listOfTables(list, "bodies");
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string where = "bodies[" + std::to_string(i + 1) + "]";
            ExtraBodyDef extra;
            try {
                extra.body = bodyDefFromTable(entries[i], false);
            } catch (const std::invalid_argument& e) {
                fieldError(where, e.what());
            }
            strictVector(entries[i], "offset", extra.offset, where, false);
            strictFloat(entries[i], "angle", extra.angle, where);
            def.bodies.push_back(std::move(extra));
        }
    }
    return def;
}

const char* fixtureProblem(const FixtureDef& def) {
    if (!std::isfinite(def.density) || def.density < 0) return "density must be a finite number >= 0";
    if (!std::isfinite(def.friction) || !std::isfinite(def.restitution)) return "friction and restitution must be finite";
    if (!compat::allFinite(b2(def.center), def.angle)) return "center and angle must be finite";
    const char* why = nullptr;
    switch (def.shape) {
    case FixtureDef::Shape::Box:
        if (!(def.halfSize.x > b2_linearSlop && def.halfSize.y > b2_linearSlop) || !std::isfinite(def.halfSize.x) ||
            !std::isfinite(def.halfSize.y))
            return "half_size must be finite and larger than the linear slop";
        return nullptr;
    case FixtureDef::Shape::Circle:
        if (!(def.radius > 0) || !std::isfinite(def.radius)) return "radius must be a finite number > 0";
        return nullptr;
    case FixtureDef::Shape::Polygon: {
        std::vector<b2Vec2> points;
        for (const V2& p : def.points) points.push_back(b2(p));
        return compat::validPolygon(points.data(), static_cast<int>(points.size()), &why) ? nullptr : why;
    }
    case FixtureDef::Shape::Edge:
        if (!compat::allFinite(b2(def.a), b2(def.b))) return "edge ends must be finite";
        if (b2DistanceSquared(b2(def.a), b2(def.b)) <= b2_linearSlop * b2_linearSlop)
            return "edge ends are closer than the linear slop";
        return nullptr;
    case FixtureDef::Shape::Chain: {
        std::vector<b2Vec2> points;
        for (const V2& p : def.points) points.push_back(b2(p));
        return compat::validChain(points.data(), static_cast<int>(points.size()), def.loop, &why) ? nullptr : why;
    }
    }
    return "unknown shape";
}

bool createFixture(b2Body& body, const FixtureDef& def) {
    if (const char* problem = fixtureProblem(def)) {
        compat::refuse("CreateFixture", problem);
        return false;
    }
    b2PolygonShape polygon;
    b2CircleShape circle;
    b2EdgeShape edge;
    b2ChainShape chain;
    b2FixtureDef fd;
    std::vector<b2Vec2> points;
    for (const V2& p : def.points) points.push_back(b2(p));
    switch (def.shape) {
    case FixtureDef::Shape::Box:
        polygon.SetAsBox(def.halfSize.x, def.halfSize.y, b2(def.center), def.angle);
        fd.shape = &polygon;
        break;
    case FixtureDef::Shape::Circle:
        circle.m_radius = def.radius;
        circle.m_p = b2(def.center);
        fd.shape = &circle;
        break;
    case FixtureDef::Shape::Polygon:
        polygon.Set(points.data(), static_cast<int32>(points.size()));
        fd.shape = &polygon;
        break;
    case FixtureDef::Shape::Edge:
        edge.SetTwoSided(b2(def.a), b2(def.b));
        fd.shape = &edge;
        break;
    case FixtureDef::Shape::Chain:
        if (def.loop) {
            chain.CreateLoop(points.data(), static_cast<int32>(points.size()));
        } else {
            // The end points serve as their own ghost vertices.
            chain.CreateChain(points.data(), static_cast<int32>(points.size()), points.front(), points.back());
        }
        fd.shape = &chain;
        break;
    }
    fd.density = def.density;
    fd.friction = def.friction;
    fd.restitution = def.restitution;
    // The older library's world-wide threshold.
    fd.restitutionThreshold = 1.0f;
    fd.isSensor = def.sensor;
    fd.filter.categoryBits = def.category;
    fd.filter.maskBits = def.mask;
    fd.filter.groupIndex = def.group;
    b2Fixture* fixture = compat::createFixture(body, fd);
    if (!fixture) return false;
    compat::setInfo(fixture, FixtureInfo{def.tag});
    return true;
}

// --- PhysicsComponent -------------------------------------------------------------------

Box2DComponentSystem* PhysicsComponent::getPhysicsSystem() const {
    return Box2DComponentSystem::fastCast(getSystem());
}

// --- BasicPhysicsComponent --------------------------------------------------------------

void BasicPhysicsComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&BasicPhysicsComponent::onTransformTeleported>(records);
}

b2Body* BasicPhysicsComponent::makeBody(const BodyDef& def, const V2& position, float angle) {
    Box2DComponentSystem* system = getPhysicsSystem();
    if (!system) return nullptr;
    b2BodyDef bd;
    bd.type = def.type == 1 ? b2_kinematicBody : def.type == 2 ? b2_dynamicBody : b2_staticBody;
    bd.position = b2(position);
    bd.angle = angle;
    bd.linearVelocity = b2(def.linearVelocity);
    bd.angularVelocity = def.angularVelocity;
    bd.linearDamping = def.linearDamping;
    bd.angularDamping = def.angularDamping;
    bd.allowSleep = def.autoLock;
    bd.awake = def.initiallyAwake;
    bd.fixedRotation = def.fixedRotation;
    bd.enabled = def.initiallyActive;
    bd.bullet = false;
    bd.gravityScale = 1;
    b2Body* made = system->createBody(this, bd, static_cast<uint16_t>(def.tag), 0);
    if (!made) return nullptr;
    // Outside the step: the body was just made, so the world is not locked.
    for (const FixtureDef& fixture : def.fixtures) createFixture(*made, fixture);
    return made;
}

void BasicPhysicsComponent::attached(class_base* initialData) {
    Box2DComponentSystem* system = getPhysicsSystem();
    GameObject* object = getOwner();
    if (!system || !object) return;
    BodyDef def;
    if (const auto* native = BodyDef::fastCast(initialData)) {
        def = *native;
    } else if (const auto* script = LuaTableInitialData::fastCast(initialData)) {
        try {
            def = bodyDefFromTable(script->table, CompositePhysicsComponent::fastCast(this) != nullptr);
        } catch (...) {
            // Nothing half-built stays behind: the component goes, the caller hears why.
            destroy();
            throw;
        }
    }
    auto* transform = object->getTransform<TransformComponent>();
    if (!transform) return;
    const V2 position{transform->local.position.x, transform->local.position.y};
    b2Body* made = makeBody(def, position, transform->getEulerCache().z);
    if (!made) return;
    body = made;
    system->registerBody(this, made);
    if (auto* composite = CompositePhysicsComponent::fastCast(this)) {
        const float angle = transform->getEulerCache().z;
        const float c = std::cos(angle), s = std::sin(angle);
        composite->extraBodies.reserve(def.bodies.size());
        for (const ExtraBodyDef& extra : def.bodies) {
            const V2 offset{c * extra.offset.x - s * extra.offset.y, s * extra.offset.x + c * extra.offset.y};
            if (b2Body* more = makeBody(extra.body, position + offset, angle + extra.angle))
                composite->extraBodies.emplace_back(more);
        }
    }
}

void BasicPhysicsComponent::detached() {
    Box2DComponentSystem* system = getPhysicsSystem();
    if (system) {
        system->unregisterBody(this);
        if (b2Body* b = body.getBody()) system->destroyBody(this, b);
    }
    body.clear();
    Component::detached();
}

void BasicPhysicsComponent::onTransformTeleported(const TransformTeleportedMessage&) {
    GameObject* object = getOwner();
    if (!object) return;
    auto* transform = object->getTransform<TransformComponent>();
    if (!transform) return;
    setTransform({transform->local.position.x, transform->local.position.y}, transform->getEulerCache().z);
}

namespace {

template <class F>
void eachFixture(b2Body* body, F&& change) {
    if (!body) return;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        b2Filter filter = f->GetFilterData();
        change(filter);
        f->SetFilterData(filter);
    }
}

}  // namespace

// Filters, velocities and the body type reach every body the component has.
template <class F>
void BasicPhysicsComponent::eachFilter(F&& change) {
    eachBody([&change](b2Body& b) { eachFixture(&b, change); });
}

void BasicPhysicsComponent::setCategoryBits(uint16_t bits) {
    eachFilter([bits](b2Filter& f) { f.categoryBits = bits; });
}
void BasicPhysicsComponent::addCategoryBits(uint16_t bits) {
    eachFilter([bits](b2Filter& f) { f.categoryBits |= bits; });
}
void BasicPhysicsComponent::removeCategoryBits(uint16_t bits) {
    eachFilter([bits](b2Filter& f) { f.categoryBits &= static_cast<uint16_t>(~bits); });
}
void BasicPhysicsComponent::addMaskBits(uint16_t bits) {
    eachFilter([bits](b2Filter& f) { f.maskBits |= bits; });
}
void BasicPhysicsComponent::removeMaskBits(uint16_t bits) {
    eachFilter([bits](b2Filter& f) { f.maskBits &= static_cast<uint16_t>(~bits); });
}

float BasicPhysicsComponent::getMass() { return body.getMass(); }
V2 BasicPhysicsComponent::getWorldCenter() { return body.getBody() ? v2(body.getBody()->GetWorldCenter()) : V2{}; }

void BasicPhysicsComponent::visitBodies(BodyVisitor& visitor) {
    for (size_t i = 0; i < handleCount(); ++i) visitor.visit(handleAt(i));
}

void BasicPhysicsComponent::assignBodiesFromScript(const qvlb::Function& function) {
    if (function.empty()) return;
    lua_State* L = function.L;
    for (size_t i = 0; i < handleCount(); ++i) {
        const int top = lua_gettop(L);
        function.push(L);
        if (lua_pcall(L, 0, 1, 0) != 0) {
            qvlb::reportCallError(qvlb::formatLuaError(L));
            lua_settop(L, top);
            continue;
        }
        if (qvlb::isObjectOf(L, -1, &qvlb::classRecord<BodyHandle>)) {
            if (auto* handle = static_cast<BodyHandle*>(qvlb::storedPointer(qvlb::userdataAt(L, -1))))
                handleAt(i) = *handle;
        }
        lua_pop(L, 1);
    }
}

void BasicPhysicsComponent::forEachBody(const std::function<void(BodyHandle&)>& function) {
    if (!function) return;
    for (size_t i = 0; i < handleCount(); ++i) function(handleAt(i));
}

V2 BasicPhysicsComponent::getLinearVelocity() { return body.getLinearVelocity(); }
void BasicPhysicsComponent::setLinearVelocity(const V2& v) {
    eachBody([&v](b2Body& b) { compat::setLinearVelocity(b, b2(v)); });
}
float BasicPhysicsComponent::getAngularVelocity() { return body.getBody() ? body.getBody()->GetAngularVelocity() : 0; }
void BasicPhysicsComponent::setAngularVelocity(float w) {
    eachBody([w](b2Body& b) { compat::setAngularVelocity(b, w); });
}

void BasicPhysicsComponent::setMainTransform(const V2& position, float angle) {
    b2Body* b = body.getBody();
    if (!b) return;
    if (!compat::allFinite(b2(position), angle)) {
        compat::refuse("SetTransform", "position or angle is not finite");
        return;
    }
    if (compat::locked(*b)) {
        compat::refuse("SetTransform", "refused while the physics world steps");
        return;
    }
    compat::setTransform(*b, b2(position), angle);
    if (GameObject* object = getOwner())
        if (auto* transform = object->getTransform<TransformComponent>()) transform->set2DTransform(position, angle);
}

void BasicPhysicsComponent::setTransform(const V2& position, float angle) { setMainTransform(position, angle); }

void BasicPhysicsComponent::setBodyType(int type) {
    const b2BodyType t = type == 1 ? b2_kinematicBody : type == 2 ? b2_dynamicBody : b2_staticBody;
    Box2DComponentSystem* system = getPhysicsSystem();
    if (!system) return;
    // A new type ends the bodies' contacts inside Box2D.
    system->changeBodies([&] { eachBody([t](b2Body& b) { compat::setType(b, t); }); });
}
int BasicPhysicsComponent::getBodyType() { return body.getType(); }

void BasicPhysicsComponent::applyForce(const V2& force, const V2& point) {
    if (b2Body* b = body.getBody()) compat::applyForce(*b, b2(force), b2(point));
}
void BasicPhysicsComponent::applyForceToCenter(const V2& force) {
    if (b2Body* b = body.getBody()) compat::applyForceToCenter(*b, b2(force));
}
void BasicPhysicsComponent::applyTorque(float torque) {
    if (b2Body* b = body.getBody()) compat::applyTorque(*b, torque);
}
void BasicPhysicsComponent::applyLinearImpulse(const V2& impulse, const V2& point) {
    if (b2Body* b = body.getBody()) compat::applyLinearImpulse(*b, b2(impulse), b2(point));
}
void BasicPhysicsComponent::applyLinearImpulseToCenter(const V2& impulse) {
    if (b2Body* b = body.getBody()) compat::applyLinearImpulseToCenter(*b, b2(impulse));
}
void BasicPhysicsComponent::applyAngularImpulse(float impulse) {
    if (b2Body* b = body.getBody()) compat::applyAngularImpulse(*b, impulse);
}

// --- CompositePhysicsComponent ----------------------------------------------------------

void CompositePhysicsComponent::attached(class_base* initialData) { BasicPhysicsComponent::attached(initialData); }

void CompositePhysicsComponent::detached() {
    Box2DComponentSystem* system = getPhysicsSystem();
    for (BodyHandle& extra : extraBodies)
        if (system && extra.getBody()) system->destroyBody(this, extra.getBody());
    extraBodies.clear();
    BasicPhysicsComponent::detached();
}

float CompositePhysicsComponent::getMass() {
    float total = 0;
    eachBody([&total](b2Body& b) { total += b.GetMass(); });
    return total;
}

V2 CompositePhysicsComponent::getWorldCenter() {
    const float total = getMass();
    if (total == 0) return BasicPhysicsComponent::getWorldCenter();
    V2 center;
    eachBody([&](b2Body& b) { center = center + v2(b.GetWorldCenter()) * (b.GetMass() / total); });
    return center;
}

V2 CompositePhysicsComponent::getLinearVelocity() {
    V2 sum;
    float count = 0;
    eachBody([&](b2Body& b) {
        sum = sum + v2(b.GetLinearVelocity());
        count += 1;
    });
    return count > 0 ? sum * (1 / count) : V2{};
}

template <class F>
void CompositePhysicsComponent::shareByMass(F&& apply) {
    const float total = getMass();
    if (total == 0) return;
    eachBody([&](b2Body& b) { apply(b, b.GetMass() / total); });
}

void CompositePhysicsComponent::applyForce(const V2& force, const V2& point) {
    shareByMass([&](b2Body& b, float share) { compat::applyForce(b, b2(force * share), b2(point)); });
}
void CompositePhysicsComponent::applyForceToCenter(const V2& force) {
    shareByMass([&](b2Body& b, float share) { compat::applyForceToCenter(b, b2(force * share)); });
}
void CompositePhysicsComponent::applyTorque(float torque) {
    shareByMass([&](b2Body& b, float share) { compat::applyTorque(b, torque * share); });
}
void CompositePhysicsComponent::applyLinearImpulse(const V2& impulse, const V2& point) {
    shareByMass([&](b2Body& b, float share) { compat::applyLinearImpulse(b, b2(impulse * share), b2(point)); });
}
void CompositePhysicsComponent::applyLinearImpulseToCenter(const V2& impulse) {
    shareByMass([&](b2Body& b, float share) { compat::applyLinearImpulseToCenter(b, b2(impulse * share)); });
}
void CompositePhysicsComponent::applyAngularImpulse(float impulse) {
    shareByMass([&](b2Body& b, float share) { compat::applyAngularImpulse(b, impulse * share); });
}

void CompositePhysicsComponent::setTransform(const V2& position, float angle) {
    b2Body* main = body.getBody();
    if (!main) return;
    const b2Vec2 p0 = main->GetPosition();
    const float a0 = main->GetAngle();
    setMainTransform(position, angle);
    const b2Vec2 p1 = main->GetPosition();
    // Refused (locked or not finite): the extra bodies stay where they are too.
    if (p1 == p0 && main->GetAngle() == a0 && !(b2(position) == p0 && angle == a0)) return;
    const float d = angle - a0;
    const float c = std::cos(d), s = std::sin(d);
    for (BodyHandle& extra : extraBodies) {
        b2Body* b = extra.getBody();
        if (!b) continue;
        const b2Vec2 q = b->GetPosition() - p0;
        compat::setTransform(*b, p1 + b2Vec2(c * q.x - s * q.y, s * q.x + c * q.y), d + b->GetAngle());
    }
}

}  // namespace engine::hydra::box2d
