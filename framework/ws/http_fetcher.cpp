#include "framework/ws/http_fetcher.h"

#include "framework/ws/client.h"

namespace fw::ws {

HttpFetcher::HttpFetcher() : m_transport(ServiceConfig::shared().transport) {}

HttpFetcher::HttpFetcher(std::shared_ptr<HttpTransport> transport) : m_transport(std::move(transport)) {}

Result<HttpResponse> HttpFetcher::get(const std::string& url, size_t maxBodyBytes) const {
    if (!m_transport) return urlError(kURLErrorNotConnectedToInternet, "no transport is configured");
    HttpRequest request;
    request.url = url;
    request.maxBodyBytes = maxBodyBytes;
    return m_transport->exchange(request);
}

}  // namespace fw::ws
