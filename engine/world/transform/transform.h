#pragma once
// The value that places a game object in space: a position, an orientation
// quaternion and a 3x3 scale block, sixteen floats in one 16-aligned value. A
// transform component holds one as its local transform and the transform system one
// per component as the cached world transform; the render and camera systems turn
// it into a 4x4 matrix and blend two of them for frame interpolation.
//
// Conventions: column vectors (a point v maps to L v + position, L = R(q) S);
// quaternions stored x, y, z, w; angles in radians; matrices in rows of four with
// the translation at elements 3, 7 and 11 (Matrix4). The scale block is stored
// column by column (row r, column c at 3c + r) and is normally diagonal; `multiply`
// and `inverse` can fill its other elements, and `interpolate` blends all nine. No operation checks its input:
// non-finite values propagate, and a zero scale factor makes `inverse` divide by a zero determinant. Everything works
// on the stack in single precision and allocates nothing.

#include "engine/foundation/math.h"

namespace engine::hydra {

struct Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;

    friend bool operator==(const Quaternion& a, const Quaternion& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }
};

// Row r, column c at m[r][c].
using Matrix3Rows = float[3][3];

inline float dot(const Vector3<float>& a, const Vector3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3<float> cross(const Vector3<float>& a, const Vector3<float>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The Hamilton product: R(a ⊗ b) = R(a) R(b).
Quaternion operator*(const Quaternion& a, const Quaternion& b);
// (-x, -y, -z, w): the inverse rotation of a unit quaternion.
Quaternion conjugate(const Quaternion& q);
// The rotation about Z by `angle`.
Quaternion rotationAboutZ(float angle);
// R(q), applied as written even to a quaternion that is not of unit length.
void rotationMatrix(const Quaternion& q, Matrix3Rows& out);
// The shortest-arc rotation turning direction `from` onto direction `to` (neither
// needs unit length; both must be non-zero). For opposite directions the half turn
// is about the cross of `from` with the basis axis of its smallest component.
Quaternion shortestArc(const Vector3<float>& from, const Vector3<float>& to);
// The quaternion of a rotation matrix, by the trace method.
Quaternion quaternionFromRotationMatrix(const Matrix3Rows& m);
// The rotation `m` as three angles about the axes `first`, `second` and `third`
// (0 = X, 1 = Y, 2 = Z), so that m = R(first, a1) R(second, a2) R(third, a3). Near
// the gimbal lock the first angle is 0 (a negative zero for even axis orders) and
// the whole rotation about the shared axis is reported in the third.
Vector3<float> eulerAnglesFromMatrix(const Matrix3Rows& m, int first, int second, int third);

struct alignas(16) Transform {
    Vector3<float> position;
    Quaternion orientation;
    // Column by column; the identity at construction.
    float scale[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    static Transform identity() { return Transform(); }
    void setIdentity() { *this = Transform(); }

    // The diagonal of the scale block (elements 0, 4 and 8).
    Vector3<float> getScale() const { return {scale[0], scale[4], scale[8]}; }
    // The block becomes diag(s), every other element 0.
    void setScale(const Vector3<float>& s);

    // The orientation as angles about X, Y and Z (R = Rx Ry Rz); the scale block is
    // ignored. y comes back in [-π/2, π/2].
    Vector3<float> getEulerOrientation() const;
    // Replaces only the orientation: a vector turns about Z first, then Y, then X.
    void setEulerOrientation(const Vector3<float>& angles);

    // L00 L01 L02 px / L10 L11 L12 py / L20 L21 L22 pz / 0 0 0 1.
    void getMatrix(Matrix4& out) const;
    // L v + position.
    Vector3<float> transformPoint(const Vector3<float>& v) const;
    // L v.
    Vector3<float> transformVector(const Vector3<float>& v) const;

    // a at t = 0 towards b at t = 1 (t not clamped): position and the scale block
    // linearly, the orientation as a normalised blend along the shorter arc.
    static void interpolate(const Transform& a, Transform& out, const Transform& b, float t);
    // out = the child applied first, then the parent: getMatrix(out) =
    // getMatrix(parent) × getMatrix(child). `out` may be either argument. The
    // orientation is not renormalised.
    static void multiply(Transform& out, const Transform& child, const Transform& parent);
    // In place: the transform whose matrix is the inverse of this one's.
    void inverse();
};

static_assert(sizeof(Transform) == 16 * sizeof(float), "sixteen floats, no padding");

}  // namespace engine::hydra
