/*
 * Pins down how a variant-like option value stores its alternatives and how its readers convert
 * them. The first test fixes the index of each alternative, and the reader table relies on those
 * indices to tell which reader should return a real value. Readers never fail here: one that does
 * not fit the held alternative returns zero, false, a default vector or null. The last test covers
 * copying and assigning across alternatives.
 */
#include "engine/resources/option_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/foundation/class_info.h"

namespace engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(OptionValue, AlternativesKeepTheirIndex) {
    class_base dummy;
    // The position in this array is the expected index, so the order matters. The string literal
    // has to land on the string at 8; as a pointer it would also convert to bool, which sits at 3.
    const OptionValue values[] = {OptionValue(),
                                  OptionValue(1.5f),
                                  OptionValue(2.5),
                                  OptionValue(true),
                                  OptionValue(Vector2<int>{1, 2}),
                                  OptionValue(Vector2<float>{1, 2}),
                                  OptionValue(Vector3<float>{1, 2, 3}),
                                  OptionValue(Color<float>{1, 2, 3, 4}),
                                  OptionValue("text"),
                                  OptionValue(TextureOptions{3, true, false}),
                                  OptionValue(&dummy)};
    for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(values[i].index(), i);
    // A default value is not empty: it holds the integer 0 at index 0.
    ASSERT_NE(OptionValue().getIf<int32_t>(), nullptr);
    EXPECT_EQ(*OptionValue().getIf<int32_t>(), 0);
}

// What every reader makes of every alternative, including values a plain cast
// would get wrong.
TEST(OptionValue, ReaderTable) {
    class_base dummy;
    struct Row {
        const char* what;
        OptionValue value;
        int32_t asInt;
        bool asBool;
    };
    // Integers truncate toward zero, so -2.7 gives -2, and out-of-range numbers clamp, so 3e9
    // gives the int32 maximum. NaN reads as 0. asBool tests the held number, not its truncated
    // form: -0.5 is true although asInt gives 0, and NaN is true as well. Strings are not parsed,
    // so "12" reads as 0 and false.
    const Row rows[] = {
        {"int", OptionValue(-7), -7, true},
        {"int zero", OptionValue(0), 0, false},
        {"float -2.7", OptionValue(-2.7f), -2, true},
        {"float -0.5", OptionValue(-0.5f), 0, true},
        {"float 0.0", OptionValue(0.0f), 0, false},
        {"float -0.0", OptionValue(-0.0f), 0, false},
        {"double 3.9", OptionValue(3.9), 3, true},
        {"float NaN", OptionValue(kNaN), 0, true},
        {"double NaN", OptionValue(std::nan("")), 0, true},
        {"float 3e9", OptionValue(3e9f), std::numeric_limits<int32_t>::max(), true},
        {"double -1e20", OptionValue(-1e20), std::numeric_limits<int32_t>::min(), true},
        {"double +inf", OptionValue(kInf), std::numeric_limits<int32_t>::max(), true},
        {"double -inf", OptionValue(-kInf), std::numeric_limits<int32_t>::min(), true},
        {"double 2147483647.5", OptionValue(2147483647.5), std::numeric_limits<int32_t>::max(), true},
        {"double -2147483648.9", OptionValue(-2147483648.9), std::numeric_limits<int32_t>::min(), true},
        {"true", OptionValue(true), 1, true},
        {"false", OptionValue(false), 0, false},
        {"string 12", OptionValue("12"), 0, false},
        {"vector2i", OptionValue(Vector2<int>{4, 5}), 0, false},
        {"vector2f", OptionValue(Vector2<float>{4, 5}), 0, false},
        {"vector3f", OptionValue(Vector3<float>{4, 5, 6}), 0, false},
        {"color", OptionValue(Color<float>{1, 1, 1, 1}), 0, false},
        {"texture options", OptionValue(TextureOptions{5, true, true}), 0, false},
        {"pointer", OptionValue(&dummy), 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.value.asInt(), row.asInt);
        EXPECT_EQ(row.value.asBool(), row.asBool);
        // These literals are the indices fixed by the previous test; reordering the alternatives
        // means changing them here too.
        const bool isVector3 = row.value.index() == 6;
        const bool isColor = row.value.index() == 7;
        const bool isPointer = row.value.index() == 10;
        // Comparing with the flag checks both directions: the matching row must return its stored
        // value, and the other rows must not.
        EXPECT_EQ(row.value.asVector3() == (Vector3<float>{4, 5, 6}), isVector3);
        EXPECT_EQ(row.value.asVector4() == (Color<float>{1, 1, 1, 1}), isColor);
        EXPECT_EQ(row.value.asPointer() == &dummy, isPointer);
        if (!isVector3) {
            EXPECT_EQ(row.value.asVector3(), (Vector3<float>{}));
        }
        if (!isColor) {
            EXPECT_EQ(row.value.asVector4(), (Color<float>{}));
        }
        if (!isPointer) {
            EXPECT_EQ(row.value.asPointer(), nullptr);
        }
    }
}

TEST(OptionValue, CopyAndAssignmentMoveTheHeldAlternative) {
    // Long enough to need heap storage in common string implementations, so a copy that shared or
    // lost the buffer would show up.
    OptionValue text("a rather long string that does not fit in the small buffer");
    OptionValue copy = text;
    ASSERT_NE(copy.getIf<std::string>(), nullptr);
    EXPECT_EQ(*copy.getIf<std::string>(), *text.getIf<std::string>());

    // String over string: assigned in place.
    copy = OptionValue("short");
    EXPECT_EQ(*copy.getIf<std::string>(), "short");
    // Integer over string: the string is released (ASan would report a leak).
    copy = OptionValue(4);
    EXPECT_EQ(copy.index(), 0u);
    EXPECT_EQ(copy.asInt(), 4);
    // The reverse change, string over integer, has to construct a new string, since the target
    // holds none to assign to.
    copy = text;
    EXPECT_EQ(*copy.getIf<std::string>(), *text.getIf<std::string>());

    class_base dummy;
    OptionValue pointer(&dummy);
    OptionValue pointerCopy = pointer;
    // Copying a pointer alternative copies the address; both values refer to the same dummy.
    EXPECT_EQ(pointerCopy.asPointer(), &dummy);
}

}  // namespace
}  // namespace engine
