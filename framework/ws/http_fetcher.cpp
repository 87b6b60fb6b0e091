/*
 * Turns a URL into a GET request carrying the size limit and the fetcher's cancellation, and
 * passes the transport's answer or error back unchanged.
 */
#include "framework/ws/http_fetcher.h"

#include "framework/ws/client.h"

namespace fw::ws {

// Taken once, here: replacing the shared configuration's transport later does not reach this
// fetcher.
HttpFetcher::HttpFetcher() : m_transport(ServiceConfig::shared().transport) {}

HttpFetcher::HttpFetcher(std::shared_ptr<HttpTransport> transport, std::shared_ptr<ExchangeCancellation> cancellation)
    : m_transport(std::move(transport)), m_cancellation(std::move(cancellation)) {}

Result<HttpResponse> HttpFetcher::get(const std::string& url, size_t maxBodyBytes) const {
    if (!m_transport) return urlError(kURLErrorNotConnectedToInternet, "no transport is configured");
    HttpRequest request;
    request.url = url;
    request.maxBodyBytes = maxBodyBytes;
    request.cancellation = m_cancellation;
    return m_transport->exchange(request);
}

}  // namespace fw::ws
