/*
 * Offers a short message for posting and brackets the dialog with two observer calls. TweetAddon
 * checks that sending is possible, announces the dialog, hands the text to its sheet and reports
 * the dismissal when the sheet calls back. The web sheet shortens and encodes the text into an
 * address, which it opens if the player agrees.
 */
#include "framework/analytics_manager.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/run_loop.h"
#include "framework/social/social_addons.h"
#include "framework/ui/presenter.h"
#include "framework/ws/wire.h"
#include "framework/xdg/url_opener.h"

namespace fw::social {
namespace {

// The first `count` code points of UTF-8 `text` (continuation bytes stay with
// their lead byte).
std::string firstCodePoints(const std::string& text, size_t count) {
    size_t points = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut falls on the lead byte of the first code point too many: with count 2, "aéb"
        // stops at byte 3 and keeps "aé" whole.
        if (points++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

WebIntentShareSheet::WebIntentShareSheet(ui::Presenter& presenter, UrlOpener& opener, std::string intentUrl)
    : m_presenter(presenter), m_opener(opener), m_intentUrl(std::move(intentUrl)) {}

bool WebIntentShareSheet::canSend() { return !m_intentUrl.empty() && m_opener.canOpenURL(m_intentUrl); }

std::optional<std::string> WebIntentShareSheet::intentAddress(const std::string& text) const {
    // The cut counts code points, while the size limit below counts encoded bytes, where one
    // four-byte character can take twelve.
    std::string address = m_intentUrl + ws::percentEncoded(firstCodePoints(text, kMaxCodePoints));
    if (address.size() > kMaxUrlBytes) return std::nullopt;
    return address;
}

void WebIntentShareSheet::present(const std::string& text, std::function<void()> finished) {
    const std::optional<std::string> address = intentAddress(text);
    if (!address) {
        // Even this refusal calls finished, so the add-on's observers still get their dismissal.
        m_presenter.showSheet(ui::Sheet{"Post", {"The text is too long to post."}, {"Cancel"}},
                              [finished = std::move(finished)](int) {
                                  if (finished) finished();
                              });
        return;
    }
    m_presenter.showSheet(ui::Sheet{"Post", {firstCodePoints(text, kMaxCodePoints)}, {"Cancel", "Post in Browser"}},
                          [this, url = *address, finished = std::move(finished)](int button) {
                              if (button == 1) m_opener.openURL(url);
                              if (finished) finished();
                          });
}

bool TweetAddon::canSendTweet() {
    if (DeviceInformationAddon::shared().systemMajorVersion() < 5) return false;
    return m_services.sheet && m_services.sheet->canSend();
}

void TweetAddon::publishTweet(const std::optional<std::string>& text) {
    // Old systems get neither alert nor analytics event; canSendTweet alone could not tell them
    // from a sheet that cannot send.
    if (DeviceInformationAddon::shared().systemMajorVersion() < 5) return;
    if (!canSendTweet()) {
        AnalyticsManager::logEvent("POST_TO_TWITTER_UNAVAILABLE");
        if (m_services.presenter)
            m_services.presenter->showAlert(
                ui::Alert{"No Twitter Accounts", "Please set up a Twitter account to post a tweet.", "OK", {}});
        return;
    }
    // Fired only once sending is known to be possible, so the alert path above never leaves
    // observers waiting for a dismissal.
    m_observers.fire([this](TweetAddonObserver& o) { o.tweetAddonWillShowDialog(*this); });
    // The sheet has gone when this runs; the observers hear of it on a later turn.
    m_services.sheet->present(text.value_or(""), [this, alive = std::weak_ptr<bool>(m_alive)] {
        auto tell = [this, alive] {
            // The add-on may be destroyed while this waits in the run loop, so the flag is read
            // before the observers are touched.
            if (auto flag = alive.lock(); !flag || !*flag) return;
            m_observers.fire([this](TweetAddonObserver& o) { o.tweetAddonDidDismissDialog(*this); });
        };
        if (m_services.runLoop)
            m_services.runLoop->after(0, tell);
        else
            tell();
    });
}

}  // namespace fw::social
