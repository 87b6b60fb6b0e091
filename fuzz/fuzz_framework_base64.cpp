// The framework's Base64 decoder on any text, into a buffer guarded by sentinel
// bytes: it writes nothing past the room it was given, refuses one byte less
// without writing, and what it decodes encodes (with and without line breaks) to
// text that decodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/secure/base64.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kSentinel = 0xA5;

bool guardIntact(const std::vector<uint8_t>& buffer, size_t from) {
    for (size_t i = from; i < buffer.size(); ++i)
        if (buffer[i] != kSentinel) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const size_t room = fw::Base64::decodedRoom(size);

    std::vector<uint8_t> buffer(room + kGuard, kSentinel);
    if (room > 0) {
        size_t shortLength = room - 1;
        if (fw::Base64::decodeInto(text, size, buffer.data(), shortLength)) std::abort();
        if (!guardIntact(buffer, 0)) std::abort();
    }
    size_t length = room;
    if (!fw::Base64::decodeInto(text, size, buffer.data(), length)) std::abort();
    if (length > room || !guardIntact(buffer, room)) std::abort();
    const std::vector<uint8_t> decoded(buffer.begin(), buffer.begin() + static_cast<long>(length));
    if (fw::Base64::decode(std::string_view(text, size)) != decoded) std::abort();

    for (bool lineBreaks : {false, true}) {
        const size_t textRoom = fw::Base64::encodedRoom(decoded.size());
        std::string encoded(textRoom + kGuard, static_cast<char>(kSentinel));
        size_t given = textRoom;
        if (!fw::Base64::encodeInto(decoded.data(), decoded.size(), encoded.data(), given, lineBreaks)) std::abort();
        for (size_t i = textRoom; i < encoded.size(); ++i)
            if (encoded[i] != static_cast<char>(kSentinel)) std::abort();
        if (fw::Base64::decode(encoded.c_str()) != decoded) std::abort();
    }
    return 0;
}
