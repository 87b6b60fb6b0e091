// Wire bytes of every message kind of the engine, storage and effect schemas, and
// the parse rules the loaders rely on: required fields, defaults, recursion.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/files/messages.h"
#include "engine/storage/tests/storage_test_support.h"
#include "proto/engine.pb.h"
#include "proto/qfx.pb.h"
#include "proto/storage.pb.h"

namespace pb = engine::serialization::protobuf;
namespace qfx = engine::serialization::protobuf::qfx;
using google::protobuf::MessageLite;
using storage_test::bytes;
using storage_test::encode;
using storage_test::hex;
using storage_test::parse;

namespace {

// Little-endian floats used below.
constexpr const char* F0 = "00 00 00 00";
// Written in the order the wire holds them: 1.0f is 0x3F800000, so its lowest byte comes first and
// the text reads 00 00 80 3F.
constexpr const char* F1 = "00 00 80 3F";
constexpr const char* F2 = "00 00 00 40";
constexpr const char* F3 = "00 00 40 40";

// Joins hex pieces with a space after each one. The doubled and trailing spaces this gives do no
// harm, because bytes() skips spaces when it decodes.
std::string cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + " ";
    return out;
}

// Sets all three components, zeros included, so each one is present and gets written; a required
// component left unset would make the parse fail.
void set(pb::v3f* v, float x, float y, float z) {
    v->set_x(x);
    v->set_y(y);
    v->set_z(z);
}

void set(pb::colorf* c, float r, float g, float b, float a) {
    c->set_r(r);
    c->set_g(g);
    c->set_b(b);
    c->set_a(a);
}

// One expected encoding: build makes a fresh filled message, typeName is checked against what that
// message reports about itself, and hex is the text its bytes must match. One type may have
// several rows, as Storage does.
struct Golden {
    const char* typeName;
    std::function<std::unique_ptr<MessageLite>()> build;
    std::string hex;
};

// Wraps a fill function into a builder that hides the concrete type behind MessageLite, so one
// table can hold every kind. T has to be named at the call, since it cannot be deduced from a
// lambda. The builder holds its own copy of fill and so may outlive the call.
template <typename T>
std::function<std::unique_ptr<MessageLite>()> make(std::function<void(T&)> fill) {
    return [fill] {
        auto m = std::make_unique<T>();
        fill(*m);
        return std::unique_ptr<MessageLite>(std::move(m));
    };
}

