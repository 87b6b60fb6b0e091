/*
 * Pins down how VertexDescription turns text into a stride and packed slot words, and how those
 * words drive equality, hashing, element removal and match scoring. A parameterised table covers
 * parsing together with the exact log output, and the later tests mostly build their inputs with
 * the same fromString. Expected values are written as raw words, so a change to the bit layout,
 * the type codes or the slot order breaks them.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/murmur_hash.h"
#include "engine/foundation/testing/log_capture.h"
#include "engine/resources/vertex_description.h"

namespace engine {
namespace {

using VD = VertexDescription;

// Per slot: the word, or 0 for an absent slot.
std::vector<uint32_t> words(const VD& d) {
    // The 0 for an absent slot is this helper's own convention; the hash test below shows that
    // hash_value feeds 0xFFFFFFFF for such a slot.
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < VD::SlotCount; ++i) out.push_back(d.has(i) ? d.element(i).word : 0);
    return out;
}

// One text with its complete expected outcome. A text that is rejected expects stride 0 and no
// slots.
struct ParseCase {
    const char* text;
    uint32_t stride;
    // Each word packs the type from bit 28, the count in bits 20-27, the offset in bits 10-19 and
    // the size in bits 0-9. For example 0x10403004 is type 1, count 4, offset 12, size 4: a u8,4
    // color behind a 12-byte vertex.
    std::vector<uint32_t> words;  // vertex, normal, color, tex_coord, tex_coord2, point_size, bone_w, bone_i
    const char* log;              // a line that must be logged, or "" for none at all
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is shown by its text
// instead of a byte dump.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class VertexDescriptionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VertexDescriptionParse, Table) {
    const ParseCase& c = GetParam();
    testing::LogCapture log;
    VD d = VD::fromString(c.text);
    EXPECT_EQ(d.stride, c.stride);
    EXPECT_EQ(words(d), c.words);
    // An empty string means the parse must log nothing whatsoever, not merely that no particular
    // line is expected.
    if (*c.log) {
        EXPECT_TRUE(log.contains(c.log)) << log.joined();
    } else {
        EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
}

// One bad type or count discards the whole description, including valid elements before it, so
// such cases expect this list.
const std::vector<uint32_t> kNone(8, 0);

// Padding and unknown names fill no slot but still move later offsets: foo<f32,2> takes 8 bytes,
// so the vertex behind it starts at 8 and the stride is 20. The size check must not be done in
// wrapped 32-bit arithmetic: 2147483647 * 8 would wrap to 4294967288, and adding the vertex's 12
// would give a harmless-looking 4.
INSTANTIATE_TEST_SUITE_P(
    Texts, VertexDescriptionParse,
    ::testing::Values(
        ParseCase{
            "vertex<f32,3>|color<u8,4>|tex_coord<f32,2>", 24, {0x6030000C, 0, 0x10403004, 0x60204008, 0, 0, 0, 0}, ""},
        // Spaces vanish before the scan.
        ParseCase{"vertex < f32 , 3 >", 12, {0x6030000C, 0, 0, 0, 0, 0, 0, 0}, ""},
        ParseCase{"ver tex<f32,3>", 12, {0x6030000C, 0, 0, 0, 0, 0, 0, 0}, ""},
        ParseCase{"foo<f32,2>|vertex<f32,3>",
                  20,
                  {0x6030200C, 0, 0, 0, 0, 0, 0, 0},
                  "VertexDescription::fromString - WARNING - 'foo' is not a valid name specifier, treating as "
                  "padding."},
        ParseCase{"padding<u8,4>|vertex<f32,3>", 16, {0x6030100C, 0, 0, 0, 0, 0, 0, 0}, ""},
        ParseCase{"vertex<f32,3>|normal<f32,-3>", 0, kNone,
                  "VertexDescription::fromString - ERROR - '-3' is not a valid element count for 'normal', "
                  "returning empty VertexDescription."},
        ParseCase{"vertex<f16,3>", 0, kNone,
                  "VertexDescription::fromString - ERROR - 'f16' is not a valid data type, returning empty "
                  "VertexDescription."},
        // Tokens that do not scan are skipped without a word.
        ParseCase{"vertex<f32>", 0, kNone, ""}, ParseCase{"", 0, kNone, ""},
        ParseCase{"||vertex<f32,3>||", 12, {0x6030000C, 0, 0, 0, 0, 0, 0, 0}, ""},
        // A later word wins; both advance the offset.
        ParseCase{"vertex<f32,3>|vertex<f32,2>", 20, {0x60203008, 0, 0, 0, 0, 0, 0, 0}, ""},
        ParseCase{"vertex<f32,0>", 0, {0x60000000, 0, 0, 0, 0, 0, 0, 0}, ""},
        ParseCase{"bone_weights<f32,4>|bone_indices<u8,4>|point_size<f32,1>",
                  24,
                  {0, 0, 0, 0, 0, 0x60105004, 0x60400010, 0x10404004},
                  ""},
        // Fields beyond their bit ranges keep their low bits: 300 floats are 1200
        // bytes, count 300 & 255 = 44, size 1200 & 1023 = 176.
        ParseCase{"normal<f32,300>", 176, {0, 0x62C000B0, 0, 0, 0, 0, 0, 0}, ""},
        // Hostile sizes are refused before anyone allocates a vertex of them.
        ParseCase{"padding<f64,2147483647>|vertex<f32,3>", 0, kNone,
                  "VertexDescription::fromString - ERROR - the stride exceeds 2048 bytes"},
        ParseCase{"vertex<f32,-99999999999999999999>", 0, kNone, "is not a valid element count for 'vertex'"}));

TEST(VertexDescription, HostileTextsStayInsideTheStrideLimit) {
    testing::LogCapture log;
    // These only have to return with a bounded stride; whether each one parses is left open. The
    // padding case asks for 12 + 2049 = 2061 bytes, just past the limit of 2048.
    for (const char* text : {"vertex<f32,99999999999999999999>", "normal<f64,255>|padding<f64,255>|color<f64,255>",
                             "vertex<f32,3>|padding<u8,2049>", "a<b,c>|<>|<<<|>>>|,,,|vertex<,3>",
                             "vertex<f32,3\n>|normal<f32,3>", "vertex<f32,+3>"}) {
        VD d = VD::fromString(text);
        EXPECT_LE(d.stride, VD::kMaxStride) << text;
    }
    // An explicit plus sign is accepted as part of the count.
    EXPECT_EQ(VD::fromString("vertex<f32,+3>"), VD::Vertex);
}

TEST(VertexDescription, BuiltinsHaveTheirWords) {
    EXPECT_EQ(words(VD::Vertex), (std::vector<uint32_t>{0x6030000C, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(VD::Vertex.stride, 12u);
    // The builtin color is four floats, 16 bytes at offset 12, unlike the 4-byte u8 color used in
    // the texts here.
    EXPECT_EQ(words(VD::VertexColor), (std::vector<uint32_t>{0x6030000C, 0, 0x60403010, 0, 0, 0, 0, 0}));
    EXPECT_EQ(VD::VertexColor.stride, 28u);
    EXPECT_EQ(words(VD::VertexTexCoords), (std::vector<uint32_t>{0x6030000C, 0, 0, 0x60203008, 0, 0, 0, 0}));
    EXPECT_EQ(VD::VertexTexCoords.stride, 20u);
    EXPECT_EQ(VD::fromString("vertex<f32,3>|tex_coord<f32,2>"), VD::VertexTexCoords);
}

TEST(VertexDescription, EqualityIgnoresCountsButNotPresenceTypeOrPlace) {
    // Same size and type, different count: equal (i16 × 2 and i16 × 2 vs u8 …).
    VD a = VD::fromString("vertex<f32,3>|color<u8,4>");
    VD b = a;
    VD::Element color = b.element(VD::SlotColor);
    // Replaces only the count bits, 4 by 3: 0x10403004 becomes 0x10303004, with type, offset and
    // size untouched.
    color.word = (color.word & ~(255u << 20)) | (3u << 20);
    b.setElement(VD::SlotColor, color);
    EXPECT_EQ(a, b);
    EXPECT_NE(hash_value(a), hash_value(b)) << "the hash covers the whole word";

    EXPECT_NE(a, VD::fromString("vertex<f32,3>|color<i8,4>"));
    EXPECT_NE(a, VD::fromString("vertex<f32,3>|tex_coord<u8,4>"));
    // The stride is 16 on both sides, so it is the missing color slot that makes them differ.
    EXPECT_NE(a, VD::fromString("vertex<f32,3>|padding<u8,4>"));
    // Same elements and stride, but the offsets are swapped round: color at 0 and vertex at 4.
    EXPECT_NE(a, VD::fromString("color<u8,4>|vertex<f32,3>"));
    EXPECT_NE(VD(), VD::Vertex);
    EXPECT_EQ(VD(), VD::fromString(""));
}

TEST(VertexDescription, HashChainsMurmurOverStrideAndSlotWords) {
    VD d = VD::fromString("vertex<f32,3>|color<u8,4>|tex_coord<f32,2>");
    uint32_t expected = 0;
    uint32_t stride = 24;
    // The stride is hashed first with seed 0; each result then seeds the next call, so the order
    // of the slots matters.
    MurmurHash3_x86_32(&stride, 4, 0, &expected);
    for (uint32_t word :
         {0x6030000Cu, 0xFFFFFFFFu, 0x10403004u, 0x60204008u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu})
        MurmurHash3_x86_32(&word, 4, expected, &expected);
    EXPECT_EQ(hash_value(d), expected);
    EXPECT_EQ(hash_value(d), hash_value(VD::fromString("vertex<f32,3>|color<u8,4>|tex_coord<f32,2>")));
    EXPECT_NE(hash_value(d), hash_value(VD::VertexTexCoords));
}

TEST(VertexDescription, RemoveElementClosesTheGap) {
    VD d = VD::fromString("vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>");
    // Before removal the offsets are 0, 12 and 24 with stride 32. Dropping the 12-byte normal
    // moves tex_coord from 24 to 12 and leaves 20.
    d.removeElement(VD::SlotNormal);
    EXPECT_FALSE(d.has(VD::SlotNormal));
    EXPECT_EQ(d.stride, 20u);
    EXPECT_EQ(d.element(VD::SlotTexCoord).offset(), 12u);
    EXPECT_EQ(d.element(VD::SlotVertex).offset(), 0u);
    EXPECT_EQ(d, VD::VertexTexCoords);
    d.removeElement(VD::SlotNormal);  // absent: nothing happens
    EXPECT_EQ(d.stride, 20u);

    VD skinned = VD::fromString("vertex<f32,3>|bone_weights<f32,4>|bone_indices<u8,4>|padding<u8,4>");
    skinned.removeElement(VD::SlotBoneWeights);
    skinned.removeElement(VD::SlotBoneIndices);
    // 12 + 16 + 4 + 4 = 36 bytes, less 16 and 4. The trailing padding has no slot but survives in
    // the stride.
    EXPECT_EQ(skinned.stride, 16u);
    EXPECT_EQ(skinned, VD::fromString("vertex<f32,3>|padding<u8,4>"));
}

TEST(VertexDescription, MatchScoreCountsMissingFirstThenAgreements) {
    VD required = VD::fromString("vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>");
    struct Case {
        const char* mesh;
        uint32_t score;
    } cases[] = {
        {"vertex<f32,3>|normal<f32,3>|tex_coord<f32,2>", 255 * 65536 + 6},
        {"vertex<f32,3>|normal<i16,3>|tex_coord<f32,4>|color<u8,4>", 255 * 65536 + 4},
        {"vertex<f32,3>|tex_coord<f32,2>", 254 * 65536 + 4},
        {"color<u8,4>", 252 * 65536},
        {"", 252 * 65536},
    };
    // The score is (255 - missing slots) * 65536, plus one point for a matching type and one for a
    // matching count in each required slot. In the second case vertex earns 2, normal 1 for its
    // count and tex_coord 1 for its type, giving 4; the extra color changes nothing.
    for (const Case& c : cases) EXPECT_EQ(VD::fromString(c.mesh).matchScore(required), c.score) << c.mesh;
    // Fewer missing always beats more agreements.
    EXPECT_GT(VD::fromString("vertex<i8,1>|normal<i8,1>|tex_coord<i8,1>").matchScore(required),
              VD::fromString("vertex<f32,3>|normal<f32,3>").matchScore(required));
    // With nothing required, nothing can be missing or agree.
    EXPECT_EQ(VD::Vertex.matchScore(VD()), 255u * 65536u);
}

}  // namespace
}  // namespace engine
