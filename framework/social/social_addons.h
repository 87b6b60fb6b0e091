#pragma once
// The sharing add-ons: the social network (SocialAddon) and the short-message
// sheet (TweetAddon). Each tells its observers (not owned; an observer removes
// itself before it goes) before one of its dialogs opens and after it has closed,
// so that the game can hold still meanwhile.
//
// SocialAddon drives a SocialClient (social_client.h): it logs the player in with a
// fixed set of permissions, keeps the session's token in the keychain across
// launches, parks a dialog asked for while logged out until the next successful
// login, posts without a dialog, and loads the player's profile (kept in a
// tamper-evident store), the friend list and a friend's photo address. Made without
// services (the default constructor) it has no client: never logged in, and every
// login ends at once.
//
// TweetAddon shows a ShareSheet from system version 5, or an alert when the sheet
// cannot send. Made without services it shows nothing and tells nobody.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/application_controller_addon.h"
#include "framework/runtime/delegate_set.h"
#include "framework/secure/secure_property_list.h"
#include "framework/social/social_client.h"
#include "framework/social/social_person.h"

namespace fw {
class OperationQueue;
class RunLoop;
class UrlOpener;
class UserDefaults;
namespace ui {
class Presenter;
}
namespace ws {
class HttpTransport;
}
}  // namespace fw

namespace fw::social {

class SocialAddon;
class TweetAddon;

class SocialAddonObserver {
public:
    virtual ~SocialAddonObserver() = default;
    virtual void socialAddonDidLogin(SocialAddon& addon) {}
    virtual void socialAddonDidLogout(SocialAddon& addon) {}
    virtual void socialAddonWillShowDialog(SocialAddon& addon) {}
    virtual void socialAddonDidDismissDialog(SocialAddon& addon) {}
};

// nullopt error: success.
using PersonCompletion = std::function<void(std::optional<SocialPerson>, std::optional<Error>)>;
using FriendsCompletion = std::function<void(std::optional<std::map<std::string, SocialPerson>>, std::optional<Error>)>;
using PhotoCompletion = std::function<void(std::optional<std::string> url, std::optional<Error>)>;
using ErrorCompletion = std::function<void(std::optional<Error>)>;

class SocialAddon : public ApplicationControllerAddon, private SocialSessionDelegate, private SocialDialogDelegate {
public:
    // The error domain of the add-on's own errors.
    static constexpr const char* kErrorDomain = "QVFacebookApplicationAddon";
    // Keychain items of the session (share group none).
    static constexpr const char* kTokenKey = "__token__s23fa3d";
    static constexpr const char* kDateKey = "__date_897h27";
    static constexpr double kLoginTimeout = 3.0;

    struct Services {
        RunLoop* runLoop = nullptr;
        // Where an older run may have left the session; moved to the keychain.
        UserDefaults* defaults = nullptr;
        std::function<std::unique_ptr<SocialClient>(const std::string& appId, SocialSessionDelegate& delegate)>
            makeClient;
        // The public photo request: its transport, the graph's public https origin
        // and the queue it blocks on.
        std::shared_ptr<ws::HttpTransport> transport;
        std::string publicGraphBase;
        OperationQueue* queue = nullptr;
        // Empty: defaultStorePath().
        std::string storePath;
    };

    SocialAddon();
    SocialAddon(std::string appId, Services services);
    ~SocialAddon() override;

    // Documents/QVacebook/qvfacebook.plist under the home directory.
    static std::string defaultStorePath();

    void addObserver(SocialAddonObserver* observer) { m_observers.addDelegate(observer); }
    void removeObserver(SocialAddonObserver* observer) { m_observers.removeDelegate(observer); }

    void heavyInitialization() override;
    bool handleOpenURL(const std::string& url) override;
    void applicationWillEnterForeground() override;

    bool isLoggedIn() const;
    bool isLoginPending() const { return m_loginPending; }
    // Called once when this login attempt is over, whatever its end.
    void login(std::function<void()> completion = {});
    void logout();

    // The feed-story dialog with these fields; a missing caption is none.
    virtual void publishFeedStory(const std::string& name, const std::string& link,
                                  const std::optional<std::string>& caption, const std::string& description,
                                  const std::string& pictureUrl);
    void publishFeedStoryToFriend(const std::string& friendId, const std::string& name, const std::string& link,
                                  const std::optional<std::string>& caption, const std::string& description,
                                  const std::string& pictureUrl);
    void sendAppRequest(const std::string& message);
    void sendAppRequestToFriend(const std::string& friendId, const std::string& message);

    void quietlyPublishFeedStory(const std::string& name, const std::string& link,
                                 const std::optional<std::string>& caption, const std::string& description,
                                 const std::string& pictureUrl, ErrorCompletion completion);
    void executeOpenGraphAction(const std::string& path, const ws::Parameters& params, ErrorCompletion completion);

