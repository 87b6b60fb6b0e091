#pragma once
// Which of the publisher's other applications are on this device. At most once a
// day the web service is asked for the publisher's games ("/query" with "q" =
// "games", "type" = "ios"); each answered entry with a non-empty "id", "urlscheme"
// and "code" becomes one app (a later entry with the same id replaces an earlier
// one; other entries are skipped), and the app counts as installed when the URL
// opener can open "<scheme>://noop". A scheme that is not a URL scheme
// ([a-z][a-z0-9+.-]*, at most 32 characters, any case) counts as not installed
// without asking. The list with its flags is kept under "__iac_apps_v2" and read
// back when a checker is made; between answers the stored flags hold. On Linux the
// opener asks xdg-mime, so the sets are normally empty.
//
// The ad add-on makes one when ads are on and sends its sets as targeting values.
// Main thread only; the checker keeps itself alive until its check is over.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/daily_service_check.h"

namespace fw {

class InstalledAppChecker : public DailyServiceCheck {
public:
    static constexpr const char* kLastUpdateKey = "__iac_lastupdate";
    static constexpr const char* kAppsKey = "__iac_apps_v2";

    struct App {
        std::string code;
        std::string urlScheme;
        bool installed = false;
        bool operator==(const App&) const = default;
    };
    // By bundle identifier.
    using Apps = std::map<std::string, App>;

    // Reads the stored list.
    static std::shared_ptr<InstalledAppChecker> make(ServiceCheckContext context);

    // Whether a check started: false while the last answered one is less than a day old.
    bool update();
    // Sets every app's installed flag from the URL opener.
    void check(Apps& apps) const;
    // The apps of a games answer (rules above), flags unset.
    static Apps appsFromReply(const Json::Value& reply);

    const Apps& apps() const { return m_apps; }
    void setApps(Apps apps) { m_apps = std::move(apps); }

    std::set<std::string> allAppBundleIds() const;
    std::set<std::string> allAppCodes() const;
    std::set<std::string> installedAppBundleIds() const;
    std::set<std::string> installedAppCodes() const;

    // Use make().
    explicit InstalledAppChecker(ServiceCheckContext context);

protected:
    void complete(std::optional<Json::Value> reply) override;

private:
    void load();
    void store();

    Apps m_apps;
};

}  // namespace fw
