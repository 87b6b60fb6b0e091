/*
 * Pins the binary layout of render records, the words packed into them and the depth bias
 * arithmetic. Expected bytes are spelled out with a small chaining builder, and each writer call
 * runs on a fresh batch whose contents are compared with them as hex text. The same batch then
 * goes through RenderStreamWalker, so writer, reader and command names are held to one table. A
 * last pass over the opcodes demands a case for each, so a new command needs a new row. The other
 * tests look at packed words and computed values directly, without a batch.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/renderer/render_batch.h"
#include "engine/renderer/render_stream.h"
#include "engine/resources/vertex_description.h"

namespace engine::renderer {
namespace {

// Expected records spelled out byte by byte, little-endian whatever the host.
struct Bytes {
    // Bytes in stream order. Helpers only append, so a field's offset is the sum of the widths
    // chained before it.
    std::vector<uint8_t> v;
    // Keeps the low 8 bits of x. Returning the object itself lets calls chain, so the order of
    // calls is the order of bytes.
    Bytes& u8(uint32_t x) {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    // Shifting instead of copying memory is what makes the result independent of the host: 0x1234
    // gives 34 12.
    Bytes& u16(uint32_t x) { return u8(x & 0xFF).u8(x >> 8); }
    Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    // The cast keeps the two's complement bits, so -2 becomes fe ff ff ff.
    Bytes& i32(int32_t x) { return u32(static_cast<uint32_t>(x)); }
    // Appends the bit pattern, not a converted number: 1.0f is 0x3f800000 and gives 00 00 80 3f.
    Bytes& f32(float x) { return u32(std::bit_cast<uint32_t>(x)); }
    // The size counts this 4-byte header too, so a record without payload has size 4, as in
    // head(1, 4).
    Bytes& head(uint32_t opcode, uint32_t size) { return u16(opcode).u16(size); }
    // Padding is part of the comparison, so a writer that leaves it uninitialised or filled with
    // old data fails.
    Bytes& pad(int n) {
        for (int i = 0; i < n; ++i) u8(0);
        return *this;
    }
    // Sixteen floats 0, 1, ..., 15 (row order as given).
    Bytes& counting16() {
        for (int i = 0; i < 16; ++i) f32(static_cast<float>(i));
        return *this;
    }
};

// Matches counting16: element i holds i. Since the sixteen values differ, a transposed or shifted
// matrix changes the bytes.
Matrix4 counting() {
    Matrix4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i);
    return m;
}

// Puts a space after every fourth byte, so a failed comparison reads as 32-bit words and the
// offset of a difference can be counted off. The bytes 01 00 04 00 give "01000400 ".
std::string hex(const uint8_t* p, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
        if (i % 4 == 3) out += ' ';
    }
    return out;
}

// One writer call and the exact record it must leave in an empty batch. The name up to its first
// space must equal renderCommandName for the opcode; words after the space tell apart two cases of
// one opcode, such as "TextureUnit default" and "TextureUnit custom".
struct Case {
    const char* name;
    std::function<void(RenderBatch&)> write;
    Bytes expected;
};

TEST(RenderRecords, EachPusherWritesItsRecordByteExact) {
    // The braces zero the whole block, so the fields not set below must come out as the two runs
    // of zeros in the expected record.
    CameraMatricesBlock block{};
    for (int i = 0; i < 16; ++i) block.projection.m[i] = static_cast<float>(i);
    block.viewportSize = {640, 960};
    block.worldUnitsToPixels = {0.5f, 0.25f};
    Bytes matrices;
    // The first matrix ends at byte 68, the zeros at 132 and the viewport size at 140. After 248
    // more zeros the scale starts at 388 and ends at 396, the size in the header.
    matrices.head(0, 396).counting16().pad(64).i32(640).i32(960).pad(248).f32(0.5f).f32(0.25f);

    TextureEnvironment env;
    // Mode is the lowest four bits of the first word, so the default 0x32000111 turns into
    // 0x32000115 in the custom texture unit case.
    env.setField(TextureEnvironment::Mode, 5);
    env.setColor({1, 0, 0, 0.5f});

    VertexDescription layout = VertexDescription::VertexTexCoords;
    // The words are taken from the layout itself, so this record checks where they are placed. How
    // such a word is packed is spelled out in the VertexAttribute case.
    const uint32_t vertexWord = layout.element(VertexDescription::SlotVertex).word;
    const uint32_t texWord = layout.element(VertexDescription::SlotTexCoord).word;
    Bytes vertexRecord;
    // The 4-byte header, 4 bytes of stride and eight slots of 5 bytes make 48. A slot is a
    // presence byte followed by a 32-bit word. Here slots 0 and 3 are filled, with two zeroed
    // slots between them and four after.
    vertexRecord.head(26, 48)
        .i32(static_cast<int32_t>(layout.stride))
        .u8(1)
        .u32(vertexWord)
        .pad(5 * 2)
        .u8(1)
        .u32(texWord)
        .pad(5 * 4);

    // Some lambdas below capture by reference and run only in the loop further down, so this
    // array, block, env and layout have to live until that loop ends.
    const float vec4s[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // Text records count the terminator and pad to a multiple of 4: "pass" needs 5 bytes, rounded
    // up to 8, and with the header the record is 12 long. A texture unit record stays 40 bytes
    // with or without an environment; without one, the flag is 0, the default words are written
    // and the colour part is zero.
    const std::vector<Case> cases = {
        {"Matrices", [&](RenderBatch& b) { b.pushMatrices(block); }, matrices},
        {"BindDefaultFramebuffer", [](RenderBatch& b) { b.pushBindDefaultFramebuffer(); }, Bytes().head(1, 4)},
        {"BindFramebuffer", [](RenderBatch& b) { b.pushBindFramebuffer(0x01020304); },
         Bytes().head(2, 8).u32(0x01020304)},
        {"Clear",
         [](RenderBatch& b) {
             // Each flag stands before its value and is padded to 4 bytes: 4 + (4 + 16) + (4 + 4)
             // + (4 + 4) = 40. The stencil value -2 checks that the sign survives.
             b.pushClear(true, {0.25f, 0.5f, 1, 2}, true, 1.0f, true, -2);
         },
         Bytes().head(3, 40).u8(1).pad(3).f32(0.25f).f32(0.5f).f32(1).f32(2).u8(1).pad(3).f32(1).u8(1).pad(3).i32(-2)},
        {"Viewport", [](RenderBatch& b) { b.pushViewport(1, -2, 640, 960); },
         Bytes().head(4, 20).i32(1).i32(-2).i32(640).i32(960)},
        {"Scissor", [](RenderBatch& b) { b.pushScissor(5, 6, 7, 8); }, Bytes().head(5, 20).i32(5).i32(6).i32(7).i32(8)},
        {"MatrixConvention", [](RenderBatch& b) { b.pushMatrixConvention(1); }, Bytes().head(6, 8).i32(1)},
        {"Color",
         [](RenderBatch& b) {
             b.pushColor({1, 0.5f, 0.25f, 0});
         },
         Bytes().head(7, 20).f32(1).f32(0.5f).f32(0.25f).f32(0)},
        {"DepthState", [](RenderBatch& b) { b.pushDepthState(true, 3); }, Bytes().head(8, 12).u8(1).pad(3).i32(3)},
        {"BlendFunc", [](RenderBatch& b) { b.pushBlendFunc(6, 7); }, Bytes().head(9, 12).i32(6).i32(7)},
        {"LineWidth", [](RenderBatch& b) { b.pushLineWidth(2.5f); }, Bytes().head(10, 8).f32(2.5f)},
        {"LineStipple", [](RenderBatch& b) { b.pushLineStipple(3, 0xF0F0); },
         Bytes().head(11, 12).i32(3).u16(0xF0F0).pad(2)},
        {"PointParameters", [](RenderBatch& b) { b.pushPointParameters(1, 0.5f, 0.25f, 16); },
         Bytes().head(12, 20).f32(1).f32(0.5f).f32(0.25f).f32(16)},
        {"ColorMask", [](RenderBatch& b) { b.pushColorMask(true, false, true, false); },
         Bytes().head(13, 8).u8(1).u8(0).u8(1).u8(0)},
        {"Enable", [](RenderBatch& b) { b.pushEnable(CapabilityFog); }, Bytes().head(14, 8).i32(8)},
        {"Disable", [](RenderBatch& b) { b.pushDisable(CapabilityScissorTest); }, Bytes().head(15, 8).i32(2)},
        {"CullFace", [](RenderBatch& b) { b.pushCullFace(CullFaceBack); }, Bytes().head(16, 8).i32(1)},
        {"BindIndexBuffer", [](RenderBatch& b) { b.pushBindIndexBuffer(9); }, Bytes().head(17, 8).u32(9)},
        {"BindVertexBuffer", [](RenderBatch& b) { b.pushBindVertexBuffer(10); }, Bytes().head(18, 8).u32(10)},
        {"DrawArrays", [](RenderBatch& b) { b.pushDrawArrays(5, 2, 6); }, Bytes().head(19, 16).i32(5).i32(2).i32(6)},
        // Byte 12: 0x25 = triangles with 16-bit indices.
        {"DrawElements", [](RenderBatch& b) { b.pushDrawElements(5, 36, 8, 2); },
         Bytes().head(20, 16).i32(36).u32(8).u8(0x25).pad(3)},
        {"TextureWrap", [](RenderBatch& b) { b.pushTextureWrap(1); }, Bytes().head(21, 8).i32(1)},
        {"TextureFilter", [](RenderBatch& b) { b.pushTextureFilter(5); }, Bytes().head(22, 8).i32(5)},
        {"PushDebugGroup", [](RenderBatch& b) { b.pushDebugGroup("pass"); },
         Bytes().head(23, 12).u8('p').u8('a').u8('s').u8('s').pad(4)},
        {"PopDebugGroup", [](RenderBatch& b) { b.pushPopDebugGroup(); }, Bytes().head(24, 4)},
        {"InsertDebugMarker", [](RenderBatch& b) { b.pushDebugMarker("hi"); },
         Bytes().head(25, 8).u8('h').u8('i').pad(2)},
        {"SetVertexDescription", [&](RenderBatch& b) { b.pushVertexDescription(layout); }, vertexRecord},
        {"TextureUnit default", [](RenderBatch& b) { b.pushTextureUnit(1, nullptr); },
         Bytes().head(27, 40).i32(1).u8(0).pad(3).u32(0x32000111).u32(0x02121230).pad(20)},
        {"TextureUnit custom", [&](RenderBatch& b) { b.pushTextureUnit(0, &env); },
         Bytes()
             .head(27, 40)
             .i32(0)
             .u8(1)
             .pad(3)
             .u32(0x32000115)
             .u32(0x02121230)
             .u8(1)
             .pad(3)
             .f32(1)
             .f32(0)
             .f32(0)
             .f32(0.5f)},
        {"DisableTextureUnit", [](RenderBatch& b) { b.pushDisableTextureUnit(2); }, Bytes().head(28, 8).i32(2)},
        {"DisableTextureUnitsAfter", [](RenderBatch& b) { b.pushDisableTextureUnitsAfter(0); },
         Bytes().head(29, 8).i32(0)},
        {"DisableAllTextureUnits", [](RenderBatch& b) { b.pushDisableAllTextureUnits(); }, Bytes().head(30, 4)},
        {"ResetTextureUnits", [](RenderBatch& b) { b.pushResetTextureUnits(); }, Bytes().head(31, 4)},
        {"BindTexture", [](RenderBatch& b) { b.pushBindTexture(77); }, Bytes().head(32, 8).u32(77)},
        {"BindTextureWithMatrix", [](RenderBatch& b) { b.pushBindTextureWithMatrix(78, counting()); },
         Bytes().head(33, 72).u32(78).counting16()},
        {"Fog",
         [](RenderBatch& b) {
             // One integer, three floats and four colour components after the header: 4 + 4 + 12 +
             // 16 = 36 bytes.
             b.pushFog(2, 0.5f, 1, 100, {0, 0.25f, 0.5f, 1});
         },
         Bytes().head(34, 36).i32(2).f32(0.5f).f32(1).f32(100).f32(0).f32(0.25f).f32(0.5f).f32(1)},
        {"ModelViewMatrix", [](RenderBatch& b) { b.pushModelViewMatrix(counting()); },
         Bytes().head(35, 68).counting16()},
        {"DepthBias", [](RenderBatch& b) { b.pushDepthBias(true, -0.5f); },
         Bytes().head(36, 12).u8(1).pad(3).f32(-0.5f)},
        {"StandardUniform", [](RenderBatch& b) { b.pushStandardUniform(3, 6); }, Bytes().head(37, 12).i32(3).i32(6)},
        {"ActiveTextureUnit", [](RenderBatch& b) { b.pushActiveTextureUnit(4, 1); },
         Bytes().head(38, 12).i32(4).i32(1)},
        {"BindUnitTexture", [](RenderBatch& b) { b.pushBindUnitTexture(5); }, Bytes().head(39, 8).u32(5)},
        {"DisableUnitTexture", [](RenderBatch& b) { b.pushDisableUnitTexture(); }, Bytes().head(40, 4)},
        {"BeginUniformBlock", [](RenderBatch& b) { b.pushBeginUniformBlock(); }, Bytes().head(41, 4)},
        {"EndUniformBlock", [](RenderBatch& b) { b.pushEndUniformBlock(); }, Bytes().head(42, 4)},
        {"ApplyUniform", [](RenderBatch& b) { b.pushApplyUniform(-1); }, Bytes().head(43, 8).i32(-1)},
        {"UniformMatrix", [](RenderBatch& b) { b.pushUniformMatrix(2, counting()); },
         Bytes().head(44, 72).i32(2).counting16()},
        {"UniformIdentityMatrix", [](RenderBatch& b) { b.pushUniformIdentityMatrix(3); }, Bytes().head(45, 8).i32(3)},
        {"UniformSampler", [](RenderBatch& b) { b.pushUniformSampler(4, 2); }, Bytes().head(46, 12).i32(4).i32(2)},
        {"UniformInt", [](RenderBatch& b) { b.pushUniformInt(5, -7); }, Bytes().head(47, 12).i32(5).i32(-7)},
        {"UniformFloat", [](RenderBatch& b) { b.pushUniformFloat(6, 0.5f); }, Bytes().head(48, 12).i32(6).f32(0.5f)},
        {"UniformVec2", [](RenderBatch& b) { b.pushUniformVec2(7, {1, 2}); },
         Bytes().head(49, 16).i32(7).f32(1).f32(2)},
        {"UniformVec3", [](RenderBatch& b) { b.pushUniformVec3(8, {1, 2, 3}); },
         Bytes().head(50, 20).i32(8).f32(1).f32(2).f32(3)},
        {"UniformVec4", [](RenderBatch& b) { b.pushUniformVec4(9, 1, 2, 3, 4); },
         Bytes().head(51, 24).i32(9).f32(1).f32(2).f32(3).f32(4)},
        // Count 2, address 0: 48 bytes with the vectors inline at +16.
        {"UniformVec4Array", [&](RenderBatch& b) { b.pushUniformVec4Array(10, vec4s, 2); },
         Bytes().head(52, 48).i32(10).i32(2).u32(0).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(7).f32(8)},
        {"UniformColor", [](RenderBatch& b) { b.pushUniformColor(11, {1, 0, 0.5f, 1}); },
         Bytes().head(53, 24).i32(11).f32(1).f32(0).f32(0.5f).f32(1)},
        {"VertexAttribute",
         [](RenderBatch& b) { b.pushVertexAttribute(1, VertexAttributeWord::pack(3, 12, 20, 6, true)); },
         Bytes().head(54, 12).i32(1).u8(3).u8(12).u8(20).u8(0x86)},
        {"DisableVertexAttribute", [](RenderBatch& b) { b.pushDisableVertexAttribute(2); }, Bytes().head(55, 8).i32(2)},
        {"UseProgram", [](RenderBatch& b) { b.pushUseProgram(12); }, Bytes().head(56, 8).u32(12)},
    };

    // Indexed by opcode, and filled from what the walker reads back rather than from the table, so
    // a case counts only for the opcode it really wrote.
    std::vector<bool> covered(kRenderCommandCount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new batch per case makes the record start at offset 0 and used() equal to its size.
        RenderBatch batch;
        c.write(batch);
        // A wrong length ends the test here, before the longer comparison of contents.
        ASSERT_EQ(batch.used(), c.expected.v.size());
        EXPECT_EQ(hex(batch.data(), batch.used()), hex(c.expected.v.data(), c.expected.v.size()));
        RenderStreamWalker walker(batch);
        RenderRecord record;
        // The walker checks a record's size against its opcode, so this also proves that the
        // reader accepts what the writer produces. It must succeed before record is read.
        ASSERT_TRUE(walker.next(record)) << walker.error();
        // Without a space, find returns npos and substr keeps the whole name.
        EXPECT_STREQ(renderCommandName(record.opcode),
                     std::string(c.name).substr(0, std::string(c.name).find(' ')).c_str());
        covered[record.opcode] = true;
    }
    // Catches a command that was added without a row in the table.
    for (uint16_t op = 0; op < kRenderCommandCount; ++op) EXPECT_TRUE(covered[op]) << "no case for opcode " << op;
}

// The fifteen defaults are the hex digits of 0x32000111 and then 0x02121230, read from the lowest
// digit up. Fields are thus 4 bits wide, and the second word uses only seven of its eight digits.
TEST(RenderRecords, TextureEnvironmentFieldsAndDefault) {
    const TextureEnvironment env;
    using F = TextureEnvironment;
    // Modulate; combiner modulate on both; sources texture, previous, constant; operands as tabled.
    const int expected[F::FieldCount] = {1, 1, 1, 0, 0, 0, 2, 3, 0, 3, 2, 1, 2, 1, 2};
    for (uint32_t f = 0; f < F::FieldCount; ++f) EXPECT_EQ(env.field(static_cast<F::Field>(f)), expected[f]) << f;

    TextureEnvironment custom;
    // -1 fills all four bits of the last field. The checks show that it reads back with its sign
    // and does not spill into the unused top digit.
    custom.setField(F::Operand2Alpha, -1);
    EXPECT_EQ(custom.field(F::Operand2Alpha), -1) << "fields read as signed";
    EXPECT_EQ(custom.second >> 28, 0u) << "bits 28-31 of the second word stay zero";
    // Four signed bits hold -8 to 7, so 9 (binary 1001) reads back as 9 - 16 = -7.
    custom.setField(F::Src1Rgb, 9);
    EXPECT_EQ(custom.field(F::Src1Rgb), -7);

    // Equality looks at the colour only when both carry one.
    TextureEnvironment a, b;
    // Writing the array directly changes a value without marking the environment as carrying a
    // colour; setColor does both.
    a.color[0] = 1;
    EXPECT_TRUE(a == b);
    // An environment with a colour and one without compare unequal.
    a.setColor({1, 0, 0, 1});
    EXPECT_FALSE(a == b);
    b.setColor({1, 0, 0, 1});
    EXPECT_TRUE(a == b);
}

// The word holds count, stride and offset in its three lowest bytes. The top byte has the type in
// its low bits and the normalized flag in bit 7, so type 6 normalized is 0x86. A stride byte of
// 200 reads as 200 - 256 = -56, so strides above 127 do not survive.
TEST(RenderRecords, VertexAttributeWord) {
    const auto w = VertexAttributeWord::unpack(VertexAttributeWord::pack(3, 12, 20, 6, true));
    EXPECT_EQ(w.count, 3);
    EXPECT_EQ(w.stride, 12);
    EXPECT_EQ(w.offset, 20u);
    EXPECT_EQ(w.type, 6u);
    EXPECT_TRUE(w.normalized);
    EXPECT_EQ(VertexAttributeWord::unpack(200u << 8).stride, -56) << "stride is a signed byte";
}

// Absent slots keep their place with flag and word both zero, so the slot index alone gives the
// position: slot 3 has its flag at byte 15 of slots and its word at bytes 16 to 19.
TEST(RenderRecords, VertexDescriptionWithoutSecondTexCoordsLeavesItsSlotAbsent) {
    const auto r = render_records::makeSetVertexDescription(VertexDescription::VertexTexCoords);
    EXPECT_EQ(r.slots[5 * VertexDescription::SlotTexCoord], 1);
    for (uint32_t slot : {VertexDescription::SlotTexCoord2, VertexDescription::SlotNormal}) {
        EXPECT_EQ(r.slots[5 * slot], 0) << slot;
        uint32_t word;
        // With 5-byte slots the word is mostly unaligned, so it is copied out instead of being
        // read through a cast pointer.
        std::memcpy(&word, r.slots + 5 * slot + 1, 4);
        EXPECT_EQ(word, 0u);
    }
}

// Whatever the inputs, the term is finite and its magnitude is at least kMinDepthBias. The sign
// follows the bias when the quotient is unusable, and a bias of 0 counts as positive.
TEST(RenderRecords, DepthBiasTermNeverDividesByZero) {
    struct Case {
        float z, bias, expected;
    };
    // The denominator vanishes when z is 0 and also when z + b is 0, as for z = -1 and b = 1. For
    // z = -1e6 and b = -1e-3 the quotient is about -1e-15, too small to keep.
    const Case cases[] = {
        // d = b / (z (z + b)) = 1 / (-10 * -9)
        {-10, 1, 1.0f / 90.0f},
        {-10, -1, -1.0f / 110.0f},
        // A bias of 0 gives d = 0 and the smallest magnitude.
        {-10, 0, kMinDepthBias},
        // Tiny results take the smallest magnitude with their sign.
        {-1e6f, -1e-3f, -kMinDepthBias},
        // At the eye plane the denominator is 0.
        {0, 1, kMinDepthBias},
        {0, 0, kMinDepthBias},
        {-1, 1, kMinDepthBias},
        {0, -1, -kMinDepthBias},
    };
    for (const Case& c : cases) {
        const float t = depthBiasTerm(c.z, c.bias);
        // Reports an infinity or NaN as such, apart from a merely wrong value.
        EXPECT_TRUE(std::isfinite(t));
        EXPECT_FLOAT_EQ(t, c.expected) << "z=" << c.z << " bias=" << c.bias;
    }
}

}  // namespace
}  // namespace engine::renderer
