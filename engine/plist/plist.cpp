#include "engine/plist/plist.h"

#include <tinyxml2.h>

#include "engine/foundation/decimal.h"
#include "engine/plist/checksum.h"
#include "engine/plist/checksum_private.h"
#include "engine/plist/plist_private.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace engine::plist {

Value Value::unsignedInteger(uint64_t v) {
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return integer(static_cast<int64_t>(v));
    return Value(std::in_place_index<2>, v);
}

bool Value::operator==(const Value& other) const {
    // Reals compare bit for bit, so -0.0 and NaN payloads count.
    if (kind() == Kind::Real && other.kind() == Kind::Real) {
        double a = asReal(), b = other.asReal();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    return m_value == other.m_value;
}

// --- Base64 and UTF-8 --------------------------------------------------------------

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Base64 of `length` bytes is this long.
size_t base64Length(size_t length) { return (length + 2) / 3 * 4; }

char* base64Into(const uint8_t* bytes, size_t length, char* out) {
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *out++ = kAlphabet[n >> 18];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = kAlphabet[(n >> 6) & 63];
        *out++ = kAlphabet[n & 63];
    }
    if (length - i == 1) {
        const uint32_t n = uint32_t(bytes[i]) << 16;
        *out++ = kAlphabet[n >> 18];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (length - i == 2) {
        const uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        *out++ = kAlphabet[n >> 18];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = kAlphabet[(n >> 6) & 63];
        *out++ = '=';
    }
    return out;
}
}  // namespace

std::string base64Encode(const uint8_t* bytes, size_t length) {
    std::string out(base64Length(length), '\0');
    base64Into(bytes, length, out.data());
    return out;
}

