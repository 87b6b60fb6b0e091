/*
 * Treats a transform as the map v → R(q) S v + p and composes, inverts and blends such maps. S is
 * a full 3x3 block rather than three factors, because products and inverses of non-uniform scales
 * under rotation are not diagonal. That block is stored by columns, while Matrix3Rows and Matrix4
 * are indexed by rows; rotationColumns and getMatrix cross between the two. Quaternions are
 * expected to have unit length, and among the Transform methods only setEulerOrientation and
 * interpolate restore it. Results are built in locals and stored last where arguments may alias.
 */
#include "engine/world/transform/transform.h"

#include <algorithm>
#include <cmath>

namespace engine::hydra {

namespace {

// No check for zero length: the division needs a non-zero vector, and so does shortestArc, which
// passes its arguments through here.
Vector3<float> unit(const Vector3<float>& v) { return v / std::sqrt(dot(v, v)); }

// out = a b, all three column by column (element (r, c) at 3c + r); out may alias.
void multiply3(float out[9], const float a[9], const float b[9]) {
    // The local array is what allows aliasing. Writing straight to out would overwrite elements of
    // a or b that later sums still read.
    float r[9];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r[3 * c + row] = a[row] * b[3 * c] + a[3 + row] * b[3 * c + 1] + a[6 + row] * b[3 * c + 2];
    std::copy(r, r + 9, out);
}

// R(q) column by column, as the scale block is stored.
void rotationColumns(const Quaternion& q, float out[9]) {
    Matrix3Rows rows;
    rotationMatrix(q, rows);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out[3 * c + r] = rows[r][c];
}

// m v with m column by column.
Vector3<float> apply(const float m[9], const Vector3<float>& v) {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}

// The linear part L = R(q) S, column by column.
void linearPart(const Transform& t, float out[9]) {
    float rotation[9];
    rotationColumns(t.orientation, rotation);
    multiply3(out, rotation, t.scale);
}

}  // namespace

// --- Quaternions and rotation matrices ---------------------------------------------

Quaternion operator*(const Quaternion& a, const Quaternion& b) {
    // Hamilton product: R(a b) = R(a) R(b), so b turns first.
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The inverse rotation, for a unit quaternion only; no division by the squared length is made.
Quaternion conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }

// Half the angle goes in: a quarter turn gives z and w of about 0.7071 each.
Quaternion rotationAboutZ(float angle) { return {0, 0, std::sin(angle * 0.5f), std::cos(angle * 0.5f)}; }

void rotationMatrix(const Quaternion& q, Matrix3Rows& m) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    m[0][0] = 1 - 2 * (yy + zz);
    m[0][1] = 2 * (xy - wz);
    m[0][2] = 2 * (xz + wy);
    m[1][0] = 2 * (xy + wz);
    m[1][1] = 1 - 2 * (xx + zz);
    m[1][2] = 2 * (yz - wx);
    m[2][0] = 2 * (xz - wy);
    m[2][1] = 2 * (yz + wx);
    m[2][2] = 1 - 2 * (xx + yy);
}

Quaternion shortestArc(const Vector3<float>& from, const Vector3<float>& to) {
    const Vector3<float> f = unit(from);
    const Vector3<float> t = unit(to);
    float c = dot(f, t);
    if (c >= -0.99999f) {
        const Vector3<float> axis = cross(f, t);
        // s is 2 cos(θ/2), and the cross product has length sin θ = 2 sin(θ/2) cos(θ/2), so
        // dividing leaves sin(θ/2) along the axis. At 90 degrees c = 0, s is about 1.414, and both
        // the axis part and w come to 0.7071.
        const float s = std::sqrt(2 * (1 + c));
        return {axis.x / s, axis.y / s, axis.z / s, s * 0.5f};
    }
    // Nearly opposite: the cross product is too small to give the axis, and any
    // axis orthogonal to `from` makes the half turn. The basis axis least aligned
    // with it gives the best-conditioned cross.
    c = std::max(c, -1.0f);
    const float ax = std::fabs(f.x), ay = std::fabs(f.y), az = std::fabs(f.z);
    Vector3<float> basis;
    if (ax <= ay && ax <= az)
        basis.x = 1;
    else if (ay <= az)
        basis.y = 1;
    else
        basis.z = 1;
    const Vector3<float> axis = unit(cross(f, basis));
    // Half-angle form: w² = (1 + c) / 2. At c = -1 this gives w = 0 and s = 1, an exact half turn.
    const float w2 = (1 + c) * 0.5f;
    const float w = std::sqrt(w2);
    const float s = std::sqrt(1 - w2);
    return {axis.x * s, axis.y * s, axis.z * s, w};
}

