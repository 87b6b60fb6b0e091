#include "engine/foundation/regex.h"

#include <bitset>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// Node types below 256 are literal characters (the byte value itself).
enum NodeType : int {
    kGreedy = 256,
    kAlternation = 257,
    kGroup = 258,
    kNoCaptureGroup = 259,
    kAnyChar = 260,
    kSet = 261,
    kClass = 262,
    kNegatedSet = 263,
    kRange = 264,
    kEndOfText = 266,
    kStartOfText = 267,
    kWordBoundary = 268,
};

constexpr unsigned kUnbounded = 0xFFFF;
// An unbounded repetition gives up after this many steps.
constexpr long kUnboundedLimit = 65536;

// Parsing recurses once per group level; matching recurses along the pattern's
// structure. Both are capped so that no pattern can exhaust the stack.
constexpr int kMaxNesting = 128;
constexpr int kMaxMatchDepth = 1024;

// A single match or search visits at most this many nodes: a base plus a share per
// text byte. Patterns whose lookahead multiplies (many chained repetitions over a long
// text) would otherwise run for hours; past the budget the match simply fails.
constexpr int64_t kStepBase = int64_t(1) << 20;
constexpr int64_t kStepsPerByte = 256;

// Error texts handed out to callers: static, never freed.
const char kLetterExpected[] = "letter expected";
const char kEmptyClass[] = "empty class";
const char kUnfinishedRange[] = "unfinished range";
const char kInvalidRange[] = "invalid range";
const char kClassInRange[] = "cannot use character classes in ranges";
const char kNumberExpected[] = "number expected";
const char kCommaOrBraceExpected[] = ", or } expected";
const char kOverflow[] = "overflow in numeric constant";
const char kExpectedParen[] = "expected paren";
const char kUnexpectedCharacter[] = "unexpected character";
const char kNestingTooDeep[] = "nesting too deep";
const char kOutOfMemory[] = "out of memory";

struct Node {
    int type;
    int left;
    int right;
    int next;
};

// Thrown inside the compiler only; trex_compile turns it into a null result.
struct CompileError {
    const char* text;
};

bool isPrint(int c) { return std::isprint(static_cast<unsigned char>(c)) != 0; }
bool isDigit(int c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isSpace(unsigned char c) { return std::isspace(c) != 0; }

unsigned repeatMin(const Node& n) { return (static_cast<uint32_t>(n.right) >> 16) & 0xFFFF; }
unsigned repeatMax(const Node& n) { return static_cast<uint32_t>(n.right) & 0xFFFF; }

bool countSatisfies(long count, unsigned min, unsigned max) {
    return count >= static_cast<long>(min) && (max == kUnbounded || count <= static_cast<long>(max));
}

bool matchClass(int cls, unsigned char c) {
    switch (cls) {
        case 'a': return std::isalpha(c) != 0;
        case 'A': return std::isalpha(c) == 0;
        case 'w': return std::isalnum(c) != 0 || c == '_';
        case 'W': return std::isalnum(c) == 0 && c != '_';
        case 's': return std::isspace(c) != 0;
        case 'S': return std::isspace(c) == 0;
        case 'd': return std::isdigit(c) != 0;
        case 'D': return std::isdigit(c) == 0;
        case 'x': return std::isxdigit(c) != 0;
        case 'X': return std::isxdigit(c) == 0;
        case 'c': return std::iscntrl(c) != 0;
        case 'C': return std::iscntrl(c) == 0;
        case 'p': return std::ispunct(c) != 0;
        case 'P': return std::ispunct(c) == 0;
        case 'l': return std::islower(c) != 0;
        case 'u': return std::isupper(c) != 0;
        default: return false;
    }
}

bool consumesOneByte(int type) {
    return type < 256 || type == kSet || type == kNegatedSet || type == kClass || type == kAnyChar;
}

bool isClassLetter(int c) {
    switch (c) {
        case 'a':
        case 'A':
        case 'w':
        case 'W':
        case 's':
        case 'S':
        case 'd':
        case 'D':
        case 'x':
        case 'X':
        case 'c':
        case 'C':
        case 'p':
        case 'P':
        case 'l':
        case 'u': return true;
        default: return false;
    }
}

}  // namespace

