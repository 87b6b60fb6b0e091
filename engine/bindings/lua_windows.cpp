// Windows, the anchor actions, the root window and the controls. A window's six
// callbacks are plain functions stored in it (not looked up by name); a callback
// cannot be cleared from a script. Flags set between a constructor and "spawn" are
// overwritten by the window's initialisation.
#include "engine/bindings/lua_windows.h"

#include <array>
#include <cstdint>

#include "engine/bindings/lua_conventions.h"
#include "engine/scene/camera.h"
#include "engine/ui/anchor_actions.h"
#include "engine/ui/control.h"
#include "engine/ui/root_window.h"
#include "engine/ui/window.h"

namespace engine {
namespace {

using qvlb::New;
using Type = actions::InterpAction::InterpType;

// Indexed by WindowFamilySlot. The empty braces leave each entry unset until
// setWindowFamilyRegistration stores one, and fillSlot tests for that.
std::array<LuaRegistration, size_t(WindowFamilySlot::Count)> s_slots{};

// An empty slot is skipped without an error: that widget's class is then not bound here and the
// rest of the family still binds in its usual order.
void fillSlot(WindowFamilySlot slot, lua_State* L) {
    if (LuaRegistration registration = s_slots[size_t(slot)]) registration(L);
}

// Factories behind the script constructors. Each allocates a fresh object and hands the raw
// pointer over in New; nothing here keeps or deletes it.
New<Window> makeWindow() { return {new Window}; }
New<RootWindow> makeRootWindow() { return {new RootWindow}; }
New<Button> makeButton() { return {new Button}; }
New<ProgressBar> makeProgressBar() { return {new ProgressBar}; }
New<actions::MoveAnchorAction> makeMoveAnchor(float duration, Type type, Vector3<float> target) {
    return {new actions::MoveAnchorAction(duration, type, target)};
}
New<actions::MoveAnchorOffsetAction> makeMoveAnchorOffset(float duration, Type type, Vector3<float> delta) {
    return {new actions::MoveAnchorOffsetAction(duration, type, delta)};
}
New<actions::ChangeAnchorAction> makeChangeAnchor(float duration, Type type, Window::Anchor local,
                                                  Window::Anchor owner) {
    return {new actions::ChangeAnchorAction(duration, type, local, owner)};
}
// Differs from makeChangeAnchor by a fifth argument, the offset. Both are bound as constructors of
// "ChangeAnchorAction", so a script may leave the offset out.
New<actions::ChangeAnchorAction> makeChangeAnchorWithOffset(float duration, Type type, Window::Anchor local,
                                                            Window::Anchor owner, Vector3<float> offset) {
    return {new actions::ChangeAnchorAction(duration, type, local, owner, offset)};
}

// Fetches argument 1 for the anchor accessors. With writable false a const window passes too, yet
// the result is still a plain Window*, so such a caller must hold it as const, as getAnchor does.
// The read after a failed test relies on argError raising and not returning.
Window* checkWindow(lua_State* L, bool writable) {
    const bool ok = writable ? qvlb::Arg<Window*>::test(L, 1) : qvlb::Arg<const Window*>::test(L, 1);
    if (!ok) qvlb::argError(L, 1, writable ? qvlb::expectedText<Window*>() : qvlb::expectedText<const Window*>());
    return qvlb::Arg<Window*>::get(L, 1);
}

// The number on top of the stack, truncated; false for any other value or one
// outside the anchor's 32 bits.
bool anchorField(lua_State* L, Window::Anchor& out) {
    // Tests the type itself, so a numeric string such as "4" is refused instead of converted.
    if (lua_type(L, -1) != LUA_TNUMBER) return false;
    int64_t value = 0;
    // A refused value leaves out untouched; setAnchor counts on this to keep the default.
    if (!qvlb::toInteger(L, -1, INT32_MIN, INT32_MAX, value)) return false;
    out = static_cast<Window::Anchor>(value);
    return true;
}

// Named keys win over array entries 1, 2 and 3; values of other kinds are skipped.
int setAnchor(lua_State* L) {
    Window* window = checkWindow(L, true);
    if (lua_type(L, 2) != LUA_TTABLE) return qvlb::argError(L, 2, qvlb::expectedText<qvlb::Table>());
    // Starts from a default AnchorInfo, not from the window's present one. Assigning {
    // local_anchor = 4 } therefore also puts owner_anchor and offset back to their defaults.
    Window::AnchorInfo info;
    // Each lookup pushes one value and pops it before the next, so the table stays at index 2 and
    // the stack ends as it began. With { local_anchor = "x", 4 } the named value is no number, so
    // entry 1 is read and gives 4; with { local_anchor = 0, 4 } the named 0 wins.
    auto readAnchor = [&](const char* key, int entry, Window::Anchor& out) {
        lua_getfield(L, 2, key);
        const bool found = anchorField(L, out);
        lua_pop(L, 1);
        if (found) return;
        lua_rawgeti(L, 2, entry);
        // The result is dropped on purpose: when neither the key nor the entry holds a usable
        // number, the field keeps its default.
        anchorField(L, out);
        lua_pop(L, 1);
    };
    readAnchor("local_anchor", 1, info.local_anchor);
    readAnchor("owner_anchor", 2, info.owner_anchor);
    auto readOffset = [&]() {
        // The class check must come before the static_cast, which would otherwise read an
        // unrelated object as a vector. The vector is copied into info, so no pointer into the
        // script's object is kept.
        if (!qvlb::isObjectOf(L, -1, &qvlb::classRecord<Vector3<float>>)) return false;
        info.offset = *static_cast<Vector3<float>*>(qvlb::toObject(L, -1));
        return true;
    };
    lua_getfield(L, 2, "offset");
    const bool named = readOffset();
    lua_pop(L, 1);
    if (!named) {
        lua_rawgeti(L, 2, 3);
        readOffset();
        lua_pop(L, 1);
    }
    // The window is changed once, after all the reads; an error raised by a lookup, for example
    // from an __index function, leaves its anchor as it was.
    window->setAnchor(info);
    return 0;
}

int getAnchor(lua_State* L) {
    const Window* window = checkWindow(L, false);
    const Window::AnchorInfo& info = window->getAnchor();
    // Builds a new table on each read. Writing window.anchor.local_anchor = 4 changes only that
    // table; a script has to assign the whole table back to move the window.
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, info.local_anchor);
    lua_setfield(L, -2, "local_anchor");
    lua_pushnumber(L, info.owner_anchor);
    lua_setfield(L, -2, "owner_anchor");
    qvlb::pushValueType(L, info.offset);
    lua_setfield(L, -2, "offset");
    return 1;
}

// The flag is a plain field, so these two functions give it the getter and setter pair that
// property takes.
bool getBlocksInput(const Window* window) { return window->blocks_input_to_children; }
void setBlocksInput(Window* window, bool on) { window->blocks_input_to_children = on; }

void bindWindow(const qvlb::Table& g) {
    auto window = qvlb::bindReflectedClass<Window, SpriteActor>(g, "Window");
    if (!window.bound()) return;
    window.constructor<&makeWindow>()
        .property<&Window::getOnEnter, &Window::setOnEnter>("on_enter")
        .property<&Window::getOnHover, &Window::setOnHover>("on_hover")
        .property<&Window::getOnExit, &Window::setOnExit>("on_exit")
        .property<&Window::getOnRelease, &Window::setOnRelease>("on_release")
        .property<&Window::getOnDrag, &Window::setOnDrag>("on_drag")
        .property<&Window::getOnDragEnd, &Window::setOnDragEnd>("on_drag_end")
        .property<&Window::isDraggable, &Window::setDraggable>("draggable")
        .property<&Window::getDragBehavior, &Window::setDragBehavior>("drag_behavior")
        .property<&Window::getReceiveInput, &Window::setReceiveInput>("receive_input")
        .property<&getBlocksInput, &setBlocksInput>("blocks_input_to_children")
        .method<&Window::getRootWindow>("getRootWindow")
        .constant("DragSnapToLocation", Window::DragSnapToLocation)
        .constant("DragByOffset", Window::DragByOffset)
        .constant("DragXAxisOnly", Window::DragXAxisOnly)
        .constant("DragYAxisOnly", Window::DragYAxisOnly)
        .constant("DragLeftDiagonalOnly", Window::DragLeftDiagonalOnly)
        .constant("DragRightDiagonalOnly", Window::DragRightDiagonalOnly);
    // The anchor is converted to and from a Lua table by hand, so it is registered as raw Lua
    // functions through the binder instead of as a typed property.
    window.binder().getter(&qvlb::classRecord<Window>, "anchor", &getAnchor,
                           "a table of local_anchor, owner_anchor (Anchor values) and offset (v3f)");
    window.binder().setter(&qvlb::classRecord<Window>, "anchor", &setAnchor);
}

void bindAnchorActions(const qvlb::Table& g) {
    using namespace actions;
    qvlb::bindPlainClass<MoveAnchorAction, InterpAction>(g, "MoveAnchorAction").constructor<&makeMoveAnchor>();
    qvlb::bindPlainClass<MoveAnchorOffsetAction, InterpAction>(g, "MoveAnchorOffsetAction")
        .constructor<&makeMoveAnchorOffset>();
    qvlb::bindPlainClass<ChangeAnchorAction, InterpAction>(g, "ChangeAnchorAction")
        .constructor<&makeChangeAnchor, &makeChangeAnchorWithOffset>();
}

// Names Window as its base, so bindWindow has to run first.
void bindRootWindow(const qvlb::Table& g) {
    auto root = qvlb::bindReflectedClass<RootWindow, Window>(g, "RootWindow");
    if (!root.bound()) return;
    root.constructor<&makeRootWindow>()
        .property<&RootWindow::getCamera, &RootWindow::setCamera>("camera")
        .property<&RootWindow::getAllowsAllMouseEvents, &RootWindow::setAllowsAllMouseEvents>(
            "allows_all_mouse_events");
}

void bindControls(lua_State* L, const qvlb::Table& g) {
    // No constructor of its own: the class table inherits Window's, which makes a
    // plain Window.
    auto control = qvlb::bindReflectedClass<Control, Window>(g, "Control");
    if (control.bound()) {
        control.property<&Control::isEnabled, &Control::setEnabled>("enabled")
            .property<&Control::getOnEnable, &Control::setOnEnable>("on_enable")
            .property<&Control::getOnDisable, &Control::setOnDisable>("on_disable");
    }
    // Slots are filled between the fixed classes to hold the order promised in the header; moving
    // a call changes the order in which scripts' classes are bound.
    fillSlot(WindowFamilySlot::Label, L);
    qvlb::bindReflectedClass<Button, Control>(g, "Button").constructor<&makeButton>();
    fillSlot(WindowFamilySlot::ScrollView, L);
    fillSlot(WindowFamilySlot::Scrollbar, L);
    auto bar = qvlb::bindReflectedClass<ProgressBar, Control>(g, "ProgressBar");
    if (bar.bound()) {
        bar.constructor<&makeProgressBar>()
            .property<&ProgressBar::getProgress, &ProgressBar::setProgress>("progress")
            .method<&ProgressBar::getProgressWindow>("getProgressWindow");
    }
}

// A name's position is its number: "Anchor_C" and "C" both give 4. The order must agree with the
// values of Window::Anchor, because setAnchor casts the number straight to that type.
void bindAnchorTable(const qvlb::Table& g) {
    static constexpr const char* kLong[] = {"Anchor_TL", "Anchor_L",  "Anchor_BL", "Anchor_T",  "Anchor_C",
                                            "Anchor_B",  "Anchor_TR", "Anchor_R",  "Anchor_BR", "Anchor_Unknown"};
    static constexpr const char* kShort[] = {"TL", "L", "BL", "T", "C", "B", "TR", "R", "BR", "Unknown"};
    qvlb::ClassBinder anchor = qvlb::subTable(g, "Anchor");
    // The bound 10 is the length of both arrays; a new name needs an entry in each and a higher
    // bound in both loops.
    for (int i = 0; i < 10; ++i) qvlb::setConstant(anchor, kLong[i], i);
    for (int i = 0; i < 10; ++i) qvlb::setConstant(anchor, kShort[i], i);
}

}  // namespace

// A later call for the same slot replaces the earlier one. It has to come before
// registerWindowLuaBindings, which reads the slots as it binds. Count only sizes the array and is
// not a slot.
void setWindowFamilyRegistration(WindowFamilySlot slot, LuaRegistration registration) {
    s_slots[size_t(slot)] = registration;
}

void registerWindowLuaBindings(lua_State* L) {
    const qvlb::Table g = qvlb::globals(L);
    // Window goes first because RootWindow and Control are bound with it as their base.
    bindWindow(g);
    bindAnchorActions(g);
    bindRootWindow(g);
    bindControls(L, g);
    bindAnchorTable(g);
}

namespace {
// The comma expression exists for its side effect: initialising the constant enters the
// registration during static initialisation, before any script state asks for it.
const bool s_hook = (setLuaAreaRegistration(LuaArea::Windows, &registerWindowLuaBindings), true);
}  // namespace

}  // namespace engine
