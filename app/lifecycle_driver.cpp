/*
 * A state machine that passes window events to the controller. Each transition checks m_state,
 * sets the new state and only then calls the controller, so the same event arriving during that
 * call is dropped. Later steps run the earlier ones first, which keeps the order whatever event
 * comes in. Nothing leaves Terminated.
 */
#include "app/lifecycle_driver.h"

#include "app/game_application_controller.h"
#include "framework/runtime/notification_center.h"
#include "platform/os/system_log.h"

namespace app {

void LifecycleDriver::keyDown(int32_t key) { m_controller.keyDown(key); }

void LifecycleDriver::resignActive() {
    if (m_state != State::Active) return;
    platform::systemLog("kirvolt: application will resign active");
    m_state = State::Inactive;
    m_controller.applicationWillResignActive();
}

void LifecycleDriver::enterBackground() {
    resignActive();
    // From Active the call above has left Inactive; before the first activation this stops here.
    if (m_state != State::Inactive) return;
    platform::systemLog("kirvolt: application did enter background");
    m_state = State::Background;
    m_controller.applicationDidEnterBackground();
}

void LifecycleDriver::enterForeground() {
    if (m_state != State::Background) return;
    platform::systemLog("kirvolt: application will enter foreground");
    m_state = State::Inactive;
    m_controller.applicationWillEnterForeground();
}

void LifecycleDriver::becomeActive() {
    enterForeground();
    // A first start goes straight from NotRunning to Active, without the foreground call. A
    // repeated focus event while Active returns here, so it posts no second notification.
    if (m_state != State::Inactive && m_state != State::NotRunning) return;
    platform::systemLog("kirvolt: application did become active");
    m_state = State::Active;
    m_controller.applicationDidBecomeActive();
    // The platform's notice comes after the delegate's whole handling (the game's
    // screen and sound back on), once per activation.
    m_controller.runtime().notifications.post(fw::BaseApplicationController::kApplicationDidBecomeActiveNotification,
                                              this);
}

void LifecycleDriver::terminate() {
    if (m_state == State::Terminated) return;
    resignActive();
    platform::systemLog("kirvolt: application will terminate");
    m_state = State::Terminated;
    m_controller.applicationWillTerminate();
}

}  // namespace app
