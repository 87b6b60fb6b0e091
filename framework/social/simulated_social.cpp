#include "framework/social/simulated_social.h"

#include <random>

#include "framework/runtime/operation_queue.h"
#include "framework/runtime/run_loop.h"
#include "framework/runtime/shell_clock.h"
#include "framework/ui/presenter.h"
#include "framework/ws/http_transport.h"

namespace fw::social {
namespace {

constexpr const char* kGraphErrorDomain = "SimulatedSocialClient";

bool tokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '~' || c == '-';
}

std::string newToken() {
    std::random_device random;
    static const char kHex[] = "0123456789abcdef";
    std::string token = "sim.";
    for (int i = 0; i < 32; ++i) token += kHex[random() & 15];
    return token;
}

std::string formText(const ws::Parameters& params) {
    std::string text;
    for (const auto& [name, value] : params) {
        if (!text.empty()) text += '&';
        text += ws::percentEncoded(name) + "=" + ws::percentEncoded(value);
    }
    return text;
}

std::string paramValue(const ws::Parameters& params, const char* name) {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return {};
}

}  // namespace

// NullSocialClient

NullSocialClient::NullSocialClient(SocialSessionDelegate& delegate, RunLoop& loop)
    : m_delegate(delegate), m_loop(loop) {}

NullSocialClient::~NullSocialClient() { *m_alive = false; }

void NullSocialClient::later(std::function<void()> work) {
    m_loop.after(0, [alive = std::weak_ptr<bool>(m_alive), work = std::move(work)] {
        if (auto flag = alive.lock(); flag && *flag) work();
    });
}

void NullSocialClient::authorize(const std::vector<std::string>&) {
    later([this] { m_delegate.socialClientDidNotLogin(true); });
}

void NullSocialClient::logout() {
    later([this] { m_delegate.socialClientDidLogout(); });
}

void NullSocialClient::dialog(const std::string&, const ws::Parameters&, SocialDialogDelegate& delegate) {
    later([&delegate] { delegate.socialDialogDidEnd(DialogEnding::Failed); });
}

void NullSocialClient::graphRequest(const std::string&, const ws::Parameters&, const std::string&,
                                    GraphCallback callback) {
    later([callback = std::move(callback)] {
        if (callback) callback(authenticationRequired());
    });
}

// SimulatedSocialClient

SimulatedSocialClient::SimulatedSocialClient(std::string appId, SocialSessionDelegate& delegate, Options options)
    : m_appId(std::move(appId)), m_delegate(delegate), m_options(std::move(options)) {}

SimulatedSocialClient::~SimulatedSocialClient() { *m_alive = false; }

double SimulatedSocialClient::now() const {
    if (m_options.clock) return m_options.clock->wall();
    static const RealShellClock system;
    return system.wall();
}

bool SimulatedSocialClient::isSessionValid() const {
    return !m_token.empty() && (!m_expiration || *m_expiration > now());
}

