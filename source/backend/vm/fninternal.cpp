// The internal functions and their two tables. In the formulas x, y and z
// are the first three parameters (P0, P1, P2); where a function changes a
// parameter it writes the new value back into the frame.
#include "backend/vm/fninternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "backend/vm/fnqelfpu.h"
#include "base/colour.h"
#include "base/safemath.h"
#include "core/material/noise.h"
#include "core/material/pigment.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/math/spline.h"
#include "core/math/transform.h"
#include "core/render/scenedata.h"

namespace qel
{

namespace
{

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt3 = 1.7320508075688772;
/// The scene's default noise generator, for a context without a scene.
constexpr int kDefaultNoiseGenerator = 2;

inline double Sqr(double v)
{
    return v * v;
}

/// -10 below -10, 10 from 10 up, else the value.
inline double Clamp10(double v)
{
    // A NaN fails both comparisons and so comes back as NaN; the limits hold only for ordered
    // values.
    return v < -10.0 ? -10.0 : (v >= 10.0 ? 10.0 : v);
}

/// The value raised to -p, then limited to p.
inline double ClampP(double v, double p)
{
    // The lower limit is applied first, so the upper one wins when p is negative: with p = -2 and
    // v = 0, raised becomes 2 and the result is -2. For p >= 0 this is the plain range [-p, p].
    const double raised = (-p > v) ? -p : v;
    return (p < raised) ? p : raised;
}

/// An octave count, a generator number or a number of sides from a scene
/// value: truncated, saturated at the 32-bit range.
inline std::int32_t Int(double v)
{
    // Truncation goes toward zero, so 3.9 gives 3 and both 0.5 and -0.5 give 0. Callers that loop
    // up to the result must therefore cope with 0 and with negative counts.
    return qel_base::SaturatingCast<std::int32_t>(v);
}

/// The revolve option of several implicit surfaces: when P[a] > 0 the x of
/// the formula becomes the distance from a circle of radius P[b] about the
/// y axis, turned by P[c] degrees in the x-y plane.
void Revolve(double* P, int a, int b, int c)
{
    // Written as a negated test so that a NaN option also leaves the point as it is.
    if (!(P[a] > 0.0))
        return;
    // u is signed: negative inside the circle, positive outside. With x = 3, z = 4 and a radius of
    // 2 it is 5 - 2 = 3. The z in the frame stays as it was, so formulas that follow this call
    // work on x and y only.
    const double u = std::sqrt(P[2] * P[2] + P[0] * P[0]) - P[b];
    if (P[c] != 0.0)
    {
        // A turn by 90 degrees takes (u, y) = (3, 1) to (-1, 3). Both new coordinates go into the
        // frame, and callers must read x and y after this call, not before.
        const double angle = P[c] * kDegreesToRadians;
        const double co = std::cos(angle);
        const double si = std::sin(angle);
        const double y = P[1];
        P[0] = u * co - y * si;
        P[1] = y * co + u * si;
    }
    else
        P[0] = u;
}

/// x := `tiny` when x and z are both 0 (the formula takes an angle of them).
inline void AvoidOrigin(double* P, double tiny)
{
    // Only the exact axis is moved. The positive x then fixes the angle: atan2(z, x) becomes 0 and
    // atan2(x, z) becomes pi/2 for z = +0.
    if (P[0] == 0.0 && P[2] == 0.0)
        P[0] = tiny;
}

/// The solid noise at the point with generator g.
inline double NoiseAt(const Vector3d& p, int g)
{
    return Noise(p, g);
}

/// fmod into [0, 2 pi), then shifted by -pi.
inline double WrapAngle(double v)
{
    // fmod keeps the sign of v, hence the correction for negative remainders. The shift moves the
    // origin too: v = 0 gives -pi, v = pi gives 0, and v = -pi/2 goes through 3 pi/2 to pi/2.
    double l = std::fmod(v, kTwoPi);
    if (l < 0.0)
        l += kTwoPi;
    return l - kPi;
}

/// The superellipse norm of (a, b) with exponent e: 2/e powers, the
/// maximum for e = 0.
inline double SuperNorm(double a, double b, double e)
{
    // The separate branch for e = 0 avoids dividing by e, and fabs keeps pow away from negative
    // bases with fractional exponents, which give NaN. For (3, 4), e = 1 gives the ordinary length
    // 5 and e = 0 gives 4.
    if (e != 0.0)
        return std::pow(std::pow(std::fabs(a), 2.0 / e) + std::pow(std::fabs(b), 2.0 / e), e / 2.0);
    return std::max(std::fabs(a), std::fabs(b));
}

// --------------------------------------------------------------------------
// Scalar functions

double Scalar00(FPUContext*, double* P, std::uint32_t)
{
    // The option slots passed to Revolve come after the function's own parameters, so they differ
    // between functions: 5, 6, 7 here, but 6, 7, 8 or 7, 8, 9 where the formula takes more. They
    // must agree with the parameter order that callers use.
    Revolve(P, 5, 6, 7);
    P[0] = std::fabs(P[0]);
    const double x = P[0], y = P[1];
    const double x2 = x * x;
    // The two negations cancel, so far from the origin the value is positive for a positive P[3],
    // the reverse of Scalar01 to Scalar03. With P[3] = 1 and P[4] = 10, the point x = 2, y = 0
    // gives 8 - 4 = 4 here and -32, limited to -10, in Scalar01.
    const double f = -(std::fabs(x) * x2 - x2 + y * y) * P[3];
    return -ClampP(f, P[4]);
}

double Scalar01(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 5, 6, 7);
    const double x = P[0], y = P[1];
    const double x2 = x * x, y2 = y * y;
    return ClampP(-(2.0 * x2 * x2 - 3.0 * x2 * y + y2 - 2.0 * y2 * y + y2 * y2) * P[3], P[4]);
}

double Scalar02(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 5, 6, 7);
    const double x = P[0], y = P[1];
    const double x2 = x * x, y2 = y * y;
    return ClampP(-(x2 * y2 + x2 * x2 - 2.0 * x2 * y - x * y2 + y2) * P[3], P[4]);
}

