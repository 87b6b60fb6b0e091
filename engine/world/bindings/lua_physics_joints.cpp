// The physics group's joints and ragdolls: Box2DComponentSystem "createJoint",
// "Joint" (a handle copy the script owns: "valid", "requestDestroy", "on_broken"),
// "JointBroke", "RagdollComponent" and "Box2DSkeletonRagdollComponent" ("addBone",
// "bone_count"). A joint table names its kind and its two bodies, each a game
// object (its main body) or a BodyHandle; a bad field raises naming it and makes
// nothing.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/bindings/lua_table_fields.h"
#include "engine/world/bindings/lua_world.h"
#include "engine/world/physics/box2d_component_system.h"
#include "engine/world/physics/ragdoll_component.h"
#include "engine/world/skeleton/skeleton_component.h"

namespace engine::hydra {
namespace {

using namespace box2d;
using V2 = Vector2<float>;
using Type = JointDef::Type;

// Builds the one message shape the bindings here throw: bad("createJoint", 2, "second: table
// expected") gives "bad argument 2 to 'createJoint' (second: table expected)". Argument numbers
// count the object itself as 1, so a joint table is argument 2. As it never returns, callers need
// no return after it.
[[noreturn]] void bad(const char* function, int argument, const std::string& what) {
    throw std::invalid_argument("bad argument " + std::to_string(argument) + " to '" + function + "' (" + what + ")");
}

// Reads the fields of one joint table; errors name "<prefix><field>".
class JointReader {
public:
    // Keeps references to the system and the table, so both must outlive the reader; createJoint
    // uses it only as a temporary. The prefix is put before each field name, so an axis error in
    // the second table reads "second.axis".
    JointReader(Box2DComponentSystem& system, const qvlb::Table& table, std::string prefix)
        : system(system), t(table), prefix(std::move(prefix)) {}

