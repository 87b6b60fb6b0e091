#pragma once
// The publisher's web service on the wire: the error domain of its client, the
// signed request's body and signature, and the reading of every reply. Pure
// functions, so that the client, the test service and the fuzz target share one
// definition.
//
// A signed request carries no key. With P the parameter text ("name=value" pairs
// joined by "&", in the caller's order, unescaped) and N the nonce in decimal
// (whole seconds since 1970 in the upper 32 bits, 32 random bits in the lower), H
// is SHA-1(N ‖ P) and the body is "H=" Base64(H) "&P=" Base64(P) "&N=" N, with
// Base64's "+", "/" and "=" unescaped. The service answers with "sig" =
// Base64(SHA-1(H ‖ decimal(N + addend))), the nonce advanced as one 64-bit number
// by an addend both sides know.
//
// Replies are hostile input: a status other than 200 is 702; a body that is not a
// JSON object (jsoncpp in strict mode, nesting limited to kMaxJsonDepth, its
// exceptions caught) is 701; an "errorcode" number in the 32-bit range that is not
// 0 is that code, one outside the range 701, one of another kind absent.

#include <json/json.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/runtime/error.h"

namespace fw::ws {

inline constexpr const char* kErrorDomain = "QuorvaneThornvex";
// The reply body is not a JSON object the reader accepts.
inline constexpr int kErrorUnreadableReply = 701;
// The HTTP status is not 200.
inline constexpr int kErrorHttpStatus = 702;
// The reply's signature does not match (signed requests only).
inline constexpr int kErrorSignatureMismatch = 703;
// A signed request's parameter name or value holds '&' or '=', which the
// service cannot tell from the separators; refused before anything is sent.
inline constexpr int kErrorAmbiguousParameter = 704;

inline constexpr int kMaxJsonDepth = 64;
// Longer "sig" texts are not a signature's Base64 (28 characters).
inline constexpr size_t kMaxSignatureText = 64;

// Names and values in the order they go on the wire.
using Parameters = std::vector<std::pair<std::string, std::string>>;
using Signature = std::array<uint8_t, 20>;

inline Error serviceError(int code, std::string message) { return Error{kErrorDomain, code, std::move(message)}; }

// "n1=v1&n2=v2", nothing escaped.
std::string parameterText(const Parameters& parameters);
// Whether a name or value holds '&' or '='.
bool hasAmbiguousParameter(const Parameters& parameters);

// Seconds since 1970 (the low 32 bits of the whole seconds) above 32 random bits
// from the system's secure generator.
uint64_t makeNonce(double wallSeconds);
// SHA-1(decimal(nonce) ‖ parameterText).
Signature requestSignature(uint64_t nonce, std::string_view parameterText);
// SHA-1(signature ‖ decimal(advancedNonce)).
Signature replySignature(const Signature& signature, uint64_t advancedNonce);
// "H=...&P=...&N=...".
std::string requestBody(const Signature& signature, std::string_view parameterText, uint64_t nonce);

// The body as JSON of any kind (the same reader and limits), or 701.
Result<Json::Value> parseReplyJson(std::string_view body);
// The body as a JSON object, or 701.
Result<Json::Value> parseReplyObject(std::string_view body);
// RFC 3986 escaping: every byte outside the unreserved set ("A-Z a-z 0-9 - . _ ~")
// as "%XX".
std::string percentEncoded(std::string_view text);
// The status, the body and "errorcode" judged as above.
Result<Json::Value> readReply(int status, std::string_view body);
// Whether `reply`'s "sig" is the reply signature for `signature` and
// `advancedNonce`; false when it is missing, not a string or too long.
bool replySignatureMatches(const Json::Value& reply, const Signature& signature, uint64_t advancedNonce);

}  // namespace fw::ws
