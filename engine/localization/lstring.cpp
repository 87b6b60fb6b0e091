#include "engine/localization/lstring.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/files/dedaro.h"
#include "engine/foundation/log.h"
#include "engine/foundation/nesting.h"

ENGINE_CLASS_IMPL(engine::localization::LocaleNode, engine::class_base)
ENGINE_CLASS_IMPL(engine::localization::ArgumentNode, engine::localization::LocaleNode)
ENGINE_CLASS_IMPL(engine::localization::TextNode, engine::localization::LocaleNode)
ENGINE_CLASS_IMPL(engine::localization::LStringNode, engine::localization::LocaleNode)
ENGINE_CLASS_IMPL(engine::localization::lstring, engine::class_base)

namespace engine::localization {
namespace {

constexpr uint32_t kPercent = '%';
constexpr uint32_t kBackslash = '\\';

// Trailing bytes announced by a lead byte; leads that can never start a
// well-formed sequence are refused by wellFormed.
size_t trailingBytes(uint8_t lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Exactly the well-formed sequences of the Unicode standard: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool wellFormed(const uint8_t* s, size_t length) {
    if (length > 4) return false;
    for (size_t k = 2; k < length; ++k)
        if (s[k] < 0x80 || s[k] > 0xBF) return false;
    if (length >= 2) {
        // Every trailing byte, the second included whatever the lead, is 0x80-0xBF.
        const uint8_t second = s[1];
        if (second < 0x80 || second > 0xBF) return false;
        switch (s[0]) {
            case 0xE0:
                if (second < 0xA0) return false;
                break;
            case 0xED:
                if (second > 0x9F) return false;
                break;
            case 0xF0:
                if (second < 0x90) return false;
                break;
            case 0xF4:
                if (second > 0x8F) return false;
                break;
            default: break;
        }
    }
    return !(s[0] >= 0x80 && s[0] < 0xC2) && s[0] <= 0xF4;
}

#if ENGINE_LOGGING
// Scripts and string tables are the usual sources, so the log shows where the text
// breaks and how it begins.
void logIllFormed(std::string_view bytes, size_t at) {
    constexpr size_t kShown = 24;
    char head[kShown * 4 + 4];
    char* p = head;
    for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            *p++ = static_cast<char>(c);
        else
            p += std::snprintf(p, 5, "\\x%02X", c);
    }
    if (bytes.size() > kShown) p += std::snprintf(p, 4, "...");
    *p = '\0';
    dbg::print("lstring - ill-formed UTF-8 at byte %zu of %zu, the rest is dropped; the text begins '%s'", at,
               bytes.size(), head);
}
#endif

// Casts tell nodes apart by class id; ids exist once the class tree is numbered,
// which the engine does at creation. Strings made before that number it here.
void ensureClassTreeNumbered() {
    if (ArgumentNode::classInfo().id == 0) casting::class_info_metadata::instance();
}

std::shared_ptr<TextNode> makeTextNode(const uint32_t* first, const uint32_t* last) {
    // A backslash before '%' inside the run stands for the percent sign alone.
    const uint32_t* escape = first;
    while (escape + 1 < last && !(escape[0] == kBackslash && escape[1] == kPercent)) ++escape;
    if (escape + 1 >= last) return makeNode<TextNode>(CodePoints(first, last));
    CodePoints text;
    text.reserve(static_cast<size_t>(last - first));
    for (const uint32_t* c = first; c < last; ++c)
        if (!(c[0] == kBackslash && c + 1 < last && c[1] == kPercent)) text.push_back(*c);
    return makeNode<TextNode>(std::move(text));
}

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// Decodes into `out`, which has room for one code point per byte; answers the
// bytes decoded and stores the code points written in `written`.
size_t decodeInto(std::string_view bytes, uint32_t* out, size_t& written) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    uint32_t* const first = out;
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = s[i];
        if (lead < 0x80) {
            *out++ = lead;
            ++i;
            continue;
        }
        const size_t extra = trailingBytes(lead);
        if (extra >= n - i || !wellFormed(s + i, extra + 1)) break;
        static constexpr uint8_t kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
        uint32_t c = lead & kLeadMask[extra];
        for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (s[i + k] & 0x3Fu);
        *out++ = c;
        i += extra + 1;
    }
#if ENGINE_LOGGING
    if (i < n) logIllFormed(bytes, i);
#endif
    written = static_cast<size_t>(out - first);
    return i;
}

constexpr uint32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string toUtf8(const lstring& text) {
    CodePointBuffer points;
    text.appendTo(points);
    std::string out;
    out.reserve(points.size());
    for (uint32_t c : points) appendUtf8(out, c);
    return out;
}

lstring lstring::literal(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    CodePoints text;
    text.reserve(n);
    for (size_t i = 0; i < n;) {
        const uint8_t lead = s[i];
        const size_t extra = trailingBytes(lead);
        if (lead < 0x80) {
            text.push_back(lead);
            ++i;
        } else if (extra < n - i && wellFormed(s + i, extra + 1)) {
            static constexpr uint8_t kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
            uint32_t c = lead & kLeadMask[extra];
            for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (s[i + k] & 0x3Fu);
            text.push_back(c);
            i += extra + 1;
        } else {
            text.push_back(kReplacement);
            ++i;
        }
    }
    ensureClassTreeNumbered();
    lstring result;
    result.nodes.push_back(makeNode<TextNode>(std::move(text)));
    return result;
}

