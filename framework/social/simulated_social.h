#pragma once
// Stand-in for the social network's client: the network's client library cannot be
// used here (no application credentials, permissions the network no longer offers,
// a login that returns through an address registered with the platform). This
// client runs the same exchange against a graph service of our own over HTTPS
// (tests/support's SocialGraphService, or tools/thornvex-dev-service --social):
//   - a login shows the sheet "Log in (simulated social network)" with "Cancel" and
//     "Log In"; "Log In" returns through handleOpenURL with
//     "kirvolt-social://authorize#access_token=...&expires_in=..." as the
//     platform's login return would, and "Cancel" cancels;
//   - a dialog shows a sheet with the story's fields and "Cancel" / "Post"; "Post"
//     sends the story to "me/feed" (or "me/apprequests") and ends the dialog
//     completed, or failed when the service refuses it;
//   - graph requests carry the token as "access_token" and are read with the
//     web-service reply limits (1 MiB, nesting depth, strict JSON).
// Limits: one login at a time; the token is whatever the login return carries.

#include <memory>
#include <optional>
#include <string>

#include "framework/social/social_client.h"

namespace fw {
class OperationQueue;
class ShellClock;
namespace ui {
class Presenter;
}
namespace ws {
class HttpTransport;
}
}  // namespace fw

namespace fw::social {

class SimulatedSocialClient final : public SocialClient {
public:
    static constexpr const char* kLoginReturnPrefix = "kirvolt-social://authorize#";
    static constexpr size_t kMaxTokenLength = 512;
    // Lifetime of the tokens the login sheet makes.
    static constexpr int64_t kTokenLifetime = 60 * 24 * 3600;

    struct Options {
        RunLoop* runLoop = nullptr;
        ui::Presenter* presenter = nullptr;
        // The calendar the expiration is judged on; null: the system's.
        const ShellClock* clock = nullptr;
        std::shared_ptr<ws::HttpTransport> transport;
        // "https://host:port/graph", no trailing slash.
        std::string graphBase;
        OperationQueue* queue = nullptr;
    };

    SimulatedSocialClient(std::string appId, SocialSessionDelegate& delegate, Options options);
    ~SimulatedSocialClient() override;

    bool isSessionValid() const override;
    std::string accessToken() const override { return m_token; }
    std::optional<double> expirationDate() const override { return m_expiration; }
    void setAccessToken(const std::string& token) override { m_token = token; }
    void setExpirationDate(std::optional<double> date) override { m_expiration = date; }

    void authorize(const std::vector<std::string>& permissions) override;
    bool handleOpenURL(const std::string& url) override;
    void logout() override;
    void dialog(const std::string& kind, const ws::Parameters& params, SocialDialogDelegate& delegate) override;
    void graphRequest(const std::string& path, const ws::Parameters& params, const std::string& method,
                      GraphCallback callback) override;

    // The token and lifetime of a login return address; none unless `url` is one,
    // strictly: the prefix, then "access_token" (1..512 of [A-Za-z0-9._~-]) and
    // "expires_in" (a whole number), each once, in any order, nothing else.
    struct LoginReturn {
        std::string token;
        int64_t expiresIn = 0;
    };
    static std::optional<LoginReturn> parseLoginReturn(const std::string& url);

private:
    double now() const;

    std::string m_appId;
    SocialSessionDelegate& m_delegate;
    Options m_options;
    std::string m_token;
    std::optional<double> m_expiration;
    bool m_authorizing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fw::social
