#include <cmath>
#include <cstdlib>
#include <regex>

#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/user_defaults.h"
#include "framework/secure/keychain.h"
#include "framework/social/social_addons.h"
#include "framework/ws/http_fetcher.h"
#include "platform/os/directories.h"
#include "platform/os/system_log.h"

namespace fw::social {
namespace {

using engine::plist::Kind;
using engine::plist::Value;

// The order the network shows them in; kept.
const std::vector<std::string> kPermissions = {"publish_stream", "read_friendlists", "user_photos", "friends_photos"};

bool validFriendId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
              c == '-'))
            return false;
    return true;
}

// Addresses from the network are handed on only when they are https.
std::optional<std::string> httpsOnly(const std::string& url) {
    if (url.size() > 8 && url.compare(0, 8, "https://") == 0) return url;
    return std::nullopt;
}

ws::Parameters feedParameters(const std::string& name, const std::string& link,
                              const std::optional<std::string>& caption, const std::string& description,
                              const std::string& pictureUrl) {
    ws::Parameters params{{"name", name}, {"link", link}};
    if (caption) params.emplace_back("caption", *caption);
    params.emplace_back("description", description);
    params.emplace_back("picture", pictureUrl);
    return params;
}

std::string bytesText(const std::optional<Keychain::Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool storeBytes(const std::string& text, const char* key) {
    return Keychain::setPasswordData(Keychain::Bytes(text.begin(), text.end()), key, "", true);
}

// The batch answer's last entry: its "Location" header when the code is 302.
std::optional<std::string> batchLocation(const Json::Value& answer) {
    if (!answer.isArray() || answer.empty()) return std::nullopt;
    const Json::Value& last = answer[answer.size() - 1];
    if (!last.isObject() || !last["code"].isNumeric() || last["code"].asDouble() != 302) return std::nullopt;
    const Json::Value& headers = last["headers"];
    if (!headers.isArray()) return std::nullopt;
    for (const Json::Value& header : headers)
        if (header.isObject() && header["name"].isString() && header["name"].asString() == "Location" &&
            header["value"].isString())
            return header["value"].asString();
    return std::nullopt;
}

}  // namespace

Error authenticationRequired() { return Error{kURLErrorDomain, -1013, "the social network needs a login"}; }

SocialAddon::SocialAddon() = default;

SocialAddon::SocialAddon(std::string appId, Services services)
    : m_appId(std::move(appId)), m_services(std::move(services)) {
    m_store = SecurePropertyList::open(m_services.storePath.empty() ? defaultStorePath() : m_services.storePath);
}

SocialAddon::~SocialAddon() { *m_alive = false; }

std::string SocialAddon::defaultStorePath() { return platform::documentsDirectory() + "/QVacebook/qvfacebook.plist"; }

void SocialAddon::later(std::function<void()> work) {
    if (!m_services.runLoop) {
        work();
        return;
    }
    m_services.runLoop->after(0, [alive = std::weak_ptr<bool>(m_alive), work = std::move(work)] {
        if (auto flag = alive.lock(); flag && *flag) work();
    });
}

void SocialAddon::heavyInitialization() {
    if (m_client || !m_services.makeClient) return;
    m_client = m_services.makeClient(m_appId, *this);
    if (!m_client) return;
    moveOldSession();
    const std::optional<Keychain::Bytes> token = Keychain::passwordData(kTokenKey, "");
    if (token) m_client->setAccessToken(bytesText(token));
    const std::string date = bytesText(Keychain::passwordData(kDateKey, ""));
    char* end = nullptr;
    const double seconds = date.empty() ? NAN : std::strtod(date.c_str(), &end);
    if (std::isfinite(seconds) && end && *end == '\0') m_client->setExpirationDate(seconds);
}