    // Reads the kind first, because the defaults and several fields depend on it, then lets the
    // optional readers overwrite what the definition already holds. An absent optional field
    // therefore keeps its default, and a bad one throws before the system is asked for a joint.
    JointDef read() {
        JointDef d;
        std::string type;
        if (!qvlb::tryGetString(t, "type", type)) fail("type", "joint type expected");
        static const std::pair<const char*, Type> kinds[] = {
            {"revolute", Type::Revolute}, {"prismatic", Type::Prismatic}, {"distance", Type::Distance},
            {"weld", Type::Weld},         {"wheel", Type::Wheel},         {"rope", Type::Rope},
            {"mouse", Type::Mouse}};
        bool known = false;
        for (const auto& [name, kind] : kinds) {
            if (type == name) {
                d.type = kind;
                known = true;
            }
        }
        if (!known)
            fail("type",
                 "\"revolute\", \"prismatic\", \"distance\", \"weld\", \"wheel\", \"rope\" or \"mouse\" "
                 "expected, got \"" +
                     type + "\"");
        d.a = body("a");
        d.b = body("b");
        // Compares the bodies behind the handles, so naming one body as an object and again as a
        // BodyHandle is still caught. Both handles are known to be filled here, since body()
        // throws otherwise.
        if (d.a.getBody() == d.b.getBody()) fail("b", "a body other than a's expected");
        // The older library's defaults for the soft kinds that had them.
        if (d.type == Type::Mouse) d.frequencyHz = 5, d.dampingRatio = 0.7f;
        // These defaults must come before frequency_hz and damping_ratio are read below:
        // nonNegative leaves its output alone when the field is absent, so a wheel without
        // frequency_hz keeps 2 while one giving 4 gets 4.
        if (d.type == Type::Wheel) d.frequencyHz = 2, d.dampingRatio = 0.7f;
        vector("anchor", d.anchor);
        vector("anchor_a", d.anchorA);
        vector("anchor_b", d.anchorB);
        vector("axis", d.axis);
        vector("target", d.target);
        // Needs b resolved already. Without a target the mouse joint starts aimed at where b is
        // now.
        if (d.type == Type::Mouse && !qvlb::has(t, "target")) d.target = d.b.getPosition();
        if (d.type == Type::Revolute) {
            // The single | is deliberate: || would skip upper_angle whenever lower_angle is
            // present. Either field alone turns the limit on, and the other bound then keeps the
            // value JointDef gave it.
            d.enableLimit = number("lower_angle", d.lower) | number("upper_angle", d.upper);
            // Same rule as the limit: either field enables the motor, so max_motor_torque alone
            // does so with the default speed.
            d.enableMotor = number("motor_speed", d.motorSpeed) | nonNegative("max_motor_torque", d.maxMotorTorque);
        } else if (d.type == Type::Prismatic) {
            d.enableLimit = number("lower", d.lower) | number("upper", d.upper);
        }
        // Equal bounds pass, for example lower 1 and upper 1. The check also covers a bound the
        // script left out, using its default, and is skipped when no limit was asked for.
        if (d.enableLimit && d.lower > d.upper)
            fail(d.type == Type::Revolute ? "upper_angle" : "upper", "a limit >= the lower one expected");
        nonNegative("length", d.length);
        nonNegative("frequency_hz", d.frequencyHz);
        nonNegative("damping_ratio", d.dampingRatio);
        nonNegative("max_force", d.maxForce);
        // Without max_length the rope's length is the distance between the two anchor values, so
        // the anchors must be read before this: (0, 0) and (3, 4) give 5. An explicit 0 counts as
        // present and is kept.
        if (d.type == Type::Rope && !nonNegative("max_length", d.maxLength))
            d.maxLength = std::hypot(d.anchorB.x - d.anchorA.x, d.anchorB.y - d.anchorA.y);
        // Tested on the final value, so an explicit (0, 0) is refused for the two kinds listed,
        // while the other kinds may carry any finite axis.
        if ((d.type == Type::Prismatic || d.type == Type::Wheel) && d.axis.x == 0 && d.axis.y == 0)
            fail("axis", "a non-zero v2f expected");
        if (qvlb::has(t, "collide_connected") && !qvlb::tryGetBool(t, "collide_connected", d.collideConnected))
            fail("collide_connected", "boolean expected");
        // Presence is remembered separately from the value, so an explicit 0 stays 0 and only an
        // absent field becomes infinity, a threshold no finite load exceeds. A script cannot pass
        // infinity itself, because number() refuses it; it leaves the field out instead.
        const bool force = nonNegative("break_force", d.breakForce);
        const bool torque = nonNegative("break_torque", d.breakTorque);
        if (!force) d.breakForce = std::numeric_limits<float>::infinity();
        if (!torque) d.breakTorque = std::numeric_limits<float>::infinity();
        return d;
    }