size_t decodeUtf8(std::string_view bytes, CodePointBuffer& out) {
    const size_t old = out.size();
    out.resize(old + bytes.size());
    size_t written = 0;
    const size_t consumed = decodeInto(bytes, out.data() + old, written);
    out.resize(old + written);
    return consumed;
}

std::shared_ptr<LocaleNode> TextNode::clone() const { return makeNode<TextNode>(text); }

void TextNode::appendTo(CodePointBuffer& out) const { out.insert(out.end(), text.begin(), text.end()); }

std::shared_ptr<LocaleNode> ArgumentNode::clone() const {
    auto copy = makeNode<ArgumentNode>(index);
    if (value) copy->value = value->clone();
    return copy;
}

void ArgumentNode::appendTo(CodePointBuffer& out) const {
    if (value) value->appendTo(out);
}

std::shared_ptr<LocaleNode> LStringNode::clone() const { return makeNode<LStringNode>(string); }

void LStringNode::appendTo(CodePointBuffer& out) const { string.appendTo(out); }

namespace {

// The parses of recent templates, by their bytes: a frame builds its score and timer
// texts from the same few templates. Text nodes never change, so a string made from
// a remembered parse shares them as a copy would; its placeholders are its own.
struct RememberedParse {
    // A text node to share, or the number of a placeholder to make anew.
    struct Piece {
        std::shared_ptr<LocaleNode> text;
        uint32_t argument = 0;
    };
    std::string bytes;
    std::vector<Piece> pieces;
};
constexpr size_t kRememberedParses = 32;
constexpr size_t kRememberedBytes = 128;
thread_local std::array<RememberedParse, kRememberedParses> t_parses;

// The length and the first and last eight bytes (three bytes of a shorter text),
// read whole: a slot only has to be cheap to find, the bytes themselves decide.
size_t parseSlot(std::string_view bytes) {
    const size_t n = bytes.size();
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
        std::memcpy(&head, bytes.data(), 8);
        std::memcpy(&tail, bytes.data() + n - 8, 8);
    } else if (n > 0) {
        head = static_cast<uint8_t>(bytes[0]) | uint64_t(static_cast<uint8_t>(bytes[n / 2])) << 8;
        tail = static_cast<uint8_t>(bytes[n - 1]);
    }
    const uint64_t hash = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
    return static_cast<size_t>(hash >> 59) % kRememberedParses;
}

