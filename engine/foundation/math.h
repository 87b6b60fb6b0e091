#pragma once
// The engine's plain value types: small vectors, colours, rectangles, boxes, a 4x4
// matrix and a frustum. All are trivially copyable records with public members that
// default to zero, so they can be memcpy'd into vertex data and pushed to scripts by
// value.

namespace engine {

// Arithmetic is component-wise, or with a scalar on the right.
template <typename T>
struct Vector2 {
    T x = 0;
    T y = 0;

    friend Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vector2 operator-(Vector2 a) { return {-a.x, -a.y}; }
    friend Vector2 operator*(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
    friend Vector2 operator*(Vector2 a, T s) { return {a.x * s, a.y * s}; }
    friend Vector2 operator/(Vector2 a, T s) { return {a.x / s, a.y / s}; }
    friend bool operator==(Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; }
};

template <typename T>
struct Vector3 {
    T x = 0;
    T y = 0;
    T z = 0;

    T length() const;
    // Scales to unit length; a vector of length exactly 0 becomes (0, 0, 0).
    void normalize();

    friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
    friend Vector3 operator*(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    friend Vector3 operator*(Vector3 a, T s) { return {a.x * s, a.y * s, a.z * s}; }
    friend Vector3 operator/(Vector3 a, T s) { return {a.x / s, a.y / s, a.z / s}; }
    friend bool operator==(Vector3 a, Vector3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

template <>
float Vector3<float>::length() const;
template <>
void Vector3<float>::normalize();

template <typename T>
struct Color {
    T r = 0;
    T g = 0;
    T b = 0;
    T a = 0;

    friend bool operator==(const Color& x, const Color& y) {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
};

// Added to a colour; components are unbounded.
template <typename T>
struct ColorOffset {
    T r = 0;
    T g = 0;
    T b = 0;
    T a = 0;

    friend bool operator==(const ColorOffset& x, const ColorOffset& y) {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
};

// Element (row i, column j) is m[4i + j]; matrices act on column vectors, so the
// translation sits in m[3], m[7] and m[11].
struct Matrix4 {
    float m[16] = {};

    static Matrix4 identity() {
        Matrix4 r;
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
        return r;
    }

    // out = a * b; out may be a or b.
    static void multiply(Matrix4& out, const Matrix4& a, const Matrix4& b) {
        Matrix4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r.m[4 * i + j] = a.m[4 * i] * b.m[j] + a.m[4 * i + 1] * b.m[4 + j] + a.m[4 * i + 2] * b.m[8 + j] +
                                 a.m[4 * i + 3] * b.m[12 + j];
        out = r;
    }

    // out = m * v for four-component vectors; out may be v.
    static void transform(float out[4], const Matrix4& m, const float v[4]) {
        float r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = m.m[4 * i] * v[0] + m.m[4 * i + 1] * v[1] + m.m[4 * i + 2] * v[2] + m.m[4 * i + 3] * v[3];
        for (int i = 0; i < 4; ++i) out[i] = r[i];
    }

    // Replaces m by its inverse. A singular matrix is logged and still divided by its
    // zero determinant, leaving infinite or NaN elements.
    static void inverse(Matrix4& m);
};

template <typename T>
struct Rect;

template <>
struct Rect<float> {
    Vector2<float> size;
    Vector2<float> center;
    Vector2<float> min;
    Vector2<float> max;

    static Rect fromSizeAndCenter(Vector2<float> size, Vector2<float> center);
    // Corners in any order: min and max are sorted per axis.
    static Rect fromCorners(Vector2<float> a, Vector2<float> b);
    // Both edges inclusive; false for NaN.
    bool contains(Vector2<float> point) const;
};

template <>
struct Rect<int> {
    Vector2<int> size;
    Vector2<int> center;
    Vector2<int> min;
    Vector2<int> max;

    // Halves round toward zero.
    static Rect fromSizeAndCenter(Vector2<int> size, Vector2<int> center);
    // Unlike the float form, min = a and max = b as given, not sorted.
    static Rect fromCorners(Vector2<int> a, Vector2<int> b);
};

template <typename T>
struct AABB;

template <>
struct AABB<float> {
    Vector3<float> min;
    Vector3<float> max;

    static AABB fromSizeAndCenter(Vector3<float> size, Vector3<float> center);
    static AABB fromMinMax(Vector3<float> min, Vector3<float> max) { return {min, max}; }
    // In place: becomes the axis-aligned box around the eight transformed corners.
    void transformed(const Matrix4& m);
};

// Planes are not normalized; each is (a, b, c, d).
struct Frustum {
    Matrix4 matrix;
    float planes[6][4] = {};

    Frustum() = default;
    Frustum(const Matrix4& a, const Matrix4& b);
    // matrix = b * a, then the six planes from it.
    void set(const Matrix4& a, const Matrix4& b);
};

struct Ray {
    Vector3<float> origin;
    Vector3<float> direction;
};

// Slab test. outDistance, when given, is set to 0 first and to the entry distance on
// a hit (0 when the ray starts inside); outHit is written only on a hit.
// inverseDirection may carry a precomputed 1/direction.
bool intersectRayAABB(const AABB<float>& box, const Ray& ray, Vector3<float>* outHit = nullptr,
                      float* outDistance = nullptr, const Vector3<float>* inverseDirection = nullptr);

// A colour moved by an offset stays a colour: each sum is clamped to [0, 1].
Color<float> operator+(const Color<float>& color, const ColorOffset<float>& offset);

inline bool operator==(const Matrix4& a, const Matrix4& b) {
    for (int i = 0; i < 16; ++i)
        if (a.m[i] != b.m[i]) return false;
    return true;
}

}  // namespace engine
