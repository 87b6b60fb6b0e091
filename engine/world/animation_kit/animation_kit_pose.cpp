// The kit's moving parts: matrices, curves, model instances with their controls,
// and local and world poses.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/foundation/math.h"
#include "engine/world/animation_kit/animation_kit_private.h"

namespace engine::anim::kit {

// ---- matrices ----

void kitMatrixFromEngine(const Matrix4& engine, float out[16]) {
#if defined(__SSE__)
    // The kit keeps a matrix's origin in elements 12 to 14 and the engine keeps it in the last
    // column, so the conversion is a transpose: engine.m[3], the x of the origin, lands in
    // out[12]. The loads and stores are unaligned, so neither side needs 16-byte alignment.
    __m128 r0 = _mm_loadu_ps(engine.m), r1 = _mm_loadu_ps(engine.m + 4), r2 = _mm_loadu_ps(engine.m + 8),
           r3 = _mm_loadu_ps(engine.m + 12);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(out, r0);
    _mm_storeu_ps(out + 4, r1);
    _mm_storeu_ps(out + 8, r2);
    _mm_storeu_ps(out + 12, r3);
#else
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * c + r] = engine.m[4 * r + c];
#endif
}

void engineMatrixFromKit(const float kit[16], Matrix4& out) {
    // The transpose is its own inverse, so this undoes kitMatrixFromEngine. Elements are written
    // while others are still being read, so kit must not point into out.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[4 * r + c] = kit[4 * c + r];
}

void kitIdentity4x4(float out[16]) {
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1;
}

void kitMultiply4x4(float out[16], const float a[16], const float b[16]) {
    // The product is built in a local array, so out may be a or b. Points are row vectors here: a
    // is applied first and b second, which is why callers put the bone's matrix on the left and
    // its parent's on the right.
    float r[16];
    for (int i = 0; i < 4; ++i) {
        const float a0 = a[4 * i], a1 = a[4 * i + 1], a2 = a[4 * i + 2], a3 = a[4 * i + 3];
        for (int j = 0; j < 4; ++j) r[4 * i + j] = a0 * b[j] + a1 * b[4 + j] + a2 * b[8 + j] + a3 * b[12 + j];
    }
    std::memcpy(out, r, sizeof r);
}

namespace {

inline void transformToMatrix(const KitTransform& t, float* out) {
    // The orientation is x, y, z, w and is taken to be of unit length; any other length would
    // scale or skew the rows. A quarter turn about z is (0, 0, 0.7071, 0.7071): row 0 becomes (0,
    // 1, 0), so the x axis turns onto y. Scaling whole rows means that scale acts before rotation.
    const float x = t.orientation[0], y = t.orientation[1], z = t.orientation[2], w = t.orientation[3];
    // Row j is the rotated and scaled basis vector j.
    out[0] = (1 - 2 * (y * y + z * z)) * t.scale[0];
    out[1] = 2 * (x * y + w * z) * t.scale[0];
    out[2] = 2 * (x * z - w * y) * t.scale[0];
    out[3] = 0;
    out[4] = 2 * (x * y - w * z) * t.scale[1];
    out[5] = (1 - 2 * (x * x + z * z)) * t.scale[1];
    out[6] = 2 * (y * z + w * x) * t.scale[1];
    out[7] = 0;
    out[8] = 2 * (x * z + w * y) * t.scale[2];
    out[9] = 2 * (y * z - w * x) * t.scale[2];
    out[10] = (1 - 2 * (x * x + y * y)) * t.scale[2];
    out[11] = 0;
    out[12] = t.position[0];
    out[13] = t.position[1];
    out[14] = t.position[2];
    out[15] = 1;
}

}  // namespace

void kitTransformToMatrix(const KitTransform& t, float out[16]) { transformToMatrix(t, out); }

bool kitInvertAffine4x4(float out[16], const float m[16]) {
    // The 3×3 part by its adjugate; the origin moved back through it.
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    // The negated comparison also catches a NaN determinant, which a plain less-than test would
    // let through. On false, out keeps what it held. A uniform scale of 0.001 gives a determinant
    // of 1e-9, well above the limit.
    if (!(std::fabs(det) > 1e-30f) || !std::isfinite(det)) return false;
    const float s = 1.0f / det;
    float r[16];
    r[0] = A * s;
    r[1] = -(b * i - c * h) * s;
    r[2] = (b * f - c * e) * s;
    r[4] = B * s;
    r[5] = (a * i - c * g) * s;
    r[6] = -(a * f - c * d) * s;
    r[8] = C * s;
    r[9] = -(a * h - b * g) * s;
    r[10] = (a * e - b * d) * s;
    r[3] = r[7] = r[11] = 0;
    // Undoing p·R + t means subtracting t first, so the new origin is -t taken through the
    // inverted 3×3 part. With a scale of 2 and an origin of (4, 0, 0), r[0] is 0.5 and r[12] is
    // -2. Working in r lets out be the same array as m.
    const float tx = m[12], ty = m[13], tz = m[14];
    r[12] = -(tx * r[0] + ty * r[4] + tz * r[8]);
    r[13] = -(tx * r[1] + ty * r[5] + tz * r[9]);
    r[14] = -(tx * r[2] + ty * r[6] + tz * r[10]);
    r[15] = 1;
    std::memcpy(out, r, sizeof r);
    return true;
}

