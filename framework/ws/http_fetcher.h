#pragma once
// A plain GET of a public address over the services' transport and its rules
// (HTTPS, verified, no redirects followed, bounded, timed out): the catalogue's
// downloads and the social network's public request. The answer is the status
// and the body, whatever the status; transport failures are kURLErrorDomain errors
// (http_transport.h). Blocks its thread: run it on a worker.

#include <cstddef>
#include <memory>
#include <string>

#include "framework/ws/http_transport.h"

namespace fw::ws {

class HttpFetcher {
public:
    // The transport of the process's service configuration.
    HttpFetcher();
    // `cancellation` (null: none) ends the fetches under way when it fires.
    explicit HttpFetcher(std::shared_ptr<HttpTransport> transport,
                         std::shared_ptr<ExchangeCancellation> cancellation = nullptr);

    // A body past `maxBodyBytes` fails with -1103. Without a transport: -1009.
    Result<HttpResponse> get(const std::string& url, size_t maxBodyBytes = HttpRequest::kDefaultMaxBodyBytes) const;

private:
    std::shared_ptr<HttpTransport> m_transport;
    std::shared_ptr<ExchangeCancellation> m_cancellation;
};

}  // namespace fw::ws
