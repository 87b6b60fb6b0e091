#pragma once
// Numbers as placeholder text. The text is what a standard stream imbued with the
// C locale writes (fixed or scientific notation, a precision, optionally a plus
// sign), character for character, NaN, infinities and signed zero included; it is
// produced without a stream because score and timer texts are formatted every
// frame. Fixed notation then takes a decimal comma when the asset database's
// country is Germany, Spain or France, read at every call.

#include <cstdint>
#include <string>
#include <variant>

namespace engine::localization {

// The index of an alternative is its tag.
using NumberArgument = std::variant<uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t, float, double>;

struct NumberFormatOptions {
    // Written before non-negative signed and floating values; never on unsigned ones.
    bool plus_sign = false;
    // Digits after the point (fixed) or after the mantissa's point (scientific); a
    // negative precision is the stream's default of 6.
    int32_t precision = 2;
    // Also turns the decimal comma off.
    bool scientific = false;
};

class NumberFormatter {
public:
    // A precision above this is taken as this. Every further digit of a double is a
    // zero in both notations, and the stream would build the whole text on the stack.
    static constexpr int32_t kMaxPrecision = 1100;
    // Room for any value's text: sign, the 309 integer digits of the largest double,
    // the point and the digits after it.
    static constexpr size_t kBufferSize = 1 + 309 + 1 + kMaxPrecision + 16;

    NumberFormatter(std::string& out, const NumberFormatOptions& options) : m_out(out), m_options(options) {}

    // Each replaces the content of the output string.
    void operator()(uint16_t value) const;
    void operator()(int16_t value) const;
    void operator()(uint32_t value) const;
    void operator()(int32_t value) const;
    void operator()(uint64_t value) const;
    void operator()(int64_t value) const;
    // Widened to double.
    void operator()(float value) const;
    void operator()(double value) const;

    void format(const NumberArgument& number) const;
    // The same text into `buffer` (kBufferSize bytes) instead of a string; answers
    // its length.
    static size_t format(const NumberArgument& number, const NumberFormatOptions& options, char* buffer);

private:
    static size_t writeUnsigned(char* buffer, uint64_t value);
    static size_t writeSigned(char* buffer, const NumberFormatOptions& options, int64_t value);
    static size_t writeReal(char* buffer, const NumberFormatOptions& options, double value);
    void assign(const char* text, size_t length) const;

    std::string& m_out;
    const NumberFormatOptions& m_options;
};

// A script number as an argument. Scripts hold single-precision numbers, so the
// value is narrowed to float first; an integral value that int32 holds exactly is
// an int32, anything else (fractions, NaN, infinities, larger values) the float.
NumberArgument numberArgumentFromScript(double value);

}  // namespace engine::localization