struct TRex {
    std::vector<Node> nodes;
    int first = 0;
    int groupCount = 0;
    std::vector<TRexMatch> matches;

    // Searches skip start positions that cannot begin a match: those whose byte is not in
    // `firstBytes` (when known), and every one after the first when the pattern starts with "^".
    bool anchored = false;
    bool hasFirstBytes = false;
    std::bitset<256> firstBytes;

    // Match state, valid during and after one match or search.
    int currentGroup = 0;
    const char* textBegin = nullptr;
    const char* textEnd = nullptr;
    int64_t stepsLeft = 0;
    int depth = 0;
    bool aborted = false;
};

namespace {

// ---------------------------------------------------------------------------------------------
// Compiling

class Compiler {
public:
    Compiler(TRex& exp, const char* begin, const char* end) : m_exp(exp), m_p(begin), m_end(end) {}

    void run() {
        m_exp.nodes.reserve(static_cast<size_t>(m_end - m_p) + 1);
        m_exp.first = newNode(kGroup);
        const int root = parseAlternatives();
        m_exp.nodes[m_exp.first].left = root;
        if (!atEnd()) throw CompileError{kUnexpectedCharacter};
    }

private:
    bool atEnd() const { return m_p >= m_end; }
    // -1 at the end of the pattern, so that an embedded NUL is an ordinary (unprintable) byte.
    int peek() const { return atEnd() ? -1 : static_cast<unsigned char>(*m_p); }
    int take() {
        const int c = peek();
        ++m_p;
        return c;
    }
    void expect(int c) {
        if (peek() != c) throw CompileError{kExpectedParen};
        ++m_p;
    }

    int newNode(int type) {
        Node n{type, -1, -1, -1};
        if (type == kGroup) n.right = m_exp.groupCount++;
        m_exp.nodes.push_back(n);
        return static_cast<int>(m_exp.nodes.size() - 1);
    }

    // x|y|z nests to the right: x|(y|z). Built in a loop so long lists cost no stack.
    int parseAlternatives() {
        const int first = parseBranch();
        if (peek() != '|') return first;
        ++m_p;
        const int root = newNode(kAlternation);
        m_exp.nodes[root].left = first;
        int last = root;
        for (;;) {
            const int branch = parseBranch();
            if (peek() != '|') {
                m_exp.nodes[last].right = branch;
                return root;
            }
            ++m_p;
            const int alt = newNode(kAlternation);
            m_exp.nodes[alt].left = branch;
            m_exp.nodes[last].right = alt;
            last = alt;
        }
    }

    static bool endsSequence(int c) { return c == -1 || c == ')' || c == '*' || c == '+' || c == '|'; }

    // One alternative: atoms chained by their next index.
    int parseBranch() {
        int head;
        if (peek() == '^') {
            ++m_p;
            head = newNode(kStartOfText);
        } else {
            head = parseElement();
        }
        int tail = head;
        while (!endsSequence(peek())) {
            const int e = parseElement();
            m_exp.nodes[tail].next = e;
            tail = e;
        }
        return head;
    }

    int parseElement() {
        int ret;
        switch (peek()) {
            case '(': {
                ++m_p;
                if (++m_nesting > kMaxNesting) throw CompileError{kNestingTooDeep};
                if (peek() == '?') {
                    ++m_p;
                    expect(':');
                    ret = newNode(kNoCaptureGroup);
                } else {
                    ret = newNode(kGroup);
                }
                const int body = parseAlternatives();
                m_exp.nodes[ret].left = body;
                expect(')');
                --m_nesting;
                break;
            }
            case '[':
                ++m_p;
                ret = parseSet();
                expect(']');
                break;
            case '$':
                ++m_p;
                ret = newNode(kEndOfText);
                break;
            case '.':
                ++m_p;
                ret = newNode(kAnyChar);
                break;
            default: ret = parseCharNode(false); break;
        }
        return parseRepetition(ret);
    }

