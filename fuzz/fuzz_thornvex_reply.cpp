// The web service's replies as the client reads them: any body through the
// status, JSON and "errorcode" rules, the signature check of a fixed signed
// request, and what the version and installed-app checks take from a reply.
// Every failure is in the service's domain with a code the client defines, or the
// reply's own 32-bit error code; nothing throws, and what reaches an alert is
// clean, bounded text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/ws/checks/installed_app_checker.h"
#include "framework/ws/checks/version_checker.h"
#include "framework/ws/wire.h"

namespace {

// The request the seeds were captured for: this nonce and parameter text, the
// sample settings' addend.
constexpr uint64_t kNonce = 4294967298ULL;
constexpr uint64_t kAddend = 7;
constexpr std::string_view kParameters = "userid=u&gameid=g&productid=p&productcount=2";

void checkShownText(const Json::Value& value) {
    if (!value.isString()) return;
    const std::string text = fw::cleanedDisplayText(value.asString(), fw::VersionChecker::kMaxShownCharacters);
    size_t characters = 0;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) std::abort();
        if ((c & 0xC0) != 0x80) ++characters;
    }
    if (characters > fw::VersionChecker::kMaxShownCharacters) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const fw::Result<Json::Value> reply = fw::ws::readReply(200, body);
    if (!reply) {
        const fw::Error& error = reply.error();
        if (error.domain != fw::ws::kErrorDomain || error.code == 0 || error.code == fw::ws::kErrorHttpStatus ||
            error.code == fw::ws::kErrorSignatureMismatch)
            std::abort();
        return 0;
    }
    const Json::Value& object = reply.value();
    if (!object.isObject()) std::abort();

    const fw::ws::Signature signature = fw::ws::requestSignature(kNonce, kParameters);
    (void)fw::ws::replySignatureMatches(object, signature, kNonce + kAddend);

    for (const auto& [id, app] : fw::InstalledAppChecker::appsFromReply(object))
        if (id.empty() || app.code.empty() || app.urlScheme.empty() || app.installed) std::abort();
    checkShownText(object["name"]);
    checkShownText(object["version"]);
    if (object["version"].isString()) {
        const std::string version = object["version"].asString();
        if (fw::compareVersionsNumeric(version, version) != 0) std::abort();
        if (fw::compareVersionsNumeric(version, "1.0") != -fw::compareVersionsNumeric("1.0", version)) std::abort();
    }
    return 0;
}