std::vector<Golden> goldenCases() {
    // A tag byte is the field number times 8 plus the wire type. For four-byte floats the type is
    // 5, so fields 1, 2 and 3 give 0D, 15 and 1D. The whole vector takes 3 * (1 + 4) = 15 bytes,
    // the 0F seen as its length where it is nested.
    const std::string v3f123 = cat({"0D", F1, "15", F2, "1D", F3});
    const std::string v3f000 = cat({"0D", F0, "15", F0, "1D", F0});
    // Four different values (0.5, 0.25, 1, -1), so that two swapped channels change the bytes.
    // With four tags it takes 20 bytes, length 14 in hex.
    const std::string colorMixed = "0D 00 00 00 3F 15 00 00 80 3E 1D 00 00 80 3F 25 00 00 80 BF";
    // A negative int32 is sign-extended to 64 bits before it is written as a varint. 64 bits at
    // seven per byte need ten bytes: nine FF and a last 01.
    const std::string minus1 = "FF FF FF FF FF FF FF FF FF 01";
    return {
        // engine.proto
        {"engine.serialization.protobuf.v2i", make<pb::v2i>([](auto& m) {
             m.set_x(1);
             m.set_y(-1);
         }),
         "08 01 10 " + minus1},
        {"engine.serialization.protobuf.v2f", make<pb::v2f>([](auto& m) {
             m.set_x(1);
             m.set_y(2);
         }),
         cat({"0D", F1, "15", F2})},
        {"engine.serialization.protobuf.v3f", make<pb::v3f>([](auto& m) { set(&m, 1, 2, 3); }), v3f123},
        {"engine.serialization.protobuf.colorf", make<pb::colorf>([](auto& m) { set(&m, 0.5f, 0.25f, 1, -1); }),
         colorMixed},
        {"engine.serialization.protobuf.Variant", make<pb::Variant>([](auto& m) {
             // Every kind is set at once and all of them appear in the bytes, so setting one kind
             // does not clear another. Fields run from 2 (tag 12) to 10 (tag 52).
             m.set_string_value("s");
             m.set_bool_value(true);
             m.set_float_value(1);
             m.set_double_value(2.5);
             m.set_int32_value(-1);
             m.mutable_v2i_value()->set_x(1);
             m.mutable_v2i_value()->set_y(2);
             m.mutable_v2f_value()->set_x(1);
             m.mutable_v2f_value()->set_y(2);
             set(m.mutable_v3f_value(), 1, 2, 3);
             set(m.mutable_colorf_value(), 1, 1, 1, 1);
         }),
         cat({"12 01 73  18 01  25", F1, "29 00 00 00 00 00 00 04 40  30", minus1, "3A 04 08 01 10 02", "42 0A 0D", F1,
              "15", F2, "4A 0F", v3f123, "52 14 0D", F1, "15", F1, "1D", F1, "25", F1})},
        {"engine.serialization.protobuf.Dictionary.Value", make<pb::Dictionary_Value>([](auto& m) {
             // The value is a nested message: 12 02 announces two bytes, and 30 05 is int32 field
             // 6 holding 5.
             m.set_key("k");
             m.mutable_value()->set_int32_value(5);
         }),
         "0A 01 6B 12 02 30 05"},
        {"engine.serialization.protobuf.Dictionary", make<pb::Dictionary>([](auto& m) {
             auto* v = m.add_values();
             v->set_key("k");
             v->mutable_value()->set_int32_value(5);
         }),
         "0A 07 0A 01 6B 12 02 30 05"},
        {"engine.serialization.protobuf.IndexedMesh", make<pb::IndexedMesh>([](auto& m) {
             m.set_mode(pb::IndexedMesh::MODE_3);
             m.set_vertex_description("p");
             // The length is given because the data is binary. For the index data below, whose
             // first byte is zero, a plain literal would stop at once and leave the string empty.
             m.set_vertex_data(std::string("\x01\x02", 2));
             m.set_index_data(std::string("\x00\x01", 2));
             m.set_index_count(1);
             set(m.mutable_bounds_min(), 0, 0, 0);
             set(m.mutable_bounds_max(), 1, 2, 3);
         }),
         cat({"08 03 12 01 70 1A 02 01 02 22 02 00 01 28 01 32 0F", v3f000, "3A 0F", v3f123})},

        // storage.proto; the first is the options store with "sound" on.
        {"engine.serialization.protobuf.Storage", make<pb::Storage>([](auto& m) {
             // Lengths add up from the inside: the pair is 7 bytes of key plus 4 of value, 0B; the
             // group is 9 bytes of name plus 2 + 11 for the pair, 22 in all, written as 16 in hex.
             auto* g = m.add_groups();
             g->set_name("options");
             auto* p = g->add_pairs();
             p->set_key("sound");
             p->mutable_value()->set_bool_value(true);
         }),
         "12 16 0A 07 6F 70 74 69 6F 6E 73 12 0B 0A 05 73 6F 75 6E 64 12 02 10 01"},
        {"engine.serialization.protobuf.Storage", make<pb::Storage>([](auto& m) {
             // The unnamed group is field 1 (tag 0A), apart from the named groups in field 2. The
             // int32 here is field 5 of the storage variant (tag 28), while the engine's own
             // Variant has it in field 6 (tag 30), so the two are not interchangeable on the wire.
             auto* p = m.mutable_unnamed_group()->add_pairs();
             p->set_key("a");
             p->mutable_value()->set_int32_value(-1);
         }),
         "0A 12 12 10 0A 01 61 12 0B 28 " + minus1},
        {"engine.serialization.protobuf.Storage.Variant", make<pb::Storage_Variant>([](auto& m) {
             // Integer limits show the varint widths: the largest uint32 takes five bytes ending
             // in 0F, and INT64_MIN takes nine 80 and a 01. UINT64_MAX has the same ten bytes as
             // int32 -1; only the tag tells them apart.
             m.set_string_value("s");
             m.set_bool_value(true);
             m.set_float_value(1);
             m.set_double_value(2.5);
             m.set_int32_value(-1);
             m.set_uint32_value(4294967295u);
             m.set_int64_value(INT64_MIN);
             m.set_uint64_value(UINT64_MAX);
             m.set_bytes_value(std::string("\x00\xFF", 2));
         }),
         cat({"0A 01 73 10 01 1D", F1, "21 00 00 00 00 00 00 04 40 28", minus1, "30 FF FF FF FF 0F",
              "38 80 80 80 80 80 80 80 80 80 01 40", minus1, "4A 02 00 FF"})},
        {"engine.serialization.protobuf.Storage.KeyValuePair", make<pb::Storage_KeyValuePair>([](auto& m) {
             m.set_key("k");
             // Asking for the mutable value is enough to make it present. It is written as 12 00,
             // an empty message, and that satisfies the required field when the bytes are parsed
             // back.
             m.mutable_value();
         }),
         "0A 01 6B 12 00"},
        {"engine.serialization.protobuf.Storage.Group", make<pb::Storage_Group>([](auto& m) {
             m.set_name("g");
             m.add_pairs()->set_key("k");
             m.mutable_pairs(0)->mutable_value()->set_uint32_value(1);
         }),
         "0A 01 67 12 07 0A 01 6B 12 02 30 01"},
        {"engine.serialization.protobuf.SecureStorage", make<pb::SecureStorage>([](auto& m) {
             m.set_stamp(1);
             m.set_payload("a");
             m.set_digest("b");
         }),
         "08 01 12 01 61 1A 01 62"},

        // qfx.proto
        {"engine.serialization.protobuf.qfx.Keyframe", make<qfx::Keyframe>([](auto& m) {
             // Fields 10 to 15 still fit a one-byte tag. Colour is field 16, and 16 * 8 + 2 = 130
             // no longer fits seven bits, so its tag becomes 82 01; the colour mode after it is 88
             // 01.
             m.set_frame(5);
             set(m.mutable_location(), 1, 2, 3);
             // The four modes get the values 1 to 4, so a mode written under another one's field
             // shows in the bytes.
             m.set_location_mode(1);
             set(m.mutable_rotation(), 0, 0, 0);
             m.set_rotation_mode(2);
             set(m.mutable_scale(), 1, 2, 3);
             m.set_scale_mode(3);
             set(m.mutable_color(), 0.5f, 0.25f, 1, -1);
             m.set_color_mode(4);
         }),
         cat({"08 05 52 0F", v3f123, "58 01 62 0F", v3f000, "68 02 72 0F", v3f123, "78 03 82 01 14", colorMixed,
              "88 01 04"})},
        {"engine.serialization.protobuf.qfx.EffectSpriteObject",
         make<qfx::EffectSpriteObject>([](auto& m) { m.set_image("i"); }), "0A 01 69"},
        {"engine.serialization.protobuf.qfx.EffectObject", make<qfx::EffectObject>([](auto& m) {
             m.set_name("o");
             m.set_visible(true);
             m.set_type(1);
             m.mutable_sprite()->set_image("i");
             // A zero that was set explicitly is still written, as 08 00; a frame that was never
             // set would be missing and fail the parse.
             m.add_keyframes()->set_frame(0);
             // Children are objects of the same type, in field 40 (tag C2 02). One with just a
             // name is complete enough to parse back.
             m.add_children()->set_name("c");
         }),
         "0A 01 6F 10 01 18 01 A2 01 03 0A 01 69 F2 01 02 08 00 C2 02 03 0A 01 63"},
        {"engine.serialization.protobuf.qfx.EffectModel", make<qfx::EffectModel>([](auto& m) {
             m.set_frame_count(30);
             m.set_frames_per_second(60);
             m.add_objects()->set_name("o");
         }),
         "08 1E 10 3C A2 01 03 0A 01 6F"},
        {"engine.serialization.protobuf.qfx.Layer", make<qfx::Layer>([](auto& m) {
             m.set_name("l");
             m.set_target("t");
             m.add_keyframes()->set_frame(1);
         }),
         "0A 01 6C 12 01 74 A2 01 02 08 01"},
        {"engine.serialization.protobuf.qfx.LayersModel", make<qfx::LayersModel>([](auto& m) {
             auto* l = m.add_layers();
             l->set_name("l");
             l->set_target("t");
             l->add_keyframes()->set_frame(1);
         }),
         "0A 0B 0A 01 6C 12 01 74 A2 01 02 08 01"},
        {"engine.serialization.protobuf.qfx.EffectDocument", make<qfx::EffectDocument>([](auto& m) {
             m.mutable_model()->set_frame_count(1);
             m.mutable_model()->set_frames_per_second(2);
             // Layers are made present but left empty, so the document ends in F2 01 00.
             m.mutable_layers();
         }),
         "A2 01 04 08 01 10 02 F2 01 00"},
        {"engine.serialization.protobuf.qfx.EffectProjectSprite",
         make<qfx::EffectProjectSprite>([](auto& m) { m.set_image("p"); }), "0A 01 70"},
        {"engine.serialization.protobuf.qfx.EffectProject", make<qfx::EffectProject>([](auto& m) {
             m.set_name("n");
             m.set_version(2);
             m.add_sprites()->set_image("p");
         }),
         "0A 01 6E 10 02 A2 01 03 0A 01 70"},
    };
}

}  // namespace

