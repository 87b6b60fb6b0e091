/*
 * Checks number formatting against independent references: the text a stream gives, std::to_chars,
 * and literal strings where the digits are short enough to write down. Values enter as a
 * NumberArgument, either directly with their C++ type or through the conversion for script
 * numbers, which narrows them to int32 or float first. The country is shared state that the
 * formatter reads at each call, so tests that depend on the decimal mark set it before formatting.
 * The last test compares fixed notation over thousands of generated doubles, repeatable through a
 * fixed seed.
 */
#include "engine/localization/number_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/localization/lstring.h"
#include "engine/localization/testing/references.h"
#include "engine/localization/tests/localization_fixture.h"

namespace engine::localization {
namespace {

using testing::flat;

// The stream's text with the decimal comma of the three countries.
std::string streamText(const NumberArgument& number, const NumberFormatOptions& options, Dedaro::Country country) {
    std::string text = testing::streamText(number, options);
    const bool comma = country == Dedaro::Germany || country == Dedaro::Spain || country == Dedaro::France;
    // Scientific notation keeps its point in every country.
    if (comma && !options.scientific) {
        // Integers, nan and inf have no point and pass through unchanged.
        const size_t point = text.rfind('.');
        if (point != std::string::npos) text[point] = ',';
    }
    return text;
}

// expected is null where the digits are too long to spell out; such a row is compared with the
// stream alone.
struct FormatRow {
    NumberArgument number;
    NumberFormatOptions options;
    Dedaro::Country country;
    const char* expected;
};

// Takes the path of a script number: script(3) becomes an int32 and prints "3", whereas a plain
// double 3.0 would print "3.00".
NumberArgument script(double v) { return numberArgumentFromScript(v); }

// The members are plus sign, precision and scientific, in that order; the defaults are no plus,
// two decimals and fixed notation.
constexpr NumberFormatOptions kDefault{};
constexpr NumberFormatOptions kPlus{true, 2, false};
constexpr NumberFormatOptions kScientific{false, 2, true};
constexpr NumberFormatOptions kPrecision0{false, 0, false};
constexpr Dedaro::Country US = Dedaro::UnitedStates;

TEST(NumberFormat, TableMatchesTheStream) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Some pairs differ only in type. script(-0.0) becomes the int32 0 and prints "+0", while a
    // double or float -0.0 keeps its sign and prints "-0.00". Precision and scientific do not
    // touch integers. The last two rows are exact ties that go to the even digit: 0.125 lies
    // between 0.12 and 0.13 and gives 0.12, 0.375 gives 0.38.
    const FormatRow rows[] = {
        {script(3), kDefault, US, "3"},
        {script(3), kPlus, US, "+3"},
        {script(3), {false, 5, false}, US, "3"},
        {script(2.5), kDefault, US, "2.50"},
        {script(2.5), kDefault, Dedaro::France, "2,50"},
        {script(2.5), kDefault, Dedaro::Germany, "2,50"},
        {script(2.5), kDefault, Dedaro::Spain, "2,50"},
        {script(2.5), kDefault, Dedaro::GreatBritain, "2.50"},
        {script(2.5), kDefault, Dedaro::Japan, "2.50"},
        {script(2.5), kScientific, US, "2.50e+00"},
        {script(2.5), kScientific, Dedaro::France, "2.50e+00"},
        {script(2.5), kScientific, Dedaro::Germany, "2.50e+00"},
        {script(2.5), kScientific, Dedaro::Spain, "2.50e+00"},
        {script(-0.5), kPlus, US, "-0.50"},
        {script(1e10), kDefault, US, "10000000000.00"},
        {script(1e10), kDefault, Dedaro::France, "10000000000,00"},
        {script(2.6), kPrecision0, US, "3"},
        {script(2.6), kPrecision0, Dedaro::France, "3"},
        // Scripts hold floats: 0.1 is the float nearest to it.
        {script(0.1), kDefault, US, "0.10"},
        {script(0.1), {false, 10, false}, US, "0.1000000015"},
        {script(nan), kDefault, US, "nan"},
        {script(nan), kPlus, US, "+nan"},
        {script(-nan), kDefault, US, "-nan"},
        {script(inf), kPlus, US, "+inf"},
        {script(-inf), kDefault, Dedaro::France, "-inf"},
        {script(-0.0), kPlus, US, "+0"},
        {-0.0, kDefault, US, "-0.00"},
        {-0.0f, kPlus, US, "-0.00"},
        {0.0, kPlus, US, "+0.00"},
        // Zero with plus: signed alternatives only.
        {uint16_t{0}, kPlus, US, "0"},
        {int16_t{0}, kPlus, US, "+0"},
        {uint32_t{0}, kPlus, US, "0"},
        {int32_t{0}, kPlus, US, "+0"},
        {uint64_t{0}, kPlus, US, "0"},
        {int64_t{0}, kPlus, US, "+0"},
        {int16_t{-32768}, kPlus, US, "-32768"},
        {uint16_t{65535}, kScientific, US, "65535"},
        {std::numeric_limits<int64_t>::min(), kDefault, Dedaro::France, "-9223372036854775808"},
        {std::numeric_limits<uint64_t>::max(), kPlus, US, "18446744073709551615"},
        {std::numeric_limits<int32_t>::max(), kPlus, US, "+2147483647"},
        // A negative precision is the stream's: its default of 6.
        {2.5, {false, -1, false}, US, "2.500000"},
        {2.5, {false, -7, true}, US, "2.500000e+00"},
        {1234.5678, {true, 3, true}, US, "+1.235e+03"},
        {1e300, kDefault, US, nullptr},
        {DBL_MAX, {false, 0, false}, Dedaro::Spain, nullptr},
        {DBL_TRUE_MIN, {false, 1074, false}, US, nullptr},
        {DBL_TRUE_MIN, {false, 30, true}, US, "4.940656458412465441765687928682e-324"},
        {FLT_MAX, kDefault, US, nullptr},
        {0.125, {false, 2, false}, US, "0.12"},
        {0.375, {false, 2, false}, US, "0.38"},
    };
    for (const FormatRow& row : rows) {
        testing::restartWithCountry(row.country);
        // The formatter must replace what the string held, not append to it; leftover text would
        // break the comparison below.
        std::string text = "old content";
        NumberFormatter(text, row.options).format(row.number);
        const std::string reference = streamText(row.number, row.options, row.country);
        EXPECT_EQ(text, reference) << "tag " << row.number.index() << ", country " << row.country;
        if (row.expected) {
            EXPECT_EQ(text, row.expected) << "tag " << row.number.index();
        }
    }
}

// A number becomes text when arg is called, so the later change to France affects the second
// argument and leaves "2.50" as it stands.
TEST(NumberFormat, CountryIsReadAtEachCall) {
    testing::restartWithCountry(Dedaro::UnitedStates);
    lstring text("%1 | %2");
    text.arg(1, script(2.5));
    testing::restartWithCountry(Dedaro::France);
    text.arg(2, script(2.5));
    EXPECT_EQ(flat(text), "2.50 | 2,50");
    // Only the last point takes the comma (there is one in fixed notation).
    std::string out;
    // A value this large also shows that no thousands separators are put in.
    NumberFormatter(out, kDefault)(1234567.25);
    EXPECT_EQ(out, "1234567,25");
}

TEST(NumberFormat, PrecisionIsCappedWhereOnlyZerosFollow) {
    std::string capped;
    NumberFormatter(capped, {false, 5000, false})(0.5);
    // "0." and then kMaxPrecision digits.
    EXPECT_EQ(capped.size(), 2u + NumberFormatter::kMaxPrecision);
    std::string atCap;
    NumberFormatter(atCap, {false, NumberFormatter::kMaxPrecision, false})(0.5);
    EXPECT_EQ(capped, atCap);
    EXPECT_EQ(atCap, streamText(0.5, {false, NumberFormatter::kMaxPrecision, false}, US));
    std::string huge;
    NumberFormatter(huge, {false, std::numeric_limits<int32_t>::max(), true})(-DBL_MAX);
    // Sign, leading digit and point make 3, and "e+308" makes 5. The largest int32 as precision is
    // cut to the cap here too, so the length stays bounded.
    EXPECT_EQ(huge.size(), 3u + NumberFormatter::kMaxPrecision + 5u);
}

TEST(NumberFormat, ScriptNumbersBecomeInt32OrFloat) {
    struct Row {
        double script;
        // The index of the alternative in NumberArgument: 3 is int32, 6 is float.
        size_t tag;
        double value;
    } rows[] = {
        {3, 3, 3},
        {-7, 3, -7},
        {-0.0, 3, 0},
        {2.5, 6, 2.5},
        {0.1, 6, static_cast<double>(0.1f)},
        {1e10, 6, 1e10},
        // Narrowed to float first: 16777217 is the float 16777216.
        {16777217, 3, 16777216},
        {-2147483648.0, 3, -2147483648.0},
        // Saturation would give 2147483647, which is not the number: it stays a float.
        {2147483648.0, 6, 2147483648.0},
        {1e39, 6, std::numeric_limits<double>::infinity()},
    };
    for (const Row& row : rows) {
        const NumberArgument argument = numberArgumentFromScript(row.script);
        EXPECT_EQ(argument.index(), row.tag) << row.script;
        // Every int32 and every float converts to double without loss, so the exact comparison
        // below is sound.
        const double value = std::visit([](auto v) { return static_cast<double>(v); }, argument);
        EXPECT_EQ(value, row.value) << row.script;
    }
    // Kept out of the table because NaN does not compare equal to itself.
    EXPECT_EQ(numberArgumentFromScript(std::nan("")).index(), 6u);
}

TEST(NumberFormat, ArgFillsOnlyAnExistingPlaceholder) {
    lstring text("Time: %1");
    // The text has no %2, so this argument is dropped without an error.
    text.arg(2, NumberArgument(1.5), kDefault);
    EXPECT_EQ(flat(text), "Time: ");
    // The second arg for the same index replaces the first: "+1.5" gives way to -4, where the plus
    // option changes nothing because the number is negative.
    text.arg(1, NumberArgument(1.5f), {true, 1, false}).arg(1, NumberArgument(int64_t{-4}), kPlus);
    EXPECT_EQ(flat(text), "Time: -4");
}

// Fixed notation takes a short path of exact integer arithmetic for the precisions
// texts use; it must give the general conversion's text for every double: ties to
// even, values that round up across a power of ten, tiny and subnormal values,
// negative zero, the edges where the short path hands over (2^52, 2^63 scaled,
// precision 17 and 18), and widened floats as scripts make them.
TEST(NumberTextFast, FixedNotationMatchesTheGeneralConversion) {
    // Sets a country with a decimal point, as std::to_chars writes a point whatever the country.
    testing::restartWithCountry(US);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  0.125,
                                  0.375,
                                  0.005,
                                  0.015,
                                  0.025,
                                  9.995,
                                  99.995,
                                  0.999,
                                  -0.999,
                                  1e-5,
                                  -1e-20,
                                  DBL_TRUE_MIN,
                                  DBL_MIN,
                                  4503599627370495.5,
                                  4503599627370496.0,
                                  9007199254740993.0,
                                  92233720368.54775807,
                                  -92233720.36854775807,
                                  1e17,
                                  12.5,
                                  1234567.125,
                                  0.1,
                                  1.0 / 3,
                                  2.0 / 3,
                                  -2.675,
                                  1.005};
    // Exact ties at every precision the short path takes.
    for (int p = 0; p <= 18; ++p) values.push_back(std::ldexp(1.0, -p) * 3);
    // The fixed seed gives the same values at every run, so a failure can be reproduced.
    std::mt19937_64 random(69);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double value;
        // Three kinds in turn. The raw bits go through memcpy, which is the defined way to read
        // them as a double. The floats run from -1000 to 999.999 in steps of 0.001.
        if (i % 3 == 0) {
            // Any double, NaNs and infinities included.
            std::memcpy(&value, &bits, sizeof value);
        } else if (i % 3 == 1) {
            // Magnitudes texts show.
            value = std::ldexp(static_cast<double>(bits >> 11), -53) * std::pow(10.0, static_cast<int>(bits % 23) - 8);
            // The value above is a 53-bit fraction in [0, 1) times a power of ten from 10^-8 to
            // 10^14. The sign comes from the lowest bit, which the shift by 11 left out of the
            // fraction.
            if (bits & 1) value = -value;
        } else {
            // Floats from scripts, widened.
            value = static_cast<float>(static_cast<double>(bits % 2000000) / 1000.0 - 1000.0);
        }
        values.push_back(value);
    }
    char text[NumberFormatter::kBufferSize];
    char reference[NumberFormatter::kBufferSize];
    size_t checked = 0;
    for (const double value : values) {
        for (int precision = 0; precision <= 19; ++precision) {
            // Precisions up to 8 are checked for every value, higher ones once in seven to keep
            // the run short. Skipped cases must count too: otherwise the counter would stand still
            // and the remaining precisions of that value would all be skipped.
            if (precision > 8 && checked % 7 != 0 && values.size() > 100) {
                ++checked;
                continue;
            }
            ++checked;
            // Writes into the buffer and returns the length, which bounds the comparison; no
            // terminator is relied on.
            const size_t length = NumberFormatter::format(NumberArgument(value), {false, precision, false}, text);
            const char* end =
                std::to_chars(reference, reference + sizeof reference, value, std::chars_format::fixed, precision).ptr;
            // The cast gives both iterators the same type, as end is a const char*. An ASSERT
            // stops at the first mismatch instead of reporting thousands, and hexfloat prints the
            // value exactly.
            ASSERT_EQ(std::string(text, length), std::string(static_cast<const char*>(reference), end))
                << std::hexfloat << value << " precision " << precision;
        }
    }
    // And the stream, which defines the text, on a sample with the plus sign.
    for (size_t i = 0; i < values.size(); i += 13) {
        // Plus and precision depend on i modulo 10. The step of 13 shares no factor with 10, so
        // all ten combinations of sign option and precision 0 to 4 come up.
        const NumberFormatOptions options{i % 2 == 0, static_cast<int32_t>(i % 5), false};
        std::string out;
        NumberFormatter(out, options)(values[i]);
        ASSERT_EQ(out, streamText(values[i], options, US)) << std::hexfloat << values[i];
    }
}

}  // namespace
}  // namespace engine::localization
