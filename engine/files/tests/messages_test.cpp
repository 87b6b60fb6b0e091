/*
 * Checks engine::serializeMessage and engine::parseMessage with generated message types: round
 * trips, absent required fields, hand-made wire bytes and malformed input. The usual path builds a
 * message, turns it into bytes with encode and reads them through parse into a second message.
 * Bytes the encoder would not give are put together by hand, with appendVarint for the numbers.
 * The tests share no state, so their order does not matter.
 */
#include "engine/files/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/dedaro.pb.h"

namespace pb = engine::serialization::protobuf::dedaro;

namespace {

// Also called on messages that lack required fields, so serializeMessage has to succeed on those
// too.
std::string encode(const google::protobuf::MessageLite& m) {
    std::string out;
    EXPECT_TRUE(engine::serializeMessage(m, out));
    return out;
}

bool parse(google::protobuf::MessageLite& m, const std::string& bytes) {
    return engine::parseMessage(m, bytes.data(), static_cast<int>(bytes.size()));
}

// Writes seven bits at a time, lowest first, with 0x80 set while more follow: 300 becomes AC 02,
// and a value below 0x80 takes one byte.
void appendVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

}  // namespace

TEST(Messages, RoundTripKeepsEveryField) {
    pb::DedaroDb db;
    db.set_name("engine_sd");
    db.add_types("retina");
    db.add_languages("en");
    auto* scheme = db.add_schemes();
    scheme->set_name("lua");
    auto* asset = scheme->add_assets();
    asset->set_path("engine.luc");
    asset->set_file("lua/engine.luc");
    auto* strings = db.add_strings();
    strings->set_language("en");
    auto* kv = strings->add_strings();
    kv->set_key("hello");
    for (uint32_t c : {0x48u, 0x1F600u}) kv->add_value(c);

    pb::DedaroDb back;
    ASSERT_TRUE(parse(back, encode(db)));
    EXPECT_EQ(encode(back), encode(db));
    EXPECT_EQ(back.schemes(0).assets(0).file(), "lua/engine.luc");
    EXPECT_EQ(back.strings(0).strings(0).value(1), 0x1F600u);
}

TEST(Messages, MissingRequiredFieldFailsButKeepsWhatWasParsed) {
    pb::DedaroAsset asset;
    asset.set_path("a.png");  // no `file`
    pb::DedaroAsset back;
    EXPECT_FALSE(parse(back, encode(asset)));
    EXPECT_EQ(back.path(), "a.png");

    // Missing at depth: a KeyValue without its key inside the database.
    pb::DedaroDb db;
    db.add_strings()->set_language("en");
    db.mutable_strings(0)->add_strings()->add_value(65);
    pb::DedaroDb dbBack;
    EXPECT_FALSE(parse(dbBack, encode(db)));
}

TEST(Messages, EmptyInputAndEmptyMessage) {
    pb::DedaroDb db;
    // Null with length zero counts as an empty encoding, so required fields alone decide: DedaroDb
    // passes, DedaroAsset fails. Null with a positive length and a negative length are refused.
    EXPECT_TRUE(engine::parseMessage(db, nullptr, 0));
    EXPECT_EQ(encode(db), "");
    pb::DedaroAsset asset;  // has required fields
    EXPECT_FALSE(engine::parseMessage(asset, nullptr, 0));
    EXPECT_FALSE(engine::parseMessage(db, nullptr, 5));
    EXPECT_FALSE(engine::parseMessage(db, "x", -1));
    EXPECT_FALSE(engine::isTextFormat());
}

TEST(Messages, UnknownFieldsAreKeptAndWrittenAgain) {
    pb::DedaroScheme scheme;
    scheme.set_name("lua");
    std::string bytes = encode(scheme);
    // A tag is the field number shifted left by three plus the wire type, here 0x38. The field is
    // appended last, so the comparison below needs unknown fields written after the known ones.
    bytes.push_back(static_cast<char>((7 << 3) | 0));  // field 7, varint
    appendVarint(bytes, 300);
    pb::DedaroScheme back;
    ASSERT_TRUE(parse(back, bytes));
    EXPECT_EQ(back.name(), "lua");
    EXPECT_EQ(encode(back), bytes);
}

