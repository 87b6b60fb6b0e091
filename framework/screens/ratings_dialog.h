#pragma once
// The question that asks the player to rate the application. The base class
// decides how often it may come and what it says; a subclass decides when,
// through shouldShowDialog, which showDialog consults only after its own limits
// pass (so a subclass's side effects happen only then).
//
// showDialog answers NO, in this order, when: the services to ask with are missing
// or there is no page to rate on (no review address; an address the opener would
// refuse, with a log line), the question was shown maxShowCount times (0 or less:
// no limit), the player once said yes, or shouldShowDialog says no. Otherwise it
// counts the showing in the user defaults ("__ratingsdlg_shown_count"), logs
// "RATINGS_DIALOG_SHOWN" and shows the alert: the "no" text as cancel button
// (index 0), the "yes" text as the one other (index 1). "Yes" logs
// "RATINGS_DIALOG_YES", sets "__ratingsdlg_clicked_yes" and opens the review page
// through the URL opener; any other answer logs "RATINGS_DIALOG_NO". Then
// didShowDialog(answer was yes).
//
// The review page: the address template from the service settings with "%s"
// replaced by the application identifier (http or https only), or, for tests,
// the store forms (a web page on a tablet, the store application's review page
// elsewhere). A shown question keeps the dialog alive until it is answered, so
// the dialog must be owned by a std::shared_ptr. Main thread only.

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fw {

class ApplicationController;
class UrlOpener;
class UserDefaults;
namespace ui {
class Presenter;
}

// What the ratings question is asked with; all outlive the dialog. Missing ones:
// no question.
struct RatingsServices {
    UserDefaults* defaults = nullptr;
    ui::Presenter* presenter = nullptr;
    UrlOpener* urlOpener = nullptr;
    // The review address with "%s" for the application identifier; empty: none.
    std::string reviewUrl;
    // The store's own two forms instead of reviewUrl (tests).
    bool storeForms = false;
};

class RatingsDialog : public std::enable_shared_from_this<RatingsDialog> {
public:
    static constexpr const char* kShownCountKey = "__ratingsdlg_shown_count";
    static constexpr const char* kClickedYesKey = "__ratingsdlg_clicked_yes";
    static constexpr int kDefaultMaxShowCount = 3;
    // The default texts.
    static constexpr const char* kDefaultTitle = "Having fun?";
    static constexpr const char* kDefaultMessage = "Please leave a rating!";
    static constexpr const char* kDefaultNoButton = "No";
    static constexpr const char* kDefaultYesButton = "Yes!";

    using Services = RatingsServices;

    // `applicationId`: the application's store identifier, as text.
    explicit RatingsDialog(std::string applicationId, Services services = {});
    virtual ~RatingsDialog() = default;
    RatingsDialog(const RatingsDialog&) = delete;
    RatingsDialog& operator=(const RatingsDialog&) = delete;

    // Whether the question was shown.
    virtual bool showDialog();
    // The subclass's condition; the base class answers no.
    virtual bool shouldShowDialog() { return false; }
    // Told after the player answered (true: agreed to rate).
    virtual void didShowDialog(bool /*accepted*/) {}

    const std::string& applicationId() const { return m_applicationId; }
    int maxShowCount() const { return m_maxShowCount; }
    void setMaxShowCount(int count) { m_maxShowCount = count; }
    // Times shown so far on this installation (the user defaults).
    int numTimesShown() const;

    // Texts replacing the defaults; empty: the default.
    std::string customTitle;
    std::string customMessage;
    std::string customYesButton;
    std::string customNoButton;

    // The address "Yes" opens; empty when there is none.
    std::string reviewAddress() const;

protected:
    const Services& services() const { return m_services; }

private:
    void answer(int buttonIndex);

    std::string m_applicationId;
    Services m_services;
    int m_maxShowCount = kDefaultMaxShowCount;
};

// Asks at chosen counts of launchCountIncludingBackgrounds, at most once per count
// in a process.
class AppLaunchBasedRatingsDialog : public RatingsDialog {
public:
    // `application` (may be null: never asks) outlives the dialog.
    AppLaunchBasedRatingsDialog(std::string applicationId, Services services, const ApplicationController* application,
                                const std::vector<int>& launchCountTriggers = {});

    void setLaunchCountTriggers(const std::vector<int>& triggers);
    // In no particular order.
    std::vector<int> launchCountTriggers() const { return {m_triggers.begin(), m_triggers.end()}; }

    bool shouldShowDialog() override;
    void didShowDialog(bool accepted) override;

private:
    const ApplicationController* m_application;
    std::set<int> m_triggers;
    std::set<int> m_finished;
};

}  // namespace fw