double Scalar03(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 5, 6, 7);
    const double x = P[0], y = P[1];
    const double x2 = x * x, y2 = y * y;
    // The sum equals (x^2 + y^2)^2 + y (3 x^2 - y^2), which is 0 at the origin and at x = 0, y =
    // 1.
    return ClampP(-(y2 * y2 + x2 * x2 + 2.0 * x2 * y2 + 3.0 * x2 * y - y2 * y) * P[3], P[4]);
}

double Scalar04(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    // d is the squared distance from the y axis, so the shape is round about that axis. With P[4]
    // = 1 and P[3] = 1 the point (1, 0, 0) gives d = 1, e = 0 and the value 0, while the origin
    // gives e = -1 and the value -1.
    const double d = z * z + x * x;
    const double e = 2.0 * P[4] * y + d - P[4] * P[4];
    return Clamp10((y * y * (P[4] * P[4] - d) - e * e) * P[3]);
}

double Scalar05(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double d = x * x + y * y + z * z;
    return Clamp10(-(d * d - (z * z + x * x) * P[4] * y) * P[3]);
}

double Scalar06(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    // Two balls of influence lie at x = -P[3]/2 and x = P[3]/2. The min cuts each off at the
    // distance 1/P[5] or 1/P[7], beyond which it adds nothing: with P[5] = 2 the first ends at
    // 0.5. Without the min, the squares below would make the value grow again outside.
    const double h = P[3] / 2.0;
    const double e = 1.0 - std::min(1.0, (Sqr(x + h) + y * y + z * z) * P[5] * P[5]);
    const double a = 1.0 - std::min(1.0, (Sqr(x - h) + y * y + z * z) * P[7] * P[7]);
    return -(P[4] * e * e + P[6] * a * a);
}

double Scalar07(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    // Here the two centres are the origin and x = P[3], not placed evenly about the origin as in
    // Scalar06. The exponentials have no cut-off; for a positive P[4] they fade and the value
    // tends to P[6].
    return P[6] -
           (std::exp(-(x * x + y * y + z * z) * P[4]) + std::exp(-(Sqr(x - P[3]) + y * y + z * z) * P[4])) * P[5];
}

double Scalar08(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double X = x * x, Y = y * y, Z = z * z;
    const double e = X + Y;
    const double d = 1.0 - z;
    const double s = kSqrt2;
    // At z = 0 the first two products vanish and only -729 (x^2 + y^2)^3 is left, a quick check
    // when rearranging the terms.
    const double v = (36.0 * s * y * z * (Y - 3.0 * X) + 27.0 * e * e - 24.0 * Z * e + 4.0 * Z * Z) * (12.0 * d * z) +
                     64.0 * d * d * d * Z * z - 48.0 * d * d * Z * (3.0 * Y + 3.0 * X + 2.0 * Z) +
                     (108.0 * s * x * z * (X - 3.0 * Y) - (81.0 * e * e + 72.0 * Z * e) + 4.0 * Z * Z) *
                         (9.0 * Y + 9.0 * X - 2.0 * Z);
    return Clamp10(v * P[4] * P[3]);
}

double Scalar09(FPUContext*, double* P, std::uint32_t)
{
    AvoidOrigin(P, 1e-4);
    const double x = P[0], y = P[1], z = P[2];
    // A tube about a circle of radius 0.75 P[3] centred at x = -P[3]/4. Its radius is P[3]/2 times
    // the cosine of half the angle about y: with P[3] = 1 it is 0.5 at x = 0.5 and shrinks to 0 at
    // x = -1.
    const double g = std::sqrt(Sqr(P[3] / 4.0 + x) + z * z) - 0.75 * P[3];
    // The min with z lets the tube count as solid only where z is positive.
    const double m = std::min(z, std::cos(std::atan2(z, x) / 2.0) * P[3] / 2.0 - std::sqrt(g * g + y * y));
    // A sphere of radius P[3]/2 about x = P[3]/2 joins the tube at its wide end, where both have
    // the same radius. The max below unites the two, and the negation makes the inside negative.
    const double u = std::sqrt(Sqr(x - P[3] / 2.0) + z * z + y * y);
    return -std::max(m, P[3] / 2.0 - u);
}

/// The three exponentials of the cross-ellipsoid functions.
inline void CrossExponentials(const double* P, double out[3])
{
    // Each exponential leaves one axis without the factor P[3]: y, then z, then x. For P[3] above
    // 1 each is thus drawn out along its own axis. Scalar10 takes the largest of the three,
    // Scalar19 their sum and Scalar32 the smallest.
    const double x2 = P[0] * P[0], y2 = P[1] * P[1], z2 = P[2] * P[2];
    out[0] = std::exp(-(P[3] * x2 + y2 + P[3] * z2) * P[4]);
    out[1] = std::exp(-(P[3] * y2 + P[3] * x2 + z2) * P[4]);
    out[2] = std::exp(-(P[3] * y2 + x2 + P[3] * z2) * P[4]);
}

double Scalar10(FPUContext*, double* P, std::uint32_t)
{
    double e[3];
    CrossExponentials(P, e);
    return P[6] - P[5] * std::max(std::max(e[0], e[1]), e[2]);
}

double Scalar11(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    return Clamp10((x * x * z * z - y) * P[3]);
}

double Scalar12(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    return Clamp10(-(x * x * x - y * y * y - z) * P[3]);
}

double Scalar13(FPUContext*, double* P, std::uint32_t) // also number 43
{
    const double x = P[0], y = P[1], z = P[2];
    const double X = x * x, Y = y * y, Z = z * z;
    return Clamp10((Z * X - Z * Z - 2.0 * z * X + 2.0 * Z * z + X - Z - Sqr(X - z) - Y * Y - 2.0 * X * Y - Z * Y +
                    2.0 * Y * z + Y) *
                   P[3]);
}

double Scalar14(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double X = x * x;
    const double y2 = y * y, z2 = z * z;
    // On the x axis the sum is x^4 - 0.36 x^2, so the surface crosses it at 0 and at +-0.6.
    return Clamp10(-(2.0 * X * z2 + X * X - 0.36 * X - y2 * y2 + 0.25 * y2 + z2 * z2) * P[3]);
}

