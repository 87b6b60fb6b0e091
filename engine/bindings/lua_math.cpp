// The value types "v2i", "v2f", "v3f", "coloroffsetf" and "colorf", then the
// tables "timer" and "dbg" and the numeric globals. Float results are computed
// in single precision, in the order the formulas are written, so scripts see
// the same numbers as the engine's own float arithmetic.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/bindings/lua_bindings.h"
#include "engine/bindings/lua_conventions.h"
#include "engine/foundation/clock.h"
#include "engine/foundation/log.h"
#include "engine/foundation/math.h"
#include "engine/foundation/strings.h"
#include "engine/lua/ref.h"
#include "engine/lua/script_bindings.h"

namespace engine {
namespace {

using V2i = Vector2<int>;
using V2f = Vector2<float>;
using V3f = Vector3<float>;
using Offset = ColorOffset<float>;
using Colour = Color<float>;

// Integer element arithmetic wraps at 32 bits instead of overflowing.
int wrap(int64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); }

// A float made from integer elements, truncated back; NaN reads 0 and values
// beyond the int range saturate.
int truncate(float v) {
    // Must come first: every comparison with NaN is false, so a NaN would pass both range checks
    // below and reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // As a float the literal is 2147483648, and the next float below it is 2147483520, so whatever
    // gets past this line fits an int.
    if (v >= 2147483647.0f) return 2147483647;
    // Spelled as a subtraction because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// ---- v2i

V2i v2iZero() { return {}; }
V2i v2iSplat(int n) { return {n, n}; }
V2i v2iMake(int x, int y) { return {x, y}; }
V2i v2iCopy(V2i v) { return v; }

// The sum is made in 64 bits and then wrapped, so large vectors can read negative: (46341, 0)
// squares to 2147488281, which wraps to -2147479015.
int v2iLengthSqrd(const V2i* v) { return wrap(int64_t(v->x) * v->x + int64_t(v->y) * v->y); }
// The root is cut, not rounded: (1, 1) has the square 2 and the length 1. A square that wrapped
// negative gives a NaN root, which truncate turns into 0.
int v2iLength(const V2i* v) { return truncate(std::sqrt(static_cast<float>(v2iLengthSqrd(v)))); }

// Only vectors whose truncated length is 1 keep a direction: k = 1 / L is integer
// division.
V2i v2iNormalized(const V2i* v) {
    const int length = v2iLength(v);
    // Keeps the integer division below from dividing by zero. A zero length comes from the zero
    // vector and also from a square that wrapped negative.
    if (length == 0) return {};
    // k is 1 for length 1 and 0 for anything longer: (1, 1) comes back as (1, 1), while (3, 4) has
    // length 5 and comes back as (0, 0).
    const int k = 1 / length;
    return {wrap(int64_t(v->x) * k), wrap(int64_t(v->y) * k)};
}
void v2iNormalize(V2i* v) { *v = v2iNormalized(v); }
// Scales the integer normal, so it shares that function's limits: (0, 1) to length 5 becomes (0,
// 5), but (3, 4) becomes (0, 0) whatever length is asked for.
void v2iToLength(V2i* v, int length) {
    const V2i n = v2iNormalized(v);
    *v = {wrap(int64_t(n.x) * length), wrap(int64_t(n.y) * length)};
}
// The angle is in whole radians, and each element is cut toward zero after the float rotation:
// (10, 0) by 1 is (5.40, 8.41) and gives (5, 8).
V2i v2iRotated(const V2i* v, int angle) {
    const float c = std::cos(static_cast<float>(angle));
    const float s = std::sin(static_cast<float>(angle));
    const float x = static_cast<float>(v->x);
    const float y = static_cast<float>(v->y);
    return {truncate(x * c - y * s), truncate(y * c + x * s)};
}
// The normal's x is -1, 0 or 1, so acos gives pi, pi / 2 or 0, cut to 3, 1 or 0 whole radians. A
// negative y flips the sign: (0, -1) gives -1. A vector whose normal is zero counts as x = 0.
int v2iGetEuler(const V2i* v) {
    const float angle = std::acos(static_cast<float>(v2iNormalized(v).x));
    return truncate(v->y < 0 ? -angle : angle);
}
int v2iDot(V2i a, V2i b) { return wrap(int64_t(a.x) * b.x + int64_t(a.y) * b.y); }
// Works on the integer normals: perpendicular unit vectors give 1 and opposite ones 3. (1, 1) with
// itself has the dot product 2, for which acos is NaN, and truncate makes that 0.
int v2iAngle(V2i a, V2i b) {
    return truncate(std::acos(static_cast<float>(v2iDot(v2iNormalized(&a), v2iNormalized(&b)))));
}
std::string v2iToString(const V2i* v) { return format("v2i(%i, %i)", v->x, v->y); }
// Negated in 64 bits because the lowest int has no positive counterpart; -2147483648 wraps back to
// itself.
V2i v2iUnm(const V2i* v) { return {wrap(-int64_t(v->x)), wrap(-int64_t(v->y))}; }
// Widening one operand makes the whole sum 64-bit, so there is no signed overflow before wrap:
// 2147483647 + 1 gives -2147483648.
V2i v2iAdd(const V2i* a, V2i b) { return {wrap(int64_t(a->x) + b.x), wrap(int64_t(a->y) + b.y)}; }
V2i v2iSub(const V2i* a, V2i b) { return {wrap(int64_t(a->x) - b.x), wrap(int64_t(a->y) - b.y)}; }
V2i v2iMul(const V2i* a, V2i b) { return {wrap(int64_t(a->x) * b.x), wrap(int64_t(a->y) * b.y)}; }
V2i v2iMulNumber(const V2i* a, int n) { return v2iMul(a, {n, n}); }
// Integer division by zero would end the process: scripts get an error.
V2i v2iDiv(const V2i* a, V2i b) {
    // One zero element refuses the whole division, even where the other element could be divided.
    if (b.x == 0 || b.y == 0) throw std::domain_error("v2i division by zero");
    // The quotient is cut toward zero, so -7 / 2 is -3. The 64-bit dividend also keeps -2147483648
    // / -1 defined: it yields 2147483648, which wraps back to -2147483648.
    return {wrap(int64_t(a->x) / b.x), wrap(int64_t(a->y) / b.y)};
}
// Goes through v2iDiv so that a zero number throws the same error as a zero element.
V2i v2iDivNumber(const V2i* a, int n) { return v2iDiv(a, {n, n}); }
bool v2iEq(const V2i* a, V2i b) { return *a == b; }

// ---- v2f

V2f v2fZero() { return {}; }
V2f v2fSplat(float n) { return {n, n}; }
V2f v2fMake(float x, float y) { return {x, y}; }
// Elements beyond 16777216 in size may be rounded, since a float holds 24 significant bits.
V2f v2fFromV2i(V2i v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }
V2f v2fCopy(V2f v) { return v; }
V2f v2fFromV3f(V3f v) { return {v.x, v.y}; }

float v2fLengthSqrd(const V2f* v) { return v->x * v->x + v->y * v->y; }
float v2fLength(const V2f* v) { return std::sqrt(v2fLengthSqrd(v)); }
V2f v2fNormalized(const V2f* v) {
    const float length = v2fLength(v);
    // Without this the zero vector would become 0 times infinity, which is NaN. Elements so small
    // that their squares underflow to 0 end here too.
    if (length == 0) return {};
    const float k = 1 / length;
    return {v->x * k, v->y * k};
}
void v2fNormalize(V2f* v) { *v = v2fNormalized(v); }
// (3, 4) to length 10 normalizes to (0.6, 0.8) and becomes (6, 8). The zero vector has no
// direction and stays zero; a negative length reverses the vector.
void v2fToLength(V2f* v, float length) {
    const V2f n = v2fNormalized(v);
    *v = {n.x * length, n.y * length};
}
// The angle is in radians and turns the x axis toward the y axis: (1, 0) by pi / 2 gives about (0,
// 1).
V2f v2fRotated(const V2f* v, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return {v->x * c - v->y * s, v->x * s + v->y * c};
}
// y = 0 counts as positive; the zero vector gives pi / 2.
float v2fGetEuler(const V2f* v) {
    // acos covers only 0 to pi, so the sign of y has to choose the half turn: (0, -2) normalizes
    // to (0, -1), acos(0) is about 1.571 and the result is -1.571.
    const float angle = std::acos(v2fNormalized(v).x);
    return v->y < 0 ? -angle : angle;
}
float v2fDot(V2f a, V2f b) { return a.x * b.x + a.y * b.y; }
// The angle has no sign, so swapping a and b changes nothing. If either vector is zero the dot
// product is 0 and the result is pi / 2.
float v2fAngle(V2f a, V2f b) { return std::acos(v2fDot(v2fNormalized(&a), v2fNormalized(&b))); }
// %g keeps six significant digits, so the text is for reading and may not give back the exact
// value.
std::string v2fToString(const V2f* v) { return format("v2f(%g, %g)", double(v->x), double(v->y)); }
V2f v2fUnm(const V2f* v) { return -*v; }
V2f v2fAdd(const V2f* a, V2f b) { return *a + b; }
// In the overloads that take a v3f operand its z is dropped and the result stays a v2f.
V2f v2fAddV3f(const V2f* a, V3f b) { return *a + V2f{b.x, b.y}; }
V2f v2fSub(const V2f* a, V2f b) { return *a - b; }
V2f v2fSubV3f(const V2f* a, V3f b) { return *a - V2f{b.x, b.y}; }
V2f v2fMul(const V2f* a, V2f b) { return *a * b; }
V2f v2fMulV3f(const V2f* a, V3f b) { return *a * V2f{b.x, b.y}; }
V2f v2fMulNumber(const V2f* a, float n) { return *a * n; }
// Unlike v2iDiv this does not throw: a zero divisor gives an infinity, or NaN for 0 / 0, by the
// usual float rules.
V2f v2fDiv(const V2f* a, V2f b) { return {a->x / b.x, a->y / b.y}; }
V2f v2fDivV3f(const V2f* a, V3f b) { return {a->x / b.x, a->y / b.y}; }
V2f v2fDivNumber(const V2f* a, float n) { return *a / n; }
bool v2fEq(const V2f* a, V2f b) { return *a == b; }

// ---- v3f

V3f v3fZero() { return {}; }
V3f v3fSplat(float n) { return {n, n, n}; }
V3f v3fMake2(float x, float y) { return {x, y, 0}; }
V3f v3fMake(float x, float y, float z) { return {x, y, z}; }
V3f v3fFromV2f(V2f v) { return {v.x, v.y, 0}; }
V3f v3fCopy(V3f v) { return v; }

float v3fLengthSqrd(const V3f* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
float v3fLength(const V3f* v) { return std::sqrt(v3fLengthSqrd(v)); }
V3f v3fNormalized(const V3f* v) {
    const float length = v3fLength(v);
    // Same guard as in v2fNormalized: a zero length returns the zero vector instead of NaN
    // elements.
    if (length == 0) return {};
    const float k = 1 / length;
    return {v->x * k, v->y * k, v->z * k};
}
void v3fNormalize(V3f* v) { *v = v3fNormalized(v); }
void v3fToLength(V3f* v, float length) { *v = v3fNormalized(v) * length; }
float v3fDot(V3f a, V3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping
// them gives (0, 0, -1).
V3f v3fCross(V3f a, V3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
std::string v3fToString(const V3f* v) { return format("v3f(%g, %g, %g)", double(v->x), double(v->y), double(v->z)); }
V3f v3fUnm(const V3f* v) { return -*v; }
// A v2f operand counts as (x, y, 0).
V3f widen(V2f v) { return {v.x, v.y, 0}; }
V3f v3fAdd(const V3f* a, V3f b) { return *a + b; }
V3f v3fAddV2f(const V3f* a, V2f b) { return *a + widen(b); }
V3f v3fSub(const V3f* a, V3f b) { return *a - b; }
V3f v3fSubV2f(const V3f* a, V2f b) { return *a - widen(b); }
V3f v3fMul(const V3f* a, V3f b) { return *a * b; }
// The widened operand has z = 0, so the product loses its z: (1, 2, 3) * (4, 5) is (4, 10, 0).
V3f v3fMulV2f(const V3f* a, V2f b) { return *a * widen(b); }
V3f v3fMulNumber(const V3f* a, float n) { return *a * n; }
V3f v3fDiv(const V3f* a, V3f b) { return {a->x / b.x, a->y / b.y, a->z / b.z}; }
// z is divided by the widened 0, so it becomes an infinity, or NaN when it was 0.
V3f v3fDivV2f(const V3f* a, V2f b) { return v3fDiv(a, widen(b)); }
V3f v3fDivNumber(const V3f* a, float n) { return *a / n; }
bool v3fEq(const V3f* a, V3f b) { return *a == b; }

// ---- coloroffsetf

Offset offsetMake(float r, float g, float b, float a) { return {r, g, b, a}; }
Offset offsetCopy(Offset o) { return o; }
// Channels are taken over unclamped, as an offset may hold values outside 0 to 1.
Offset offsetFromColour(Colour c) { return {c.r, c.g, c.b, c.a}; }
std::string offsetToString(const Offset* o) {
    return format("coloroffsetf(%g, %g, %g, %g)", double(o->r), double(o->g), double(o->b), double(o->a));
}
// Runs op on each channel pair, alpha included; the four offset operators, and through them the
// colour ones, are built on it.
template <class Op>
Offset offsetApply(const Offset& x, const Offset& y, Op op) {
    return {op(x.r, y.r), op(x.g, y.g), op(x.b, y.b), op(x.a, y.a)};
}
// The number fills alpha as well, so adding, subtracting, multiplying or dividing by a plain
// number changes the alpha too.
Offset splat(float n) { return {n, n, n, n}; }
Offset offsetAdd(const Offset* a, Offset b) {
    return offsetApply(*a, b, [](float x, float y) { return x + y; });
}
Offset offsetAddNumber(const Offset* a, float n) { return offsetAdd(a, splat(n)); }
Offset offsetSub(const Offset* a, Offset b) {
    return offsetApply(*a, b, [](float x, float y) { return x - y; });
}
Offset offsetSubNumber(const Offset* a, float n) { return offsetSub(a, splat(n)); }
Offset offsetMul(const Offset* a, Offset b) {
    return offsetApply(*a, b, [](float x, float y) { return x * y; });
}
Offset offsetMulNumber(const Offset* a, float n) { return offsetMul(a, splat(n)); }
Offset offsetDiv(const Offset* a, Offset b) {
    return offsetApply(*a, b, [](float x, float y) { return x / y; });
}
Offset offsetDivNumber(const Offset* a, float n) { return offsetDiv(a, splat(n)); }

// ---- colorf

// At most 1 first, then at least 0.
float unit(float v) { return std::max(std::min(v, 1.0f), 0.0f); }
// Every colour operator ends here, which brings its result back into 0 to 1. An infinity from a
// division by zero becomes 1 or 0 by its sign, but a NaN passes through, since both comparisons in
// unit are false for it.
Colour clamped(const Offset& o) { return {unit(o.r), unit(o.g), unit(o.b), unit(o.a)}; }
Offset asOffset(const Colour& c) { return {c.r, c.g, c.b, c.a}; }

// Stores the channels as given: colorf(2, 0, 0, 1) keeps its 2, whereas the same numbers passed
// through an offset are clamped to 1.
Colour colourMake(float r, float g, float b, float a) { return {r, g, b, a}; }
Colour colourMake3(float r, float g, float b) { return {r, g, b, 1}; }
Colour colourFromOffset(Offset o) { return clamped(o); }
std::string colourToString(const Colour* c) {
    return format("colorf(%g, %g, %g, %g)", double(c->r), double(c->g), double(c->b), double(c->a));
}
Colour colourAdd(const Colour* a, Offset b) {
    const Offset x = asOffset(*a);
    return clamped(offsetAdd(&x, b));
}
Colour colourSub(const Colour* a, Offset b) {
    const Offset x = asOffset(*a);
    return clamped(offsetSub(&x, b));
}
// Alpha is multiplied as well, so a tint that should keep it needs a = 1.
Colour colourMul(const Colour* a, Offset b) {
    const Offset x = asOffset(*a);
    return clamped(offsetMul(&x, b));
}
Colour colourDiv(const Colour* a, Offset b) {
    const Offset x = asOffset(*a);
    return clamped(offsetDiv(&x, b));
}
bool colourEq(const Colour* a, Colour b) { return *a == b; }

// ---- utilities

float timerGetTime() { return static_cast<float>(now()); }
// After a report the script's own call made and the log holds back for its repeats.
void dbgPrint(const char* text) {
    qvlb::writeHeldReport();
    // The text goes through "%s" so that percent signs in a script's string are printed and not
    // read as format directives.
    dbg::print("%s", text);
}
// Maps x from the range a0..a1 to b0..b1: 5 from 0..10 to 100..200 is 5 / 10 * 100 + 100 = 150.
// Nothing is clamped, so 15 gives 250, and a0 equal to a1 divides by zero.
float reprojectf(float x, float a0, float a1, float b0, float b1) {
    const float offset = x - a0;
    const float from = a1 - a0;
    const float to = b1 - b0;
    return offset / from * to + b0;
}
// The weight comes first: lerpf(0.25, 10, 20) is 12.5. A t outside 0 to 1 extrapolates.
float lerpf(float t, float a, float b) { return (b - a) * t + a; }
// Blends by t * t * (3 - 2 * t), which is flat at both ends: with t = 0.25 from 0 to 10, scaled is
// 0.625, shape is 2.5 and the result is 1.5625. t is not clamped, and beyond 0 to 1 the curve
// turns back: t = 2 gives -40.
float smoothf(float t, float a, float b) {
    const float shape = -2 * t + 3;
    const float scaled = (b - a) * (t * t);
    return scaled * shape + a;
}
// The upper bound first: with lo > hi the result is lo.
float clampf(float x, float lo, float hi) { return std::max(std::min(x, hi), lo); }
// Bounds are applied in the same order as in clampf: clampi(5, 8, 2) goes to 2 and then to 8.
int clampi(int x, int lo, int hi) { return std::max(std::min(x, hi), lo); }

}  // namespace

void registerMathLuaBindings(lua_State* L) {
    const qvlb::Table globals = qvlb::globals(L);

    qvlb::bindValueClass<V2i>(globals, "v2i")
        .constructor<&v2iZero, &v2iSplat, &v2iMake, &v2iCopy>()
        .field<&V2i::x>("x")
        .field<&V2i::y>("y")
        .method<&v2iLength>("length")
        .method<&v2iLengthSqrd>("lengthSqrd")
        .method<&v2iNormalized>("normalized")
        .method<&v2iNormalize>("normalize")
        .method<&v2iToLength>("toLength")
        .method<&v2iRotated>("rotated")
        .method<&v2iGetEuler>("getEuler")
        .staticFunction<&v2iDot>("dot")
        .staticFunction<&v2iAngle>("angle")
        .method<&v2iToString>("__tostring")
        .method<&v2iUnm>("__unm")
        .method<&v2iAdd>("__add")
        .method<&v2iSub>("__sub")
        .method<&v2iMul, &v2iMulNumber>("__mul")
        .method<&v2iDiv, &v2iDivNumber>("__div")
        .method<&v2iEq>("__eq");

    // The operators also take a v3f, but a v2i has to be converted through the constructor first.
    qvlb::bindValueClass<V2f>(globals, "v2f")
        .constructor<&v2fZero, &v2fSplat, &v2fMake, &v2fFromV2i, &v2fCopy, &v2fFromV3f>()
        .field<&V2f::x>("x")
        .field<&V2f::y>("y")
        .method<&v2fLength>("length")
        .method<&v2fLengthSqrd>("lengthSqrd")
        .method<&v2fNormalized>("normalized")
        .method<&v2fNormalize>("normalize")
        .method<&v2fToLength>("toLength")
        .method<&v2fRotated>("rotated")
        .method<&v2fGetEuler>("getEuler")
        .staticFunction<&v2fDot>("dot")
        .staticFunction<&v2fAngle>("angle")
        .method<&v2fToString>("__tostring")
        .method<&v2fUnm>("__unm")
        .method<&v2fAdd, &v2fAddV3f>("__add")
        .method<&v2fSub, &v2fSubV3f>("__sub")
        .method<&v2fMul, &v2fMulV3f, &v2fMulNumber>("__mul")
        .method<&v2fDiv, &v2fDivV3f, &v2fDivNumber>("__div")
        .method<&v2fEq>("__eq");

    qvlb::bindValueClass<V3f>(globals, "v3f")
        .constructor<&v3fZero, &v3fSplat, &v3fMake2, &v3fMake, &v3fFromV2f, &v3fCopy>()
        .field<&V3f::x>("x")
        .field<&V3f::y>("y")
        .field<&V3f::z>("z")
        .method<&v3fLength>("length")
        .method<&v3fLengthSqrd>("lengthSqrd")
        .method<&v3fNormalized>("normalized")
        .method<&v3fNormalize>("normalize")
        .method<&v3fToLength>("toLength")
        .staticFunction<&v3fDot>("dot")
        .staticFunction<&v3fCross>("cross")
        .method<&v3fToString>("__tostring")
        .method<&v3fUnm>("__unm")
        .method<&v3fAdd, &v3fAddV2f>("__add")
        .method<&v3fSub, &v3fSubV2f>("__sub")
        .method<&v3fMul, &v3fMulV2f, &v3fMulNumber>("__mul")
        .method<&v3fDiv, &v3fDivV2f, &v3fDivNumber>("__div")
        .method<&v3fEq>("__eq");

    // No __eq of its own: two offsets are equal only when they are one object.
    qvlb::bindValueClass<Offset>(globals, "coloroffsetf")
        .constructor<&offsetMake, &offsetCopy, &offsetFromColour>()
        .field<&Offset::r>("r")
        .field<&Offset::g>("g")
        .field<&Offset::b>("b")
        .field<&Offset::a>("a")
        .method<&offsetToString>("__tostring")
        .method<&offsetAdd, &offsetAddNumber>("__add")
        .method<&offsetSub, &offsetSubNumber>("__sub")
        .method<&offsetMul, &offsetMulNumber>("__mul")
        .method<&offsetDiv, &offsetDivNumber>("__div");

    // The operators are bound for an offset operand alone; scaling by a number means building a
    // coloroffsetf, which also makes the script state what happens to alpha.
    qvlb::bindValueClass<Colour>(globals, "colorf")
        .constructor<&colourMake, &colourMake3, &colourFromOffset>()
        .field<&Colour::r>("r")
        .field<&Colour::g>("g")
        .field<&Colour::b>("b")
        .field<&Colour::a>("a")
        .method<&colourToString>("__tostring")
        .method<&colourAdd>("__add")
        .method<&colourSub>("__sub")
        .method<&colourMul>("__mul")
        .method<&colourDiv>("__div")
        .method<&colourEq>("__eq");

    qvlb::subTable(globals, "timer").staticFunction("getTime", qvlb::function<&timerGetTime>());
    qvlb::subTable(globals, "dbg").staticFunction("print", qvlb::function<&dbgPrint>());
    // Binds on the globals table itself, so scripts call these by bare name, as in lerpf(t, a, b).
    qvlb::ClassBinder(globals, nullptr)
        .staticFunction("reprojectf", qvlb::function<&reprojectf>())
        .staticFunction("lerpf", qvlb::function<&lerpf>())
        .staticFunction("smoothf", qvlb::function<&smoothf>())
        .staticFunction("clampf", qvlb::function<&clampf>())
        .staticFunction("clampi", qvlb::function<&clampi>());
}

namespace {
// The Lua state runs this before the register-bindings event.
const bool s_installed = (lua::installMathBindings(&registerMathLuaBindings), true);
}  // namespace

}  // namespace engine
