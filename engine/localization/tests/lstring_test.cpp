#include "engine/localization/lstring.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/testing/log_capture.h"
#include "engine/localization/testing/references.h"
#include "engine/localization/tests/localization_fixture.h"

namespace engine::localization {
namespace {

using testing::flat;
using testing::structure;

struct ParseRow {
    const char* input;
    std::vector<std::pair<uint32_t, const char*>> arguments;
    const char* nodes;
    const char* flattened;
};

TEST(LStringParse, ParseAndFlatten) {
    const ParseRow rows[] = {
        {"", {}, "", ""},
        {"100%", {}, "T[100%]", "100%"},
        {"%", {}, "T[%]", "%"},
        {"%a 5%", {}, "T[%a 5%]", "%a 5%"},
        {"Score: %1", {}, "T[Score: ] A1", "Score: "},
        {"Score: %1", {{1, "42"}}, "T[Score: ] A1", "Score: 42"},
        {"%1%2", {{1, "a"}, {2, "b"}}, "A1 T[] A2", "ab"},
        {"%1%2", {{2, "b"}}, "A1 T[] A2", "b"},
        // A backslash before '%' is a literal percent sign; anywhere else it stays.
        {"\\%1", {{1, "x"}}, "T[%1]", "%1"},
        {"a\\b", {}, "T[a\\b]", "a\\b"},
        {"a\\1 \\\\%1", {{1, "x"}}, "T[a\\1 \\%1]", "a\\1 \\%1"},
        {"\\%1 is %1", {{1, "x"}}, "T[%1 is ] A1", "%1 is x"},
        {"50%%1", {{1, "x"}}, "T[50%] A1", "50%x"},
        {"%12x", {{12, "N"}}, "A12 T[x]", "Nx"},
        {"%12x", {{1, "N"}}, "A12 T[x]", "x"},
        {"%007", {{7, "s"}}, "A7", "s"},
        {"%0", {{0, "zero"}}, "A0", "zero"},
        {"%1 and %1", {{1, "x"}}, "A1 T[ and ] A1", "x and "},
        {"<%2|%1>", {{1, "one"}, {2, "two"}}, "T[<] A2 T[|] A1 T[>]", "<two|one>"},
        {"x%1y", {{1, "\xC3\xA9"}}, "T[x] A1 T[y]", "x\xC3\xA9y"},
        // Too large for 32 bits: saturated, so argument 0 (what a wrap would give) stays empty.
        {"%4294967296", {{0, "zero"}}, "A4294967295", ""},
        {"[%99999999999999999999]", {{0, "zero"}, {1, "one"}}, "T[[] A4294967295 T[]]", "[]"},
        {"%4294967295", {{4294967295u, "max"}}, "A4294967295", "max"},
    };
    for (const ParseRow& row : rows) {
        lstring text(row.input);
        EXPECT_EQ(structure(text), row.nodes) << row.input;
        for (const auto& [index, value] : row.arguments) text.arg(index, value);
        EXPECT_EQ(flat(text), row.flattened) << row.input;
        EXPECT_FALSE(text.invalid) << row.input;
    }
}

TEST(LStringParse, ArgumentsReplaceAndIgnoreMissingNumbers) {
    lstring text("a%1b");
    text.arg(1, "x").arg(1, "y").arg(2, "never");
    EXPECT_EQ(flat(text), "ayb");
    EXPECT_EQ(structure(text), "T[a] A1 T[b]");
    EXPECT_FALSE(text.findArgument(2));
    ASSERT_TRUE(text.findArgument(1));
    EXPECT_EQ(text.findArgument(1)->index, 1u);
    // Flattening appends.
    CodePointBuffer out{'>'};
    text.appendTo(out);
    EXPECT_EQ(testing::encodeUtf8(out), ">ayb");
}

TEST(LStringCopy, ConstructionClonesArgumentsAssignmentSharesThem) {
    lstring source("Hi %1!");
    lstring copy(source);
    EXPECT_EQ(copy.nodes[0], source.nodes[0]) << "text nodes are shared";
    EXPECT_NE(copy.nodes[1], source.nodes[1]) << "argument nodes are cloned";
    copy.arg(1, "copy");
    EXPECT_EQ(flat(copy), "Hi copy!");
    EXPECT_EQ(flat(source), "Hi !");

    lstring assigned;
    assigned = source;
    assigned.arg(1, "both");
    EXPECT_EQ(flat(assigned), "Hi both!");
    EXPECT_EQ(flat(source), "Hi both!");

    // A filled argument is cloned with its value, which later fills do not reach.
    lstring second(source);
    source.arg(1, "later");
    EXPECT_EQ(flat(second), "Hi both!");

    source.invalid = true;
    EXPECT_TRUE(lstring(source).invalid);
    lstring assignedInvalid;
    assignedInvalid = source;
    EXPECT_TRUE(assignedInvalid.invalid);
}

TEST(LStringCopy, NestedStringKeepsItsArgumentsAsCopiedIn) {
    lstring inner("(%1)");
    inner.arg(1, "a");
    lstring outer("x %1 y");
    outer.arg(1, inner);
    inner.arg(1, "b");
    EXPECT_EQ(flat(outer), "x (a) y");
    EXPECT_EQ(flat(inner), "(b)");
    ASSERT_TRUE(outer.findArgument(1));
    EXPECT_TRUE(LStringNode::exactCast(outer.findArgument(1)->getValue().get()));

    // A copy of the outer string clones the nested one too.
    lstring copy(outer);
    outer.arg(1, "plain");
    EXPECT_EQ(flat(copy), "x (a) y");
    EXPECT_EQ(flat(outer), "x plain y");

    // A string nested into itself holds a copy taken before the fill.
    lstring self("<%1>");
    self.arg(1, self);
    EXPECT_EQ(flat(self), "<<>>");
}

// A string's size is read from its nodes when it is asked for, so a fill through a
// placeholder two strings share by assignment counts in both, and a refused fill
// leaves the string as it was, with one line saying why.
TEST(DeepNestingOfLstringSizes, SizesFollowSharedPlaceholdersAndRefusalsChangeNothing) {
    engine::testing::LogCapture log;
    lstring filled("%1");
    lstring shared;
    shared = filled;
    filled.arg(1, std::string(lstring::kMaxCharacters, 'x'));
    EXPECT_EQ(shared.size().characters, lstring::kMaxCharacters);
    EXPECT_EQ(shared.size().parts, 2u);

    lstring outer("<%1>");
    outer.arg(1, "kept");
    const char* refusal = nullptr;
    outer.arg(1, shared, &refusal);
    EXPECT_STREQ(refusal, "lstrings format to at most 1048576 characters");
    EXPECT_EQ(flat(outer), "<kept>");
    EXPECT_TRUE(log.contains("lstring::arg - refused: lstrings format to at most 1048576 characters")) << log.joined();

    // The same string without the two brackets fits exactly.
    lstring bare("%1");
    bare.arg(1, shared, &refusal);
    EXPECT_EQ(refusal, nullptr);
    EXPECT_EQ(bare.size().characters, lstring::kMaxCharacters);
    EXPECT_EQ(bare.size().levels, 1u);
    // A copy holds what its source holds.
    EXPECT_EQ(lstring(bare).size().parts, bare.size().parts);
}

struct Utf8Row {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> decoded;
    size_t consumed;
};

TEST(LStringUtf8, StrictDecodingStopsBeforeTheFirstBadSequence) {
    const Utf8Row rows[] = {
        {"ascii", "ab", {'a', 'b'}, 2},
        {"NUL is a code point", std::string("a\0b", 3), {'a', 0, 'b'}, 3},
        {"two bytes", "\xC3\xA9", {0xE9}, 2},
        {"three bytes", "\xE2\x82\xAC", {0x20AC}, 3},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}, 4},
        {"last before surrogates", "\xED\x9F\xBF", {0xD7FF}, 3},
        {"first after surrogates", "\xEE\x80\x80", {0xE000}, 3},
        {"largest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}, 4},
        {"0xFF",
         "ab\xFF"
         "cd",
         {'a', 'b'},
         2},
        {"truncated two bytes", "a\xC3", {'a'}, 1},
        {"truncated three bytes", "a\xE2\x82", {'a'}, 1},
        {"truncated four bytes", "a\xF0\x9F\x98", {'a'}, 1},
        {"overlong C0 80", "a\xC0\x80z", {'a'}, 1},
        {"overlong C1 BF", "a\xC1\xBFz", {'a'}, 1},
        {"overlong three bytes", "a\xE0\x9F\xBFz", {'a'}, 1},
        {"overlong four bytes", "a\xF0\x8F\xBF\xBFz", {'a'}, 1},
        {"surrogate ED A0 80", "a\xED\xA0\x80z", {'a'}, 1},
        {"above U+10FFFF: F4 90", "a\xF4\x90\x80\x80z", {'a'}, 1},
        {"lead F5", "a\xF5\x80\x80\x80z", {'a'}, 1},
        {"five-byte lead", "a\xF8\x88\x80\x80\x80z", {'a'}, 1},
        {"six-byte lead", "a\xFC\x84\x80\x80\x80\x80z", {'a'}, 1},
        {"stray continuation", "a\x80z", {'a'}, 1},
        {"bad trailing byte", "a\xC3(z", {'a'}, 1},
        {"bad third byte", "a\xE2\x82(z", {'a'}, 1},
        {"ASCII after lead ED", "a\xED-\x80z", {'a'}, 1},
        {"ASCII after lead F4", "a\xF4-\x90\x80z", {'a'}, 1},
        {"good then bad", "\xC3\xA9\xC3", {0xE9}, 2},
    };
    for (const Utf8Row& row : rows) {
        CodePointBuffer out;
        EXPECT_EQ(decodeUtf8(row.bytes, out), row.consumed) << row.name;
        EXPECT_EQ(out, row.decoded) << row.name;
        // The UTF-8 form of lstring and of arg cut at the same place.
        EXPECT_EQ(flat(lstring(row.bytes)), testing::encodeUtf8(row.decoded)) << row.name;
        EXPECT_EQ(flat(lstring("%1").arg(1, row.bytes)), testing::encodeUtf8(row.decoded)) << row.name;
    }
}

TEST(LStringUtf8, IllFormedTextIsLoggedWithOffsetAndHead) {
    engine::testing::LogCapture log;
    lstring text(
        "ab\xFF"
        "cd");
    EXPECT_TRUE(
        log.contains("lstring - ill-formed UTF-8 at byte 2 of 5, the rest is dropped; the text begins "
                     "'ab\\xFFcd'"))
        << log.joined();
    log.clear();
    lstring fine("caf\xC3\xA9");
    EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST(LStringKey, FromKeyReadsTheDatabaseAndAMissingKeyIsEmpty) {
    testing::mountStrings(Dedaro::French, Dedaro::France);
    lstring score = lstring::fromKey("score");
    EXPECT_EQ(structure(score), "T[R\xC3\xA9sultat : ] A1");
    score.arg(1, "7");
    EXPECT_EQ(flat(score), "R\xC3\xA9sultat : 7");
    // The main language misses it: the fallback language has it.
    EXPECT_EQ(flat(lstring::fromKey("only_english")), "Only in English");
    // The table's text is parsed like any other: an escaped placeholder is text.
    EXPECT_EQ(structure(lstring::fromKey("percent")), "T[100%1 s\xC3\xBBr]");

    for (const char* key : {"missing", "", static_cast<const char*>(nullptr)}) {
        lstring missing = lstring::fromKey(key);
        EXPECT_TRUE(missing.nodes.empty()) << (key ? key : "null");
        EXPECT_FALSE(missing.invalid) << (key ? key : "null");
        EXPECT_EQ(flat(missing), "");
    }
}

TEST(LStringKey, FromKeyBeforeAnyDatabaseIsEmpty) {
    lstring text = lstring::fromKey("score");
    EXPECT_TRUE(text.nodes.empty());
    EXPECT_FALSE(text.invalid);
}

TEST(LStringCharacters, EachByteIsItsLatin1CodePoint) {
    const std::string bytes("A\x7F\x80\xE9\xFF %1", 8);
    lstring text = lstring::fromCharacters(bytes);
    EXPECT_EQ(structure(text), "T[A\x7F\xC2\x80\xC3\xA9\xC3\xBF ] A1");
    text.arg(1, "x");
    CodePointBuffer out;
    text.appendTo(out);
    EXPECT_EQ(out, (CodePointBuffer{'A', 0x7F, 0x80, 0xE9, 0xFF, ' ', 'x'}));
    // No decoding: a UTF-8 pair stays two code points.
    EXPECT_EQ(flat(lstring::fromCharacters("\xC3\xA9")), "\xC3\x83\xC2\xA9");
}

}  // namespace
}  // namespace engine::localization

