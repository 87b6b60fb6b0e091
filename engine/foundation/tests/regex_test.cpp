#include "engine/foundation/regex.h"

#include <gtest/gtest.h>

// g++ 12 reports a false "maybe uninitialized" inside <regex>'s own std::function use when it
// inlines the reference engine used below.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using engine::Regex;

enum class Mode { Match, Search };

struct Group {
    int index;
    // nullptr: the group did not take part.
    const char* text;
};

struct Row {
    const char* pattern;
    std::string text;
    Mode mode;
    bool expected;
    std::vector<Group> groups;
    // Search only: where the match begins, -1 when not checked.
    int at = -1;
};

std::string describe(const Row& row) {
    const char* mode = row.mode == Mode::Match ? "match" : "search";
    return std::string(mode) + " /" + row.pattern + "/ in \"" + row.text + "\"";
}

// Runs one row through the C interface and through the wrapper; both must agree with the row.
void checkRow(const Row& row) {
    SCOPED_TRACE(describe(row));
    const char* error = nullptr;
    TRex* exp = trex_compile(row.pattern, &error);
    ASSERT_NE(exp, nullptr) << error;

    const char* text = row.text.c_str();
    bool found;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (row.mode == Mode::Match) {
        found = trex_match(exp, text);
    } else {
        found = trex_search(exp, text, &begin, &end);
    }
    EXPECT_EQ(found, row.expected);
    if (found) {
        if (row.mode == Mode::Search && row.at >= 0) {
            EXPECT_EQ(begin - text, row.at);
        }
        for (const Group& g : row.groups) {
            TRexMatch m{nullptr, -1};
            ASSERT_TRUE(trex_getsubexp(exp, g.index, &m)) << "group " << g.index;
            if (g.text == nullptr) {
                EXPECT_EQ(m.begin, nullptr) << "group " << g.index;
                EXPECT_EQ(m.len, 0) << "group " << g.index;
            } else {
                ASSERT_NE(m.begin, nullptr) << "group " << g.index;
                EXPECT_EQ(std::string(m.begin, static_cast<size_t>(m.len)), g.text) << "group " << g.index;
                EXPECT_GE(m.begin, text);
                EXPECT_LE(m.begin + m.len, text + row.text.size());
            }
        }
        if (row.mode == Mode::Search) {
            TRexMatch whole{nullptr, 0};
            ASSERT_TRUE(trex_getsubexp(exp, 0, &whole));
            EXPECT_EQ(whole.begin, begin);
            EXPECT_EQ(whole.begin + whole.len, end);
        }
    }
    trex_free(exp);

    Regex re(row.pattern);
    ASSERT_TRUE(re.isValid());
    size_t at = 0;
    size_t length = 0;
    const bool wrapped = row.mode == Mode::Match ? re.match(row.text) : re.search(row.text, &at, &length);
    EXPECT_EQ(wrapped, row.expected);
    if (wrapped) {
        if (row.mode == Mode::Search) {
            EXPECT_EQ(re.group(0), std::string_view(row.text).substr(at, length));
        }
        for (const Group& g : row.groups) {
            EXPECT_EQ(re.group(g.index), g.text ? g.text : "") << "group " << g.index;
        }
    }
}