bool base64Decode(std::string_view text, Value::Bytes& out) {
    Value::Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (isXmlSpace(c)) continue;
        if (c == '=') {
            ++padding;
            group <<= 6;
            ++count;
        } else {
            int digit = base64Digit(c);
            // Nothing may follow the padding of the last group.
            if (digit < 0 || padding > 0) return false;
            group = (group << 6) | static_cast<uint32_t>(digit);
            ++count;
        }
        if (count == 4) {
            if (padding > 2) return false;
            bytes.push_back(static_cast<uint8_t>(group >> 16));
            if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
            if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    if (count != 0) return false;
    out = std::move(bytes);
    return true;
}

namespace {
// The length of the valid UTF-8 prefix of `text`.
size_t validPrefix(std::string_view text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = begin;
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || end - p < length) break;
        uint32_t cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (int i = 1; ok && i < length; ++i) {
            ok = (p[i] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid too.
        if (!ok || (length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            break;
        p += length;
    }
    return static_cast<size_t>(p - begin);
}
}  // namespace

std::string validUtf8(std::string_view text) {
    std::string out;
    size_t valid = validPrefix(text);
    if (valid == text.size()) return std::string(text);
    out.reserve(text.size() + 8);
    while (!text.empty()) {
        out.append(text.substr(0, valid));
        text.remove_prefix(valid);
        if (text.empty()) break;
        out += "\xEF\xBF\xBD";
        text.remove_prefix(1);
        valid = validPrefix(text);
    }
    return out;
}

// --- reading -----------------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

template <typename T>
bool parseWhole(std::string_view s, T& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// "YYYY-MM-DDTHH:MM:SSZ", each field in range.
bool parseDate(std::string_view s, Date& out) {
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
        return false;
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (!parseWhole(s.substr(0, 4), y) || !parseWhole(s.substr(5, 2), mo) || !parseWhole(s.substr(8, 2), d) ||
        !parseWhole(s.substr(11, 2), h) || !parseWhole(s.substr(14, 2), mi) || !parseWhole(s.substr(17, 2), se))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
    int64_t yy = 0;
    unsigned mm = 0, dd = 0;
    civilFromDays(daysFromCivil(y, mo, d), yy, mm, dd);
    if (mm != mo || dd != d) return false;  // 31 February and the like
    out.seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    return true;
}

bool readInteger(std::string_view t, Value& out, std::string& why) {
    std::string_view digits = t;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        why = "<integer> holds '" + std::string(t.substr(0, 40)) + "'";
        return false;
    }
    bool fits = false;
    if (t.front() == '-') {
        int64_t v = 0;
        if ((fits = parseWhole(t, v))) out = Value::integer(v);
    } else {
        uint64_t v = 0;
        if ((fits = parseWhole(digits, v))) out = Value::unsignedInteger(v);
    }
    if (!fits) why = "<integer> is beyond 64 bits";
    return fits;
}

// The value of a leaf element `name` holding `text`; false with the reason `why`
// when the text is no such value or the name no leaf.
bool readLeaf(std::string_view name, std::string_view text, Value& out, std::string& why) {
    if (name == "string") {
        out = Value::string(validUtf8(text));
        return true;
    }
    if (name == "integer") return readInteger(trimmed(text), out, why);
    if (name == "real") {
        double v = 0;
        std::string_view t = trimmed(text);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        if (!parseWhole(t, v)) {
            why = "<real> holds '" + std::string(t.substr(0, 40)) + "'";
            return false;
        }
        out = Value::real(v);
        return true;
    }
    if (name == "data") {
        Value::Bytes bytes;
        if (!base64Decode(text, bytes)) {
            why = "<data> is not Base64";
            return false;
        }
        out = Value::data(std::move(bytes));
        return true;
    }
    if (name == "date") {
        Date date;
        if (!parseDate(trimmed(text), date)) {
            why = "<date> is not YYYY-MM-DDTHH:MM:SSZ";
            return false;
        }
        out = Value::date(date);
        return true;
    }
    why = "unknown element <" + std::string(name.substr(0, 40)) + ">";
    return false;
}

class Reader {
public:
    std::string error;

    bool read(const tinyxml2::XMLElement* element, Value& out) {
        const std::string_view name = element->Name();
        if (name == "dict") return readDictionary(element, out);
        if (name == "array") return readArray(element, out);
        if (name == "true" || name == "false") {
            if (element->FirstChild() != nullptr) return fail(element, "<" + std::string(name) + "/> must be empty");
            out = Value::boolean(name == "true");
            return true;
        }
        std::string scratch;
        std::string_view text;
        if (!textOf(element, scratch, text)) return false;
        std::string why;
        if (!readLeaf(name, text, out, why)) return fail(element, why);
        return true;
    }

private:
    bool fail(const tinyxml2::XMLNode* node, const std::string& what) {
        error = "line " + std::to_string(node->GetLineNum()) + ": " + what;
        return false;
    }

    // The element's text, in place when it is one piece, else joined in `scratch`; a
    // leaf holding an element is refused.
    bool textOf(const tinyxml2::XMLElement* element, std::string& scratch, std::string_view& out) {
        const tinyxml2::XMLNode* child = element->FirstChild();
        if (child == nullptr) {
            out = {};
            return true;
        }
        if (child->NextSibling() == nullptr && child->ToText() != nullptr) {
            out = child->Value();
            return true;
        }
        for (; child; child = child->NextSibling()) {
            if (const tinyxml2::XMLText* text = child->ToText()) {
                scratch += text->Value();
            } else if (child->ToElement() != nullptr) {
                return fail(child, "<" + std::string(element->Name()) + "> holds an element");
            }
        }
        out = scratch;
        return true;
    }

    bool readArray(const tinyxml2::XMLElement* element, Value& out) {
        Value::Array items;
        for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            Value item;
            if (!read(child, item)) return false;
            items.push_back(std::move(item));
        }
        if (!onlyElements(element)) return false;
        out = Value::array(std::move(items));
        return true;
    }

    bool readDictionary(const tinyxml2::XMLElement* element, Value& out) {
        Value::Dictionary entries;
        for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            if (std::string_view(child->Name()) != "key")
                return fail(child, "<dict> holds <" + std::string(child->Name()) + "> where a <key> belongs");
            std::string scratch;
            std::string_view keyText;
            if (!textOf(child, scratch, keyText)) return false;
            std::string key = validUtf8(keyText);
            const tinyxml2::XMLElement* valueElement = child->NextSiblingElement();
            if (valueElement == nullptr) return fail(child, "<key> '" + key + "' has no value");
            Value value;
            if (!read(valueElement, value)) return false;
            // Files keep their keys in order, so the hint at the end mostly holds.
            const size_t before = entries.size();
            entries.emplace_hint(entries.end(), std::move(key), std::move(value));
            if (entries.size() == before) return fail(child, "key '" + std::string(keyText) + "' appears twice");
            child = valueElement;
        }
        if (!onlyElements(element)) return false;
        out = Value::dictionary(std::move(entries));
        return true;
    }

    // Containers hold elements and whitespace only.
    bool onlyElements(const tinyxml2::XMLElement* element) {
        for (const tinyxml2::XMLNode* child = element->FirstChild(); child; child = child->NextSibling()) {
            const tinyxml2::XMLText* text = child->ToText();
            if (text != nullptr && !trimmed(text->Value()).empty())
                return fail(child, "<" + std::string(element->Name()) + "> holds text");
        }
        return true;
    }
};

// Reads the documents the writer makes, and those like them, in one pass over the
// bytes without building an XML tree. It gives up (answers false) on anything it
// does not take exactly as the XML reader does: comments, CDATA, character
// references, carriage returns, attributes beyond the writer's, white space alone
// in a leaf, elements the XML reader would refuse, great depth. The XML reader then
// reads the document and words any error.
class FastReader {
public:
    FastReader(const char* text, size_t length) : p(text), end(text + length) {}

    bool read(Value& out) {
        // The XML reader stops at a NUL.
        if (std::memchr(p, 0, size_t(end - p)) != nullptr) return false;
        skipSpace();
        if (take("<?xml")) {
            while (p < end && *p != '<' && *p != '>') ++p;
            if (p == end || p[-1] != '?' || !take(">")) return false;
            skipSpace();
        }
        if (take("<!DOCTYPE")) {
            while (p < end && *p != '<' && *p != '>' && *p != '[') ++p;
            if (!take(">")) return false;
            skipSpace();
        }
        if (!take("<plist>") && !take("<plist version=\"1.0\">")) return false;
        skipSpace();
        if (!value(out, 1)) return false;
        skipSpace();
        if (!take("</plist>")) return false;
        skipSpace();
        return p == end;
    }

private:
    // The XML reader's depth limit is well beyond this.
    static constexpr int kMaxDepth = 48;

    bool take(std::string_view s) {
        if (size_t(end - p) < s.size() || std::memcmp(p, s.data(), s.size()) != 0) return false;
        p += s.size();
        return true;
    }
    // Between elements: the characters that both readers skip.
    void skipSpace() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    }

    // "<name" then ">" (false in `empty`) or "/>" (true).
    bool openTag(std::string_view& name, bool& empty) {
        if (p == end || *p != '<') return false;
        const char* first = ++p;
        while (p < end && *p >= 'a' && *p <= 'z') ++p;
        name = std::string_view(first, size_t(p - first));
        empty = take("/>");
        return empty || take(">");
    }
    bool closeTag(std::string_view name) { return take("</") && take(name) && take(">"); }

    // A leaf's text up to its closing tag, references decoded into `scratch` when
    // there are any.
    bool leafText(std::string_view name, std::string& scratch, std::string_view& text) {
        const char* first = p;
        bool references = false;
        while (p < end && *p != '<') {
            const char c = *p;
            if (c == '\r') return false;
            references |= c == '&';
            ++p;
        }
        text = std::string_view(first, size_t(p - first));
        if (!closeTag(name)) return false;
        // The XML reader drops text of white space alone.
        if (!text.empty() && trimmed(text).empty()) return false;
        if (!references) return true;
        scratch.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '&') {
                scratch += text[i];
                continue;
            }
            const std::string_view rest = text.substr(i);
            static constexpr std::pair<std::string_view, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool known = false;
            for (const auto& [entity, c] : kEntities) {
                if (rest.substr(0, entity.size()) == entity) {
                    scratch += c;
                    i += entity.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known) return false;
        }
        text = scratch;
        return true;
    }

    bool value(Value& out, int depth) {
        if (depth > kMaxDepth) return false;
        std::string_view name;
        bool empty = false;
        if (!openTag(name, empty)) return false;
        if (name == "dict") return dictionary(out, empty, depth);
        if (name == "array") return array(out, empty, depth);
        if (name == "true" || name == "false") {
            if (!empty && !closeTag(name)) return false;
            out = Value::boolean(name == "true");
            return true;
        }
        std::string_view text;
        if (!empty && !leafText(name, m_scratch, text)) return false;
        std::string why;
        return readLeaf(name, text, out, why);
    }

    bool dictionary(Value& out, bool empty, int depth) {
        Value::Dictionary entries;
        if (!empty) {
            for (skipSpace(); !take("</dict>"); skipSpace()) {
                std::string_view name;
                bool emptyKey = false;
                if (!openTag(name, emptyKey) || name != "key") return false;
                std::string_view keyText;
                if (!emptyKey && !leafText(name, m_scratch, keyText)) return false;
                std::string key = validUtf8(keyText);
                skipSpace();
                Value item;
                if (!value(item, depth + 1)) return false;
                const size_t before = entries.size();
                entries.emplace_hint(entries.end(), std::move(key), std::move(item));
                if (entries.size() == before) return false;
            }
        }
        out = Value::dictionary(std::move(entries));
        return true;
    }

    bool array(Value& out, bool empty, int depth) {
        Value::Array items;
        if (!empty) {
            for (skipSpace(); !take("</array>"); skipSpace()) {
                Value item;
                if (!value(item, depth + 1)) return false;
                items.push_back(std::move(item));
            }
        }
        out = Value::array(std::move(items));
        return true;
    }

    const char* p;
    const char* end;
    std::string m_scratch;
};

}  // namespace

