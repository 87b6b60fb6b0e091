/*
 * Checks Transform and its quaternion helpers against a separate 4x4 model kept in double
 * precision. Seeded random transforms go through getMatrix, the point mapping, multiply, inverse
 * and the Euler functions, and the results are compared with what plain matrix arithmetic on
 * Reference gives. matrixOf takes its values from the code being tested, while referenceOf(const
 * Transform&) reads the bare fields, so the two paths meet only in near. Fixed values cover what
 * random samples would rarely hit: gimbal lock, half turns, opposite directions and a zero scale
 * factor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "engine/world/transform/transform.h"

namespace engine::hydra::testing {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// --- A plain 4x4 reference in double precision -----------------------------------

struct Reference {
    // Indexed row, then column, and applied to column vectors, so a translation sits in m[0][3],
    // m[1][3] and m[2][3]. The zero start matters: operator* accumulates into a fresh Reference
    // with +=.
    double m[4][4] = {};

    static Reference identity() {
        Reference r;
        for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
        return r;
    }
    // The right-hand factor acts first, so a child placed under a parent is parent * child.
    friend Reference operator*(const Reference& a, const Reference& b) {
        Reference r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
        return r;
    }
};

// Built from the fields alone: R(q) from the quaternion formula, times the scale
// block, beside the position.
Reference referenceOf(const Transform& t) {
    // The formula gives a rotation only for a quaternion of unit length, and nothing here
    // normalises it.
    const double x = t.orientation.x, y = t.orientation.y, z = t.orientation.z, w = t.orientation.w;
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    Reference out = Reference::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = 0;
            // The scale block lies column after column: scale[3 * j + k] is row k, column j. This
            // is therefore R times S, with the scale acting before the rotation. With no rotation,
            // scale[3] = 0.25 turns up as out.m[0][1].
            for (int k = 0; k < 3; ++k) out.m[i][j] += r[i][k] * t.scale[3 * j + k];
        }
    }
    out.m[0][3] = t.position.x;
    out.m[1][3] = t.position.y;
    out.m[2][3] = t.position.z;
    return out;
}

Reference referenceOf(const Matrix4& matrix) {
    Reference r;
    // Matrix4 lies row after row: index 7 goes to m[1][3], the y translation.
    for (int i = 0; i < 16; ++i) r.m[i / 4][i % 4] = matrix.m[i];
    return r;
}

Reference axisRotation(int axis, double angle) {
    Reference r = Reference::identity();
    // The two axes that turn, in cyclic order, which keeps the sign of the sines the same for each
    // axis. For axis 1 they are 2 and 0, so -sin lands in m[2][0] and +sin in m[0][2].
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    r.m[a][a] = std::cos(angle);
    r.m[a][b] = -std::sin(angle);
    r.m[b][a] = std::sin(angle);
    r.m[b][b] = std::cos(angle);
    return r;
}

::testing::AssertionResult near(const Reference& actual, const Reference& expected, double tolerance) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The tolerance is absolute for expected values up to 1 and relative above: at 1e-4 an
            // expected 20 may be off by 2e-3.
            const double scale = std::max(1.0, std::fabs(expected.m[i][j]));
            // The negated <= makes a NaN fail, since a comparison with NaN is false. Writing it as
            // > would let NaN pass. With a tolerance of 0 the values must be equal, though 0 and
            // -0 still match.
            if (!(std::fabs(actual.m[i][j] - expected.m[i][j]) <= tolerance * scale))
                return ::testing::AssertionFailure()
                       << "element (" << i << ", " << j << "): " << actual.m[i][j] << " against " << expected.m[i][j];
        }
    }
    return ::testing::AssertionSuccess();
}

Reference matrixOf(const Transform& t) {
    Matrix4 m;
    t.getMatrix(m);
    return referenceOf(m);
}

// --- Seeded random transforms ------------------------------------------------------

class Random {
public:
    // The seed fixes the sequence, so a sample number in a failure message can be reached again
    // with the same standard library. An extra draw inside a test shifts the samples after it.
    explicit Random(uint32_t seed) : m_engine(seed) {}

    float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_engine); }
    Vector3<float> vector(float range) {
        return {uniform(-range, range), uniform(-range, range), uniform(-range, range)};
    }
    Quaternion rotation() {
        // Four independent draws brought to length 1. The sign of w is left as it falls, so both q
        // and -q forms of a rotation occur.
        Quaternion q{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return {q.x / n, q.y / n, q.z / n, q.w / n};
    }
    // Non-uniform scale factors of either sign, kept away from zero; every other
    // transform gets a full (non-diagonal) block as composition makes them.
    Transform transform(int index) {
        Transform t;
        t.position = vector(10);
        t.orientation = rotation();
        // About one factor in five is negative, which adds mirrored transforms. Magnitudes from
        // 0.3 keep a diagonal block's determinant at about 0.027 or more, far enough from zero for
        // the inverse tests.
        const auto factor = [this] { return (uniform(0, 1) < 0.2f ? -1.0f : 1.0f) * uniform(0.3f, 3.0f); };
        t.setScale({factor(), factor(), factor()});
        if (index % 2 == 1) {
            Transform shear;
            shear.orientation = rotation();
            shear.setScale({factor(), factor(), factor()});
            // shear is the child and t is both parent and output. The new block is R(K)ᵀ S(P) R(K)
            // S(K), which is in general not diagonal because the child's rotation lies between two
            // unequal scales.
            Transform::multiply(t, shear, t);
            // Drawn again so that the position is within 10 on each axis whatever the product left
            // there.
            t.position = vector(10);
        }
        return t;
    }

private:
    std::mt19937 m_engine;
};

constexpr int kSamples = 500;

TEST(TransformValue, FixedValuesOfTheMatrixAndTheIdentity) {
    Transform t;
    // Position and orientation are moved off their identity values first, so setIdentity has
    // something to reset.
    t.position = {5, 6, 7};
    t.orientation = {0.5f, 0.5f, 0.5f, 0.5f};
    t.setIdentity();
    Matrix4 m;
    t.getMatrix(m);
    EXPECT_EQ(m, Matrix4::identity());

    t.position = {1, 2, 3};
    t.setScale({2, 3, 4});
    t.getMatrix(m);
    // Row by row: the scale on the diagonal at 0, 5 and 10, the position at 3, 7 and 11. These
    // small whole numbers are exact in float, so the comparison needs no tolerance.
    const float expected[16] = {2, 0, 0, 1, 0, 3, 0, 2, 0, 0, 4, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], expected[i]) << i;

    // A non-diagonal block reads back only its diagonal, and writing a scale clears
    // the rest.
    Transform sheared;
    // Column-wise indices: 3 is row 0, column 1 and 7 is row 1, column 2, both off the diagonal.
    sheared.scale[3] = 0.25f;
    sheared.scale[7] = -2;
    EXPECT_EQ(sheared.getScale(), (Vector3<float>{1, 1, 1}));
    sheared.setScale({2, 3, 4});
    const float diagonal[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sheared.scale[i], diagonal[i]) << i;
}

TEST(TransformValue, MatrixAndPointMappingMatchThePlainReference) {
    Random random(7);
    for (int i = 0; i < kSamples; ++i) {
        const Transform t = random.transform(i);
        ASSERT_TRUE(near(matrixOf(t), referenceOf(t), 1e-5)) << "sample " << i;
        const Vector3<float> v = random.vector(5);
        const Reference m = referenceOf(t);
        // The reference point includes the translation. Taking column 3 off again below gives what
        // transformVector must return.
        const double point[3] = {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z + m.m[0][3],
                                 m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z + m.m[1][3],
                                 m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z + m.m[2][3]};
        const Vector3<float> mapped = t.transformPoint(v);
        const Vector3<float> turned = t.transformVector(v);
        EXPECT_NEAR(mapped.x, point[0], 1e-3) << i;
        EXPECT_NEAR(mapped.y, point[1], 1e-3) << i;
        EXPECT_NEAR(mapped.z, point[2], 1e-3) << i;
        EXPECT_NEAR(turned.x, point[0] - m.m[0][3], 1e-3) << "no translation, sample " << i;
        EXPECT_NEAR(turned.y, point[1] - m.m[1][3], 1e-3) << i;
        EXPECT_NEAR(turned.z, point[2] - m.m[2][3], 1e-3) << i;
    }
    Transform placed;
    placed.position = {4, -5, 6};
    placed.orientation = random.rotation();
    // Exact equality holds because the linear part of a zero vector is zero and adds nothing to
    // the position.
    EXPECT_EQ(placed.transformPoint({0, 0, 0}), placed.position);
}

TEST(TransformValue, MultiplyComposesChildThenParentWithOutAliasingEitherArgument) {
    Random random(11);
    for (int i = 0; i < kSamples; ++i) {
        const Transform child = random.transform(i);
        // i and i + 1 differ in parity, so in each pair exactly one side has the full block, and
        // the sides take turns.
        const Transform parent = random.transform(i + 1);
        Transform out;
        Transform::multiply(out, child, parent);
        ASSERT_TRUE(near(matrixOf(out), referenceOf(parent) * referenceOf(child), 1e-4)) << "sample " << i;

        // In place over the parent (how world transforms are computed) and over
        // the child: the same bits as into a third value.
        Transform overParent = parent;
        Transform::multiply(overParent, child, overParent);
        Transform overChild = child;
        Transform::multiply(overChild, overChild, parent);
        // The hardest aliasing case: output, child and parent are one object. The product of child
        // with itself, written into a separate value, is what it must equal.
        Transform overBoth = child;
        Transform::multiply(overBoth, overBoth, overBoth);
        Transform separate;
        Transform::multiply(separate, child, child);
        for (const Transform* aliased : {&overParent, &overChild}) {
            EXPECT_EQ(aliased->position, out.position) << i;
            EXPECT_EQ(aliased->orientation, out.orientation) << i;
            for (int e = 0; e < 9; ++e) EXPECT_EQ(aliased->scale[e], out.scale[e]) << i;
        }
        // Tolerance 0 asks for equal elements, not merely close ones.
        EXPECT_TRUE(near(matrixOf(overBoth), matrixOf(separate), 0)) << i;
    }
    // Identity on either side gives the other back.
    const Transform t = random.transform(1);
    Transform out;
    Transform::multiply(out, t, Transform{});
    EXPECT_TRUE(near(matrixOf(out), matrixOf(t), 1e-6));
    Transform::multiply(out, Transform{}, t);
    EXPECT_TRUE(near(matrixOf(out), matrixOf(t), 1e-6));
}

TEST(TransformValue, InverseRoundTrips) {
    Random random(13);
    for (int i = 0; i < kSamples; ++i) {
        const Transform t = random.transform(i);
        Transform inverted = t;
        inverted.inverse();
        // One side is enough: for square matrices a left inverse is also the right inverse.
        ASSERT_TRUE(near(matrixOf(inverted) * referenceOf(t), Reference::identity(), 1e-4)) << "sample " << i;
        Transform back = inverted;
        back.inverse();
        // Conjugation only flips signs, so no bits are lost. Scale and position pass through a
        // division by the determinant and get a tolerance instead.
        EXPECT_EQ(back.orientation, t.orientation) << "conjugating twice is exact, sample " << i;
        EXPECT_TRUE(near(matrixOf(back), referenceOf(t), 1e-4)) << i;
    }
    // Uniform scale 2 under a rotation inverts to a diagonal 0.5; a non-uniform one
    // gives a symmetric, non-diagonal block.
    Transform uniform;
    uniform.orientation = random.rotation();
    uniform.setScale({2, 2, 2});
    uniform.inverse();
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(uniform.scale[e], e % 4 == 0 ? 0.5f : 0.0f, 1e-6) << e;
    Transform skewed;
    // Half angle 0.3, so a turn of 0.6 rad about Z. The inverse block is R diag(1, 1/2, 1/3) Rᵀ,
    // whose entry at row 1, column 0 is sin 0.6 · cos 0.6 · (1 - 1/2), about 0.233.
    skewed.orientation = {0, 0, std::sin(0.3f), std::cos(0.3f)};
    skewed.setScale({1, 2, 3});
    skewed.inverse();
    EXPECT_GT(std::fabs(skewed.scale[1]), 1e-3f);
    EXPECT_NEAR(skewed.scale[1], skewed.scale[3], 1e-6);
}

TEST(TransformValue, ASingularScaleInvertsToNonFiniteValuesWithoutFault) {
    Transform flat;
    flat.position = {1, 2, 3};
    // The zero factor makes the determinant 0, so its reciprocal is infinite. The middle cofactor
    // 1 · 1 becomes infinity, and the zero cofactors become NaN from 0 times infinity.
    flat.setScale({1, 0, 1});
    flat.inverse();
    bool anyNonFinite = false;
    for (const float e : flat.scale) anyNonFinite |= !std::isfinite(e);
    EXPECT_TRUE(anyNonFinite) << "documented: a zero scale factor has no inverse";
    // The values travel on through every operation.
    Transform child;
    child.position = {1, 1, 1};
    Transform out;
    // flat is the parent here, so the child's position is mapped through the non-finite block and
    // the result's position takes it up.
    Transform::multiply(out, child, flat);
    Matrix4 m;
    out.getMatrix(m);
    Transform::interpolate(out, out, Transform{}, 0.5f);
    // Blending half way with an identity cannot bring the values back: a NaN or an infinity stays
    // one after scaling by 0.5 and adding a finite number.
    EXPECT_FALSE(std::isfinite(out.position.x) && std::isfinite(out.position.y) && std::isfinite(out.position.z));
}

TEST(TransformValue, EulerAnglesRoundTripAwayFromGimbalLock) {
    Random random(17);
    for (int i = 0; i < kSamples; ++i) {
        // y stops at 1.5, short of pi/2 (about 1.5708). There cos y is still about 0.07, far above
        // the 1e-5 at which eulerAnglesFromMatrix switches to its gimbal-lock branch.
        const Vector3<float> angles{random.uniform(-kPi + 1e-3f, kPi), random.uniform(-1.5f, 1.5f),
                                    random.uniform(-kPi + 1e-3f, kPi)};
        Transform t;
        t.position = {1, 2, 3};
        t.setScale({2, 2, 2});
        t.setEulerOrientation(angles);
        // R = Rx Ry Rz, and only the orientation changed.
        Reference expected = axisRotation(0, angles.x) * axisRotation(1, angles.y) * axisRotation(2, angles.z);
        // t carries a scale of 2, so its orientation is copied into a transform with the default
        // scale to compare the bare rotation.
        Transform rotationOnly;
        rotationOnly.orientation = t.orientation;
        ASSERT_TRUE(near(matrixOf(rotationOnly), expected, 1e-5)) << "sample " << i;
        EXPECT_EQ(t.position, (Vector3<float>{1, 2, 3}));
        EXPECT_EQ(t.getScale(), (Vector3<float>{2, 2, 2}));
        const Vector3<float> back = t.getEulerOrientation();
        // Looser than the matrix check because x and z come from elements multiplied by cos y.
        // Near y = 1.5 that factor of 0.07 magnifies rounding about 14 times.
        EXPECT_NEAR(back.x, angles.x, 2e-3) << i;
        EXPECT_NEAR(back.y, angles.y, 2e-3) << i;
        EXPECT_NEAR(back.z, angles.z, 2e-3) << i;
    }
    Transform fixed;
    fixed.setEulerOrientation({0.3f, 0.2f, 0.1f});
    const Vector3<float> back = fixed.getEulerOrientation();
    EXPECT_NEAR(back.x, 0.3f, 1e-6);
    EXPECT_NEAR(back.y, 0.2f, 1e-6);
    EXPECT_NEAR(back.z, 0.1f, 1e-6);
}

TEST(TransformValue, AtGimbalLockTheWholeTurnAboutTheSharedAxisGoesToZ) {
    struct Row {
        float y;
        // z reported for input x = 0.3, z = 0.5.
        float z;
    };
    // With y at pi/2 the matrix depends only on x + z, so z reads back as 0.8. At -pi/2 it depends
    // only on z - x, which gives 0.2.
    for (const Row& row : {Row{kPi / 2, 0.3f + 0.5f}, Row{-kPi / 2, 0.5f - 0.3f}}) {
        Transform t;
        t.setEulerOrientation({0.3f, row.y, 0.5f});
        const Vector3<float> back = t.getEulerOrientation();
        EXPECT_EQ(back.x, 0.0f);
        // The extraction sets the first angle to 0 and then negates all three for this axis order.
        // The equality above accepts either zero, so the sign needs its own check.
        EXPECT_TRUE(std::signbit(back.x)) << "a negative zero";
        EXPECT_NEAR(back.y, row.y, 1e-3);
        EXPECT_NEAR(back.z, row.z, 1e-3);
    }
}

TEST(TransformValue, EulerExtractionRebuildsTheMatrixForEveryAxisOrder) {
    // Six orders of three axes and six with the first axis repeated.
    const int orders[12][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0},
                               {0, 1, 0}, {0, 2, 0}, {1, 2, 1}, {1, 0, 1}, {2, 0, 2}, {2, 1, 2}};
    Random random(19);
    for (const auto& order : orders) {
        for (int i = 0; i < 100; ++i) {
            Transform t;
            t.orientation = random.rotation();
            Matrix3Rows rows;
            rotationMatrix(t.orientation, rows);
            // The components of a follow the order of the turns, not the axes: a.x is the angle
            // about order[0], even when that is Z.
            const Vector3<float> a = eulerAnglesFromMatrix(rows, order[0], order[1], order[2]);
            const Reference rebuilt =
                axisRotation(order[0], a.x) * axisRotation(order[1], a.y) * axisRotation(order[2], a.z);
            ASSERT_TRUE(near(rebuilt, matrixOf(t), 1e-4))
                << "order " << order[0] << order[1] << order[2] << ", sample " << i;
        }
    }
}

TEST(TransformValue, InterpolationBlendsAlongTheShorterArc) {
    Transform a;
    a.position = {0, 0, 0};
    a.orientation = {0, 0, 0, 1};
    a.setScale({1, 1, 1});
    Transform b;
    b.position = {2, 4, 6};
    // The dot product with a's orientation is -cos 0.5, about -0.88, so interpolate must flip b's
    // sign. Without the flip the blend would take the long way round.
    b.orientation = {0, 0, -std::sin(0.5f), -std::cos(0.5f)};  // the rotation by +1 rad about Z, negated
    b.setScale({3, 5, 7});

    struct Row {
        float t;
        Vector3<float> position;
        Quaternion orientation;
        float scaleX;
    };
    const float s = std::sin(0.25f), c = std::cos(0.25f);
    // Position and scale are linear in t without clamping: at 1.5 the x scale is 1.5 · 3 - 0.5 · 1
    // = 4. Halfway, the orientation is a turn of 0.5 rad, hence the sine and cosine of 0.25.
    const Row rows[] = {
        {0.0f, {0, 0, 0}, {0, 0, 0, 1}, 1},
        {0.5f, {1, 2, 3}, {0, 0, s, c}, 2},
        {1.0f, {2, 4, 6}, {0, 0, std::sin(0.5f), std::cos(0.5f)}, 3},
        {1.5f, {3, 6, 9}, {}, 4},
    };
    for (const Row& row : rows) {
        Transform out;
        Transform::interpolate(a, out, b, row.t);
        EXPECT_NEAR(out.position.x, row.position.x, 1e-6) << row.t;
        EXPECT_NEAR(out.position.y, row.position.y, 1e-6) << row.t;
        EXPECT_NEAR(out.position.z, row.position.z, 1e-6) << row.t;
        EXPECT_NEAR(out.scale[0], row.scaleX, 1e-6) << "extrapolated past 1 too, t " << row.t;
        const Quaternion& q = out.orientation;
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6) << row.t;
        // The last row gives no orientation to compare. Past the end only the unit length is
        // checked.
        if (row.t > 1) continue;
        // The short way: b's quaternion is taken negated, so w stays positive.
        EXPECT_NEAR(q.z, row.orientation.z, 1e-6) << row.t;
        EXPECT_NEAR(q.w, row.orientation.w, 1e-6) << row.t;
    }
    // In place over either end; an end that is not of unit length comes back
    // renormalised.
    Transform over = a;
    // At t = 0 the blend is this quaternion alone, with length 2, and dividing by the length gives
    // w = 1.
    over.orientation = {0, 0, 0, 2};
    Transform::interpolate(over, over, b, 0);
    EXPECT_EQ(over.orientation, (Quaternion{0, 0, 0, 1}));
    over = b;
    // Here the output is the second end, where the call above wrote over the first.
    Transform::interpolate(a, over, over, 0.5f);
    EXPECT_NEAR(over.position.y, 2, 1e-6);
}

TEST(TransformValue, RotationHelpersTurnAndConvertExactly) {
    Random random(23);
    // The scale stays at its default, so transformVector applies the rotation alone.
    const auto turn = [](const Quaternion& q, const Vector3<float>& v) {
        Transform t;
        t.orientation = q;
        return t.transformVector(v);
    };
    const auto unit = [](Vector3<float> v) { return v / v.length(); };
    for (int i = 0; i < kSamples; ++i) {
        const Vector3<float> from = random.vector(3);
        const Vector3<float> to = random.vector(3);
        // shortestArc normalises its arguments itself, so the raw vectors go in. The rotation
        // keeps length, so only the directions are compared.
        const Vector3<float> turned = turn(shortestArc(from, to), unit(from));
        const Vector3<float> target = unit(to);
        // Single precision, worst near opposite directions.
        ASSERT_NEAR(turned.x, target.x, 1e-3) << i;
        ASSERT_NEAR(turned.y, target.y, 1e-3) << i;
        ASSERT_NEAR(turned.z, target.z, 1e-3) << i;

        // Matrix to quaternion and back: the same rotation (up to sign).
        const Quaternion q = random.rotation();
        Matrix3Rows rows;
        rotationMatrix(q, rows);
        Transform a, b;
        a.orientation = q;
        b.orientation = quaternionFromRotationMatrix(rows);
        // Comparing matrices removes the sign question, because q and -q give the same matrix.
        ASSERT_TRUE(near(matrixOf(b), matrixOf(a), 1e-5)) << i;
    }
    // Half turns about each axis have a trace of -1: each branch of the largest
    // diagonal element.
    for (const Quaternion& half : {Quaternion{1, 0, 0, 0}, Quaternion{0, 1, 0, 0}, Quaternion{0, 0, 1, 0}}) {
        Matrix3Rows rows;
        rotationMatrix(half, rows);
        const Quaternion back = quaternionFromRotationMatrix(rows);
        EXPECT_NEAR(std::fabs(back.x), half.x, 1e-6);
        EXPECT_NEAR(std::fabs(back.y), half.y, 1e-6);
        EXPECT_NEAR(std::fabs(back.z), half.z, 1e-6);
        EXPECT_NEAR(back.w, 0, 1e-6);
    }
    // Opposite directions: a finite half turn that maps one onto the other.
    for (const Vector3<float>& v : {Vector3<float>{0, 0, -1}, Vector3<float>{1, 0, 0}, Vector3<float>{0.3f, -2, 1}}) {
        const Quaternion q = shortestArc(v, -v);
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6);
        const Vector3<float> turned = turn(q, unit(v));
        EXPECT_NEAR(turned.x, -unit(v).x, 1e-5);
        EXPECT_NEAR(turned.y, -unit(v).y, 1e-5);
        EXPECT_NEAR(turned.z, -unit(v).z, 1e-5);
    }
}

}  // namespace
}  // namespace engine::hydra::testing
