// "ScrollView" and "Scrollbar", in their slots of the window family. Vectors read
// from either class are read-only copies owned by the script, so they outlive the
// control. The bar properties take nil to detach a bar.
#include "engine/bindings/lua_conventions.h"
#include "engine/bindings/lua_windows.h"
#include "engine/ui/root_window.h"
#include "engine/ui/scroll_view.h"
#include "engine/ui/scrollbar.h"

namespace engine {
namespace {

qvlb::New<ScrollView> makeScrollView() { return {new ScrollView}; }
qvlb::New<Scrollbar> makeScrollbar() { return {new Scrollbar}; }

// Passes on the view's own pointer, unlike the size below, which is copied.
ActorBase* getContentView(const ScrollView* view) { return view->getContentView(); }
// The braces build a copy from the view's current size. A script changes the size by assigning a
// whole vector to "content_size", not by editing the one it read.
qvlb::ConstCopy<Vector2<float>> getContentSize(const ScrollView* view) { return {view->getContentSize()}; }
Scrollbar* getVerticalBar(const ScrollView* view) { return view->getVerticalScrollbar(); }
Scrollbar* getHorizontalBar(const ScrollView* view) { return view->getHorizontalScrollbar(); }

// (number): no result. (number, boolean): the boolean, by the rule for methods
// without a result.
qvlb::Nothing setVerticalPercent(ScrollView* view, float percent) {
    // The short form means update = true: a script's (0.25) reaches the view as (0.25, true), the
    // same call that the two-argument form makes when given true.
    view->setVerticalScrollPercent(percent, true);
    return {};
}
void setVerticalPercentUpdating(ScrollView* view, float percent, bool update) {
    // The percent is passed through as given, with no clamping at this level.
    view->setVerticalScrollPercent(percent, update);
}
qvlb::Nothing setHorizontalPercent(ScrollView* view, float percent) {
    view->setHorizontalScrollPercent(percent, true);
    return {};
}
void setHorizontalPercentUpdating(ScrollView* view, float percent, bool update) {
    view->setHorizontalScrollPercent(percent, update);
}

// self, then nil (detach) or a writable Scrollbar.
template <void (ScrollView::*Set)(Scrollbar*)>
int setBar(lua_State* L) {
    // Written against the raw Lua stack, so it checks its own arguments: each test has to come
    // before the matching get.
    if (!qvlb::Arg<ScrollView*>::test(L, 1)) return qvlb::argError(L, 1, qvlb::expectedText<ScrollView*>());
    ScrollView* view = qvlb::Arg<ScrollView*>::get(L, 1);
    // Checked before the Scrollbar test so that nil means detach and not a wrong argument. An
    // absent second argument is not nil to lua_isnil, so it goes on to the test below.
    if (lua_isnil(L, 2)) {
        (view->*Set)(nullptr);
        // No results are left for Lua, on this path as on the attaching one.
        return 0;
    }
    if (!qvlb::Arg<Scrollbar*>::test(L, 2)) return qvlb::argError(L, 2, qvlb::expectedText<Scrollbar*>());
    (view->*Set)(qvlb::Arg<Scrollbar*>::get(L, 2));
    return 0;
}

void registerScrollViewLuaBindings(lua_State* L) {
    auto view = qvlb::bindReflectedClass<ScrollView, Control>(qvlb::globals(L), "ScrollView");
    // Without a bound class there is nothing to attach members to, so the chain and the two raw
    // setters below are skipped together.
    if (!view.bound()) return;
    view.constructor<&makeScrollView>()
        .property<&getContentView>("content_view")
        .property<&getContentSize, &ScrollView::setContentSize>("content_size")
        .property<&ScrollView::getAllowsHorizontalMovement, &ScrollView::setAllowsHorizontalMovement>(
            "allows_horizontal_movement")
        .property<&ScrollView::getAllowsVerticalMovement, &ScrollView::setAllowsVerticalMovement>(
            "allows_vertical_movement")
        .property<&getVerticalBar>("vertical_scrollbar")
        .property<&getHorizontalBar>("horizontal_scrollbar")
        .property<&ScrollView::getBackgroundColor, &ScrollView::setBackgroundColor>("background_color")
        .method<&setVerticalPercent, &setVerticalPercentUpdating>("setVerticalScrollPercent")
        .method<&ScrollView::getVerticalScrollPercent>("getVerticalScrollPercent")
        .method<&setHorizontalPercent, &setHorizontalPercentUpdating>("setHorizontalScrollPercent")
        .method<&ScrollView::getHorizontalScrollPercent>("getHorizontalScrollPercent");
    // Completes the property declared above with a getter alone: class record and name must match
    // that declaration for reads and writes to meet under one key. The member function is a
    // template argument, so the two bars share setBar's checks and its handling of nil.
    view.binder().setter(&qvlb::classRecord<ScrollView>, "vertical_scrollbar",
                         &setBar<&ScrollView::setVerticalScrollbar>, "set from a Scrollbar or nil");
    view.binder().setter(&qvlb::classRecord<ScrollView>, "horizontal_scrollbar",
                         &setBar<&ScrollView::setHorizontalScrollbar>, "set from a Scrollbar or nil");
}

// The handle is no script class of its own: it shows as a Control.
Control* getHandle(const Scrollbar* bar) { return bar->getHandle(); }
// A copy as with the content size: changing the inset takes an assignment to "handle_inset", which
// goes through setHandleInset.
qvlb::ConstCopy<Vector2<float>> getHandleInset(const Scrollbar* bar) { return {bar->getHandleInset()}; }

void registerScrollbarLuaBindings(lua_State* L) {
    auto bar = qvlb::bindReflectedClass<Scrollbar, Control>(qvlb::globals(L), "Scrollbar");
    if (!bar.bound()) return;
    bar.constructor<&makeScrollbar>()
        .property<&getHandle>("handle")
        .property<&getHandleInset, &Scrollbar::setHandleInset>("handle_inset");
}

// The comma expression runs both registrations during static initialisation and then yields true;
// the constant exists for that side effect. Each class has a slot of its own, so the order of the
// two calls here does not decide the order of binding.
const bool s_hooks = (setWindowFamilyRegistration(WindowFamilySlot::ScrollView, &registerScrollViewLuaBindings),
                      setWindowFamilyRegistration(WindowFamilySlot::Scrollbar, &registerScrollbarLuaBindings), true);

}  // namespace
}  // namespace engine