bool parseFast(const void* bytes, size_t length, Value& out) {
    Value value;
    if (!FastReader(static_cast<const char*>(bytes), length).read(value)) return false;
    out = std::move(value);
    return true;
}

bool parse(const void* bytes, size_t length, Value& out, std::string& error) {
    const char* text = static_cast<const char*>(bytes);
    if (length >= 6 && std::memcmp(text, "bplist", 6) == 0) {
        error = "a binary property list (only the XML form is read)";
        return false;
    }
    if (length == 0) {
        error = "the file is empty";
        return false;
    }
    if (parseFast(bytes, length, out)) return true;
    return parseDocument(bytes, length, out, error);
}

namespace {

// The line of the first character reference to U+0000 ("&#0;", "&#x00;"), 0 when
// there is none. XML allows no NUL, and the XML reader would end the text there:
// a key "s&#0;1" would be read as "s", and written back so.
size_t lineOfNulReference(std::string_view text) {
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        size_t i = at + 2;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) ++i;
        const size_t digits = i;
        while (i < text.size() && text[i] == '0') ++i;
        if (i > digits && i < text.size() && text[i] == ';')
            return 1 +
                   static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    }
    return 0;
}

}  // namespace

bool parseDocument(const void* bytes, size_t length, Value& out, std::string& error) {
    const char* text = static_cast<const char*>(bytes);
    if (const size_t line = lineOfNulReference(std::string_view(text, length))) {
        error = "line " + std::to_string(line) + ": a character reference to U+0000 (NUL), which XML does not allow";
        return false;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text, length) != tinyxml2::XML_SUCCESS) {
        error = std::string("not well-formed XML: ") + document.ErrorStr();
        return false;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    if (root == nullptr || std::string_view(root->Name()) != "plist") {
        error = "the root element is not <plist>";
        return false;
    }
    const tinyxml2::XMLElement* top = root->FirstChildElement();
    if (top == nullptr || top->NextSiblingElement() != nullptr) {
        error = "<plist> must hold exactly one value";
        return false;
    }
    Reader reader;
    Value value;
    if (!reader.read(top, value)) {
        error = reader.error;
        return false;
    }
    out = std::move(value);
    return true;
}

