#pragma once
// The framework's Base64 (RFC 4648 section 4 alphabet, "=" fill): the web-service
// client's request fields and reply signatures go through it. The routines write
// into a buffer the caller sizes; each refuses a buffer smaller than the room its
// formula gives and then writes nothing. The encoder can break lines: CR LF after
// every 18th group of four, that is every 72 characters. The decoder is tolerant:
// it stops at the first "=", passes over every byte outside the alphabet (blanks,
// line breaks, bytes above 127) and decodes a trailing group of two or three
// characters to one or two bytes.
//
// The user-data store keeps its own encoder for player file names (plist.h); only
// its room formula is here, so both stay comparable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

class Base64 {
public:
    using Bytes = std::vector<uint8_t>;

    // Room the encoder needs for `n` bytes, with g = ceil(n / 3) groups:
    // (g mod 18) * 4 + (g div 18) * 74 + 1, with or without line breaks (the 1 is the
    // terminating zero). SIZE_MAX when `n` is too large to encode.
    static size_t encodedRoom(size_t n);
    // The length of the user-data encoder's text: g * 4, or with line breaks
    // (g mod 18) * 4 + (g div 18) * 74. No terminator.
    static size_t userDataEncodedLength(size_t n, bool lineBreaks);
    // Room the decoder needs for `m` characters of text: ceil(m / 4) * 3.
    static size_t decodedRoom(size_t m);

    // Writes the text of `bytes` and a terminating zero into `buffer`. False, with
    // nothing written, when `room` is below encodedRoom(n); else true with `room` set
    // to encodedRoom(n).
    static bool encodeInto(const uint8_t* bytes, size_t n, char* buffer, size_t& room, bool lineBreaks);
    // Writes the bytes `text` decodes to. False, with nothing written, when `length`
    // is below decodedRoom(m); else true with `length` set to the bytes written.
    static bool decodeInto(const char* text, size_t m, uint8_t* buffer, size_t& length);

    // The text without line breaks.
    static std::string encode(const Bytes& bytes);
    static std::string encode(const uint8_t* bytes, uint32_t length);
    static Bytes decode(std::string_view text);
};

}  // namespace fw