TEST(RegexSyntax, TableOfPatterns) {
    const Mode M = Mode::Match;
    const Mode S = Mode::Search;
    const std::vector<Row> rows = {
        // Literals and escapes.
        {"abc", "abc", M, true, {{0, "abc"}}},
        {"abc", "abd", M, false, {}},
        {"abc", "xxabcxx", S, true, {{0, "abc"}}, 2},
        {"a.c", "abc", M, true, {}},
        {"a.c", "ac", M, false, {}},
        {"\\n\\t\\r\\f\\v", "\n\t\r\f\v", M, true, {}},
        {"a\\.b", "a.b", M, true, {}},
        {"a\\.b", "axb", M, false, {}},
        {"\\*\\+\\?\\(\\)\\[\\{\\|\\\\\\$\\^", "*+?()[{|\\$^", M, true, {}},
        {"\\q\\L\\U", "qLU", M, true, {}},
        {"a^b", "a^b", M, true, {}},
        // Alternation nests to the right and groups collect branches.
        {"cat|dog", "dog", M, true, {}},
        {"a|b|c", "c", M, true, {{0, "c"}}},
        {"(a|b|c)d", "bd", M, true, {{1, "b"}}},
        {"x(?:ab|cd)y", "xcdy", M, true, {{0, "xcdy"}}},
        // Anchors.
        {"^ab", "abab", S, true, {{0, "ab"}}, 0},
        {"^b", "ab", S, false, {}},
        {"b$", "abab", S, true, {{0, "b"}}, 3},
        {"^$", "", M, true, {}},
        {"^", "", M, true, {}},
        {"x|^y", "ay", S, false, {}},
        {"x|^y", "yx", S, true, {{0, "y"}}, 0},
        // Groups are numbered by their opening parenthesis.
        {"(a)(b(c))", "abc", M, true, {{1, "a"}, {2, "bc"}, {3, "c"}}},
        {"((a)(b))(c)", "abc", M, true, {{1, "ab"}, {2, "a"}, {3, "b"}, {4, "c"}}},
        {"(a)|(b)", "b", M, true, {{1, nullptr}, {2, "b"}}},
        {"(a)|(b)", "a", M, true, {{1, "a"}, {2, nullptr}}},
        // Sets.
        {"[abc]+", "cab", M, true, {}},
        {"[^abc]", "d", M, true, {}},
        {"[^abc]", "a", M, false, {}},
        {"[a-c]+", "abcb", M, true, {}},
        {"[a-c]", "d", M, false, {}},
        {"[-a]+", "-a-", M, true, {}},
        {"[a-c-e]+", "a-e", M, true, {}},
        {"[a-c-e]", "d", M, false, {}},
        {"[\\d_]+", "1_2", M, true, {}},
        {"[\\b\\B]+", "bB", M, true, {}},
        {"[\\]]", "]", M, true, {}},
        {"[\\t-\\r]+", "\t\n\v\f\r", M, true, {}},
        {"[a\\-z]+", "-az", M, true, {}},
        {"[a\\-z]", "b", M, false, {}},
        {"[a-\\d]+", "abcd", M, true, {}},
        // Predefined classes.
        {"\\d+", "0123456789", M, true, {}},
        {"\\d", "a", M, false, {}},
        {"\\D\\S\\W", "ab!", M, true, {}},
        {"\\w+", "a_Z9", M, true, {}},
        {"\\w", "-", M, false, {}},
        {"\\s+", " \t\n\r\f\v", M, true, {}},
        {"\\a+\\A", "abC1", M, true, {}},
        {"\\x+\\X", "09afAFg", M, true, {}},
        {"\\l\\u", "aB", M, true, {}},
        {"\\l", "B", M, false, {}},
        {"\\u", "b", M, false, {}},
        {"\\p\\P", ".a", M, true, {}},
        {"\\c\\C",
         "\x01"
         "a",
         M,
         true,
         {}},
        // Repetition counts.
        {"ab*c", "ac", M, true, {}},
        {"ab*c", "abbbc", M, true, {}},
        {"ab+c", "ac", M, false, {}},
        {"ab+c", "abc", M, true, {}},
        {"ab?c", "ac", M, true, {}},
        {"ab?c", "abbc", M, false, {}},
        {"a{2,3}", "a", M, false, {}},
        {"a{2,3}", "aa", M, true, {}},
        {"a{2,3}", "aaa", M, true, {}},
        {"a{2,3}", "aaaa", M, false, {}},
        {"a{2}", "aa", M, true, {}},
        {"a{2}", "aaa", M, false, {}},
        {"a{2,}", "aaaaa", M, true, {}},
        {"a{2,}", "a", M, false, {}},
        {"a{0}b", "b", M, true, {}},
        {"x{2}y", "xxxy", S, true, {{0, "xxy"}}, 1},
        // Counts keep their low 16 bits: 65537 is 1.
        {"a{65537}", "a", M, true, {}},
        // A minimum above the maximum can never be met.
        {"a{3,2}", "aa", M, false, {}},
        {"a{3,2}", "aaa", M, false, {}},
        // A repetition stops at the first count from which what follows can match, and is
        // never revisited.
        {"a*a", "aaa", M, false, {}},
        {"a*a", "aaa", S, true, {{0, "aa"}}, 0},
        {".*\\.png", "a.b.png", M, false, {}},
        {".*\\.png", "ab.png", M, true, {}},
        {"a+b+", "aabb", M, true, {}},
        // A completed alternative is never revisited either.
        {"(a|ab)c", "abc", M, false, {}},
        {"(ab|a)c", "abc", M, true, {{1, "ab"}}},
        // Repeated groups report their first pass.
        {"(a|b)*c", "bac", M, true, {{1, "b"}}},
        {"(a*)*b", "aab", M, true, {{1, "aa"}}},
        {"(a*)*b", "aac", M, false, {}},
        // The empty text: whole matches can succeed, searches never do.
        {"x*", "", M, true, {{0, ""}}},
        {"x*", "", S, false, {}},
        {"^", "", S, false, {}},
        {"$", "abc", S, false, {}},
        {"a.", "a", S, false, {}},
        {"a.", "xab", S, true, {{0, "ab"}}, 1},
        // Word boundaries are decided by white space.
        {"\\bfoo", "foo bar", S, true, {{0, "foo"}}, 0},
        {"o\\b", "foo bar", S, true, {{0, "o"}}, 2},
        {"\\Ba", "ba a", S, true, {{0, "a"}}, 1},
        {"a\\b", "a", M, true, {}},
        {"\\b-\\b", "-", M, true, {}},
        {"a\\B", "a", M, false, {}},
        // Uses elsewhere in the engine.
        {"\\.([^.]+)$", "a.b.c", S, true, {{0, ".c"}, {1, "c"}}, 3},
        {"\\.([^.]+)$", "abc", S, false, {}},
        {"\\.([^.]+)$", "archive.old/readme", S, true, {{1, "old/readme"}}},
        {"\\.([^.]+)$", "dir/name.", S, false, {}},
        {"^\\s*#version\\s+\\d+", "  \n#version 100\nvoid main", S, true, {{0, "  \n#version 100"}}, 0},
        {"^\\s*#version\\s+\\d+", "// x\n#version 100", S, false, {}},
        {"^texture://ui/.*\\.png$", "texture://ui/buttons/ok.png", M, true, {}},
        {"^texture://ui/.*\\.png$", "texture://game/ok.png", M, false, {}},
    };
    for (const Row& row : rows) checkRow(row);
}