// Whether a remembered template is `bytes`. Templates are short: compared eight bytes
// at a time in place, without a call.
bool sameBytes(const std::string& remembered, std::string_view bytes) {
    const size_t n = bytes.size();
    if (remembered.size() != n) return false;
    const char* a = remembered.data();
    const char* b = bytes.data();
    if (n < 8) {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    uint64_t x, y, differ = 0;
    for (size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    // The last eight bytes, overlapping what was compared.
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return (differ | (x ^ y)) == 0;
}

}  // namespace

lstring::lstring(std::string_view utf8) {
    RememberedParse* remembered = nullptr;
    if (utf8.size() <= kRememberedBytes) {
        ensureClassTreeNumbered();
        remembered = &t_parses[parseSlot(utf8)];
        if (!remembered->pieces.empty() && sameBytes(remembered->bytes, utf8)) {
            // Made at their size and filled in place: no capacity check per node.
            const size_t count = remembered->pieces.size();
            nodes = NodeList(count);
            for (size_t i = 0; i < count; ++i) {
                const RememberedParse::Piece& piece = remembered->pieces[i];
                if (piece.text)
                    nodes[i] = piece.text;
                else
                    nodes[i] = makeNode<ArgumentNode>(piece.argument);
            }
            return;
        }
    }
    // Templates are short and are built every frame: decode them on the stack.
    constexpr size_t kStackBytes = 256;
    if (utf8.size() <= kStackBytes) {
        uint32_t text[kStackBytes];
        size_t count = 0;
        decodeInto(utf8, text, count);
        parse(text, count);
    } else {
        CodePointBuffer text;
        decodeUtf8(utf8, text);
        parse(text.data(), text.size());
    }
    if (remembered && !nodes.empty()) {
        // Only a speed-up: running out of memory here forgets the slot, the string
        // stands.
        try {
            remembered->bytes.assign(utf8);
            remembered->pieces.clear();
            for (const auto& node : nodes) {
                if (const ArgumentNode* argument = ArgumentNode::fastCast(node.get()))
                    remembered->pieces.push_back({nullptr, argument->index});
                else
                    remembered->pieces.push_back({node, 0});
            }
        } catch (const std::bad_alloc&) {
            remembered->bytes.clear();
            remembered->pieces.clear();
        }
    }
}

lstring::lstring(const lstring& other) : class_base(), invalid(other.invalid) {
    ensureClassTreeNumbered();
    nodes.reserve(other.nodes.size());
    for (const auto& node : other.nodes) {
        if (TextNode::fastCast(node.get()))
            nodes.push_back(node);
        else
            nodes.push_back(node->clone());
    }
}

lstring lstring::fromCharacters(std::string_view characters) {
    CodePointBuffer text(characters.size());
    // Unsigned: a byte above 0x7F is its Latin-1 code point, never a sign-extended
    // value that no glyph lookup or platform conversion could take.
    std::transform(characters.begin(), characters.end(), text.begin(),
                   [](char c) { return static_cast<uint32_t>(static_cast<unsigned char>(c)); });
    lstring result;
    result.parse(text.data(), text.size());
    return result;
}

lstring lstring::fromKey(const char* key) {
    lstring result;
    if (!key) return result;
    if (auto text = Dedaro::get().getLocalizedString(key)) result.parse(text->data(), text->size());
    return result;
}

void lstring::parse(const uint32_t* text, size_t n) {
    if (n == 0) return;
    // Every placeholder adds at most two nodes: one allocation for the list.
    nodes.reserve(nodes.size() + 1 + 2 * static_cast<size_t>(std::count(text, text + n, kPercent)));
    size_t textStart = 0;
    bool found = false;
    for (size_t i = 0; i + 1 < n;) {
        if (text[i] != kPercent || !isDigit(text[i + 1]) || (i > 0 && text[i - 1] == kBackslash)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        uint64_t number = 0;
        for (; end < n && isDigit(text[end]); ++end) {
            // Saturates: a number too large for 32 bits must not wrap onto a small
            // one and take another placeholder's argument.
            number = std::min<uint64_t>(number * 10 + ((text[end] & 0xFFu) - '0'), UINT32_MAX);
        }
        // Before the first placeholder only when there is text; between two
        // placeholders always, empty when they touch.
        if (found || i > 0) nodes.push_back(makeTextNode(text + textStart, text + i));
        nodes.push_back(makeNode<ArgumentNode>(static_cast<uint32_t>(number)));
        found = true;
        textStart = end;
        i = end;
    }
    if (textStart < n) nodes.push_back(makeTextNode(text + textStart, text + n));
}

ArgumentNode* lstring::findArgumentNode(uint32_t index) const {
    ensureClassTreeNumbered();
    for (const auto& node : nodes) {
        ArgumentNode* argument = ArgumentNode::fastCast(node.get());
        if (argument && argument->index == index) return argument;
    }
    return nullptr;
}

std::shared_ptr<ArgumentNode> lstring::findArgument(uint32_t index) const {
    ArgumentNode* argument = findArgumentNode(index);
    if (!argument) return nullptr;
    for (const auto& node : nodes)
        if (node.get() == argument) return std::shared_ptr<ArgumentNode>(node, argument);
    return nullptr;
}

lstring& lstring::arg(uint32_t index, std::string_view utf8) {
    if (ArgumentNode* argument = findArgumentNode(index)) {
        CodePoints text(utf8.size());
        size_t written = 0;
        decodeInto(utf8, text.data(), written);
        text.resize(written);
        argument->value = makeNode<TextNode>(std::move(text));
    }
    return *this;
}

const char* lstring::nestingRefusalFor(const lstring& nested) {
    ensureClassTreeNumbered();
    // From a list: the strings this looks at are those too deep to recurse over.
    std::vector<std::pair<const lstring*, uint32_t>> pending{{&nested, 1}};
    while (!pending.empty()) {
        const auto [string, level] = pending.back();
        pending.pop_back();
        if (level > kMaxNesting) return "lstrings nest at most " ENGINE_MAX_NESTING_TEXT " levels deep";
        for (const auto& node : string->nodes) {
            const LocaleNode* inner = node.get();
            if (const ArgumentNode* argument = ArgumentNode::fastCastConst(inner)) inner = argument->value.get();
            if (const LStringNode* deeper = LStringNode::fastCastConst(inner))
                pending.emplace_back(&deeper->string, level + 1);
        }
    }
    return nullptr;
}

lstring& lstring::arg(uint32_t index, const lstring& nested) {
    ArgumentNode* argument = findArgumentNode(index);
    if (!argument) return *this;
    if (const char* refusal = nestingRefusalFor(nested)) {
        dbg::print("lstring::arg - refused: %s", refusal);
        return *this;
    }
    argument->value = makeNode<LStringNode>(nested);
    return *this;
}

lstring& lstring::arg(uint32_t index, const NumberArgument& number, const NumberFormatOptions& options) {
    ArgumentNode* argument = findArgumentNode(index);
    if (!argument) return *this;
    char text[NumberFormatter::kBufferSize];
    const size_t length = NumberFormatter::format(number, options, text);
    // The formatter writes ASCII only.
    argument->value = makeNode<TextNode>(CodePoints(text, text + length));
    return *this;
}

void lstring::appendTo(CodePointBuffer& out) const {
    for (const auto& node : nodes) node->appendTo(out);
}

}  // namespace engine::localization