namespace engine::localization {
namespace {

using testing::flat;
using testing::structure;

// Templates made again are served from the remembered parse: they must parse as a
// first one does, and each string must fill its own placeholders.
TEST(NumberTextFast, RememberedTemplatesParseAsNewAndFillTheirOwnPlaceholders) {
    const char* const templates[] = {"Score: %1", "%1%2", "\\%1 is %1", "<%2|%1>", "100%", "x%1y", "%007", ""};
    for (const char* input : templates) {
        // The character form parses without remembering: the reference.
        const std::string shape = structure(lstring::fromCharacters(input));
        lstring first(input);
        EXPECT_EQ(structure(first), shape) << input;
        first.arg(1, "one").arg(2, "two").arg(7, "seven");
        const std::string firstText = flat(first);
        for (int round = 0; round < 3; ++round) {
            lstring again(input);
            EXPECT_EQ(structure(again), shape) << input;
            again.arg(1, "1").arg(2, "2").arg(7, "7");
            EXPECT_EQ(flat(first), firstText) << input << ": another string's fill leaked into the first";
        }
    }
    lstring a("Time: %1");
    lstring b("Time: %1");
    ASSERT_EQ(a.nodes.size(), 2u);
    EXPECT_EQ(a.nodes[0], b.nodes[0]) << "the remembered text node is shared";
    EXPECT_NE(a.nodes[1], b.nodes[1]) << "placeholders are each string's own";
    a.arg(1, NumberArgument(int32_t{5}));
    EXPECT_EQ(flat(a), "Time: 5");
    EXPECT_EQ(flat(b), "Time: ");
}

TEST(NumberTextFast, ManyTemplatesStayCorrectWhenSlotsAreReused) {
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 200; ++i) {
            const std::string input = "t" + std::to_string(i) + ": %1 of %2";
            lstring text(input);
            text.arg(2, NumberArgument(int32_t{i})).arg(1, "n");
            ASSERT_EQ(flat(text), "t" + std::to_string(i) + ": n of " + std::to_string(i)) << round;
        }
    }
}

// A remembered template is found by its length and a few of its bytes: templates
// that agree in those and differ in any other byte share a slot, and each must still
// read as itself (the comparison covers every byte, also across its eight-byte steps).
TEST(NumberTextFast, TemplatesSharingASlotAreToldApartByEveryByte) {
    for (size_t length = 1; length <= 26; ++length) {
        std::string base;
        for (size_t i = 0; i < length; ++i) base += static_cast<char>('a' + i % 26);
        base[length / 2] = '%';
        for (size_t at = 0; at < length; ++at) {
            std::string variant = base;
            variant[at] = variant[at] == 'Z' ? 'Y' : 'Z';
            for (const std::string& input : {base, variant, base, variant}) {
                lstring text(input);
                ASSERT_EQ(flat(text), input) << "length " << length << ", differing at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace engine::localization