bool kitDecomposeAffine4x4(const float m[16], KitTransform& out) {
    float rows[3][3];
    float scale[3];
    for (int j = 0; j < 3; ++j) {
        // The length of each of the first three rows is that axis's scale. A collapsed axis has no
        // direction to recover, so the function gives up before it divides by it, leaving out
        // untouched.
        scale[j] = std::sqrt(m[4 * j] * m[4 * j] + m[4 * j + 1] * m[4 * j + 1] + m[4 * j + 2] * m[4 * j + 2]);
        if (!(scale[j] > 1e-20f)) return false;
    }
    const float det =
        m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
    // A negative determinant means the matrix mirrors, which no quaternion can express, so the
    // mirroring goes into the x scale. For diag(1, 1, -1) the result is a scale of (-1, 1, 1) with
    // a half turn about y, which multiplies back to the same matrix. Shear has no place in
    // KitTransform and is not kept.
    if (det < 0) scale[0] = -scale[0];
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) rows[j][k] = m[4 * j + k] / scale[j];
    // rows[j][k] is R[k][j] of the column-vector rotation.
    const float r00 = rows[0][0], r11 = rows[1][1], r22 = rows[2][2];
    const float r10 = rows[0][1], r01 = rows[1][0], r20 = rows[0][2], r02 = rows[2][0], r21 = rows[1][2],
                r12 = rows[2][1];
    float q[4];
    const float trace = r00 + r11 + r22;
    // The trace plus one equals 4w², so a positive trace means w is large enough to divide by. The
    // identity has trace 3, giving s = 0.25 and w = 1. Otherwise the branches pick the largest
    // diagonal element and solve for that component first, which keeps the divisor away from zero
    // for a true rotation.
    if (trace > 0) {
        const float s = 0.5f / std::sqrt(trace + 1);
        q[3] = 0.25f / s;
        q[0] = (r21 - r12) * s;
        q[1] = (r02 - r20) * s;
        q[2] = (r10 - r01) * s;
    } else if (r00 > r11 && r00 > r22) {
        const float s = 2 * std::sqrt(std::max(0.0f, 1 + r00 - r11 - r22));
        q[3] = (r21 - r12) / s;
        q[0] = 0.25f * s;
        q[1] = (r01 + r10) / s;
        q[2] = (r02 + r20) / s;
    } else if (r11 > r22) {
        const float s = 2 * std::sqrt(std::max(0.0f, 1 + r11 - r00 - r22));
        q[3] = (r02 - r20) / s;
        q[0] = (r01 + r10) / s;
        q[1] = 0.25f * s;
        q[2] = (r12 + r21) / s;
    } else {
        const float s = 2 * std::sqrt(std::max(0.0f, 1 + r22 - r00 - r11));
        q[3] = (r10 - r01) / s;
        q[0] = (r02 + r20) / s;
        q[1] = (r12 + r21) / s;
        q[2] = 0.25f * s;
    }
    // Rounding and slightly skewed rows leave the quaternion a little off unit length. The test
    // also stops NaN or infinity from the input before anything is written to out.
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 0) || !std::isfinite(n)) return false;
    for (int k = 0; k < 4; ++k) out.orientation[k] = q[k] / n;
    for (int k = 0; k < 3; ++k) {
        out.scale[k] = scale[k];
        out.position[k] = m[12 + k];
    }
    return true;
}

// ---- curves ----

namespace {

[[gnu::always_inline]] inline void normalize4(float* q) {
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero or NaN length leaves the quaternion as it is instead of dividing by it.
    // SlerpBatch::run makes the same choice per lane, so both paths agree.
    if (!(n > 0)) return;
    const float inverse = 1.0f / n;
    for (int k = 0; k < 4; ++k) q[k] *= inverse;
}

// Four floats in one register (the compiler's portable vector type). Each lane
// does the scalar operations in the scalar order, so results are the same to the
// bit as the scalar code's.
typedef float Lane4 __attribute__((vector_size(16)));
// Comparing two Lane4 values gives one integer per lane, all bits set where true and 0 where
// false. That is why lanes can be combined with plain & and | and used directly in a ?: choice.
typedef int32_t Mask4 __attribute__((vector_size(16)));

inline Lane4 splat(float v) { return Lane4{v, v, v, v}; }

// sin(t·θ)/sin(θ) as a product series in (cos θ − 1). Eight terms, the last scaled
// to absorb the rest of the series; keys within 30 degrees need only the first
// four (error below 1e-9).
constexpr float kMu = 1.85298109240830f;
// With i counted from 0, the entries are 1 / ((i + 1)(2i + 3)) and (i + 1) / (2i + 3): i = 1 gives
// 1/10 and 2/5. Both last entries carry kMu, so the two tables must be changed together.
constexpr float kU[8] = {1.0f / 3, 1.0f / 10, 1.0f / 21, 1.0f / 36, 1.0f / 55, 1.0f / 78, 1.0f / 105, kMu / 136};
constexpr float kV[8] = {1.0f / 3, 2.0f / 5, 3.0f / 7, 4.0f / 9, 5.0f / 11, 6.0f / 13, 7.0f / 15, kMu * 8 / 17};
// Below this cosine the series takes all eight terms, below kSeriesCosine acos.
constexpr float kShortSeriesCosine = 0.96f;
constexpr float kSeriesCosine = 0.5f;

inline void acosWeights(float cosine, float u, float& wa, float& wb) {
    // The callers come here only with a cosine from 0 up to 0.5, where the sine is at least 0.866
    // and the division is well behaved. Near a cosine of 1 the sine would approach zero. At cosine
    // 0 and u = 0.5 both weights are 0.7071.
    const float angle = std::acos(cosine);
    const float inverseSine = 1.0f / std::sin(angle);
    wa = std::sin((1 - u) * angle) * inverseSine;
    wb = std::sin(u * angle) * inverseSine;
}

// Spherical blend. Keys up to 120 degrees apart (nearly every animation's
// neighbours) take a polynomial in the cosine instead of acos and two sines: its
// error there is below 1e-6 (below 1e-8 up to 90 degrees), at a fraction of the cost.
[[gnu::always_inline]] inline void slerp(const float* a, const float* b, float u, float* out) {
    float cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    float sign = 1;
    // q and -q are the same rotation, so a negative cosine means the keys lie on opposite
    // hemispheres. Flipping b's weight takes the shorter way round; without it the bone could
    // swing through the long arc.
    if (cosine < 0) {
        cosine = -cosine;
        sign = -1;
    }
    float wa, wb;
    if (cosine >= kSeriesCosine) {
        const float x = cosine - 1, d = 1 - u, uu = u * u, dd = d * d;
        float ca = 1, cb = 1;
        // The product is evaluated from the innermost term outwards, so the loop runs down to 0
        // and starting at 3 simply drops the outer terms of the table. At u = 0, dd is 1 and kU[0]
        // - kV[0] is 0, so ca ends as exactly 1 and the weights are 1 and 0: the first key comes
        // back.
        for (int i = cosine >= kShortSeriesCosine ? 3 : 7; i >= 0; --i) {
            ca = 1 + (kU[i] * dd - kV[i]) * x * ca;
            cb = 1 + (kU[i] * uu - kV[i]) * x * cb;
        }
        wa = ca * d;
        wb = cb * u;
    } else {
        acosWeights(cosine, u, wa, wb);
    }
    wb *= sign;
    for (int k = 0; k < 4; ++k) out[k] = wa * a[k] + wb * b[k];
    normalize4(out);
}

// Up to four slerps at once, one per lane: a pose's channels queue theirs and
// run them four by four, so the series' long chain of dependent products is paid
// once for four bones. Each lane gives exactly what slerp gives.
class SlerpBatch {
public:
    SlerpBatch() = default;
    // A copy would hold the same queued pointers and run them a second time from its own
    // destructor.
    SlerpBatch(const SlerpBatch&) = delete;
    SlerpBatch& operator=(const SlerpBatch&) = delete;
    // Whatever is still queued lands when the batch goes out of scope, so the outputs must outlive
    // it, and nobody may read them before then.
    ~SlerpBatch() { flush(); }