// --- writing -----------------------------------------------------------------------

namespace {

// Which bytes the writer replaces by references: markup and control characters other
// than tab and LF.
constexpr std::array<bool, 256> makeEscapeTable() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = c != '\t' && c != '\n';
    table['&'] = table['<'] = table['>'] = true;
    return table;
}
constexpr std::array<bool, 256> kEscape = makeEscapeTable();

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The shortest text of a real that reads back to it, as std::to_chars writes it
// (fewest significant digits, the nearest of them, fixed notation unless scientific
// is shorter). Stores mostly hold reals that came from short decimals (0.5, 12.25):
// for those with up to 15 significant digits, between 2^-20 and 10^14, the digits
// come from one exact product and one check that they read back; anything else goes
// to the general conversion.
char* shortestReal(char* out, double value) {
    auto general = [&] { return std::to_chars(out, out + 32, value).ptr; };
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 0x1p-20 && magnitude < 1e14)) return general();
    // magnitude = mantissa * 2^-shift, with shift from 1 to 72 in this range.
    // Plain locals, not structured bindings: the lambda below captures them.
    const auto parts = binaryParts(magnitude);
    const uint64_t mantissa = parts.mantissa;
    const int shift = parts.shift;
    // The digits of magnitude * 10^scale rounded to an integer, ties to even; scale is
    // chosen so that there are 15 of them.
    auto scaled = [&](int scale) {
        unsigned __int128 power = kPowersOf10[std::min(scale, 19)];
        for (int i = 19; i < scale; ++i) power *= 10;
        return static_cast<uint64_t>(roundShiftedToEven(mantissa * power, shift));
    };
    // 2^e2 <= magnitude < 2^(e2 + 1); the decimal exponent is within one of e2 * log10(2).
    const int e2 = 52 - shift;
    // floor(e2 * log10(2)) for these exponents, the shift rounding toward minus infinity.
    int scale = 14 - ((e2 * 78913) >> 18);
    uint64_t digits = scaled(scale);
    if (digits >= kPowersOf10[15]) digits = scaled(--scale);
    if (digits < kPowersOf10[14]) digits = scaled(++scale);
    if (digits < kPowersOf10[14] || digits >= kPowersOf10[15]) return general();
    // Fifteen digits are fewer than a double holds, so the nearest 15-digit decimal is
    // the only one of 15 digits or fewer that can read back: without its trailing
    // zeros it is the shortest, when it reads back at all.
    int fraction = scale;
    // Constant divisors, so each step is a multiplication.
    if (digits % 100000000 == 0) {
        digits /= 100000000;
        fraction -= 8;
    }
    if (digits % 10000 == 0) {
        digits /= 10000;
        fraction -= 4;
    }
    if (digits % 100 == 0) {
        digits /= 100;
        fraction -= 2;
    }
    if (digits % 10 == 0) {
        digits /= 10;
        --fraction;
    }
    const double back = fraction >= 0 ? static_cast<double>(digits) / kExactPowersOf10[fraction]
                                      : static_cast<double>(digits) * kExactPowersOf10[-fraction];
    if (back != magnitude) return general();
    // Fifteen digits at most, copied a byte at a time below: short runs, no calls.
    char text[24];
    const int count = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);
    auto copy = [](char* to, const char* from, int n) {
        for (int i = 0; i < n; ++i) to[i] = from[i];
        return to + n;
    };
    // The decimal exponent of the first digit, from -7 to 13 here.
    const int exponent = count - 1 - fraction;
    const int fixedLength = exponent >= 0 ? exponent + 1 + (fraction > 0 ? fraction + 1 : 0) : fraction + 2;
    const int scientificLength = count + (count > 1 ? 1 : 0) + 4;
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    if (fixedLength <= scientificLength) {
        if (exponent < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int i = 0; i < -exponent - 1; ++i) *p++ = '0';
            return copy(p, text, count);
        }
        if (fraction <= 0) {
            p = copy(p, text, count);
            for (int i = 0; i < -fraction; ++i) *p++ = '0';
            return p;
        }
        const int integer = count - fraction;
        p = copy(p, text, integer);
        *p++ = '.';
        return copy(p, text + integer, fraction);
    }
    *p++ = text[0];
    if (count > 1) {
        *p++ = '.';
        p = copy(p, text + 1, count - 1);
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    *p++ = static_cast<char>('0' + e / 10);
    *p++ = static_cast<char>('0' + e % 10);
    return p;
}