    int parseRepetition(int atom) {
        unsigned min = 0;
        unsigned max = 0;
        switch (peek()) {
            case '*':
                min = 0;
                max = kUnbounded;
                ++m_p;
                break;
            case '+':
                min = 1;
                max = kUnbounded;
                ++m_p;
                break;
            case '?':
                min = 0;
                max = 1;
                ++m_p;
                break;
            case '{':
                ++m_p;
                if (!isDigit(peek())) throw CompileError{kNumberExpected};
                min = parseNumber();
                if (peek() == '}') {
                    ++m_p;
                    max = min;
                } else if (peek() == ',') {
                    ++m_p;
                    max = kUnbounded;
                    if (isDigit(peek())) max = parseNumber();
                    expect('}');
                } else {
                    throw CompileError{kCommaOrBraceExpected};
                }
                break;
            default: return atom;
        }
        const int rep = newNode(kGreedy);
        m_exp.nodes[rep].left = atom;
        m_exp.nodes[rep].right = static_cast<int>((min << 16) | max);
        return rep;
    }

    // Counts keep their low 16 bits.
    unsigned parseNumber() {
        uint32_t value = 0;
        int digits = 0;
        while (isDigit(peek())) {
            if (++digits >= 10) throw CompileError{kOverflow};
            value = value * 10 + static_cast<uint32_t>(take() - '0');
        }
        return value & 0xFFFF;
    }

    // A literal, an escape, a predefined class or (outside sets) a word boundary.
    int parseCharNode(bool inSet) {
        if (peek() == '\\') {
            ++m_p;
            // A trailing backslash has nothing to escape.
            if (atEnd()) throw CompileError{kLetterExpected};
            const int c = take();
            switch (c) {
                case 'n': return newNode('\n');
                case 't': return newNode('\t');
                case 'r': return newNode('\r');
                case 'f': return newNode('\f');
                case 'v': return newNode('\v');
                case 'b':
                case 'B':
                    if (!inSet) {
                        const int node = newNode(kWordBoundary);
                        m_exp.nodes[node].left = c;
                        return node;
                    }
                    return newNode(c);
                default:
                    if (isClassLetter(c)) {
                        const int node = newNode(kClass);
                        m_exp.nodes[node].left = c;
                        return node;
                    }
                    return newNode(c);
            }
        }
        if (atEnd() || !isPrint(peek())) throw CompileError{kLetterExpected};
        return newNode(take());
    }

    // The end of a range: a plain printable character or an escaped one.
    int parseRangeEnd() {
        if (peek() == '\\') {
            ++m_p;
            if (atEnd()) throw CompileError{kLetterExpected};
            const int c = take();
            switch (c) {
                case 'n': return '\n';
                case 't': return '\t';
                case 'r': return '\r';
                case 'f': return '\f';
                case 'v': return '\v';
                default: return c;
            }
        }
        if (atEnd() || !isPrint(peek())) throw CompileError{kLetterExpected};
        return take();
    }