// Captures whose naive bookkeeping would report a group that took part as absent, or keep a
// group from an alternative that was abandoned.
TEST(RegexGroups, ReportExactlyTheGroupsThatTookPart) {
    const Mode M = Mode::Match;
    const std::vector<Row> rows = {
        // The first alternative entered a group and failed; the second's groups still count.
        {"(a)(b)|(c)", "c", M, true, {{1, nullptr}, {2, nullptr}, {3, "c"}}},
        // An optional part skipped before reaching its group.
        {"(?:x(a))?(b)", "b", M, true, {{1, nullptr}, {2, "b"}}},
        // The repetition tries the group ahead of time at each step; the real match records it.
        {"a*(b)", "aab", M, true, {{1, "b"}}},
        {"\\d+(x)", "12x", M, true, {{1, "x"}}},
        // A group matched inside an abandoned alternative is cleared.
        {"(a)x|ab", "ab", M, true, {{1, nullptr}}},
        {"((a)x)|ab", "ab", M, true, {{1, nullptr}, {2, nullptr}}},
        // A repetition that fails as a whole leaves nothing behind.
        {"(?:(a)b){2}|ab", "ab", M, true, {{1, nullptr}}},
    };
    for (const Row& row : rows) checkRow(row);
}

TEST(RegexGroups, RepeatedGroupKeepsItsFirstPass) {
    Regex re("(a)+");
    const std::string text = "aaa";
    ASSERT_TRUE(re.match(text));
    EXPECT_EQ(re.group(1).data(), text.data());
    EXPECT_EQ(re.group(1).size(), 1u);
}

