/*
 * Checks the engine's value types (vectors, colours, rectangles, matrices, frustums and boxes) and
 * the ray against box test. Static asserts fix the memory layout at compile time, and the tests
 * then compare results with values worked out by hand. Matrices hold 16 floats row by row and act
 * on column vectors, so a translation sits in elements 3, 7 and 11 and the right-hand factor of a
 * product applies first. Comparisons are exact where the numbers are exact in binary, and use a
 * tolerance elsewhere.
 */
#include "engine/foundation/math.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <type_traits>

#include "engine/foundation/testing/log_capture.h"

namespace engine {

// Readable failure output for the value types.
template <typename T>
void PrintTo(const Vector2<T>& v, std::ostream* os) {
    *os << "(" << v.x << ", " << v.y << ")";
}
// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types they print.
template <typename T>
void PrintTo(const Vector3<T>& v, std::ostream* os) {
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
template <typename T>
void PrintTo(const Color<T>& c, std::ostream* os) {
    *os << "rgba(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
inline void PrintTo(const Matrix4& m, std::ostream* os) {
    // Writes " | " before each row but the first and ", " between the elements of a row.
    for (int i = 0; i < 16; ++i) *os << (i % 4 == 0 ? (i ? " | " : "") : ", ") << m.m[i];
}

}  // namespace engine

namespace {

using engine::AABB;
using engine::Color;
using engine::ColorOffset;
using engine::Frustum;
using engine::Matrix4;
using engine::Ray;
using engine::Rect;
using engine::Vector2;
using engine::Vector3;
using V2f = Vector2<float>;
using V2i = Vector2<int>;
using V3f = Vector3<float>;

// The types are copied byte-wise into vertex data and script objects: no hidden
// state, fields in their documented order.
static_assert(std::is_trivially_copyable_v<V2i> && std::is_trivially_copyable_v<V2f>);
static_assert(std::is_trivially_copyable_v<V3f> && std::is_trivially_copyable_v<Color<float>>);
static_assert(std::is_trivially_copyable_v<ColorOffset<float>> && std::is_trivially_copyable_v<Matrix4>);
static_assert(std::is_trivially_copyable_v<Rect<float>> && std::is_trivially_copyable_v<Rect<int>>);
static_assert(std::is_trivially_copyable_v<AABB<float>> && std::is_trivially_copyable_v<Frustum>);
static_assert(std::is_trivially_copyable_v<Ray>);
// These sizes leave no room for padding: two, three and four members of 4 bytes each.
static_assert(sizeof(V2i) == 8 && sizeof(V3f) == 12 && sizeof(Color<float>) == 16);
// A Frustum is its combined matrix, 64 bytes, followed by six planes of four floats, 6 * 4 * 4 =
// 96 bytes.
static_assert(sizeof(ColorOffset<float>) == 16 && sizeof(Matrix4) == 64 && sizeof(Frustum) == 64 + 96);
// A Rect stores all four vectors although two would determine the rest, so code that writes one
// field directly has to keep the others in step.
static_assert(offsetof(Rect<float>, size) == 0 && offsetof(Rect<float>, center) == 8 &&
              offsetof(Rect<float>, min) == 16 && offsetof(Rect<float>, max) == 24);
static_assert(offsetof(Rect<int>, center) == 8 && offsetof(Rect<int>, max) == 24);
static_assert(offsetof(AABB<float>, max) == 12);
static_assert(offsetof(Color<float>, a) == 12 && offsetof(ColorOffset<float>, a) == 12);

// Takes up to 16 values, row by row; a longer list would write past the end of m. Elements not
// given stay 0, so an empty list makes the zero matrix.
Matrix4 fromRows(std::initializer_list<float> values) {
    Matrix4 m;
    int i = 0;
    for (float v : values) m.m[i++] = v;
    return m;
}

Matrix4 translation(float x, float y, float z) {
    Matrix4 m = Matrix4::identity();
    // The last column is multiplied by a vector's w, so points (w = 1) are moved and directions (w
    // = 0) are not.
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

Matrix4 scale(float x, float y, float z) {
    Matrix4 m = Matrix4::identity();
    // Only the first three diagonal elements change. Element 15 stays 1, so w passes through
    // unscaled.
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

// Rotation about the z axis, acting on column vectors.
Matrix4 rotationZ(float radians) {
    Matrix4 m = Matrix4::identity();
    float c = std::cos(radians);
    float s = std::sin(radians);
    // A positive angle turns the x axis towards the y axis: at a quarter turn c = 0 and s = 1, so
    // (1, 0) becomes (0, 1).
    m.m[0] = c;
    m.m[1] = -s;
    m.m[4] = s;
    m.m[5] = c;
    return m;
}

// Applied to a vector, the result acts as b first and then a.
Matrix4 product(const Matrix4& a, const Matrix4& b) {
    Matrix4 out;
    Matrix4::multiply(out, a, b);
    return out;
}

void expectNearMatrix(const Matrix4& expected, const Matrix4& actual, float tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(expected.m[i], actual.m[i], tolerance) << "element " << i;
}

float maxAbs(const Matrix4& m) {
    float r = 0;
    // fmax ignores a NaN operand, so a NaN element does not spread into the tolerance. The
    // element-by-element comparison still fails on it.
    for (float v : m.m) r = std::fmax(r, std::fabs(v));
    return r;
}

void expectNearVector(V3f expected, V3f actual, float tolerance) {
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

TEST(MathValues, DefaultsAreZero) {
    EXPECT_EQ(V2i{}, (V2i{0, 0}));
    EXPECT_EQ(V3f{}, (V3f{0, 0, 0}));
    EXPECT_EQ(Color<float>{}, (Color<float>{0, 0, 0, 0}));
    EXPECT_EQ(ColorOffset<float>{}, (ColorOffset<float>{0, 0, 0, 0}));
    Rect<float> rf;
    EXPECT_TRUE(rf.size == V2f{} && rf.center == V2f{} && rf.min == V2f{} && rf.max == V2f{});
    Rect<int> ri;
    EXPECT_TRUE(ri.size == V2i{} && ri.center == V2i{} && ri.min == V2i{} && ri.max == V2i{});
    AABB<float> box;
    EXPECT_TRUE(box.min == V3f{} && box.max == V3f{});
    // A default matrix is all zeros, not the identity, which is why the helpers above start from
    // identity().
    EXPECT_EQ(Matrix4{}, fromRows({}));
    Frustum frustum;
    for (const auto& plane : frustum.planes)
        for (float v : plane) EXPECT_EQ(v, 0.0f);
}

TEST(MathValues, VectorArithmeticIsComponentWise) {
    EXPECT_EQ((V2i{1, 2} + V2i{3, -4}), (V2i{4, -2}));
    EXPECT_EQ((V2i{1, 2} - V2i{3, -4}), (V2i{-2, 6}));
    // Integer division truncates towards zero, so -7 / 2 is -3 and not -4.
    EXPECT_EQ((V2i{7, -7} / 2), (V2i{3, -3}));
    EXPECT_EQ((-V2f{1, -2}), (V2f{-1, 2}));
    // An integer scalar works with a float vector.
    EXPECT_EQ((V2f{1.5f, 2} * 2), (V2f{3, 4}));
    EXPECT_EQ((V2f{2, 3} * V2f{4, 5}), (V2f{8, 15}));
    EXPECT_EQ((V3f{1, 2, 3} + V3f{1, 1, 1}) * 0.5f, (V3f{1, 1.5f, 2}));
    EXPECT_EQ((V3f{1, 2, 3} * V3f{2, 2, 0}), (V3f{2, 4, 0}));
    EXPECT_EQ((V3f{2, 4, 6} / 2.0f - V3f{1, 1, 1}), (V3f{0, 1, 2}));
    EXPECT_NE((V3f{1, 2, 3}), (V3f{1, 2, 4}));
    EXPECT_NE((Color<float>{1, 1, 1, 1}), (Color<float>{1, 1, 1, 0}));
}

TEST(MathValues, NormalizeScalesToUnitLengthAndLeavesZeroAlone) {
    struct Case {
        V3f in;
        V3f expected;
    };
    const Case cases[] = {
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -2, 0}, {0, -1, 0}},
        {{1, 1, 1}, {0.57735026f, 0.57735026f, 0.57735026f}},
        {{0, 0, 0}, {0, 0, 0}},
        // The squares underflow: the length is exactly 0, so no division happens.
        {{1e-30f, 0, -1e-30f}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        V3f v = c.in;
        v.normalize();
        SCOPED_TRACE(::testing::PrintToString(c.in));
        // The 1e-30 vector is left as it is and passes as zero within the tolerance. Had its
        // length been computed in double, it would have come out near 0.707 on two axes and
        // failed.
        expectNearVector(c.expected, v, 1e-6f);
        EXPECT_FALSE(std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z));
    }
    // 4 + 9 + 36 = 49, whose root is 7.
    EXPECT_FLOAT_EQ((V3f{2, 3, 6}).length(), 7.0f);
}

TEST(MathValues, ColorPlusOffsetClampsEachChannel) {
    Color<float> c{0.8f, 0.8f, 0.8f, 1.0f};
    // Red is 0.8 + 0.5 = 1.3, cut to 1; blue is 0.8 - 1 = -0.2, raised to 0.
    EXPECT_EQ((c + ColorOffset<float>{0.5f, 0, -1, 0}), (Color<float>{1, 0.8f, 0, 1}));
    // Within range nothing is clamped (values chosen to add exactly).
    Color<float> d{0.75f, 0.75f, 0.75f, 1.0f};
    EXPECT_EQ((d + ColorOffset<float>{-0.25f, 0.125f, 0, -0.5f}), (Color<float>{0.5f, 0.875f, 0.75f, 0.5f}));
}

TEST(Rects, FromCornersSortsFloatCornersButKeepsIntCornersAsGiven) {
    Rect<float> f = Rect<float>::fromCorners({2, 3}, {0, 1});
    EXPECT_EQ(f.min, (V2f{0, 1}));
    EXPECT_EQ(f.max, (V2f{2, 3}));
    EXPECT_EQ(f.size, (V2f{2, 2}));
    EXPECT_EQ(f.center, (V2f{1, 2}));

    // Mixed order per axis.
    Rect<float> g = Rect<float>::fromCorners({0, 3}, {2, 1});
    EXPECT_EQ(g.min, (V2f{0, 1}));
    EXPECT_EQ(g.max, (V2f{2, 3}));

    // The same corners as the float case above. min stays (2, 3) and max (0, 1), so an int
    // rectangle's min can exceed its max, while size is still the absolute difference.
    Rect<int> i = Rect<int>::fromCorners({2, 3}, {0, 1});
    EXPECT_EQ(i.min, (V2i{2, 3}));
    EXPECT_EQ(i.max, (V2i{0, 1}));
    EXPECT_EQ(i.size, (V2i{2, 2}));
    EXPECT_EQ(i.center, (V2i{1, 2}));

    // The centre rounds toward zero, on both sides of it.
    Rect<int> odd = Rect<int>::fromCorners({-3, 0}, {0, 3});
    // The corners sum to -3 and 3, and halving gives -1.5 and 1.5, cut to -1 and 1. Rounding down
    // would give -2 for the first.
    EXPECT_EQ(odd.center, (V2i{-1, 1}));
    EXPECT_EQ(odd.size, (V2i{3, 3}));
}

TEST(Rects, FromSizeAndCenter) {
    Rect<float> f = Rect<float>::fromSizeAndCenter({3, 4}, {1, 1});
    EXPECT_EQ(f.size, (V2f{3, 4}));
    EXPECT_EQ(f.center, (V2f{1, 1}));
    // Half the size on either side of the centre: 1 - 1.5 = -0.5 and 1 - 2 = -1.
    EXPECT_EQ(f.min, (V2f{-0.5f, -1}));
    EXPECT_EQ(f.max, (V2f{2.5f, 3}));

    Rect<int> i = Rect<int>::fromSizeAndCenter({3, -3}, {10, 0});
    // The half size is itself cut to an integer: 3 / 2 = 1, so x runs from 9 to 11 and spans 2,
    // not 3. On y, -3 / 2 = -1, which puts min at 1, above max at -1.
    EXPECT_EQ(i.min, (V2i{9, 1}));
    EXPECT_EQ(i.max, (V2i{11, -1}));
}

TEST(Rects, IntegerFormsSurviveExtremeCoordinates) {
    // Sums and differences of the extremes overflow an int; the run under UBSan
    // proves they are not computed in int.
    Rect<int> r = Rect<int>::fromCorners({INT_MIN, INT_MAX}, {INT_MAX, INT_MIN});
    // INT_MIN + INT_MAX = -1, and half of that truncates to 0. The size is not compared here,
    // because the true extent, 2^32 - 1, does not fit in an int.
    EXPECT_EQ(r.center, (V2i{0, 0}));
    EXPECT_EQ(r.min, (V2i{INT_MIN, INT_MAX}));
    Rect<int> s = Rect<int>::fromCorners({INT_MAX, INT_MAX}, {INT_MAX - 2, INT_MAX});
    // The x coordinates sum to 2 * INT_MAX - 2, nearly twice what an int can hold, yet their half
    // fits.
    EXPECT_EQ(s.center, (V2i{INT_MAX - 1, INT_MAX}));
    EXPECT_EQ(s.size, (V2i{2, 0}));
    Rect<int> t = Rect<int>::fromSizeAndCenter({4, 4}, {INT_MAX - 2, INT_MIN + 2});
    // The half size of 2 brings these edges exactly onto the limits: INT_MAX - 2 + 2 and INT_MIN +
    // 2 - 2.
    EXPECT_EQ(t.max.x, INT_MAX);
    EXPECT_EQ(t.min.y, INT_MIN);
}

TEST(Rects, ContainsIncludesBothEdgesAndRejectsNaN) {
    const Rect<float> r = Rect<float>::fromCorners({0, 0}, {2, 1});
    // Comparisons with NaN are false, so the check has to ask whether the point is within each
    // edge. Asking whether it lies beyond any edge would let NaN count as inside.
    const float nan = std::nanf("");
    struct Case {
        V2f point;
        bool inside;
    };
    const Case cases[] = {
        {{1, 0.5f}, true},  {{0, 0}, true},       {{2, 1}, true},          {{2, 0}, true},
        {{0, 1}, true},     {{1, 1}, true},       {{-1e-6f, 0.5f}, false}, {{1, 1.0001f}, false},
        {{3, 0.5f}, false}, {{nan, 0.5f}, false}, {{1, nan}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(r.contains(c.point), c.inside) << ::testing::PrintToString(c.point);
}

TEST(Matrices, IdentityIsNeutralOnEitherSide) {
    // All elements differ, so a swapped or transposed element cannot go unnoticed.
    const Matrix4 m = fromRows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(product(Matrix4::identity(), m), m);
    EXPECT_EQ(product(m, Matrix4::identity()), m);
}

TEST(Matrices, ProductIsRowByColumnAndMayAliasItsOperands) {
    // Offset then size, as a sprite frame's matrix is built: the right operand
    // applies first, so the scale does not scale the offset.
    Matrix4 frame = translation(0.25f, 0.5f, 1.0f);
    // The output is also the left operand, so no element may be overwritten while it is still
    // needed. In the opposite order the x offset would shrink to 0.25 * 0.125 = 0.03125.
    Matrix4::multiply(frame, frame, scale(0.125f, 0.0625f, 1.0f));
    Matrix4 expected = fromRows({0.125f, 0, 0, 0.25f, 0, 0.0625f, 0, 0.5f, 0, 0, 1, 1, 0, 0, 0, 1});
    EXPECT_EQ(frame, expected);

    const Matrix4 a = fromRows({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1});
    const Matrix4 b = fromRows({2, 0, 0, 1, 0, 3, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1});
    // Element 1 is row 0 of a by column 1 of b: 1 * 0 + 2 * 3 = 6. The first element tells the
    // order of the factors: it is 2 here and would be 5 for b times a.
    const Matrix4 ab = fromRows({2, 6, 0, 1, 0, 3, 0, 0, 1, 0, 1, 0, 6, 0, 0, 4});
    EXPECT_EQ(product(a, b), ab);
    // The same product with the output aliasing the right operand instead of the left.
    Matrix4 right = b;
    Matrix4::multiply(right, a, right);
    EXPECT_EQ(right, ab);
}

TEST(Matrices, TransformMultipliesAColumnVector) {
    const Matrix4 m = product(translation(10, 20, 30), scale(2, 3, 4));
    float point[4] = {1, 1, 1, 1};
    float out[4];
    Matrix4::transform(out, m, point);
    // Scaled first and then moved: 1 * 2 + 10 = 12, and likewise 1 * 3 + 20 = 23 and 1 * 4 + 30 =
    // 34.
    EXPECT_EQ(out[0], 12.0f);
    EXPECT_EQ(out[1], 23.0f);
    EXPECT_EQ(out[2], 34.0f);
    EXPECT_EQ(out[3], 1.0f);
    // A direction (w = 0) ignores the translation; in place works.
    float direction[4] = {1, 1, 1, 0};
    Matrix4::transform(direction, m, direction);
    EXPECT_EQ(direction[0], 2.0f);
    EXPECT_EQ(direction[1], 3.0f);
    EXPECT_EQ(direction[2], 4.0f);
    EXPECT_EQ(direction[3], 0.0f);
}

TEST(Matrices, InverseTimesOriginalIsIdentity) {
    // The last row is not (0, 0, 0, 1), so an inverse that handled only rotation, scale and
    // translation would fail on this matrix.
    const Matrix4 perspective = fromRows({1.8f, 0, 0, 0, 0, 2.4f, 0, 0, 0, 0, -1.002f, -0.2002f, 0, 0, -1, 0});
    const Matrix4 cases[] = {
        translation(1, -2, 3),
        product(product(translation(5, 6, -7), rotationZ(0.7f)), scale(2, 0.5f, -3)),
        perspective,
        product(perspective, product(rotationZ(-1.3f), translation(0, 0, -10))),
        fromRows({4, 7, 2, 3, 0, 5, 1, 8, 9, 1, 6, 2, 3, 3, 3, 1}),
    };
    for (const Matrix4& m : cases) {
        SCOPED_TRACE(::testing::PrintToString(m));
        engine::testing::LogCapture log;
        Matrix4 inv = m;
        Matrix4::inverse(inv);
        // Single-precision rounding of a four-term dot product of these magnitudes.
        float tolerance = 16 * FLT_EPSILON * maxAbs(m) * maxAbs(inv);
        // Rounding error grows with the size of both factors, hence a tolerance built from both.
        // For the first case it is 16 * FLT_EPSILON * 3 * 3, about 1.7e-5. Both orders are
        // checked, since matrix products do not commute in general.
        expectNearMatrix(Matrix4::identity(), product(inv, m), tolerance);
        expectNearMatrix(Matrix4::identity(), product(m, inv), tolerance);
        // The log line belongs to the singular case alone, so an invertible matrix must produce
        // none.
        EXPECT_TRUE(log.lines().empty()) << log.joined();
    }
    Matrix4 t = translation(1, -2, 3);
    Matrix4::inverse(t);
    EXPECT_EQ(t, translation(-1, 2, -3));
}

TEST(Matrices, SingularInverseLogsAndLeavesNoFiniteElement) {
    // The second row is twice the first: the determinant is exactly 0.
    Matrix4 m = fromRows({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0});
    engine::testing::LogCapture log;
    Matrix4::inverse(m);
    ASSERT_EQ(log.lines().size(), 1u) << log.joined();
    EXPECT_EQ(log.lines()[0], "Error: Trying to inverse matrix with determinant 0\n");
    // Infinity and NaN are both accepted. The inverse is written over its input, so after a
    // failure the original values are gone, and a caller that still needs them must keep a copy.
    for (float v : m.m) EXPECT_FALSE(std::isfinite(v)) << v;

    // Without this the first message would be counted along with the second.
    log.clear();
    Matrix4 zero;
    Matrix4::inverse(zero);
    EXPECT_EQ(log.count("determinant 0"), 1u);
}

TEST(Frustums, IdentityGivesTheUnitClipPlanes) {
    Frustum f(Matrix4::identity(), Matrix4::identity());
    // Each plane is four coefficients, applied to (x, y, z, 1). The second reads x - 1, which is
    // negative or zero inside the clip cube, so the normals point outwards.
    const float expected[6][4] = {
        {-1, 0, 0, -1}, {1, 0, 0, -1}, {0, 1, 0, -1}, {0, -1, 0, -1}, {0, 0, -1, -1}, {0, 0, 1, -1},
    };
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f.planes[p][k], expected[p][k]) << "plane " << p << "." << k;
    EXPECT_EQ(f.matrix, Matrix4::identity());
}

TEST(Frustums, CombinesSecondTimesFirst) {
    const Matrix4 a = translation(1, 2, 3);
    const Matrix4 b = scale(2, 3, 4);
    Frustum f;
    f.set(a, b);
    // set(a, b) stores b times a, so a applies first. The last column shows it: the translation
    // (1, 2, 3) has been scaled to (2, 6, 12).
    EXPECT_EQ(f.matrix, product(b, a));
    // Combined: diagonal (2, 3, 4, 1), last column (2, 6, 12).
    const float expected[6][4] = {
        {-4, -6, -12, -1}, {0, -6, -12, -1}, {-2, -3, -12, -1}, {-2, -9, -12, -1}, {-2, -6, -16, -1}, {-2, -6, -8, -1},
    };
    // With the combined matrix's columns numbered from 0, the planes are -(c0 + c3), c0 - c3, c1 -
    // c3, -(c1 + c3), -(c2 + c3) and c2 - c3. The first is therefore (-2 - 2, -6, -12, -1) = (-4,
    // -6, -12, -1).
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f.planes[p][k], expected[p][k]) << "plane " << p << "." << k;

    // set replaces everything from a previous pair.
    f.set(Matrix4::identity(), Matrix4::identity());
    EXPECT_EQ(f.matrix, Matrix4::identity());
    EXPECT_EQ(f.planes[0][0], -1.0f);
    EXPECT_EQ(f.planes[5][3], -1.0f);
}

TEST(Boxes, FromSizeAndCenterAndMinMax) {
    AABB<float> box = AABB<float>::fromSizeAndCenter({2, 4, 6}, {1, 1, 1});
    // Centre minus half the size: (1 - 1, 1 - 2, 1 - 3).
    EXPECT_EQ(box.min, (V3f{0, -1, -2}));
    EXPECT_EQ(box.max, (V3f{2, 3, 4}));
    AABB<float> copy = AABB<float>::fromMinMax(box.min, box.max);
    EXPECT_EQ(copy.min, box.min);
    EXPECT_EQ(copy.max, box.max);
}

TEST(Boxes, TransformedQuarterTurnAndTranslation) {
    // x' = -y + 10, y' = x + 20, z' = z + 30, written exactly.
    Matrix4 m = fromRows({0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1});
    AABB<float> box = AABB<float>::fromMinMax({0, 0, 0}, {1, 2, 3});
    box.transformed(m);
    // The new minimum x comes from the old maximum y: -2 + 10 = 8. Transforming only min and max,
    // without sorting each axis again, would give a box turned inside out on x.
    EXPECT_EQ(box.min, (V3f{8, 20, 30}));
    EXPECT_EQ(box.max, (V3f{10, 21, 33}));
}

TEST(Boxes, TransformedBoundsEveryTransformedCorner) {
    // These include mirroring by a negative scale, where minimum and maximum trade places, and a
    // shear. All have the last row (0, 0, 0, 1), since the corner loop below does not divide by w.
    const Matrix4 cases[] = {
        Matrix4::identity(),
        product(translation(-3, 4, 0.5f), rotationZ(0.785398f)),
        product(rotationZ(2.5f), scale(-2, 0.5f, 3)),
        fromRows({1, 0.5f, -0.25f, 1, 0, 1, 2, -1, 0.3f, 0, -1, 4, 0, 0, 0, 1}),
    };
    const AABB<float> original = AABB<float>::fromMinMax({-1, 0.5f, -2}, {3, 1.5f, 0});
    for (const Matrix4& m : cases) {
        SCOPED_TRACE(::testing::PrintToString(m));
        // Starting from the opposite infinities lets the first corner set both bounds.
        V3f lo{INFINITY, INFINITY, INFINITY};
        V3f hi{-INFINITY, -INFINITY, -INFINITY};
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 of the corner number choose max over min for x, y and z: corner 5 is
            // (max.x, min.y, max.z).
            float p[4] = {corner & 1 ? original.max.x : original.min.x, corner & 2 ? original.max.y : original.min.y,
                          corner & 4 ? original.max.z : original.min.z, 1};
            Matrix4::transform(p, m, p);
            lo = {std::fmin(lo.x, p[0]), std::fmin(lo.y, p[1]), std::fmin(lo.z, p[2])};
            hi = {std::fmax(hi.x, p[0]), std::fmax(hi.y, p[1]), std::fmax(hi.z, p[2])};
        }
        AABB<float> box = original;
        box.transformed(m);
        expectNearVector(lo, box.min, 1e-5f);
        expectNearVector(hi, box.max, 1e-5f);
    }
}

// Each axis gives an interval of distances at which the ray is between two faces, and a hit needs
// all three to overlap at or beyond 0. "Passes beside" has x in [4, 6] but y in [40, 60]; "points
// away" has x in [-6, -4], behind the origin.
TEST(RayBox, SlabTestCases) {
    const AABB<float> box = AABB<float>::fromMinMax({-1, -1, -1}, {1, 1, 1});
    struct Case {
        const char* name;
        V3f origin;
        V3f direction;
        bool hit;
        // Measured in lengths of the direction vector, which need not be 1. For "unnormalized
        // direction" it is (1 - 9) / -2 = 4, although the gap is 8 units.
        float distance;
        V3f point;
    };
    const Case cases[] = {
        {"from outside", {-5, 0, 0}, {1, 0, 0}, true, 4, {-1, 0, 0}},
        {"oblique", {-3, -3, 0.5f}, {1, 1, 0}, true, 2, {-1, -1, 0.5f}},
        {"unnormalized direction", {0, 0, 9}, {0, 0, -2}, true, 4, {0, 0, 1}},
        {"starts inside", {0.5f, 0.25f, 0}, {0, 1, 0}, true, 0, {0.5f, 0.25f, 0}},
        {"starts on a face, leaving", {1, 0, 0}, {1, 0, 0}, true, 0, {1, 0, 0}},
        {"parallel, outside the x slab", {5, 0, -5}, {0, 0, 1}, false, 0, {}},
        // Slab arithmetic would enter x at t = 1.19, inside the z interval [4, 6].
        {"below epsilon counts as parallel", {1.0000001f, 0, -5}, {-1e-7f, 0, 1}, false, 0, {}},
        {"passes beside", {-5, -5, 0}, {1, 0.1f, 0}, false, 0, {}},
        {"points away", {5, 0, 0}, {1, 0, 0}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case has this as its hit point, so a write to the output on a miss would show.
        const V3f sentinel{7, 7, 7};
        V3f hit = sentinel;
        float distance = 99;
        bool result = engine::intersectRayAABB(box, Ray{c.origin, c.direction}, &hit, &distance);
        EXPECT_EQ(result, c.hit);
        // The distance is always reset; the point is written only on a hit.
        EXPECT_FLOAT_EQ(distance, c.distance);
        expectNearVector(c.hit ? c.point : sentinel, hit, 1e-6f);
        // Outputs are optional.
        EXPECT_EQ(engine::intersectRayAABB(box, Ray{c.origin, c.direction}), c.hit);
    }
}

TEST(RayBox, UsesAGivenInverseDirection) {
    const AABB<float> box = AABB<float>::fromMinMax({-1, -1, -1}, {1, 1, 1});
    const Ray ray{{-5, 0, 0}, {1, 0, 0}};
    // One over each component of the direction; the two zero components give infinity.
    V3f exact{1, INFINITY, INFINITY};
    float distance = -1;
    V3f hit;
    ASSERT_TRUE(engine::intersectRayAABB(box, ray, &hit, &distance, &exact));
    EXPECT_EQ(distance, 4.0f);
    // A caller's stale inverse is trusted, not recomputed.
    V3f half{0.5f, INFINITY, INFINITY};
    ASSERT_TRUE(engine::intersectRayAABB(box, ray, &hit, &distance, &half));
    EXPECT_EQ(distance, 2.0f);
    // The distance is (-1 + 5) * 0.5 = 2, while the point follows the real direction: -5 + 1 * 2 =
    // -3, which is not on the box. A caller that passes an inverse must keep it matched to the
    // ray.
    EXPECT_EQ(hit, (V3f{-3, 0, 0}));
}

}  // namespace
