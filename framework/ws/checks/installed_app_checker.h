#pragma once
// Which of the publisher's other applications are on this device. At most once a
// day the web service is asked for the publisher's games ("/query" with "q" =
// "games", "type" = "ios"); each answered entry with a non-empty "id", "urlscheme"
// and "code" becomes one app (a later entry with the same id replaces an earlier
// one; other entries are skipped), up to kMaxApps apps: entries with further ids
// are left out, so that an answer of any length costs at most that many probes.
// An app counts as installed when the probe says a program takes
// "<scheme>://noop". A scheme that is not a URL scheme ([a-z][a-z0-9+.-]*, at most
// 32 characters, any case) counts as not installed without asking; apps that share
// a scheme (any case) share one probe. The list with its flags is kept under
// "__iac_apps_v2" and read back when a checker is made; between answers the stored
// flags hold. On Linux the shell's probe asks xdg-mime, so the sets are normally
// empty.
//
// The reply is read and probed on the check's worker, never on the main thread,
// and no probe starts once probeSeconds have passed since the first (a monotonic
// clock, whatever the shell's clock says; each probe has its own limit): a scheme
// not asked by then counts as not installed. Only
// the finished list is handed to the main thread, which stores it. A check whose
// operation is cancelled (the application is quitting) stops probing and hands
// nothing over.
//
// The shell makes one when ads are on and gives it to the ads' process-wide
// controller, which sends its sets as targeting values. Main thread only but for
// the probe; the checker keeps itself alive until its check is over.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/ws/checks/daily_service_check.h"

namespace fw {

// How an installed-app check takes and probes a games answer.
struct InstalledAppCheckOptions {
    static constexpr size_t kMaxApps = 64;
    static constexpr double kProbeSeconds = 5.0;

    // Whether a program takes the address; asked on the check's worker, one
    // question at a time, so it must not touch what the main thread owns. Null:
    // the context's URL opener, asked on the worker (it must then answer from any
    // thread and outlive the check).
    std::function<bool(const std::string& url)> probe;
    size_t maxApps = kMaxApps;
    double probeSeconds = kProbeSeconds;
    // Seconds on a monotonic clock; null: the system's steady clock.
    std::function<double()> probeClock;
};

class InstalledAppChecker : public DailyServiceCheck {
public:
    static constexpr const char* kLastUpdateKey = "__iac_lastupdate";
    static constexpr const char* kAppsKey = "__iac_apps_v2";
    static constexpr size_t kMaxApps = InstalledAppCheckOptions::kMaxApps;
    static constexpr double kProbeSeconds = InstalledAppCheckOptions::kProbeSeconds;

    using Options = InstalledAppCheckOptions;

    struct App {
        std::string code;
        std::string urlScheme;
        bool installed = false;
        bool operator==(const App&) const = default;
    };
    // By bundle identifier.
    using Apps = std::map<std::string, App>;

    // Reads the stored list.
    static std::shared_ptr<InstalledAppChecker> make(ServiceCheckContext context, Options options = {});

    // Whether a check started: false while the last answered one is less than a day old.
    bool update();
    // Sets every app's installed flag through the probe, within the time bound
    // (`unasked`: the schemes it left out); stops early (false) when `operation` is
    // cancelled. Any thread.
    bool check(Apps& apps, const Operation* operation = nullptr, size_t* unasked = nullptr) const;
    // The apps of a games answer (rules above), flags unset.
    static Apps appsFromReply(const Json::Value& reply, size_t maxApps = kMaxApps);

    const Apps& apps() const { return m_apps; }
    void setApps(Apps apps) { m_apps = std::move(apps); }

    std::set<std::string> allAppBundleIds() const;
    std::set<std::string> allAppCodes() const;
    std::set<std::string> installedAppBundleIds() const;
    std::set<std::string> installedAppCodes() const;

    // Use make().
    explicit InstalledAppChecker(ServiceCheckContext context, Options options = {});

protected:
    // The reply read, bounded and probed here; its list handed over.
    std::function<void()> onWorker(std::optional<Json::Value> reply, const Operation& operation) override;

private:
    // Main thread: an answered check's list.
    void apply(Apps apps);
    void load();
    void store();

    const Options m_options;
    Apps m_apps;
};

}  // namespace fw