TEST(RegexGroups, FailedMatchLeavesNoGroups) {
    Regex re("(a)(b)");
    ASSERT_TRUE(re.match("ab"));
    EXPECT_EQ(re.group(1), "a");
    // Gets as far as group 1, then fails.
    EXPECT_FALSE(re.match("ac"));
    for (int i = 0; i < re.groupCount(); ++i) EXPECT_TRUE(re.group(i).empty()) << i;
    EXPECT_FALSE(re.search("xaxa"));
    for (int i = 0; i < re.groupCount(); ++i) EXPECT_TRUE(re.group(i).empty()) << i;
}

TEST(RegexGroups, StaleGroupsDoNotCarryOverBetweenSearchStarts) {
    // The first start position enters group 1 and then fails; the match found later does not
    // involve group 1 at all.
    TRex* exp = trex_compile("(a)b|c", nullptr);
    ASSERT_NE(exp, nullptr);
    const char* text = "axc";
    const char* begin = nullptr;
    ASSERT_TRUE(trex_search(exp, text, &begin, nullptr));
    EXPECT_EQ(begin, text + 2);
    TRexMatch m{text, 7};
    ASSERT_TRUE(trex_getsubexp(exp, 1, &m));
    EXPECT_EQ(m.begin, nullptr);
    EXPECT_EQ(m.len, 0);
    trex_free(exp);
}

TEST(RegexWordBoundary, BoundaryLiesBetweenSpaceAndNonSpace) {
    // The boundary before a later word is found, and none is seen inside a word.
    Regex bar("\\bbar");
    size_t at = 0;
    ASSERT_TRUE(bar.search("foo bar", &at));
    EXPECT_EQ(at, 4u);
    EXPECT_FALSE(Regex("fo\\bo").search("foo bar"));
    EXPECT_TRUE(Regex("foo\\b bar").match("foo bar"));
    // Word characters play no part: "-" and "." are words here.
    EXPECT_FALSE(Regex("a\\b").search("a. b"));
    // An empty text has no word and so no boundary.
    EXPECT_FALSE(Regex("\\b").match(""));
    EXPECT_TRUE(Regex("\\B").match(""));
}

struct ErrorRow {
    std::string pattern;
    const char* error;
};

TEST(RegexErrors, BadPatternsReportTheirError) {
    const std::vector<ErrorRow> rows = {
        {"[z-a]", "invalid range"},
        {"[a-\\t]", "invalid range"},
        {"[a-]", "unfinished range"},
        {"[\\d-]", "unfinished range"},
        {"[ab", "letter expected"},
        {"[a-", "letter expected"},
        {"[a-\\", "letter expected"},
        {"[a-\x01]", "letter expected"},
        {"[", "letter expected"},
        {"[]", "empty class"},
        {"[^]", "empty class"},
        {"[\\d-z]", "cannot use character classes in ranges"},
        {"[\\W-z]", "cannot use character classes in ranges"},
        {"a{", "number expected"},
        {"a{x}", "number expected"},
        {"a{,2}", "number expected"},
        {"a{2x}", ", or } expected"},
        {"a{2", ", or } expected"},
        {"a{1234567890}", "overflow in numeric constant"},
        {"a{1,12345678901}", "overflow in numeric constant"},
        {"a{2,", "expected paren"},
        {"a{2,3", "expected paren"},
        {"a{2,3x}", "expected paren"},
        {"(ab", "expected paren"},
        {"(?ab)", "expected paren"},
        {"(?", "expected paren"},
        {"(a|b", "expected paren"},
        // A ")" where an atom is due is a literal, so the group is never closed.
        {"()", "expected paren"},
        {"a**", "unexpected character"},
        {"a+*", "unexpected character"},
        {"a)", "unexpected character"},
        {"^*", "unexpected character"},
        {"", "letter expected"},
        {"a|", "letter expected"},
        {"a\x01", "letter expected"},
        {"\x7f", "letter expected"},
        {"\xc3\xa9", "letter expected"},
        // A trailing backslash has nothing to escape.
        {"a\\", "letter expected"},
        {"[a\\", "letter expected"},
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE("/" + row.pattern + "/");
        const char* error = nullptr;
        TRex* exp = trex_compile(row.pattern.c_str(), &error);
        EXPECT_EQ(exp, nullptr);
        trex_free(exp);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, row.error);

        Regex re(row.pattern);
        EXPECT_FALSE(re.isValid());
        EXPECT_STREQ(re.error(), row.error);
        EXPECT_FALSE(re.match("a"));
        EXPECT_FALSE(re.search("a"));
        EXPECT_EQ(re.groupCount(), 0);
        EXPECT_TRUE(re.group(0).empty());
    }
}