// Older runs kept the session in plain defaults: a credential where any program of
// the user reads it. It moves to the keychain and leaves the defaults.
void SocialAddon::moveOldSession() {
    UserDefaults* defaults = m_services.defaults;
    if (!defaults) return;
    const Value* token = defaults->object(kTokenKey);
    const Value* date = defaults->object(kDateKey);
    if (!token && !date) return;
    if (token && token->is(Kind::String)) storeBytes(token->asString(), kTokenKey);
    if (date && date->is(Kind::Date)) storeBytes(std::to_string(date->asDate().seconds), kDateKey);
    defaults->removeObject(kTokenKey);
    defaults->removeObject(kDateKey);
    defaults->synchronize();
    platform::systemLog("SocialAddon: moved the saved session from the user defaults to the keychain");
}

void SocialAddon::saveSession(const std::string& token, std::optional<double> expiration) {
    if (token.empty())
        Keychain::removePasswordData(kTokenKey, "");
    else
        storeBytes(token, kTokenKey);
    if (expiration && std::isfinite(*expiration))
        storeBytes(std::to_string(static_cast<int64_t>(*expiration)), kDateKey);
    else
        Keychain::removePasswordData(kDateKey, "");
}

void SocialAddon::clearSession() {
    Keychain::removePasswordData(kTokenKey, "");
    Keychain::removePasswordData(kDateKey, "");
}

bool SocialAddon::isLoggedIn() const { return m_client && m_client->isSessionValid(); }

bool SocialAddon::handleOpenURL(const std::string& url) {
    if (!m_client || !m_client->handleOpenURL(url)) return false;
    loginEnded();
    return true;
}

void SocialAddon::applicationWillEnterForeground() {
    // One time-out per login: a second return does not move it.
    if (!m_loginPending || !m_services.runLoop || m_loginTimeout) return;
    m_loginTimeout = m_services.runLoop->after(kLoginTimeout,
                                               [alive = std::weak_ptr<bool>(m_alive), this, attempt = m_loginAttempt] {
                                                   if (auto flag = alive.lock(); !flag || !*flag) return;
                                                   m_loginTimeout = 0;
                                                   if (m_loginPending && m_loginAttempt == attempt) loginFailed();
                                               });
}

void SocialAddon::cancelLoginTimeout() {
    if (m_loginTimeout && m_services.runLoop) m_services.runLoop->cancel(m_loginTimeout);
    m_loginTimeout = 0;
}

void SocialAddon::loginEnded() {
    m_loginPending = false;
    cancelLoginTimeout();
}

void SocialAddon::login(std::function<void()> completion) {
    if (isLoggedIn()) {
        if (completion) completion();
        return;
    }
    // The replaced completion's caller is waiting for this attempt to end: tell it.
    if (std::function<void()> replaced = std::exchange(m_authCallback, nullptr)) replaced();
    m_authCallback = std::move(completion);
    // A new login screen: the earlier one's time-out is not this one's.
    cancelLoginTimeout();
    m_loginPending = true;
    const uint64_t attempt = ++m_loginAttempt;
    if (m_client)
        m_client->authorize(kPermissions);
    else
        later([this, attempt] {
            if (m_loginPending && m_loginAttempt == attempt) loginFailed();
        });
}

void SocialAddon::logout() {
    loginEnded();
    if (m_client) m_client->logout();
}

void SocialAddon::socialClientDidLogin() {
    loginEnded();
    saveSession(m_client->accessToken(), m_client->expirationDate());
    loadMe(
        [alive = std::weak_ptr<bool>(m_alive), this](std::optional<SocialPerson> person, std::optional<Error> error) {
            if (auto flag = alive.lock(); !flag || !*flag) return;
            if (person && !error) storeMe(*person);
            m_observers.fire([this](SocialAddonObserver& o) { o.socialAddonDidLogin(*this); });
            if (std::function<void()> callback = std::exchange(m_authCallback, nullptr)) callback();
            if (m_feedParams) {
                const ws::Parameters params = *std::exchange(m_feedParams, std::nullopt);
                showDialog("feed", params);
            } else if (m_requestParams) {
                const ws::Parameters params = *std::exchange(m_requestParams, std::nullopt);
                showDialog("apprequests", params);
            }
        });
}

void SocialAddon::storeMe(const SocialPerson& person) {
    if (!m_store) return;
    m_store->properties().insert_or_assign("me", Value::dictionary(person.serialize()));
    m_store->flush();
}

