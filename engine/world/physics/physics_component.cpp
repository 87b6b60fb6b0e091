/*
 * Turns body and fixture definitions into Box2D bodies and keeps them in line with the owning game
 * object's transform. On attach a component reads the object's local position and z rotation,
 * makes its main body there and registers it with the physics system; a composite then adds extra
 * bodies placed relative to the main one. Detaching unregisters the component and destroys what
 * was made. Definitions are checked before they reach Box2D, and a refused fixture does not undo
 * its body. Filter, velocity and type setters go to the component's bodies together, while the
 * basic component's forces and getters use the main body and the composite shares forces out by
 * mass.
 */
#include "engine/world/physics/physics_component.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/log.h"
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
// As with the other getters here, a handle without a body reads as zero.
float BodyHandle::getAngle() const { return getBody() ? getBody()->GetAngle() : 0.0f; }
float BodyHandle::getMass() const { return getBody() ? getBody()->GetMass() : 0.0f; }
V2 BodyHandle::getLinearVelocity() const { return getBody() ? v2(getBody()->GetLinearVelocity()) : V2{}; }
// A missing body gives 0, which is also Box2D's value for a static body, so the result alone
// cannot tell the two apart.
int BodyHandle::getType() const { return getBody() ? static_cast<int>(getBody()->GetType()) : 0; }

// --- Definitions ------------------------------------------------------------------------

BodyDef::BodyDef() = default;
BodyDef::~BodyDef() = default;
BodyDef::BodyDef(const BodyDef&) = default;
BodyDef& BodyDef::operator=(const BodyDef&) = default;

// Returns the reason a fixture cannot be made, or null when it can. It looks at the shared numbers
// first and then at the fields the chosen shape uses, so a bad radius on a box is ignored.
const char* fixtureProblem(const FixtureDef& def) {
    if (!std::isfinite(def.density) || def.density < 0) return "density must be a finite number >= 0";
    if (!std::isfinite(def.friction) || !std::isfinite(def.restitution))
        return "friction and restitution must be finite";
    if (!compat::allFinite(b2(def.center), def.angle)) return "center and angle must be finite";
    const char* why = nullptr;
    switch (def.shape) {
        case FixtureDef::Shape::Box:
            // Written as a negated comparison so that a NaN half size, for which every comparison
            // is false, is refused too; infinity passes that test and needs the ones after it.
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
            // Both sides are squared lengths, which spares a square root. Ends exactly one slop
            // apart are refused as well.
            if (b2DistanceSquared(b2(def.a), b2(def.b)) <= b2_linearSlop * b2_linearSlop)
                return "edge ends are closer than the linear slop";
            return nullptr;
        case FixtureDef::Shape::Chain: {
            std::vector<b2Vec2> points;
            for (const V2& p : def.points) points.push_back(b2(p));
            return compat::validChain(points.data(), static_cast<int>(points.size()), def.loop, &why) ? nullptr : why;
        }
    }
    // Reached when the shape holds a value outside the enum.
    return "unknown shape";
}

