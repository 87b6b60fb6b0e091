/*
 * Asks the player for a rating, within limits kept in the user defaults, and sends a player who
 * agrees to the review address. showDialog runs its checks, stores the new count and hands the
 * presenter a callback; the player's choice comes back later through answer, which records a yes,
 * opens the address and then calls didShowDialog. Both stored values are read again at the next
 * showDialog, so they also bind a dialog object made later. The launch-based subclass works
 * through the two hooks: one compares the launch count with its triggers, the other marks that
 * count as done.
 */
#include "framework/screens/ratings_dialog.h"

#include <climits>

#include "framework/analytics_manager.h"
#include "framework/application_controller.h"
#include "framework/device_information_addon.h"
#include "framework/runtime/user_defaults.h"
#include "framework/ui/presenter.h"
#include "framework/xdg/url_opener.h"
#include "framework/xdg/xdg_url_opener.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

// The store's forms, "%s" the identifier; the host is the store's, which this
// platform does not have.
constexpr const char* kStoreWebPage = "https://apps.store.invalid/app/id%s";
constexpr const char* kStoreReviewPage =
    "itms-apps://apps.store.invalid/WebObjects/MZStore.woa/wa/"
    "viewContentsUserReviews?id=%s&onlyLatestVersion=true&pageNumber=0&sortOrdering=1&type=Purple+Software";

// The search resumes behind the inserted identifier, so an identifier that itself holds "%s" is
// not expanded again and the loop ends.
std::string filled(std::string form, const std::string& id) {
    for (size_t at = form.find("%s"); at != std::string::npos; at = form.find("%s", at + id.size()))
        form.replace(at, 2, id);
    return form;
}

// Returns a reference to one of its arguments. A fallback made from a literal is a temporary, so
// the result must be copied within the same full expression, as the showAlert call does.
const std::string& orDefault(const std::string& text, const std::string& fallback) {
    return text.empty() ? fallback : text;
}

}  // namespace

RatingsDialog::RatingsDialog(std::string applicationId, Services services)
    : m_applicationId(std::move(applicationId)), m_services(std::move(services)) {}

// The stored 64-bit value is clamped to int: -2 reads as 0 and 5000000000 as INT_MAX. Without
// defaults the count is 0.
int RatingsDialog::numTimesShown() const {
    if (!m_services.defaults) return 0;
    const int64_t count = m_services.defaults->integerForKey(kShownCountKey);
    return count < 0 ? 0 : count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

std::string RatingsDialog::reviewAddress() const {
    if (m_services.storeForms)
        return filled(DeviceInformationAddon::shared().is_iPad() ? kStoreWebPage : kStoreReviewPage, m_applicationId);
    if (m_services.reviewUrl.empty()) return {};
    return filled(m_services.reviewUrl, m_applicationId);
}

bool RatingsDialog::showDialog() {
    if (!m_services.defaults || !m_services.presenter) return false;
    const std::string address = reviewAddress();
    if (address.empty()) {
        platform::systemLog("RatingsDialog: no review address (\"ratings_url\" of \"platform\"); no question");
        return false;
    }
    const std::string scheme = XdgUrlOpener::schemeOf(address);
    // The store forms skip this check because the review form's itms-apps scheme would fail it.
    if (!m_services.storeForms && (!(scheme == "http" || scheme == "https") || !XdgUrlOpener::mayLeave(address))) {
        platform::systemLog(
            ("RatingsDialog: refused review address '" + address.substr(0, 64) + "'; no question").c_str());
        return false;
    }
    // weak_from_this gives an empty pointer for a dialog no shared_ptr owns, where
    // shared_from_this would throw.
    std::shared_ptr<RatingsDialog> self = weak_from_this().lock();
    if (!self) {
        platform::systemLog("RatingsDialog: not owned by a shared_ptr, so it cannot wait for an answer; no question");
        return false;
    }
    // With the default limit of 3, stored counts 0, 1 and 2 pass and 3 stops the question.
    if (m_maxShowCount > 0 && numTimesShown() >= m_maxShowCount) return false;
    if (m_services.defaults->boolForKey(kClickedYesKey)) return false;
    if (!shouldShowDialog()) return false;

    // Counted before the alert goes up, so a question that is never answered still uses up one
    // showing. At INT_MAX the count stays put instead of overflowing.
    const int shown = numTimesShown();
    m_services.defaults->setInteger(kShownCountKey, shown == INT_MAX ? shown : shown + 1);
    AnalyticsManager::logEvent("RATINGS_DIALOG_SHOWN");
    m_services.presenter->showAlert({orDefault(customTitle, kDefaultTitle),
                                     orDefault(customMessage, kDefaultMessage),
                                     orDefault(customNoButton, kDefaultNoButton),
                                     {orDefault(customYesButton, kDefaultYesButton)}},
                                    [self](int buttonIndex) { self->answer(buttonIndex); });
    return true;
}

// Uses the defaults unchecked: it is reached only through the callback showDialog creates after
// finding them present.
void RatingsDialog::answer(int buttonIndex) {
    const bool yes = buttonIndex == ui::Presenter::kFirstOtherButtonIndex;
    if (yes) {
        AnalyticsManager::logEvent("RATINGS_DIALOG_YES");
        // Stored before the address is opened, so a yes ends the questions even when there is no
        // URL opener.
        m_services.defaults->setBool(kClickedYesKey, true);
        if (m_services.urlOpener) m_services.urlOpener->openURL(reviewAddress());
    } else {
        AnalyticsManager::logEvent("RATINGS_DIALOG_NO");
    }
    didShowDialog(yes);
}

AppLaunchBasedRatingsDialog::AppLaunchBasedRatingsDialog(std::string applicationId, Services services,
                                                         const ApplicationController* application,
                                                         const std::vector<int>& launchCountTriggers)
    : RatingsDialog(std::move(applicationId), std::move(services)), m_application(application) {
    setLaunchCountTriggers(launchCountTriggers);
}

// Replaces the whole set, and duplicates collapse: {5, 5, 10} leaves 5 and 10. Counts already
// finished stay finished, even if they are given again.
void AppLaunchBasedRatingsDialog::setLaunchCountTriggers(const std::vector<int>& triggers) {
    m_triggers = std::set<int>(triggers.begin(), triggers.end());
}

// With triggers 5 and 10, launch 5 asks until it has been answered once, launch 6 does not ask,
// and launch 10 asks again.
bool AppLaunchBasedRatingsDialog::shouldShowDialog() {
    if (!m_application) return false;
    const int count = m_application->launchCountIncludingBackgrounds();
    return m_triggers.count(count) > 0 && m_finished.count(count) == 0;
}

void AppLaunchBasedRatingsDialog::didShowDialog(bool) {
    if (m_application) m_finished.insert(m_application->launchCountIncludingBackgrounds());
}

}  // namespace fw