// The longest text one byte of a string or key becomes ("&amp;", "&#31;", "&#10;").
constexpr size_t kMaxReference = 5;
// Beyond what each write asks `room` for, so that short fixed pieces (a line's tabs)
// may be copied whole.
constexpr size_t kSlack = 16;

// Writes straight into the output string's bytes in one pass. Stores rewrite their
// whole file on every save, and appending piece by piece (a capacity check and a
// call per tag) cost more than the text itself. Every write is preceded by `room`
// for at least the bytes it puts. With a hash, the leaves of the dictionaries
// (outside arrays) go into it as they are written, in the checksum's order.
class Writer {
public:
    Writer(std::string& out, Md5Stream* hash) : m_out(out), m_hash(hash) {
        // Bytes already there (a store's previous file) are overwritten, so only
        // growth is zero-filled: a little past the previous document, within the
        // capacity it left.
        m_out.resize(std::max(size_t(4096), std::min(m_out.capacity(), m_out.size() + m_out.size() / 16 + 1024)));
        m_p = m_out.data();
        m_end = m_p + m_out.size();
    }
    void finish() { m_out.resize(offset()); }
    size_t offset() const { return static_cast<size_t>(m_p - m_out.data()); }

    [[gnu::always_inline]] void room(size_t n) {
        if (static_cast<size_t>(m_end - m_p) < n + kSlack) [[unlikely]]
            grow(n + kSlack);
    }
    template <size_t N>
    void put(const char (&text)[N]) {
        std::memcpy(m_p, text, N - 1);
        m_p += N - 1;
    }
    void put(char c) { *m_p++ = c; }
    void tabs(int n) {
        char* p = m_p;
        if (n <= 8) {
            std::memcpy(p, "\t\t\t\t\t\t\t\t", 8);
        } else {
            std::memset(p, '\t', static_cast<size_t>(n));
        }
        m_p = p + n;
    }

