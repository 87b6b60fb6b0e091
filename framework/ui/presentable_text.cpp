#include "framework/ui/presentable_text.h"

#include "engine/plist/plist.h"

namespace fw::ui {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `limit` bytes that does not end inside a
// character.
std::string_view boundedPrefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    for (int back = 0; back < 3 && end > 0 && continuation(static_cast<unsigned char>(text[end])); ++back) --end;
    return text.substr(0, end);
}

std::string filtered(std::string_view text, bool oneLine, size_t maxBytes) {
    // Filtering only shrinks valid text; U+FFFD may grow it, cut again after.
    const std::string valid = engine::plist::validUtf8(boundedPrefix(text, maxBytes));
    std::string out;
    out.reserve(valid.size());
    const char lineBreak = oneLine ? ' ' : '\n';
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c == '\r') {
            out += lineBreak;
            if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += lineBreak;
        } else if (c < 0x20 || c == 0x7F) {
            // Other C0 controls and DEL.
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            ++i;  // C1 controls, U+0080 to U+009F
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() > maxBytes) out.resize(boundedPrefix(out, maxBytes).size());
    return out;
}

}  // namespace

std::string presentableText(std::string_view text, size_t maxBytes) { return filtered(text, false, maxBytes); }

std::string presentableLine(std::string_view text) { return filtered(text, true, kMaxPresentedTextBytes); }

}  // namespace fw::ui