double Scalar15(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 6, 7, 8);
    const double x = P[0], y = P[1];
    const double x2 = x * x, y2 = y * y;
    // Without the revolve option the curve passes through the origin, x = +-P[4] on the x axis and
    // y = +-P[5] on the y axis.
    return Clamp10(-((x2 - P[4] * P[4]) * x2 - (y2 - P[5] * P[5]) * y2) * P[3]);
}

double Scalar16(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    // r is already P[8] squared, so the powers of r below are twice as high in P[8]. At the origin
    // only r^4 remains, which gives -P[8]^8 P[3] before the limit.
    const double r = P[8] * P[8];
    const double t = (2.0 * x * P[6] + 2.0 * y * P[7] - r) * (P[5] * P[5] - P[6] * P[6] - P[7] * P[7] + P[4] * P[4]);
    const double u = (P[5] * P[5] - P[7] * P[7] - Sqr(P[6] - P[4])) * (P[5] * P[5] - P[7] * P[7] - Sqr(P[4] + P[6]));
    const double v = (t - 4.0 * P[7] * P[5] * P[5] * y) * 2.0 * r * (x2 + y2 + z2) +
                     2.0 * u * (z2 * x2 + y2 * x2 + z2 * y2) + u * (y2 * y2 + x2 * x2 + z2 * z2) +
                     (P[6] * x + P[7] * y) * 4.0 * r * r * (P[7] * y - r + P[6] * x) + 4.0 * P[4] * P[4] * r * r * y2 +
                     r * r * r * r;
    return Clamp10(-v * P[3]);
}

double Scalar17(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    // A weighted length, not limited and never negative, so zero is reached at the origin and a
    // surface needs a positive threshold. With P[3] = 2 the point (3, 0, 0) gives 6.
    return std::sqrt(x * x * P[3] * P[3] + y * y * P[4] * P[4] + z * z * P[5] * P[5]);
}

double Scalar18(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    // Keeps the divisors below away from 0. Small negative z also becomes +0.2, and the
    // replacement goes into the frame, but the z^2 term of f still uses the original: z = -0.1
    // divides by 0.4 and 0.8 yet adds 2 * 0.01 / 9.
    const double d = std::fabs(z) < 0.2 ? 0.2 : z;
    P[2] = d;
    const double e = y * y - x * x;
    const double f = e / (2.0 * d) + 2.0 * z * z / 9.0;
    const double g = e / (4.0 * d);
    return Clamp10(-(f * f * f - 6.0 * g * g) * P[3]);
}

double Scalar19(FPUContext*, double* P, std::uint32_t)
{
    double e[3];
    CrossExponentials(P, e);
    return P[6] - P[5] * (e[1] + e[0] + e[2]);
}

double Scalar20(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    return Clamp10(((y * y + z * z) * ((P[5] - 4.0 * P[4]) * x + 1.0) + x * x * (P[5] + 1.0)) * P[3]);
}

double Scalar21(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 6, 7, 8);
    const double x = P[0], y = P[1];
    // The planar counterpart of Scalar20: y^2 stands for y^2 + z^2 and Revolve supplies the third
    // dimension. The sign is the opposite one, so the two are not interchangeable even at z = 0.
    return Clamp10(-(((P[5] - 4.0 * P[4]) * x + 1.0) * y * y + (P[5] + 1.0) * x * x) * P[3]);
}

double Scalar22(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x;
    return Clamp10((0.5 * x2 * x2 * x + 0.5 * x2 * x2 - (y * y + z * z)) * P[3]);
}

double Scalar23(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double d = 2.0 * x * x + y * y + z * z - 1.0;
    const double z3 = z * z * z;
    return Clamp10(-(d * d * d - 0.1 * x * x * z3 - y * y * z3) * P[3]);
}

double Scalar24(FPUContext*, double* P, std::uint32_t)
{
    // Taken before AvoidOrigin changes x, so the distance from the axis stays exactly 0 there and
    // only the angles see the moved point.
    const double c = std::sqrt(P[0] * P[0] + P[2] * P[2]);
    AvoidOrigin(P, 1e-6);
    const double x = P[0], y = P[1], z = P[2];
    const double a = std::atan2(x, z);
    // u and y are the coordinates in the cross-section of a ring of radius P[3]; g and h are the
    // angle and distance in it. The angle a around the ring and g are then mixed by P[4] and P[5]
    // into l, so lines of constant l wind around the ring.
    const double u = c - P[3];
    const double g = std::atan2(u, y);
    const double h = std::sqrt(y * y + u * u);
    const double l = WrapAngle(a * P[4] + g * P[5]);
    const double w = std::cos(std::atan2(l * P[11], h - P[8]) * P[10] + a * P[12]);
    const double B = P[7] + P[8] - P[3] - c;
    // The root measures how far the point is from h = P[8] and from l = 0, the angular part
    // weighted by P[9]. P[8] + h caps it, and w shifts the threshold P[7] by at most P[6] in size.
    const double C = w * P[6] + P[7] - std::min(std::sqrt(l * l * P[9] + Sqr(h - P[8])), P[8] + h);
    return -std::max(B, C);
}

double Scalar25(FPUContext*, double* P, std::uint32_t)
{
    const double c = std::sqrt(P[0] * P[0] + P[2] * P[2]);
    AvoidOrigin(P, 1e-6);
    // The angle about the y axis plus P[4] y, multiplied by P[3], is wrapped into one strand's
    // period and scaled back to a length-like offset. P[3], P[4] and P[7] are divisors and must
    // not be 0. The offset and c - P[6] replace z and x in the frame.
    const double g = WrapAngle(std::atan2(P[2], P[0]) * P[3] + P[4] * P[1] * P[3]) / P[7] / (P[4] * P[3]);
    P[2] = g;
    P[0] = c - P[6];
    double m;
    // For an exponent of 1 the norm is the ordinary length, which a rotation does not change, so
    // that branch can skip the angle P[9] as well as the costly powers.
    if (P[8] != 1.0)
    {
        double x = P[0], z = P[2];
        if (P[9] != 0.0)
        {
            const double angle = P[9] * kDegreesToRadians;
            const double co = std::cos(angle), si = std::sin(angle);
            const double rx = x * co - z * si;
            z = x * si + z * co;
            x = rx;
        }
        m = SuperNorm(x, z, P[8]);
    }
    else
        m = std::sqrt(Sqr(c - P[6]) + g * g);
    return std::min(m, P[6] + c) - P[5];
}