    [[noreturn]] void fail(const char* field, const std::string& what) const {
        bad("createJoint", 2, prefix + field + ": " + what);
    }

private:
    // The result tells whether the field was present, not whether it was valid: an invalid one
    // throws. Callers use it to switch on limits and motors or to fill in defaults.
    bool number(const char* field, float& out) const {
        if (!qvlb::has(t, field)) return false;
        if (!qvlb::tryGetFloat(t, field, out) || !std::isfinite(out)) fail(field, "finite number expected");
        return true;
    }
    // Relies on number() having refused NaN, which would slip through the test below because NaN <
    // 0 is false.
    bool nonNegative(const char* field, float& out) const {
        if (!number(field, out)) return false;
        if (out < 0) fail(field, "a number >= 0 expected");
        return true;
    }
    void vector(const char* field, V2& out) const {
        if (!qvlb::has(t, field)) return;
        if (!qvlb::tryGetVector2(t, field, out) || !std::isfinite(out.x) || !std::isfinite(out.y))
            fail(field, "finite v2f expected");
    }
    // A game object (its main body) or a body handle, of this system's world.
    BodyHandle body(const char* field) const {
        // Two values go on the Lua stack here, the table and its field, and each way out must pop
        // both before throwing or returning.
        lua_State* L = t.L;
        t.push(L);
        lua_getfield(L, -1, field);
        BodyHandle handle;
        const char* problem = nullptr;
        if (qvlb::isObjectOf(L, -1, &qvlb::classRecord<BodyHandle>)) {
            // Copies the handle out of the script's object, so it stays usable after the value is
            // popped.
            handle = *static_cast<BodyHandle*>(qvlb::toObject(L, -1));
            if (!handle) problem = "a destroyed body handle";
        } else if (qvlb::isObjectOf(L, -1, &qvlb::classRecord<GameObjectHandle>)) {
            // Both the object and its component can be null, so each step is guarded and the first
            // failure picks the message.
            GameObject* object = static_cast<GameObjectHandle*>(qvlb::toObject(L, -1))->get();
            auto* physics = object ? object->getComponent<BasicPhysicsComponent>() : nullptr;
            if (!object)
                problem = "a destroyed game object";
            else if (!physics || !physics->body)
                problem = "a game object without a physics body";
            else
                handle = physics->body;
        } else {
            problem = nullptr;
            // The type name is taken before the pop, while the value is still at the top of the
            // stack. A missing field arrives here too, as nil.
            const std::string got = qvlb::typeNameAt(L, -1);
            lua_pop(L, 2);
            fail(field, "GameObjectHandle or BodyHandle expected, got " + got);
        }
        // Problems are only noted above and thrown after this pop, which keeps the stack balanced
        // on the error path.
        lua_pop(L, 2);
        if (problem) fail(field, problem);
        // Last check, for a live body that belongs to another physics system: joining it to one of
        // this system's bodies would tie two worlds together.
        const PhysicsComponent* component = handle.getComponent();
        if (!component || component->getSystem() != &system) fail(field, "a body of this physics world expected");
        return handle;
    }

