// The web-service client against the local HTTPS service: one exchange per kind
// of hostile answer, the TLS refusals, the signed request's wire format and
// signature, and the query's address.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "framework/secure/base64.h"
#include "framework/ws/client.h"
#include "framework/ws/curl_transport.h"
#include "framework/ws/http_fetcher.h"
#include "tests/support/thornvex_service.h"

namespace {

using fw::ws::Client;
using fw::ws::CurlTransport;
using fw::ws::Parameters;
using fw::ws::ServiceConfig;
using fw::ws::SignedRequest;
using thornvex_test::ServerCertificate;
using thornvex_test::ThornvexService;
using Fault = ThornvexService::Fault;

// The order of the pairs matters: they are joined as they stand into
// "userid=u&gameid=g&productid=p&productcount=2", which tests below compare byte for byte. A count
// of 2 lets the tests see the purchase in the service's own tally, which goes from 0 to 2 when one
// record is accepted.
const Parameters kRecord{{"userid", "u"}, {"gameid", "g"}, {"productid", "p"}, {"productcount", "2"}};

// Each call makes a new transport, so requests configured by separate calls share none. With
// withCa false the authority file stays at its default, so the client has no reason to accept the
// service's test certificate.
ServiceConfig configFor(const ThornvexService& service, double totalTimeout = 30, bool withCa = true) {
    CurlTransport::Options options;
    if (withCa) options.caFile = service.certificates().caFile;
    options.totalTimeout = totalTimeout;
    return {service.baseUrl(), service.replyAddend(), std::make_shared<CurlTransport>(options), nullptr};
}

std::string describe(const fw::Result<Json::Value>& result) {
    return result ? "success" : result.error().description();
}

// ASSERT_FALSE leaves only this helper, not the test that called it: an unexpected success is
// reported without reading an error that isn't there, and the calling test carries on with its
// next row.
void expectError(const fw::Result<Json::Value>& result, const char* domain, int code, const std::string& row) {
    ASSERT_FALSE(result) << row << ": answered success";
    EXPECT_EQ(result.error().domain, domain) << row << ": " << result.error().description();
    EXPECT_EQ(result.error().code, code) << row << ": " << result.error().description();
}

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int closedPort() {
    // The address is zeroed, so bind asks for port 0 and the kernel picks a free one; getsockname
    // then tells which. Since listen is never called and the socket is closed, a connection to
    // that port is refused at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// gtest builds a new fixture for each test, so request counts and purchase tallies start from zero
// and tests may compare them with absolute numbers. A failed assertion in SetUp keeps the test
// body from running. The aliases below only sort the tests into named suites over this same class.
class ThornvexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }
    ThornvexService service;
};

using ThornvexTransport = ThornvexTest;
using ThornvexSigned = ThornvexTest;
using ThornvexQuery = ThornvexTest;