double Scalar26(FPUContext*, double* P, std::uint32_t)
{
    // The strand's centre at height y is at angle a = P[4] y (radians) on a circle of radius P[6].
    // The offset from it is turned back by a, so h points outward and l along the circle. At y = 0
    // with P[6] = 1 and P[5] = 0.2, the point x = 1.2, z = 0 gives h = 0.2, l = 0 and a value of
    // 0.
    const double a = P[4] * P[1];
    const double co = std::cos(a), si = std::sin(a);
    const double g = P[0] - P[6] * co;
    const double f = P[2] - P[6] * si;
    const double h = g * co + f * si;
    const double l = f * co - g * si;
    P[0] = h;
    P[2] = l;
    const double m = (P[8] == 1.0) ? std::sqrt(h * h + l * l) : SuperNorm(h, l, P[8]);
    return m - P[5];
}

/// The coordinates of a point in its hexagonal cell (the nearer of the two
/// interleaved rectangular lattices).
inline void HexCell(const double* P, double& X, double& Y)
{
    const double s = kSqrt3;
    // X1 and Y1 are the distances to the nearest centre of one lattice, X2 and Y2 to the other,
    // all folded into the positive quadrant. At the origin X1 = sqrt(3)/2 and Y1 = 1.5, so the
    // second lattice wins with (0, 0): the origin is a cell centre.
    const double X1 = std::fabs(std::fmod(std::fabs(P[0]), s) - s / 2.0);
    const double Y1 = std::fabs(std::fmod(std::fabs(P[1]), 3.0) - 1.5);
    const double X2 = s / 2.0 - X1;
    const double Y2 = 1.5 - Y1;
    if (X1 * X1 + Y1 * Y1 > X2 * X2 + Y2 * Y2)
    {
        X = X2;
        Y = Y2;
    }
    else
    {
        X = X1;
        Y = Y1;
    }
}

constexpr double kPiOver6 = kPi / 6.0;
const double kSinPiOver3 = std::sin(kPi / 3.0);
const double kCosPiOver3 = std::cos(kPi / 3.0);

double Scalar27(FPUContext*, double* P, std::uint32_t)
{
    double X, Y;
    HexCell(P, X, Y);
    // Below 30 degrees the nearest cell edge is the upright one and X is the distance toward it;
    // above, the point is projected on the direction at 60 degrees. The value is 0 at the centre
    // and sqrt(3)/2 on the edge: the corner X = 0, Y = 1 gives sin(pi/3), the same 0.866.
    if (std::atan2(Y, X) < kPiOver6)
        return X;
    return kSinPiOver3 * Y + kCosPiOver3 * X;
}

double Scalar28(FPUContext*, double* P, std::uint32_t)
{
    double X, Y;
    HexCell(P, X, Y);
    // The companion of Scalar27 with the same split: the position along the nearest edge, from 0
    // at its middle to 0.5 at a corner. The two cases agree at 30 degrees, where X = sqrt(3)/2 and
    // Y = 0.5 give 0.5 in both.
    if (std::atan2(Y, X) < kPiOver6)
        return Y;
    return std::fabs(kCosPiOver3 * Y - kSinPiOver3 * X);
}

double Scalar29(FPUContext*, double* P, std::uint32_t)
{
    // The mask keeps the generator number within 0 to 3 whatever the scene passes, negative values
    // included.
    const int g = Int(P[8]) & 3;
    Vector3d p(P[0], P[1], P[2]);
    double l = 2.0 * NoiseAt(p, g) - 1.0 + P[6];
    // Each octave multiplies the frequency by P[4] and the weight by P[4]^-P[3]: with P[4] = 2 and
    // P[3] = 1 the weights are 1, 0.5, 0.25. The first octave is already in l at weight 1, so o
    // starts at m.
    const double m = std::pow(P[4], -P[3]);
    double o = m;
    p *= P[4];
    const std::int32_t powers = Int(P[7]);
    // The counter is compared with the unrounded P[5]: 3 adds octaves 1 and 2, while 3.5 adds
    // octave 3 in full as well and then a further one at half weight after the loop.
    for (double i = 1.0; i < P[5]; i += 1.0)
    {
        double u = (2.0 * NoiseAt(p, g) - 1.0 + P[6]) * o;
        // The new octave is scaled by the sum so far raised to the given power, so detail follows
        // where the sum is already large. l must not change until this loop ends. A power of 0 or
        // less gives a plain sum of octaves.
        for (std::int32_t j = 0; j < powers; ++j)
            u *= l;
        l += u;
        o *= m;
        p *= P[4];
    }
    const double f = P[5] - double(Int(P[5]));
    if (f == 0.0)
        return l;
    return l + (2.0 * NoiseAt(p, g) - 1.0 + P[6]) * o * f * l;
}

double Scalar30(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double d = x * x + y * y + z * z - 13.0;
    const double b = 3.0 * x * x + y * y - 4.0 * z * z - 12.0;
    // The second term is never negative, so the sum can be zero only where d <= 0, which is within
    // the sphere of radius sqrt(13) about the origin.
    return Clamp10(-(4.0 * d * d * d + 27.0 * b * b) * P[3]);
}

double Scalar31(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double X = x * x, Y = y * y, Z = z * z;
    // On the x axis the polynomial has its zeros at x = +-(P[4] + P[5]) and +-(P[4] - P[5]). With
    // P[4] = 3 and P[5] = 1, f = 20 and k = 8, and x^4 - 20 x^2 + 64 vanishes at x = +-2 and +-4.
    const double f = 2.0 * (P[5] * P[5] + P[4] * P[4]);
    const double k = P[4] * P[4] - P[5] * P[5];
    return Clamp10(
        -(2.0 * X * Y + X * X - 2.0 * X * Z - f * X + Y * Y - 2.0 * Y * Z + 2.0 * k * Y + Z * Z + f * Z + k * k) *
        P[3]);
}

double Scalar32(FPUContext*, double* P, std::uint32_t)
{
    double e[3];
    CrossExponentials(P, e);
    return P[6] - P[5] * std::min(std::min(e[0], e[1]), e[2]);
}