    // Up to kMaxReference bytes for each byte of `text`.
    void escaped(std::string_view text) {
        // Keys and values rarely need a reference: such text is checked without a
        // branch per byte (eight bytes at a time when long enough) and copied whole.
        const size_t n = text.size();
        if (n >= 4 && !isBlank(text.front())) {
            const char* in = text.data();
            if (n < 8) {
                unsigned char special = 0;
                for (const char c : text) special |= kEscape[static_cast<unsigned char>(c)];
                if (special == 0) {
                    // Two stores that overlap cover every length from 4 to 8.
                    std::memcpy(m_p + n - 4, in + n - 4, 4);
                    std::memcpy(m_p, in, 4);
                    m_p += n;
                    return;
                }
            } else if (plain(text)) {
                if (n <= 16) {
                    std::memcpy(m_p + n - 8, in + n - 8, 8);
                    std::memcpy(m_p, in, 8);
                } else {
                    std::memcpy(m_p, in, n);
                }
                m_p += n;
                return;
            }
        }
        char* p = m_p;
        bool referenced = false;
        for (const char c : text) {
            if (!kEscape[static_cast<unsigned char>(c)]) {
                *p++ = c;
                continue;
            }
            referenced = true;
            switch (c) {
                case '&': p = copy(p, "&amp;"); break;
                case '<': p = copy(p, "&lt;"); break;
                // Escaped so that "]]>" never appears in text.
                case '>': p = copy(p, "&gt;"); break;
                // XML has no NUL, not even as a reference: the reader would refuse the
                // file. It is written as U+FFFD, as the reader takes invalid UTF-8.
                case '\0': p = copy(p, "\xEF\xBF\xBD"); break;
                // Control characters as references; a literal CR would be read back as LF.
                default:
                    p = copy(p, "&#");
                    if (c >= 10) *p++ = static_cast<char>('0' + c / 10);
                    *p++ = static_cast<char>('0' + c % 10);
                    *p++ = ';';
            }
        }
        // The XML reader drops text of white space alone, which would read back as ""
        // (and make keys " " and "" one key): such text goes out as references.
        if (!referenced && !text.empty() && isBlank(text.front()) && std::all_of(text.begin(), text.end(), isBlank)) {
            p = m_p;
            for (const char c : text) p = c == ' ' ? copy(p, "&#32;") : c == '\t' ? copy(p, "&#9;") : copy(p, "&#10;");
        }
        m_p = p;
    }

