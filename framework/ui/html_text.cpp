/*
 * Turns HTML into plain text in one pass from left to right. At "<" the scan jumps past the
 * closing ">" and keeps at most a line break; at "&" it tries to decode an entity; other bytes are
 * copied. Output is not scanned again, so "&lt;b&gt;" yields the text "<b>" and "&amp;lt;" yields
 * "&lt;".
 */
#include "framework/ui/html_text.h"

#include <cstdint>

namespace fw {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The tag's name in lower case, with a leading "/" for an end tag.
std::string tagName(std::string_view tag) {
    std::string name;
    size_t i = 0;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
    if (i < tag.size() && tag[i] == '/') name += tag[i++];
    // The name ends at the first other character, so "br/" and "BR class=x" both give "br", and a
    // comment gives an empty name.
    while (i < tag.size() &&
           ((tag[i] >= 'a' && tag[i] <= 'z') || (tag[i] >= 'A' && tag[i] <= 'Z') || (tag[i] >= '0' && tag[i] <= '9')))
        name += lower(tag[i++]);
    return name;
}

void appendCodePoint(std::string& out, uint32_t cp) {
    // Zero, surrogates and values past the Unicode range have no valid UTF-8 form here.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example 8217 (0x2019) becomes E2 80 99.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The entity at the start of `text` (which begins with '&'): its length, with its
// text appended to `out`; 0 when it is none of those decoded.
size_t decodeEntity(std::string_view text, std::string& out) {
    static constexpr struct {
        std::string_view name;
        char c;
    } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    for (const auto& entity : kNamed)
        if (text.substr(0, entity.name.size()) == entity.name) {
            out += entity.c;
            return entity.name.size();
        }
    if (text.size() < 4 || text[1] != '#') return 0;
    uint32_t cp = 0;
    size_t i = 2;
    // Seven digits reach past U+10FFFF; more are refused before they overflow.
    for (; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i) cp = cp * 10 + (text[i] - '0');
    // For "&#65;" the digits end at i = 4, on the ";", and 5 bytes are used. No digits, or an
    // eighth digit in place of the ";", decodes nothing.
    if (i == 2 || i >= text.size() || text[i] != ';') return 0;
    appendCodePoint(out, cp);
    return i + 1;
}

}  // namespace

std::string plainTextOfHtml(std::string_view html) {
    std::string out;
    // Enough for the whole result: no replacement is longer than what it replaces.
    out.reserve(html.size());
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            const size_t close = html.find('>', i + 1);
            if (close == std::string_view::npos) {
                // The rest is copied as it stands, its entities undecoded.
                out.append(html.substr(i));
                break;
            }
            const std::string name = tagName(html.substr(i + 1, close - i - 1));
            if (name == "br" || name == "/p") out += '\n';
            i = close + 1;
        } else if (c == '&') {
            const size_t used = decodeEntity(html.substr(i), out);
            if (used == 0) out += c;
            i += used ? used : 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace fw
