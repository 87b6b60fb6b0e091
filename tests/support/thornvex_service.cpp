/*
 * Runs a local HTTPS server that answers version, catalogue, purchase and social graph requests,
 * and can spoil its replies on demand. The constructor prepares certificates and starts the server
 * on its own thread; each request then passes through one handler, which picks the answer, signs
 * it where needed, applies the current fault and records the exchange. Handlers run on several
 * pool threads, so the fault settings, purchase counts, nonces and records are shared under
 * m_mutex. stop(), which the destructor also calls, wakes waiting handlers before it joins the
 * server thread.
 */
#include "tests/support/thornvex_service.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <httplib.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "framework/secure/base64.h"
#include "framework/ws/wire.h"

namespace thornvex_test {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kHugeBytes = size_t{2} << 20;
constexpr int kNestedArrays = 10000;
constexpr int kStallBytes = 40;
// With kStallBytes this bounds a stalled reply: 40 blanks, each after half a second, last about 20
// seconds.
constexpr double kStallInterval = 0.5;

std::string json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string find(const Params& params, const std::string& name) {
    for (const auto& [key, value] : params)
        if (key == name) return value;
    return {};
}

// Accepts one spelling per number: "0" passes, while "", "007", "+5" and "5 " do not. Twenty
// digits is the length of the largest uint64_t, and from_chars() refuses twenty-digit values
// beyond it, such as 99999999999999999999.
bool parseDecimal(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "a=1&b=2" split at every "&" and each pair's first "=".
Params splitPairs(std::string_view text) {
    Params pairs;
    size_t start = 0;
    // The bound is inclusive so that a field after a final "&" is kept: "a=1&" gives ("a", "1")
    // and an empty pair. Empty text likewise gives one empty pair, so the result has at least one
    // element. Nothing is percent-decoded.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            pairs.emplace_back(std::string(pair), std::string());
        else
            pairs.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
        start = end + 1;
    }
    return pairs;
}

// Derives the key from the user alone, with a fixed nonce of 0, so that recording and restoring
// report the same one. The first 8 digest bytes become 16 hex digits after "uk-", which makes 19
// characters.
std::string userKey(const std::string& user) {
    fw::ws::Signature digest = fw::ws::requestSignature(0, "userkey:" + user);
    static const char* hex = "0123456789abcdef";
    std::string key = "uk-";
    for (size_t i = 0; i < 8; ++i) {
        key += hex[digest[i] >> 4];
        key += hex[digest[i] & 15];
    }
    return key;
}

std::string gzipped(const std::string& text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own,
    // to match the Content-Encoding the caller sends.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the worst-case size for this stream, so the single Z_FINISH call below
    // has room to complete. The string is cut to the bytes really written afterwards.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A different character at `index` of `text`, still in its alphabet.
void flipCharacter(std::string& text, size_t index) {
    // The caller makes sure that the index lies inside the text. A digit stays a digit ('4'
    // becomes '5', '9' becomes '0'), so a changed nonce still parses as a number; other characters
    // become 'A', and 'A' becomes 'B'.
    char& c = text[index];
    if (c >= '0' && c <= '9')
        c = c == '9' ? '0' : static_cast<char>(c + 1);
    else
        c = c == 'A' ? 'B' : 'A';
}

}  // namespace

struct ThornvexService::Server {
    Server(const CertificateFiles& files) : http(files.certificateFile.c_str(), files.keyFile.c_str()) {}
    httplib::SSLServer http;
};

// Does not throw on a failed setup: m_error then holds the reason and no server runs. A directory
// made here is remembered in m_ownDirectory, which stays empty for one the caller named, so only
// the former is deleted at the end.
ThornvexService::ThornvexService(Options options) : m_options(std::move(options)) {
    std::string directory = m_options.directory;
    if (directory.empty()) {
        // A writable array, because mkdtemp() puts the chosen name in place of the X's.
        char pattern[] = "/tmp/thornvex-XXXXXX";
        if (!::mkdtemp(pattern)) {
            m_error = "cannot make a temporary directory";
            return;
        }
        m_ownDirectory = directory = pattern;
    }
    // Existing files are reused only for the valid kind in a named directory; the other kinds are
    // made anew at each start.
    const bool made = m_options.certificate == ServerCertificate::Valid && !m_options.directory.empty()
                          ? keepCertificates(directory, m_files, m_error)
                          : makeCertificates(directory, m_options.certificate, m_files, m_error);
    if (made) startServer();
}

ThornvexService::~ThornvexService() {
    // The server thread must have ended before the directory and the members its handlers use go
    // away. Removal takes an error_code so that it cannot throw out of the destructor.
    stop();
    if (!m_ownDirectory.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_ownDirectory, ec);
    }
}