TEST(Messages, PackedAndUnpackedCodePointsReadTheSame) {
    pb::LocalizedStrings_KeyValue kv;
    kv.set_key("k");
    kv.add_value(1);
    kv.add_value(300);
    std::string unpacked = encode(kv);

    // Built by hand as 0A 01 6B for the key, then 12 03 01 AC 02: both values share one tag and
    // one length of 3.
    std::string packed;
    packed.push_back(static_cast<char>((1 << 3) | 2));
    appendVarint(packed, 1);
    packed.push_back('k');
    packed.push_back(static_cast<char>((2 << 3) | 2));
    std::string payload;
    appendVarint(payload, 1);
    appendVarint(payload, 300);
    appendVarint(packed, payload.size());
    packed += payload;

    pb::LocalizedStrings_KeyValue a, b;
    ASSERT_TRUE(parse(a, unpacked));
    ASSERT_TRUE(parse(b, packed));
    ASSERT_EQ(b.value_size(), 2);
    EXPECT_EQ(a.value(1), b.value(1));
}

TEST(Messages, StyleDefaults) {
    pb::LocalizedStrings_Style style;
    style.set_name("title");
    pb::LocalizedStrings_Style back;
    ASSERT_TRUE(parse(back, encode(style)));
    // Only the name was sent, so these values are defaults.
    EXPECT_FLOAT_EQ(back.size(), 14.0f);
    EXPECT_TRUE(back.field4_flag());
    EXPECT_FALSE(back.field7_flag());
    EXPECT_FALSE(back.has_field6_value());
}

TEST(Messages, MalformedInputsFail) {
    pb::DedaroScheme scheme;
    scheme.set_name("lua");
    std::string good = encode(scheme);
    // Explicit lengths keep the zero byte in a literal from ending it. 0x0f is field 1 with wire
    // type 7, which does not exist; 0a 7f announces 127 bytes with none behind it; the last varint
    // has eleven bytes where ten is the most.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated length", good.substr(0, good.size() - 1)},
        {"bad wire type", std::string("\x0f", 1)},
        {"field number zero", std::string("\x00\x01", 2)},
        {"end group at top level", good + std::string("\x0c", 1)},
        {"length past end", std::string("\x0a\x7f", 2)},
        {"overlong varint", std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)},
    };
    for (const auto& c : cases) {
        pb::DedaroScheme back;
        EXPECT_FALSE(parse(back, c.bytes)) << c.what;
    }
}

TEST(Messages, NestingBeyondSixtyFourLevelsFails) {
    // An unknown group nested 100 deep in an otherwise valid scheme.
    pb::DedaroScheme scheme;
    scheme.set_name("s");
    std::string deep = encode(scheme);
    // Starts and ends balance, so only the depth can make this fail; ten levels built the same way
    // pass.
    for (int i = 0; i < 100; ++i) deep.push_back(static_cast<char>((5 << 3) | 3));  // start group 5
    for (int i = 0; i < 100; ++i) deep.push_back(static_cast<char>((5 << 3) | 4));  // end group 5
    pb::DedaroScheme back;
    EXPECT_FALSE(parse(back, deep));

    std::string shallow = encode(scheme);
    for (int i = 0; i < 10; ++i) shallow.push_back(static_cast<char>((5 << 3) | 3));
    for (int i = 0; i < 10; ++i) shallow.push_back(static_cast<char>((5 << 3) | 4));
    EXPECT_TRUE(parse(back, shallow));
}

TEST(Messages, ReparseClearsThePreviousContent) {
    pb::DedaroDb db;
    db.add_types("ipad");
    pb::DedaroDb back;
    ASSERT_TRUE(parse(back, encode(db)));
    pb::DedaroDb other;
    other.add_languages("fr");
    // Has to replace, not merge: a merge would leave "ipad" in types.
    ASSERT_TRUE(parse(back, encode(other)));
    EXPECT_EQ(back.types_size(), 0);
    EXPECT_EQ(back.languages_size(), 1);
}
