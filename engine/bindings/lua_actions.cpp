// The action classes. Scripts build action trees with the constructors and hand
// them to a container or an actor with "addAction", which takes the action over.
// Actions are bound without the cast family. A script reference to an action that
// the engine has since deleted raises "attempt to use a destroyed ...".
#include "engine/bindings/lua_actions.h"

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/scene/action.h"
#include "engine/scene/interp_action.h"

namespace engine {
namespace {

using namespace actions;
using Type = InterpAction::InterpType;
using qvlb::New;

// Small factory functions create the actions and return them wrapped in New, and the registration
// function binds them as constructors of the script classes. Most interpolating actions share one
// template that takes a duration, an easing type and a target value; actions with other arguments
// have their own factory. Adding an action to a container is written by hand against the Lua
// stack, because ownership moves from the script to the container there. A static initializer at
// the end hands the registration function to the area table, so nothing is bound until that
// function is called with a Lua state.
template <class A, class V>
New<A> makeInterp(float duration, Type type, V value) {
    return {new A(duration, type, value)};
}

New<SequenceAction> makeSequence() { return {new SequenceAction}; }
New<LoopAction> makeLoop() { return {new LoopAction}; }
New<FiniteLoopAction> makeFiniteLoop(int passes) { return {new FiniteLoopAction(passes)}; }
New<SplitAction> makeSplit() { return {new SplitAction}; }
// Scripts give one number, used for both components: 2 becomes {2, 2}.
New<WorldSizeAction> makeWorldSize(float duration, Type type, float size) {
    return {new WorldSizeAction(duration, type, {size, size})};
}
New<LuaAlphaAction> makeLuaAlpha(float duration, qvlb::Ref onStart, qvlb::Function onUpdate) {
    return {new LuaAlphaAction(duration, std::move(onStart), std::move(onUpdate))};
}
New<UVAction> makeUV(float duration, Type type) { return {new UVAction(duration, type)}; }
New<SleepAction> makeSleep(float duration) { return {new SleepAction(duration)}; }
New<DestroyAction> makeDestroy(float delay) { return {new DestroyAction(delay)}; }
New<LuaAction> makeLua(float delay, qvlb::Function f) { return {new LuaAction(delay, std::move(f))}; }
// Overload of the factory above for scripts that pass an argument table; both are bound to the
// same class as alternative constructors.
New<LuaAction> makeLuaWithArguments(float delay, qvlb::Function f, qvlb::Table arguments) {
    return {new LuaAction(delay, std::move(f), std::move(arguments))};
}
New<WaitFrameAction> makeWaitOne() { return {new WaitFrameAction}; }
New<WaitFrameAction> makeWait(int frames) { return {new WaitFrameAction(frames)}; }

void clearActions(ContainerAction* container) { container->clear(); }
// The count goes to scripts as a float, which is exact up to 16777216.
float numActions(const ContainerAction* container) { return static_cast<float>(container->getNumActions()); }

// Refused before the script lets go of the action, so a refused action stays the
// script's and is never owned twice.
int containerAddAction(lua_State* L) {
    // Both arguments are tested before either is fetched, so a wrong type ends in an argument
    // error with nothing changed. Index 1 is the container the method is called on, index 2 the
    // action.
    if (!qvlb::Arg<ContainerAction*>::test(L, 1)) return qvlb::argError(L, 1, qvlb::expectedText<ContainerAction*>());
    if (!qvlb::Arg<Action*>::test(L, 2)) return qvlb::argError(L, 2, qvlb::expectedText<Action*>());
    ContainerAction* container = qvlb::Arg<ContainerAction*>::get(L, 1);
    Action* action = qvlb::Arg<Action*>::get(L, 2);
    // refuseAction raises a Lua error and does not come back, so a refused action never reaches
    // the transfer below.
    if (const char* reason = container->refusalFor(action)) return refuseAction(L, 2, reason);
    // Taken first: a release that fails for memory then leaves it the container's.
    container->addAction(action);
    qvlb::releaseObject(L, 2);
    // Cuts off surplus arguments so that the action is on top as the single result: a call with
    // the action and a 5 after it still answers the action.
    lua_settop(L, 2);
    return 1;
}

// For a class bound without a base. Naming one template argument selects this overload, naming two
// selects the next, since Base cannot be deduced from the parameters.
template <class A>
qvlb::ClassDecl<A> bindAction(const qvlb::Table& globals, const char* name) {
    return qvlb::bindPlainClass<A>(globals, name);
}

template <class A, class Base>
qvlb::ClassDecl<A> bindAction(const qvlb::Table& globals, const char* name) {
    return qvlb::bindPlainClass<A, Base>(globals, name);
}

// A template because it serves two declarations of different types, InterpAction and
// WaitFrameAction.
template <class D>
void interpConstants(D& decl) {
    decl.constant("Lerp", InterpAction::Lerp)
        .constant("Smooth", InterpAction::Smooth)
        .constant("Ramp", InterpAction::Ramp)
        .constant("Fall", InterpAction::Fall);
}

}  // namespace

// Formats the refusal in the shape of Lua's own argument errors, with the reason in parentheses.
// luaL_error never returns; the return statement only lets callers write "return
// refuseAction(...)".
int refuseAction(lua_State* L, int argument, const char* reason) {
    return luaL_error(L, "bad argument %d to '%s' (%s)", argument, qvlb::currentFunctionName(L), reason);
}

// Each base is bound before the classes that name it, so a new class belongs below its base.
// Action, ContainerAction, TimedAction and InterpAction get no constructor here: scripts meet them
// only as bases.
void registerActionLuaBindings(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    bindAction<Action>(g, "Action");
    // addAction is a raw method because it has to release the script's hold on the value at a
    // stack index, which a function taking plain typed arguments never sees.
    bindAction<ContainerAction, Action>(g, "ContainerAction")
        .rawMethod("addAction", &containerAddAction, "(action): the container takes the action over; answers it")
        .method<&clearActions>("clearActions")
        .property<&numActions>("num_actions");
    bindAction<SequenceAction, ContainerAction>(g, "SequenceAction").constructor<&makeSequence>();
    bindAction<LoopAction, ContainerAction>(g, "LoopAction").constructor<&makeLoop>();
    bindAction<FiniteLoopAction, ContainerAction>(g, "FiniteLoopAction").constructor<&makeFiniteLoop>();
    bindAction<SplitAction, ContainerAction>(g, "SplitAction").constructor<&makeSplit>();
    bindAction<TimedAction, Action>(g, "TimedAction");
    // Kept in a variable because interpConstants takes a non-const reference, which cannot bind to
    // the temporary that bindAction returns.
    auto interp = bindAction<InterpAction, TimedAction>(g, "InterpAction");
    interpConstants(interp);

    using V3 = Vector3<float>;
    // The second template argument sets the type of the script's third constructor argument. It
    // must be spelled out, as nothing can be deduced when only the function's address is taken.
    bindAction<ScaleAction, InterpAction>(g, "ScaleAction").constructor<&makeInterp<ScaleAction, V3>>();
    bindAction<ScaleOffsetAction, InterpAction>(g, "ScaleOffsetAction")
        .constructor<&makeInterp<ScaleOffsetAction, V3>>();
    bindAction<MoveAction, InterpAction>(g, "MoveAction").constructor<&makeInterp<MoveAction, V3>>();
    bindAction<MoveOffsetAction, InterpAction>(g, "MoveOffsetAction").constructor<&makeInterp<MoveOffsetAction, V3>>();
    bindAction<RotateAction, InterpAction>(g, "RotateAction").constructor<&makeInterp<RotateAction, V3>>();
    bindAction<RotateOffsetAction, InterpAction>(g, "RotateOffsetAction")
        .constructor<&makeInterp<RotateOffsetAction, V3>>();
    bindAction<ColorAction, InterpAction>(g, "ColorAction").constructor<&makeInterp<ColorAction, Color<float>>>();
    // The one offset class here whose value type differs from its absolute partner's: ColorOffset
    // instead of Color. The vector and float pairs share one type.
    bindAction<ColorOffsetAction, InterpAction>(g, "ColorOffsetAction")
        .constructor<&makeInterp<ColorOffsetAction, ColorOffset<float>>>();
    bindAction<AlphaAction, InterpAction>(g, "AlphaAction").constructor<&makeInterp<AlphaAction, float>>();
    bindAction<AlphaOffsetAction, InterpAction>(g, "AlphaOffsetAction")
        .constructor<&makeInterp<AlphaOffsetAction, float>>();
    bindAction<DeltaTimeAction, InterpAction>(g, "DeltaTimeAction").constructor<&makeInterp<DeltaTimeAction, float>>();
    bindAction<WorldSizeAction, InterpAction>(g, "WorldSizeAction").constructor<&makeWorldSize>();
    bindAction<ZoomFactorAction, InterpAction>(g, "ZoomFactorAction")
        .constructor<&makeInterp<ZoomFactorAction, float>>();
    bindAction<ZoomFactorOffsetAction, InterpAction>(g, "ZoomFactorOffsetAction")
        .constructor<&makeInterp<ZoomFactorOffsetAction, float>>();
    bindAction<LuaAlphaAction, InterpAction>(g, "LuaAlphaAction").constructor<&makeLuaAlpha>();
    // The constructor takes no target value; scale, location and rotation are set afterwards
    // through the three methods.
    bindAction<UVAction, InterpAction>(g, "UVAction")
        .constructor<&makeUV>()
        .method<&UVAction::setScale>("setScale")
        .method<&UVAction::setLocation>("setLocation")
        .method<&UVAction::setRotation>("setRotation");

    bindAction<SleepAction, TimedAction>(g, "SleepAction").constructor<&makeSleep>();
    bindAction<DestroyAction, TimedAction>(g, "DestroyAction").constructor<&makeDestroy>();
    // Two constructors: delay and function, or the same followed by an argument table.
    bindAction<LuaAction, TimedAction>(g, "LuaAction").constructor<&makeLua, &makeLuaWithArguments>();
    // Its script base is "InterpAction", so it carries the easing constants too.
    auto wait = bindAction<WaitFrameAction, InterpAction>(g, "WaitFrameAction");
    // Called with no argument, the frame count is WaitFrameAction's own default. Neither form
    // takes the duration and easing type of the other InterpAction classes.
    wait.constructor<&makeWaitOne, &makeWait>();
    interpConstants(wait);
}

namespace {
// The comma expression makes the call and then yields true, giving the constant a value to hold.
// It runs during static initialization, so setLuaAreaRegistration must not depend on anything main
// sets up.
const bool s_hook = (setLuaAreaRegistration(LuaArea::Actions, &registerActionLuaBindings), true);
}  // namespace

}  // namespace engine
