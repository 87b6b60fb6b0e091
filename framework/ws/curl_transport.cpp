/*
 * Runs one HTTP exchange at a time per calling thread, each on its own pair of curl handles, and
 * turns curl's outcome into a response or an Error. exchange() checks the address, sets the
 * options and drives the transfer in a loop that tests for shutdown and for the owner's
 * cancellation on each turn. The callbacks collect the body and enforce the size bounds through a
 * Received on the stack. m_active, guarded by m_mutex, lets shutdown() wake the exchanges under
 * way.
 */
#include "framework/ws/curl_transport.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace fw::ws {
namespace {

// curl's global set-up is not to be raced by the first handles of several threads.
void initCurlOnce() {
    // Threads that arrive during the first call wait until it has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `prefix` must be given in lower case, as only `text` is folded. The folding covers ASCII alone
// and does not depend on the locale.
bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// "http://127.0.0.1" then a port, a path or nothing.
bool isPlainLoopback(const std::string& url) {
    constexpr std::string_view prefix = "http://127.0.0.1";
    if (!startsWithNoCase(url, prefix)) return false;
    return url.size() == prefix.size() || url[prefix.size()] == ':' || url[prefix.size()] == '/';
}

// Never 0, which curl takes as its default connect limit or as no total limit at all. Rounding up
// keeps small values alive: 0.0004 s becomes 1 ms.
long milliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 1;
    return static_cast<long>(std::ceil(seconds * 1000.0));
}

// What the callbacks share with exchange(). The flags are needed because curl reports a refused
// chunk only as a general write error.
struct Received {
    std::string body;
    size_t maxBody = 0;
    size_t headerBytes = 0;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    const size_t n = size * count;
    // Subtracting avoids the overflow that adding `n` to the size could bring, and it cannot wrap,
    // as the body never grows past maxBody. With a bound of 10 and 8 bytes held, a chunk of 3 is
    // refused whole.
    if (n > received.maxBody - received.body.size()) {
        received.bodyTooLarge = true;
        // A count other than `n` makes curl end the transfer.
        return 0;
    }
    received.body.append(data, n);
    return n;
}

size_t onHeader(char* /*data*/, size_t size, size_t count, void* user) {
    auto& received = *static_cast<Received*>(user);
    const size_t n = size * count;
    // curl calls this once per header line, so the bound applies to the sum of all lines; the
    // lines themselves are not kept.
    received.headerBytes += n;
    if (received.headerBytes > CurlTransport::kMaxHeaderBytes) {
        received.headersTooLarge = true;
        return 0;
    }
    return n;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

CurlTransport::CurlTransport(Options options) : m_options(std::move(options)) { initCurlOnce(); }

void CurlTransport::shutdown() {
    // The flag goes first: an exchange woken below, or one that enters its loop later, then finds
    // it set. Holding the mutex keeps the handles valid, since exchange() takes its own out of
    // m_active under the same mutex before freeing it.
    m_shutDown.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CURLM* multi : m_active) curl_multi_wakeup(multi);
}

// `osErrno` matters only for a failed connection, where it tells a missing network from a refusal.
// A name that cannot be resolved counts as not connected.
Error CurlTransport::errorFor(CURLcode code, long osErrno, const std::string& message) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_INTERFACE_FAILED: return urlError(kURLErrorNotConnectedToInternet, message);
        case CURLE_OPERATION_TIMEDOUT: return urlError(kURLErrorTimedOut, message);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CLIENTCERT: return urlError(kURLErrorSecureConnectionFailed, message);
        case CURLE_COULDNT_CONNECT:
            // No route anywhere is the platform's "not connected"; a refusal is not.
            if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
                return urlError(kURLErrorNotConnectedToInternet, message);
            return urlError(kURLErrorUnknown, message);
        default: return urlError(kURLErrorUnknown, message);
    }
}