// Checks both directions for each row: the built message must give the expected bytes, and those
// bytes must parse into a message that encodes to them again.
TEST(MessageGolden, EveryKindEncodesAndParsesBackToItsBytes) {
    for (const Golden& c : goldenCases()) {
        SCOPED_TRACE(c.typeName);
        std::unique_ptr<MessageLite> message = c.build();
        EXPECT_EQ(message->GetTypeName(), c.typeName);
        const std::string expected = bytes(c.hex);
        // Compared as hex text, so a mismatch prints readable bytes.
        EXPECT_EQ(hex(encode(*message)), hex(expected));
        EXPECT_EQ(message->ByteSizeLong(), expected.size());

        // New() makes an empty message of the same concrete type and hands over ownership, so
        // nothing of the built message can leak into the parse.
        std::unique_ptr<MessageLite> back(message->New());
        ASSERT_TRUE(parse(*back, expected));
        EXPECT_EQ(hex(encode(*back)), hex(expected));
    }
}

TEST(MessageGolden, ColourDefaultsAreOneAndComeBackOnClear) {
    pb::colorf c;
    EXPECT_EQ(c.r(), 1.0f);
    EXPECT_EQ(c.a(), 1.0f);
    EXPECT_FALSE(c.has_r());
    set(&c, 0, 0.5f, 0, 0);
    // Clear must bring back the declared default of 1, not zero; the zeros set just before would
    // show the difference.
    c.Clear();
    EXPECT_EQ(c.r(), 1.0f);
    EXPECT_EQ(c.g(), 1.0f);
    EXPECT_EQ(c.b(), 1.0f);
    EXPECT_EQ(c.a(), 1.0f);
    // Defaults are what the getters answer for absent fields; they are not written, so a cleared
    // colour encodes to nothing.
    EXPECT_EQ(encode(c), "");

    // Every field is required: an empty colour reads as white but does not parse.
    pb::Variant v;
    // 52 00 is field 10, the colour, with length zero.
    EXPECT_FALSE(parse(v, bytes("52 00")));
    EXPECT_TRUE(v.has_colorf_value());
    EXPECT_EQ(v.colorf_value().g(), 1.0f);
    // Reading a sub-message that was never set goes to its default instance, which is white as
    // well.
    EXPECT_EQ(pb::Variant::default_instance().colorf_value().b(), 1.0f);
    qfx::Keyframe k;
    EXPECT_FALSE(parse(k, bytes("08 00 82 01 00")));
    EXPECT_EQ(k.color().r(), 1.0f);
}