// Each knob of the service, once, through a signed request (the path that checks
// the most); the client's answer and, for the bounded ones, that it did not wait.
TEST_F(ThornvexTransport, EachHostileAnswerEndsInItsOwnError) {
    const char* kDomain = fw::ws::kErrorDomain;
    const char* kUrl = fw::kURLErrorDomain;
    // The codes fall into groups: 701 for a body that is no usable reply, 702 for a status, 703
    // for a signature, -1103 for a reply over the size limits and -1001 for a time-out. The last
    // two fields have defaults, so a row names them only when it differs.
    const struct Row {
        const char* name;
        Fault fault;
        const char* domain;  // null: success
        int code;
        double timeout = 30;
        // A good exchange first, whose signature the faulty one replays.
        bool primed = false;
    } rows[] = {
        {"success", Fault::None, nullptr, 0},
        {"errorcode 5", Fault::ErrorCode, kDomain, 5},
        {"errorcode past 32 bits", Fault::ErrorCodeOutOfRange, kDomain, 701},
        {"sig over the unadvanced nonce", Fault::SignatureOverUnadvancedNonce, kDomain, 703},
        {"sig of another exchange", Fault::SignatureFromOtherExchange, kDomain, 703, 30, true},
        {"sig missing", Fault::SignatureMissing, kDomain, 703},
        {"status 500", Fault::Status, kDomain, 702},
        {"302 to plain HTTP", Fault::Redirect, kDomain, 702},
        {"empty body", Fault::EmptyBody, kDomain, 701},
        {"array body", Fault::JsonArray, kDomain, 701},
        {"not JSON", Fault::NotJson, kDomain, 701},
        {"10,000 nested arrays", Fault::NestedArrays, kDomain, 701},
        {"gzip bomb, never asked for", Fault::GzipBomb, kDomain, 701},
        {"2 MiB declared", Fault::HugeBody, kUrl, -1103},
        {"2 MiB chunked", Fault::HugeChunkedBody, kUrl, -1103},
        {"100 KiB of headers", Fault::HugeHeaders, kUrl, -1103},
        {"closed mid-reply", Fault::CloseMidReply, kUrl, -1},
        {"20 s delay, 1 s time-out", Fault::Delay, kUrl, -1001, 1},
        {"a byte every half second, 1 s time-out", Fault::Stall, kUrl, -1001, 1},
    };
    // These three settings are made once and must outlast the setFault calls in the loop; they
    // take effect only in the rows whose fault uses them.
    service.setFaultStatus(500);
    service.setFaultDelay(20);
    service.setFaultLocation("http://127.0.0.1:" + std::to_string(service.port()) + "/purchases/record");
    for (const Row& row : rows) {
        // The good exchange must come before the fault is set, so that the service has a genuine
        // signature from another nonce to send again. Without it the row would have nothing to
        // replay.
        if (row.primed) {
            service.setFault(Fault::None);
            SignedRequest first("/purchases/record", configFor(service));
            first.setParameters(kRecord);
            ASSERT_TRUE(first.send()) << row.name;
        }
        service.setFault(row.fault);
        // The count is read after any priming exchange, and the service is shared by all rows, so
        // only the difference from here tells what this row sent.
        const size_t before = service.requestCount();
        // Every row needs its own request object, because one that has been sent fails locally
        // with 703 on a second send and would hide the answer under test.
        SignedRequest request("/purchases/record", configFor(service, row.timeout));
        request.setParameters(kRecord);
        const auto start = std::chrono::steady_clock::now();
        const fw::Result<Json::Value> result = request.send();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!row.domain) {
            EXPECT_TRUE(result) << row.name << ": " << describe(result);
        } else {
            expectError(result, row.domain, row.code, row.name);
        }
        // Only the two rows with a 1 s time-out come in here; the others keep the default of 30.
        if (row.timeout < 30) {
            // Ended by the time-out, not by the service's 20 s of delay or of trickle;
            // the margin is for a loaded machine.
            EXPECT_LT(seconds, 15.0) << row.name;
            std::printf("%s: ended after %.2f s\n", row.name, seconds);
        }
        // A refused redirect and a followed one could both end in an error, so the count settles
        // it: exactly one request may have arrived since the reading above.
        if (row.fault == Fault::Redirect) {
            EXPECT_EQ(service.requestCount(), before + 1) << "the redirect was followed";
        }
    }
}

TEST_F(ThornvexTransport, ARedirectLoopIsNotFollowed) {
    service.setFault(Fault::Redirect);
    // The target is the very address being queried, over HTTPS with a certificate the client
    // accepts, so neither the scheme nor TLS would stop a client that follows redirects. Each
    // round would add to the service's count, which has to stay at 1.
    service.setFaultLocation(service.baseUrl() + "/query?q=version");
    const fw::Result<Json::Value> result = Client(configFor(service)).query(Parameters{{"q", "version"}});
    expectError(result, fw::ws::kErrorDomain, 702, "redirect to itself");
    EXPECT_EQ(service.requestCount(), 1u);
}