    void add(const float* a, const float* b, float u, float* out) {
        // Only the pointers are kept, so the keys and out must stay valid until the batch runs. Of
        // six calls, the first four are computed inside the fourth and the last two wait for the
        // flush. Running at four also means count is at most 3 between calls.
        a_[count] = a;
        b_[count] = b;
        u_[count] = u;
        out_[count] = out;
        if (++count == 4) run();
    }
    void flush() {
        if (count) run();
    }

private:
    void run();

    const float* a_[4] = {};
    const float* b_[4] = {};
    float u_[4] = {};
    float* out_[4] = {};
    int count = 0;
};

void SlerpBatch::run() {
    // One alone is cheaper without the lanes' gathering and scattering.
    if (count == 1) {
        slerp(a_[0], b_[0], u_[0], out_[0]);
        count = 0;
        return;
    }
    static constexpr float kIdentity[4] = {0, 0, 0, 1};
    // Slots past count may be null or left from an earlier run, yet the gathering below reads all
    // four. Identity against identity gives a cosine of 1, which needs neither the long series nor
    // acos, so the filler never pushes the real lanes onto a slower path.
    for (int l = count; l < 4; ++l) {
        a_[l] = b_[l] = kIdentity;
        u_[l] = 0;
    }
    // Gathers component k of the four quaternions into one register, so the arithmetic below reads
    // like the scalar code with every variable standing for four bones.
    auto column = [](const float* const* q, int k) { return Lane4{q[0][k], q[1][k], q[2][k], q[3][k]}; };
    const Lane4 ax = column(a_, 0), ay = column(a_, 1), az = column(a_, 2), aw = column(a_, 3);
    const Lane4 bx = column(b_, 0), by = column(b_, 1), bz = column(b_, 2), bw = column(b_, 3);
    const Lane4 u = {u_[0], u_[1], u_[2], u_[3]};
    const Lane4 one = splat(1);
    Lane4 cosine = ax * bx + ay * by + az * bz + aw * bw;
    const Mask4 negative = cosine < splat(0);
    cosine = negative ? -cosine : cosine;
    const Lane4 sign = negative ? splat(-1) : one;
    const Lane4 x = cosine - one, d = one - u, uu = u * u, dd = d * d;
    Lane4 ca = one, cb = one;
    const Mask4 allTerms = cosine < splat(kShortSeriesCosine);
    // One wide lane is enough to make all four compute the outer terms, but a lane within the
    // short range discards them and enters the next loop with 1, just as slerp does. Keeping them
    // would change its last bits and break the match with the scalar path.
    if (allTerms[0] | allTerms[1] | allTerms[2] | allTerms[3]) {
        for (int i = 7; i >= 4; --i) {
            const Lane4 na = one + (splat(kU[i]) * dd - splat(kV[i])) * x * ca;
            const Lane4 nb = one + (splat(kU[i]) * uu - splat(kV[i])) * x * cb;
            ca = allTerms ? na : ca;
            cb = allTerms ? nb : cb;
        }
    }
    for (int i = 3; i >= 0; --i) {
        ca = one + (splat(kU[i]) * dd - splat(kV[i])) * x * ca;
        cb = one + (splat(kU[i]) * uu - splat(kV[i])) * x * cb;
    }
    Lane4 wa = ca * d, wb = cb * u;
    // Lanes too far apart for the series have their weights replaced one by one through
    // acosWeights. The loop is skipped when all four lanes are in range, and it stops at count
    // because the filler lanes always are.
    const Mask4 series = cosine >= splat(kSeriesCosine);
    for (int l = 0; l < count && !(series[0] & series[1] & series[2] & series[3]); ++l) {
        if (series[l]) continue;
        float laneA, laneB;
        acosWeights(cosine[l], u[l], laneA, laneB);
        wa[l] = laneA;
        wb[l] = laneB;
    }
    wb *= sign;
    Lane4 ox = wa * ax + wb * bx, oy = wa * ay + wb * by, oz = wa * az + wb * bz, ow = wa * aw + wb * bw;
    const Lane4 squared = ox * ox + oy * oy + oz * oz + ow * ow;
#if defined(__SSE__)
    const Lane4 n = _mm_sqrt_ps(squared);
#else
    Lane4 n;
    for (int l = 0; l < 4; ++l) n[l] = std::sqrt(squared[l]);
#endif
    // A lane of zero length yields an infinite inverse, but the choices below then keep its
    // unscaled values, as normalize4 would.
    const Mask4 valid = n > splat(0);
    const Lane4 inverse = one / n;
    ox = valid ? ox * inverse : ox;
    oy = valid ? oy * inverse : oy;
    oz = valid ? oz * inverse : oz;
    ow = valid ? ow * inverse : ow;
    // Only the first count lanes have a destination of their own; the others' out_ entries are
    // null or belong to an earlier run and must not be written through.
    for (int l = 0; l < count; ++l) {
        float* out = out_[l];
        out[0] = ox[l];
        out[1] = oy[l];
        out[2] = oz[l];
        out[3] = ow[l];
    }
    count = 0;
}

inline Lane4 load4(const float* p) {
    // The copy through memcpy puts no alignment demand on p and stays within the aliasing rules;
    // compilers turn it into a single load.
    Lane4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Lane4 v) { std::memcpy(p, &v, sizeof v); }

// a·b for affine matrices (last column 0, 0, 0, 1), as every kit pose matrix is:
// each row of the result is three rows of b weighted by a's row, plus b's origin
// for the last, four lanes at a time. out may be a or b.
inline void multiplyAffine(float* out, const float* a, const float* b) {
    // All four rows of b are loaded, and all four results computed from a, before the first store.
    // That order is what allows out to overlap either input. a's last column is never read: it is
    // taken as 0, 0, 0, 1.
    const Lane4 b0 = load4(b), b1 = load4(b + 4), b2 = load4(b + 8), b3 = load4(b + 12);
    Lane4 r[4];
    for (int i = 0; i < 4; ++i) r[i] = a[4 * i] * b0 + a[4 * i + 1] * b1 + a[4 * i + 2] * b2;
    r[3] += b3;
    for (int i = 0; i < 4; ++i) store4(out + 4 * i, r[i]);
}

}  // namespace

