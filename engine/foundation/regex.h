#pragma once
// A small backtracking regular-expression engine over 8-bit text, used wherever
// the engine selects names by pattern. Compile once, then match whole texts or
// search; capture groups are read back after a successful match.
//
// Limits that keep any input safe: groups nest at most 128 deep ("nesting too deep"),
// and a match or search that would take more than a few million steps (the budget
// grows with the text) gives up and reports no match. A compiled pattern holds the
// state of its last match, so one pattern must not be used by two threads at once.

#include <string>
#include <string_view>

struct TRex;
using TRexChar = char;
using TRexBool = bool;

struct TRexMatch {
    const TRexChar* begin;
    int len;
};

// Null on error, with a static error text stored through `error` (when given).
TRex* trex_compile(const TRexChar* pattern, const TRexChar** error);
void trex_free(TRex* exp);
// True when the whole text matches.
TRexBool trex_match(TRex* exp, const TRexChar* text);
TRexBool trex_search(TRex* exp, const TRexChar* text, const TRexChar** out_begin, const TRexChar** out_end);
TRexBool trex_searchrange(TRex* exp, const TRexChar* text_begin, const TRexChar* text_end, const TRexChar** out_begin,
                          const TRexChar** out_end);
int trex_getsubexpcount(TRex* exp);
TRexBool trex_getsubexp(TRex* exp, int n, TRexMatch* subexp);

namespace engine {

// Owning wrapper over a compiled pattern.
class Regex {
public:
    Regex() = default;
    explicit Regex(const std::string& pattern) { compile(pattern); }
    ~Regex();
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Replaces the pattern; false (and error() set) when it does not compile.
    bool compile(const std::string& pattern);
    bool isValid() const { return m_exp != nullptr; }
    // The compile error's text, empty when the pattern compiled.
    const char* error() const { return m_error ? m_error : ""; }

    bool match(std::string_view text) const;
    // On success, sets the match position and length (when given).
    bool search(std::string_view text, size_t* begin = nullptr, size_t* length = nullptr) const;
    // Group n of the last successful match or search; empty when it did not take part.
    std::string_view group(int n) const;
    int groupCount() const;

private:
    TRex* m_exp = nullptr;
    const char* m_error = nullptr;
};

}  // namespace engine
