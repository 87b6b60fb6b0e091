/*
 * Turns a decimal amount held as text into the price a player reads. formatPrice checks the amount
 * and code, splits the amount at the point, looks up a style, rounds, strips leading zeros, then
 * groups and joins the parts. The digits stay text throughout, so no value passes through floating
 * point. The checks come first because the rounding and grouping helpers assume plain digits.
 */
#include "framework/store/price_text.h"

#include <algorithm>
#include <cctype>

namespace fw::store {
namespace {

constexpr size_t kMaxWholeDigits = 12;
constexpr size_t kMaxFractionDigits = 6;

// Empty text is refused, which is what makes ".5" and "5." invalid prices.
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Style {
    const char* prefix;
    const char* suffix;
    const char* grouping;
    char decimalMark;
    int decimals;
};

// The pairs this formatter knows; any other gets the generic form.
std::optional<Style> styleFor(std::string_view currency, std::string_view locale) {
    if (currency == "USD" && locale == "en_US") return Style{"$", "", ",", '.', 2};
    if (currency == "GBP" && locale == "en_GB") return Style{"£", "", ",", '.', 2};
    if (currency == "EUR" && locale == "de_DE") return Style{"", " €", ".", ',', 2};
    if (currency == "EUR" && locale == "fr_FR") return Style{"", " €", " ", ',', 2};
    if (currency == "JPY" && locale == "ja_JP") return Style{"¥", "", ",", '.', 0};
    return std::nullopt;
}

// `whole` and `fraction` rounded half up to `decimals` fraction digits.
void roundDigits(std::string& whole, std::string& fraction, int decimals) {
    const size_t keep = static_cast<size_t>(decimals);
    // Padding with zeros guarantees that the digit at index keep exists, even for an empty
    // fraction.
    fraction.resize(std::max(fraction.size(), keep + 1), '0');
    // The first dropped digit alone decides: 0.995 goes up at two decimals, 0.9949 does not.
    const bool up = fraction[keep] >= '5';
    fraction.resize(keep);
    if (!up) return;
    // Joined so that a carry can cross the point: "0" and "99" become "099", then "100", split
    // again into "1" and "00".
    std::string digits = whole + fraction;
    int i = static_cast<int>(digits.size()) - 1;
    for (; i >= 0; --i) {
        if (digits[i] == '9') {
            digits[i] = '0';
            continue;
        }
        ++digits[i];
        break;
    }
    // Every digit was a 9, so the number grows by one: "9999" has become "0000" and now "10000".
    if (i < 0) digits.insert(digits.begin(), '1');
    whole = digits.substr(0, digits.size() - keep);
    fraction = digits.substr(digits.size() - keep);
}

std::string grouped(const std::string& whole, const char* separator) {
    std::string out;
    const size_t n = whole.size();
    for (size_t i = 0; i < n; ++i) {
        // A separator goes in wherever a multiple of three digits remains: "1234" gets one before
        // the 2.
        if (i > 0 && (n - i) % 3 == 0) out += separator;
        out += whole[i];
    }
    return out;
}

}  // namespace

bool isDecimalPrice(std::string_view text) {
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (!allDigits(whole) || whole.size() > kMaxWholeDigits) return false;
    if (dot == std::string_view::npos) return true;
    // A second point lands in this part and fails the digit check.
    const std::string_view fraction = text.substr(dot + 1);
    return allDigits(fraction) && fraction.size() <= kMaxFractionDigits;
}

bool isCurrencyCode(std::string_view code) {
    return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<std::string> formatPrice(std::string_view decimal, std::string_view currency, std::string_view locale) {
    if (!isDecimalPrice(decimal) || !isCurrencyCode(currency)) return std::nullopt;
    const size_t dot = decimal.find('.');
    std::string whole(decimal.substr(0, dot));
    std::string fraction(dot == std::string_view::npos ? std::string_view() : decimal.substr(dot + 1));
    const std::optional<Style> style = styleFor(currency, locale);
    const int decimals = style ? style->decimals : 2;
    roundDigits(whole, fraction, decimals);
    // Leading zeros go, one stays.
    const size_t first = whole.find_first_not_of('0');
    // Done after rounding, so a carry into a leading zero is kept: "099" gives "99", "000" gives
    // "0".
    whole = first == std::string::npos ? "0" : whole.substr(first);
    if (!style) return whole + "." + fraction + " " + std::string(currency);
    std::string text = style->prefix + grouped(whole, style->grouping);
    if (decimals > 0) text += style->decimalMark + fraction;
    return text + style->suffix;
}

}  // namespace fw::store