    // "<tag>number</tag>", the shortest text that reads back to the same value (for
    // reals the same bits; "inf", "-inf" and "nan" for the rest).
    template <typename Number, size_t N>
    void number(const char (&tag)[N], Number value) {
        room(2 * N + 3 + 32);
        put('<');
        put(tag);
        put('>');
        if constexpr (std::is_same_v<Number, double>) {
            m_p = shortestReal(m_p, value);
        } else {
            m_p = std::to_chars(m_p, m_p + 32, value).ptr;
        }
        put("</");
        put(tag);
        put('>');
    }

    void data(const uint8_t* bytes, size_t length) {
        room(base64Length(length) + 16);
        put("<data>");
        m_p = base64Into(bytes, length, m_p);
        put("</data>");
    }

    void date(Date date) {
        int64_t days = date.seconds / 86400, rest = date.seconds % 86400;
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        int64_t y = 0;
        unsigned m = 0, d = 0;
        civilFromDays(days, y, m, d);
        room(64);
        m_p +=
            std::snprintf(m_p, 64, "<date>%04lld-%02u-%02uT%02d:%02d:%02dZ</date>", static_cast<long long>(y), m, d,
                          static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    }

    void value(const Value& value, int depth) {
        switch (value.kind()) {
            case Kind::Boolean:
                room(8);
                if (value.asBool()) {
                    put("<true/>");
                } else {
                    put("<false/>");
                }
                break;
            case Kind::Integer: number("integer", value.asInteger()); break;
            case Kind::HugeUnsigned: number("integer", value.asHugeUnsigned()); break;
            case Kind::Real: number("real", value.asReal()); break;
            case Kind::String:
                room(value.asString().size() * kMaxReference + 20);
                put("<string>");
                escaped(value.asString());
                put("</string>");
                break;
            case Kind::Data: data(value.asData().data(), value.asData().size()); break;
            case Kind::Date: date(value.asDate()); break;
            case Kind::Array: array(value.asArray(), depth); break;
            case Kind::Dictionary: dictionary(value.asDictionary(), depth); break;
        }
    }

    void dictionary(const Value::Dictionary& entries, int depth) {
        const size_t indent = static_cast<size_t>(depth);
        room(indent + 16);
        if (entries.empty()) {
            put("<dict/>");
            return;
        }
        put("<dict>\n");
        for (const auto& [key, item] : entries) {
            // Tabs, the key element, its line break and the value's tabs.
            room(2 * indent + key.size() * kMaxReference + 16);
            tabs(depth + 1);
            put("<key>");
            escaped(key);
            put("</key>\n");
            tabs(depth + 1);
            value(item, depth + 1);
            if (m_hash != nullptr) m_hash->addLeaf(item);
            room(1);
            put('\n');
        }
        room(indent + 8);
        tabs(depth);
        put("</dict>");
    }

    void array(const Value::Array& items, int depth) {
        const size_t indent = static_cast<size_t>(depth);
        room(indent + 16);
        if (items.empty()) {
            put("<array/>");
            return;
        }
        // Nothing inside an array is hashed, dictionaries included.
        Md5Stream* const hash = std::exchange(m_hash, nullptr);
        put("<array>\n");
        for (const Value& item : items) {
            room(indent + 1);
            tabs(depth + 1);
            value(item, depth + 1);
            room(1);
            put('\n');
        }
        room(indent + 8);
        tabs(depth);
        put("</array>");
        m_hash = hash;
    }

    char* at(size_t offset) { return m_out.data() + offset; }

private:
    // No byte of `text` (eight bytes or more) is below 0x20 or one of '&', '<', '>'.
    // Tabs and line feeds count as not plain, so blank text takes the careful path.
    static bool plain(std::string_view text) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHighs = 0x8080808080808080ull;
        auto special = [](uint64_t x) {
            auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
            const uint64_t below = (x - 0x20 * kOnes) & ~x & kHighs;
            return below | hasZero(x ^ ('&' * kOnes)) | hasZero(x ^ ('<' * kOnes)) | hasZero(x ^ ('>' * kOnes));
        };
        const char* p = text.data();
        const char* const last = p + text.size() - 8;
        uint64_t found = 0;
        uint64_t chunk;
        for (; p < last; p += 8) {
            std::memcpy(&chunk, p, 8);
            found |= special(chunk);
        }
        // The last eight bytes, overlapping what was checked.
        std::memcpy(&chunk, last, 8);
        return (found | special(chunk)) == 0;
    }