double Scalar33(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x;
    return Clamp10(-(y * y + z * z - P[5] * P[5] * x2 * x2 + P[4] * P[4] * P[5] * P[5] * x2) * P[3]);
}

double Scalar34(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 6, 7, 8);
    const double x = P[0], y = P[1];
    const double x2 = x * x;
    return Clamp10(-(y * y - P[5] * P[5] * x2 * x2 + P[4] * P[5] * P[5] * P[5] * x2) * P[3]);
}

double Scalar35(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double d = x * x + y * y + z * z;
    const double e = d - 2.0 * y - 1.0;
    return Clamp10(-((e * e - 8.0 * z * z) * (2.0 * y + d - 1.0) + 16.0 * x * z * e) * P[3]);
}

double Scalar36(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    return Clamp10(-(y2 * y2 + x2 * x2 + z2 * z2 - x2 - y2 - z2 - x2 * y2 - x2 * z2 - y2 * z2 + 1.0) * P[3]);
}

double Scalar37(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    return Clamp10(-(y2 * y2 + x2 * x2 + z2 * z2 + (x2 + y2 + z2) * P[4] + (z2 * x2 + y2 * x2 + z2 * y2) * P[5] +
                     P[6] * x * y * z - 1.0) *
                   P[3]);
}

double Scalar38(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x;
    return Clamp10(-(x2 * x2 - x2 + y * y + z * z) * P[3]);
}

double Scalar39(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 6, 7, 8);
    const double x = P[0], y = P[1];
    const double x2 = x * x;
    // The bracket is y^2 + P[5]^2 x^2 (x^2 - P[4]^2), so without the revolve option the curve
    // reaches from x = -P[4] to x = P[4] and crosses itself at the origin.
    return Clamp10(-(y * y - P[4] * P[4] * P[5] * P[5] * x2 + P[5] * P[5] * x2 * x2) * P[3]);
}

/// |v wrapped into [0, 2p), minus p| scaled by s.
inline double Mesh_Wave(double v, double p, double s)
{
    // A triangle wave with period 2p that is 0 at odd multiples of p and p * s at even ones. With
    // p = s = 1, v = -0.5 wraps to 1.5 and gives 0.5. p must not be 0, as fmod would give NaN.
    double w = std::fmod(v, 2.0 * p);
    if (w < 0.0)
        w += 2.0 * p;
    return std::fabs(w - p) * s;
}

double Scalar40(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    // Four sets of threads: A and B run along z, C and D along x. Within each pair the threads are
    // half a period apart and their height waves are opposite, which weaves them over and under.
    const double m = std::cos(z * kPi / P[4]) * P[6];
    const double n = std::cos(x * kPi / P[3]) * P[6];
    const double A = -std::sqrt(Sqr((y - m) * P[7]) + Sqr(Mesh_Wave(x, P[3], P[5])));
    const double B = -std::sqrt(Sqr((y + m) * P[7]) + Sqr(Mesh_Wave(x - P[3], P[3], P[5])));
    const double C = -std::sqrt(Sqr((y + n) * P[7]) + Sqr(Mesh_Wave(z, P[4], P[5])));
    const double D = std::sqrt(Sqr((y - n) * P[7]) + Sqr(Mesh_Wave(z - P[4], P[4], P[5])));
    // A, B and C are negated distances and D is a plain one, hence the extra minus. The result is
    // the smallest of the four distances and never negative, so a thread's thickness comes from
    // the threshold. P[5] and P[7] scale the distance sideways and in height.
    return -std::max(std::max(std::max(A, B), C), -D);
}

double Scalar41(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    return Clamp10(-((x2 + y2 + z2) * 4.0 * x2 - (1.0 - y2 - z2) * y2) * P[3]);
}

double Scalar42(FPUContext*, double* P, std::uint32_t)
{
    const double y = P[1], z = P[2];
    // x is not read, so the curve in the y-z plane repeats unchanged along the whole x axis.
    return Clamp10(-(y * y * y + z * z * z - 6.0 * y * z) * P[3]);
}

double Scalar44(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double e = x * x + y * y + z * z + P[4] * P[4];
    // With P[5] = 0 and P[6] = 4 the bracket is 0 on the circle of radius P[4] in the x-z plane:
    // for P[4] = 1 and x = 1 it is 2^2 - 4.
    return Clamp10(-(e * e - P[4] * P[4] * P[6] * (z * z + x * x) - P[5] * P[5]) * P[3]);
}

double Scalar45(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    return Clamp10(-(x * x - y + z * z) * P[3]);
}

double Scalar46(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double X = x * x, Y = y * y;
    const double A = P[5] * P[5], E = P[4] * P[4];
    // The polynomial of Scalar31 with z where that one has z^2, and with the coefficients of the
    // lone X, Y and z terms halved. A change to one does not carry over to the other.
    return Clamp10(-(2.0 * X * Y + X * X - 2.0 * z * X - (A + E) * X + Y * Y - 2.0 * Y * z + (E - A) * Y + z * z +
                     (A + E) * z + Sqr(E - A)) *
                   P[3]);
}

double Scalar47(FPUContext*, double* P, std::uint32_t)
{
    // The angle from the positive y axis in radians: 0 on it, pi/2 in the x-z plane and pi on the
    // negative side. Scalar57 (distance) and Scalar69 (angle about y) complete the spherical
    // coordinates.
    return std::atan2(std::sqrt(P[0] * P[0] + P[2] * P[2]), P[1]);
}

double Scalar48(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    return Clamp10((y2 * y2 + x2 * x2 + z2 * z2 - (x2 + y2 + z2)) * P[3]);
}

double Scalar49(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x;
    return Clamp10((x2 * x2 - x2 * x + y * y + z * z) * P[3]);
}

double Scalar50(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 7, 8, 9);
    const double x = P[0], y = P[1];
    const double x2 = x * x;
    return Clamp10(-(y * y - P[4] * P[6] * P[6] * x2 * x - P[5] * P[6] * P[6] * x2 * x2) * P[3]);
}

