// The framework's Base64: the encoder with and without line breaks, the room each
// routine needs and the refusal of less, the tolerant decoder, and agreement with
// OpenSSL's encoder on random buffers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/plist/plist.h"
#include "framework/secure/base64.h"

using Bytes = fw::Base64::Bytes;
using fw::Base64;

namespace {

// Byte i is (i * 37 + 11) mod 256, so the buffer starts 11, 48, 85. The bytes depend on the index
// alone, which makes pattern(54) a prefix of pattern(55), and each test gets the same data in each
// run.
Bytes pattern(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// OpenSSL's one-shot encoder: no line breaks.
std::string peerBlock(const Bytes& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For 55 bytes that is 4 * 19 + 1 = 77. The returned count leaves the
    // NUL out, so the resize below drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// OpenSSL's streaming encoder, as its command-line tool writes: 64 columns, LF.
std::string peerLines(const Bytes& bytes) {
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    EVP_EncodeInit(context);
    // Room for a third more text, an LF per line and the closing NUL. 300 bytes become 400
    // characters and 7 line ends, well inside 680; the 80 covers short and empty input.
    std::string out(bytes.size() * 2 + 80, '\0');
    int written = 0, last = 0;
    EVP_EncodeUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written, bytes.data(),
                     static_cast<int>(bytes.size()));
    // The update call holds back a line that is not yet full, so for short input `written` can
    // still be 0 and the whole text comes from this call. It must therefore append at `written`,
    // and the two counts add up to the length.
    EVP_EncodeFinal(context, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
    EVP_ENCODE_CTX_free(context);
    out.resize(static_cast<size_t>(written + last));
    return out;
}

std::string encodeWith(const Bytes& bytes, bool lineBreaks) {
    size_t room = Base64::encodedRoom(bytes.size());
    // The filler shows a missing terminator: c_str() would then run on through the 0x7f bytes and
    // the comparison with the expected text would fail.
    std::string buffer(room, '\x7f');
    EXPECT_TRUE(Base64::encodeInto(bytes.data(), bytes.size(), buffer.data(), room, lineBreaks));
    EXPECT_EQ(room, Base64::encodedRoom(bytes.size()));
    return std::string(buffer.c_str());
}

TEST(FrameworkBase64, EncodesGroupsAndBreaksLinesAfterTheEighteenthGroup) {
    // 52 and 54 bytes both make 18 groups, or 72 characters, while 55 bytes start a nineteenth
    // group. The rows below expect CR LF after each full line even where the text ends there (54
    // and 108 bytes), but none after a short last line.
    const std::string p52 = peerBlock(pattern(52)), p54 = peerBlock(pattern(54)), p55 = peerBlock(pattern(55));
    const struct {
        Bytes input;
        bool lineBreaks;
        std::string expected;
    } rows[] = {
        {{}, false, ""},
        {bytesOf("f"), false, "Zg=="},
        {bytesOf("fo"), false, "Zm8="},
        {bytesOf("foo"), false, "Zm9v"},
        {bytesOf("foo"), true, "Zm9v"},
        {pattern(52), false, p52},
        {pattern(54), true, p54 + "\r\n"},
        {pattern(55), true, p55.substr(0, 72) + "\r\n" + p55.substr(72)},
        {pattern(108), true,
         peerBlock(pattern(108)).substr(0, 72) + "\r\n" + peerBlock(pattern(108)).substr(72) + "\r\n"},
    };
    // These three check the expected texts themselves. 52 bytes fill one line exactly, and the
    // 55th byte stands alone in its group, so the second line is four characters ending in two
    // fill characters.
    ASSERT_EQ(p52.size(), 72u);
    ASSERT_EQ(p55.substr(72).size(), 4u);
    ASSERT_EQ(p55.substr(74), "==");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.input.size()) + (row.lineBreaks ? " bytes, line breaks" : " bytes"));
        EXPECT_EQ(encodeWith(row.input, row.lineBreaks), row.expected);
    }
    EXPECT_EQ(Base64::encode(bytesOf("foob")), "Zm9vYg==");
    EXPECT_EQ(Base64::encode(reinterpret_cast<const uint8_t*>("fooba"), 5), "Zm9vYmE=");
    EXPECT_EQ(Base64::decode("Zm9vYmFy"), bytesOf("foobar"));
}