    template <size_t N>
    static char* copy(char* p, const char (&text)[N]) {
        std::memcpy(p, text, N - 1);
        return p + N - 1;
    }

    [[gnu::noinline]] void grow(size_t n) {
        const size_t used = offset();
        m_out.resize(std::max(used + n, m_out.size() + m_out.size() / 2));
        m_p = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

    std::string& m_out;
    Md5Stream* m_hash;
    char* m_p;
    char* m_end;
};

constexpr char kDocumentHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist>\n"
    "<plist version=\"1.0\">\n";
constexpr char kDocumentTail[] = "\n</plist>\n";

}  // namespace

void write(const Value& root, std::string& out) {
    Writer writer(out, nullptr);
    writer.room(sizeof kDocumentHead);
    writer.put(kDocumentHead);
    writer.value(root, 0);
    writer.room(sizeof kDocumentTail);
    writer.put(kDocumentTail);
    writer.finish();
}

void writeVerified(const Value::Dictionary& data, int32_t ts, const VerificationTable& table, std::string& out) {
    // The wrapper's keys in their order: "checksum" is written first, as a blank of
    // its length, and filled in once the data has been hashed.
    constexpr size_t kDigestLength = 16;
    Md5Stream md5;
    Writer writer(out, &md5);
    writer.room(sizeof kDocumentHead + 64);
    writer.put(kDocumentHead);
    writer.put("<dict>\n\t<key>checksum</key>\n\t");
    const size_t checksumAt = writer.offset() + std::strlen("<data>");
    const uint8_t blank[kDigestLength] = {};
    writer.data(blank, sizeof blank);
    writer.room(32);
    writer.put("\n\t<key>data</key>\n\t");
    writer.dictionary(data, 1);
    writer.room(32);
    writer.put("\n\t<key>ts</key>\n\t");
    writer.number("integer", static_cast<int64_t>(ts));
    writer.room(32);
    writer.put("\n</dict>");
    writer.put(kDocumentTail);
    md5.addWindow(ts, table);
    const Value::Bytes digest = md5.finish();
    if (digest.size() != kDigestLength) throw std::runtime_error("MD5 gave a digest of an unexpected length");
    base64Into(digest.data(), digest.size(), writer.at(checksumAt));
    writer.finish();
}

std::string write(const Value& root) {
    std::string out;
    write(root, out);
    return out;
}

}  // namespace engine::plist
