#pragma once
// Prices as the player reads them, in place of the platform's currency formatter:
// a decimal amount with its currency code and the price's locale.
//   "en_US" USD   "$1,234.99"
//   "en_GB" GBP   "£0.99"
//   "de_DE" EUR   "1.234,99 €"      "fr_FR" EUR   "1 234,99 €"
//   "ja_JP" JPY   "¥120" (no decimals)
//   any other pair: "0.99 XXX" with the code.
// Amounts are rounded half up to the currency's decimals on the decimal digits
// themselves, never through a binary fraction.

#include <optional>
#include <string>
#include <string_view>

namespace fw::store {

// Whether `text` is a non-negative decimal number: digits, at most one "." with
// digits on both sides, at most 12 digits before it and 6 after.
bool isDecimalPrice(std::string_view text);

// Whether `code` is three upper-case letters.
bool isCurrencyCode(std::string_view code);

// The formatted price; none when `decimal` is not a decimal price or the code is
// not a currency code.
std::optional<std::string> formatPrice(std::string_view decimal, std::string_view currency, std::string_view locale);

// What a simulated store shows for every product.
inline constexpr const char* kSimulatedPrice = "$13.37";

}  // namespace fw::store
