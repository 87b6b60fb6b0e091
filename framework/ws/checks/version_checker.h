#pragma once
// The check for a newer version of the application: at most once a day the
// publisher's web service is asked ("/query" with "q" = "version" and "id" = the
// bundle identifier) for the newest version, its display name and where to get
// it. When the answer is newer than the running version (compareVersionsNumeric)
// and is not the version the player was last asked about ("__vc_lastpv"), an alert
// offers the update: "No"/"Yes" when the window is wider than tall, else "Do Not
// Update", "Update Now" and "Remind Me Later". The answer goes to analytics as
// "UPDATE_PROMPT" with "RESULT" = "DOUPDATE", "REMINDME" or "NOUPDATE"; "Remind
// Me Later" empties "__vc_lastpv" so that the next answer asks again.
//
// Answers are hostile: "version", "name" and "updateurl" must be strings (else the
// answer prompts nothing); name and version are cut to 256 characters without
// control characters before they reach the alert; only http and https update
// addresses are opened. The start-up runs check() from the third launch on when a
// service is configured. Main thread only; the checker keeps itself alive until
// its check and its alert are over.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/ws/checks/daily_service_check.h"

namespace fw {

namespace ui {
class Presenter;
}

// Negative, zero or positive as `a` is older than, the same as or newer than `b`:
// runs of digits compare by their value ("1.10" is newer than "1.9", "01" equals
// "1"), other characters by code point, and a text that ends first is older.
int compareVersionsNumeric(std::string_view a, std::string_view b);

// `text` as valid UTF-8 without control characters, cut to `maxCharacters`.
std::string cleanedDisplayText(std::string_view text, size_t maxCharacters);

class VersionChecker : public DailyServiceCheck {
public:
    static constexpr const char* kLastCheckKey = "__vc_lastvc";
    static constexpr const char* kLastPromptedVersionKey = "__vc_lastpv";
    static constexpr size_t kMaxShownCharacters = 256;
    static constexpr const char* kAlertTitle = "New Version Available";
    static constexpr const char* kAnalyticsEvent = "UPDATE_PROMPT";

    struct Settings {
        // Where the alert shows; must outlive the alert.
        ui::Presenter& presenter;
        std::string bundleId;
        std::string runningVersion;
        // Whether the window is wider than tall when the alert shows.
        std::function<bool()> isLandscape;
    };

    static std::shared_ptr<VersionChecker> make(ServiceCheckContext context, Settings settings);

    // Whether a check started: false while the last answered one is less than a day old.
    bool check();

    const std::string& updateUrl() const { return m_updateUrl; }
    void setUpdateUrl(std::string url) { m_updateUrl = std::move(url); }

    // Use make().
    VersionChecker(ServiceCheckContext context, Settings settings);

protected:
    void complete(std::optional<Json::Value> reply) override;

private:
    void answer(int buttonIndex, bool landscape);

    Settings m_settings;
    std::string m_updateUrl;
};

}  // namespace fw
