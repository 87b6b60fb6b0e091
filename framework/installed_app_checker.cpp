/*
 * Keeps a list of applications, each with an installed flag, and serves it as sets of ids and
 * codes. make() restores the saved list first, so the getters have data before an answer comes.
 * update() starts the query; complete() then parses the answer, sets the flags, replaces m_apps
 * and saves it. The getters read m_apps alone and do not probe again.
 */
#include "framework/installed_app_checker.h"

#include "engine/plist/plist.h"
#include "framework/url_opener.h"
#include "framework/user_defaults.h"
#include "framework/xdg_url_opener.h"

namespace fw {
namespace {

using engine::plist::Kind;
using engine::plist::Value;

// Null when the key is missing or holds another kind. The pointer refers into `entry`, so it must
// not outlive that dictionary.
const std::string* stringMember(const Value::Dictionary& entry, std::string_view key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->second.is(Kind::String) ? &found->second.asString() : nullptr;
}

bool nonEmptyString(const Json::Value& value) {
    return value.isString() && !value.asString().empty();
}

}  // namespace

std::shared_ptr<InstalledAppChecker> InstalledAppChecker::make(ServiceCheckContext context) {
    auto checker = std::make_shared<InstalledAppChecker>(std::move(context));
    checker->load();
    return checker;
}

InstalledAppChecker::InstalledAppChecker(ServiceCheckContext context)
    : DailyServiceCheck(std::move(context), kLastUpdateKey) {}

bool InstalledAppChecker::update() {
    return start({{"q", "games"}, {"type", "ios"}});
}

InstalledAppChecker::Apps InstalledAppChecker::appsFromReply(const Json::Value& reply) {
    Apps apps;
    const Json::Value& list = reply["apps"];
    if (!list.isArray()) return apps;
    for (const Json::Value& entry : list) {
        // JsonCpp's lookup by name needs an object, so an entry such as a bare number is skipped
        // first.
        if (!entry.isObject()) continue;
        const Json::Value& id = entry["id"];
        const Json::Value& scheme = entry["urlscheme"];
        const Json::Value& code = entry["code"];
        if (!nonEmptyString(id) || !nonEmptyString(scheme) || !nonEmptyString(code)) continue;
        apps[id.asString()] = App{code.asString(), scheme.asString(), false};
    }
    return apps;
}

void InstalledAppChecker::check(Apps& apps) const {
    for (auto& [id, app] : apps) {
        const std::string url = app.urlScheme + "://noop";
        // The scheme alone must be a URL scheme, so that nothing else rides along.
        const bool isScheme = !app.urlScheme.empty() && XdgUrlOpener::schemeOf(url).size() == app.urlScheme.size();
        app.installed = isScheme && m_context.urlOpener.canOpenURL(url);
    }
}

void InstalledAppChecker::complete(std::optional<Json::Value> reply) {
    // Without a reply the check is not marked answered, and the current list and flags stay.
    if (!reply) return;
    markAnswered();
    // An answer without a usable "apps" array gives an empty map, which still replaces the old
    // list in memory and in the defaults.
    Apps apps = appsFromReply(*reply);
    check(apps);
    m_apps = std::move(apps);
    store();
}

void InstalledAppChecker::load() {
    m_apps.clear();
    const Value* stored = m_context.defaults.object(kAppsKey);
    if (!stored || !stored->is(Kind::Dictionary)) return;
    for (const auto& [id, value] : stored->asDictionary()) {
        if (!value.is(Kind::Dictionary)) continue;
        const Value::Dictionary& entry = value.asDictionary();
        const std::string* code = stringMember(entry, "code");
        const std::string* scheme = stringMember(entry, "urlscheme");
        if (!code || !scheme) continue;
        const auto installed = entry.find("installed");
        // A missing or non-boolean flag reads as not installed, while a missing code or scheme
        // drops the app.
        m_apps[id] = App{*code, *scheme,
                         installed != entry.end() && installed->second.is(Kind::Boolean) && installed->second.asBool()};
    }
}

// Rewrites the whole list, so apps gone from m_apps leave the defaults too. The member names must
// match those load() reads.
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

// Apps that share a code give one element, so this set can be smaller than the set of ids.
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

std::set<std::string> InstalledAppChecker::installedAppCodes() const {
    std::set<std::string> codes;
    for (const auto& [id, app] : m_apps)
        if (app.installed) codes.insert(app.code);
    return codes;
}

}  // namespace fw