namespace {

// kitEvaluateCurve's body. `hint`, when given, is the key the previous call found:
// it is tried before the binary search and updated, which finds the same key.
// A slerp goes to `batch` when one is given (the result lands at its flush).
inline void evaluateCurve(int dimension, const KitCurve& curve, float t, float* out, uint32_t* hint,
                          SlerpBatch* batch = nullptr) {
    // Zeroing comes first, so an empty curve gives zeros, as do the components past the curve's
    // own dimension. Callers that want the rest pose for an empty curve must therefore test for
    // that before calling.
    for (int k = 0; k < dimension; ++k) out[k] = 0;
    if (curve.times.empty() || curve.dimension == 0) return;
    const int d = curve.dimension;
    const int n = std::min(dimension, d);
    const bool cubic = curve.interpolation == KitInterpolation::CubicSpline;
    // A cubic key stores three groups of d floats: in-tangent, value, out-tangent. With d = 3 the
    // stride is 9 and the value of key 2 starts at 2 · 9 + 3 = 21. Other curves store the values
    // alone.
    const size_t stride = size_t(d) * (cubic ? 3 : 1);
    const size_t valueAt = cubic ? size_t(d) : 0;
    const float* values = curve.values.data();
    const float* times = curve.times.data();
    const size_t keys = curve.times.size();
    auto copyKey = [&](size_t key) {
        for (int k = 0; k < n; ++k) out[k] = values[key * stride + valueAt + k];
    };
    // Times outside the keys hold the end value, without touching the hint. The negated test also
    // sends a NaN time to the first key. Past these two lines t lies strictly after the first key
    // and before the last, so key + 1 below is always a valid index.
    if (keys == 1 || !(t > times[0])) return copyKey(0);
    if (t >= times[keys - 1]) return copyKey(keys - 1);
    size_t key;
    // Playback usually stays in the same span or steps into the next, so those two are tried in
    // turn. In ascending times only one span satisfies the half-open test, so the answer equals
    // the search's even with repeated times: for 0, 1, 1, 2 at t = 1, both ways give key 2.
    if (hint && *hint + 1 < keys && times[*hint] <= t && t < times[*hint + 1]) {
        key = *hint;
    } else if (hint && *hint + 2 < keys && times[*hint + 1] <= t && t < times[*hint + 2]) {
        key = *hint + 1;
    } else {
        // upper_bound finds the first key after t, and the one before it opens the span. For times
        // 0, 0.5, 1 and t = 0.6 it finds index 2, so key is 1 and u is 0.2.
        key = size_t(std::upper_bound(times, times + keys, t) - times) - 1;
    }
    if (hint) *hint = uint32_t(key);
    const size_t next = key + 1;
    if (curve.interpolation == KitInterpolation::Step) return copyKey(key);
    const float span = times[next] - times[key];
    const float u = span > 0 ? (t - times[key]) / span : 1.0f;
    const float* a = values + key * stride + valueAt;
    const float* b = values + next * stride + valueAt;
    if (!cubic) {
        // Only a whole quaternion can be slerped. A rotation curve asked for fewer components, or
        // of another dimension, falls through to the plain linear blend.
        if (curve.rotation && d == 4 && n == 4) {
            if (batch) return batch->add(a, b, u, out);
            return slerp(a, b, u, out);
        }
        for (int k = 0; k < n; ++k) out[k] = a[k] + (b[k] - a[k]) * u;
        return;
    }
    // Hermite with glTF's tangents: out-tangent of the key, in-tangent of the next,
    // both per second, so scaled by the span.
    const float* outTangent = values + key * stride + 2 * size_t(d);
    const float* inTangent = values + next * stride;
    const float u2 = u * u, u3 = u2 * u;
    // The four weights are 1, 0, 0, 0 at u = 0, so the curve passes through the key, and 0.5,
    // 0.125, 0.5, -0.125 halfway.
    const float h00 = 2 * u3 - 3 * u2 + 1, h10 = u3 - 2 * u2 + u, h01 = -2 * u3 + 3 * u2, h11 = u3 - u2;
    for (int k = 0; k < n; ++k)
        out[k] = h00 * a[k] + h10 * span * outTangent[k] + h01 * b[k] + h11 * span * inTangent[k];
    // Blending the components separately leaves the unit sphere, and transformToMatrix expects a
    // unit quaternion.
    if (curve.rotation && n == 4) normalize4(out);
}

}  // namespace

void kitEvaluateCurve(int dimension, const KitCurve* curve, float t, float* out) {
    if (dimension <= 0) return;
    if (!curve) {
        for (int k = 0; k < dimension; ++k) out[k] = 0;
        return;
    }
    // Without a hint the call keeps no state, so the same curve can be evaluated at times in any
    // order with nothing to remember between calls.
    evaluateCurve(dimension, *curve, t, out, nullptr);
}

// ---- instances and controls ----

KitModelInstance* kitInstantiateModel(const KitModel* model) {
    if (!model || !model->skeleton) return nullptr;
    auto* instance = new KitModelInstance;
    // Room for a few blended controls now, so that sampling allocates nothing.
    constexpr size_t kUsualControls = 4;
    instance->contributors.reserve(kUsualControls);
    instance->contributorWeights.reserve(kUsualControls);
    instance->contributorClocks.reserve(kUsualControls);
    // The model and skeleton are held by pointer and must outlive the instance.
    instance->model = model;
    instance->skeleton = model->skeleton;
    instance->rest.reserve(model->skeleton->bones.size());
    // The rest transforms are copied side by side so that sampleRun can lay down a whole run of
    // bones with one copy instead of picking them out of the larger KitBone records.
    for (const KitBone& bone : model->skeleton->bones) instance->rest.push_back(bone.localTransform);
    // The controls form a ring closed by this head, which points to itself when the ring is empty.
    // Linking and unlinking therefore need no null checks or special case for the first or last
    // control.
    instance->controls.next = instance->controls.previous = &instance->controls;
    return instance;
}

void kitFreeModelInstance(KitModelInstance* instance) {
    if (!instance) return;
    while (instance->controls.next != &instance->controls) kitFreeControl(instance->controls.next->control);
    // The loop above ends because kitFreeControl unlinks the control that the head points to. The
    // controls have to go first, since their links lead back into this instance. Any control
    // pointer a caller still holds is dead afterwards.
    delete instance;
}

const KitSkeleton* kitGetSourceSkeleton(const KitModelInstance* instance) {
    return instance ? instance->skeleton : nullptr;
}

const KitModel* kitGetSourceModel(const KitModelInstance* instance) { return instance ? instance->model : nullptr; }

void kitSetModelClock(KitModelInstance* instance, float seconds) {
    if (!instance) return;
    // Each control holds its own copy of the clock, so setting it here means writing to every one.
    // A control started later picks up instance->clock in kitPlayControlledAnimation.
    instance->clock = seconds;
    for (auto* b = instance->controls.next; b != &instance->controls; b = b->next) b->control->clock = seconds;
}

KitModelControlBinding* kitModelControlsBegin(KitModelInstance* instance) {
    return instance ? instance->controls.next : nullptr;
}

KitModelControlBinding* kitModelControlsEnd(KitModelInstance* instance) {
    return instance ? &instance->controls : nullptr;
}

KitModelControlBinding* kitModelControlsNext(KitModelControlBinding* binding) {
    // A walk runs from kitModelControlsBegin until it reaches kitModelControlsEnd, never to null,
    // as the ring has no end of its own. The binding lives inside its control, so a caller that
    // frees controls during the walk must fetch the next binding first.
    return binding ? binding->next : nullptr;
}