TEST(ThornvexTransportRefusals, ARefusedConnectionAndAPlainAddressAreFailures) {
    // One config serves all the cases, with only its address changed between them, and a new
    // client is built after each change. The transport needs no authority file and the addend of 7
    // is never used, since no exchange gets as far as a reply.
    ServiceConfig config{"https://127.0.0.1:" + std::to_string(closedPort()), 7, std::make_shared<CurlTransport>(),
                         nullptr};
    expectError(Client(config).query(), fw::kURLErrorDomain, -1, "connection refused");

    // Plain HTTP is refused before any connection, unless a test turns it on.
    config.baseUrl = "http://127.0.0.1:" + std::to_string(closedPort());
    const fw::Result<Json::Value> plain = Client(config).query();
    expectError(plain, fw::kURLErrorDomain, -1, "plain http");
    // The domain and the code are the same as for the refused connection above, and this port is
    // closed too, so only the message proves that the scheme was the reason.
    EXPECT_NE(plain.error().message.find("only https"), std::string::npos) << plain.error().message;

    // No address configured: -1009 at once.
    config.baseUrl.clear();
    expectError(Client(config).query(), fw::kURLErrorDomain, -1009, "no address");
    SignedRequest request("/purchases/record", config);
    request.setParameters(kRecord);
    expectError(request.send(), fw::kURLErrorDomain, -1009, "no address, signed");
}

// The three certificates a client must refuse, each made in the fixture: no
// request reaches the service.
TEST(ThornvexTransportTls, UnknownAuthorityOtherNameAndExpiredCertificatesAreRefused) {
    // The first row's certificate is a good one; what fails there is the client's lack of the
    // authority. In the other two the authority is known and the certificate itself is at fault.
    const struct {
        const char* name;
        ServerCertificate certificate;
        bool withCa;
    } rows[] = {
        {"the test authority not configured", ServerCertificate::Valid, false},
        {"a certificate for example.invalid", ServerCertificate::OtherName, true},
        {"an expired certificate", ServerCertificate::Expired, true},
    };
    for (const auto& row : rows) {
        // The certificate is an option given when the service is built, so each row starts a
        // service of its own and its counts begin at zero.
        ThornvexService::Options options;
        options.certificate = row.certificate;
        ThornvexService service(options);
        ASSERT_TRUE(service.ok()) << service.error();
        SignedRequest request("/purchases/record", configFor(service, 30, row.withCa));
        request.setParameters(kRecord);
        expectError(request.send(), fw::kURLErrorDomain, -1202, row.name);
        // The handshake has to fail before the body is sent: a zero here shows that the purchase
        // data never left, which the error code alone would not.
        EXPECT_EQ(service.requestCount(), 0u) << row.name << ": the service saw a request";
        EXPECT_EQ(service.count("u", "p"), 0) << row.name;
    }
}

TEST_F(ThornvexSigned, TheServiceAcceptsTheBodyAndCountsPerUser) {
    SignedRequest record("/purchases/record", configFor(service));
    record.setParameters(kRecord);
    EXPECT_EQ(record.parameterText(), "userid=u&gameid=g&productid=p&productcount=2");
    // The nonce has to be read before sending, because a successful send advances it by the
    // service's addend, while the body keeps the value from before.
    const uint64_t nonce = record.nonce();
    const fw::Result<Json::Value> reply = record.send();
    ASSERT_TRUE(reply) << describe(reply);
    EXPECT_EQ(record.nonce(), nonce + service.replyAddend());
    EXPECT_TRUE(reply.value()["userkey"].isString());
    EXPECT_EQ(service.count("u", "p"), 2);

    // What arrived: the body and its decoded P, byte for byte.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    EXPECT_EQ(body, record.body());
    // The body is H, P and N in that order, and Base64 has no '&', so the first match of each mark
    // is the true separator. H is 28 characters, which puts "&P=" at 30; the 44 bytes of text
    // encode to 60 characters from 33, which puts "&N=" at 93, and 93 - 30 - 3 gives back 60.
    const size_t p = body.find("&P="), n = body.find("&N=");
    ASSERT_NE(p, std::string::npos);
    ASSERT_NE(n, std::string::npos);
    const fw::Base64::Bytes decoded = fw::Base64::decode(body.substr(p + 3, n - p - 3));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "userid=u&gameid=g&productid=p&productcount=2");
    EXPECT_EQ(body.substr(n + 3), std::to_string(nonce));

    // The restore is a separate signed exchange that names no product: the service must find by
    // user what the first request recorded, and give the same user key again.
    SignedRequest restore("/purchases/restore", configFor(service));
    restore.setParameters({{"userid", "u"}, {"gameid", "g"}});
    const fw::Result<Json::Value> restored = restore.send();
    ASSERT_TRUE(restored) << describe(restored);
    ASSERT_EQ(restored.value()["products"].size(), 1u);
    EXPECT_EQ(restored.value()["products"][0]["product"].asString(), "p");
    EXPECT_EQ(restored.value()["products"][0]["count"].asInt(), 2);
    EXPECT_EQ(restored.value()["userkey"], reply.value()["userkey"]);
}