TEST(RegexErrors, ErrorPointerIsOptional) {
    EXPECT_EQ(trex_compile("[", nullptr), nullptr);
    EXPECT_EQ(trex_compile(nullptr, nullptr), nullptr);
}

TEST(RegexErrors, EmbeddedNulIsAnUnprintableLetter) {
    Regex re(std::string("a\0b", 3));
    EXPECT_FALSE(re.isValid());
    EXPECT_STREQ(re.error(), "letter expected");
    // Escaped, it is an ordinary character.
    Regex escaped(std::string("a\\\0b", 4));
    ASSERT_TRUE(escaped.isValid());
    EXPECT_TRUE(escaped.match(std::string("a\0b", 3)));
}

TEST(RegexErrors, LargestCountsStillCompile) {
    EXPECT_TRUE(Regex("a{123456789}").isValid());
    EXPECT_TRUE(Regex("a{0,65535}").isValid());
    // 65535 as a maximum means unbounded.
    EXPECT_TRUE(Regex("a{2,65535}").match(std::string(65536, 'a')));
    EXPECT_FALSE(Regex("a{2,65534}").match(std::string(65535, 'a')));
}

// Where the two grammars mean the same thing, the search results agree with the standard
// library's ECMAScript engine: same span, same groups.
TEST(RegexAgreement, SearchAgreesWithStdRegex) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"abc", "xxabcxx"},
        {"abc", "ab"},
        {"a.c", "zzabcz"},
        {"[0-9]+", "abc123def"},
        {"[^a-z]+", "abcDEF12ghi"},
        {"cat|dog", "hotdog"},
        {"(cat|dog)s", "two dogs"},
        {"(cat|dog)s", "two dog"},
        {"^ab", "abab"},
        {"^b", "ab"},
        {"b$", "abab"},
        {"a$", "abab"},
        {"x{2,3}", "axxxxb"},
        {"x{2}y", "xxxy"},
        {"x{2,}y", "xy xxxxy"},
        {"\\d+\\.\\d+", "v1.25"},
        {"[A-Za-z_][A-Za-z0-9_]*", "  foo_bar9 = 1"},
        {"(?:ab)+c", "xababcx"},
        {"[.]png", "a.png"},
        {"a|b|c", "zzc"},
        {"(a)(b)?c", "ac"},
        {"\\s+", "a \t b"},
        {"[\\-x]+", "a-x-b"},
        {"colou?r", "my color"},
        {"colou?r", "my colour"},
        {"\\.([^.]+)$", "a.b.c"},
        {"\\.([^.]+)$", "abc"},
        {"^\\s*#version\\s+(\\d+)", "\n  #version 300 es"},
        {"\\w+@\\w+\\.com", "mail bob@site.com now"},
        {"[a-f0-9]{4}", "id=zz12ab9"},
        {"(\\d\\d):(\\d\\d)", "at 12:45 pm"},
        {"\\D+", "12ab34"},
    };
    for (const auto& [pattern, text] : rows) {
        SCOPED_TRACE(std::string("/") + pattern + "/ in \"" + text + "\"");
        const std::regex reference(pattern, std::regex::ECMAScript);
        std::smatch expected;
        const bool expectedFound = std::regex_search(text, expected, reference);

        Regex re(pattern);
        ASSERT_TRUE(re.isValid()) << re.error();
        size_t at = 0;
        size_t length = 0;
        ASSERT_EQ(re.search(text, &at, &length), expectedFound);
        if (!expectedFound) continue;
        EXPECT_EQ(at, static_cast<size_t>(expected.position(0)));
        EXPECT_EQ(length, static_cast<size_t>(expected.length(0)));
        ASSERT_EQ(static_cast<size_t>(re.groupCount()), expected.size());
        for (size_t i = 1; i < expected.size(); ++i) {
            if (expected[i].matched) {
                EXPECT_EQ(re.group(static_cast<int>(i)), expected.str(i)) << "group " << i;
                EXPECT_EQ(re.group(static_cast<int>(i)).data() - text.data(), expected.position(i)) << i;
            } else {
                EXPECT_TRUE(re.group(static_cast<int>(i)).empty()) << "group " << i;
            }
        }
    }
}

