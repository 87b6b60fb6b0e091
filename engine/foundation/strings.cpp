/*
 * Splits, searches, counts, replaces and formats byte strings, and checks UTF-8. Signed positions
 * go through adjustIndex, which turns them into offsets inside the text before std::string sees
 * them; count walks by calling find, so both treat the window alike. Apart from format, which
 * keeps its result in one static buffer, the functions carry nothing over between calls.
 */
#include "engine/foundation/strings.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace engine {

namespace {

// Works in 64 bits so that index + length cannot overflow.
int64_t adjustIndex(int index, int64_t length) {
    int64_t i = index;
    // With length 5, -2 becomes 3, -9 becomes -4 and then 0, and INT_MAX becomes 5.
    if (i < 0) {
        i += length;
    }
    if (i < 0) {
        return 0;
    }
    return i > length ? length : i;
}

// The system classification; the byte goes through unsigned char because isspace of a
// negative char other than EOF is undefined.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void splitAtSeparator(const std::string& text, std::vector<std::string>& out, const std::string& separator,
                      int maxsplit) {
    if (text.size() < separator.size()) {
        out.push_back(text);
        return;
    }
    size_t pieceStart = 0;
    int splits = 0;
    // Splitting "a,b,c" at "," with maxsplit 1 gives "a" and "b,c"; "a," gives "a" and an empty
    // piece, since the tail is added after the loop whatever its length.
    while (maxsplit < 0 || splits < maxsplit) {
        size_t at = text.find(separator, pieceStart);
        if (at == std::string::npos) {
            break;
        }
        out.push_back(text.substr(pieceStart, at - pieceStart));
        pieceStart = at + separator.size();
        ++splits;
    }
    out.push_back(text.substr(pieceStart));
}

void splitAtWhiteSpace(const std::string& text, std::vector<std::string>& out, int maxsplit) {
    size_t i = 0;
    const size_t n = text.size();
    int splits = 0;
    while (true) {
        while (i < n && isSpace(text[i])) {
            ++i;
        }
        if (i == n) {
            return;
        }
        // Tested after the spaces are skipped, so the rest starts at a non-space but keeps its
        // later spaces: " a b  c " with maxsplit 1 gives "a" and "b  c ". Blank text gives no
        // pieces.
        if (maxsplit >= 0 && splits >= maxsplit) {
            out.push_back(text.substr(i));
            return;
        }
        size_t begin = i;
        while (i < n && !isSpace(text[i])) {
            ++i;
        }
        out.push_back(text.substr(begin, i - begin));
        ++splits;
    }
}

}  // namespace

void split(const std::string& text, std::vector<std::string>& out, const std::string& separator, int maxsplit) {
    out.clear();
    if (separator.empty()) {
        splitAtWhiteSpace(text, out, maxsplit);
    } else {
        splitAtSeparator(text, out, separator, maxsplit);
    }
}

int find(const std::string& text, const std::string& substring, int start, int end) {
    const int64_t length = static_cast<int64_t>(text.size());
    const int64_t from = adjustIndex(start, length);
    const int64_t to = adjustIndex(end, length);
    size_t at = text.find(substring, static_cast<size_t>(from));
    // Only the match's first byte is held against the end: "cd" in "abcdef" with end 3 is found at
    // 2. An empty substring is not found at the very end of the text, where its position equals
    // the clamped end.
    if (at == std::string::npos || static_cast<int64_t>(at) >= to) {
        return -1;
    }
    return static_cast<int>(at);
}

bool endsWith(const std::string& text, const std::string& suffix, int start, int end) {
    const int64_t length = static_cast<int64_t>(text.size());
    // Checked before clamping, which would pull such a start back to the length and let an empty
    // suffix match.
    if (start > length) {
        return false;
    }
    const int64_t from = adjustIndex(start, length);
    const int64_t to = adjustIndex(end, length);
    const int64_t suffixLength = static_cast<int64_t>(suffix.size());
    // Also turns away a window whose end lies before its start, where the difference is negative.
    if (to - from < suffixLength) {
        return false;
    }
    return text.compare(static_cast<size_t>(to - suffixLength), suffix.size(), suffix) == 0;
}

int count(const std::string& text, const std::string& substring, int start, int end) {
    // An empty substring would be found at the same place forever.
    if (substring.empty()) {
        return 0;
    }
    int n = 0;
    int at = find(text, substring, start, end);
    while (at >= 0) {
        ++n;
        // Resumes past the whole occurrence, so "aa" counts twice in "aaaa". The sum is 64-bit
        // because find takes an int start, and a wrapped, negative one would be read as counting
        // from the end.
        const int64_t next = static_cast<int64_t>(at) + static_cast<int64_t>(substring.size());
        if (next > INT_MAX) {
            break;
        }
        at = find(text, substring, static_cast<int>(next), end);
    }
    return n;
}

std::string replace(const std::string& text, const std::string& oldText, const std::string& newText, int count) {
    // An empty old text would be found at the same place forever.
    if (oldText.empty()) {
        return text;
    }
    // Built from the source text: resuming after the inserted text in the result is the
    // same as resuming after the replaced occurrence in the source.
    std::string result;
    size_t from = 0;
    int done = 0;
    while (count < 0 || done < count) {
        size_t at = text.find(oldText, from);
        if (at == std::string::npos) {
            break;
        }
        result.append(text, from, at - from);
        result += newText;
        from = at + oldText.size();
        ++done;
    }
    result.append(text, from, std::string::npos);
    return result;
}

const std::string& format(const char* fmt, ...) {
    static std::string buffer;
    if (fmt == nullptr) {
        return buffer;
    }
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the
    // printing pass.
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measureArgs);
    va_end(measureArgs);
    if (length >= 0) {
        buffer.resize(static_cast<size_t>(length));
        // data()[size()] may hold the terminator vsnprintf writes.
        std::vsnprintf(buffer.data(), static_cast<size_t>(length) + 1, fmt, args);
    }
    va_end(args);
    return buffer;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must be inside the text, so a sequence
        // cut off by the end fails before its bytes are read.
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // For C3 A9, cp is 3 << 6 | 0x29 = 0xE9, above the two-byte minimum of 0x80; C0 80 decodes
        // to 0 and is refused as overlong.
        if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace engine
