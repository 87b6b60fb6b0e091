#pragma once
// The HTTP transport on libcurl with OpenSSL: the stand-in for the platform's
// synchronous URL loading. Each exchange makes its own easy handle on the calling
// thread and a new connection, as the platform's synchronous requests did.
//
// Rules that hold for every exchange, whatever the caller configures:
//   - HTTPS only, peer and host always verified (the CA file may be replaced, for
//     tests and the dev service, never switched off). Plain HTTP is taken only for
//     127.0.0.1, and only when Options::allowPlainHttpToLoopback is set (tests).
//   - Redirects are not followed: a 3xx is an answer like any other status.
//   - The answer is bounded while it arrives: a body past the request's
//     maxBodyBytes (chunked or not; compression is never asked for, so nothing is
//     inflated) or headers past kMaxHeaderBytes end the exchange with -1103.
//   - A connect time-out and a total time-out (a reply that trickles in ends
//     there): -1001.
// Failures map to kURLErrorDomain: no interface or no resolver answer -1009,
// time-out -1001, TLS and certificate failures -1202, too large -1103, shut down
// or cancelled by the request's owner -999, anything else (a refused connection among them) -1, with curl's message.
//
// Thread-safe: any number of threads may exchange at once; shutdown wakes them all,
// a request's cancellation its own.

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "framework/ws/http_transport.h"

namespace fw::ws {

class CurlTransport final : public HttpTransport {
public:
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;
    // Seconds an exchange may take to connect (the TLS handshake included) and in
    // all, unless its options say otherwise.
    static constexpr double kConnectTimeout = 10;
    static constexpr double kTotalTimeout = 30;

    struct Options {
        // PEM file of the authorities to trust; empty: the system's.
        std::string caFile;
        double connectTimeout = kConnectTimeout;
        double totalTimeout = kTotalTimeout;
        // Tests only: plain HTTP to 127.0.0.1.
        bool allowPlainHttpToLoopback = false;
    };

    explicit CurlTransport(Options options);
    CurlTransport() : CurlTransport(Options{}) {}

    Result<HttpResponse> exchange(const HttpRequest& request) override;
    void shutdown() override;

    const Options& options() const { return m_options; }

    // The domain error for curl's `code`; `osErrno` is the system error of a
    // failed connect (CURLINFO_OS_ERRNO), 0 when none.
    static Error errorFor(CURLcode code, long osErrno, const std::string& message);

private:
    const Options m_options;
    std::atomic<bool> m_shutDown{false};
    std::mutex m_mutex;
    // The multi handles of the exchanges in progress, to wake on shutdown.
    std::set<CURLM*> m_active;
};

}  // namespace fw::ws