std::string ThornvexService::baseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port); }

// A name may hold no slash and may not begin with a dot, so "icons-2.png" is looked up while "a/b"
// and ".." are refused and the lookup stays within the directory. An empty file gives an empty
// string, not nullopt, and so is answered with 200.
std::optional<std::string> ThornvexService::catalogueFile(const std::string& name) const {
    if (name.empty() || name[0] == '.' ||
        name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789._-") != std::string::npos)
        return std::nullopt;
    std::ifstream in(m_options.catalogueDirectory + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Binds before starting the thread, so that m_port is known and baseUrl() is usable by the time
// this returns true.
bool ThornvexService::startServer() {
    m_server = std::make_unique<Server>(m_files);
    httplib::SSLServer& http = m_server->http;
    if (!http.is_valid()) {
        m_error = "the server does not take its certificate";
        return false;
    }
    // One request per connection, as the client makes them: nothing idles at stop.
    http.set_keep_alive_max_count(1);
    http.set_read_timeout(5, 0);
    // Up to four handlers run at once, and a delayed or stalled reply holds one of these threads
    // until it finishes. httplib takes ownership of the pool.
    http.new_task_queue = [] { return new httplib::ThreadPool(4); };

    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        // Copies the request as it arrived; the tampering faults below change a separate copy of
        // the body, so requests() shows what the client really sent.
        Record record{request.method, request.target, request.path, {}, request.body, 0};
        for (const auto& [key, value] : request.params) record.params.emplace_back(key, value);
        Fault fault;
        double delay;
        int faultStatus;
        std::string location;
        std::string faultBody;
        {
            // The fault and its settings are copied under one lock, so a setter called during the
            // request does not alter it halfway. The lock is released before the answer functions
            // run, because they take the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_received;
            fault = m_fault;
            delay = m_faultDelay;
            faultStatus = m_faultStatus;
            location = m_faultLocation;
            faultBody = m_faultBody;
        }
        Answer answer;
        // The catalogue's files and the graph's answers are served as they are, not as JSON.
        std::optional<std::string> raw;
        bool graph = false;
        if (request.method == "GET" && !m_options.catalogueDirectory.empty() &&
            request.path.rfind(kCataloguePrefix, 0) == 0) {
            raw = catalogueFile(request.path.substr(std::strlen(kCataloguePrefix)));
            answer.status = raw ? 200 : 404;
            // An engaged empty string makes the 404 go out with an empty body instead of
            // serialized JSON.
            if (!raw) raw = std::string();
        } else if (m_options.social && request.path.rfind("/graph/", 0) == 0) {
            // The 7 characters of "/graph/" are cut off: "/graph/me/friends" becomes "me/friends",
            // and "/graph/" itself becomes the empty path used for batches.
            SocialGraphService::Answer graphAnswer =
                m_options.social->answer(request.method, request.path.substr(7), record.params);
            answer.status = graphAnswer.status;
            raw = std::move(graphAnswer.body);
            graph = true;
        } else if (request.method == "GET" && request.path == "/query") {
            answer = answerQuery(record.params);
        } else if (request.method == "POST" &&
                   (request.path == "/purchases/record" || request.path == "/purchases/restore")) {
            std::string body = request.body;
            // The "&P=" marker is 3 characters long, so p + 3 is the first character of the value.
            // TamperN changes the last character of the body, which belongs to the nonce as the
            // last field: "&N=41" becomes "&N=42". The H field stays as it was, so answerSigned()
            // finds a mismatch and answers 403.
            const size_t p = body.find("&P=");
            const size_t n = body.find("&N=");
            if (fault == Fault::TamperP && p != std::string::npos && p + 3 < body.size()) flipCharacter(body, p + 3);
            if (fault == Fault::TamperN && n != std::string::npos && body.size() > n + 3)
                flipCharacter(body, body.size() - 1);
            answer = answerSigned(request.path, std::move(body));
        } else {
            answer.status = 404;
            answer.body = Json::Value(Json::objectValue);
        }

        if (answer.status == 200) {
            // These codes go into the JSON body only; catalogue and graph replies are sent from
            // raw and do not show them. 4294967296 is 2^32, one more than an unsigned 32-bit
            // integer holds.
            if (fault == Fault::ErrorCode) answer.body["errorcode"] = 5;
            if (fault == Fault::ErrorCodeOutOfRange) answer.body["errorcode"] = Json::UInt64(4294967296ULL);
        }
        // Holds for requests whose own signature passed, including those answered with an error
        // code. The reply signature is computed from the request's H and the nonce, not from the
        // body, so an error code put in above leaves it valid.
        if (answer.sign && answer.status == 200) {
            fw::ws::Signature h{};
            const fw::Base64::Bytes decoded = fw::Base64::decode(answer.h);
            std::copy_n(decoded.begin(), std::min(decoded.size(), h.size()), h.begin());
            // The reply normally signs the nonce advanced by replyAddend: with an addend of 1,
            // nonce 41 is signed as 42. The fault signs 41 itself.
            const uint64_t nonce =
                fault == Fault::SignatureOverUnadvancedNonce ? answer.nonce : answer.nonce + m_options.replyAddend;
            const fw::ws::Signature sig = fw::ws::replySignature(h, nonce);
            std::string text = fw::Base64::encode(sig.data(), static_cast<uint32_t>(sig.size()));
            std::lock_guard<std::mutex> lock(m_mutex);
            // Sends the signature computed for the previous signed exchange, or a fixed text when
            // there has been none.
            if (fault == Fault::SignatureFromOtherExchange)
                answer.body["sig"] =
                    m_lastSignature.empty() ? std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAA=") : m_lastSignature;
            else if (fault != Fault::SignatureMissing)
                answer.body["sig"] = text;
            // Keeps the signature computed for this exchange even when another or none was sent,
            // so a second request under SignatureFromOtherExchange receives the first one's own
            // signature.
            m_lastSignature = text;
        }

        response.status = answer.status;
        std::string text = raw ? *raw : json(answer.body);
        // Faults from here on touch only the reply. The request has already been carried out, so a
        // purchase is counted even when the client sees an error status or an unreadable body.
        switch (fault) {
            case Fault::Status:
                response.status = faultStatus;
                text = "{}";
                break;
            case Fault::Body: text = faultBody; break;
            case Fault::EmptyBody: text.clear(); break;
            case Fault::NotJson: text = "this is not JSON"; break;
            case Fault::JsonArray: text = "[" + text + "]"; break;
            case Fault::NestedArrays:
                // Well-formed JSON of 20006 bytes whose arrays nest 10000 deep, so what it tries
                // is the depth a parser accepts, not the size.
                text = "{\"a\":" + std::string(kNestedArrays, '[') + std::string(kNestedArrays, ']') + "}";
                break;
            case Fault::Delay: pause(delay); break;
            case Fault::HugeHeaders:
                // Adds 100,000 bytes of header values, while the body stays the ordinary one.
                for (int i = 0; i < 100; ++i)
                    response.set_header("X-Padding-" + std::to_string(i), std::string(1000, 'p'));
                break;
            case Fault::Redirect:
                response.status = 302;
                response.set_header("Location", location);
                break;
            default: break;
        }

        if (fault == Fault::CloseMidReply) {
            // Announces 1000 bytes but delivers 14. On the next call offset is 14, and returning
            // false makes httplib drop the connection with the rest unsent.
            response.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                sink.write("{\"version\":\"1.", 14);
                return true;
            });
        } else if (fault == Fault::HugeBody) {
            response.set_content(std::string(kHugeBytes, ' '), "application/json");
        } else if (fault == Fault::HugeChunkedBody) {
            // Sends the same 2 MiB as HugeBody, in 32 chunks of 64 KiB and with no Content-Length,
            // so a client learns the size only by counting.
            response.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= kHugeBytes) {
                    sink.done();
                    return true;
                }
                const std::string chunk(64 * 1024, ' ');
                return sink.write(chunk.data(), chunk.size());
            });
        } else if (fault == Fault::GzipBomb) {
            response.set_header("Content-Encoding", "gzip");
            // Two MiB of one repeated character shrink to a few KB on the wire, so the size shows
            // only while the client inflates it.
            response.set_content(gzipped(std::string(kHugeBytes, '0')), "application/json");
        } else if (fault == Fault::Stall) {
            // Sends one blank every half second, so a client that limits only the gap between
            // bytes keeps waiting until the end. pause() returns false once the service stops,
            // which ends the reply early.
            response.set_chunked_content_provider("application/json", [this](size_t offset, httplib::DataSink& sink) {
                if (offset >= static_cast<size_t>(kStallBytes) || !pause(kStallInterval)) {
                    sink.done();
                    return true;
                }
                return sink.write(" ", 1);
            });
        } else {
            response.set_content(text, "application/json");
        }

        record.status = response.status;
        // Graph addresses carry the access token: their query stays out of the log.
        const std::string line =
            record.method + " " + (graph ? record.path : record.target) + " -> " + std::to_string(record.status);
        {
            // Both lists grow under one lock, so equal indexes belong to the same exchange.
            // httplib sends the response after the handler returns, so a client holding its reply
            // finds the exchange already recorded. For replies built in the branches above, the
            // text kept is the ordinary answer and not the bytes sent.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(std::move(record));
            m_replies.push_back(text);
        }
        // Called without the lock, so the callback may use the service's getters. It runs on the
        // pool threads, possibly on several at once.
        if (m_options.log) m_options.log(line);
    };
    http.Get(".*", handle);
    http.Post(".*", handle);

    // A positive port is taken as given or fails; otherwise the system picks a free one. Both ways
    // end in -1 on failure.
    const int port = m_options.port > 0 ? (http.bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1)
                                        : http.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        m_error = "cannot listen on 127.0.0.1";
        return false;
    }
    m_port = port;
    // listen_after_bind() blocks until the server is stopped, hence the separate thread.
    m_thread = std::thread([this] { m_server->http.listen_after_bind(); });
    // stop() reaches only a server that runs: wait for it, boundedly.
    for (int i = 0; i < 5000 && !m_server->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

ThornvexService::Answer ThornvexService::answerQuery(const Params& params) {
    Answer answer;
    answer.body = Json::Value(Json::objectValue);
    const std::string q = find(params, "q");
    // The answers come from m_options, which setVersionAnswer() and setApps() may change while the
    // server runs.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (q == "version") {
        answer.body["version"] = m_options.version;
        answer.body["name"] = m_options.name;
        answer.body["updateurl"] = m_options.updateUrl;
    } else if (q == "games") {
        answer.body["apps"] = m_options.apps;
    } else {
        answer.body["errorcode"] = 2;
    }
    return answer;
}