    int parseSet() {
        int set;
        if (peek() == '^') {
            ++m_p;
            set = newNode(kNegatedSet);
        } else {
            set = newNode(kSet);
        }
        if (peek() == ']') throw CompileError{kEmptyClass};
        int tail = -1;
        // The item just read, a candidate range start; -1 makes a following "-" literal.
        int previous = -1;
        // An unclosed set runs into the end of the pattern, which is reported as a
        // non-printable letter.
        while (peek() != ']') {
            if (peek() == '-' && previous != -1) {
                ++m_p;
                if (peek() == ']') throw CompileError{kUnfinishedRange};
                if (m_exp.nodes[previous].type == kClass) throw CompileError{kClassInRange};
                const int first = m_exp.nodes[previous].type;
                const int last = parseRangeEnd();
                if (last < first) throw CompileError{kInvalidRange};
                Node& range = m_exp.nodes[previous];
                range.type = kRange;
                range.left = first;
                range.right = last;
                previous = -1;
                continue;
            }
            const int item = parseCharNode(true);
            if (tail == -1) {
                m_exp.nodes[set].left = item;
            } else {
                m_exp.nodes[tail].next = item;
            }
            tail = item;
            previous = item;
        }
        return set;
    }

    TRex& m_exp;
    const char* m_p;
    const char* m_end;
    int m_nesting = 0;
};

// Collects the bytes a match of `index` can begin with; false when that is not known (the node
// may match without consuming, or depends on the locale's classes, which may change).
bool collectFirstBytes(const std::vector<Node>& nodes, int index, std::bitset<256>& bytes, int depth) {
    if (depth > 4 * kMaxNesting) return false;
    const Node& n = nodes[static_cast<size_t>(index)];
    switch (n.type) {
        case kGroup:
        case kNoCaptureGroup: return collectFirstBytes(nodes, n.left, bytes, depth + 1);
        case kGreedy: return repeatMin(n) > 0 && collectFirstBytes(nodes, n.left, bytes, depth + 1);
        case kAlternation: {
            const Node* alt = &n;
            while (collectFirstBytes(nodes, alt->left, bytes, depth + 1)) {
                const Node& rest = nodes[static_cast<size_t>(alt->right)];
                if (rest.type != kAlternation) return collectFirstBytes(nodes, alt->right, bytes, depth + 1);
                alt = &rest;
            }
            return false;
        }
        case kSet:
        case kNegatedSet: {
            std::bitset<256> items;
            for (int item = n.left; item != -1; item = nodes[static_cast<size_t>(item)].next) {
                const Node& it = nodes[static_cast<size_t>(item)];
                if (it.type == kClass) return false;
                if (it.type == kRange) {
                    for (int c = it.left; c <= it.right; ++c) items.set(static_cast<size_t>(c));
                } else {
                    items.set(static_cast<size_t>(it.type));
                }
            }
            bytes |= n.type == kSet ? items : ~items;
            return true;
        }
        default:
            if (n.type < 256) {
                bytes.set(static_cast<size_t>(n.type));
                return true;
            }
            return false;
    }
}

void prepareSearch(TRex& exp) {
    const int head = exp.nodes[static_cast<size_t>(exp.first)].left;
    exp.anchored = exp.nodes[static_cast<size_t>(head)].type == kStartOfText;
    exp.hasFirstBytes = !exp.anchored && collectFirstBytes(exp.nodes, exp.first, exp.firstBytes, 0);
}

TRex* compileRange(const char* begin, const char* end, const char** error) {
    std::unique_ptr<TRex> exp(new (std::nothrow) TRex);
    const char* failure = exp ? nullptr : kOutOfMemory;
    if (exp) {
        try {
            Compiler(*exp, begin, end).run();
            exp->matches.assign(static_cast<size_t>(exp->groupCount), TRexMatch{nullptr, 0});
            prepareSearch(*exp);
        } catch (const CompileError& e) {
            failure = e.text;
        } catch (const std::bad_alloc&) {
            failure = kOutOfMemory;
        }
    }
    if (failure != nullptr) {
        if (error != nullptr) *error = failure;
        return nullptr;
    }
    return exp.release();
}

// ---------------------------------------------------------------------------------------------
// Matching

class Matcher {
public:
    explicit Matcher(TRex& exp) : m_exp(exp), m_nodes(exp.nodes.data()) {}

