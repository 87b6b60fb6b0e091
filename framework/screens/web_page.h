#pragma once
// One web page shown for the application (the privacy policy), presented modally
// over the game or in a popover on a tablet. There is no HTML engine here: the
// page is handed to the desktop's browser through the URL opener, and a panel
// shows the logo, the address and "The page was opened in your web browser." with
// a close button. When the address cannot leave the application (not http or
// https, longer than kMaxAddressBytes, control characters or spaces: the opener's
// rule) or the opener cannot open it, the panel says "No web browser is
// available." and offers the address with a Copy button. A page is made for each
// showing and keeps itself alive until it is closed (Close, or a click outside the
// popover form); it posts kOpenedNotification when the panel has appeared and
// kClosedNotification once when it has gone, both registered with the game pause
// for the page's life.
//
// A WebPage made with no screens (the default constructor) answers as a platform
// without in-app pages: nothing is shown.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/screens/covering_page.h"
#include "framework/ui/geometry.h"

namespace fw {

class WebPage : public std::enable_shared_from_this<WebPage> {
public:
    static constexpr const char* kOpenedNotification = "__quorvane_webview_opened";
    static constexpr const char* kClosedNotification = "__quorvane_webview_closed";
    static constexpr const char* kOpenedText = "The page was opened in your web browser.";
    static constexpr const char* kNoBrowserText = "No web browser is available.";
    static constexpr const char* kCopyButton = "Copy";
    static constexpr size_t kMaxAddressBytes = 2048;
    static constexpr size_t kShownAddressChars = 200;

    // Puts text on the clipboard; whether it did.
    using Clipboard = std::function<bool(const std::string& text)>;

    // Shows nothing.
    WebPage() = default;
    // Shows through `screens`; `clipboard` empty: SDL's clipboard.
    explicit WebPage(CoveringScreens screens, Clipboard clipboard = {});
    virtual ~WebPage();
    WebPage(const WebPage&) = delete;
    WebPage& operator=(const WebPage&) = delete;

    // `orientation`: a ui::Orientation. Made with make_shared: the shown panel keeps
    // this alive until it is closed (or its presenter goes).
    virtual void presentModally(int orientation, const std::string& url, bool animated);
    // `arrows`: a mask of ui::ArrowDirection; a zero `size` keeps the popover's own.
    virtual void presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, const std::string& url,
                                  bool animated);
    // Takes the panel off screen and posts the closed notification; acts once.
    void viewClosed();
    void popoverControllerDidDismissPopover() { viewClosed(); }

    // Whether the address may leave the application.
    static bool isOpenableAddress(const std::string& url);
    bool isPresented() const { return m_presented && !m_closed; }
    // The page's panel; 0 when none shows.
    ui::PanelId panelId() const { return m_panel; }
    // Whether the browser took the address.
    bool openedInBrowser() const { return m_opened; }
    int orientation() const { return m_orientation; }
    bool shouldAutorotateToInterfaceOrientation(int interfaceOrientation) const {
        return shouldAutorotate(m_orientation, interfaceOrientation);
    }
    // Kept for callers; the page does not read them.
    std::vector<std::string> products;

private:
    void present(const ui::Rect* anchor, unsigned arrows, const ui::Size& size, int orientation,
                 const std::string& url);
    void panelClosed();

    CoveringScreens m_screens;
    Clipboard m_clipboard;
    std::unique_ptr<GamePauseRegistration> m_registration;
    bool m_presented = false;
    ui::PanelId m_panel = 0;
    int m_orientation = ui::kOrientationPortrait;
    bool m_opened = false;
    bool m_appeared = false;
    bool m_closed = false;
};

}  // namespace fw