KitControl* kitGetControlFromBinding(KitModelControlBinding* binding) { return binding ? binding->control : nullptr; }

KitControl* kitPlayControlledAnimation(float startTime, const KitAnimation* animation, KitModelInstance* instance) {
    if (!animation || !instance) return nullptr;
    auto* control = new KitControl;
    control->binding.control = control;
    control->instance = instance;
    control->animation = animation;
    control->startTime = startTime;
    control->clock = instance->clock;
    // Bones find their tracks by name once, here, not on every sample.
    const auto& bones = instance->skeleton->bones;
    // The pointers stored here lead into the animation's own track groups, so the animation must
    // outlive the control and its tracks must not be moved. A bone keeps the first track that
    // claims it, and a track stops at the first unclaimed bone bearing its name.
    control->boneTracks.assign(bones.size(), nullptr);
    for (const auto& group : animation->trackGroups)
        for (const auto& track : group.transformTracks)
            for (size_t b = 0; b < bones.size(); ++b)
                if (!control->boneTracks[b] && bones[b].name == track.name) {
                    control->boneTracks[b] = &track;
                    break;
                }
    // Only moving bones get a channel, and they are added in ascending bone order. applyChannels
    // depends on that order to stop early.
    for (size_t b = 0; b < bones.size(); ++b)
        if (control->boneTracks[b]) control->channels.push_back({int32_t(b), control->boneTracks[b]});
    // New controls join at the tail, so blends run in the order of play and the oldest
    // contributing control sets the hemisphere for the others. head.previous must be redirected
    // last, because the line before it still needs the old tail.
    KitModelControlBinding& head = instance->controls;
    control->binding.previous = head.previous;
    control->binding.next = &head;
    head.previous->next = &control->binding;
    head.previous = &control->binding;
    return control;
}

void kitSetControlLoopCount(KitControl* control, int loopCount) {
    // Zero means looping without end, and negative counts are turned into that too.
    if (control) control->loopCount = std::max(0, loopCount);
}

void kitSetControlSpeed(KitControl* control, float speed) {
    // A NaN or infinite speed is ignored and the old one kept. The speed multiplies all the time
    // since the start, so a change also moves the current position: 4 seconds in, going from speed
    // 1 to 2 jumps the local clock from 4 to 8.
    if (control && std::isfinite(speed)) control->speed = speed;
}

void kitSetControlWeight(KitControl* control, float weight) {
    // Weights never go below zero, which keeps the total that gatherContributors divides by
    // positive. A weight of zero takes the control out of the blend altogether.
    if (control && std::isfinite(weight)) control->weight = std::max(0.0f, weight);
}

void kitSetControlActive(KitControl* control, bool active) {
    if (control) control->active = active;
}

bool kitControlIsActive(const KitControl* control) { return control && control->active; }

void** kitGetControlUserDataArray(KitControl* control) { return control ? control->userData : nullptr; }

const KitAnimation* kitGetControlAnimation(const KitControl* control) { return control ? control->animation : nullptr; }

namespace {

// With the clock at 5, a start at 3 and a speed of 0.5, the local clock is 1. It is negative
// before the start time, and the caller below clamps it.
float rawLocalClock(const KitControl& control) { return (control.clock - control.startTime) * control.speed; }

}  // namespace

float kitGetControlClampedLocalClock(const KitControl* control) {
    if (!control) return 0;
    const float duration = control->animation->duration;
    const float t = rawLocalClock(*control);
    if (!(duration > 0) || !(t > 0)) return 0;
    // A limited control holds its last frame once all its loops are done, while an endless one
    // wraps. With a duration of 2 and two loops, t = 3 gives 1 and t = 4 gives 2; looping
    // endlessly, t = 4 gives 0.
    if (control->loopCount > 0 && t >= duration * float(control->loopCount)) return duration;
    if (t < duration) return t;
    return std::fmod(t, duration);
}

bool kitControlIsComplete(const KitControl* control) {
    if (!control || control->loopCount == 0) return false;
    // This is the same threshold at which kitGetControlClampedLocalClock starts to hold the end.
    // An endless control has been ruled out above and never completes.
    return rawLocalClock(*control) >= control->animation->duration * float(control->loopCount);
}

float kitGetControlEffectiveWeight(const KitControl* control) {
    return control && control->active ? control->weight : 0.0f;
}

void kitFreeControl(KitControl* control) {
    if (!control) return;
    // The neighbours are joined before the delete because the links live inside the control.
    // Either neighbour may be the instance's head, which is handled like any other.
    control->binding.previous->next = control->binding.next;
    control->binding.next->previous = control->binding.previous;
    delete control;
}

// ---- poses ----

KitLocalPose* kitNewLocalPose(int boneCount) {
    auto* pose = new KitLocalPose;
    pose->transforms.resize(size_t(std::clamp(boneCount, 0, kKitMaxBones)));
    return pose;
}

void kitFreeLocalPose(KitLocalPose* pose) { delete pose; }

int kitGetLocalPoseBoneCount(const KitLocalPose* pose) { return pose ? int(pose->transforms.size()) : 0; }

KitTransform* kitGetLocalPoseTransform(KitLocalPose* pose, int bone) {
    if (!pose || bone < 0 || size_t(bone) >= pose->transforms.size()) return nullptr;
    return &pose->transforms[size_t(bone)];
}

KitWorldPose* kitNewWorldPose(int boneCount) {
    auto* pose = new KitWorldPose;
    pose->boneCount = std::clamp(boneCount, 0, kKitMaxBones);
    pose->world.resize(size_t(pose->boneCount) * 16);
    pose->composite.resize(size_t(pose->boneCount) * 16);
    // Bones start as identity, so one that no build has reached yet leaves its vertices where they
    // are. Bone b's matrix begins at float 16 · b in both arrays.
    for (int b = 0; b < pose->boneCount; ++b) {
        kitIdentity4x4(&pose->world[size_t(b) * 16]);
        kitIdentity4x4(&pose->composite[size_t(b) * 16]);
    }
    return pose;
}

void kitFreeWorldPose(KitWorldPose* pose) { delete pose; }

int kitGetWorldPoseBoneCount(const KitWorldPose* pose) { return pose ? pose->boneCount : 0; }

float* kitGetWorldPose4x4Array(KitWorldPose* pose) { return pose ? pose->world.data() : nullptr; }

float* kitGetWorldPoseComposite4x4Array(KitWorldPose* pose) { return pose ? pose->composite.data() : nullptr; }

