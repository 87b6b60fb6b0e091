#pragma once
// Text helpers with signed, end-relative indices: a negative index counts from the
// end (index + length) and every index is then clamped to [0, length].
// `format` prints into one shared buffer (main thread only).

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// With a separator: the pieces between its occurrences; the last piece is always
// added, even when empty. With an empty separator: the runs of non-space text.
// After `maxsplit` splits (unlimited when negative) the rest is the last piece.
void split(const std::string& text, std::vector<std::string>& out, const std::string& separator = "",
           int maxsplit = -1);

// Position of the first occurrence at or after `start` that begins before `end`; -1 when none.
int find(const std::string& text, const std::string& substring, int start = 0, int end = INT_MAX);

// Whether the window text[start:end] ends with `suffix`; false when `start` exceeds the length.
bool endsWith(const std::string& text, const std::string& suffix, int start = 0, int end = INT_MAX);

// Non-overlapping occurrences of `substring` in the window; 0 for an empty substring.
int count(const std::string& text, const std::string& substring, int start = 0, int end = INT_MAX);

// A copy with at most `count` (all when negative) occurrences of `oldText` replaced, left to
// right. An empty `oldText` matches nowhere: the text comes back unchanged.
std::string replace(const std::string& text, const std::string& oldText, const std::string& newText, int count = -1);

// printf into the shared buffer; the result is valid until the next call. When the
// text cannot be formatted (null format, encoding error, result beyond INT_MAX) the
// buffer keeps its previous contents.
const std::string& format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether `text` is well-formed UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace engine