Quaternion quaternionFromRotationMatrix(const Matrix3Rows& m) {
    Quaternion q;
    const float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        // For a rotation matrix the trace is 4w² - 1, so t is 2w, and each difference below is 4w
        // times a component, which s = 1 / (4w) undoes.
        const float t = std::sqrt(trace + 1);
        const float s = 0.5f / t;
        q.w = t * 0.5f;
        q.x = (m[2][1] - m[1][2]) * s;
        q.y = (m[0][2] - m[2][0]) * s;
        q.z = (m[1][0] - m[0][1]) * s;
        return q;
    }
    // The largest diagonal element keeps the square root away from zero.
    int i = 0;
    if (m[1][1] > m[0][0]) i = 1;
    if (m[2][2] > m[i][i]) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    // The sum under the root is four times the square of component i. With a trace of zero or less
    // the largest component has a square of at least 1/4, so t is about 1 or more and the division
    // is well conditioned.
    const float t = std::sqrt(m[i][i] - m[j][j] - m[k][k] + 1);
    const float s = 0.5f / t;
    float v[3];
    v[i] = t * 0.5f;
    v[j] = (m[j][i] + m[i][j]) * s;
    v[k] = (m[k][i] + m[i][k]) * s;
    q.x = v[0];
    q.y = v[1];
    q.z = v[2];
    q.w = (m[k][j] - m[j][k]) * s;
    return q;
}

// m is read as R(first) R(second) R(third), and the result holds the angles in that order. second
// must differ from first; third is only compared with first, so it must be either first or the
// remaining axis.
Vector3<float> eulerAnglesFromMatrix(const Matrix3Rows& m, int first, int second, int third) {
    const int i = first;
    // Whether the first two axes follow the cycle X, Y, Z, X. The formulas below yield negated
    // angles for such orders, which the final return corrects.
    const bool even = second == (i + 1) % 3;
    const int j = even ? (i + 1) % 3 : (i + 2) % 3;
    const int k = even ? (i + 2) % 3 : (i + 1) % 3;
    float a1, a2, a3;
    if (third != i) {
        // c is the size of the middle angle's cosine. Being non-negative, it confines that angle
        // to the range from -pi/2 to pi/2.
        const float c = std::sqrt(m[i][i] * m[i][i] + m[i][j] * m[i][j]);
        a2 = std::atan2(-m[i][k], c);
        if (c > 1e-5f) {
            a1 = std::atan2(m[j][k], m[k][k]);
            a3 = std::atan2(m[i][j], m[i][i]);
        } else {
            // First and third axes now coincide, so only their combined turn is known. All of it
            // goes to the third angle, with the sign depending on which end the middle angle
            // reached.
            a1 = 0;
            a3 = std::atan2(-m[k][j], m[j][j]) * (m[i][k] > 0 ? 1.0f : -1.0f);
        }
    } else {
        // With the first axis repeated, s is the size of the middle angle's sine, so a2 lies from
        // 0 to pi. Lock happens here at 0 and pi instead of at the quarter turns.
        const float s = std::sqrt(m[j][i] * m[j][i] + m[k][i] * m[k][i]);
        a2 = std::atan2(s, m[i][i]);
        if (s > 1e-5f) {
            a1 = std::atan2(m[j][i], m[k][i]);
            a3 = std::atan2(m[i][j], -m[i][k]);
        } else {
            a1 = 0;
            a3 = std::atan2(-m[k][j], m[j][j]) * (m[i][i] > 0 ? 1.0f : -1.0f);
        }
    }
    // Negation also turns the a1 = 0 of a locked case into -0.
    if (even) return {-a1, -a2, -a3};
    return {a1, a2, a3};
}

// --- Transform ---------------------------------------------------------------------

void Transform::setScale(const Vector3<float>& s) {
    std::fill(scale, scale + 9, 0.0f);
    scale[0] = s.x;
    scale[4] = s.y;
    scale[8] = s.z;
}

Vector3<float> Transform::getEulerOrientation() const {
    Matrix3Rows rows;
    rotationMatrix(orientation, rows);
    // The order 0, 1, 2 matches the product Rx Ry Rz that setEulerOrientation builds.
    return eulerAnglesFromMatrix(rows, 0, 1, 2);
}

void Transform::setEulerOrientation(const Vector3<float>& angles) {
    const float sx = std::sin(angles.x * 0.5f), cx = std::cos(angles.x * 0.5f);
    const float sy = std::sin(angles.y * 0.5f), cy = std::cos(angles.y * 0.5f);
    const float sz = std::sin(angles.z * 0.5f), cz = std::cos(angles.z * 0.5f);
    // qx(ax) ⊗ qy(ay) ⊗ qz(az), renormalised against rounding.
    const float x = sx * cy * cz + cx * sy * sz;
    const float y = cx * sy * cz - sx * cy * sz;
    const float z = cx * cy * sz + sx * sy * cz;
    const float w = cx * cy * cz - sx * sy * sz;
    const float n = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
    orientation = {x * n, y * n, z * n, w * n};
}

void Transform::getMatrix(Matrix4& out) const {
    float l[9];
    linearPart(*this, l);
    const float p[3] = {position.x, position.y, position.z};
    // Turns the column-wise block into the rows of out, with the position as fourth column.
    for (int r = 0; r < 3; ++r) {
        out.m[4 * r] = l[r];
        out.m[4 * r + 1] = l[3 + r];
        out.m[4 * r + 2] = l[6 + r];
        out.m[4 * r + 3] = p[r];
    }
    out.m[12] = out.m[13] = out.m[14] = 0;
    out.m[15] = 1;
}

