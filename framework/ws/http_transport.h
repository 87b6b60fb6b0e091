#pragma once
// One HTTP exchange, as the services' web requests make them: a request goes out,
// the whole answer comes back (or an error), and the calling thread waits for it.
// HttpTransport is the interface the web-service client, the catalogue and the
// social network's public request talk through; CurlTransport (curl_transport.h)
// is the real one, tests may put their own behind it.
//
// Failures of the exchange itself come back as fw::Error in the platform's
// transport domain, "NSURLErrorDomain", with the codes its callers switch on
// (below); the message carries the detail for people. An answer with any status
// is not a failure here: the callers judge statuses.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/runtime/error.h"

namespace fw::ws {

// Codes of kURLErrorDomain that transports answer.
inline constexpr int kURLErrorUnknown = -1;
// The exchange was ended by HttpTransport::shutdown or its owner's cancellation.
inline constexpr int kURLErrorCancelled = -999;
inline constexpr int kURLErrorTimedOut = -1001;
// No network interface, no resolver answer, or no service address configured.
inline constexpr int kURLErrorNotConnectedToInternet = -1009;
// The answer (its body or its headers) is larger than the exchange takes.
inline constexpr int kURLErrorDataLengthExceedsMaximum = -1103;
// The TLS handshake failed: an unknown authority, a certificate for another name,
// an expired one.
inline constexpr int kURLErrorSecureConnectionFailed = -1202;

using Header = std::pair<std::string, std::string>;

// Ends the exchanges one owner made with it, and only those: an owner that goes
// (the catalogue, the purchase add-on) cancels its own before it waits for its
// workers, whoever else shares the transport. Exchanges made with it once it was
// cancelled fail at once. Any thread.
class ExchangeCancellation {
public:
    void cancel();
    bool isCancelled() const;

    // For transports: `wake` (which must not block) is called by cancel(), or at
    // once when that came first, until removeWaker with the answer.
    uint64_t addWaker(std::function<void()> wake);
    void removeWaker(uint64_t waker);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    uint64_t m_nextWaker = 1;
    std::map<uint64_t, std::function<void()>> m_wakers;
};

struct HttpRequest {
    // The largest answer body taken unless the caller says otherwise.
    static constexpr size_t kDefaultMaxBodyBytes = size_t{1} << 20;

    // "GET" or "POST".
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    // Sent with POST.
    std::string body;
    // An answer whose body grows past this (as received, whatever length it
    // declares) ends the exchange with kURLErrorDataLengthExceedsMaximum.
    size_t maxBodyBytes = kDefaultMaxBodyBytes;
    // When it is cancelled, the exchange ends with kURLErrorCancelled. Null: none.
    std::shared_ptr<ExchangeCancellation> cancellation = nullptr;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

class HttpTransport {
public:
    HttpTransport() = default;
    virtual ~HttpTransport() = default;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Any thread but the main one: blocks until the answer is in or the exchange
    // failed (or its cancellation fired). Several threads may exchange at once.
    virtual Result<HttpResponse> exchange(const HttpRequest& request) = 0;
    // Any thread: ends every exchange in progress at once and refuses later ones,
    // all with kURLErrorCancelled, so that quitting never waits for the network.
    virtual void shutdown() {}
};

// An error of kURLErrorDomain.
inline Error urlError(int code, std::string message) { return Error{kURLErrorDomain, code, std::move(message)}; }

}  // namespace fw::ws