    // Matches node `index` at `s`; `next` is the node that follows it (-1: none known).
    const char* match(int index, const char* s, int next) {
        if (m_exp.aborted) return nullptr;
        if (--m_exp.stepsLeft < 0) {
            m_exp.aborted = true;
            return nullptr;
        }
        const Node& n = m_nodes[index];
        // Single-byte tests, the bulk of all steps, recurse no further.
        if (consumesOneByte(n.type)) {
            return (s < m_exp.textEnd && matchByte(n, static_cast<unsigned char>(*s))) ? s + 1 : nullptr;
        }
        if (m_exp.depth >= kMaxMatchDepth) {
            m_exp.aborted = true;
            return nullptr;
        }
        ++m_exp.depth;
        const char* result = matchNode(n, s, next);
        --m_exp.depth;
        return result;
    }

    // Clears the groups recorded since the counter stood at `mark`. Groups at or above the
    // counter are always clear, so this restores the state at `mark`.
    void undoGroups(int mark) {
        for (int i = mark; i < m_exp.currentGroup; ++i) m_exp.matches[i] = TRexMatch{nullptr, 0};
        m_exp.currentGroup = mark;
    }

private:
    const char* matchSequence(int index, const char* s, int next) {
        for (; index != -1; index = m_nodes[index].next) {
            const int follower = m_nodes[index].next != -1 ? m_nodes[index].next : next;
            s = match(index, s, follower);
            if (s == nullptr) return nullptr;
        }
        return s;
    }

    bool matchSetItems(int item, unsigned char c) const {
        for (; item != -1; item = m_nodes[item].next) {
            const Node& n = m_nodes[item];
            switch (n.type) {
                case kRange:
                    if (c >= n.left && c <= n.right) return true;
                    break;
                case kClass:
                    if (matchClass(n.left, c)) return true;
                    break;
                default:
                    if (c == n.type) return true;
                    break;
            }
        }
        return false;
    }

    bool matchByte(const Node& n, unsigned char c) const {
        switch (n.type) {
            case kSet: return matchSetItems(n.left, c);
            case kNegatedSet: return !matchSetItems(n.left, c);
            case kClass: return matchClass(n.left, c);
            case kAnyChar: return true;
            default: return c == n.type;
        }
    }

    // White space on either side decides; outside the text counts as white space.
    bool wordBoundary(const char* s) const {
        const bool spaceBefore = s <= m_exp.textBegin || isSpace(static_cast<unsigned char>(s[-1]));
        const bool spaceAfter = s >= m_exp.textEnd || isSpace(static_cast<unsigned char>(s[0]));
        return spaceBefore != spaceAfter;
    }

    // Looks ahead without recording anything: the follower is matched for real later.
    bool followerMatches(int follower, const char* s, int followerNext) {
        const int mark = m_exp.currentGroup;
        const bool matched = match(follower, s, followerNext) != nullptr;
        undoGroups(mark);
        return matched;
    }

    const char* matchRepetition(const Node& n, const char* s, int next) {
        const unsigned min = repeatMin(n);
        const unsigned max = repeatMax(n);
        const long limit = max == kUnbounded ? kUnboundedLimit : static_cast<long>(max);

        // The node the repetition hands over to, and what follows that node.
        const int follower = n.next != -1 ? n.next : next;
        int followerNext = -1;
        if (follower != -1) {
            followerNext = m_nodes[follower].next != -1 ? m_nodes[follower].next : (n.next != -1 ? next : -1);
        }
        // A follower that can match nothing would stop every repetition at once.
        const bool tryFollower =
            follower != -1 && !(m_nodes[follower].type == kGreedy && repeatMin(m_nodes[follower]) == 0);

        const int mark = m_exp.currentGroup;
        long count = 0;
        const char* good = s;
        while (count < limit) {
            const char* r = match(n.left, good, follower);
            if (r == nullptr) break;
            ++count;
            const bool advanced = r != good;
            good = r;
            // The follower only decides once the count is acceptable, so it is not tried before.
            const bool acceptable = countSatisfies(count, min, max);
            if (tryFollower && acceptable && followerMatches(follower, good, followerNext)) break;
            if (good >= m_exp.textEnd) break;
            if (!advanced) {
                // Every further step would be empty too, at the same place and with the same
                // outcome: the loop would run on to the minimum (when the follower matches
                // there) or to the limit.
                const long lowest = static_cast<long>(min);
                const bool stopsAtMin = tryFollower && count < lowest && lowest <= limit &&
                                        countSatisfies(lowest, min, max) &&
                                        followerMatches(follower, good, followerNext);
                count = stopsAtMin ? lowest : limit;
                break;
            }
        }
        if (m_exp.aborted) return nullptr;
        if (countSatisfies(count, min, max)) return good;
        undoGroups(mark);
        return nullptr;
    }

