// The skeleton group: "SkeletonComponentSystem", "SkeletonComponent",
// "SkeletonAttachmentComponent", "SkeletonRagdollComponent",
// "SkeletonRenderComponent", "SkeletonLuaBehavior" and the three animation
// messages. Messages reach scripts read-only for the length of one callback;
// positions and offsets are copies.
#include "engine/world/bindings/lua_world.h"
#include "engine/world/skeleton/skeleton_component.h"
#include "engine/world/skeleton/skeleton_render.h"

namespace engine::hydra {
namespace {

using V3 = Vector3<float>;
using SC = SkeletonComponent;
using SA = SkeletonAttachmentComponent;

// Each of the four play wrappers hands on just the arguments the script gave, so the values of
// those left out come from SkeletonComponent::play and not from this file.
bool play1(SC* c, std::string name) { return c->play(name); }
// A loop count as given: below 0, however little, plays once as -1 does (-0.5 is
// not 0, which plays for ever), and a fraction is cut with a line, 0.5 being 0.
int loopCount(const qvlb::Given<int>& loops) {
    // The sign is tested on the number as given, since the whole part of -0.5 would already read
    // as 0. Returning here also skips the line about a cut: -2.7 becomes -1 silently, while 2.7 is
    // reported and becomes 2.
    if (loops.value < 0) return -1;
    qvlb::sayCut("play", loops, "loops");
    return loops.whole;
}
bool play2(SC* c, std::string name, qvlb::Given<int> loops) { return c->play(name, loopCount(loops)); }
bool play3(SC* c, std::string name, qvlb::Given<int> loops, float speed) {
    return c->play(name, loopCount(loops), speed);
}
bool play4(SC* c, std::string name, qvlb::Given<int> loops, float speed, float weight) {
    return c->play(name, loopCount(loops), speed, weight);
}
void stop(SC* c, std::string name) { c->stop(name); }
bool isPlaying(const SC* c, std::string name) { return c->isPlaying(name); }
int boneIndex(const SC* c, std::string name) { return c->getBoneIndex(name); }
V3 bonePosition(const SC* c, int bone) { return c->getBoneWorldPosition(bone); }
float clock(const SC* c) { return c->getClock(); }
int boneCount(const SC* c) { return c->getBoneCount(); }

// The handle goes on unresolved; setTarget looks at the object behind it, and its false reaches
// the script as the result. The type of bone picks the overload, here by name and below by index.
bool targetByName(SA* a, const GameObjectHandle* target, std::string bone, V3 offset) {
    return a->setTarget(*target, bone, offset);
}
bool targetByIndex(SA* a, const GameObjectHandle* target, int bone, V3 offset) {
    return a->setTarget(*target, bone, offset);
}
// The bone is an optional, and -1 stands for an empty one so that scripts always read a number;
// bone 0 stays distinct from unset. With no setter bound, scripts change it through setTarget.
int attachedBone(const SA* a) { return a->bone.value_or(-1); }
V3 offset(const SA* a) { return a->offset; }
// Writes the field alone, so the target and bone chosen by setTarget stay as they are.
void setOffset(SA* a, V3 v) { a->offset = v; }

void setTexture(SkeletonRenderComponent* c, std::string uri) { c->setTexture(URI(uri)); }

// One getter for the three message classes, each instantiated by name below. It returns a copy of
// the string, which a script may keep after the message itself has expired.
template <class M>
std::string animationName(const M* m) {
    return m->animationName;
}
std::string eventText(const SkeletonComponent_onAnimationEvent* m) { return m->text; }

// Runs for each Lua state as the last slot of registerHydraLuaBindings, so the bases named here,
// such as Component and Message, are bound by the groups before it.
void registerSkeletons(lua_State* L) {
    bindReflectedClass<SkeletonComponentSystem, ComponentSystem>(L, "SkeletonComponentSystem");
    bindReflectedClass<SC, Component>(L, "SkeletonComponent")
        .method<&play1, &play2, &play3, &play4>(
            "play", "(name [, loops = 0 for ever [, speed = 1 [, weight = 1]]]): false for an unknown name")
        .method<&stop>("stop", "(name): stops every control of that animation")
        .method<&SC::stopAll>("stopAll")
        .method<&isPlaying>("isPlaying")
        .method<&boneIndex>("getBoneIndex", "(name): -1 for a name the skeleton lacks")
        .method<&bonePosition>("getBoneWorldPosition", "(index): in the skeleton's own space")
        .property<&clock>("clock", "seconds of the skeleton's own clock")
        .property<&boneCount>("bone_count");
    bindReflectedClass<SA, Component>(L, "SkeletonAttachmentComponent")
        .method<&targetByName, &targetByIndex>(
            "setTarget", "(object, bone name or index, v3f offset): false when the object has no skeleton")
        .property<&attachedBone>("bone", "-1 while unset")
        .property<&offset, &setOffset>("offset");
    // Adds no members of its own: scripts get what Component offers, under the class's own name.
    bindReflectedClass<SkeletonRagdollComponent, Component>(L, "SkeletonRagdollComponent");
    bindReflectedClass<SkeletonRenderComponent, RenderComponent>(L, "SkeletonRenderComponent")
        .method<&setTexture>("setTexture", "(uri): the texture of every sub-mesh");
    bindReflectedClass<SkeletonLuaBehavior, Behavior>(L, "SkeletonLuaBehavior");
    // The message properties have getters only, in keeping with messages being lent to scripts
    // read-only.
    bindReflectedClass<SkeletonComponent_onAnimationStarted, Message>(L, "SkeletonComponent_onAnimationStarted")
        .property<&animationName<SkeletonComponent_onAnimationStarted>>("animation_name");
    bindReflectedClass<SkeletonComponent_onAnimationStopped, Message>(L, "SkeletonComponent_onAnimationStopped")
        .property<&animationName<SkeletonComponent_onAnimationStopped>>("animation_name");
    bindReflectedClass<SkeletonComponent_onAnimationEvent, Message>(L, "SkeletonComponent_onAnimationEvent")
        .property<&animationName<SkeletonComponent_onAnimationEvent>>("animation_name")
        .property<&eventText>("text");
}

// The comma expression exists for its call, which fills the slot during static initialisation.
// Only the function's address is stored, so no Lua state is needed yet, and the enum value, not
// the order in which files initialise, fixes when the group is bound.
const bool s_hook = (setHydraLuaRegistration(HydraLuaGroup::Skeletons, &registerSkeletons), true);

}  // namespace
}  // namespace engine::hydra