namespace {

// One control's transform of one bone: its track where it has one, else the rest.
void sampleBone(const KitControl& control, const KitBone& bone, size_t index, float t, KitTransform& out) {
    const KitTransformTrack* track = control.boneTracks[index];
    // The rest goes in first because a track may carry only some of the three curves. The empty
    // tests below matter too: evaluating an empty curve would overwrite the rest with zeros.
    out = bone.localTransform;
    if (!track) return;
    if (!track->position.empty()) kitEvaluateCurve(3, &track->position, t, out.position);
    if (!track->orientation.empty()) kitEvaluateCurve(4, &track->orientation, t, out.orientation);
    if (!track->scale.empty()) kitEvaluateCurve(3, &track->scale, t, out.scale);
}

// Collects the controls that contribute, with their normalised weights.
size_t gatherContributors(KitModelInstance& instance) {
    // These lists are scratch owned by the instance and refilled by every sampling call, so two
    // threads must not sample the same instance at once.
    instance.contributors.clear();
    instance.contributorWeights.clear();
    float total = 0;
    for (auto* b = instance.controls.next; b != &instance.controls; b = b->next) {
        const float weight = kitGetControlEffectiveWeight(b->control);
        if (!(weight > 0)) continue;
        instance.contributors.push_back(b->control);
        instance.contributorWeights.push_back(weight);
        // Weights of 1 and 3 become 0.25 and 0.75. Because only the proportions count, a single
        // control with a weight of 0.2 still gives its full pose and is not faded towards the
        // rest.
        total += weight;
    }
    // A lone control's weight is never read.
    if (instance.contributors.size() > 1)
        for (float& weight : instance.contributorWeights) weight /= total;
    return instance.contributors.size();
}

template <class BoneAt>
void sampleBones(KitModelInstance* instance, int count, KitLocalPose* pose, const BoneAt& boneAt) {
    if (!instance || !pose || count <= 0) return;
    const auto& bones = instance->skeleton->bones;
    const size_t contributors = gatherContributors(*instance);
    // Clocks once per control, not per bone, in scratch that only ever grows.
    instance->contributorClocks.resize(contributors);
    float* clock = instance->contributorClocks.data();
    for (size_t c = 0; c < contributors; ++c) clock[c] = kitGetControlClampedLocalClock(instance->contributors[c]);
    for (int i = 0; i < count; ++i) {
        const int b = boneAt(i);
        // An index outside the skeleton or the pose is passed over and writes nothing, so a sparse
        // list may hold -1 entries.
        if (b < 0 || size_t(b) >= bones.size() || size_t(b) >= pose->transforms.size()) continue;
        KitTransform& out = pose->transforms[size_t(b)];
        if (contributors == 0) {
            out = bones[size_t(b)].localTransform;
            continue;
        }
        sampleBone(*instance->contributors[0], bones[size_t(b)], size_t(b), clock[0], out);
        if (contributors == 1) continue;
        // Weighted blend: positions and scales linearly, orientations as a normalised
        // sum on the hemisphere of the first.
        const float w0 = instance->contributorWeights[0];
        KitTransform sum;
        for (int k = 0; k < 3; ++k) {
            sum.position[k] = out.position[k] * w0;
            sum.scale[k] = out.scale[k] * w0;
        }
        for (int k = 0; k < 4; ++k) sum.orientation[k] = out.orientation[k] * w0;
        const KitTransform first = out;
        for (size_t c = 1; c < contributors; ++c) {
            KitTransform sample;
            sampleBone(*instance->contributors[c], bones[size_t(b)], size_t(b), clock[c], sample);
            const float w = instance->contributorWeights[c];
            for (int k = 0; k < 3; ++k) {
                sum.position[k] += sample.position[k] * w;
                sum.scale[k] += sample.scale[k] * w;
            }
            // Opposite signs can stand for nearly the same rotation, and adding them directly
            // would make them cancel. The sample is negated where the dot product is negative, so
            // the sums reinforce each other.
            float dot = 0;
            for (int k = 0; k < 4; ++k) dot += first.orientation[k] * sample.orientation[k];
            const float signed_w = dot < 0 ? -w : w;
            for (int k = 0; k < 4; ++k) sum.orientation[k] += sample.orientation[k] * signed_w;
        }
        normalize4(sum.orientation);
        out = sum;
    }
}

// The common case of evaluateCurve inline: a linear rotation curve sampled inside
// the span of the key it was last sampled at. False, doing nothing, otherwise.
inline bool queueSlerp(const KitCurve& curve, float t, float* out, uint32_t key, SlerpBatch& batch) {
    if (curve.interpolation != KitInterpolation::Linear || !curve.rotation || curve.dimension != 4) return false;
    const float* times = curve.times.data();
    const size_t keys = curve.times.size();
    // The remembered key must still bracket t, and times at or beyond either end are refused
    // because evaluateCurve copies a key there instead of slerping. The key needs no update here:
    // it is still the right one.
    if (size_t(key) + 1 >= keys || !(times[key] <= t && t < times[key + 1]) || !(t > times[0]) || t >= times[keys - 1])
        return false;
    const float span = times[key + 1] - times[key];
    const float u = span > 0 ? (t - times[key]) / span : 1.0f;
    const float* values = curve.values.data();
    batch.add(values + size_t(key) * 4, values + size_t(key + 1) * 4, u, out);
    return true;
}

// One control's channels laid over `out` (indexed by bone, bones [begin, end)
// holding the rest): the same curves as sampleBone, with the keys remembered.
void applyChannels(KitControl& control, float t, KitTransform* out, int begin, int end) {
    // Queued orientations are complete only when this batch is destroyed on return. The blend in
    // sampleRun reads them after the call, so it sees finished values.
    SlerpBatch slerps;
    for (KitChannel& channel : control.channels) {
        if (channel.bone < begin) continue;
        // The channels are sorted by bone, so nothing after this one can fall within the run.
        if (channel.bone >= end) break;
        const KitTransformTrack& track = *channel.track;
        KitTransform& o = out[channel.bone];
        if (!track.position.empty()) evaluateCurve(3, track.position, t, o.position, &channel.positionKey);
        // When the remembered key no longer fits, evaluateCurve finds the new one and stores it,
        // so the next sample in the same span takes the quick path again. Both routes feed the
        // same batch.
        if (!track.orientation.empty() &&
            !queueSlerp(track.orientation, t, o.orientation, channel.orientationKey, slerps))
            evaluateCurve(4, track.orientation, t, o.orientation, &channel.orientationKey, &slerps);
        if (!track.scale.empty()) evaluateCurve(3, track.scale, t, o.scale, &channel.scaleKey);
    }
}

// sampleBones over a run of bones, control by control instead of bone by bone:
// the rest copied whole, then only the bones each control moves. A blend keeps
// the per-bone order of operations of sampleBones, so both give the same pose.
void sampleRun(KitModelInstance* instance, int firstBone, int count, KitLocalPose* pose) {
    if (!instance || !pose || count <= 0) return;
    // A negative firstBone trims the run rather than shifting it: from -2, a count of 5 covers
    // bones 0 to 2. The end is summed in 64 bits so that a very large count cannot overflow.
    const int begin = std::max(firstBone, 0);
    const int end = int(std::min<int64_t>(
        {int64_t(firstBone) + count, int64_t(instance->rest.size()), int64_t(pose->transforms.size())}));
    const size_t contributors = gatherContributors(*instance);
    if (begin >= end) return;
    const KitTransform* rest = instance->rest.data();
    KitTransform* out = pose->transforms.data();
    // This also clears whatever the previous sampling left in the pose; bones without a channel
    // are not written again unless controls are blended.
    std::copy(rest + begin, rest + end, out + begin);
    if (contributors == 0) return;
    auto& clocks = instance->contributorClocks;
    clocks.resize(contributors);
    for (size_t c = 0; c < contributors; ++c) clocks[c] = kitGetControlClampedLocalClock(instance->contributors[c]);
    applyChannels(*instance->contributors[0], clocks[0], out, begin, end);
    if (contributors == 1) return;

    // Weighted blend: positions and scales linearly, orientations as a normalised
    // sum on the hemisphere of the first.
    instance->blendSum.resize(instance->rest.size());
    instance->blendSample.resize(instance->rest.size());
    KitTransform* sum = instance->blendSum.data();
    KitTransform* sample = instance->blendSample.data();
    const float w0 = instance->contributorWeights[0];
    for (int b = begin; b < end; ++b) {
        for (int k = 0; k < 3; ++k) {
            sum[b].position[k] = out[b].position[k] * w0;
            sum[b].scale[k] = out[b].scale[k] * w0;
        }
        for (int k = 0; k < 4; ++k) sum[b].orientation[k] = out[b].orientation[k] * w0;
    }
    for (size_t c = 1; c < contributors; ++c) {
        // Each control starts again from the rest. Otherwise a bone that this control does not
        // move would keep the previous control's sample and count it twice.
        std::copy(rest + begin, rest + end, sample + begin);
        applyChannels(*instance->contributors[c], clocks[c], sample, begin, end);
        const float w = instance->contributorWeights[c];
        for (int b = begin; b < end; ++b) {
            for (int k = 0; k < 3; ++k) {
                sum[b].position[k] += sample[b].position[k] * w;
                sum[b].scale[k] += sample[b].scale[k] * w;
            }
            float dot = 0;
            for (int k = 0; k < 4; ++k) dot += out[b].orientation[k] * sample[b].orientation[k];
            const float signed_w = dot < 0 ? -w : w;
            for (int k = 0; k < 4; ++k) sum[b].orientation[k] += sample[b].orientation[k] * signed_w;
        }
    }
    // Until this loop, out still holds the first control's pose, which the dot products above need
    // as their reference. Writing the sums back any earlier would change the hemisphere for later
    // controls.
    for (int b = begin; b < end; ++b) {
        normalize4(sum[b].orientation);
        out[b] = sum[b];
    }
}

}  // namespace