    // Nodes that are more than a single-byte test.
    const char* matchNode(const Node& n, const char* s, int next) {
        switch (n.type) {
            case kGreedy: return matchRepetition(n, s, next);
            case kAlternation: {
                // a|b|c is a|(b|c): walked in a loop so that long lists cost no stack.
                const int mark = m_exp.currentGroup;
                const Node* alt = &n;
                for (;;) {
                    if (const char* r = matchSequence(alt->left, s, next)) return r;
                    undoGroups(mark);
                    if (m_exp.aborted) return nullptr;
                    const Node& rest = m_nodes[alt->right];
                    if (rest.type != kAlternation) break;
                    alt = &rest;
                }
                if (const char* r = matchSequence(alt->right, s, next)) return r;
                undoGroups(mark);
                return nullptr;
            }
            case kGroup:
            case kNoCaptureGroup: {
                const int mark = m_exp.currentGroup;
                int capture = -1;
                // Groups are recorded the first time they are entered; later entries (further
                // steps of a repetition) leave the first record alone.
                if (n.type == kGroup && n.right >= m_exp.currentGroup) {
                    capture = n.right;
                    m_exp.matches[capture] = TRexMatch{s, 0};
                    m_exp.currentGroup = capture + 1;
                }
                const char* r = matchSequence(n.left, s, next);
                if (r == nullptr) {
                    undoGroups(mark);
                    return nullptr;
                }
                if (capture != -1) m_exp.matches[capture].len = static_cast<int>(r - s);
                return r;
            }
            case kWordBoundary: return (wordBoundary(s) == (n.left == 'b')) ? s : nullptr;
            case kStartOfText: return s == m_exp.textBegin ? s : nullptr;
            case kEndOfText: return s == m_exp.textEnd ? s : nullptr;
            default: return nullptr;
        }
    }