double Scalar51(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double r = P[3] + P[4] * y + P[5] * y * y + P[6] * y * y * y + P[7] * y * y * y * y;
    // The radius as a quartic in y. The floor of -5 keeps the value within 5 of the distance from
    // the axis where the quartic runs far below zero; no surface is lost, as the distance itself
    // is never negative.
    return std::sqrt(x * x + z * z) - std::max(r, -5.0);
}

double Scalar52(FPUContext*, double* P, std::uint32_t)
{
    const std::int32_t k = Int(P[3]);
    // Tested before P[3] is used as a divisor. Any P[3] below 1 truncates to no strands and
    // returns the same large value that the search below starts from.
    if (k <= 0)
        return 10000.0;
    const double x = P[0], y = P[1], z = P[2];
    const double r = P[4] + P[5] * y + P[6] * y * y + P[7] * y * y * y + P[8] * y * y * y * y;
    // The spacing uses the untruncated count: P[3] = 2.5 gives two strands 144 degrees apart, not
    // 180. Strand 0 lies toward positive z, and the cost of a call grows with the count.
    const double step = kTwoPi / P[3];
    double best = 10000.0;
    for (std::int32_t i = 0; i < k; ++i)
    {
        const double angle = double(i) * step;
        best = std::min(best, std::sqrt(Sqr(z - r * std::cos(angle)) + Sqr(x - r * std::sin(angle))));
    }
    return best;
}

double Scalar53(FPUContext*, double* P, std::uint32_t)
{
    AvoidOrigin(P, 1e-6);
    const double x = P[0], y = P[1], z = P[2];
    const double d = std::sqrt(z * z + x * x);
    // This is y divided by the distance from the origin. AvoidOrigin keeps d above 0 on the y
    // axis. Near the origin h and thus m are almost 0, so the value there is about 1.2; it turns
    // negative where m^2 exceeds 12.
    const double c = std::cos(std::atan2(d, y));
    const double h = 2.0 * std::sqrt(y * y + d * d);
    const double m = std::exp(-0.33333333 * h) * h * h * (3.0 * c * c - 1.0);
    return -0.1 * (m * m - 12.0);
}

double Scalar54(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, z2 = z * z;
    return Clamp10(-(z2 * z2 + x2 * x2 - y) * P[3]);
}

double Scalar55(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, z2 = z * z;
    return Clamp10(-(x2 * x2 - z2 * z2 - y) * P[3]);
}

double Scalar56(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double b = x * x + z * z;
    // At y = 0 the sum is P[5]^2 (b - P[4]^2), so the surface has the radius P[4] there and
    // narrows as y moves away in either direction.
    return Clamp10(-(y * y * b + b * P[5] * P[5] - P[4] * P[4] * P[5] * P[5]) * P[3]);
}

double Scalar57(FPUContext*, double* P, std::uint32_t)
{
    return std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
}

double Scalar58(FPUContext*, double* P, std::uint32_t)
{
    const int g = Int(P[8]) & 3;
    const Vector3d p(P[0], P[1], P[2]);
    // For noise between 0 and 1, t scales its distance from P[7] to at most 1, and s does the same
    // once P[6] is subtracted. The larger of a number and 1 minus it is at least 0.5, so neither
    // division can be by 0.
    const double s = 1.0 / std::max(P[6], 1.0 - P[6]);
    const double t = 1.0 / std::max(P[7], 1.0 - P[7]);
    const std::int32_t k = Int(P[4]);
    const double f = P[4] - double(k);
    double u = std::fabs(NoiseAt(p, g) - P[7]) * t - P[6];
    double v = 1.0;
    double w = P[3];
    double a = P[5];
    // The first octave is taken above at weight 1, so the loop adds k - 1 more. With P[4] = 2.5
    // that is one full octave, and the return at the end adds the next at half weight. v sums the
    // weights so that the result is an average.
    for (std::int32_t i = 1; i < k; ++i)
    {
        u += (std::fabs(NoiseAt(p * w, g) - P[7]) * t - P[6]) * a;
        v += a;
        w *= P[3];
        a *= P[5];
    }
    if (f == 0.0)
        return u * s / v;
    return (u + (std::fabs(NoiseAt(p * w, g) - P[7]) * t - P[6]) * a * f) * s / (v + f * a);
}

double Scalar59(FPUContext*, double* P, std::uint32_t)
{
    // The octave weights P4^(-i P3) are computed for the parameters of
    // each call; nothing is kept between calls.
    const int g = Int(P[8]) & 3;
    Vector3d p(P[0], P[1], P[2]);
    // Folding the noise with fabs and squaring puts ridges where the noise is near 0.5. Each
    // octave is multiplied by the previous one times P[7], held within 0 to 1, so fine detail
    // appears on the ridges and valleys stay smooth.
    double e = Sqr(P[6] - std::fabs(2.0 * NoiseAt(p, g) - 1.0));
    double sum = e;
    double i = 1.0;
    for (; i < P[5]; i += 1.0)
    {
        p *= P[4];
        e = std::min(1.0, std::max(0.0, e * P[7]));
        const double h = P[6] - std::fabs(2.0 * NoiseAt(p, g) - 1.0);
        e = h * h * e;
        // The weight applies to the sum only; e goes on to the next octave unweighted. With P[4] =
        // 2 and P[3] = 1 the weights are 0.5 for i = 1 and 0.25 for i = 2.
        sum += e * std::pow(P[4], -i * P[3]);
    }
    return sum;
}

double Scalar60(FPUContext*, double* P, std::uint32_t)
{
    // Each line gives the distance outside an inner box that is smaller than P[4], P[5], P[6] by
    // the rounding radius P[3], or 0 within it. With P[4] = 1 and P[3] = 0.1, x = 1.1 gives 0.2
    // and so a value of about 0.1.
    const double X = std::max(std::max(P[0] - (P[4] - P[3]), P[3] - P[4] - P[0]), 0.0);
    const double Y = std::max(std::max(P[1] - (P[5] - P[3]), P[3] - P[5] - P[1]), 0.0);
    const double Z = std::max(std::max(P[2] - (P[6] - P[3]), P[3] - P[6] - P[2]), 0.0);
    P[0] = X;
    P[1] = Y;
    P[2] = Z;
    // The small constant keeps the inside of the box below 0 even when P[3] is 0, where the value
    // would otherwise be exactly 0 throughout.
    return std::sqrt(X * X + Y * Y + Z * Z) - P[3] - 1e-6;
}

