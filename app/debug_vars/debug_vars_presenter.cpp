/*
 * Keeps the controller and its screen as one pair in m_shown, which is null while nothing shows.
 * present() builds the pair and registers the screen with the layer; dismiss() undoes both and
 * leaves the release to a posted task.
 */
#include "app/debug_vars/debug_vars_presenter.h"

#include "app/debug_vars/debug_vars.h"
#include "app/debug_vars/debug_vars_screen.h"
#include "framework/imgui/imgui_layer.h"

namespace app {

// The screen refers to the controller, so it is declared last and destroyed first.
struct DebugVarsOverlayPresenter::Shown {
    std::unique_ptr<DebugVarsViewController> controller;
    std::unique_ptr<DebugVarsScreen> screen;
};

DebugVarsOverlayPresenter::~DebugVarsOverlayPresenter() {
    if (!m_shown) return;
    m_shown->controller->viewWillDisappear();
    m_layer.removeClient(m_shown->screen.get());
}

void DebugVarsOverlayPresenter::present(GameViewController& controller) {
    if (m_shown) return;
    auto shown = std::make_shared<Shown>();
    shown->controller = std::make_unique<DebugVarsViewController>(controller.engine(),
                                                                  [&controller] { controller.closeDebugVarsView(); });
    shown->screen = std::make_unique<DebugVarsScreen>(*shown->controller);
    shown->controller->viewWillAppear();
    m_layer.addClient(shown->screen.get());
    m_shown = std::move(shown);
}

void DebugVarsOverlayPresenter::dismiss(GameViewController&) {
    if (!m_shown) return;
    m_shown->controller->viewWillDisappear();
    m_layer.removeClient(m_shown->screen.get());
    // Moving the pair into the task empties m_shown at once, so a second dismiss() returns early.
    m_layer.post([released = std::move(m_shown)] {});
}

DebugVarsViewController* DebugVarsOverlayPresenter::viewController() const {
    return m_shown ? m_shown->controller.get() : nullptr;
}

DebugVarsScreen* DebugVarsOverlayPresenter::screen() const { return m_shown ? m_shown->screen.get() : nullptr; }

}  // namespace app
