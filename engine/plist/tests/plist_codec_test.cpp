// The XML property-list codec: every kind written and read back unchanged (numbers
// keeping their kind, reals bit for bit), and the reader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/plist/plist.h"

using engine::plist::Date;
using engine::plist::Kind;
using engine::plist::Value;

namespace {

// Sends one value through the writer and the parser and hands back what came out, wrapped under
// the key "v" so that any kind can be tested inside a dictionary. The checks are EXPECT and not
// ASSERT because ASSERT returns without a value, which only a void function can do.
Value readBack(const Value& value) {
    Value::Dictionary root;
    root.emplace("v", value);
    const std::string text = engine::plist::write(Value::dictionary(std::move(root)));
    Value out;
    std::string error;
    EXPECT_TRUE(engine::plist::parse(text.data(), text.size(), out, error)) << error << "\n" << text;
    // After a failed parse `out` is still the empty dictionary it was made as, so this returns a
    // marker string; going straight to at("v") would throw and hide the parse error reported
    // above. The kind is tested first because asDictionary throws on any other kind.
    if (!out.is(Kind::Dictionary) || out.asDictionary().count("v") == 0) return Value::string("<missing>");
    return out.asDictionary().at("v");
}

// Repeatable test bytes: 7, 138, then 13, as 2 * 131 + 7 = 269 wraps to 13. Since 131 is odd, the
// first 256 bytes are all different, so a lost, repeated or swapped byte shows in a comparison.
Value::Bytes bytesOf(size_t n) {
    Value::Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

// The bit pattern of a double, for comparisons stricter than ==, which takes -0.0 for 0.0. It is
// copied with memcpy because reading the double through a uint64_t pointer would break the
// aliasing rules.
uint64_t bitsOf(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

TEST(PlistCodec, EveryKindReadsBackUnchanged) {
    Value::Dictionary nested;
    nested.emplace("inner", Value::integer(-1));
    nested.emplace("list", Value::array({Value::boolean(true), Value::string("x"), Value::array()}));
    nested.emplace("empty", Value::dictionary());
    // The expected kind stands beside the value so that a constructor picking the wrong kind is
    // caught too; comparing only the two values would pass if both were wrong alike. The edge is
    // at 2^63: unsignedInteger(9223372036854775807) must be an Integer, and one more must be
    // HugeUnsigned. The date -86401 is 1969-12-30T23:59:59Z, one second into the day before, which
    // catches a division that rounds toward zero.
    const struct {
        const char* name;
        Value value;
        Kind kind;
    } rows[] = {
        {"true", Value::boolean(true), Kind::Boolean},
        {"false", Value::boolean(false), Kind::Boolean},
        {"zero", Value::integer(0), Kind::Integer},
        {"negative", Value::integer(-42), Kind::Integer},
        {"INT64_MIN", Value::integer(std::numeric_limits<int64_t>::min()), Kind::Integer},
        {"INT64_MAX", Value::unsignedInteger(std::numeric_limits<int64_t>::max()), Kind::Integer},
        {"INT64_MAX + 1", Value::unsignedInteger(uint64_t(1) << 63), Kind::HugeUnsigned},
        {"UINT64_MAX", Value::unsignedInteger(std::numeric_limits<uint64_t>::max()), Kind::HugeUnsigned},
        {"0.1", Value::real(0.1), Kind::Real},
        {"-0.0", Value::real(-0.0), Kind::Real},
        {"1e308", Value::real(1e308), Kind::Real},
        {"denormal", Value::real(std::numeric_limits<double>::denorm_min()), Kind::Real},
        {"infinity", Value::real(-std::numeric_limits<double>::infinity()), Kind::Real},
        {"whole real", Value::real(5.0), Kind::Real},
        {"markup", Value::string("a & b < c ]]> d > e \"q\" 'a'"), Kind::String},
        {"non-ASCII", Value::string("h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE"), Kind::String},
        {"controls", Value::string("tab\there\r\nline\x01\x1f end  "), Kind::String},
        {"empty string", Value::string(""), Kind::String},
        {"data 0", Value::data({}), Kind::Data},
        {"data 1", Value::data(bytesOf(1)), Kind::Data},
        {"data 2", Value::data(bytesOf(2)), Kind::Data},
        {"data 3", Value::data(bytesOf(3)), Kind::Data},
        {"data 1 MB", Value::data(bytesOf(1 << 20)), Kind::Data},
        {"date", Value::date(Date{1357048800}), Kind::Date},
        {"date before 1970", Value::date(Date{-86401}), Kind::Date},
        {"nested", Value::dictionary(nested), Kind::Dictionary},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Value back = readBack(row.value);
        EXPECT_EQ(back.kind(), row.kind);
        EXPECT_TRUE(back == row.value);
        // Reals are compared by their bits as well, so that a lost sign of zero or a last digit
        // rounded away in the decimal text fails here.
        if (row.kind == Kind::Real) {
            EXPECT_EQ(bitsOf(back.asReal()), bitsOf(row.value.asReal()));
        }
    }
}

// Pins the written text byte for byte. Keys come out as B, g, z because the order is by byte
// value, where capitals precede small letters, and not by insertion (z, g, B). The outermost
// <dict> has no tab although it sits inside <plist>; each dictionary below it adds one.
TEST(PlistCodec, WritesTheDocumentFrameWithTabsAndSortedKeys) {
    Value::Dictionary group;
    group.emplace("b", Value::integer(2));
    Value::Dictionary root;
    root.emplace("z", Value::boolean(false));
    root.emplace("g", Value::dictionary(group));
    root.emplace("B", Value::string("<"));
    EXPECT_EQ(engine::plist::write(Value::dictionary(root)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist>\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>B</key>\n"
              "\t<string>&lt;</string>\n"
              "\t<key>g</key>\n"
              "\t<dict>\n"
              "\t\t<key>b</key>\n"
              "\t\t<integer>2</integer>\n"
              "\t</dict>\n"
              "\t<key>z</key>\n"
              "\t<false/>\n"
              "</dict>\n"
              "</plist>\n");
}

// Forms other writers use that the reader accepts.
TEST(PlistCodec, ReadsWhitespaceCdataAndSignedNumbers) {
    // The Base64 is split over lines with tabs: "AAEC" gives 0, 1, 2 and "Aw==" gives 3. The
    // integer has spaces and a plus sign around its digits, and <string/> must read as an empty
    // string. There is no document type line and no version attribute, so neither may be required.
    const std::string text =
        "<?xml version=\"1.0\"?><plist><dict>"
        "<key>d</key><data>\n\tAAEC\n\tAw==\n</data>"
        "<key>s</key><string><![CDATA[a<b]]></string>"
        "<key>i</key><integer> +17 </integer>"
        "<key>r</key><real>-2.5e1</real>"
        "<key>e</key><string/>"
        "</dict></plist>";
    Value out;
    std::string error;
    ASSERT_TRUE(engine::plist::parse(text.data(), text.size(), out, error)) << error;
    const auto& d = out.asDictionary();
    EXPECT_EQ(d.at("d").asData(), (Value::Bytes{0, 1, 2, 3}));
    EXPECT_EQ(d.at("s").asString(), "a<b");
    EXPECT_EQ(d.at("i").asInteger(), 17);
    EXPECT_EQ(d.at("r").asReal(), -25.0);
    EXPECT_EQ(d.at("e").asString(), "");
}

// Each row pairs one malformed body with a part of the message it must give, so messages can be
// reworded around those parts. The integers are the nearest ones that do not fit:
// 18446744073709551616 is 2^64, one above the unsigned maximum, and -9223372036854775809 is one
// below the signed minimum. In the Base64 rows "AA=A" goes on after its padding, and a lone "A"
// carries 6 bits, too few for a byte.
TEST(PlistCodec, RefusesMalformedValuesWithTheirReason) {
    const struct {
        const char* body;
        const char* reason;
    } rows[] = {
        {"<dict><key>a</key><integer>12x</integer></dict>", "<integer> holds '12x'"},
        {"<dict><key>a</key><integer>18446744073709551616</integer></dict>", "beyond 64 bits"},
        {"<dict><key>a</key><integer>-9223372036854775809</integer></dict>", "beyond 64 bits"},
        {"<dict><key>a</key><real>1.5.2</real></dict>", "<real> holds"},
        {"<dict><key>a</key><data>AA=A</data></dict>", "not Base64"},
        {"<dict><key>a</key><data>A</data></dict>", "not Base64"},
        {"<dict><key>a</key><date>2013-02-30T00:00:00Z</date></dict>", "<date>"},
        {"<dict><key>a</key><set/></dict>", "unknown element <set>"},
        {"<dict><key>a</key></dict>", "has no value"},
        {"<dict><string>a</string></dict>", "where a <key> belongs"},
        {"<dict><key>a</key><true/><key>a</key><false/></dict>", "appears twice"},
        {"<dict><key>a</key><string><b/></string></dict>", "holds an element"},
        {"<dict>text<key>a</key><true/></dict>", "holds text"},
        {"<true>x</true>", "must be empty"},
        {"", "exactly one value"},
        {"<true/><true/>", "exactly one value"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        const std::string text = std::string("<plist version=\"1.0\">") + row.body + "</plist>";
        // Starts as a string, a kind that none of the bodies has at its top, so the last check of
        // the loop notices a reader that stored a partial result before it failed.
        Value out = Value::string("untouched");
        std::string error;
        EXPECT_FALSE(engine::plist::parse(text.data(), text.size(), out, error));
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        EXPECT_EQ(out.asString(), "untouched");
    }
}

// The rows fix how many replacements a bad sequence gets: one for each byte that is not part of a
// valid sequence, not one for the whole run. The three bytes of a surrogate give three U+FFFD, and
// the two bytes left of a cut character give two. The literals "a\xFF" and "b" are kept apart
// because a hex escape takes in every hex digit after it, and b is one.
TEST(PlistCodec, ReplacesInvalidUtf8) {
    const struct {
        std::string in, out;
    } rows[] = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"end\xE6\x97", "end\xEF\xBF\xBD\xEF\xBF\xBD"},            // cut short
    };
    for (const auto& row : rows) EXPECT_EQ(engine::plist::validUtf8(row.in), row.out);
}

// The lengths 0 to 6 pass through each padding case twice. The last row reaches the two alphabet
// characters that are not letters or digits: the bits of fb ff split into 62, 63 and 60, which are
// '+', '/' and '8'. The lengths come from strlen, so a row here cannot hold a NUL byte.
TEST(PlistCodec, Base64MatchesTheStandardVectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } rows[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="},
                {"fooba", "Zm9vYmE="},
                {"foobar", "Zm9vYmFy"},
                {"\xfb\xff", "+/8="}};
    for (const auto& row : rows) {
        const auto* p = reinterpret_cast<const uint8_t*>(row.plain);
        EXPECT_EQ(engine::plist::base64Encode(p, std::strlen(row.plain)), row.encoded);
        Value::Bytes back;
        ASSERT_TRUE(engine::plist::base64Decode(row.encoded, back));
        EXPECT_EQ(std::string(back.begin(), back.end()), row.plain);
    }
}

}  // namespace

namespace {

// Texts of white space alone (which the XML reader would drop), and edge texts
// around them, as strings, as keys side by side in one dictionary, and inside arrays.
const char* const kBlankTexts[] = {"",     " ",   "   ", "\t",        "\n",  " \n\t ", "\r",
                                   "\r\n", " a ", "a\n", "\n\nx\n\n", "]]>", "&#32;",  "\x01 "};

// Each text is tried alone, then all together as keys, where two texts read back alike would
// collide. The line ends are the hard part: XML turns a raw "\r" or "\r\n" into "\n", so these
// three stay distinct only if the writer does not put the carriage return down raw. The text
// "&#32;" is five plain characters and must not come back as a space.
TEST(PlistBlankText, BlankAndEdgeStringsAndKeysReadBackExactly) {
    Value::Dictionary keys;
    Value::Array items;
    for (const char* text : kBlankTexts) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        const Value back = readBack(Value::string(text));
        ASSERT_TRUE(back.is(Kind::String));
        EXPECT_EQ(back.asString(), text);
        // The key is stored as its own value too, so the check after reading can tell a key that
        // was changed from one that was merely found.
        keys.emplace(text, Value::string(text));
        items.push_back(Value::string(text));
    }
    Value::Dictionary root;
    root.emplace("keys", Value::dictionary(keys));
    root.emplace("items", Value::array(items));
    const std::string text = engine::plist::write(Value::dictionary(std::move(root)));
    Value out;
    std::string error;
    // Keys " " and "" used to read back as one key, and the whole file was refused.
    ASSERT_TRUE(engine::plist::parse(text.data(), text.size(), out, error)) << error << "\n" << text;
    const Value::Dictionary& readKeys = out.asDictionary().at("keys").asDictionary();
    // Equal sizes rule out merged or extra keys, and the loop then looks up every original key.
    // Together they prove that the two key sets are the same.
    ASSERT_EQ(readKeys.size(), keys.size());
    for (const auto& [key, value] : keys) EXPECT_EQ(readKeys.at(key).asString(), key) << ::testing::PrintToString(key);
    const Value::Array& readItems = out.asDictionary().at("items").asArray();
    // This must stop the test and not just record a failure, because the loop below indexes
    // readItems by the length of items.
    ASSERT_EQ(readItems.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(readItems[i].asString(), items[i].asString());
}

}  // namespace

#include "engine/plist/plist_private.h"

namespace {

// What parse answers, as one comparable text: the value written out, or the error.
std::string outcome(bool ok, const Value& value, const std::string& error) {
    // The two prefixes keep a value and an error from ever comparing equal. On failure the value
    // is ignored, so what a reader left in it plays no part.
    return ok ? "value: " + engine::plist::write(value) : "error: " + error;
}

// The one-pass reader takes what the writer makes, and anything it takes reads as
// the XML reader reads it; what it gives up is read, or refused, by the XML reader
// with the same answer as before.
TEST(VerifiedStoreFast, TheOnePassReaderAnswersAsTheXmlReader) {
    // The frame is the one the writer makes, down to its line breaks, so a row built from it
    // differs from written output only in its body. Rows that test the frame itself spell it out.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist>\n<plist version=\"1.0\">\n";
    const std::string tail = "\n</plist>\n";
    // `fast` says whether the one-pass reader must take the text, not whether the text is valid.
    // Rows marked false include good documents (a comment, CDATA, a byte order mark) as well as
    // broken ones. The row with a NUL passes its length, 31, because a string made from the bare
    // literal would end after "<?xml ".
    const struct {
        const char* name;
        std::string text;
        bool fast;
    } rows[] = {
        {"every leaf",
         head +
             "<dict><key>a&amp;b</key><string> x &lt;&gt;&quot;&apos; </string><key>i</key>"
             "<integer> -7 </integer><key>r</key><real>+2.5</real><key>d</key><data>AAEC\nAw==</data>"
             "<key>t</key><date>2020-02-29T12:00:00Z</date><key>e</key><string></string>"
             "<key></key><true></true><key>f</key><false/><key>s</key><string/></dict>" +
             tail,
         true},
        {"nested containers",
         head + "<array><dict/><array/><array><dict><key>k</key><array/></dict></array></array>" + tail, true},
        {"bare frame", "<plist><integer>5</integer></plist>", true},
        {"invalid UTF-8 replaced",
         head +
             "<string>a\xff"
             "b</string>" +
             tail,
         true},
        {"comment", head + "<!-- c --><dict/>" + tail, false},
        {"CDATA", head + "<string><![CDATA[a<b]]></string>" + tail, false},
        {"character reference", head + "<string>&#32;</string>" + tail, false},
        {"unknown entity", head + "<string>&nbsp;</string>" + tail, false},
        {"carriage return", head + "<string>a\r\nb</string>" + tail, false},
        {"byte order mark", "\xEF\xBB\xBF" + head + "<dict/>" + tail, false},
        {"NUL in the declaration", std::string("<?xml \0?><plist><dict/></plist>", 31), false},
        {"white space alone in a leaf", head + "<string> \t</string>" + tail, false},
        {"white space in a tag", head + "<dict ></dict>" + tail, false},
        {"other attributes", "<plist version=\"2\"><dict/></plist>", false},
        {"internal DOCTYPE subset", "<!DOCTYPE plist [<!ENTITY x \"y\">]><plist><dict/></plist>", false},
        {"duplicate key", head + "<dict><key>a</key><true/><key>a</key><false/></dict>" + tail, false},
        {"unknown element", head + "<dict><key>a</key><float>1</float></dict>" + tail, false},
        {"text in a container", head + "<array>x<true/></array>" + tail, false},
        {"element in a leaf", head + "<string>a<b/></string>" + tail, false},
        {"two values", "<plist><true/><false/></plist>", false},
        {"bad integer", head + "<integer>1x</integer>" + tail, false},
        {"unclosed", head + "<dict><key>a</key><true/>" + tail, false},
        {"trailing element", "<plist><true/></plist><x/>", false},
        {"deep",
         "<plist>" +
             [] {
                 // Sixty arrays, one inside the other, with the innermost empty. The nested
                 // containers row shows that shallow nesting is taken; this depth must be left to
                 // the XML reader, whatever that answers.
                 std::string s;
                 for (int i = 0; i < 60; ++i) s += "<array>";
                 for (int i = 0; i < 60; ++i) s += "</array>";
                 return s;
             }() +
             "</plist>",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A separate value for each of the three calls, so that none can pass on what another has
        // left behind.
        Value fast, slow, parsed;
        std::string slowError, parsedError;
        const bool tookFast = engine::plist::parseFast(row.text.data(), row.text.size(), fast);
        const bool slowOk = engine::plist::parseDocument(row.text.data(), row.text.size(), slow, slowError);
        const bool parsedOk = engine::plist::parse(row.text.data(), row.text.size(), parsed, parsedError);
        EXPECT_EQ(tookFast, row.fast);
        // A text the one-pass reader takes must also be accepted by the XML reader, with an equal
        // value. This is what lets parse trust a fast result without a second reading. Giving a
        // text up claims nothing, so nothing is compared then.
        if (tookFast) {
            EXPECT_TRUE(slowOk) << slowError;
            EXPECT_EQ(fast, slow);
        }
        // Checked for every row, taken or not: parse must give the XML reader's value or its exact
        // error message, so a caller cannot tell which reader answered.
        EXPECT_EQ(outcome(parsedOk, parsed, parsedError), outcome(slowOk, slow, slowError));
    }

    // A store as the writer makes it, with text that needs references.
    Value::Dictionary groups;
    // The data grows from 0 to 39 bytes, which covers every Base64 padding case, and most
    // multiples of 1/7 need the full run of digits to read back exactly. The key "s<&>" puts
    // references into a key as well as into a string.
    for (int i = 0; i < 40; ++i) {
        Value::Dictionary group;
        group.emplace("n" + std::to_string(i), Value::integer(i * -977));
        group.emplace("r", Value::real(i / 7.0));
        group.emplace("s<&>", Value::string("v " + std::to_string(i) + " <&> \xC3\xA9"));
        group.emplace("b", Value::data(bytesOf(size_t(i))));
        groups.emplace("g" + std::to_string(i), Value::dictionary(std::move(group)));
    }
    const Value store = Value::dictionary(std::move(groups));
    const std::string text = engine::plist::write(store);
    Value fast;
    // Calls parseFast directly. Through parse, a one-pass reader that gave up on the writer's own
    // output would go unnoticed, as the XML reader would step in with the right value.
    ASSERT_TRUE(engine::plist::parseFast(text.data(), text.size(), fast));
    EXPECT_EQ(fast, store);
}

}  // namespace

#include "engine/plist/checksum.h"
#include "engine/plist/tests/reference_writer.h"

namespace {

// One input for the writer tests; the name is what a failure message shows.
struct Document {
    const char* name;
    Value value;
};

// Documents for the writers: every kind and its edges, references, blank texts,
// non-ASCII, empty and nested containers, depth beyond the tabs written whole, and
// a document large enough to grow the output many times.
std::vector<Document> writerDocuments() {
    // The list's element type is that of the map itself, so the entries can be given in braces. As
    // in any map, a key listed twice would keep one entry without a warning, so keys within one
    // call must differ.
    auto dict = [](std::initializer_list<std::pair<const std::string, Value>> entries) {
        return Value::dictionary(Value::Dictionary(entries));
    };
    // Holds the bytes 0x00 to 0x1f, the NUL first. It is built by appending because a literal
    // would be cut at the NUL.
    std::string everyControl;
    for (int c = 0; c < 0x20; ++c) everyControl += static_cast<char>(c);
    Value deep = Value::string("bottom");
    // Wraps the string in 70 containers, a dictionary for even i and an array for odd i. The
    // integer after the inner container in each array makes the writer go on at that level after
    // closing the deeper one, so an indentation that is not restored shows up.
    for (int i = 0; i < 70; ++i) deep = i % 2 ? Value::array({deep, Value::integer(i)}) : dict({{"d", deep}});
    Value::Dictionary large;
    // Every third entry is a string of 0 to 49 ampersands, each of which becomes the five bytes of
    // "&amp;". A writer that reserves room by the length of the source text falls short here: 49
    // characters need 245 bytes.
    for (int i = 0; i < 3000; ++i)
        large.emplace("key_" + std::to_string(i),
                      i % 3 ? Value::real(i * 0.37) : Value::string(std::string(size_t(i % 50), '&')));
    std::vector<Document> documents;
    documents.push_back({"empty dictionary", Value::dictionary()});
    documents.push_back({"empty array", Value::array()});
    // NaN can stand among these because the writer tests compare written text, and a NaN is not
    // equal to itself. The old date, -62135596800, is 0001-01-01T00:00:00Z, where the year needs
    // leading zeros to fill four digits. The 65537 bytes are not a multiple of three, so the long
    // data ends in padding.
    documents.push_back({"every leaf", dict({{"t", Value::boolean(true)},
                                             {"f", Value::boolean(false)},
                                             {"i", Value::integer(-42)},
                                             {"imin", Value::integer(std::numeric_limits<int64_t>::min())},
                                             {"huge", Value::unsignedInteger(std::numeric_limits<uint64_t>::max())},
                                             {"r", Value::real(0.1)},
                                             {"rneg0", Value::real(-0.0)},
                                             {"rmax", Value::real(std::numeric_limits<double>::max())},
                                             {"rmin", Value::real(-std::numeric_limits<double>::denorm_min())},
                                             {"rinf", Value::real(std::numeric_limits<double>::infinity())},
                                             {"rnan", Value::real(std::nan(""))},
                                             {"rbig", Value::real(1e21)},
                                             {"rsmall", Value::real(1e-7)},
                                             {"s", Value::string("plain")},
                                             {"d0", Value::data({})},
                                             {"d1", Value::data(bytesOf(1))},
                                             {"d2", Value::data(bytesOf(2))},
                                             {"d64k", Value::data(bytesOf(65537))},
                                             {"date", Value::date(Date{1357048800})},
                                             {"old date", Value::date(Date{-62135596800})},
                                             {"date before 1970", Value::date(Date{-1})}})});
    documents.push_back(
        {"markup and quotes", dict({{"<&>'\"", Value::string("a & b < c ]]> d > e \"q\" 'a' &amp;")}})});
    // The key with the NUL is given its length, 3; without it the string would be empty.
    documents.push_back({"controls", dict({{"c", Value::string(everyControl)},
                                           {std::string("\0k\r", 3), Value::string("x\r\n\x7f")}})});
    documents.push_back({"blank texts", Value::array({Value::string(""), Value::string(" "), Value::string("\t\n "),
                                                      Value::string(" a "), Value::string(" \x01"),
                                                      dict({{"", Value::string(" ")}, {" ", Value::string("")}})})});
    documents.push_back(
        {"non-ASCII", dict({{"\xC3\xA9", Value::string("h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE")}})});
    documents.push_back({"empty containers nested",
                         dict({{"a", Value::array({Value::array(), Value::dictionary()})}, {"d", dict({})}})});
    // Each byte that needs care at every place of texts checked eight bytes at a time.
    Value::Array edges = {Value::string(std::string(8, ' ')), Value::string(std::string(17, ' ')),
                          Value::string(std::string(9, '\t')), Value::string("       \n"),
                          Value::string(" plain text")};
    for (const char c : {'&', '<', '>', '\x01', '\x1f', '\t', '\n', '\r', ' ', '\x7f', '\x80', '\xff'})
        for (size_t at = 0; at < 18; ++at) {
            // Eighteen characters make two whole blocks of eight and a rest of two, so the special
            // byte visits every place in both blocks and in the rest.
            std::string text(18, 'a');
            text[at] = c;
            // The same text cut right after the special byte, which makes it the last one at every
            // length from 1 to 18. At 8 and 16 the text ends exactly with a block and leaves no
            // rest.
            edges.push_back(Value::string(text.substr(0, at + 1)));
            edges.push_back(Value::string(text));
        }
    documents.push_back({"chunk edges", Value::array(std::move(edges))});
    // Reals as stores hold them (short decimals) and as they come (any bits), around
    // the edges where the short path hands over to the general one.
    Value::Array reals;
    // The seed is fixed and the standard defines this generator's sequence, so each call makes the
    // same reals and a failure can be repeated.
    std::mt19937_64 random(69);
    // Limits are tried from both sides: 0x1p-20 with the double just below it,
    // 0x1.fffffffffffffp-21, and 1e14 with the one just below it, 99999999999999.98.
    for (const double edge :
         {0.0, -0.0, 1e-3, 1e-4, 0x1p-20, 0x1.fffffffffffffp-21, 1e14, 99999999999999.98, 1e13, 123456789012345.0,
          12345678901234.5, 0.1, 0.3, 1.0 / 3, 2.675, 5e-324, 1e22, 9.5367431640625e-7})
        reals.push_back(Value::real(edge));
    // Every third value takes 64 random bits as they are, which can also give an infinity, a NaN
    // or a denormal. The others are built from decimals, and odd i turns the sign.
    for (int i = 0; i < 6000; ++i) {
        const uint64_t bits = random();
        double value;
        if (i % 3 == 0) {
            std::memcpy(&value, &bits, sizeof value);
        } else {
            // A decimal of 1 to 17 digits at a power of ten from -9 to 16.
            const int digits = 1 + static_cast<int>(bits % 17);
            // Subtracting the digit count makes the power set the size of the value, however many
            // digits it has: "271" with a power of 1 becomes "271e-2", which is 2.71. The text has
            // no decimal point, so strtod reads it alike in every locale.
            const std::string text = std::to_string(bits >> 8).substr(0, size_t(digits)) + "e" +
                                     std::to_string(static_cast<int>((bits >> 5) % 26) - 9 - digits);
            value = std::strtod(text.c_str(), nullptr);
        }
        reals.push_back(Value::real(i % 2 ? -value : value));
    }
    documents.push_back({"reals", Value::array(std::move(reals))});
    documents.push_back({"deep", Value::array({deep})});
    documents.push_back({"large", Value::dictionary(large)});
    return documents;
}

// The one-pass writer makes the bytes the earlier writer made, so files saved before
// and after it verify alike; also when it writes over a buffer a longer or shorter
// document left behind, and when it grows from nothing.
TEST(VerifiedStoreFast, TheOnePassWriterMakesTheEarlierWritersBytes) {
    std::string longer(200000, 'x');
    std::string shorter = "<plist/>";
    for (const Document& document : writerDocuments()) {
        SCOPED_TRACE(document.name);
        // The expected bytes come from the separate reference writer, so a change to the output
        // format has to be made there as well before this test passes again.
        const std::string expected = engine::plist::reference::write(document.value);
        EXPECT_EQ(engine::plist::write(document.value), expected);
        engine::plist::write(document.value, longer);
        EXPECT_EQ(longer, expected);
        engine::plist::write(document.value, shorter);
        EXPECT_EQ(shorter, expected);
        // Both buffers are put back for the next document. Otherwise `shorter` would keep the room
        // it has just grown, and the next write might not need to grow at all; assignment alone
        // keeps the capacity, hence the shrink_to_fit.
        shorter = "<plist/>";
        shorter.shrink_to_fit();
        longer.assign(200000, 'x');
    }
}

// The verified file written while hashing is the wrapper the earlier writer made
// around the separately taken checksum: dictionaries inside arrays are not hashed,
// nested ones are hashed in place, and the save time picks the table's window
// (also before 1970 and past the 32-bit wrap).
TEST(VerifiedStoreFast, TheVerifiedFileIsHashedAsItIsWritten) {
    VerificationTable table{};
    verificationTableForMode(&table, 1);
    // Stops the test if no table was set, as the rounds with `table` would then no longer differ
    // from those with `none`.
    ASSERT_NE(table.table, nullptr);
    const VerificationTable none{};
    // One buffer serves all the rounds and starts with stray text, so each call must replace the
    // whole content and not append to it.
    std::string out = "left over";
    for (const Document& document : writerDocuments()) {
        SCOPED_TRACE(document.name);
        // The checksum is taken over a dictionary, so any other document is put under "v". The
        // integer "w" sorts after it, so there is still something to hash once the array has been
        // passed over.
        const Value data = document.value.is(Kind::Dictionary)
                               ? document.value
                               : Value::dictionary({{"v", document.value}, {"w", Value::integer(1)}});
        // The smallest 32-bit value is here because it has no positive counterpart: negating it or
        // taking its absolute value in 32 bits overflows.
        for (const int32_t ts : {0, 1357048800, -7, std::numeric_limits<int32_t>::min()}) {
            for (const VerificationTable* t : std::initializer_list<const VerificationTable*>{&table, &none}) {
                // Built anew in each round, as the comparison below moves it away. The keys sort
                // as checksum, data, ts, so the checksum stands in the file ahead of the data it
                // is computed from, and writeVerified must match that order although it hashes
                // while writing.
                Value::Dictionary wrapper;
                wrapper.emplace("checksum", Value::data(engine::plist::checksum(data.asDictionary(), ts, *t)));
                wrapper.emplace("data", data);
                wrapper.emplace("ts", Value::integer(ts));
                engine::plist::writeVerified(data.asDictionary(), ts, *t, out);
                EXPECT_EQ(out, engine::plist::reference::write(Value::dictionary(std::move(wrapper)))) << ts;
            }
        }
    }
}

}  // namespace
