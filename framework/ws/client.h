#pragma once
// The client of the publisher's web service: the unsigned query ("/query" with URL
// parameters: the version check, the list of the publisher's games) and the signed
// request (a POST to an endpoint such as "/purchases/record"). Both block their
// thread for the whole exchange, so they run on workers, never on the main thread,
// and hand their results over (RunLoop::runOnMainAndWait).
//
// Failures: transport errors in kURLErrorDomain as the transport gives them; no
// service address configured: -1009 at once, no connection opened; then the
// service's own domain (wire.h): 702 status, 701 unreadable body, the reply's
// "errorcode", and for signed requests 703 for a signature that does not match and
// 704 for a parameter the wire format cannot carry. Nothing is logged here: user
// identifiers, addresses with parameters and the addend stay out of the log.
//
// The configuration (base address, reply addend, transport) is one value for the
// process, set by the shell at start-up from the service settings and its flags;
// objects made without one read it when they are made.

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/runtime/error.h"
#include "framework/ws/http_transport.h"
#include "framework/ws/wire.h"

namespace fw {
class ShellClock;
}

namespace fw::ws {

struct ServiceConfig {
    // The service's HTTPS origin without a trailing slash; empty: no service.
    std::string baseUrl;
    // Added to a signed request's nonce by the service for its reply signature.
    uint64_t replyAddend = 0;
    std::shared_ptr<HttpTransport> transport;
    // The calendar of signed requests' nonces; null: the system's. Must outlive the
    // requests that use it.
    const ShellClock* clock = nullptr;
    // Set by an owner on its own copy: firing it ends that owner's requests under
    // way (HttpRequest::cancellation). Null: none.
    std::shared_ptr<ExchangeCancellation> cancellation = nullptr;

    bool hasService() const { return !baseUrl.empty() && transport != nullptr; }

    // `text` as a base address: "https://" and a host, no query, fragment, blank
    // or control character, at most 2 KiB; trailing slashes dropped. None otherwise.
    static std::optional<std::string> baseUrlFrom(std::string_view text);

    // Any thread.
    static void setShared(ServiceConfig config);
    static ServiceConfig shared();
};

class Client {
public:
    // The process's configuration as it is now.
    Client();
    explicit Client(ServiceConfig config);

    // GET base + "/query"; with parameters (an empty set included) "?" and the
    // pairs, names and values escaped as RFC 3986 unreserved text, in order.
    Result<Json::Value> query(const std::optional<Parameters>& parameters = std::nullopt) const;

    // The address query() asks for.
    std::string queryUrl(const std::optional<Parameters>& parameters) const;
    const ServiceConfig& config() const { return m_config; }

private:
    ServiceConfig m_config;
};

// One signed exchange: make it, set the parameters once, send once. A second send
// checks against a nonce advanced twice, so it fails with 703; it sends nothing,
// as the service refuses a nonce it has seen.
class SignedRequest {
public:
    // `endpoint` is a path starting with "/".
    explicit SignedRequest(std::string endpoint);
    SignedRequest(std::string endpoint, ServiceConfig config);

    // Builds P, a fresh nonce, the signature and the body.
    void setParameters(const Parameters& parameters);
    // The same with a given nonce (tests).
    void setParameters(const Parameters& parameters, uint64_t nonce);

    // Without setParameters the parameter set is empty.
    Result<Json::Value> send();

    const std::string& endpoint() const { return m_endpoint; }
    const Signature& signature() const { return m_signature; }
    // The request's nonce, advanced by the addend once the reply was checked.
    uint64_t nonce() const { return m_nonce; }
    const std::string& parameterText() const { return m_parameterText; }
    const std::string& body() const { return m_body; }

private:
    std::string m_endpoint;
    ServiceConfig m_config;
    std::string m_parameterText;
    std::string m_body;
    Signature m_signature{};
    uint64_t m_nonce = 0;
    bool m_prepared = false;
    bool m_ambiguous = false;
    bool m_sent = false;
};

}  // namespace fw::ws
