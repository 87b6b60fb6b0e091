#pragma once
// What the screens that cover the game share (the legal pages, the web page, the
// movie player): the services they show through, the game pause they register
// their opened and closed notifications with, the turning rule of their
// orientation modes and the scales of their bar images. Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "framework/ui/presenter.h"

namespace fw {

class BaseApplicationController;
class NotificationCenter;
class RunLoop;
class UrlOpener;

struct CoveringScreens {
    NotificationCenter* notifications = nullptr;
    // Pauses the game while a page shows; null: nothing is paused.
    BaseApplicationController* controller = nullptr;
    ui::Presenter* presenter = nullptr;
    UrlOpener* urlOpener = nullptr;
    // The bar's logo; null: none.
    std::shared_ptr<const ui::PanelImage> logo;
};

// The device's interface orientations, as the rotation questions name them.
enum InterfaceOrientation : int {
    kInterfacePortrait = 1,
    kInterfacePortraitUpsideDown = 2,
    kInterfaceLandscapeLeft = 3,
    kInterfaceLandscapeRight = 4,
};

inline bool isLandscape(int interfaceOrientation) {
    return interfaceOrientation == kInterfaceLandscapeLeft || interfaceOrientation == kInterfaceLandscapeRight;
}

// Mode 2 turns to any orientation, mode 0 to the two portrait ones, any other mode
// to the two landscape ones.
bool shouldAutorotate(int orientationMode, int interfaceOrientation);

// The scales of the bar's images.
struct BarScales {
    static constexpr float kLogoLandscape = 0.65f;
    static constexpr float kLogoPortrait = 0.9f;
    static constexpr float kCloseLandscape = 0.7f;
    // Both bar images after a turn from portrait to landscape; 1 after a turn back.
    static constexpr float kTurnedToLandscape = 0.6f;

    float logo = 1;
    float close = 1;
    // As a page loaded in `interfaceOrientation` shows them.
    static BarScales loadedIn(int interfaceOrientation);
    // After a turn from `from` to `to`: none when the turn changes nothing.
    void turn(int from, int to);
};

// Registers a page's opened and closed names with the game pause for its life.
class GamePauseRegistration {
public:
    GamePauseRegistration(BaseApplicationController* controller, std::string opened, std::string closed);
    ~GamePauseRegistration();
    GamePauseRegistration(const GamePauseRegistration&) = delete;
    GamePauseRegistration& operator=(const GamePauseRegistration&) = delete;

private:
    BaseApplicationController* m_controller;
    std::string m_opened;
    std::string m_closed;
};

// An address as a panel may show it: control characters dropped, cut to
// `maxChars` characters with "..." after.
std::string shownAddress(std::string_view url, size_t maxChars = 200);

}  // namespace fw
