// Cell indices of the discrete tiling patterns.
//
// Cell numbers of outside points are formed with saturating conversions, so
// no coordinate (however large, infinite or NaN) makes an integer overflow;
// every result stays one of the pattern's entries.
#include "core/material/pattern_discrete.h"

#include <cmath>
#include <cstdint>

#include "base/safemath.h"
#include "core/material/blendmap.h"

namespace qel
{

namespace
{

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kHalfSqrt3 = 0.8660254037844386;

/// floor(v) as a 64-bit integer (saturated).
inline std::int64_t FloorToInt(double v)
{
    return qel_base::SaturatingCast<std::int64_t>(std::floor(v));
}

/// v − trunc(v), plus 1 when that is negative: a fraction in [0, 1).
inline double BrickFraction(double v)
{
    const double f = v - std::trunc(v);
    return (f < 0.0) ? f + 1.0 : f;
}

/// The non-negative remainder of a by m.
inline int PositiveModulo(std::int64_t a, int m)
{
    const int r = int(a % m);
    return (r < 0) ? r + m : r;
}

} // namespace

double CheckerPattern::Evaluate(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // The parity of the sum of the three cell numbers, taken bit by bit so
    // that saturated cell numbers cannot overflow the sum.
    const std::int64_t n =
        FloorToInt(point.x() + 1e-10) ^ FloorToInt(point.y() + 1e-10) ^ FloorToInt(point.z() + 1e-10);
    return double(n & 1);
}

ColourBlendMapPtr CheckerPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Checker);
}

double SquarePattern::Evaluate(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const bool xOdd = (FloorToInt(point.x()) & 1) != 0;
    const bool zOdd = (FloorToInt(point.z()) & 1) != 0;
    if (xOdd)
        return zOdd ? 2.0 : 3.0;
    return zOdd ? 1.0 : 0.0;
}

ColourBlendMapPtr SquarePattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Square);
}

double TriangularPattern::Evaluate(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // One period is three units along x and one double row along z.
    const double xp = point.x() - 3.0 * std::floor(point.x() / 3.0);
    double zp = point.z() - kSqrt3 * std::floor(point.z() / kSqrt3);

    // Rounding can put xp on (or, far from the origin, past) the period's
    // end; the column is taken modulo 3 and the fraction from the floor.
    const double column = std::floor(xp);
    const int i = PositiveModulo(qel_base::SaturatingCast<std::int64_t>(column), 3);
    const double f = xp - column;

    // The upper row is the lower one mirrored.
    const bool mirror = (zp >= kHalfSqrt3);
    if (mirror)
        zp = kSqrt3 - zp;

    // Which of the three triangles of the column's row: the upward one
    // (below both edges), or the downward ones to its left and right. At the
    // apex (f = 0.5, zp = √3/2) both edge tests fail; the apex takes the
    // value of the triangle on its left (d = 1), one of the six that meet
    // there.
    int d = 1;
    if (f != 0.0 && 1.0 - f != 0.0)
    {
        const int code = ((zp / (1.0 - f) < kSqrt3) ? 2 : 0) + ((zp / f < kSqrt3) ? 1 : 0);
        if (code == 1)
            d = 3;
        else if (code == 3)
            d = 0;
    }

    const int v = ((d & 1) != 0 ? 2 * i + d : d + 6 - 2 * i) % 6;
    return double(mirror ? 5 - v : v);
}

ColourBlendMapPtr TriangularPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Triangular);
}

double HexagonPattern::Evaluate(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // Values by row k for the columns of whole hexagon faces and for the two
    // sides of the slanted edges in columns 1 and 4.
    static const int kOuterColumns[6] = {0, 1, 1, 2, 2, 0};
    static const int kInnerColumns[6] = {2, 2, 0, 0, 1, 1};
    static const int kBelowEdge[6] = {0, 2, 1, 0, 2, 1};
    static const int kAboveEdge[6] = {2, 1, 0, 2, 1, 0};

    double a = 2.0 * std::fabs(point.x());
    double b = (point.z() >= 0.0) ? point.z() : 5.196152424 - std::fabs(point.z());
    b /= 0.866025404;

    a -= 6.0 * std::floor(a / 6.0);
    b -= 6.0 * std::floor(b / 6.0);

    const double fa = std::floor(a);
    const double fb = std::floor(b);
    const int i = PositiveModulo(qel_base::SaturatingCast<std::int64_t>(fa), 6);
    const int k = PositiveModulo(qel_base::SaturatingCast<std::int64_t>(fb), 6);

    int value;
    if (i == 0 || i == 5)
        value = kOuterColumns[k];
    else if (i == 2 || i == 3)
        value = kInnerColumns[k];
    else
    {
        double f = a - fa;
        const double g = b - fb;
        if (((i + k) & 1) != 0)
            f = 1.0 - f;
        if (f == 0.0)
            f = 0.0001;
        value = (g / f < 1.0) ? kBelowEdge[k] : kAboveEdge[k];
    }
    return double(value % 3);
}

ColourBlendMapPtr HexagonPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Hexagon);
}

double CubicPattern::Evaluate(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const double x = point.x();
    const double y = point.y();
    const double z = point.z();
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    const double az = std::fabs(z);

    if (x >= 0.0 && x >= ay && x >= az)
        return 0.0;
    if (y >= 0.0 && y >= ax && y >= az)
        return 1.0;
    if (z >= 0.0 && z >= ax && z >= ay)
        return 2.0;
    if (x < 0.0 && x <= -ay && x <= -az)
        return 3.0;
    if (y < 0.0 && y <= -ax && y <= -az)
        return 4.0;
    return 5.0;
}

ColourBlendMapPtr CubicPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Cubic);
}

double BrickPattern::Evaluate(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const double m = mortar;
    const double bx = (point.x() + m + 1e-10) / brickSize.x();
    const double by = (point.y() + m + 1e-10) / brickSize.y();
    const double bz = (point.z() + m + 1e-10) / brickSize.z();
    const double mx = m / brickSize.x();
    const double my = m / brickSize.y();
    const double mz = m / brickSize.z();

    // Horizontal joints, then the vertical joints of the row, shifted by
    // half a brick in every second row (in x on one row, in z on the next).
    if (BrickFraction(by) <= my)
        return 0.0;
    const double half = BrickFraction(by * 0.5);
    if (BrickFraction(bx) <= mx && half <= 0.5)
        return 0.0;
    if (BrickFraction(bx + 0.5) <= mx && half > 0.5)
        return 0.0;
    if (BrickFraction(bz) <= mz && half > 0.5)
        return 0.0;
    if (BrickFraction(bz + 0.5) <= mz && half <= 0.5)
        return 0.0;
    return 1.0;
}

ColourBlendMapPtr BrickPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Brick);
}

} // namespace qel