// A nonce and a parameter text with their digests worked out independently.
TEST(ThornvexSignedWire, TheBodyAndBothSignaturesMatchAKnownAnswer) {
    // Both 32-bit halves are non-zero and differ, so cutting the nonce to 32 bits or swapping its
    // halves would change the digest and the decimal text after "&N=".
    const uint64_t nonce = 4294967298ULL;  // 1 << 32 | 2
    const std::string p = "userid=u&gameid=g&productid=p&productcount=2";
    const fw::ws::Signature h = fw::ws::requestSignature(nonce, p);
    EXPECT_EQ(fw::ws::requestBody(h, p, nonce),
              "H=M8jdV5LvzivUQxnA/yVZxvkdBdk=&P=dXNlcmlkPXUmZ2FtZWlkPWcmcHJvZHVjdGlkPXAmcHJvZHVjdGNvdW50PTI=&N="
              "4294967298");
    // The reply's signature covers the request's signature and the advanced nonce, here 4294967298
    // + 7 = 4294967305. This ties a reply to one request, which is why the table above expects 703
    // for a signature from another exchange.
    const fw::ws::Signature reply = fw::ws::replySignature(h, nonce + 7);
    std::string hex;
    // The high four bits go first, so the leading byte 0xeb is written as "eb".
    for (uint8_t byte : reply) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    EXPECT_EQ(hex, "eb59b342da97e2bf1e795a005ce5b610d653e4a4");
}

TEST_F(ThornvexSigned, ABodyChangedInFlightIsRejected) {
    // The service refuses the altered body with its own status 403, and the client reports any
    // such status as 702, so both sides are checked. The zero tally after the loop shows that
    // neither attempt was recorded.
    for (Fault fault : {Fault::TamperP, Fault::TamperN}) {
        service.setFault(fault);
        SignedRequest request("/purchases/record", configFor(service));
        request.setParameters(kRecord);
        expectError(request.send(), fw::ws::kErrorDomain, 702, fault == Fault::TamperP ? "P changed" : "N changed");
        EXPECT_EQ(service.requests().back().status, 403);
    }
    EXPECT_EQ(service.count("u", "p"), 0);
}

TEST(ThornvexSignedNonce, TheAddendCarriesIntoTheSeconds) {
    ThornvexService::Options options;
    // An addend of 2 makes the low half overflow: 0xFFFFFFFF + 2 leaves 1 and carries 1 into the
    // high half, so 0x1FFFFFFFF becomes 0x200000001. Adding to the low half alone would give
    // 0x100000001, and the reply's signature would no longer match.
    options.replyAddend = 2;
    ThornvexService service(options);
    ASSERT_TRUE(service.ok()) << service.error();
    SignedRequest request("/purchases/record", configFor(service));
    request.setParameters(kRecord, 0x00000001FFFFFFFFULL);
    const fw::Result<Json::Value> reply = request.send();
    ASSERT_TRUE(reply) << describe(reply);
    EXPECT_EQ(request.nonce(), 0x0000000200000001ULL);
}

TEST_F(ThornvexSigned, ASecondSendFailsAndSendsNothing) {
    SignedRequest request("/purchases/record", configFor(service));
    request.setParameters(kRecord);
    const uint64_t nonce = request.nonce();
    ASSERT_TRUE(request.send());
    // This refusal is the client's own: the request count stays at 1, so nothing was sent.
    expectError(request.send(), fw::ws::kErrorDomain, 703, "second send");
    EXPECT_EQ(service.requestCount(), 1u);
    EXPECT_EQ(service.count("u", "p"), 2);

    // Another request object with the same nonce is a replay: the service refuses it.
    SignedRequest replay("/purchases/record", configFor(service));
    // Passing the nonce explicitly makes a fresh object, which the client is willing to send,
    // repeat a used value. Here the service refuses with 400, and the tally stays at 2 instead of
    // growing to 4.
    replay.setParameters(kRecord, nonce);
    expectError(replay.send(), fw::ws::kErrorDomain, 702, "replayed nonce");
    EXPECT_EQ(service.requests().back().status, 400);
    EXPECT_EQ(service.count("u", "p"), 2);
}