void SocialAddon::loginFailed() {
    loginEnded();
    clearSession();
    if (std::function<void()> callback = std::exchange(m_authCallback, nullptr)) callback();
}

void SocialAddon::socialClientDidNotLogin(bool cancelled) {
    platform::systemLog(cancelled ? "SocialAddon: the login did not happen (cancelled)"
                                  : "SocialAddon: the login did not happen (failed)");
    loginFailed();
}

void SocialAddon::socialClientDidLogout() {
    loginEnded();
    clearSession();
    m_observers.fire([this](SocialAddonObserver& o) { o.socialAddonDidLogout(*this); });
}

void SocialAddon::socialClientDidExtendToken(const std::string& token, double expiration) {
    saveSession(token, expiration);
}

void SocialAddon::socialClientSessionInvalidated() { clearSession(); }

void SocialAddon::socialDialogDidEnd(DialogEnding) {
    m_observers.fire([this](SocialAddonObserver& o) { o.socialAddonDidDismissDialog(*this); });
}

void SocialAddon::showDialog(const std::string& kind, const ws::Parameters& params) {
    if (kind == "feed") m_observers.fire([this](SocialAddonObserver& o) { o.socialAddonWillShowDialog(*this); });
    m_client->dialog(kind, params, *this);
}

void SocialAddon::publishFeedStory(const std::string& name, const std::string& link,
                                   const std::optional<std::string>& caption, const std::string& description,
                                   const std::string& pictureUrl) {
    publishFeedStoryToFriend("", name, link, caption, description, pictureUrl);
}

void SocialAddon::publishFeedStoryToFriend(const std::string& friendId, const std::string& name,
                                           const std::string& link, const std::optional<std::string>& caption,
                                           const std::string& description, const std::string& pictureUrl) {
    ws::Parameters params = feedParameters(name, link, caption, description, pictureUrl);
    if (!friendId.empty()) params.emplace_back("to", friendId);
    if (isLoggedIn()) {
        showDialog("feed", params);
        return;
    }
    m_feedParams = std::move(params);
    login();
}

void SocialAddon::sendAppRequest(const std::string& message) { sendAppRequestToFriend("", message); }

void SocialAddon::sendAppRequestToFriend(const std::string& friendId, const std::string& message) {
    ws::Parameters params{{"message", message}};
    if (!friendId.empty()) params.emplace_back("to", friendId);
    if (isLoggedIn()) {
        showDialog("apprequests", params);
        return;
    }
    m_requestParams = std::move(params);
    login();
}

void SocialAddon::quietlyPublishFeedStory(const std::string& name, const std::string& link,
                                          const std::optional<std::string>& caption, const std::string& description,
                                          const std::string& pictureUrl, ErrorCompletion completion) {
    executeOpenGraphAction("me/feed", feedParameters(name, link, caption, description, pictureUrl),
                           std::move(completion));
}

void SocialAddon::executeOpenGraphAction(const std::string& path, const ws::Parameters& params,
                                         ErrorCompletion completion) {
    if (!isLoggedIn()) {
        if (completion) completion(authenticationRequired());
        return;
    }
    m_client->graphRequest(path, params, "POST", [completion = std::move(completion)](Result<Json::Value> answer) {
        if (completion) completion(answer ? std::nullopt : std::optional<Error>(answer.error()));
    });
}

void SocialAddon::loadMe(PersonCompletion completion) {
    if (!isLoggedIn()) {
        if (completion) completion(std::nullopt, authenticationRequired());
        return;
    }
    m_client->graphRequest("me", {}, "GET", [completion = std::move(completion)](Result<Json::Value> answer) {
        if (!completion) return;
        if (!answer) return completion(std::nullopt, answer.error());
        completion(SocialPerson::parse(answer.value()), std::nullopt);
    });
}