double Scalar61(FPUContext*, double* P, std::uint32_t)
{
    return std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]) - P[3];
}

double Scalar62(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    // The three exponentials of CrossExponentials less a round one weighted by P[7]. The arms
    // count as positive for a positive P[5], the reverse of Scalar19, and there is no constant
    // term, so the value fades to 0 far away.
    return -((P[7] * std::exp(-(x2 + y2 + z2) * P[6]) - std::exp(-(P[3] * x2 + P[3] * y2 + z2) * P[4]) -
              std::exp(-(P[3] * x2 + y2 + P[3] * z2) * P[4]) - std::exp(-(P[3] * y2 + x2 + P[3] * z2) * P[4])) *
             P[5]);
}

double Scalar63(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    return y - P[3] * std::cos(x * P[4]) * std::cos(z * P[5]) * std::exp(-(x * x + z * z) * P[6]);
}

double Scalar64(FPUContext*, double* P, std::uint32_t)
{
    const double c = std::sqrt(P[0] * P[0] + P[2] * P[2]);
    AvoidOrigin(P, 1e-6);
    const double x = P[0], y = P[1], z = P[2];
    // Adding the angle as a fraction of P[3] makes one full turn shift the radius by one arm
    // spacing, so h is the offset from the middle of a spiral arm. P[3] must not be 0.
    const double h = std::fmod(c + std::atan2(z, x) * P[3] / kTwoPi, P[3]) - P[3] / 2.0;
    const double m = (P[8] == 1.0) ? std::sqrt(y * y + h * h) : SuperNorm(y, h, P[8]);
    const double o = std::sqrt(y * y + x * x + z * z);
    // Negative only within P[4] of an arm and also within the sphere of radius P[5]. The min of m
    // and o adds a ball of radius P[4] about the origin, which closes the centre of the spiral.
    return -std::min(P[4] - std::min(m, o), P[5] - o);
}

double Scalar65(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    return Clamp10(-(z2 * x2 + y2 * x2 + z2 * y2 + x * y * z) * P[3]);
}

double Scalar66(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double x2 = x * x;
    return Clamp10(-((y * y + z * z) * (P[5] - x) - P[6] * P[6] * P[4] * x2 - P[6] * P[6] * x2 * x) * P[3]);
}

double Scalar67(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 7, 8, 9);
    const double x = P[0], y = P[1];
    const double x2 = x * x;
    return Clamp10(-((P[5] - x) * y * y - P[6] * P[6] * P[4] * x2 - P[6] * P[6] * x2 * x) * P[3]);
}

double Scalar68(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double a = std::pow(std::fabs(y), 2.0 / P[3]) + std::pow(std::fabs(x), 2.0 / P[3]);
    // Positive inside and 1 at the origin. With P[3] = P[4] = 1 it reduces to 1 - sqrt(x^2 + y^2 +
    // z^2). Both exponents are divisors and must not be 0.
    return 1.0 - std::pow(std::pow(a, P[3] / P[4]) + std::pow(std::fabs(z), 2.0 / P[4]), P[4] / 2.0);
}

double Scalar69(FPUContext*, double* P, std::uint32_t)
{
    return std::atan2(P[0], P[2]);
}

double Scalar70(FPUContext*, double* P, std::uint32_t)
{
    // P[3] is the radius of the ring and P[4] that of its tube: with 1 and 0.25, x = 1.25 gives 0
    // and the origin gives 0.75. The offset from the ring replaces x in the frame.
    const double c = std::sqrt(P[0] * P[0] + P[2] * P[2]) - P[3];
    P[0] = c;
    return std::sqrt(P[1] * P[1] + c * c) - P[4];
}

double Scalar71(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double X = x * x, Y = y * y, Z = z * z;
    const double f = 2.0 * (P[5] * P[5] + P[4] * P[4]);
    const double k = P[4] * P[4] - P[5] * P[5];
    // The same ring as Scalar70 for positive radii, as a polynomial: P[4] = 3 and P[5] = 1 again
    // give x = 2 and 4. The values are no distances, and with a positive P[3] they are negative
    // outside, where those of Scalar70 are positive.
    return Clamp10(
        -(Y * Y + X * X + Z * Z + 2.0 * X * Y + 2.0 * X * Z + 2.0 * Y * Z - f * X + 2.0 * k * Y - f * Z + k * k) *
        P[3]);
}

double Scalar72(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    const double X = x * x, Y = y * y, Z = z * z;
    return Clamp10(-(4.0 * (Sqr(Z + Y) + X * X) + 17.0 * X * (Z + Y) - 20.0 * (X + Y + Z) + 17.0) * P[3]);
}

double Scalar73(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    return Clamp10(-(x * x - y * z * z) * P[3]);
}

double Scalar74(FPUContext*, double* P, std::uint32_t)
{
    const double x = P[0], y = P[1], z = P[2];
    return Clamp10(-((x * x + z * z) * y + (y - 1.0) * P[4]) * P[3]);
}

double Scalar75(FPUContext*, double* P, std::uint32_t)
{
    Revolve(P, 6, 7, 8);
    const double x = P[0], y = P[1];
    // Without the revolve option the zero curve is y = P[5] / (P[4]^2 + x^2), a bell: with both
    // parameters 1 its height is 1 at x = 0 and 0.5 at x = 1.
    return Clamp10(-(P[4] * P[4] * y + y * x * x - P[5]) * P[3]);
}

double Scalar76(FPUContext* context, double* P, std::uint32_t)
{
    // The scene's generator is used as it is, without the mask that Scalar78 puts on its
    // parameter.
    const int g = context->scenedata != nullptr ? context->scenedata->NoiseGenerator : kDefaultNoiseGenerator;
    return NoiseAt(Vector3d(P[0], P[1], P[2]), g);
}

