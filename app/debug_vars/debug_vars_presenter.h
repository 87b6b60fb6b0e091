#pragma once
// Shows the debug-variables screen for the game's screen: a view controller and
// its ImGui window, a client of the application's ImGui layer, drawn over the
// game's frames, which go on underneath as under a modal screen. While it shows,
// the layer takes the pointer and text input the game would have had.

#include <memory>

#include "app/game_view_controller.h"

namespace fw::ui {
class ImGuiLayer;
}

namespace app {

class DebugVarsScreen;
class DebugVarsViewController;

class DebugVarsOverlayPresenter : public DebugVarsPresenter {
public:
    explicit DebugVarsOverlayPresenter(fw::ui::ImGuiLayer& layer) : m_layer(layer) {}
    // A screen still shown disappears.
    ~DebugVarsOverlayPresenter() override;

    // A new screen on the controller's engine, whose close asks the controller to
    // close it; nothing while one shows.
    void present(GameViewController& controller) override;
    // The screen disappears at once and is released once the layer's frame is
    // over (a press inside that frame may be what closes it).
    void dismiss(GameViewController& controller) override;

    // The screen's controller while it shows, else null.
    DebugVarsViewController* viewController() const;
    DebugVarsScreen* screen() const;

private:
    struct Shown;
    fw::ui::ImGuiLayer& m_layer;
    std::shared_ptr<Shown> m_shown;
};

}  // namespace app