// Patterns whose work multiplies with the text: each must give an answer quickly.
TEST(RegexSafety, PathologicalPatternsFinishQuickly) {
    struct Case {
        const char* pattern;
        std::string text;
    };
    const std::string as(2000, 'a');
    const std::vector<Case> cases = {
        {"(a*)*b", as},
        {"((a*)*)*b", as},
        {"(((a*)*)*)*b", as},
        {"(a|aa)+b", as},
        {"(?:a+)+b", as},
        {"a+a+a+a+a+a+a+a+a+a+a+a+b", as},
        {"(?:a+a+a+)+(?:a+a+)+b", as},
        {"(\\b)*x", "a b c d e f " + as},
        {"(?:(?:x*)*|y)*z", std::string(500, 'w')},
        {".*.*.*.*.*=", as},
        // A large minimum with a follower that is itself a large repetition.
        {"[\\w\\s]{534}[\\w\\s]{535}&", std::string(300, 'w')},
        // Quadratic search: every start runs to the end of the text.
        {"(a*).*D", as},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Regex re(c.pattern);
        ASSERT_TRUE(re.isValid()) << re.error();
        const auto start = std::chrono::steady_clock::now();
        // No "b", "x", "z" or "=" in the texts: nothing can match.
        EXPECT_FALSE(re.match(c.text));
        EXPECT_FALSE(re.search(c.text));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0);
    }
}

TEST(RegexSafety, PatternIsUsableAfterGivingUp) {
    // Every start runs on to the "D" and fails there, so the match at the end is never
    // reached: the search runs out of steps and reports no match...
    Regex re("([a-z]*)D1");
    EXPECT_FALSE(re.search(std::string(20000, 'a') + "D2aD1"));
    // ...but the budget is per call: the same text, shorter, and a later search work.
    EXPECT_TRUE(re.search(std::string(200, 'a') + "D2aD1"));
    size_t at = 99;
    EXPECT_TRUE(re.search("-aaD1", &at));
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(re.group(1), "aa");
}

TEST(RegexSafety, LongLookaheadChainsGiveUpWithoutCrashing) {
    // Each repetition looks ahead into the next one: the chain is as deep as the pattern is
    // long, and past the depth limit the match gives up.
    std::string pattern;
    for (int i = 0; i < 3000; ++i) pattern += "a+";
    Regex re(pattern + "b");
    ASSERT_TRUE(re.isValid());
    EXPECT_FALSE(re.match(std::string(3000, 'a') + "b"));
    // Short chains work.
    EXPECT_TRUE(Regex("a+a+a+b").match("aaaab"));
}

TEST(RegexSafety, DeepNestingIsRejectedWithoutCrashing) {
    const std::string open(10000, '(');
    for (const std::string& pattern :
         {open, open + "a" + std::string(10000, ')'), std::string(10000, '['), "(?:" + open}) {
        Regex re(pattern);
        EXPECT_FALSE(re.isValid());
    }
    EXPECT_STREQ(Regex(open + "a" + std::string(10000, ')')).error(), "nesting too deep");
    // Ordinary nesting works.
    const std::string nested = std::string(100, '(') + "a" + std::string(100, ')');
    Regex re(nested);
    ASSERT_TRUE(re.isValid()) << re.error();
    EXPECT_TRUE(re.match("a"));
    EXPECT_EQ(re.group(100), "a");
}