Vector3<float> Transform::transformPoint(const Vector3<float>& v) const { return transformVector(v) + position; }

Vector3<float> Transform::transformVector(const Vector3<float>& v) const {
    float l[9];
    // Rebuilt from the fields on each call with nothing cached, so code may write the fields
    // directly.
    linearPart(*this, l);
    return apply(l, v);
}

void Transform::interpolate(const Transform& a, Transform& out, const Transform& b, float t) {
    const float u = 1 - t;
    Transform r;
    r.position = b.position * t + a.position * u;
    // References, not copies: they may refer into out, which stays untouched until the last line.
    const Quaternion& qa = a.orientation;
    const Quaternion& qb = b.orientation;
    const float d = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
    // The shorter arc: b's quaternion negated when the two lie in opposite halves.
    const float e = d < 0 ? -t : t;
    const Quaternion q{u * qa.x + e * qb.x, u * qa.y + e * qb.y, u * qa.z + e * qb.z, u * qa.w + e * qb.w};
    // After the sign choice the ends are at most a right angle apart as 4-vectors. For unit ends
    // and t from 0 to 1 the squared length is thus at least 0.5, and the division cannot meet
    // zero.
    const float n = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    r.orientation = {q.x * n, q.y * n, q.z * n, q.w * n};
    for (int i = 0; i < 9; ++i) r.scale[i] = t * b.scale[i] + u * a.scale[i];
    out = r;
}

void Transform::multiply(Transform& out, const Transform& child, const Transform& parent) {
    // Built aside and stored last: `out` may be either argument.
    Transform r;
    // Parent on the left, so the child's rotation acts first. The block derivation below relies on
    // this order and on unit quaternions.
    r.orientation = parent.orientation * child.orientation;
    // R(out.q) S(out) must equal R(P.q) S(P) R(K.q) S(K), and R(out.q) = R(P.q)
    // R(K.q), so S(out) = R(K.q)ᵀ S(P) R(K.q) S(K).
    float childRotation[9];
    rotationColumns(child.orientation, childRotation);
    float inner[9];
    multiply3(inner, parent.scale, childRotation);
    float turned[9];
    // Multiplies by the transpose without forming it: childRotation[3 * row + n] is row n, column
    // row of R.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            turned[3 * c + row] = childRotation[3 * row] * inner[3 * c] +
                                  childRotation[3 * row + 1] * inner[3 * c + 1] +
                                  childRotation[3 * row + 2] * inner[3 * c + 2];
    multiply3(r.scale, turned, child.scale);
    float parentRotation[9];
    rotationColumns(parent.orientation, parentRotation);
    r.position = parent.position + apply(parentRotation, apply(parent.scale, child.position));
    out = r;
}

void Transform::inverse() {
    const Quaternion q = orientation;
    // Points into the live field, so scale must not be written until the cofactors have been read.
    const float* s = scale;
    // The adjugate over the determinant, with one division and no check for zero.
    float adjugate[9] = {
        s[4] * s[8] - s[7] * s[5], s[7] * s[2] - s[1] * s[8], s[1] * s[5] - s[4] * s[2],
        s[6] * s[5] - s[3] * s[8], s[0] * s[8] - s[6] * s[2], s[3] * s[2] - s[0] * s[5],
        s[3] * s[7] - s[6] * s[4], s[6] * s[1] - s[0] * s[7], s[0] * s[4] - s[3] * s[1],
    };
    // First row of S times first column of the adjugate. For factors 1, 2, 3 the determinant is 6
    // and the cofactors 6, 3, 2, giving 1, 1/2, 1/3.
    const float determinant = s[0] * adjugate[0] + s[3] * adjugate[1] + s[6] * adjugate[2];
    const float inverseDeterminant = 1.0f / determinant;
    for (float& e : adjugate) e *= inverseDeterminant;
    // S' = R(q) S⁻¹ R(q)ᵀ.
    float rotation[9];
    rotationColumns(q, rotation);
    float left[9];
    multiply3(left, rotation, adjugate);
    float inverted[9];
    // Multiplies left by the transposed rotation. The rotation goes round S⁻¹ because the stored
    // form must be rotation times block, while the true inverse S⁻¹ R(q)ᵀ has them the other way
    // round.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            inverted[3 * c + row] =
                left[row] * rotation[c] + left[3 + row] * rotation[3 + c] + left[6 + row] * rotation[6 + c];
    orientation = conjugate(q);
    std::copy(inverted, inverted + 9, scale);
    // p' = -(R(q') S' p).
    float inverseRotation[9];
    rotationColumns(orientation, inverseRotation);
    // Must come after orientation and scale are replaced, since it maps the old position through
    // the new fields. With a uniform scale of 2, no rotation and position (4, 0, 0), the result is
    // (-2, 0, 0).
    position = -apply(inverseRotation, apply(scale, position));
}

}  // namespace engine::hydra
