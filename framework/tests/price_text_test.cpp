// Prices as text: each known currency and locale, the generic form, rounding on
// the decimal digits, and the inputs refused.

#include <gtest/gtest.h>

#include "framework/store/price_text.h"

namespace {

// Checks the text formatPrice builds from a decimal amount, a currency and a locale. A known pair
// gets its own symbol, grouping and number of decimals; another pair falls back to the amount
// followed by the code, as "0.99 EUR" for en_US. Input that is not a price gives no value.
TEST(PriceText, EachKnownPairAndTheGenericForm) {
    const struct {
        const char* decimal;
        const char* currency;
        const char* locale;
        const char* text;
    } rows[] = {
        {"0.99", "USD", "en_US", "$0.99"},
        {"1234.5", "USD", "en_US", "$1,234.50"},
        {"0.99", "GBP", "en_GB", "£0.99"},
        {"0.99", "EUR", "de_DE", "0,99 €"},
        {"1234567.891", "EUR", "de_DE", "1.234.567,89 €"},
        {"0.99", "EUR", "fr_FR", "0,99 €"},
        {"1000", "EUR", "fr_FR", "1 000,00 €"},
        {"120", "JPY", "ja_JP", "¥120"},
        {"1200.5", "JPY", "ja_JP", "¥1,201"},
        {"0.99", "XXX", "en_US", "0.99 XXX"},
        {"0.99", "EUR", "en_US", "0.99 EUR"},
        {"0.99", "USD", "", "0.99 USD"},
        // Half up on the digits: no binary fraction turns 0.995 into 0.99.
        {"0.995", "USD", "en_US", "$1.00"},
        {"9.994", "USD", "en_US", "$9.99"},
        {"999.999", "USD", "en_US", "$1,000.00"},
        {"007", "USD", "en_US", "$7.00"},
        {"0", "USD", "en_US", "$0.00"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(fw::store::formatPrice(row.decimal, row.currency, row.locale).value_or("<none>"), row.text)
            << row.decimal << " " << row.currency << " " << row.locale;
}

// Refused are signs, exponents, blanks, a missing digit on either side of the point, an amount of
// 13 digits and one with 7 decimals.
TEST(PriceText, InputsThatAreNotPricesAreRefused) {
    for (const char* decimal :
         {"", "-1", "1,00", ".5", "5.", "1e3", "0x10", " 1", "1.2.3", "nan", "1234567890123", "0.1234567"})
        EXPECT_FALSE(fw::store::formatPrice(decimal, "USD", "en_US")) << decimal;
    // The amount is valid here, so the currency alone causes the refusal.
    for (const char* currency : {"usd", "US", "USDX", "U$D", ""})
        EXPECT_FALSE(fw::store::formatPrice("1", currency, "en_US")) << currency;
}

}  // namespace
