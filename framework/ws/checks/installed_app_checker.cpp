/*
 * Turns a games reply into a list of apps with installed flags and keeps that list in the user
 * defaults. update() starts the daily check; on the worker, onWorker() parses the reply, has
 * check() probe the schemes and returns a closure, which stores the result through apply().
 * check() changes just the list it is given, so the worker leaves m_apps alone. make() loads the
 * stored list first, so the id and code sets answer from the last stored flags until a new reply
 * is applied.
 */
#include "framework/ws/checks/installed_app_checker.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/plist/plist.h"
#include "framework/runtime/operation_queue.h"
#include "framework/runtime/user_defaults.h"
#include "framework/xdg/url_opener.h"
#include "framework/xdg/xdg_url_opener.h"
#include "platform/os/system_log.h"

namespace fw {
namespace {

using engine::plist::Kind;
using engine::plist::Value;

// Null for a missing key and for a value of another kind. The pointer leads into `entry`, so it
// holds only as long as that dictionary is unchanged.
const std::string* stringMember(const Value::Dictionary& entry, std::string_view key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->second.is(Kind::String) ? &found->second.asString() : nullptr;
}

bool nonEmptyString(const Json::Value& value) { return value.isString() && !value.asString().empty(); }

// A real-time bound on programs run: it holds whatever the shell's clock says.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<InstalledAppChecker> InstalledAppChecker::make(ServiceCheckContext context, Options options) {
    auto checker = std::make_shared<InstalledAppChecker>(std::move(context), std::move(options));
    checker->load();
    return checker;
}

InstalledAppChecker::InstalledAppChecker(ServiceCheckContext context, Options options)
    : DailyServiceCheck(std::move(context), kLastUpdateKey), m_options(std::move(options)) {}

bool InstalledAppChecker::update() { return start({{"q", "games"}, {"type", "ios"}}); }

InstalledAppChecker::Apps InstalledAppChecker::appsFromReply(const Json::Value& reply, size_t maxApps) {
    Apps apps;
    // A missing member reads as jsoncpp's null value, which fails the array test and gives an
    // empty list.
    const Json::Value& list = reply["apps"];
    if (!list.isArray()) return apps;
    for (const Json::Value& entry : list) {
        if (!entry.isObject()) continue;
        const Json::Value& id = entry["id"];
        const Json::Value& scheme = entry["urlscheme"];
        const Json::Value& code = entry["code"];
        if (!nonEmptyString(id) || !nonEmptyString(scheme) || !nonEmptyString(code)) continue;
        const std::string key = id.asString();
        // Past the bound an entry may still replace an app taken, never add one.
        if (apps.size() >= maxApps && apps.find(key) == apps.end()) continue;
        // Assigning rather than inserting lets the later entry win: with maxApps 2 and ids a, b,
        // c, a, the third entry is skipped and the fourth replaces the first.
        apps[key] = App{code.asString(), scheme.asString(), false};
    }
    return apps;
}

bool InstalledAppChecker::check(Apps& apps, const Operation* operation, size_t* unasked) const {
    const std::function<double()> now = m_options.probeClock ? m_options.probeClock : steadySeconds;
    const double deadline = now() + m_options.probeSeconds;
    // By scheme in lower case: one question each.
    std::map<std::string, bool> answers;
    // A set, so that apps sharing an unasked scheme count once in `unasked`.
    std::set<std::string> late;
    for (auto& [id, app] : apps) {
        app.installed = false;
        const std::string url = app.urlScheme + "://noop";
        // The scheme alone must be a URL scheme, so that nothing else rides along.
        const std::string scheme = XdgUrlOpener::schemeOf(url);
        if (app.urlScheme.empty() || scheme.size() != app.urlScheme.size()) continue;
        // Looked up before the cancel and time tests, so an app whose scheme is already answered
        // gets its flag even after the deadline.
        if (const auto asked = answers.find(scheme); asked != answers.end()) {
            app.installed = asked->second;
            continue;
        }
        // Apps after this one keep whatever flags they came with, and `unasked` is not written, so
        // a caller must drop the list on false.
        if (operation && operation->isCancelled()) return false;
        if (late.count(scheme) || now() >= deadline) {
            late.insert(scheme);
            continue;
        }
        app.installed = answers[scheme] = m_options.probe ? m_options.probe(url) : m_context.urlOpener.canOpenURL(url);
    }
    if (unasked) *unasked = late.size();
    return true;
}

// A null closure means there is nothing to hand over: no reply came, or the probing was cancelled.
// markAnswered() is then not reached and the stored list stays.
std::function<void()> InstalledAppChecker::onWorker(std::optional<Json::Value> reply, const Operation& operation) {
    if (!reply) return nullptr;
    Apps apps = appsFromReply(*reply, m_options.maxApps);
    size_t unasked = 0;
    if (!check(apps, &operation, &unasked)) return nullptr;
    // The closure owns both the checker and the finished list; it is mutable so that the list can
    // be moved out of it.
    return [self = std::static_pointer_cast<InstalledAppChecker>(shared_from_this()), apps = std::move(apps),
            unasked]() mutable {
        if (unasked > 0) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "InstalledAppChecker: %zu schemes were not probed within %g s; they count as not installed",
                          unasked, self->m_options.probeSeconds);
            platform::systemLog(line);
        }
        self->apply(std::move(apps));
    };
}