TEST(MessageGolden, RequiredFieldFailuresKeepWhatWasParsedBefore) {
    // A store whose second pair lacks its value: the file fails as a whole, but the
    // group and its first pair are there, and so is the bad pair's key.
    pb::Storage store;
    EXPECT_FALSE(parse(store, bytes("12 10 0A 01 67 12 05 0A 01 61 12 00 12 03 0A 01 62")));
    ASSERT_EQ(store.groups_size(), 1);
    EXPECT_EQ(store.groups(0).name(), "g");
    ASSERT_EQ(store.groups(0).pairs_size(), 2);
    EXPECT_EQ(store.groups(0).pairs(0).key(), "a");
    EXPECT_EQ(store.groups(0).pairs(1).key(), "b");
    EXPECT_FALSE(store.groups(0).pairs(1).has_value());
    // A pair without its key fails the same way.
    EXPECT_FALSE(parse(store, bytes("12 04 12 02 12 00")));

    struct Case {
        const char* what;
        // Inside this struct the name hides the template make used by the golden table. Here it
        // takes no fill function and answers an empty message to parse into.
        std::function<std::unique_ptr<MessageLite>()> make;
        std::string hex;
    };
    // Some cases hide the gap inside a sub-message. In the dictionary bytes, 0A 03 opens one entry
    // holding only the key "k"; the value missing there fails the outer message too.
    const Case cases[] = {
        {"v2i without y", [] { return std::unique_ptr<MessageLite>(new pb::v2i); }, "08 01"},
        {"mesh bounds_min without z", [] { return std::unique_ptr<MessageLite>(new pb::IndexedMesh); },
         cat({"28 03 32 0A 0D", F1, "15", F1})},
        {"dictionary value without value", [] { return std::unique_ptr<MessageLite>(new pb::Dictionary); },
         "0A 03 0A 01 6B"},
        {"secure storage without digest", [] { return std::unique_ptr<MessageLite>(new pb::SecureStorage); },
         "08 01 12 00"},
        {"keyframe location without z", [] { return std::unique_ptr<MessageLite>(new qfx::EffectDocument); },
         cat({"A2 01 19 08 01 10 02 A2 01 12 0A 01 6F F2 01 0C 08 00 52 0A 0D", F1, "15", F1})},
        {"keyframe without frame", [] { return std::unique_ptr<MessageLite>(new qfx::EffectDocument); },
         "A2 01 0C 08 01 10 02 A2 01 05 0A 01 6F F2 01 00"},
        {"object without name", [] { return std::unique_ptr<MessageLite>(new qfx::EffectDocument); },
         "A2 01 09 08 01 10 02 A2 01 02 10 01"},
        {"model without frames_per_second", [] { return std::unique_ptr<MessageLite>(new qfx::EffectDocument); },
         "A2 01 02 08 01"},
        {"layer without its second text", [] { return std::unique_ptr<MessageLite>(new qfx::EffectDocument); },
         "F2 01 05 0A 03 0A 01 6C"},
        {"project sprite without image", [] { return std::unique_ptr<MessageLite>(new qfx::EffectProject); },
         "0A 01 6E A2 01 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = c.make();
        EXPECT_FALSE(parse(*m, bytes(c.hex)));
    }

    // What came before the failing keyframe stays readable.
    qfx::EffectDocument doc;
    // Picked by position: index 5 is "keyframe without frame". A case inserted above it shifts the
    // pick, and the checks below would then read another document.
    EXPECT_FALSE(parse(doc, bytes(cases[5].hex)));
    EXPECT_EQ(doc.model().frame_count(), 1);
    EXPECT_EQ(doc.model().objects(0).name(), "o");
}

TEST(MessageGolden, OptionalShapesThatMustParse) {
    // Mesh mode outside its six values: read and dropped.
    pb::IndexedMesh mesh;
    // 08 06 gives field 1 the value 6. The parse succeeds, yet the field counts as absent and the
    // getter falls back to its default, 0.
    EXPECT_TRUE(parse(mesh, bytes("08 06")));
    EXPECT_FALSE(mesh.has_mode());
    EXPECT_EQ(mesh.mode(), 0);
    // The mesh has no required field of its own, so zero bytes are a valid mesh.
    EXPECT_TRUE(parse(mesh, bytes("")));

    // A variant keeps every kind given; none is written as field 1.
    pb::Variant v;
    // The int32 (field 6) comes before the string (field 2) on purpose: parsing takes any order,
    // while encoding puts them back in field order.
    ASSERT_TRUE(parse(v, bytes("30 07 12 01 78")));
    EXPECT_EQ(v.int32_value(), 7);
    EXPECT_EQ(v.string_value(), "x");
    EXPECT_EQ(hex(encode(v)), "12 01 78 30 07");

    // Storage: a nameless named group; two kinds under one key, in field order.
    pb::Storage store;
    // The pair's value is empty (12 00) but present, which is all the requirement asks; the
    // group's name is optional.
    ASSERT_TRUE(parse(store, bytes("12 07 12 05 0A 01 61 12 00")));
    EXPECT_FALSE(store.groups(0).has_name());
    pb::Storage_Variant both;
    both.set_bool_value(true);
    both.set_int32_value(5);
    EXPECT_EQ(hex(encode(both)), "10 01 28 05");

    // Effects: a document of layers only; a sprite object without its sprite.
    qfx::EffectDocument doc;
    EXPECT_TRUE(parse(doc, bytes("F2 01 08 0A 06 0A 01 6C 12 01 74")));
    EXPECT_FALSE(doc.has_model());
    EXPECT_TRUE(parse(doc, bytes("A2 01 0C 08 01 10 02 A2 01 05 0A 01 6F 18 01")));
    EXPECT_EQ(doc.model().objects(0).type(), 1);
    EXPECT_FALSE(doc.model().objects(0).has_sprite());

    // Two occurrences of a sub-message merge.
    pb::Variant merged;
    // The first occurrence carries only x and lacks the required y. The parse still succeeds,
    // because required fields are checked on the merged result.
    ASSERT_TRUE(parse(merged, bytes("3A 02 08 01 3A 02 10 02")));
    EXPECT_EQ(merged.v2i_value().x(), 1);
    EXPECT_EQ(merged.v2i_value().y(), 2);
}

namespace {

// An effect document whose one object has `depth` levels of children below it.
std::string nestedDocument(int depth) {
    qfx::EffectDocument doc;
    auto* model = doc.mutable_model();
    model->set_frame_count(1);
    model->set_frames_per_second(1);
    qfx::EffectObject* object = model->add_objects();
    object->set_name("o");
    for (int i = 0; i < depth; ++i) {
        // Steps down one level each round, so the children form a single chain and not a row of
        // siblings. The parent owns the child, and the pointer serves only to go on from there.
        object = object->add_children();
        object->set_name("c");
    }
    return encode(doc);
}

}  // namespace

TEST(MessageGolden, NestingIsBoundedByTheRecursionLimit) {
    // Each nested message counts one level of the 64: the model, the top object and
    // 62 children fill them.
    qfx::EffectDocument doc;
    // 1 for the model, 1 for the top object and 62 children make 64, the last depth accepted; one
    // more child makes 65.
    EXPECT_TRUE(parse(doc, nestedDocument(62)));
    EXPECT_FALSE(parse(doc, nestedDocument(63)));

    // Far past the limit, hand-made bytes (no deep message to build): fails cleanly.
    std::string inner = bytes("0A 01 63");
    // Wraps the bytes from the inside out: each round puts a name and the children tag C2 02 with
    // a length in front of what exists. The first round turns 3 bytes into 0A 01 63 C2 02 03 0A 01
    // 63.
    for (int i = 0; i < 5000; ++i) {
        std::string outer = bytes("0A 01 63 C2 02");
        size_t n = inner.size();
        // Writes the length as a varint, low seven bits first, with the top bit set while more
        // follow. A length of 300 gives AC 02: 300 & 7F is 2C, plus 80, then 300 >> 7 is 2.
        while (n >= 0x80) {
            outer.push_back(static_cast<char>((n & 0x7F) | 0x80));
            n >>= 7;
        }
        outer.push_back(static_cast<char>(n));
        inner = outer + inner;
    }
    qfx::EffectObject object;
    EXPECT_FALSE(parse(object, inner));
}