// Gives false, with the reason passed to compat::refuse, when the definition fails its check, and
// false when Box2D's fixture cannot be made. The body is left without the new fixture in both
// cases.
bool createFixture(b2Body& body, const FixtureDef& def) {
    if (const char* problem = fixtureProblem(def)) {
        compat::refuse("CreateFixture", problem);
        return false;
    }
    // The shapes are declared outside the switch because fd.shape points at one of them until the
    // fixture is made. They can live on the stack since Box2D clones the shape it is given.
    b2PolygonShape polygon;
    b2CircleShape circle;
    b2EdgeShape edge;
    b2ChainShape chain;
    b2FixtureDef fd;
    std::vector<b2Vec2> points;
    for (const V2& p : def.points) points.push_back(b2(p));
    switch (def.shape) {
        case FixtureDef::Shape::Box:
            // SetAsBox takes half sizes, so a halfSize of (1, 0.5) makes a box 2 wide and 1 high,
            // placed and turned in the body's own frame.
            polygon.SetAsBox(def.halfSize.x, def.halfSize.y, b2(def.center), def.angle);
            fd.shape = &polygon;
            break;
        case FixtureDef::Shape::Circle:
            circle.m_radius = def.radius;
            // A circle uses the center and has no use for the angle. The polygon, edge and chain
            // below use neither: their points are already in the body's frame.
            circle.m_p = b2(def.center);
            fd.shape = &circle;
            break;
        case FixtureDef::Shape::Polygon:
            polygon.Set(points.data(), static_cast<int32>(points.size()));
            fd.shape = &polygon;
            break;
        case FixtureDef::Shape::Edge:
            // Two-sided edges collide from both sides and have no ghost vertices.
            edge.SetTwoSided(b2(def.a), b2(def.b));
            fd.shape = &edge;
            break;
        case FixtureDef::Shape::Chain:
            if (def.loop) {
                // A loop joins the last point back to the first, so the first point is not
                // repeated in the definition.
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

Box2DComponentSystem* PhysicsComponent::getPhysicsSystem() const { return Box2DComponentSystem::fastCast(getSystem()); }

// --- BasicPhysicsComponent --------------------------------------------------------------

void BasicPhysicsComponent::registerMessageHandlers(MessageHandlerList& records) {
    addMessageHandler<&BasicPhysicsComponent::onTransformTeleported>(records);
}

// Makes one body with its fixtures at the given pose, for the main body and for a composite's
// extra ones. The definition itself holds no pose, so the caller works it out. Returns null when
// there is no physics system or the body cannot be made.
b2Body* BasicPhysicsComponent::makeBody(const BodyDef& def, const V2& position, float angle) {
    Box2DComponentSystem* system = getPhysicsSystem();
    if (!system) return nullptr;
    b2BodyDef bd;
    // Any type other than 1 or 2 becomes a static body; setBodyType uses the same mapping.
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

// Without a system, an owner, a transform or a body the component stays attached but bodiless, and
// its other methods then do nothing or return zeros. Initial data that is not a BodyDef leaves the
// default definition in force.
void BasicPhysicsComponent::attached(class_base* initialData) {
    Box2DComponentSystem* system = getPhysicsSystem();
    GameObject* object = getOwner();
    if (!system || !object) return;
    BodyDef def;
    if (const auto* native = BodyDef::fastCast(initialData)) def = *native;
    auto* transform = object->getTransform<TransformComponent>();
    if (!transform) return;
    const V2 position{transform->local.position.x, transform->local.position.y};
    b2Body* made = makeBody(def, position, transform->getEulerCache().z);
    if (!made) return;
    body = made;
    system->registerBody(this, made);
    // Extra bodies are made after the main one, and only the main one is registered. One that
    // cannot be made is left out and the others still follow.
    if (auto* composite = CompositePhysicsComponent::fastCast(this)) {
        const float angle = transform->getEulerCache().z;
        const float c = std::cos(angle), s = std::sin(angle);
        composite->extraBodies.reserve(def.bodies.size());
        for (const ExtraBodyDef& extra : def.bodies) {
            // The offset is given in the main body's frame and is turned by its angle. With the
            // object at (5, 1) turned 90 degrees, c is 0 and s is 1, so an offset of (2, 0)
            // becomes (0, 2) and the extra body starts at (5, 3).
            const V2 offset{c * extra.offset.x - s * extra.offset.y, s * extra.offset.x + c * extra.offset.y};
            if (b2Body* more = makeBody(extra.body, position + offset, angle + extra.angle))
                composite->extraBodies.emplace_back(more);
        }
    }
}

// The component is unregistered while its body still exists, then the body is destroyed and the
// handle cleared. The base class comes last.
void BasicPhysicsComponent::detached() {
    Box2DComponentSystem* system = getPhysicsSystem();
    if (system) {
        system->unregisterBody(this);
        if (b2Body* b = body.getBody()) system->destroyBody(this, b);
    }
    body.clear();
    Component::detached();
}

// Carries a jump of the object's transform over to the physics side, using the same local position
// and z rotation that attached reads.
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
        // GetFilterData returns a copy or a const reference, so the change is made on a local and
        // written back. SetFilterData also makes Box2D filter the fixture's existing contacts
        // again, which editing the bits alone would not.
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

// Replaces the category bits, while the add and remove methods below change just the bits they are
// given. In Box2D two fixtures with no shared non-zero group collide when each one's mask contains
// a category bit of the other.
void BasicPhysicsComponent::setCategoryBits(uint16_t bits) {
    eachFilter([bits](b2Filter& f) { f.categoryBits = bits; });
}
void BasicPhysicsComponent::addCategoryBits(uint16_t bits) {
    eachFilter([bits](b2Filter& f) { f.categoryBits |= bits; });
}
void BasicPhysicsComponent::removeCategoryBits(uint16_t bits) {
    // The complement is computed as an int, hence the cast back to 16 bits. Removing 0x0002 from
    // 0x0007 leaves 0x0005.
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
    // The count is read again on each turn, so a visitor that changes the number of bodies does
    // not send the index past the end.
    for (size_t i = 0; i < handleCount(); ++i) visitor.visit(handleAt(i));
}

void BasicPhysicsComponent::forEachBody(const std::function<void(BodyHandle&)>& function) {
    // Calling an empty std::function would throw, so it is treated as nothing to do.
    if (!function) return;
    for (size_t i = 0; i < handleCount(); ++i) function(handleAt(i));
}

V2 BasicPhysicsComponent::getLinearVelocity() { return body.getLinearVelocity(); }
// Writes to the component's bodies together, although the getter above reads the main body alone.
void BasicPhysicsComponent::setLinearVelocity(const V2& v) {
    eachBody([&v](b2Body& b) { compat::setLinearVelocity(b, b2(v)); });
}
float BasicPhysicsComponent::getAngularVelocity() { return body.getBody() ? body.getBody()->GetAngularVelocity() : 0; }
// Gives the bodies the same spin, each about its own centre of mass; it does not make a group of
// bodies orbit a common centre.
void BasicPhysicsComponent::setAngularVelocity(float w) {
    eachBody([w](b2Body& b) { compat::setAngularVelocity(b, w); });
}

// Moves the main body and then the object's transform, so that the two agree. A refused move (a
// number that is not finite, or a world in the middle of a step) returns before either is changed.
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

// The point is in world coordinates; a force applied away from the centre of mass also turns the
// body. Forces add up until the next step, whereas the impulses below change the velocity at once.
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

// The extra bodies go first, while the system is still at hand, and the base class then
// unregisters the component and destroys the main body.
void CompositePhysicsComponent::detached() {
    Box2DComponentSystem* system = getPhysicsSystem();
    for (BodyHandle& extra : extraBodies)
        if (system && extra.getBody()) system->destroyBody(this, extra.getBody());
    extraBodies.clear();
    BasicPhysicsComponent::detached();
}

// Static and kinematic bodies have a mass of 0 in Box2D, so a composite made up of them has a
// total of 0. The methods below test for that before dividing.
float CompositePhysicsComponent::getMass() {
    float total = 0;
    eachBody([&total](b2Body& b) { total += b.GetMass(); });
    return total;
}

V2 CompositePhysicsComponent::getWorldCenter() {
    const float total = getMass();
    if (total == 0) return BasicPhysicsComponent::getWorldCenter();
    V2 center;
    // An average weighted by mass: bodies of mass 1 at x = 0 and mass 3 at x = 4 give 0 * 0.25 + 4
    // * 0.75 = 3.
    eachBody([&](b2Body& b) { center = center + v2(b.GetWorldCenter()) * (b.GetMass() / total); });
    return center;
}

// A plain average over the bodies, not weighted by mass: velocities of (2, 0) and (4, 0) give (3,
// 0) whatever the bodies weigh. With unequal masses this differs from the velocity of the centre
// of mass.
V2 CompositePhysicsComponent::getLinearVelocity() {
    V2 sum;
    float count = 0;
    eachBody([&](b2Body& b) {
        sum = sum + v2(b.GetLinearVelocity());
        count += 1;
    });
    return count > 0 ? sum * (1 / count) : V2{};
}

// Calls apply with each body's fraction of the total mass. The fractions add up to 1, so the
// bodies together receive what was asked for, and a force at the centres speeds them up equally:
// 12 on masses 1 and 3 is split into 3 and 9, an acceleration of 3 for both. With no mass nothing
// is applied.
template <class F>
void CompositePhysicsComponent::shareByMass(F&& apply) {
    const float total = getMass();
    if (total == 0) return;
    eachBody([&](b2Body& b) { apply(b, b.GetMass() / total); });
}

void CompositePhysicsComponent::applyForce(const V2& force, const V2& point) {
    // The bodies share one world point, so each is also turned according to how far that point
    // lies from its own centre of mass.
    shareByMass([&](b2Body& b, float share) { compat::applyForce(b, b2(force * share), b2(point)); });
}
void CompositePhysicsComponent::applyForceToCenter(const V2& force) {
    shareByMass([&](b2Body& b, float share) { compat::applyForceToCenter(b, b2(force * share)); });
}
void CompositePhysicsComponent::applyTorque(float torque) {
    // The split follows mass and not rotational inertia, so bodies of different shape can gain
    // different angular speeds from one torque.
    shareByMass([&](b2Body& b, float share) { compat::applyTorque(b, torque * share); });
}
void CompositePhysicsComponent::applyLinearImpulse(const V2& impulse, const V2& point) {
    shareByMass([&](b2Body& b, float share) { compat::applyLinearImpulse(b, b2(impulse * share), b2(point)); });
}
void CompositePhysicsComponent::applyLinearImpulseToCenter(const V2& impulse) {
    // An impulse of 8 on masses 1 and 3 is split into 2 and 6, which changes both velocities by 2.
    shareByMass([&](b2Body& b, float share) { compat::applyLinearImpulseToCenter(b, b2(impulse * share)); });
}
void CompositePhysicsComponent::applyAngularImpulse(float impulse) {
    shareByMass([&](b2Body& b, float share) { compat::applyAngularImpulse(b, impulse * share); });
}

// Moves the composite as one rigid piece: the main body takes the new pose and the extra bodies
// keep their place relative to it.
void CompositePhysicsComponent::setTransform(const V2& position, float angle) {
    b2Body* main = body.getBody();
    if (!main) return;
    // The old pose has to be read before the main body moves, since the extra bodies' offsets are
    // measured from it.
    const b2Vec2 p0 = main->GetPosition();
    const float a0 = main->GetAngle();
    setMainTransform(position, angle);
    // setMainTransform returns nothing, so a refusal is recognised by a main body that has not
    // moved although another pose was asked for. Asking for the present pose is no refusal and
    // goes on with a turn of 0.
    const b2Vec2 p1 = main->GetPosition();
    // Refused (locked or not finite): the extra bodies stay where they are too.
    if (p1 == p0 && main->GetAngle() == a0 && !(b2(position) == p0 && angle == a0)) return;
    const float d = angle - a0;
    const float c = std::cos(d), s = std::sin(d);
    for (BodyHandle& extra : extraBodies) {
        b2Body* b = extra.getBody();
        if (!b) continue;
        // The offset from the old pivot is turned by the change in angle and added to the new
        // pivot. With the main body going from (1, 0) to (5, 5) and turning 90 degrees, an extra
        // body at (3, 0) has q = (2, 0), which turns into (0, 2) and puts it at (5, 7).
        const b2Vec2 q = b->GetPosition() - p0;
        compat::setTransform(*b, p1 + b2Vec2(c * q.x - s * q.y, s * q.x + c * q.y), d + b->GetAngle());
    }
}

}  // namespace engine::hydra::box2d