TEST(FrameworkBase64, EachRoutineNeedsItsRoomAndRefusesOneByteLessWritingNothing) {
    // The encoder's room is the text with line breaks plus one for the NUL, whichever mode is
    // asked for. For 55 bytes, 19 groups give 76 characters, one break adds 2 and the NUL makes
    // 79. The user-data lengths count no NUL.
    const struct {
        size_t n;
        size_t encoderRoom;
        size_t userData;
        size_t userDataLines;
    } rows[] = {
        {0, 1, 0, 0},     {1, 5, 4, 4},         {3, 5, 4, 4},
        {4, 9, 8, 8},     {53, 75, 72, 74},     {54, 75, 72, 74},
        {55, 79, 76, 78}, {108, 149, 144, 148}, {1000, 1373, 1336, 1372},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(Base64::encodedRoom(row.n), row.encoderRoom);
        EXPECT_EQ(Base64::userDataEncodedLength(row.n, false), row.userData);
        EXPECT_EQ(Base64::userDataEncodedLength(row.n, true), row.userDataLines);
        // The user-data store's own encoder fills exactly its formula.
        const Bytes input = pattern(row.n);
        EXPECT_EQ(engine::plist::base64Encode(input.data(), input.size()).size(), row.userData);

        for (bool lineBreaks : {false, true}) {
            std::string buffer(row.encoderRoom + 8, '\x7f');
            // For empty input this is 0: even an empty text needs one byte for its terminator, so
            // the call is refused. A refusal must also leave `room` as it was given.
            size_t room = row.encoderRoom - 1;
            EXPECT_FALSE(Base64::encodeInto(input.data(), row.n, buffer.data(), room, lineBreaks));
            EXPECT_EQ(room, row.encoderRoom - 1);
            EXPECT_EQ(buffer, std::string(row.encoderRoom + 8, '\x7f')) << "nothing written";
            room = row.encoderRoom;
            EXPECT_TRUE(Base64::encodeInto(input.data(), row.n, buffer.data(), room, lineBreaks));
            EXPECT_EQ(buffer.substr(row.encoderRoom), std::string(8, '\x7f')) << "nothing past the room";
        }
    }
    // The decoder's room is three bytes for each started group of four characters, counted before
    // anything is skipped. The last text has 10 characters with its CR LF, so it needs 9 bytes
    // although only 6 come out.
    const struct {
        std::string text;
        size_t room;
    } decodes[] = {{"", 0}, {"Z", 3}, {"Zm9v", 3}, {"Zm9vY", 6}, {"Zm9v\r\nYmFy", 9}};
    for (const auto& row : decodes) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Base64::decodedRoom(row.text.size()), row.room);
        Bytes buffer(row.room + 8, 0xA5);
        // Empty text needs no room, and one less than 0 would wrap round to a huge size_t, so that
        // row skips the refusal.
        size_t length = row.room - (row.room > 0 ? 1 : 0);
        if (row.room > 0) {
            EXPECT_FALSE(Base64::decodeInto(row.text.data(), row.text.size(), buffer.data(), length));
            EXPECT_EQ(buffer, Bytes(row.room + 8, 0xA5)) << "nothing written";
        }
        length = row.room;
        EXPECT_TRUE(Base64::decodeInto(row.text.data(), row.text.size(), buffer.data(), length));
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<long>(row.room), buffer.end()), Bytes(8, 0xA5));
    }
}

TEST(FrameworkBase64, TheDecoderSkipsWhatIsOutsideTheAlphabetAndStopsAtTheFill) {
    // Decoding ends at the first fill character, whatever follows it. Without fill, three
    // left-over characters still give two bytes ("YmE"), while a single one carries only six bits
    // and is dropped ("Y"). Bytes above 0x7f are skipped like spaces.
    const struct {
        std::string text;
        std::string expected;
    } rows[] = {
        {"Zm9vYmFy", "foobar"},
        {" Zm 9v\tYm\r\nFy\n", "foobar"},
        {"Zm9vYg==Zm9v", "foob"},
        {"Zm9vYg=", "foob"},
        {"Zm9vYmE", "fooba"},
        {"Zm9vY", "foo"},
        {"Zm9v\x80\xff\xc3\xa9YmFy", "foobar"},
        {"!@#$%^&*()", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Base64::decode(row.text), bytesOf(row.expected));
    }
}

TEST(FrameworkBase64Peers, AgreesWithOpenSSLOnRandomBuffers) {
    std::mt19937 random(48);
    // Both distributions draw int because the standard does not allow character-sized types here.
    // Lengths up to 300 include the empty buffer and texts of several lines.
    std::uniform_int_distribution<int> length(0, 300), byte(0, 255);
    for (int i = 0; i < 10000; ++i) {
        Bytes input(static_cast<size_t>(length(random)));
        for (uint8_t& b : input) b = static_cast<uint8_t>(byte(random));
        const std::string block = peerBlock(input);
        ASSERT_EQ(Base64::encode(input), block) << "buffer " << i;
        ASSERT_EQ(Base64::decode(block), input) << "buffer " << i;
        ASSERT_EQ(Base64::decode(peerLines(input)), input) << "buffer " << i;
        // The line-break mode is the same text with CR LF every 72 characters.
        std::string broken = encodeWith(input, true), joined;
        // A full line takes 72 characters and its CR LF two more, hence steps of 74. For 55 bytes
        // the text is 78 long: the first step checks the break at 72, the second takes the last
        // four characters.
        for (size_t at = 0; at < broken.size(); at += 74) {
            joined += broken.substr(at, 72);
            if (at + 72 < broken.size()) {
                ASSERT_EQ(broken.substr(at + 72, 2), "\r\n") << "buffer " << i;
            }
        }
        ASSERT_EQ(joined, block) << "buffer " << i;
    }
}

}  // namespace
