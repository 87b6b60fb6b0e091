/*
 * Computes the parts of the engine's value types that need more than a short formula: lengths,
 * clamped colour sums, rectangles, boxes, the matrix inverse, frustum planes and a ray test. The
 * functions keep no state between calls; some return a new value, others write into an existing
 * object. Integer rectangles go through 64-bit values, while the inverse and the ray test share
 * one reciprocal that turns zero into an infinity.
 */
#include "engine/foundation/math.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/foundation/log.h"

namespace engine {
namespace {

// 1 / v, with v = ±0 giving ±infinity as IEEE division would, but without a division
// by zero that a float-divide-by-zero sanitizer would stop on.
float reciprocal(float v) {
    if (v == 0.0f) return std::copysign(HUGE_VALF, v);
    return 1.0f / v;
}

// Integer rectangles are built from 64-bit intermediates so extreme coordinates wrap
// to a defined value instead of overflowing.
int wrapToInt(int64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// NaN fails both comparisons and comes out unchanged.
float clampUnit(float v) {
    v = v > 1.0f ? 1.0f : v;
    return v < 0.0f ? 0.0f : v;
}

}  // namespace

template <>
float Vector3<float>::length() const {
    return std::sqrt(x * x + y * y + z * z);
}

template <>
void Vector3<float>::normalize() {
    float len = length();
    if (len == 0.0f) {
        x = y = z = 0.0f;
        return;
    }
    float k = 1.0f / len;
    x *= k;
    y *= k;
    z *= k;
}

Color<float> operator+(const Color<float>& color, const ColorOffset<float>& offset) {
    return {clampUnit(color.r + offset.r), clampUnit(color.g + offset.g), clampUnit(color.b + offset.b),
            clampUnit(color.a + offset.a)};
}

// A negative size is not sorted, so min would exceed max on that axis. Size (4, 2) around (10, 10)
// gives min (8, 9) and max (12, 11).
Rect<float> Rect<float>::fromSizeAndCenter(Vector2<float> size, Vector2<float> center) {
    return {size, center, center - size * 0.5f, center + size * 0.5f};
}

Rect<float> Rect<float>::fromCorners(Vector2<float> a, Vector2<float> b) {
    Vector2<float> min{std::fmin(a.x, b.x), std::fmin(a.y, b.y)};
    Vector2<float> max{std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
    Vector2<float> size{std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
    return {size, (min + max) * 0.5f, min, max};
}

bool Rect<float>::contains(Vector2<float> p) const {
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
}

Rect<int> Rect<int>::fromSizeAndCenter(Vector2<int> size, Vector2<int> center) {
    // An odd size loses its last unit in the corners: size 5 around 10 has half 2, so min is 8 and
    // max 12 while size stays 5.
    Vector2<int> half{size.x / 2, size.y / 2};
    return {size,
            center,
            {wrapToInt(int64_t{center.x} - half.x), wrapToInt(int64_t{center.y} - half.y)},
            {wrapToInt(int64_t{center.x} + half.x), wrapToInt(int64_t{center.y} + half.y)}};
}

Rect<int> Rect<int>::fromCorners(Vector2<int> a, Vector2<int> b) {
    int64_t dx = int64_t{b.x} - a.x;
    int64_t dy = int64_t{b.y} - a.y;
    // The mean of two ints always fits; 64-bit division truncates toward zero.
    Vector2<int> center{static_cast<int>((int64_t{a.x} + b.x) / 2), static_cast<int>((int64_t{a.y} + b.y) / 2)};
    // Size is absolute even though the corners stay as given: a.x = 5 and b.x = 2 give size 3 with
    // min 5 and max 2.
    Vector2<int> size{wrapToInt(dx < 0 ? -dx : dx), wrapToInt(dy < 0 ? -dy : dy)};
    return {size, center, a, b};
}

AABB<float> AABB<float>::fromSizeAndCenter(Vector3<float> size, Vector3<float> center) {
    return {center - size * 0.5f, center + size * 0.5f};
}

void AABB<float>::transformed(const Matrix4& m) {
    // Each output axis is the translation plus, per input axis, the smaller and the
    // larger of the scaled extents: the box around all eight corners without
    // transforming them one by one.
    const float oldMin[3] = {min.x, min.y, min.z};
    const float oldMax[3] = {max.x, max.y, max.z};
    float newMin[3];
    float newMax[3];
    for (int i = 0; i < 3; ++i) {
        // Only the first three rows are read, so the matrix is taken as affine and its bottom row
        // has no effect.
        newMin[i] = newMax[i] = m.m[4 * i + 3];
        for (int j = 0; j < 3; ++j) {
            float e = m.m[4 * i + j] * oldMin[j];
            float f = m.m[4 * i + j] * oldMax[j];
            // A negative factor swaps the ends. With factor -2, translation 1 and extent 1 to 3, e
            // is -2 and f is -6, so the new extent is -5 to -1.
            if (e < f) {
                newMin[i] += e;
                newMax[i] += f;
            } else {
                newMin[i] += f;
                newMax[i] += e;
            }
        }
    }
    min = {newMin[0], newMin[1], newMin[2]};
    max = {newMax[0], newMax[1], newMax[2]};
}

void Matrix4::inverse(Matrix4& matrix) {
    const float* m = matrix.m;
    // Collects the adjugate, the transposed cofactors. It is a separate array because m points
    // into matrix itself, and the cofactors need the original elements.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];

    // Expands along the first row, reusing the cofactors already in the first column of inv.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0.0f) dbg::print("Error: Trying to inverse matrix with determinant 0\n");
    // Callers pass invertible matrices; a singular one still gets the (infinite)
    // reciprocal, so its elements turn infinite or NaN rather than silently stale.
    float k = reciprocal(det);
    for (int i = 0; i < 16; ++i) matrix.m[i] = inv[i] * k;
}

Frustum::Frustum(const Matrix4& a, const Matrix4& b) { set(a, b); }

void Frustum::set(const Matrix4& a, const Matrix4& b) {
    Matrix4::multiply(matrix, b, a);
    const float* c = matrix.m;
    // Coefficient k of every plane comes from row k of the product. Planes pair up per column as
    // -(A + D) and A - D, with D from column 3; both are zero or less exactly when -D <= A <= D.
    // For A = 0.5 and D = 1 they are -1.5 and -0.5. The middle pair is stored the other way round,
    // A - D first.
    for (int k = 0; k < 4; ++k) {
        int row = 4 * k;
        planes[0][k] = -(c[row] + c[row + 3]);
        planes[1][k] = c[row] - c[row + 3];
        planes[2][k] = c[row + 1] - c[row + 3];
        planes[3][k] = -(c[row + 1] + c[row + 3]);
        planes[4][k] = -(c[row + 2] + c[row + 3]);
        planes[5][k] = c[row + 2] - c[row + 3];
    }
}

bool intersectRayAABB(const AABB<float>& box, const Ray& ray, Vector3<float>* outHit, float* outDistance,
                      const Vector3<float>* inverseDirection) {
    // A supplied inverse must belong to this ray's direction; it is used as given.
    Vector3<float> inv = inverseDirection ? *inverseDirection
                                          : Vector3<float>{reciprocal(ray.direction.x), reciprocal(ray.direction.y),
                                                           reciprocal(ray.direction.z)};
    if (outDistance) *outDistance = 0.0f;

    const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const float inverse[3] = {inv.x, inv.y, inv.z};
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};

    // Starting at 0 rejects boxes behind the origin: their exit distance is negative, so tmax
    // falls below tmin.
    float tmin = 0.0f;
    float tmax = FLT_MAX;
    for (int i = 0; i < 3; ++i) {
        // The slab formula could multiply an infinite inverse by a zero offset and yield NaN, so
        // near-zero components are tested by position instead.
        if (std::fabs(direction[i]) < FLT_EPSILON) {
            // Parallel to this slab: only an origin inside it can hit.
            if (origin[i] < lo[i] || origin[i] > hi[i]) return false;
        } else {
            float t1 = (lo[i] - origin[i]) * inverse[i];
            float t2 = (hi[i] - origin[i]) * inverse[i];
            // Sorted, since a negative direction meets the hi face first. Origin 0, direction 2
            // and a slab from 4 to 6 give t1 = 2 and t2 = 3.
            float near = t2 < t1 ? t2 : t1;
            float far = t1 < t2 ? t2 : t1;
            tmin = tmin < near ? near : tmin;
            tmax = far < tmax ? far : tmax;
            // Equality passes, so a ray that only touches an edge counts as a hit.
            if (tmin > tmax) return false;
        }
    }

    // tmin counts multiples of direction, so it is a true distance only for a unit-length one.
    if (outDistance) *outDistance = tmin;
    if (outHit) *outHit = ray.origin + ray.direction * tmin;
    return true;
}

}  // namespace engine
