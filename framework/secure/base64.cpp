/*
 * Converts bytes to Base64 text and back. The pointer routines do the work in a buffer sized by
 * encodedRoom or decodedRoom; the string and vector forms allocate that room, call them and cut
 * the result to its real length. Room formulas and write loops must change together, since the
 * loops check the buffer only once, at the start.
 */
#include "framework/secure/base64.h"

#include <array>
#include <limits>

namespace fw {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 18;
// A full line: 18 groups of four and CR LF.
constexpr size_t kLineRoom = kGroupsPerLine * 4 + 2;

// Every byte value to its 6-bit value, or -1 outside the alphabet.
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    // Zero is a valid value, that of 'A', so unused entries need -1 to be told apart.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr std::array<int8_t, 256> kDecode = makeDecodeTable();

// Rounds up without computing n + 2, which could overflow: 4 bytes give 1 + 1 = 2 groups.
size_t groupsOf(size_t n) { return n / 3 + (n % 3 != 0 ? 1 : 0); }

// The room covers line breaks and the terminator, so the text is cut to four characters a group:
// 54 bytes take room 75 and give 72 characters. Input too large to encode gives an empty string,
// as empty input does.
std::string encodeText(const uint8_t* bytes, size_t n) {
    size_t room = Base64::encodedRoom(n);
    if (room == std::numeric_limits<size_t>::max()) return {};
    std::string text(room, '\0');
    if (!Base64::encodeInto(bytes, n, text.data(), room, false)) return {};
    text.resize(groupsOf(n) * 4);
    return text;
}

}  // namespace

size_t Base64::encodedRoom(size_t n) {
    // Past this the formula would overflow; no buffer that large exists.
    if (n > std::numeric_limits<size_t>::max() / 2) return std::numeric_limits<size_t>::max();
    // For 55 bytes g is 19: one group beyond a full line, so 4 + 74 + 1 = 79.
    const size_t g = groupsOf(n);
    return (g % kGroupsPerLine) * 4 + (g / kGroupsPerLine) * kLineRoom + 1;
}

size_t Base64::userDataEncodedLength(size_t n, bool lineBreaks) {
    if (n > std::numeric_limits<size_t>::max() / 2) return std::numeric_limits<size_t>::max();
    const size_t g = groupsOf(n);
    return lineBreaks ? (g % kGroupsPerLine) * 4 + (g / kGroupsPerLine) * kLineRoom : g * 4;
}

size_t Base64::decodedRoom(size_t m) { return (m / 4 + (m % 4 != 0 ? 1 : 0)) * 3; }

// On failure room is left unchanged. A null bytes pointer is accepted when n is 0, and just the
// terminator is written.
bool Base64::encodeInto(const uint8_t* bytes, size_t n, char* buffer, size_t& room, bool lineBreaks) {
    const size_t required = encodedRoom(n);
    if (required == std::numeric_limits<size_t>::max() || room < required || buffer == nullptr ||
        (bytes == nullptr && n > 0))
        return false;
    char* out = buffer;
    size_t groupsOnLine = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes: 1, 2, 3 give 0,
        // 16, 8, 3, which is "AQID".
        const uint32_t v =
            static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
        out += 4;
        // A full line gets its CR LF even when no group follows, as the room formula counts it: 54
        // bytes end in a line break.
        if (lineBreaks && ++groupsOnLine == kGroupsPerLine) {
            out[0] = '\r';
            out[1] = '\n';
            out += 2;
            groupsOnLine = 0;
        }
    }
    // One or two bytes are left, with zero bits filling the last index. A lone 0xFF gives indexes
    // 63 and 48, so "/w==".
    if (i < n) {
        const uint8_t b0 = bytes[i];
        const uint8_t b1 = i + 1 < n ? bytes[i + 1] : 0;
        out[0] = kAlphabet[b0 >> 2];
        out[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out[2] = i + 1 < n ? kAlphabet[(b1 & 15) << 2] : '=';
        out[3] = '=';
        out += 4;
        if (lineBreaks && ++groupsOnLine == kGroupsPerLine) {
            out[0] = '\r';
            out[1] = '\n';
            out += 2;
        }
    }
    *out = '\0';
    // This is the room, not the text length: it includes the terminator and, even without line
    // breaks, the space for them.
    room = required;
    return true;
}

bool Base64::decodeInto(const char* text, size_t m, uint8_t* buffer, size_t& length) {
    const size_t required = decodedRoom(m);
    if (length < required || (required > 0 && (buffer == nullptr || text == nullptr))) return false;
    uint8_t* out = buffer;
    uint32_t accumulated = 0;
    int count = 0;
    for (size_t i = 0; i < m; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c == '=') break;
        const int8_t value = kDecode[c];
        // Skipped characters do not advance count, so a group may continue across a line break.
        if (value < 0) continue;
        accumulated = accumulated << 6 | static_cast<uint32_t>(value);
        if (++count == 4) {
            out[0] = static_cast<uint8_t>(accumulated >> 16);
            out[1] = static_cast<uint8_t>(accumulated >> 8);
            out[2] = static_cast<uint8_t>(accumulated);
            out += 3;
            accumulated = 0;
            count = 0;
        }
    }
    // Two characters carry one byte, three carry two; a lone one carries nothing.
    if (count == 2) {
        *out++ = static_cast<uint8_t>(accumulated >> 4);
    } else if (count == 3) {
        *out++ = static_cast<uint8_t>(accumulated >> 10);
        *out++ = static_cast<uint8_t>(accumulated >> 2);
    }
    // For "AQI=" three values leave 18 bits, 1032; shifting by 10 and by 2 gives the bytes 1 and
    // 2, so length is 2.
    length = static_cast<size_t>(out - buffer);
    return true;
}

std::string Base64::encode(const Bytes& bytes) { return encodeText(bytes.data(), bytes.size()); }

std::string Base64::encode(const uint8_t* bytes, uint32_t length) { return encodeText(bytes, length); }

// The room is an upper bound: "AQ==" reserves 3 bytes and is cut to 1.
Base64::Bytes Base64::decode(std::string_view text) {
    size_t length = decodedRoom(text.size());
    Bytes bytes(length);
    if (!decodeInto(text.data(), text.size(), bytes.data(), length)) return {};
    bytes.resize(length);
    return bytes;
}

}  // namespace fw
