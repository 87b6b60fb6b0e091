/*
 * Checks the hash function first and then the URI type whose hash is built on it. One table of
 * keys, seeds and expected hashes feeds two hash tests, so aligned and unaligned reads are held to
 * the same answers. The URI tests go from splitting text into scheme and path, through validity,
 * extension, equality and order, to use as a key in ordered and hashed containers. The last test
 * repeats the parsing, hashing and extension checks on texts of about a megabyte.
 */
#include "engine/foundation/uri.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/testing/log_capture.h"

namespace engine {
// Readable failure messages.
void PrintTo(const URI& uri, std::ostream* os) { *os << '"' << uri.toString() << '"'; }
}  // namespace engine

namespace {

using engine::URI;

// ---- MurmurHash3 ----

struct HashRow {
    // A string with its own length, since some keys contain zero bytes: a plain literal would end
    // at the first one and the row would test a shorter key.
    std::string key;
    uint32_t seed;
    uint32_t expected;
};

// Published MurmurHash3_x86_32 vectors: every tail length 0-3, several block counts, zero
// and non-zero seeds.
const std::vector<HashRow>& hashRows() {
    // Built on the first call and kept, so the returned reference stays valid for both tests that
    // walk it.
    static const std::vector<HashRow> rows = {
        {std::string(), 0, 0},
        {std::string(), 1, 0x514E28B7u},
        {std::string(), 0xffffffffu, 0x81F16F39u},
        {std::string("\xff\xff\xff\xff", 4), 0, 0x76293B50u},
        {std::string("\x21\x43\x65\x87", 4), 0, 0xF55B516Bu},
        {std::string("\x21\x43\x65\x87", 4), 0x5082EDEEu, 0x2362F9DEu},
        {std::string("\x21\x43\x65", 3), 0, 0x7E4A8634u},
        {std::string("\x21\x43", 2), 0, 0xA0F7B07Au},
        {std::string("\x21", 1), 0, 0x72661CF4u},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DEu},
        {std::string("\0\0\0", 3), 0, 0x85F0B427u},
        {std::string("\0\0", 2), 0, 0x30F4C306u},
        {std::string("\0", 1), 0, 0x514E28B7u},
        {"Hello, world!", 1234, 0xFAF6CDB3u},
        {"Hello, world!", 4321, 0xBF505788u},
        {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723u},
        {"aaaa", 0x9747b28cu, 0x5A97808Au},
        {"aaa", 0x9747b28cu, 0x283E0130u},
        {"aa", 0x9747b28cu, 0x5D211726u},
        {"a", 0x9747b28cu, 0x7FA09EA6u},
        {"abcd", 0x9747b28cu, 0xF0478627u},
        {"abc", 0x9747b28cu, 0xC84A62DDu},
        {"ab", 0x9747b28cu, 0x74875592u},
        {"Hello, world!", 0x9747b28cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28cu, 0x2FA826CDu},
    };
    return rows;
}

TEST(MurmurHash3, MatchesPublishedVectors) {
    for (const HashRow& row : hashRows()) {
        SCOPED_TRACE(::testing::Message() << "key of " << row.key.size() << " bytes, seed " << row.seed);
        EXPECT_EQ(engine::murmurHash3(row.key.data(), row.key.size(), row.seed), row.expected);

        // The second entry point takes an int length and writes its result through a pointer; it
        // must agree with the one that returns the hash.
        uint32_t out = 0;
        MurmurHash3_x86_32(row.key.data(), static_cast<int>(row.key.size()), row.seed, &out);
        EXPECT_EQ(out, row.expected);
    }
}

// Keys at odd addresses that end exactly where their allocation ends: an unaligned block
// read or a read past the key shows up under the sanitizers, and the result must not change.
TEST(MurmurHash3, ReadsUnalignedKeysWithinTheirLength) {
    for (const HashRow& row : hashRows()) {
        SCOPED_TRACE(::testing::Message() << "key of " << row.key.size() << " bytes");
        const size_t n = row.key.size();
        // One spare byte in front: the array starts at an aligned address, so the key at offset 1
        // is misaligned, and its last byte is the last of the allocation. For the empty key the
        // pointer is already one past the end, so even a single byte read is out of bounds.
        std::unique_ptr<uint8_t[]> storage(new uint8_t[n + 1]);
        uint8_t* key = storage.get() + 1;
        if (n > 0) {
            std::memcpy(key, row.key.data(), n);
        }
        EXPECT_EQ(engine::murmurHash3(key, n, row.seed), row.expected);
    }
}

TEST(MurmurHash3, PublicFormWritesFourBytesAndTreatsNegativeLengthAsEmpty) {
    // Four bytes for the hash with a guard byte on each side. The hash lands at offset 1, so bytes
    // 0 and 5 must still hold 0xAB afterwards, and the value is copied out with memcpy because
    // that address is not aligned for a uint32_t.
    unsigned char out[6];
    std::memset(out, 0xAB, sizeof out);
    MurmurHash3_x86_32("abcd", -5, 1, out + 1);
    uint32_t h;
    std::memcpy(&h, out + 1, sizeof h);
    EXPECT_EQ(h, 0x514E28B7u);  // the empty key with seed 1
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[5], 0xAB);
}