Result<HttpResponse> CurlTransport::exchange(const HttpRequest& request) {
    // Both tests return before a handle is made, so a request that is already cancelled opens no
    // connection.
    if (m_shutDown.load()) return urlError(kURLErrorCancelled, "the transport is shut down");
    ExchangeCancellation* const owner = request.cancellation.get();
    if (owner && owner->isCancelled()) return urlError(kURLErrorCancelled, "the exchange was cancelled by its owner");
    const bool plain = m_options.allowPlainHttpToLoopback && isPlainLoopback(request.url);
    if (!plain && !startsWithNoCase(request.url, "https://"))
        return urlError(kURLErrorUnknown, "only https addresses are taken");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return urlError(kURLErrorUnknown, "cannot make a curl handle");
    CURL* e = easy.get();

    // curl keeps pointers to this and to errorText, so both must stay in place until the transfer
    // is over.
    Received received;
    received.maxBody = request.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
        // The append returns the head of the list, or null on failure with the old list intact.
        // The old pointer is released before the reset, as its deleter would otherwise free nodes
        // that the new head still uses.
        if (curl_slist* list = curl_slist_append(headers.get(), line.c_str())) {
            (void)headers.release();
            headers.reset(list);
        }
    };
    for (const Header& header : request.headers) addHeader(header.first + ": " + header.second);
    // No "100-continue" round trip for the small bodies of the services.
    addHeader("Expect:");

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    // A redirect is not followed; its 3xx status is returned like any other answer.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, m_options.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(m_options.connectTimeout));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(m_options.totalTimeout));
    // A declared length over the bound is refused before the body comes; the
    // write callback holds the bound for bodies that declare none or lie.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // curl does not copy this body, so `request` must stay unchanged during the call. The size
        // is given explicitly, so the body may contain zero bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }

    curl_multi_add_handle(multi.get(), e);
    {
        // Registered before the loop first tests the flag, so a shutdown at any moment is noticed
        // either by the test or by the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active.insert(multi.get());
    }
    // The waker holds a bare pointer to the multi handle, so it has to be removed before that
    // handle is freed. A cancellation that came before it was added is caught by the loop's first
    // test.
    const uint64_t waker = owner ? owner->addWaker([m = multi.get()] { curl_multi_wakeup(m); }) : 0;
    bool cancelled = false;
    int running = 1;
    while (running) {
        if (m_shutDown.load() || (owner && owner->isCancelled())) {
            cancelled = true;
            break;
        }
        // Breaking off here leaves no finished message, so `code` keeps its preset error below and
        // the exchange fails.
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (!running) break;
        // curl shortens the wait to its own next time-out; shutdown wakes it.
        curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    // From here on nobody else may reach the handle: the owner's waker goes first, then the entry
    // for shutdown().
    if (owner) owner->removeWaker(waker);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_active.erase(multi.get());
    }
    // Preset to a failure, so that only a finished message for this handle can turn it into
    // success.
    CURLcode code = CURLE_RECV_ERROR;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == e) code = message->data.result;
    // Detached before the smart pointers clean up, which they do in reverse order of declaration:
    // the multi handle, then the easy one.
    curl_multi_remove_handle(multi.get(), e);

    // Comes first because a cancelled transfer did not finish, and `code` would then say nothing
    // about the reason.
    if (cancelled)
        return urlError(kURLErrorCancelled, m_shutDown.load() ? "the transport was shut down during the exchange"
                                                              : "the exchange was cancelled by its owner");
    // The bounds are tested before `code`: a chunk refused by a callback ends in a write error,
    // which errorFor() would report as unknown. CURLE_FILESIZE_EXCEEDED covers a declared length
    // over the bound.
    if (received.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return urlError(kURLErrorDataLengthExceedsMaximum,
                        "the answer's body is larger than " + std::to_string(request.maxBodyBytes) + " bytes");
    if (received.headersTooLarge)
        return urlError(kURLErrorDataLengthExceedsMaximum,
                        "the answer's headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes");
    if (code != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
        // curl does not fill the buffer for every failure; the general text for the code stands in
        // then.
        const std::string message = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(code));
        return errorFor(code, osErrno, message);
    }
    // Any HTTP status is a completed exchange here: a 404 comes back as a response with its body,
    // for the caller to judge.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<int>(status), std::move(received.body)};
}

}  // namespace fw::ws