    Box2DComponentSystem& system;
    const qvlb::Table& t;
    std::string prefix;
};

// Both tables are read in full before the system is called, so an error in "second" leaves no
// half-made pair. The second definition is passed as a pointer, null when the script gave none.
qvlb::New<Joint> createJoint(Box2DComponentSystem* system, qvlb::Table table) {
    JointDef first = JointReader(*system, table, "").read();
    qvlb::Table secondTable;
    JointDef second;
    const bool hasSecond = qvlb::has(table, "second");
    if (hasSecond) {
        if (!table.tryGetTable(secondTable, "second")) bad("createJoint", 2, "second: table expected");
        second = JointReader(*system, secondTable, "second.").read();
    }
    // What is left (a locked world) is refused natively with its log line.
    return {new Joint(system->createJoint(first, hasSecond ? &second : nullptr))};
}
uint32_t jointCount(const Box2DComponentSystem* s) { return s->getJointCount(); }
uint32_t brokenJointCount(const Box2DComponentSystem* s) { return s->getBrokenJointCount(); }

// --- Joint ------------------------------------------------------------------------------

// The script's function in the record's signal, called with a handle of its own.
struct LuaBrokenCallback {
    qvlb::Function function;
    void operator()(const Joint& joint) const {
        // An empty function has no Lua state, and the call is then skipped.
        lua_State* L = function.L;
        if (!L) return;
        // The function goes first and its argument after it, as a Lua call expects; the 1 passed
        // to pcall counts that argument. The handle is a new copy, so the script may keep it after
        // the callback.
        function.push(L);
        qvlb::Result<qvlb::New<Joint>>::push(L, {new Joint(joint)});
        function.pcall(1);
    }
};

bool jointValid(const Joint* j) { return static_cast<bool>(*j); }
void requestDestroy(const Joint* j) { j->requestDestroy(); }
// Returns the script's own function only when the signal holds a LuaBrokenCallback. With no
// record, or a callable of another type connected, it answers an empty function.
qvlb::Function onBroken(const Joint* j) {
    JointRecord* record = j->getRecord();
    const auto* lua = record ? record->broken.target<LuaBrokenCallback>() : nullptr;
    return lua ? lua->function : qvlb::Function();
}
// Nothing through an emptied handle: the record is gone.
void setOnBroken(Joint* j, qvlb::Function function) {
    // The callback is stored in the joint's record, not in this handle, so it does not depend on
    // the script keeping the handle.
    JointRecord* record = j->getRecord();
    if (!record) return;
    if (function.empty())
        record->broken.clear();
    else
        record->broken.connect(LuaBrokenCallback{std::move(function)});
}

qvlb::New<Joint> brokeJoint(const JointBroke* m) { return {new Joint(m->joint)}; }

// --- Ragdolls ---------------------------------------------------------------------------

using Ragdoll = Box2DSkeletonRagdollComponent;

// Shared end of both addBone forms. The body is checked first, so when both arguments are bad the
// error names argument 3. With 20 bones, 0 to 19 pass; "shown" is what the script wrote, so an
// unknown name is reported as text rather than as -1.
void bindBone(Ragdoll* r, int bone, const BodyHandle& body, const std::string& shown) {
    if (!body) bad("addBone", 3, "a destroyed body handle");
    const int count = r->getSkeletonBoneCount();
    if (bone < 0 || bone >= count)
        bad("addBone", 2, "a bone of the skeleton (" + std::to_string(count) + " bones) expected, got " + shown);
    r->addBone(bone, body);
}
void addBoneByIndex(Ragdoll* r, int bone, qvlb::ConstRef<BodyHandle> body) {
    bindBone(r, bone, *body, std::to_string(bone));
}
// Without an owner or a skeleton the index becomes -1, which bindBone's range check turns into the
// error.
void addBoneByName(Ragdoll* r, std::string name, qvlb::ConstRef<BodyHandle> body) {
    GameObject* owner = r->getOwner();
    auto* skeleton = owner ? owner->getComponent<SkeletonComponent>() : nullptr;
    bindBone(r, skeleton ? skeleton->getBoneIndex(name) : -1, *body, "\"" + name + "\"");
}
// Counts the bindings made so far, not the skeleton's bones that bindBone checks against.
int boneCount(const Ragdoll* r) { return static_cast<int>(r->bones.size()); }
bool registered(const RagdollComponent* r) { return r->isRegistered(); }

}  // namespace

// RagdollComponent is bound before the class that names it as its base. Joint gets no constructor
// here: scripts receive joints from createJoint, on_broken or a JointBroke message.
void registerPhysicsJoints(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    qvlb::bindPlainClass<Box2DComponentSystem>(g, "Box2DComponentSystem")
        .method<&createJoint>("createJoint",
                              "{type = \"revolute\"|\"prismatic\"|\"distance\"|\"weld\"|\"wheel\"|\"rope\"|\"mouse\", "
                              "a = object or BodyHandle, b = ..., fields of the kind, break_force, break_torque, "
                              "second = {...}}: a Joint")
        .property<&jointCount>("joint_count")
        .property<&brokenJointCount>("broken_joint_count");
    qvlb::bindPlainClass<Joint>(g, "Joint")
        .property<&jointValid>("valid", "false once broken or asked to go, and after")
        .method<&requestDestroy>("requestDestroy", "the joint goes at the end of this fixed step")
        .property<&onBroken, &setOnBroken>("on_broken", "function(joint), called once when the joint breaks");
    bindReflectedClass<JointBroke, Message>(L, "JointBroke").property<&brokeJoint>("joint");
    bindReflectedClass<RagdollComponent, Component>(L, "RagdollComponent")
        .property<&registered>("registered", "true while its physics system updates it");
    bindReflectedClass<Ragdoll, RagdollComponent>(L, "Box2DSkeletonRagdollComponent")
        .method<&addBoneByIndex, &addBoneByName>("addBone",
                                                 "(bone index or name, BodyHandle): the bone follows the body")
        .property<&boneCount>("bone_count", "bindings made");
}

}  // namespace engine::hydra