TEST(RegexSafety, LongFlatPatternsAndTexts) {
    // Sequences and alternatives of any length cost no stack.
    std::string alternatives;
    for (int i = 0; i < 20000; ++i) alternatives += "x|";
    alternatives += "y";
    Regex alt(alternatives);
    ASSERT_TRUE(alt.isValid());
    EXPECT_TRUE(alt.match("y"));
    EXPECT_FALSE(alt.match("z"));

    const std::string as(100000, 'a');
    Regex literal(as);
    ASSERT_TRUE(literal.isValid());
    EXPECT_TRUE(literal.match(as));
    EXPECT_TRUE(literal.search("b" + as));

    // Unbounded repetitions stop after 65536 steps.
    EXPECT_FALSE(Regex("a*").match(std::string(70000, 'a')));
    EXPECT_TRUE(Regex("a*").match(std::string(65536, 'a')));
}

TEST(RegexSafety, HighBytesAreOrdinaryCharacters) {
    const std::string text = "\xff\x80\xe9";
    EXPECT_TRUE(Regex("\\\xff\\\x80\\\xe9").match(text));
    EXPECT_TRUE(Regex("...").match(text));
    EXPECT_TRUE(Regex("[^a]+").match(text));
    EXPECT_FALSE(Regex("\\w").search(text));
    EXPECT_TRUE(Regex("\\W+").match(text));
    EXPECT_TRUE(Regex("[ -\\\xff]+").match(text));
}

TEST(RegexApi, SearchRangeStopsAtTheRangeEnd) {
    TRex* exp = trex_compile("b+$", nullptr);
    ASSERT_NE(exp, nullptr);
    const char text[] = "abbbc";
    const char* begin = nullptr;
    const char* end = nullptr;
    // The range ends before the "c": "$" is the range end.
    ASSERT_TRUE(trex_searchrange(exp, text, text + 4, &begin, &end));
    EXPECT_EQ(begin, text + 1);
    EXPECT_EQ(end, text + 4);
    EXPECT_FALSE(trex_search(exp, text, nullptr, nullptr));
    // Empty and reversed ranges find nothing.
    EXPECT_FALSE(trex_searchrange(exp, text + 2, text + 2, nullptr, nullptr));
    EXPECT_FALSE(trex_searchrange(exp, text + 3, text + 2, nullptr, nullptr));
    trex_free(exp);
}

TEST(RegexApi, GroupNumbersOutsideTheRangeAreRefused) {
    TRex* exp = trex_compile("(a)(?:b)", nullptr);
    ASSERT_NE(exp, nullptr);
    EXPECT_EQ(trex_getsubexpcount(exp), 2);
    ASSERT_TRUE(trex_match(exp, "ab"));
    TRexMatch m{nullptr, 0};
    EXPECT_FALSE(trex_getsubexp(exp, -1, &m));
    EXPECT_FALSE(trex_getsubexp(exp, 2, &m));
    EXPECT_TRUE(trex_getsubexp(exp, 1, &m));
    EXPECT_EQ(std::string(m.begin, static_cast<size_t>(m.len)), "a");
    trex_free(exp);

    trex_free(nullptr);
    EXPECT_FALSE(trex_match(nullptr, "a"));
    EXPECT_FALSE(trex_search(nullptr, "a", nullptr, nullptr));
    EXPECT_EQ(trex_getsubexpcount(nullptr), 0);
    EXPECT_FALSE(trex_getsubexp(nullptr, 0, &m));
}

TEST(RegexApi, WrapperMovesAndRecompiles) {
    Regex a("(x)y");
    ASSERT_TRUE(a.isValid());
    Regex b(std::move(a));
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(b.match("xy"));
    EXPECT_EQ(b.group(1), "x");
    EXPECT_TRUE(b.group(7).empty());
    EXPECT_TRUE(b.group(-1).empty());

    Regex c;
    EXPECT_FALSE(c.isValid());
    EXPECT_STREQ(c.error(), "");
    c = std::move(b);
    EXPECT_EQ(c.groupCount(), 2);

    EXPECT_FALSE(c.compile("[z-a]"));
    EXPECT_STREQ(c.error(), "invalid range");
    EXPECT_TRUE(c.compile("z"));
    EXPECT_STREQ(c.error(), "");
    EXPECT_TRUE(c.match("z"));

    // Searching with positions left out, and in an empty view.
    EXPECT_TRUE(c.search("az"));
    EXPECT_FALSE(c.search(std::string_view()));
    EXPECT_TRUE(Regex("a*").match(std::string_view()));
}

}  // namespace
