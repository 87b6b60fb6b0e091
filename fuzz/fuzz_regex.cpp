// Pattern and text from one input: the bytes before the first newline are the pattern, the
// rest is the text. Compiles through both interfaces, matches and searches, and checks what
// must hold whatever the input: groups lie inside the text, a whole match is also found by a
// search at the start, and both interfaces agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/regex.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkGroups(TRex* exp, const char* begin, const char* end) {
    const int count = trex_getsubexpcount(exp);
    for (int i = -1; i <= count; ++i) {
        TRexMatch m{nullptr, -1};
        const bool valid = trex_getsubexp(exp, i, &m);
        check(valid == (i >= 0 && i < count));
        if (!valid) continue;
        if (m.begin == nullptr) {
            check(m.len == 0);
            continue;
        }
        check(m.len >= 0);
        check(m.begin >= begin && m.begin + m.len <= end);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* newline = size ? std::memchr(bytes, '\n', size) : nullptr;
    const size_t patternSize = newline ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) : size;
    const std::string pattern(bytes ? bytes : "", patternSize);
    // The text in a buffer of its exact size, so that reading past it is caught.
    const size_t textSize = newline ? size - patternSize - 1 : 0;
    std::vector<char> text(bytes ? bytes + size - textSize : nullptr, bytes ? bytes + size : nullptr);
    const char* textBegin = text.data();
    const char* textEnd = text.data() + text.size();

    // The C interface sees the pattern up to its first NUL; the wrapper sees all of it.
    const char* error = nullptr;
    TRex* exp = trex_compile(pattern.c_str(), &error);
    engine::Regex wrapped(pattern);
    if (pattern.find('\0') == std::string::npos) check((exp != nullptr) == wrapped.isValid());
    if (exp == nullptr) {
        check(error != nullptr && error[0] != '\0');
    } else {
        const std::string terminated(textBegin ? textBegin : "", text.size());
        const char* cText = terminated.c_str();
        const char* cEnd = cText + std::strlen(cText);
        const bool whole = trex_match(exp, cText);
        checkGroups(exp, cText, cEnd);
        if (whole) {
            TRexMatch g0{nullptr, 0};
            check(trex_getsubexp(exp, 0, &g0) && g0.begin == cText && g0.begin + g0.len == cEnd);
        }

        const char* from = nullptr;
        const char* to = nullptr;
        const bool found = trex_searchrange(exp, textBegin, textEnd, &from, &to);
        if (found) {
            check(from >= textBegin && from < textEnd && to >= from && to <= textEnd);
            checkGroups(exp, textBegin, textEnd);
        }
        if (whole && cEnd != cText && cEnd == cText + text.size()) {
            // The first start position of a search is exactly the whole match.
            check(found && from == textBegin);
        }
        const char* sFrom = nullptr;
        const bool cFound = trex_search(exp, cText, &sFrom, nullptr);
        if (cEnd == cText + text.size()) {
            check(cFound == found && (!found || sFrom - cText == from - textBegin));
        }
        trex_free(exp);
    }

    if (wrapped.isValid()) {
        const std::string_view view(textBegin ? textBegin : "", text.size());
        wrapped.match(view);
        size_t at = 0;
        size_t length = 0;
        if (wrapped.search(view, &at, &length)) {
            check(at < view.size() && at + length <= view.size());
            check(wrapped.group(0).data() == view.data() + at && wrapped.group(0).size() == length);
        }
        for (int i = 0; i < wrapped.groupCount(); ++i) {
            const std::string_view g = wrapped.group(i);
            check(g.empty() || (g.data() >= view.data() && g.data() + g.size() <= view.data() + view.size()));
        }
    } else {
        check(wrapped.error()[0] != '\0');
    }
    return 0;
}
