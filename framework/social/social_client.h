#pragma once
// The social network's client as the social add-on uses it: a session (an access
// token and its expiration), a login that asks for permissions and answers later
// through the session delegate, dialogs answered through a dialog delegate, and
// graph requests answered with the parsed JSON or an error. Every answer comes on
// the main thread, never inside the call that asked for it.
//
// Two clients exist on this platform: SimulatedSocialClient (simulated_social.h),
// which runs the whole exchange against a local graph service, and NullSocialClient,
// a platform without the network: its session is never valid and every login is
// cancelled on the next turn.

#include <json/json.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/error.h"
#include "framework/ws/wire.h"

namespace fw {
class RunLoop;
}

namespace fw::social {

class SocialSessionDelegate {
public:
    virtual ~SocialSessionDelegate() = default;
    virtual void socialClientDidLogin() = 0;
    // A failed or cancelled login.
    virtual void socialClientDidNotLogin(bool cancelled) = 0;
    virtual void socialClientDidLogout() = 0;
    virtual void socialClientDidExtendToken(const std::string& token, double expiration) = 0;
    virtual void socialClientSessionInvalidated() = 0;
};

enum class DialogEnding { Completed, NotCompleted, Failed };

class SocialDialogDelegate {
public:
    virtual ~SocialDialogDelegate() = default;
    virtual void socialDialogDidEnd(DialogEnding ending) = 0;
};

// The parsed answer (an object or an array), or the error.
using GraphCallback = std::function<void(Result<Json::Value>)>;

class SocialClient {
public:
    SocialClient() = default;
    virtual ~SocialClient() = default;
    SocialClient(const SocialClient&) = delete;
    SocialClient& operator=(const SocialClient&) = delete;

    virtual bool isSessionValid() const = 0;
    virtual std::string accessToken() const = 0;
    // Calendar seconds since 1970; none: the token does not expire.
    virtual std::optional<double> expirationDate() const = 0;
    virtual void setAccessToken(const std::string& token) = 0;
    virtual void setExpirationDate(std::optional<double> date) = 0;

    virtual void authorize(const std::vector<std::string>& permissions) = 0;
    // Whether `url` was the login's answer (the login's delegate call comes first).
    virtual bool handleOpenURL(const std::string& url) = 0;
    virtual void logout() = 0;
    // `kind` "feed" or "apprequests". The delegate must outlive the dialog.
    virtual void dialog(const std::string& kind, const ws::Parameters& params, SocialDialogDelegate& delegate) = 0;
    // `method` "GET" or "POST"; `path` without a leading slash ("" for the batch).
    virtual void graphRequest(const std::string& path, const ws::Parameters& params, const std::string& method,
                              GraphCallback callback) = 0;
};

// A platform without the network: never logged in; a login is cancelled, a dialog
// fails and a graph request fails with -1013, each on the next turn of `loop`.
class NullSocialClient final : public SocialClient {
public:
    NullSocialClient(SocialSessionDelegate& delegate, RunLoop& loop);
    ~NullSocialClient() override;

    bool isSessionValid() const override { return false; }
    std::string accessToken() const override { return {}; }
    std::optional<double> expirationDate() const override { return std::nullopt; }
    void setAccessToken(const std::string&) override {}
    void setExpirationDate(std::optional<double>) override {}
    void authorize(const std::vector<std::string>& permissions) override;
    bool handleOpenURL(const std::string&) override { return false; }
    void logout() override;
    void dialog(const std::string& kind, const ws::Parameters& params, SocialDialogDelegate& delegate) override;
    void graphRequest(const std::string& path, const ws::Parameters& params, const std::string& method,
                      GraphCallback callback) override;

private:
    void later(std::function<void()> work);

    SocialSessionDelegate& m_delegate;
    RunLoop& m_loop;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The error of an operation that needs a session: kURLErrorDomain -1013.
Error authenticationRequired();

}  // namespace fw::social