void kitSampleModelAnimations(KitModelInstance* instance, int firstBone, int boneCount, KitLocalPose* pose) {
    sampleRun(instance, firstBone, boneCount, pose);
}

void kitSampleModelAnimationsSparse(KitModelInstance* instance, const int32_t* boneList, int boneCount,
                                    KitLocalPose* pose) {
    if (!boneList) return;
    // Bones are sampled one by one through the list, with the channels' remembered keys neither
    // read nor changed. This suits a few scattered bones; a long run is better served by
    // kitSampleModelAnimations.
    sampleBones(instance, boneCount, pose, [boneList](int i) { return boneList[i]; });
}

namespace {

// The world matrix of a bone from its local matrix and its parent's world matrix
// (or, for a root, the offset).
void placeBone(const KitBone& bone, float world[16], const float* parentWorld, const float* offset) {
    // On entry world holds the bone's local matrix. The parent frame comes between that and the
    // parent's world matrix. The offset is applied to the root alone, since children inherit it
    // through their parent; applying it again would double it.
    if (bone.hasParentFrame) multiplyAffine(world, world, bone.parentFrame4x4);
    if (parentWorld)
        multiplyAffine(world, world, parentWorld);
    else if (offset)
        kitMultiply4x4(world, world, offset);
}

}  // namespace

namespace {

// a·b with b's rows in registers; the result stays in registers too (rows r0 to
// r3), so nothing is stored to be read back. Same sums as multiplyAffine.
struct Rows4 {
    Lane4 r0, r1, r2, r3;
};

inline Rows4 loadRows(const float* m) { return {load4(m), load4(m + 4), load4(m + 8), load4(m + 12)}; }

inline void storeRows(float* out, const Rows4& m) {
    store4(out, m.r0);
    store4(out + 4, m.r1);
    store4(out + 8, m.r2);
    store4(out + 12, m.r3);
}

inline Rows4 multiplyAffineRows(const float* a, const Rows4& b) {
    Rows4 r;
    r.r0 = a[0] * b.r0 + a[1] * b.r1 + a[2] * b.r2;
    r.r1 = a[4] * b.r0 + a[5] * b.r1 + a[6] * b.r2;
    r.r2 = a[8] * b.r0 + a[9] * b.r1 + a[10] * b.r2;
    r.r3 = a[12] * b.r0 + a[13] * b.r1 + a[14] * b.r2;
    // b's origin is added only to the last row, where a's fourth column is taken as 1. The other
    // rows are directions, which an origin does not move.
    r.r3 += b.r3;
    return r;
}

// kitMultiply4x4 (any a, not only affine) with b's rows in registers; the same sums.
inline Rows4 multiplyRows(const float* a, const Rows4& b) {
    Rows4 r;
    r.r0 = a[0] * b.r0 + a[1] * b.r1 + a[2] * b.r2 + a[3] * b.r3;
    r.r1 = a[4] * b.r0 + a[5] * b.r1 + a[6] * b.r2 + a[7] * b.r3;
    r.r2 = a[8] * b.r0 + a[9] * b.r1 + a[10] * b.r2 + a[11] * b.r3;
    r.r3 = a[12] * b.r0 + a[13] * b.r1 + a[14] * b.r2 + a[15] * b.r3;
    return r;
}

}  // namespace