// ---- URI ----

struct ParseRow {
    const char* text;
    std::string scheme;
    std::string path;
    bool valid;
    // Not always the input: text without a separator leaves both parts empty and prints as the
    // bare "://".
    std::string printed;
};

TEST(URI, ParsesAtTheFirstSeparator) {
    const ParseRow rows[] = {
        {"lua://a/b.lua", "lua", "a/b.lua", true, "lua://a/b.lua"},
        {"builtin://empty_texttexture", "builtin", "empty_texttexture", true, "builtin://empty_texttexture"},
        {"a://b://c", "a", "b://c", true, "a://b://c"},
        {"lua://", "lua", "", false, "lua://"},
        {"://path", "", "path", false, "://path"},
        {"://", "", "", false, "://"},
        {":///", "", "/", false, ":///"},
        {"no separator", "", "", false, "://"},
        {"lua:/a", "", "", false, "://"},
        {"", "", "", false, "://"},
        {"\xc3\xa9t\xe9://\xff\x80/x", "\xc3\xa9t\xe9", "\xff\x80/x", true, "\xc3\xa9t\xe9://\xff\x80/x"},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.text);
        // A C string and a std::string go through different constructor arguments and must give
        // the same parts.
        for (const URI& uri : {URI(row.text), URI(std::string(row.text))}) {
            EXPECT_EQ(uri.scheme, row.scheme);
            EXPECT_EQ(uri.path, row.path);
            EXPECT_EQ(uri.isValid(), row.valid);
            EXPECT_EQ(uri.toString(), row.printed);
        }
    }
}

TEST(URI, ParseWithoutSeparatorKeepsTheOldParts) {
    URI uri("lua", "main.lua");
    uri.parse("nothing here");
    EXPECT_EQ(uri, URI("lua", "main.lua"));
    uri.parse("engine://x");
    EXPECT_EQ(uri, URI("engine", "x"));
    // Here the separator is present, so the empty path does replace the old "x"; only text without
    // a separator leaves the object as it was.
    uri.parse("lua://");
    EXPECT_EQ(uri, URI("lua", ""));
}

TEST(URI, NullTextAndEmptyPartsAreInvalid) {
    const char* none = nullptr;
    URI fromNull(none);
    EXPECT_TRUE(fromNull.scheme.empty());
    EXPECT_TRUE(fromNull.path.empty());
    EXPECT_FALSE(fromNull.isValid());
    EXPECT_FALSE(URI().isValid());
    EXPECT_EQ(URI().toString(), "://");
    EXPECT_FALSE(URI("", "p").isValid());
    EXPECT_FALSE(URI("s", "").isValid());
    EXPECT_TRUE(URI("s", "p").isValid());
}

TEST(URI, ExtensionIsTheTextAfterTheLastDotOfThePath) {
    // Must exist before the first getExtension call so that the count at the end covers them all:
    // a path without an extension is an ordinary answer, not something to log.
    engine::testing::LogCapture log;
    // The last dot of the whole path decides, even when a slash follows it: "archive.old/readme"
    // gives "old/readme". The last row has an embedded zero byte, so both strings carry explicit
    // lengths, 6 bytes in and 2 out.
    const std::pair<std::string, std::string> rows[] = {
        {"a/b.lua", "lua"},
        {"readme", ""},
        {"file.", ""},
        {"archive.old/readme", "old/readme"},
        {"archive.tar.gz", "gz"},
        {"a..b", "b"},
        {".hidden", "hidden"},
        {"", ""},
        {".", ""},
        {"f.\xe9\xff", "\xe9\xff"},
        {std::string("nul.\0x", 6), std::string("\0x", 2)},
    };
    for (const auto& [path, extension] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(URI("s", path).getExtension(), extension);
    }
    // Only the path counts.
    EXPECT_EQ(URI("my.scheme", "file").getExtension(), "");
    EXPECT_EQ(URI("lua://a/b.lua").getExtension(), "lua");
    EXPECT_EQ(log.count("URI::getExtension"), 0u) << log.joined();
}

TEST(URI, EqualityIsByteWiseOnBothParts) {
    EXPECT_EQ(URI("lua", "a"), URI("lua://a"));
    EXPECT_FALSE(URI("lua", "a") == URI("lua", "A"));
    EXPECT_FALSE(URI("lua", "a") == URI("Lua", "a"));
    // Both sides join to "abc", so comparing the joined text would wrongly call them equal.
    EXPECT_FALSE(URI("ab", "c") == URI("a", "bc"));
    EXPECT_TRUE(URI("ab", "c") != URI("a", "bc"));
    URI copy(URI("x", "y"));
    EXPECT_EQ(copy, URI("x", "y"));
}