// A reply without one usable app still counts as answered, and its empty list replaces the stored
// one.
void InstalledAppChecker::apply(Apps apps) {
    markAnswered();
    m_apps = std::move(apps);
    store();
}

void InstalledAppChecker::load() {
    m_apps.clear();
    const Value* stored = m_context.defaults.object(kAppsKey);
    if (!stored || !stored->is(Kind::Dictionary)) return;
    for (const auto& [id, value] : stored->asDictionary()) {
        // A damaged entry is skipped alone; the others still load.
        if (!value.is(Kind::Dictionary)) continue;
        const Value::Dictionary& entry = value.asDictionary();
        const std::string* code = stringMember(entry, "code");
        const std::string* scheme = stringMember(entry, "urlscheme");
        if (!code || !scheme) continue;
        const auto installed = entry.find("installed");
        // A flag that is missing or not a boolean reads as not installed.
        m_apps[id] = App{*code, *scheme,
                         installed != entry.end() && installed->second.is(Kind::Boolean) && installed->second.asBool()};
    }
}

// Writes the whole list anew, so apps absent from the last reply vanish from the defaults too.
void InstalledAppChecker::store() {
    Value::Dictionary list;
    for (const auto& [id, app] : m_apps) {
        Value::Dictionary entry;
        entry["code"] = Value::string(app.code);
        entry["urlscheme"] = Value::string(app.urlScheme);
        entry["installed"] = Value::boolean(app.installed);
        list[id] = Value::dictionary(std::move(entry));
    }
    m_context.defaults.setObject(kAppsKey, Value::dictionary(std::move(list)));
}

std::set<std::string> InstalledAppChecker::allAppBundleIds() const {
    std::set<std::string> ids;
    for (const auto& [id, app] : m_apps) ids.insert(id);
    return ids;
}

// Apps may share a code, so this set can be smaller than that of the ids.
std::set<std::string> InstalledAppChecker::allAppCodes() const {
    std::set<std::string> codes;
    for (const auto& [id, app] : m_apps) codes.insert(app.code);
    return codes;
}

std::set<std::string> InstalledAppChecker::installedAppBundleIds() const {
    std::set<std::string> ids;
    for (const auto& [id, app] : m_apps)
        if (app.installed) ids.insert(id);
    return ids;
}

// A code is listed as soon as one of the apps that carry it is installed.
std::set<std::string> InstalledAppChecker::installedAppCodes() const {
    std::set<std::string> codes;
    for (const auto& [id, app] : m_apps)
        if (app.installed) codes.insert(app.code);
    return codes;
}

}  // namespace fw
