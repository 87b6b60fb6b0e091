#pragma once
// A local stand-in for the publisher's web service, for tests, benchmarks and the
// dev service (tools/thornvex-dev-service): an HTTPS server (cpp-httplib) on
// 127.0.0.1 with certificates of its own (test_certificates.h) that answers
//   GET  /query?q=version&id=ID     {"version", "name", "updateurl"}
//   GET  /query?q=games&type=ios    {"apps": [{"id", "urlscheme", "code"}...]}
//   GET  /quorvanelibrary2/NAME        the file NAME of `catalogueDirectory`, as it is
//                                   (404 when missing or not a plain base name)
//   POST /purchases/record          userid, gameid, productid, productcount
//                                   -> {"userkey"}; counts kept per user
//   POST /purchases/restore         userid, gameid
//                                   -> {"products": [{"product", "count"}...], "userkey"}
// Every signed request is verified as the real service does: the body must be
// "H=..&P=..&N=..", H must be SHA-1(N ‖ P) (else 403), a nonce seen before is
// refused with 400; replies are signed with the nonce advanced by the addend.
//
// Faults are knobs that hold until changed, one at a time, so that a test puts
// the client before each kind of hostile answer. Delays and stalls end early when
// the service stops, and every loop of theirs is bounded. Each request is recorded
// (method, raw target, parameters, body, status) and, when a log is given, told
// as one line "<method> <target> -> <status>" (bodies, which hold user
// identifiers, are not logged).

#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/social_graph_service.h"
#include "tests/support/test_certificates.h"

namespace thornvex_test {

class ThornvexService {
public:
    // The addend of the sample bundle's service settings.
    static constexpr uint64_t kDefaultReplyAddend = 7;

    enum class Fault {
        None,
        // The status of `faultStatus`, with an empty JSON object.
        Status,
        // `faultBody` as the whole answer.
        Body,
        EmptyBody,
        NotJson,
        JsonArray,
        // An object holding 10,000 nested arrays.
        NestedArrays,
        // "errorcode" 5 in an otherwise good, signed reply.
        ErrorCode,
        // "errorcode" 4294967296.
        ErrorCodeOutOfRange,
        // "sig" over the nonce itself, not the advanced one.
        SignatureOverUnadvancedNonce,
        // "sig" of the previous exchange.
        SignatureFromOtherExchange,
        SignatureMissing,
        // The answer after `faultDelay` seconds.
        Delay,
        // Half of a declared body, then the connection is closed.
        CloseMidReply,
        // 2 MiB with its length declared.
        HugeBody,
        // 2 MiB in chunks, no length declared.
        HugeChunkedBody,
        // A gzip body that inflates to 2 MiB, sent though nobody asked for it.
        GzipBomb,
        // About 100 KiB of headers.
        HugeHeaders,
        // A chunked body, one byte every half second (at most 40).
        Stall,
        // A 302 to `faultLocation`.
        Redirect,
        // One byte of P's Base64, or of N, changed before the body is verified.
        TamperP,
        TamperN,
    };

    struct Options {
        // Certificates kept here, made when missing; empty: a temporary directory
        // of the service's own, removed when it goes.
        std::string directory;
        // Made fresh into the directory unless Valid certificates are kept there.
        ServerCertificate certificate = ServerCertificate::Valid;
        // 0: an ephemeral port.
        int port = 0;
        uint64_t replyAddend = kDefaultReplyAddend;
        std::string version = "1.0";
        std::string name = "Arcade Walls";
        std::string updateUrl = "https://example.com/arcade-walls";
        // The games answer's "apps"; an empty array unless set.
        Json::Value apps = Json::Value(Json::arrayValue);
        std::function<void(const std::string& line)> log;
        // Where the catalogue's files are served from; empty: none.
        std::string catalogueDirectory;
        // Answers "/graph/..." when set (the simulated social network's graph).
        std::shared_ptr<SocialGraphService> social;
    };

    struct Record {
        std::string method;
        std::string target;
        std::string path;
        std::vector<std::pair<std::string, std::string>> params;
        std::string body;
        int status = 0;
    };

    explicit ThornvexService(Options options);
    ThornvexService() : ThornvexService(Options{}) {}
    // Stops.
    ~ThornvexService();
    ThornvexService(const ThornvexService&) = delete;
    ThornvexService& operator=(const ThornvexService&) = delete;

    // Whether it listens; else error() says why.
    bool ok() const { return m_port > 0; }
    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    // "https://127.0.0.1:<port>".
    std::string baseUrl() const;
    const CertificateFiles& certificates() const { return m_files; }
    uint64_t replyAddend() const { return m_options.replyAddend; }

    void setFault(Fault fault);
    void setFaultStatus(int status);
    void setFaultDelay(double seconds);
    void setFaultLocation(std::string location);
    void setFaultBody(std::string body);
    void setVersionAnswer(std::string version, std::string name, std::string updateUrl);
    void setApps(Json::Value apps);

    // The requests answered so far, in order.
    std::vector<Record> requests() const;
    size_t requestCount() const;
    // The requests that have arrived, answered or not (a delayed one counts at once).
    size_t receivedCount() const;
    // The bodies of the replies given so far, in order (the fuzz target's seeds).
    std::vector<std::string> replies() const;
    // Units recorded for `user` and `product`.
    int64_t count(const std::string& user, const std::string& product) const;

    // Ends delays and stalls, closes the listener and waits for the handlers.
    void stop();

private:
    struct Server;
    struct Answer {
        int status = 200;
        Json::Value body;
        bool sign = false;
        std::string h;
        uint64_t nonce = 0;
    };

    static constexpr const char* kCataloguePrefix = "/quorvanelibrary2/";
    std::optional<std::string> catalogueFile(const std::string& name) const;
    bool startServer();
    Answer answerQuery(const std::vector<std::pair<std::string, std::string>>& params);
    Answer answerSigned(const std::string& path, std::string body);
    // Waits `seconds`, or less when the service stops; false when it stopped.
    bool pause(double seconds);

    Options m_options;
    std::string m_ownDirectory;
    CertificateFiles m_files;
    std::string m_error;
    int m_port = 0;
    std::unique_ptr<Server> m_server;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    Fault m_fault = Fault::None;
    int m_faultStatus = 500;
    double m_faultDelay = 3;
    std::string m_faultLocation;
    std::string m_faultBody;
    std::vector<Record> m_records;
    size_t m_received = 0;
    std::vector<std::string> m_replies;
    std::set<uint64_t> m_seenNonces;
    std::map<std::string, std::map<std::string, int64_t>> m_counts;
    std::string m_lastSignature;
};

}  // namespace thornvex_test