void SocialAddon::loadFriends(FriendsCompletion completion) {
    if (!isLoggedIn()) {
        if (completion) completion(std::nullopt, authenticationRequired());
        return;
    }
    m_client->graphRequest("me/friends", {}, "GET", [completion = std::move(completion)](Result<Json::Value> answer) {
        if (!completion) return;
        if (!answer) return completion(std::nullopt, answer.error());
        std::map<std::string, SocialPerson> friends;
        const Json::Value& root = answer.value();
        const Json::Value* data = root.isObject() ? root.find("data", "data" + 4) : nullptr;
        if (data && data->isArray())
            for (const Json::Value& entry : *data) {
                SocialPerson person = SocialPerson::parse(entry);
                if (person.socialId.empty()) continue;
                std::string id = person.socialId;
                friends.emplace(std::move(id), std::move(person));
            }
        completion(std::move(friends), std::nullopt);
    });
}

void SocialAddon::loadFriendPhoto(const std::string& friendId, PhotoCompletion completion) {
    // The identifier goes into a JSON text and an address: anything else is refused
    // before a byte is sent.
    if (!validFriendId(friendId)) {
        later([completion = std::move(completion)] {
            if (completion) completion(std::nullopt, Error{kErrorDomain, 1, "bad identifier"});
        });
        return;
    }
    if (!isLoggedIn()) {
        publicPhotoRequest(friendId, std::move(completion));
        return;
    }
    Json::Value request(Json::objectValue);
    request["method"] = "GET";
    request["relative_url"] = friendId + "/picture?width=200&height=200";
    Json::Value batch(Json::arrayValue);
    batch.append(request);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    m_client->graphRequest("", {{"batch", Json::writeString(writer, batch)}}, "POST",
                           [completion = std::move(completion)](Result<Json::Value> answer) {
                               if (!completion) return;
                               if (!answer) return completion(std::nullopt, answer.error());
                               const std::optional<std::string> location = batchLocation(answer.value());
                               completion(location ? httpsOnly(*location) : std::nullopt, std::nullopt);
                           });
}

// The public GET blocks: it runs on the queue and hands its answer to the main
// thread.
void SocialAddon::publicPhotoRequest(const std::string& friendId, PhotoCompletion completion) {
    const std::string url =
        m_services.publicGraphBase + "/" + friendId + "/picture?redirect=false&width=200&height=200";
    auto deliver = [alive = std::weak_ptr<bool>(m_alive), completion = std::move(completion)](
                       std::optional<std::string> address, std::optional<Error> error) {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        if (completion) completion(std::move(address), std::move(error));
    };
    auto work = [transport = m_services.transport, url](std::optional<std::string>& address,
                                                        std::optional<Error>& error) {
        const Result<ws::HttpResponse> response = ws::HttpFetcher(transport).get(url, 64 * 1024);
        if (!response) {
            error = response.error();
            return;
        }
        // An answer without data is no answer, whatever its status.
        if (response.value().body.empty()) return;
        const int status = response.value().status;
        if (status != 200) {
            error = Error{kErrorDomain, status, "the photo request answered HTTP " + std::to_string(status)};
            return;
        }
        const Result<Json::Value> json = ws::parseReplyJson(response.value().body);
        const Json::Value* data = json && json.value().isObject() ? json.value().find("data", "data" + 4) : nullptr;
        const Json::Value* found = data && data->isObject() ? data->find("url", "url" + 3) : nullptr;
        if (!found || !found->isString()) {
            error = Error{kErrorDomain, -1, "the photo answer holds no address"};
            return;
        }
        address = httpsOnly(found->asString());
    };
    if (!m_services.queue || !m_services.runLoop || m_services.publicGraphBase.empty()) {
        later([deliver] {
            deliver(std::nullopt,
                    ws::urlError(ws::kURLErrorNotConnectedToInternet, "no public graph address is configured"));
        });
        return;
    }
    RunLoop* loop = m_services.runLoop;
    m_services.queue->addOperation([work, deliver, loop](const Operation&) {
        std::optional<std::string> address;
        std::optional<Error> error;
        work(address, error);
        loop->runOnMainAndWait([&] { deliver(std::move(address), std::move(error)); });
    });
}

std::optional<SocialPerson> SocialAddon::me() const {
    if (!m_store) return std::nullopt;
    const auto found = m_store->properties().find("me");
    if (found == m_store->properties().end() || !found->second.is(Kind::Dictionary)) return std::nullopt;
    return SocialPerson::deserialize(found->second.asDictionary());
}

}  // namespace fw::social