// Checks the form, then the signature, then the nonce, and only then acts. A malformed or repeated
// request gets 400 and a wrong signature 403, both unsigned; missing or bad parameters after that
// give a signed reply with an error code.
ThornvexService::Answer ThornvexService::answerSigned(const std::string& path, std::string body) {
    Answer refused;
    refused.status = 400;
    refused.body = Json::Value(Json::objectValue);
    const Params fields = splitPairs(body);
    if (fields.size() != 3 || fields[0].first != "H" || fields[1].first != "P" || fields[2].first != "N")
        return refused;
    // Base64 text holds "=": the pair split took only up to the first one.
    const size_t h = body.find("H=") + 2, p = body.find("&P="), n = body.find("&N=");
    // For "H=ab=&P=cd&N=7" the positions are h = 2, p = 5 and n = 10, which gives "ab=", "cd" and
    // "7".
    const std::string hText = body.substr(h, p - h);
    const std::string pText = body.substr(p + 3, n - p - 3);
    const std::string nText = body.substr(n + 3);
    uint64_t nonce = 0;
    if (!parseDecimal(nText, nonce)) return refused;
    const fw::Base64::Bytes hBytes = fw::Base64::decode(hText);
    const fw::Base64::Bytes pBytes = fw::Base64::decode(pText);
    const std::string parameters(pBytes.begin(), pBytes.end());
    const fw::ws::Signature expected = fw::ws::requestSignature(nonce, parameters);
    // The sizes are compared first because std::equal() reads as many bytes from hBytes as the
    // expected signature has.
    if (hBytes.size() != expected.size() || !std::equal(expected.begin(), expected.end(), hBytes.begin())) {
        refused.status = 403;
        return refused;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A nonce is marked as used only after its signature has passed, so a request with a wrong
    // signature does not use one up. It counts across users and both purchase paths, and stays
    // used even if the parameters turn out to be wrong. The lock is held from here to the end,
    // covering m_counts too.
    if (!m_seenNonces.insert(nonce).second) return refused;

    const Params values = splitPairs(parameters);
    const std::string user = find(values, "userid");
    Answer answer;
    answer.sign = true;
    answer.h = hText;
    answer.nonce = nonce;
    answer.body = Json::Value(Json::objectValue);
    if (user.empty() || find(values, "gameid").empty()) {
        answer.body["errorcode"] = 3;
        return answer;
    }
    if (path == "/purchases/record") {
        uint64_t units = 0;
        const std::string product = find(values, "productid");
        // parseDecimal() runs before the limit is tested, so units is set by then. Counts from 0
        // to 1000000 pass; a 0 still creates the product's entry, which a restore then lists.
        if (product.empty() || !parseDecimal(find(values, "productcount"), units) || units > 1000000) {
            answer.body["errorcode"] = 3;
            return answer;
        }
        m_counts[user][product] += static_cast<int64_t>(units);
    } else {
        Json::Value products(Json::arrayValue);
        // A user with no purchases gets an empty array, not an error.
        for (const auto& [product, units] : m_counts[user]) {
            Json::Value entry(Json::objectValue);
            entry["product"] = product;
            entry["count"] = Json::Int64(units);
            products.append(entry);
        }
        answer.body["products"] = products;
    }
    answer.body["userkey"] = userKey(user);
    return answer;
}

// Returns true when the whole time has passed and false as soon as the service is stopping. The
// wait releases m_mutex, so other requests go on; the caller must not hold that mutex already.
bool ThornvexService::pause(double seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_stopped.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_stopping; });
}

