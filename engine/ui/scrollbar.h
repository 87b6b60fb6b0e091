#pragma once
// A scrollbar shows and drives one axis of a scroll view. The bar's rectangle is the
// track; its child handle is the thumb, which the view places along the track
// whenever its offset changes. Dragging the handle scrolls the view (the handle
// stays under the finger: the view does not move it back), and a touch on the track
// beside the handle pages the view by one view size, once, when it begins. The
// view's "vertical_scrollbar" or "horizontal_scrollbar" links a bar and fixes its
// orientation. A scroll view blocks input to its children, so bars that take
// touches are placed outside it, as its siblings for instance.
//
// The inset is the gap between the track's edges and the handle: x across a
// vertical bar (along a horizontal one), y along a vertical bar (across a
// horizontal one).

#include "engine/foundation/math.h"
#include "engine/ui/control.h"

namespace engine {

class ScrollView;
class ScrollbarHandle;

class Scrollbar : public Control {
    ENGINE_CLASS(Scrollbar)
public:
    Scrollbar() = default;
    // Unlinks itself from its view.
    ~Scrollbar() override;

    // The control's, then vertical and no handle; the inset and a link made before
    // now are kept.
    void initialize() override;
    // The window's, then the handle (at z 1 in front of the track), placed when the
    // bar is linked to a view whose content exists.
    void created() override;
    // The actor's, then the bar leaves its view, whose bars are placed again.
    void destroy() override;
    // The window's pass; a touch that begins on the track pages the view.
    void processInputEvents(RootWindow* root, const Matrix4& matrix, Camera* camera, input::InputEventSet& events,
                            float dt) override;
    bool hasOwnInputPass() const override { return true; }

    // Places the handle for a scroll percent, clamped to [0, 1] (a percent that is
    // no number counts as 0). Nothing before the handle exists.
    void updateHandle(float percent);
    // Moves the handle along the track by a world displacement, within the track,
    // and scrolls the view to match without moving the handle back. Nothing when
    // not linked, or when the track leaves the handle no room to move.
    void dragHandle(const Vector2<float>& delta);

    // Null until created.
    ScrollbarHandle* getHandle() const;
    // Takes effect at the next placement.
    void setHandleInset(const Vector2<float>& inset) { handle_inset = inset; }
    const Vector2<float>& getHandleInset() const { return handle_inset; }
    bool isVertical() const { return vertical; }
    // The view this bar is linked to, or null.
    ScrollView* getScrollView() const;

private:
    friend class ScrollView;

    // Set by the view only.
    void link(ScrollView* view, bool isVertical);
    void unlink();
    // Pages the view for a touch at `local` (this bar's space).
    void page(const Vector2<float>& local);

    ActorRef scrollView;
    bool vertical = true;
    ActorRef handle;
    Vector2<float> handle_inset;
};

// The thumb: drags its bar's view with the touch it follows.
class ScrollbarHandle : public Control {
    ENGINE_CLASS(ScrollbarHandle)
public:
    void processInputEvents(RootWindow* root, const Matrix4& matrix, Camera* camera, input::InputEventSet& events,
                            float dt) override;
    bool hasOwnInputPass() const override { return true; }

    Scrollbar* getScrollbar() const;
    void setScrollbar(Scrollbar* bar);

private:
    ActorRef scrollbar;
};

}  // namespace engine
