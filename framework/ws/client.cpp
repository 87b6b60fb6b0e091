/*
 * Builds the two kinds of request to the web service, passes them to the configured transport and
 * reads the replies. Client::query() is stateless: it builds an address and returns what
 * readReply() makes of the answer. SignedRequest carries state from setParameters() to send(),
 * which posts the prepared body once and then checks the reply's signature with the advanced
 * nonce. Both work on their own copy of the configuration, so a later setShared() does not change
 * an object already made.
 */
#include "framework/ws/client.h"

#include <curl/curl.h>

#include <mutex>

#include "framework/runtime/shell_clock.h"

namespace fw::ws {
namespace {

std::mutex s_sharedMutex;
// Callers hold s_sharedMutex while they use the reference.
ServiceConfig& sharedConfig() {
    static ServiceConfig config;
    return config;
}

Error noService() { return urlError(kURLErrorNotConnectedToInternet, "no web-service address is configured"); }

std::string escaped(const std::string& text) { return percentEncoded(text); }

double wallSeconds(const ShellClock* clock) {
    if (clock) return clock->wall();
    static const RealShellClock system;
    return system.wall();
}

}  // namespace

void ServiceConfig::setShared(ServiceConfig config) {
    std::lock_guard<std::mutex> lock(s_sharedMutex);
    sharedConfig() = std::move(config);
}

std::optional<std::string> ServiceConfig::baseUrlFrom(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (text.size() > 2048 || text.substr(0, scheme.size()) != scheme) return std::nullopt;
    // The cast matters: as a signed char, a byte above 0x7F would be negative and pass for a
    // blank.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#') return std::nullopt;
    while (text.size() > scheme.size() && text.back() == '/') text.remove_suffix(1);
    if (text.size() == scheme.size() || text[scheme.size()] == '/') return std::nullopt;
    return std::string(text);
}

ServiceConfig ServiceConfig::shared() {
    std::lock_guard<std::mutex> lock(s_sharedMutex);
    return sharedConfig();
}

Client::Client() : m_config(ServiceConfig::shared()) {}

Client::Client(ServiceConfig config) : m_config(std::move(config)) {}

// The pairs q = games and type = ios give "/query?q=games&type=ios" after the base address.
std::string Client::queryUrl(const std::optional<Parameters>& parameters) const {
    std::string url = m_config.baseUrl + "/query";
    if (!parameters) return url;
    url += '?';
    bool first = true;
    for (const auto& [name, value] : *parameters) {
        if (!first) url += '&';
        first = false;
        url += escaped(name);
        url += '=';
        url += escaped(value);
    }
    return url;
}

Result<Json::Value> Client::query(const std::optional<Parameters>& parameters) const {
    if (!m_config.hasService()) return noService();
    HttpRequest request;
    request.url = queryUrl(parameters);
    request.cancellation = m_config.cancellation;
    Result<HttpResponse> response = m_config.transport->exchange(request);
    if (!response) return response.error();
    return readReply(response.value().status, response.value().body);
}

SignedRequest::SignedRequest(std::string endpoint) : SignedRequest(std::move(endpoint), ServiceConfig::shared()) {}

SignedRequest::SignedRequest(std::string endpoint, ServiceConfig config)
    : m_endpoint(std::move(endpoint)), m_config(std::move(config)) {}

void SignedRequest::setParameters(const Parameters& parameters) {
    setParameters(parameters, makeNonce(wallSeconds(m_config.clock)));
}

// The order is fixed: the signature covers the nonce and the parameter text, and the body takes
// all three. m_sent is left alone, so new parameters do not make a sent request sendable again.
void SignedRequest::setParameters(const Parameters& parameters, uint64_t nonce) {
    m_ambiguous = hasAmbiguousParameter(parameters);
    m_parameterText = ws::parameterText(parameters);
    m_nonce = nonce;
    m_signature = requestSignature(m_nonce, m_parameterText);
    m_body = requestBody(m_signature, m_parameterText, m_nonce);
    m_prepared = true;
}

Result<Json::Value> SignedRequest::send() {
    if (!m_prepared) setParameters({});
    if (m_ambiguous) return serviceError(kErrorAmbiguousParameter, "parameter holds '&' or '='");
    if (m_sent) {
        m_nonce += m_config.replyAddend;
        return serviceError(kErrorSignatureMismatch, "the request was sent before: its nonce is spent");
    }
    if (!m_config.hasService()) return noService();
    // Set before the exchange, so a transport failure spends the request too: the service may have
    // seen the nonce although no reply arrived.
    m_sent = true;
    HttpRequest request;
    request.method = "POST";
    request.url = m_config.baseUrl + m_endpoint;
    request.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Length", std::to_string(m_body.size())}};
    request.body = m_body;
    request.cancellation = m_config.cancellation;
    Result<HttpResponse> response = m_config.transport->exchange(request);
    if (!response) return response.error();
    Result<Json::Value> reply = readReply(response.value().status, response.value().body);
    // An error from readReply() goes out as it is, with the nonce not yet advanced.
    if (!reply) return reply;
    // 64-bit: the addition carries into the seconds.
    m_nonce += m_config.replyAddend;
    // Must follow the addition: a request sent with nonce 100 under an addend of 7 has its reply
    // checked with 107.
    if (!replySignatureMatches(reply.value(), m_signature, m_nonce))
        return serviceError(kErrorSignatureMismatch, "the reply's signature does not match");
    return reply;
}

}  // namespace fw::ws
