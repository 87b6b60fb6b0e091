/*
 * Asks for the newest version once a day and offers it to the player in an alert. check() starts
 * the request, complete() compares the reply with the running version and shows the alert, and
 * answer() acts on the button and logs the choice. The last prompted version in the defaults links
 * the two: complete() sets it before the alert and answer() empties it when the player wants a
 * reminder. The text helpers above the class code order version texts and clean what the alert
 * shows.
 */
#include "framework/ws/checks/version_checker.h"

#include "engine/plist/plist.h"
#include "framework/analytics_manager.h"
#include "framework/runtime/user_defaults.h"
#include "framework/ui/presenter.h"
#include "framework/xdg/url_opener.h"
#include "framework/xdg/xdg_url_opener.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digit run at `i`, without its leading zeros; `i` moves past it.
std::string_view digitRun(std::string_view text, size_t& i) {
    const size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    // At least one digit stays: "007" gives "7" and "000" gives "0", so zeros of different lengths
    // compare equal.
    std::string_view run = text.substr(start, i - start);
    while (run.size() > 1 && run[0] == '0') run.remove_prefix(1);
    return run;
}

// The length of the UTF-8 sequence that starts with `lead` (valid text).
size_t sequenceLength(unsigned char lead) {
    // Tested from the top down, so each bound needs only its lower end: 0xE2 fails the 0xF0 test
    // and gives 3, 0xC3 falls through to 2.
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

}  // namespace

// Walks both texts in step. For "1.10" and "1.9" the runs "1" and the dots match, then "10" is
// longer than "9", so the result is 1. Runs are compared as text and never converted, so a number
// of any length cannot overflow. "2.0" is newer than "2", because text is left over.
int compareVersionsNumeric(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::string_view x = digitRun(a, i);
            const std::string_view y = digitRun(b, j);
            // Without leading zeros the longer run is the larger number.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            // For runs of equal length the order of the text is the order of the numbers.
            if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
            continue;
        }
        // Unsigned, because a plain char may be negative above 0x7F; as unsigned bytes, UTF-8 text
        // sorts by code point. A digit against a non-digit is decided here as well.
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// The limit counts code points, not bytes, and dropped controls do not use it up: "a", a tab and
// "b" with a limit of 2 give "ab".
std::string cleanedDisplayText(std::string_view text, size_t maxCharacters) {
    const std::string valid = engine::plist::validUtf8(text);
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < valid.size() && characters < maxCharacters;) {
        const unsigned char lead = static_cast<unsigned char>(valid[i]);
        const size_t length = std::min(sequenceLength(lead), valid.size() - i);
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F: C2 80..C2 9F).
        const bool control = lead < 0x20 || lead == 0x7f ||
                             (lead == 0xC2 && length == 2 && static_cast<unsigned char>(valid[i + 1]) < 0xA0);
        if (!control) {
            out.append(valid, i, length);
            ++characters;
        }
        i += length;
    }
    return out;
}

std::shared_ptr<VersionChecker> VersionChecker::make(ServiceCheckContext context, Settings settings) {
    return std::make_shared<VersionChecker>(std::move(context), std::move(settings));
}

VersionChecker::VersionChecker(ServiceCheckContext context, Settings settings)
    : DailyServiceCheck(std::move(context), kLastCheckKey), m_settings(std::move(settings)) {}

bool VersionChecker::check() { return start({{"q", "version"}, {"id", m_settings.bundleId}}); }

// Without a reply the check stays unanswered. A reply is marked before its fields are examined, so
// a malformed one also ends the day's check.
void VersionChecker::complete(std::optional<Json::Value> reply) {
    if (!reply) return;
    markAnswered();
    const Json::Value& answer = *reply;
    const Json::Value& version = answer["version"];
    const Json::Value& name = answer["name"];
    const Json::Value& url = answer["updateurl"];
    if (!version.isString() || !name.isString() || !url.isString()) return;
    // Cleaned before the comparison, so the text compared, stored and shown is the same.
    const std::string newest = cleanedDisplayText(version.asString(), kMaxShownCharacters);
    if (compareVersionsNumeric(newest, m_settings.runningVersion) <= 0) return;
    UserDefaults& defaults = m_context.defaults;
    if (newest == defaults.stringForKey(kLastPromptedVersionKey)) return;

    // Noted when the alert is shown, not when it is answered, so declining needs no further store.
    defaults.setString(kLastPromptedVersionKey, newest);
    m_updateUrl = url.asString();
    // Read once and passed on to answer(): the button indices belong to the alert as it was shown,
    // even if the window turns meanwhile. Without a callback the three-button form is used.
    const bool landscape = m_settings.isLandscape && m_settings.isLandscape();
    ui::Alert alert;
    alert.title = kAlertTitle;
    alert.message = "A new version of " + cleanedDisplayText(name.asString(), kMaxShownCharacters) + " is available (" +
                    newest + "). Do you want to update now?";
    if (landscape) {
        alert.cancelButtonTitle = "No";
        alert.otherButtonTitles = {"Yes"};
    } else {
        alert.cancelButtonTitle = "Do Not Update";
        alert.otherButtonTitles = {"Update Now", "Remind Me Later"};
    }
    // Alive until the alert is answered.
    std::shared_ptr<VersionChecker> self = std::static_pointer_cast<VersionChecker>(shared_from_this());
    m_settings.presenter.showAlert(alert, [self, landscape](int index) { self->answer(index, landscape); });
}

// Index kFirstOtherButtonIndex accepts in both forms. The next one means a reminder only in the
// three-button form; other indices, cancel among them, log "NOUPDATE".
void VersionChecker::answer(int buttonIndex, bool landscape) {
    const char* result = "NOUPDATE";
    if (buttonIndex == ui::Presenter::kFirstOtherButtonIndex) {
        // Records the player's choice, so it is logged whether or not an address is opened.
        result = "DOUPDATE";
        const std::string scheme = XdgUrlOpener::schemeOf(m_updateUrl);
        if (scheme != "http" && scheme != "https") {
            platform::systemLog("VersionChecker: the update address is not http or https; not opened");
        } else if (m_context.urlOpener.canOpenURL(m_updateUrl)) {
            m_context.urlOpener.openURL(m_updateUrl);
        }
    } else if (buttonIndex == ui::Presenter::kFirstOtherButtonIndex + 1 && !landscape) {
        result = "REMINDME";
        m_context.defaults.setString(kLastPromptedVersionKey, "");
    }
    AnalyticsManager::logEvent(kAnalyticsEvent, {{"RESULT", result}});
}

}  // namespace fw