void kitBuildWorldPose(const KitSkeleton* skeleton, int boneCount, const KitLocalPose* local, const float* offset4x4,
                       KitWorldPose* world) {
    if (!skeleton || !local || !world) return;
    // The smallest of the four sizes bounds every array used below. Bones past it keep the
    // matrices they had.
    const int count =
        std::min({boneCount, int(skeleton->bones.size()), int(local->transforms.size()), world->boneCount});
    float* worlds = world->world.data();
    float* composites = world->composite.data();
    for (int b = 0; b < count; ++b) {
        const KitBone& bone = skeleton->bones[size_t(b)];
        float m[16];
        transformToMatrix(local->transforms[size_t(b)], m);
        if (bone.hasParentFrame) multiplyAffine(m, m, bone.parentFrame4x4);
        // Parents come first, so a parent below `count` is already placed.
        Rows4 placed;
        // A parent index that is negative, or not below the bone's own, makes the bone a root: its
        // parent's matrix would not have been computed yet in this pass.
        if (bone.parentIndex >= 0 && bone.parentIndex < b) {
            placed = multiplyAffineRows(m, loadRows(worlds + size_t(bone.parentIndex) * 16));
        } else {
            placed = offset4x4 ? multiplyRows(m, loadRows(offset4x4)) : loadRows(m);
        }
        storeRows(worlds + size_t(b) * 16, placed);
        // The composite applies inverseWorld4x4 first and the posed world matrix second, taking a
        // vertex into the bone's own space and then out to where the bone now stands.
        storeRows(composites + size_t(b) * 16, multiplyAffineRows(bone.inverseWorld4x4, placed));
    }
}

void kitSampleAndBuildWorldPose(KitModelInstance* instance, int boneCount, const float* offset4x4, KitLocalPose* local,
                                KitWorldPose* world) {
    if (!instance) return;
    // Sampling has to come first, as the build reads the local pose it fills. The same boneCount
    // goes to both, so no bone is placed from a stale transform on account of the count.
    kitSampleModelAnimations(instance, 0, boneCount, local);
    kitBuildWorldPose(instance->skeleton, boneCount, local, offset4x4, world);
}

int kitBuildSingleBoneChain(const KitSkeleton* skeleton, int bone, int32_t* out) {
    if (!skeleton || !out || bone < 0 || size_t(bone) >= skeleton->bones.size()) return 0;
    int length = 0;
    // Parents have lower indices, so the walk ends within the bone count.
    for (int b = bone; b >= 0 && length < kKitMaxBones; b = skeleton->bones[size_t(b)].parentIndex) {
        // The walk goes upwards from the bone and is reversed at the end, so the chain reads root
        // first: bone 5 with parent 2 and grandparent 0 gives 0, 2, 5. out needs room for the
        // whole chain, at most kKitMaxBones entries.
        out[length++] = b;
        // A parent that is not below its child ends the chain here, which rules out circling and
        // matches kitBuildWorldPose, where such a bone counts as a root.
        if (skeleton->bones[size_t(b)].parentIndex >= b) break;
    }
    std::reverse(out, out + length);
    return length;
}

void kitGetWorldMatrixFromLocalPose(const KitSkeleton* skeleton, int bone, const KitLocalPose* local,
                                    const float* offset4x4, float out[16], const int32_t* chain, int chainLength) {
    // Identity is the answer for every early return, including a bad index halfway along the
    // chain. A partial product is never handed out.
    kitIdentity4x4(out);
    if (!skeleton || !local) return;
    int32_t own[kKitMaxBones];
    // A caller asking for the same bone repeatedly can pass its chain and save the walk. It must
    // run root first, as kitBuildSingleBoneChain writes it, because each step multiplies by the
    // one before.
    if (!chain) {
        chainLength = kitBuildSingleBoneChain(skeleton, bone, own);
        chain = own;
    }
    float parent[16];
    bool haveParent = false;
    for (int i = 0; i < chainLength; ++i) {
        const int b = chain[i];
        if (b < 0 || size_t(b) >= skeleton->bones.size() || size_t(b) >= local->transforms.size()) return;
        float m[16];
        kitTransformToMatrix(local->transforms[size_t(b)], m);
        placeBone(skeleton->bones[size_t(b)], m, haveParent ? parent : nullptr, offset4x4);
        std::memcpy(parent, m, sizeof m);
        haveParent = true;
    }
    if (haveParent) std::memcpy(out, parent, sizeof parent);
}

void kitRebuildCompositeMatrices(const KitSkeleton* skeleton, int firstBone, int count, const KitWorldPose* world,
                                 float* destination) {
    if (!skeleton || !world || !destination || firstBone < 0) return;
    // The output is packed from firstBone on: with firstBone at 10, bone 12 is written at float
    // 32. It reads the world matrices as they stand, so it can follow changes made to them after
    // the pose was built.
    const int end = std::min({firstBone + count, int(skeleton->bones.size()), world->boneCount});
    for (int b = firstBone; b < end; ++b)
        kitMultiply4x4(destination + size_t(b - firstBone) * 16, skeleton->bones[size_t(b)].inverseWorld4x4,
                       world->world.data() + size_t(b) * 16);
}

// ---- composite buffers ----

float* kitAllocateCompositeBuffer(int count, KitCompositeKind kind) {
    const size_t each = kind == KitCompositeKind::Matrix3x4 ? 48 : 64;
    // Each matrix takes 12 or 16 floats, so three 3×4 matrices need 144 bytes. The minimum of 16
    // gives even a count of zero a real block. The result is null when allocation fails, and it
    // must be released with kitFreeCompositeBuffer, which matches aligned_alloc.
    const size_t bytes = std::max<size_t>(16, size_t(std::max(count, 0)) * each);
    void* memory = std::aligned_alloc(16, (bytes + 15) & ~size_t(15));
    if (memory) std::memset(memory, 0, bytes);
    return static_cast<float*>(memory);
}

void kitFreeCompositeBuffer(float* buffer) { std::free(buffer); }

void kitBuildIndexedCompositeBuffer(const KitSkeleton* skeleton, const KitWorldPose* world, const int32_t* boneIndices,
                                    int count, float* destination) {
    if (!world || !boneIndices || !destination) return;
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < count; ++i) {
        const int b = boneIndices[i];
        // A bone outside the pose draws unmoved rather than reading past it.
        const float* c = b >= 0 && b < world->boneCount ? world->composite.data() + size_t(b) * 16 : kIdentity;
        // Each entry is the composite transposed with its last row, 0, 0, 0, 1, left out: twelve
        // floats, the origin at positions 3, 7 and 11. Entries follow the order of boneIndices, so
        // a bone may appear more than once.
        float* rows = destination + size_t(i) * 12;
#if defined(__SSE__)
        __m128 r0 = _mm_loadu_ps(c), r1 = _mm_loadu_ps(c + 4), r2 = _mm_loadu_ps(c + 8), r3 = _mm_loadu_ps(c + 12);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(rows, r0);
        _mm_storeu_ps(rows + 4, r1);
        _mm_storeu_ps(rows + 8, r2);
#else
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) rows[4 * r + k] = c[4 * k + r];
#endif
    }
}

}  // namespace engine::anim::kit