std::optional<SimulatedSocialClient::LoginReturn> SimulatedSocialClient::parseLoginReturn(const std::string& url) {
    const std::string prefix = kLoginReturnPrefix;
    if (url.size() > prefix.size() + 1024 || url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::optional<std::string> token;
    std::optional<int64_t> expiresIn;
    size_t at = prefix.size();
    while (at <= url.size()) {
        const size_t amp = std::min(url.find('&', at), url.size());
        const std::string pair = url.substr(at, amp - at);
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string name = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        if (name == "access_token" && !token) {
            if (value.empty() || value.size() > kMaxTokenLength) return std::nullopt;
            for (const char c : value)
                if (!tokenCharacter(c)) return std::nullopt;
            token = value;
        } else if (name == "expires_in" && !expiresIn) {
            if (value.empty() || value.size() > 12) return std::nullopt;
            int64_t seconds = 0;
            for (const char c : value) {
                if (c < '0' || c > '9') return std::nullopt;
                seconds = seconds * 10 + (c - '0');
            }
            expiresIn = seconds;
        } else {
            return std::nullopt;
        }
        at = amp + 1;
    }
    if (!token || !expiresIn) return std::nullopt;
    return LoginReturn{*token, *expiresIn};
}

void SimulatedSocialClient::authorize(const std::vector<std::string>&) {
    m_authorizing = true;
    auto answer = [alive = std::weak_ptr<bool>(m_alive), this](int button) {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        if (button == 1) {
            handleOpenURL(std::string(kLoginReturnPrefix) + "access_token=" + newToken() +
                          "&expires_in=" + std::to_string(kTokenLifetime));
        } else if (m_authorizing) {
            m_authorizing = false;
            m_delegate.socialClientDidNotLogin(true);
        }
    };
    if (!m_options.presenter) {
        // Nobody to ask: the login is cancelled on the next turn.
        if (m_options.runLoop) m_options.runLoop->after(0, [answer] { answer(0); });
        return;
    }
    m_options.presenter->showSheet(ui::Sheet{"Log in (simulated social network)",
                                             {"Kirvolt asks to post to your feed and read your friend list."},
                                             {"Cancel", "Log In"}},
                                   answer);
}

bool SimulatedSocialClient::handleOpenURL(const std::string& url) {
    const std::optional<LoginReturn> login = parseLoginReturn(url);
    if (!login || !m_authorizing) return false;
    m_authorizing = false;
    m_token = login->token;
    m_expiration =
        login->expiresIn > 0 ? std::optional<double>(now() + static_cast<double>(login->expiresIn)) : std::nullopt;
    m_delegate.socialClientDidLogin();
    return true;
}

void SimulatedSocialClient::logout() {
    m_authorizing = false;
    m_token.clear();
    m_expiration.reset();
    if (!m_options.runLoop) return m_delegate.socialClientDidLogout();
    m_options.runLoop->after(0, [alive = std::weak_ptr<bool>(m_alive), this] {
        if (auto flag = alive.lock(); flag && *flag) m_delegate.socialClientDidLogout();
    });
}

void SimulatedSocialClient::dialog(const std::string& kind, const ws::Parameters& params,
                                   SocialDialogDelegate& delegate) {
    const bool feed = kind == "feed";
    std::vector<std::string> rows;
    for (const char* field :
         feed ? std::vector<const char*>{"name", "caption", "description"} : std::vector<const char*>{"message"})
        if (std::string value = paramValue(params, field); !value.empty()) rows.push_back(std::move(value));
    auto end = [alive = std::weak_ptr<bool>(m_alive), &delegate](DialogEnding ending) {
        if (auto flag = alive.lock(); flag && *flag) delegate.socialDialogDidEnd(ending);
    };
    auto answer = [this, end, params, feed, alive = std::weak_ptr<bool>(m_alive)](int button) {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        if (button != 1) return end(DialogEnding::NotCompleted);
        graphRequest(feed ? "me/feed" : "me/apprequests", params, "POST", [end](Result<Json::Value> posted) {
            end(posted ? DialogEnding::Completed : DialogEnding::Failed);
        });
    };
    if (!m_options.presenter) {
        if (m_options.runLoop) m_options.runLoop->after(0, [answer] { answer(0); });
        return;
    }
    m_options.presenter->showSheet(
        ui::Sheet{feed ? "Share on the social network" : "Invite friends", rows, {"Cancel", feed ? "Post" : "Send"}},
        answer);
}

void SimulatedSocialClient::graphRequest(const std::string& path, const ws::Parameters& params,
                                         const std::string& method, GraphCallback callback) {
    auto deliver = [alive = std::weak_ptr<bool>(m_alive), callback = std::move(callback)](Result<Json::Value> answer) {
        if (auto flag = alive.lock(); flag && *flag && callback) callback(std::move(answer));
    };
    if (!m_options.runLoop || !m_options.queue || !m_options.transport || m_options.graphBase.empty()) {
        Error error = ws::urlError(ws::kURLErrorNotConnectedToInternet, "no graph service is configured");
        if (m_options.runLoop) m_options.runLoop->after(0, [deliver, error] { deliver(error); });
        return;
    }
    ws::Parameters withToken = params;
    if (!m_token.empty()) withToken.emplace_back("access_token", m_token);
    ws::HttpRequest request;
    request.method = method == "POST" ? "POST" : "GET";
    request.url = m_options.graphBase + "/" + path;
    if (request.method == "POST") {
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.body = formText(withToken);
    } else if (!withToken.empty()) {
        request.url += "?" + formText(withToken);
    }
    RunLoop* loop = m_options.runLoop;
    m_options.queue->addOperation(
        [transport = m_options.transport, request = std::move(request), deliver, loop](const Operation&) {
            const Result<ws::HttpResponse> response = transport->exchange(request);
            std::optional<Result<Json::Value>> answer;
            if (!response)
                answer.emplace(response.error());
            else if (response.value().status != 200)
                answer.emplace(Error{kGraphErrorDomain, response.value().status,
                                     "the graph service answered HTTP " + std::to_string(response.value().status)});
            else
                answer.emplace(ws::parseReplyJson(response.value().body));
            loop->runOnMainAndWait([&] { deliver(std::move(*answer)); });
        });
}

}  // namespace fw::social