    TRex& m_exp;
    const Node* m_nodes;
};

// Texts longer than this cannot report their group lengths.
bool textTooLong(const char* begin, const char* end) { return end - begin > INT_MAX; }

void beginMatching(TRex* exp, const char* begin, const char* end) {
    exp->textBegin = begin;
    exp->textEnd = end;
    exp->stepsLeft = kStepBase + kStepsPerByte * static_cast<int64_t>(end - begin);
    exp->depth = 0;
    exp->aborted = false;
    for (TRexMatch& m : exp->matches) m = TRexMatch{nullptr, 0};
    exp->currentGroup = 0;
}

bool matchRange(TRex* exp, const char* begin, const char* end) {
    if (exp == nullptr || begin == nullptr || textTooLong(begin, end)) return false;
    beginMatching(exp, begin, end);
    Matcher matcher(*exp);
    const char* r = matcher.match(exp->first, begin, -1);
    if (r == end) return true;
    matcher.undoGroups(0);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// C interface

TRex* trex_compile(const TRexChar* pattern, const TRexChar** error) {
    if (pattern == nullptr) {
        if (error != nullptr) *error = kLetterExpected;
        return nullptr;
    }
    return compileRange(pattern, pattern + std::strlen(pattern), error);
}

void trex_free(TRex* exp) { delete exp; }

TRexBool trex_match(TRex* exp, const TRexChar* text) {
    if (text == nullptr) return false;
    return matchRange(exp, text, text + std::strlen(text));
}

TRexBool trex_searchrange(TRex* exp, const TRexChar* text_begin, const TRexChar* text_end, const TRexChar** out_begin,
                          const TRexChar** out_end) {
    if (exp == nullptr || text_begin == nullptr || text_end == nullptr) return false;
    if (text_begin >= text_end || textTooLong(text_begin, text_end)) return false;
    beginMatching(exp, text_begin, text_end);
    Matcher matcher(*exp);
    const char* last = exp->anchored ? text_begin + 1 : text_end;
    for (const char* s = text_begin; s < last; ++s) {
        if (exp->hasFirstBytes && !exp->firstBytes.test(static_cast<unsigned char>(*s))) continue;
        // A failed attempt has undone its groups, so each start is clean.
        exp->currentGroup = 0;
        const char* r = matcher.match(exp->first, s, -1);
        if (r != nullptr) {
            if (out_begin != nullptr) *out_begin = s;
            if (out_end != nullptr) *out_end = r;
            return true;
        }
        if (exp->aborted) break;
    }
    return false;
}

TRexBool trex_search(TRex* exp, const TRexChar* text, const TRexChar** out_begin, const TRexChar** out_end) {
    if (text == nullptr) return false;
    return trex_searchrange(exp, text, text + std::strlen(text), out_begin, out_end);
}

int trex_getsubexpcount(TRex* exp) { return exp != nullptr ? exp->groupCount : 0; }

TRexBool trex_getsubexp(TRex* exp, int n, TRexMatch* subexp) {
    if (exp == nullptr || n < 0 || n >= exp->groupCount) return false;
    if (subexp != nullptr) *subexp = exp->matches[static_cast<size_t>(n)];
    return true;
}

// ---------------------------------------------------------------------------------------------
// Owning wrapper

namespace engine {

Regex::~Regex() { trex_free(m_exp); }

Regex::Regex(Regex&& other) noexcept
    : m_exp(std::exchange(other.m_exp, nullptr)), m_error(std::exchange(other.m_error, nullptr)) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        trex_free(m_exp);
        m_exp = std::exchange(other.m_exp, nullptr);
        m_error = std::exchange(other.m_error, nullptr);
    }
    return *this;
}

bool Regex::compile(const std::string& pattern) {
    trex_free(m_exp);
    m_error = nullptr;
    // By length, so a NUL inside the pattern is rejected rather than cutting it short.
    m_exp = compileRange(pattern.data(), pattern.data() + pattern.size(), &m_error);
    return m_exp != nullptr;
}

bool Regex::match(std::string_view text) const {
    // An empty view may have no storage; any address bounds an empty text.
    const char* begin = text.empty() ? "" : text.data();
    return matchRange(m_exp, begin, begin + text.size());
}

bool Regex::search(std::string_view text, size_t* begin, size_t* length) const {
    const char* from = nullptr;
    const char* to = nullptr;
    if (!trex_searchrange(m_exp, text.data(), text.data() + text.size(), &from, &to)) return false;
    if (begin != nullptr) *begin = static_cast<size_t>(from - text.data());
    if (length != nullptr) *length = static_cast<size_t>(to - from);
    return true;
}

std::string_view Regex::group(int n) const {
    TRexMatch m{nullptr, 0};
    if (!trex_getsubexp(m_exp, n, &m) || m.begin == nullptr) return std::string_view();
    return std::string_view(m.begin, static_cast<size_t>(m.len));
}

int Regex::groupCount() const { return trex_getsubexpcount(m_exp); }

}  // namespace engine