// Applies to each request received from now on until it is changed again. Set the fault's status,
// delay, location or body first, or a request arriving in between gets the new fault with the old
// setting.
void ThornvexService::setFault(Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
}

void ThornvexService::setFaultStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultStatus = status;
}

void ThornvexService::setFaultDelay(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultDelay = seconds;
}

void ThornvexService::setFaultLocation(std::string location) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultLocation = std::move(location);
}

void ThornvexService::setFaultBody(std::string body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faultBody = std::move(body);
}

void ThornvexService::setVersionAnswer(std::string version, std::string name, std::string updateUrl) {
    // All three change under one lock, so a version query does not mix old and new values.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.version = std::move(version);
    m_options.name = std::move(name);
    m_options.updateUrl = std::move(updateUrl);
}

void ThornvexService::setApps(Json::Value apps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.apps = std::move(apps);
}

std::vector<ThornvexService::Record> ThornvexService::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

// Counts exchanges whose reply has been prepared, while receivedCount() rises on arrival. During a
// Delay fault the second is ahead of the first.
size_t ThornvexService::requestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

size_t ThornvexService::receivedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<std::string> ThornvexService::replies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replies;
}

int64_t ThornvexService::count(const std::string& user, const std::string& product) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looks up with find() because operator[] would add entries; an unknown user or product counts
    // as 0.
    const auto u = m_counts.find(user);
    if (u == m_counts.end()) return 0;
    const auto p = u->second.find(product);
    return p == u->second.end() ? 0 : p->second;
}

// May be called more than once, or after a failed start: the server pointer and the thread are
// tested before use. m_stopping is not reset.
void ThornvexService::stop() {
    {
        // Setting the flag under the mutex means that a handler in pause() either sees it before
        // sleeping or is woken by the notification. Without this the join below could wait for a
        // whole delay or stall.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    if (m_server) m_server->http.stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace thornvex_test
