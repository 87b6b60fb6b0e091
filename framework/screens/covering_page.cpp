/*
 * Supplies what pages covering the game need: the turning rule, bar image scales, a pause
 * registration and printable addresses. The registration names its notifications to the controller
 * on construction and withdraws the same names on destruction, so the controller must outlive it.
 */
#include "framework/screens/covering_page.h"

#include "framework/application_controller.h"

namespace fw {

bool shouldAutorotate(int orientationMode, int interfaceOrientation) {
    if (orientationMode == 2) return true;
    if (orientationMode == 0)
        return interfaceOrientation == kInterfacePortrait || interfaceOrientation == kInterfacePortraitUpsideDown;
    return isLandscape(interfaceOrientation);
}

BarScales BarScales::loadedIn(int interfaceOrientation) {
    const bool landscape = isLandscape(interfaceOrientation);
    return {landscape ? kLogoLandscape : kLogoPortrait, landscape ? kCloseLandscape : 1.0f};
}

void BarScales::turn(int from, int to) {
    const bool fromLandscape = isLandscape(from), toLandscape = isLandscape(to);
    // A turn does not return to the loaded scales: a page loaded in landscape has logo 0.65 and
    // close 0.7, goes to 1 and 1 in portrait, then to 0.6 and 0.6 in landscape.
    if (!fromLandscape && toLandscape) logo = close = kTurnedToLandscape;
    if (fromLandscape && !toLandscape) logo = close = 1;
}

GamePauseRegistration::GamePauseRegistration(BaseApplicationController* controller, std::string opened,
                                             std::string closed)
    : m_controller(controller), m_opened(std::move(opened)), m_closed(std::move(closed)) {
    if (!m_controller) return;
    m_controller->registerNotificationForGamePause(m_opened);
    m_controller->registerNotificationForGameResume(m_closed);
}

GamePauseRegistration::~GamePauseRegistration() {
    if (!m_controller) return;
    m_controller->unregisterNotificationForGamePause(m_opened);
    m_controller->unregisterNotificationForGameResume(m_closed);
}

std::string shownAddress(std::string_view url, size_t maxChars) {
    std::string shown;
    size_t chars = 0;
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // Count characters, not bytes, so a cut never splits a UTF-8 sequence.
        if ((c & 0xC0) != 0x80) {
            // Tested only when a further character starts, so with a limit of 3 "abc" stays whole
            // and "abcd" becomes "abc...".
            if (chars == maxChars) {
                shown += "...";
                return shown;
            }
            ++chars;
        }
        shown += static_cast<char>(c);
    }
    return shown;
}

}  // namespace fw
