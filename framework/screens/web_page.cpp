/*
 * Hands a web address to the browser and shows a panel that reports the outcome. Both public
 * present calls end in present, which tries the opener first, since the result decides the panel's
 * text and whether it has a Copy button. The panel's callbacks then drive the rest: one posts the
 * opened notification, and one leads through panelClosed to viewClosed, which posts the closed
 * one. The flags m_presented, m_appeared and m_closed only ever go from false to true, so an
 * object serves a single showing.
 */
#include "framework/screens/web_page.h"

#include <SDL.h>

#include "framework/runtime/notification_center.h"
#include "framework/xdg/url_opener.h"
#include "platform/os/system_log.h"

namespace fw {

// The registration reads m_screens, not the moved-from parameter, so m_screens must stay declared
// before m_registration in the class.
WebPage::WebPage(CoveringScreens screens, Clipboard clipboard)
    : m_screens(std::move(screens)),
      m_clipboard(std::move(clipboard)),
      m_registration(
          std::make_unique<GamePauseRegistration>(m_screens.controller, kOpenedNotification, kClosedNotification)) {
    if (!m_clipboard) m_clipboard = [](const std::string& text) { return SDL_SetClipboardText(text.c_str()) == 0; };
}

WebPage::~WebPage() = default;

bool WebPage::isOpenableAddress(const std::string& url) {
    if (url.empty() || url.size() > kMaxAddressBytes) return false;
    for (const char c : url) {
        // As unsigned, bytes from 0x80 up pass; where char is signed they would be negative and
        // refused as control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
    }
    std::string scheme = url.substr(0, url.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (scheme == "http" || scheme == "https") && url.find(':') != std::string::npos;
}

// The null anchor is what makes present centre the panel; the arrows and size given here are then
// unused.
void WebPage::presentModally(int orientation, const std::string& url, bool) {
    present(nullptr, ui::kArrowAny, {}, orientation, url);
}

void WebPage::presentInPopover(const ui::Rect& rect, unsigned arrows, const ui::Size& size, const std::string& url,
                               bool) {
    present(&rect, arrows, size, ui::kOrientationPortrait, url);
}

void WebPage::present(const ui::Rect* anchor, unsigned arrows, const ui::Size& size, int orientation,
                      const std::string& url) {
    if (!m_screens.presenter || m_presented) return;
    m_presented = true;
    m_orientation = orientation;
    // A refused address does not end the showing: m_opened stays false, so the panel still
    // appears, with the Copy button.
    if (!isOpenableAddress(url))
        platform::systemLog(("WebPage: not opening '" + shownAddress(url, kShownAddressChars) +
                             "': only short http and https addresses leave the application")
                                .c_str());
    else
        m_opened = m_screens.urlOpener && m_screens.urlOpener->openURL(url);
    if (!m_opened) platform::systemLog("WebPage: no web browser is available; the panel offers the address");
    const std::string shown = shownAddress(url, kShownAddressChars);

    ui::Panel panel;
    panel.title = "Web page";
    panel.image = m_screens.logo;
    panel.text = shown + "\n\n" + (m_opened ? kOpenedText : kNoBrowserText);
    if (!m_opened) panel.buttons.push_back(kCopyButton);
    if (anchor) {
        panel.placement = ui::Panel::Placement::Anchored;
        panel.anchor = *anchor;
        panel.arrows = arrows;
        panel.size = size;
        // A popover is closed by a click outside it.
        panel.closeButton = false;
    } else {
        panel.placement = ui::Panel::Placement::Centered;
    }
    // Weak, so this callback does not extend the page's life and does nothing once the page is
    // gone.
    const std::weak_ptr<WebPage> weak = weak_from_this();
    panel.opened = [weak] {
        auto page = weak.lock();
        if (!page || page->m_appeared) return;
        page->m_appeared = true;
        if (page->m_screens.notifications) page->m_screens.notifications->post(kOpenedNotification);
    };
    // The panel holds the page while it shows.
    panel.buttonPressed = [page = shared_from_this(), copied = shownAddress(url, kMaxAddressBytes)](int) {
        // The button index is ignored because Copy is the only button added. The copied text has
        // the 2048 limit, not the 200 used for display.
        if (!page->m_clipboard(copied)) platform::systemLog("WebPage: the clipboard refused the address");
    };
    panel.closed = [page = shared_from_this()] { page->panelClosed(); };
    m_panel = m_screens.presenter->showPanel(std::move(panel));
}

// The panel is already gone, so its id is cleared first and viewClosed does not ask the presenter
// to close it again.
void WebPage::panelClosed() {
    m_panel = 0;
    viewClosed();
}

void WebPage::viewClosed() {
    if (m_closed || !m_presented) return;
    // Set before closePanel: if that call runs the panel's closed callback, the nested viewClosed
    // returns at once and the notification is posted a single time.
    m_closed = true;
    // The panel's hold may be the only one left.
    const std::shared_ptr<WebPage> self = shared_from_this();
    if (m_panel && m_screens.presenter) {
        const ui::PanelId panel = m_panel;
        m_panel = 0;
        m_screens.presenter->closePanel(panel);
    }
    if (m_screens.notifications) m_screens.notifications->post(kClosedNotification);
}

}  // namespace fw
