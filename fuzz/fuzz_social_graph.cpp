// What the social add-on reads from outside: the login return address (from
// --open-url or the login sheet) and the graph's answers as profiles. The first
// byte chooses. A taken return holds a token of the allowed characters and
// length; a profile keeps only strings and survives its own save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/social/simulated_social.h"
#include "framework/social/social_person.h"
#include "framework/ws/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        using fw::social::SimulatedSocialClient;
        const std::string url = std::string(SimulatedSocialClient::kLoginReturnPrefix) + std::string(rest);
        const auto login = SimulatedSocialClient::parseLoginReturn(url);
        if (!login) return 0;
        if (login->token.empty() || login->token.size() > SimulatedSocialClient::kMaxTokenLength) std::abort();
        for (const char c : login->token)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '~' || c == '-'))
                std::abort();
        if (login->expiresIn < 0) std::abort();
        return 0;
    }
    const fw::Result<Json::Value> answer = fw::ws::parseReplyJson(rest);
    if (!answer) return 0;
    const fw::social::SocialPerson person = fw::social::SocialPerson::parse(answer.value());
    if (fw::social::SocialPerson::deserialize(person.serialize()) != person) std::abort();
    return 0;
}
