// The web-service client's signed requests against plain libcurl POSTs of the same
// bodies, both over HTTPS to the local test service on 127.0.0.1, 200 in sequence,
// each on a new connection as the client makes them. The client's side adds the
// signing, the JSON reply and its signature check, and its transport's bounds and
// shutdown hook; the TLS handshake should dwarf all of it.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/quick_pass.h"
#include "framework/ws/client.h"
#include "framework/ws/curl_transport.h"
#include "tests/support/thornvex_service.h"

namespace {

constexpr int kRequests = 200;
const fw::ws::Parameters kRecord{{"userid", "u"}, {"gameid", "g"}, {"productid", "p"}, {"productcount", "2"}};

thornvex_test::ThornvexService& service() {
    static thornvex_test::ThornvexService running;
    if (!running.ok()) std::abort();
    return running;
}

fw::ws::ServiceConfig config() {
    fw::ws::CurlTransport::Options options;
    options.caFile = service().certificates().caFile;
    return {service().baseUrl(), service().replyAddend(), std::make_shared<fw::ws::CurlTransport>(options), nullptr};
}

size_t keep(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_SignedRequests(benchmark::State& state) {
    const fw::ws::ServiceConfig shared = config();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            fw::ws::SignedRequest request("/purchases/record", shared);
            request.setParameters(kRecord);
            if (!request.send()) state.SkipWithError("a signed request failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_SignedRequests)->Unit(benchmark::kMillisecond)->Iterations(bench::iterationsFor(5));

// The same bodies (fresh nonces, signed before the clock runs), one easy handle
// each, with the same verification; the answer kept as text, not read.
void BM_PlainCurlPosts(benchmark::State& state) {
    const std::string url = service().baseUrl() + "/purchases/record";
    const std::string ca = service().certificates().caFile;
    const std::string text = fw::ws::parameterText(kRecord);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> bodies;
        for (int i = 0; i < kRequests; ++i) {
            const uint64_t nonce = fw::ws::makeNonce(1.7e9);
            bodies.push_back(fw::ws::requestBody(fw::ws::requestSignature(nonce, text), text, nonce));
        }
        state.ResumeTiming();
        for (const std::string& body : bodies) {
            CURL* easy = curl_easy_init();
            curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
            std::string answer;
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
            long status = 0;
            if (curl_easy_perform(easy) != CURLE_OK ||
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
                state.SkipWithError("a plain POST failed");
            curl_slist_free_all(headers);
            curl_easy_cleanup(easy);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_PlainCurlPosts)->Unit(benchmark::kMillisecond)->Iterations(bench::iterationsFor(5));

}  // namespace

BENCHMARK_MAIN();