TEST(URI, OrdersBySchemeThenPathByteWise) {
    // Ascending; bytes at or above 0x80 sort after ASCII.
    const std::vector<URI> ascending = {
        URI("", ""),      URI("", "a"),  URI("a", ""),   URI("a", "bc"), URI("a", "z"),
        URI("a", "\x80"), URI("ab", ""), URI("ab", "c"), URI("b", "a"),  URI("\xc3", "a"),
    };
    // Each pair is compared in both directions and each element with itself, which is the strict
    // ordering std::set relies on.
    for (size_t i = 0; i < ascending.size(); ++i) {
        EXPECT_FALSE(ascending[i] < ascending[i]) << ascending[i].toString();
        for (size_t j = i + 1; j < ascending.size(); ++j) {
            SCOPED_TRACE(ascending[i].toString() + " vs " + ascending[j].toString());
            EXPECT_TRUE(ascending[i] < ascending[j]);
            EXPECT_FALSE(ascending[j] < ascending[i]);
        }
    }
    // Filled in reverse, so the sorted result can only come from operator<. The extra insert
    // equals the element ("a", "bc") already there and must not add an eleventh entry.
    std::set<URI> set(ascending.rbegin(), ascending.rend());
    set.insert(URI("a://bc"));
    EXPECT_EQ(std::vector<URI>(set.begin(), set.end()), ascending);
}

TEST(URI, HashChainsTheSchemeIntoThePath) {
    // The scheme's hash is the seed for the path's. An empty URI therefore hashes to 0: the empty
    // key with seed 0 gives 0, which then seeds another empty key.
    const uint32_t schemeHash = engine::murmurHash3("lua", 3, 0);
    EXPECT_EQ(engine::hash_value(URI("lua://a/b.lua")), engine::murmurHash3("a/b.lua", 7, schemeHash));
    EXPECT_EQ(engine::hash_value(URI()), 0u);
    EXPECT_EQ(engine::hash_value(URI("lua", "x")), engine::hash_value(URI("lua://x")));
    // Same concatenation, different split.
    EXPECT_NE(engine::hash_value(URI("ab", "c")), engine::hash_value(URI("a", "bc")));
    EXPECT_NE(engine::hash_value(URI("", "ab")), engine::hash_value(URI("ab", "")));
    // Unordered containers use std::hash by default, so it has to give the same value as
    // hash_value.
    EXPECT_EQ(std::hash<URI>()(URI("s", "p")), engine::hash_value(URI("s", "p")));
}

TEST(URI, KeysUnorderedMaps) {
    // Lookups use URIs parsed from text while the entries were made from separate parts, so both
    // hash and equality must depend on the parts alone.
    std::unordered_map<URI, int> map;
    map[URI("lua", "main.lua")] = 1;
    map[URI("ab", "c")] = 2;
    map[URI("a", "bc")] = 3;
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(URI("lua://main.lua")), 1);
    EXPECT_EQ(map.at(URI("ab://c")), 2);
    EXPECT_EQ(map.at(URI("a://bc")), 3);
    EXPECT_EQ(map.count(URI("lua://main.luc")), 0u);
}

// Comparisons go through EXPECT_TRUE so that a failure does not print megabytes.
TEST(URI, HandlesMegabyteTexts) {
    const std::string body(1 << 20, 'x');

    URI noSeparator(body);
    EXPECT_FALSE(noSeparator.isValid());
    EXPECT_TRUE(noSeparator.scheme.empty() && noSeparator.path.empty());

    URI longPath("s://" + body + ".ext");
    EXPECT_TRUE(longPath.isValid());
    // The 4 extra bytes are ".ext"; the scheme and separator are not part of the path.
    EXPECT_EQ(longPath.path.size(), body.size() + 4);
    EXPECT_EQ(longPath.getExtension(), "ext");
    EXPECT_EQ(engine::hash_value(longPath), engine::hash_value(URI("s", body + ".ext")));

    const std::string tail(1000, 'y');
    EXPECT_TRUE(URI("s", body + "." + tail).getExtension() == tail);
    EXPECT_TRUE(URI("s", body + ".a/" + tail).getExtension() == "a/" + tail);

    URI longScheme(body + "://p");
    EXPECT_TRUE(longScheme.scheme == body);
    EXPECT_TRUE(longScheme.toString() == body + "://p");

    // Builds 2^19 repeats of "a.", a path of 2^20 bytes in which every second byte is a dot. It
    // ends in a dot, so the extension is empty until the added "z" follows the last one.
    std::string dots;
    for (int i = 0; i < (1 << 19); ++i) {
        dots += "a.";
    }
    EXPECT_EQ(URI("s", dots).getExtension(), "");
    EXPECT_EQ(URI("s", dots + "z").getExtension(), "z");
    EXPECT_EQ(URI("s", std::string(1 << 20, '.')).getExtension(), "");
    EXPECT_EQ(URI("s", body).getExtension(), "");
}

}  // namespace