TEST_F(ThornvexSigned, ASeparatorInANameOrValueIsRefusedBeforeSending) {
    // Each separator is tried in a value and in a name. Signed parameters are joined without
    // escaping, so "userid=a&b" would read as two parameters; the error comes from send, and the
    // count after the loop covers all four.
    for (const Parameters& parameters : {Parameters{{"userid", "a&b"}}, Parameters{{"userid", "a=b"}},
                                         Parameters{{"user&id", "a"}}, Parameters{{"user=id", "a"}}}) {
        SignedRequest request("/purchases/record", configFor(service));
        request.setParameters(parameters);
        const fw::Result<Json::Value> result = request.send();
        expectError(result, fw::ws::kErrorDomain, 704, parameters[0].first + "=" + parameters[0].second);
        EXPECT_EQ(result.error().message, "parameter holds '&' or '='");
    }
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(ThornvexQuery, TheAddressIsBareEmptyOrEscapedPairsInOrder) {
    // Unlike a signed request, one client may make many queries; the service keeps them in the
    // order sent, which the indexes below rely on.
    const Client client(configFor(service));
    // The service answers these with its own error code: only the address counts here.
    (void)client.query();
    (void)client.query(Parameters{});
    (void)client.query(Parameters{{"q", "a&x=y"}});
    const fw::Result<Json::Value> version = client.query(Parameters{{"q", "version"}, {"id", "com.example.app"}});
    ASSERT_TRUE(version) << describe(version);
    EXPECT_EQ(version.value()["version"].asString(), "1.0");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    // No argument at all gives no question mark, while an empty parameter list still gives one.
    EXPECT_EQ(requests[0].target, "/query");
    EXPECT_EQ(requests[1].target, "/query?");
    // One parameter whose value holds the separators.
    EXPECT_EQ(requests[2].target, "/query?q=a%26x%3Dy");
    // The service's decoded view shows a single pair, so the escaped '&' and '=' did not split the
    // value. A query escapes what a signed request refuses.
    ASSERT_EQ(requests[2].params.size(), 1u);
    EXPECT_EQ(requests[2].params[0], std::make_pair(std::string("q"), std::string("a&x=y")));
    // The program's own values are unchanged on the wire.
    EXPECT_EQ(requests[3].target, "/query?q=version&id=com.example.app");
}

TEST_F(ThornvexQuery, TheReplysErrorCodeAndStatusAreTheQuerysErrors) {
    const Client client(configFor(service));
    // An error code in the reply's body is passed on as it is, here 5, whereas an HTTP status is
    // not: 404 becomes 702, just as 500 does for a signed request.
    service.setFault(Fault::ErrorCode);
    expectError(client.query(Parameters{{"q", "version"}}), fw::ws::kErrorDomain, 5, "errorcode 5");
    service.setFault(Fault::Status);
    service.setFaultStatus(404);
    expectError(client.query(Parameters{{"q", "version"}}), fw::ws::kErrorDomain, 702, "status 404");
}

TEST_F(ThornvexQuery, TheFetcherGetsAnyStatusWithItsBody) {
    // The fetcher takes only the transport from the config and is given whole addresses. To it a
    // 404 is a successful fetch, where the client would report 702.
    fw::ws::HttpFetcher fetcher(configFor(service).transport);
    fw::Result<fw::ws::HttpResponse> ok = fetcher.get(service.baseUrl() + "/query?q=version");
    ASSERT_TRUE(ok) << ok.error().description();
    EXPECT_EQ(ok.value().status, 200);
    EXPECT_NE(ok.value().body.find("\"version\""), std::string::npos);
    fw::Result<fw::ws::HttpResponse> missing = fetcher.get(service.baseUrl() + "/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.value().status, 404);
    // The second argument caps the body at 10 bytes. The name "version" with its quotes already
    // takes 9, so the JSON around it must go over, and the fetch fails with the same -1103 as an
    // oversized reply instead of returning a shortened body.
    fw::Result<fw::ws::HttpResponse> small = fetcher.get(service.baseUrl() + "/query?q=version", 10);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().code, -1103);
}

}  // namespace