double Scalar77(FPUContext* context, double* P, std::uint32_t function)
{
    // The private data carries no type of its own here, so the function entry must have been set
    // up with a pigment; the cast cannot detect anything else.
    const Pigment_Struct* pigment =
        static_cast<const Pigment_Struct*>(context->functionvm->GetFunction(function).privateData);
    if (pigment == nullptr || pigment->pattern == nullptr)
        return 0.0;
    Vector3d point;
    // The warps must be applied first, as the pattern is evaluated at the warped point. The point
    // in the frame is left unchanged.
    Warp_Point(point, Vector3d(P[0], P[1], P[2]), pigment->pattern->warps);
    return pigment->pattern->Evaluate(point, nullptr, nullptr, context->threaddata);
}

double Scalar78(FPUContext*, double* P, std::uint32_t)
{
    return NoiseAt(Vector3d(P[0], P[1], P[2]), Int(P[3]) & 3);
}

// --------------------------------------------------------------------------
// Vector functions

void Vector0(FPUContext* context, double* frame, std::uint32_t function, std::uint32_t frameBase)
{
    // The frame begins with the results: slots 0 to 4 take the colour and the point follows in 5
    // to 7. Results go through SetLocal with frameBase, parameters are read through the frame
    // pointer. Without a pigment all five results are 0.
    const Pigment_Struct* pigment =
        static_cast<const Pigment_Struct*>(context->functionvm->GetFunction(function).privateData);
    qel_base::TransColour colour;
    if (pigment != nullptr)
        Compute_Pigment(colour, pigment, Vector3d(frame[5], frame[6], frame[7]), nullptr, nullptr, context->threaddata);
    for (int i = 0; i < 5; ++i)
        context->SetLocal(frameBase + i, pigment != nullptr ? double(colour[i]) : 0.0);
}

void Vector1(FPUContext* context, double* frame, std::uint32_t function, std::uint32_t frameBase)
{
    const Transform* transform = static_cast<const Transform*>(context->functionvm->GetFunction(function).privateData);
    if (transform == nullptr)
    {
        for (int i = 0; i < 3; ++i)
            context->SetLocal(frameBase + i, 0.0);
        return;
    }
    const TransformMatrix& m = transform->matrix;
    // The three results come first, so the point starts at slot 3. It is multiplied as a row
    // vector, with the translation in row 3 of the matrix.
    const double x = frame[3], y = frame[4], z = frame[5];
    for (int i = 0; i < 3; ++i)
        context->SetLocal(frameBase + i, x * m[0][i] + y * m[1][i] + z * m[2][i] + m[3][i]);
}

void Vector2(FPUContext* context, double* frame, std::uint32_t function, std::uint32_t frameBase)
{
    GenericSpline* spline = static_cast<GenericSpline*>(context->functionvm->GetFunction(function).privateData);
    if (spline == nullptr)
    {
        for (int i = 0; i < 3; ++i)
            context->SetLocal(frameBase + i, 0.0);
        return;
    }
    // The parameter follows the results, and their number is the spline's own, so its slot moves
    // with the dimension: a spline with 3 terms reads slot 3.
    const int dimension = spline->Terms();
    double values[kSplineValues] = {};
    spline->Evaluate(frame[dimension], values);
    // At least two slots are written, so a spline with one term overwrites slot 1, which held its
    // parameter. That is why Evaluate must run before the results are stored; values the spline
    // does not set stay 0.
    const int written = std::max(2, std::min(dimension, kSplineValues));
    for (int i = 0; i < written; ++i)
        context->SetLocal(frameBase + i, values[i]);
}

} // namespace

// The position in the table is the function's number, so entries must not be moved or removed;
// number 43 repeats Scalar13 to keep the later ones in place. The count beside each function
// includes x, y and z and must exceed the highest P index it reads: Scalar24 reads P[12] and has
// 13.
const InternalScalarEntry InternalScalarTable[kInternalScalarFunctions] = {
    {Scalar00, 8}, {Scalar01, 8},  {Scalar02, 8}, {Scalar03, 8},  {Scalar04, 5},  {Scalar05, 5},  {Scalar06, 8},
    {Scalar07, 7}, {Scalar08, 5},  {Scalar09, 4}, {Scalar10, 7},  {Scalar11, 4},  {Scalar12, 4},  {Scalar13, 4},
    {Scalar14, 4}, {Scalar15, 9},  {Scalar16, 9}, {Scalar17, 6},  {Scalar18, 4},  {Scalar19, 7},  {Scalar20, 6},
    {Scalar21, 9}, {Scalar22, 4},  {Scalar23, 4}, {Scalar24, 13}, {Scalar25, 10}, {Scalar26, 10}, {Scalar27, 4},
    {Scalar28, 4}, {Scalar29, 9},  {Scalar30, 4}, {Scalar31, 6},  {Scalar32, 7},  {Scalar33, 6},  {Scalar34, 9},
    {Scalar35, 4}, {Scalar36, 4},  {Scalar37, 7}, {Scalar38, 4},  {Scalar39, 9},  {Scalar40, 8},  {Scalar41, 4},
    {Scalar42, 4}, {Scalar13, 4},  {Scalar44, 7}, {Scalar45, 4},  {Scalar46, 6},  {Scalar47, 3},  {Scalar48, 4},
    {Scalar49, 4}, {Scalar50, 10}, {Scalar51, 8}, {Scalar52, 9},  {Scalar53, 4},  {Scalar54, 4},  {Scalar55, 4},
    {Scalar56, 6}, {Scalar57, 3},  {Scalar58, 9}, {Scalar59, 9},  {Scalar60, 7},  {Scalar61, 4},  {Scalar62, 8},
    {Scalar63, 7}, {Scalar64, 9},  {Scalar65, 4}, {Scalar66, 7},  {Scalar67, 10}, {Scalar68, 5},  {Scalar69, 3},
    {Scalar70, 5}, {Scalar71, 6},  {Scalar72, 4}, {Scalar73, 4},  {Scalar74, 5},  {Scalar75, 9},  {Scalar76, 3},
    {Scalar77, 3}, {Scalar78, 4},
};

// The counts are of parameters only, without the result slots before them in the frame: Vector0
// has 3 although its point ends at slot 7.
const InternalVectorEntry InternalVectorTable[kInternalVectorFunctions] = {
    {Vector0, 3},
    {Vector1, 3},
    {Vector2, 1},
};

} // namespace qel
