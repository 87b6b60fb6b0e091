/*
 * Builds signed requests and judges the replies. The text from parameterText and one nonce must go
 * unchanged into both requestSignature and requestBody, or the body's parts no longer agree. The
 * signature and the advanced nonce are needed again afterwards, because replySignatureMatches
 * recomputes the expected answer from them. readReply narrows a reply in steps: status, JSON,
 * object, error code. Only the reader settings are shared between calls, and they are constant
 * once built.
 */
#include "framework/ws/wire.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "framework/secure/base64.h"

namespace fw::ws {
namespace {

// Feeding the two pieces one after the other hashes their concatenation without building it: "12"
// and "a=1" give the digest of "12a=1".
Signature sha1(std::string_view first, std::string_view second) {
    Signature digest{};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int length = 0;
    // The chain stops at the first step that fails, and the null test comes first because the
    // later calls use the context.
    const bool done = context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
                      EVP_DigestUpdate(context.get(), first.data(), first.size()) == 1 &&
                      EVP_DigestUpdate(context.get(), second.data(), second.size()) == 1 &&
                      EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1;
    // Only an allocation failure gets here; an all-zero digest then matches nothing.
    if (!done) digest.fill(0);
    return digest;
}

// A view of the 20 raw bytes, not of hex or Base64 text; it borrows them, so the signature must
// outlive it.
std::string_view asText(const Signature& signature) {
    return {reinterpret_cast<const char*>(signature.data()), signature.size()};
}

// Built once, on first use, and constant from then on; each parse makes its own reader from it.
const Json::CharReaderBuilder& replyReaderBuilder() {
    static const Json::CharReaderBuilder builder = [] {
        Json::CharReaderBuilder b;
        // Must come before the two settings below, because strictMode writes those keys too and
        // would undo them.
        Json::CharReaderBuilder::strictMode(&b.settings_);
        // Services may repeat a key; the last one counts, as in a dictionary.
        b.settings_["rejectDupKeys"] = false;
        b.settings_["stackLimit"] = kMaxJsonDepth;
        return b;
    }();
    return builder;
}

}  // namespace

std::string parameterText(const Parameters& parameters) {
    std::string text;
    for (const auto& [name, value] : parameters) {
        // Once a pair is in, the text holds at least its "=", so the test is right even for empty
        // names: ("a","1"), ("b","") gives "a=1&b=".
        if (!text.empty()) text += '&';
        text += name;
        text += '=';
        text += value;
    }
    return text;
}

bool hasAmbiguousParameter(const Parameters& parameters) {
    for (const auto& [name, value] : parameters)
        if (name.find_first_of("&=") != std::string::npos || value.find_first_of("&=") != std::string::npos)
            return true;
    return false;
}

uint64_t makeNonce(double wallSeconds) {
    uint32_t random = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) {
        std::random_device device;
        random = device();
    }
    // A NaN, infinite or negative time counts as 0, which leaves only the random half of the
    // nonce.
    const double seconds = std::isfinite(wallSeconds) && wallSeconds > 0 ? std::floor(wallSeconds) : 0;
    // The remainder keeps the value within 32 bits, so the cast is defined and the shift loses
    // nothing: 4294967297.5 is floored to 4294967297 and leaves 1.
    const uint64_t upper = static_cast<uint64_t>(std::fmod(seconds, 4294967296.0));
    return (upper << 32) | random;
}

Signature requestSignature(uint64_t nonce, std::string_view parameterText) {
    return sha1(std::to_string(nonce), parameterText);
}

// Hashes the request signature's raw bytes, not the Base64 text that went out as H.
Signature replySignature(const Signature& signature, uint64_t advancedNonce) {
    return sha1(asText(signature), std::to_string(advancedNonce));
}

std::string requestBody(const Signature& signature, std::string_view parameterText, uint64_t nonce) {
    return "H=" + Base64::encode(signature.data(), static_cast<uint32_t>(signature.size())) + "&P=" +
           Base64::encode(reinterpret_cast<const uint8_t*>(parameterText.data()),
                          static_cast<uint32_t>(parameterText.size())) +
           "&N=" + std::to_string(nonce);
}

Result<Json::Value> parseReplyJson(std::string_view body) {
    Json::Value root;
    std::string errors;
    // Nesting past the stack limit makes jsoncpp throw instead of returning false, so both ways of
    // failing have to end in the same error.
    try {
        const std::unique_ptr<Json::CharReader> reader(replyReaderBuilder().newCharReader());
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors))
            return serviceError(kErrorUnreadableReply, "the reply is not JSON: " + errors.substr(0, 200));
    } catch (const std::exception& e) {
        return serviceError(kErrorUnreadableReply, std::string("the reply is not JSON: ") + e.what());
    }
    return root;
}

Result<Json::Value> parseReplyObject(std::string_view body) {
    Result<Json::Value> reply = parseReplyJson(body);
    if (!reply) return reply;
    const Json::Value& root = reply.value();
    // Needed before any lookup by key: jsoncpp's operator[] with a name is only valid on an object
    // or null, not on an array or a string.
    if (!root.isObject()) return serviceError(kErrorUnreadableReply, "the reply is not a JSON object");
    return root;
}

Result<Json::Value> readReply(int status, std::string_view body) {
    if (status != 200) return serviceError(kErrorHttpStatus, "HTTP status " + std::to_string(status));
    Result<Json::Value> reply = parseReplyObject(body);
    if (!reply) return reply;
    const Json::Value& object = reply.value();
    // A missing key yields a null value, which is not numeric, so a reply without the code passes
    // as a success. So does a text such as "5".
    const Json::Value& code = object["errorcode"];
    if (!code.isNumeric()) return reply;
    const double number = code.asDouble();
    // Checked as a double because casting an out-of-range value to int is undefined. The upper
    // bound is exclusive: 2147483647.5 still passes and truncates to 2147483647.
    if (!std::isfinite(number) || number < -2147483648.0 || number >= 2147483648.0)
        return serviceError(kErrorUnreadableReply, "the reply's error code is out of range");
    const int value = static_cast<int>(number);
    if (value != 0) return serviceError(value, "the service answered error code " + std::to_string(value));
    return reply;
}

std::string percentEncoded(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15 below: 0xE9 becomes
        // 14 and 9, "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

bool replySignatureMatches(const Json::Value& reply, const Signature& signature, uint64_t advancedNonce) {
    const Json::Value& sig = reply["sig"];
    if (!sig.isString()) return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    // The pointers refer to the text inside the value, so its length is bounded before anything is
    // decoded.
    if (!sig.getString(&begin, &end) || static_cast<size_t>(end - begin) > kMaxSignatureText) return false;
    const Base64::Bytes decoded = Base64::decode(std::string_view(begin, static_cast<size_t>(end - begin)));
    const Signature expected = replySignature(signature, advancedNonce);
    // The sizes are compared first because memcmp reads 20 bytes from the decoded data, which may
    // be shorter.
    return decoded.size() == expected.size() && std::memcmp(decoded.data(), expected.data(), expected.size()) == 0;
}

}  // namespace fw::ws