    void loadMe(PersonCompletion completion);
    void loadFriends(FriendsCompletion completion);
    // A friend identifier is [0-9A-Za-z_.-]{1,64}; others answer "bad identifier".
    void loadFriendPhoto(const std::string& friendId, PhotoCompletion completion);

    // The saved profile; none when none is saved.
    std::optional<SocialPerson> me() const;
    SocialClient* client() const { return m_client.get(); }

protected:
    DelegateSet<SocialAddonObserver>& observers() { return m_observers; }

private:
    void socialClientDidLogin() override;
    void socialClientDidNotLogin(bool cancelled) override;
    void socialClientDidLogout() override;
    void socialClientDidExtendToken(const std::string& token, double expiration) override;
    void socialClientSessionInvalidated() override;
    void socialDialogDidEnd(DialogEnding ending) override;

    void showDialog(const std::string& kind, const ws::Parameters& params);
    // The login under way ended, whichever way: its time-out goes with it.
    void loginEnded();
    void cancelLoginTimeout();
    void loginFailed();
    void storeMe(const SocialPerson& person);
    void saveSession(const std::string& token, std::optional<double> expiration);
    void clearSession();
    void moveOldSession();
    void publicPhotoRequest(const std::string& friendId, PhotoCompletion completion);
    // `work` on the next turn of the run loop, unless the add-on went.
    void later(std::function<void()> work);

    std::string m_appId;
    Services m_services;
    DelegateSet<SocialAddonObserver> m_observers;
    std::optional<SecurePropertyList> m_store;
    std::unique_ptr<SocialClient> m_client;
    bool m_loginPending = false;
    // Counts the logins started, so that an answer meant for one settles no other.
    uint64_t m_loginAttempt = 0;
    // The time-out of the login under way after a return to the foreground; 0: none.
    uint64_t m_loginTimeout = 0;
    std::optional<ws::Parameters> m_feedParams;
    std::optional<ws::Parameters> m_requestParams;
    std::function<void()> m_authCallback;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class TweetAddonObserver {
public:
    virtual ~TweetAddonObserver() = default;
    virtual void tweetAddonWillShowDialog(TweetAddon& addon) {}
    virtual void tweetAddonDidDismissDialog(TweetAddon& addon) {}
};

// Where a short message is written and sent. This base class is a platform without
// one: it cannot send and shows nothing.
class ShareSheet {
public:
    ShareSheet() = default;
    virtual ~ShareSheet() = default;
    ShareSheet(const ShareSheet&) = delete;
    ShareSheet& operator=(const ShareSheet&) = delete;
    virtual bool canSend() { return false; }
    // Shows the sheet with `text`; `finished` once, after the sheet has gone,
    // whether the message went or not.
    virtual void present(const std::string& /*text*/, std::function<void()> /*finished*/) {}
};

// The network's web page for writing a post, opened in the browser: a sheet with
// the text and "Cancel" / "Post in Browser"; the second opens the intent address
// with the text (cut at kMaxCodePoints) percent-encoded and appended. The browser
// cannot report back, so the sheet counts as finished once it closes.
class WebIntentShareSheet final : public ShareSheet {
public:
    static constexpr size_t kMaxCodePoints = 280;
    static constexpr size_t kMaxUrlBytes = 8 * 1024;

    // `intentUrl` ends where the text goes ("https://.../intent/post?text=").
    WebIntentShareSheet(ui::Presenter& presenter, UrlOpener& opener, std::string intentUrl);
    bool canSend() override;
    void present(const std::string& text, std::function<void()> finished) override;
    // The address for `text`; none when it would pass kMaxUrlBytes.
    std::optional<std::string> intentAddress(const std::string& text) const;

private:
    ui::Presenter& m_presenter;
    UrlOpener& m_opener;
    std::string m_intentUrl;
};

class TweetAddon : public ApplicationControllerAddon {
public:
    struct Services {
        RunLoop* runLoop = nullptr;
        ui::Presenter* presenter = nullptr;
        std::shared_ptr<ShareSheet> sheet;
    };

    TweetAddon() = default;
    explicit TweetAddon(Services services) : m_services(std::move(services)) {}
    // The key and the secret are not used, and not kept.
    TweetAddon(Services services, const std::string& apiKey, const std::string& secret)
        : TweetAddon(std::move(services)) {}
    ~TweetAddon() override { *m_alive = false; }

    void addObserver(TweetAddonObserver* observer) { m_observers.addDelegate(observer); }
    void removeObserver(TweetAddonObserver* observer) { m_observers.removeDelegate(observer); }

    // No below system version 5, else the sheet's answer.
    bool canSendTweet();
    // The message sheet with `text` filled in; none: an empty sheet.
    virtual void publishTweet(const std::optional<std::string>& text);

protected:
    DelegateSet<TweetAddonObserver>& observers() { return m_observers; }

private:
    Services m_services;
    DelegateSet<TweetAddonObserver> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fw::social
