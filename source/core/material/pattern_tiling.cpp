// The rules of the 27 tilings. Each folds the point into one repeat of its
// tiling (or, for the Penrose tilings, follows it down a fixed number of
// subdivision steps from a large initial tile) and measures the distance to
// the edges of the tile it lands in. The constants are the doubles the
// tilings are defined with and are kept exactly as written.
#include "core/material/pattern_tiling.h"

#include <algorithm>
#include <cmath>

#include "base/safemath.h"

namespace qel
{

namespace
{

// Height of two rows of triangles with side 1; kH3 is the height of one row and kTwoSqrt3 that of
// four. Tilings built on a 60° grid with edges of length 1 take their repeats and edge lines from
// these.
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kH3 = 0.8660254037844386;
constexpr double kTwoSqrt3 = 3.4641016151377544;

/// t − p·⌊t/p⌋.
inline double Mod(double t, double p)
{
    // For p > 0 the remainder is not negative even for negative t, so the tilings run on unbroken
    // through the origin: Mod(-1, 4) is 3. Rounding can give p itself for a tiny negative t, so
    // callers must accept the closed range [0, p].
    return t - p * std::floor(t / p);
}

/// 2·(max(|t|, 0.5) − 0.5): 0 up to |t| = 0.5, 1 at |t| = 1.
inline double Wf(double t)
{
    // Meant for the long side of a stone 2 wide, with t measured from its middle. Only the last
    // half unit at each end counts, so the border there is as wide as on the short side: Wf(0.8)
    // is 0.6.
    return 2.0 * (std::max(std::fabs(t), 0.5) - 0.5);
}

inline double Clamp(double v, double lo, double hi)
{
    // Both comparisons fail for a NaN v, so NaN passes through and is not pulled into the range.
    return std::min(std::max(v, lo), hi);
}

/// trunc(v) as a cell index of a repeat n cells wide. A folded coordinate
/// can land on the repeat's far end by rounding (or be NaN); such values
/// count in the last (or first) cell instead of outside the repeat.
inline int CellIndex(double v, int n)
{
    // The range tests come before the cast because converting an out-of-range or NaN double to int
    // is undefined. NaN fails both tests and ends at 0.
    if (v >= double(n))
        return n - 1;
    if (v >= 0.0)
        return int(v);
    return 0;
}

// --------------------------------------------------------------------------
// Types 1 to 12

double Squares(double x, double z)
{
    // Each coordinate becomes its distance from the cell centre, doubled, and the larger one wins,
    // which gives square contours. For x = 2.2 the term is |0.2 - 0.5| · 2 = 0.6.
    const double a = std::fabs(x);
    const double c = std::fabs(z);
    return std::max(std::fabs(a - std::floor(a) - 0.5) * 2.0, std::fabs(c - std::floor(c) - 0.5) * 2.0);
}

// Hexagons with side 1 in a repeat of 3 by √3 that holds two columns. The folds bring every point
// to the hexagon centred at d = 1, a = kH3, where both edge terms are 0; the point (0.5, kH3)
// gives exactly that.
double Hexagons(double x, double z)
{
    double a = Mod(z, kSqrt3);
    if (a > kH3)
        a = kSqrt3 - a;
    double d = Mod(x + 0.5, 3.0);
    if (d > 1.5)
    {
        // The second column is offset by half a hexagon's height, so moving it onto the first also
        // reverses a.
        d -= 1.5;
        a = kH3 - a;
    }
    if (d * kSqrt3 + a < kH3)
    {
        // The point lies beyond the slanting side from (0.5, 0) to (0, kH3), in the neighbouring
        // hexagon. A half turn about the middle of that side carries it into the hexagon measured
        // below.
        d = 0.5 - d;
        a = kH3 - a;
    }
    const double e = 1.0 - a / kH3;
    const double f = 1.0 - ((d > 1.0 ? 2.0 - d : d) * kSqrt3 + a - kH3) / kSqrt3;
    return Clamp(std::max(e, f), 0.0, 1.0);
}

// Triangles with side 1. Those of one orientation take the values 0 to 0.5, the others 0.5 to 1,
// and flip records which one the point is in. Mirroring a row or crossing a slanting side changes
// the orientation, so each of these steps toggles flip.
double Triangles(double x, double z)
{
    double a = Mod(z, kSqrt3);
    bool flip = false;
    if (a > kH3)
    {
        flip = true;
        a = kSqrt3 - a;
    }
    double b = x - std::floor(x);
    if (b > 0.5)
        b = 1.0 - b;
    double d = kH3 - a;
    // b = 0 is the limit of the a/b test: the point is in the triangle of
    // the other orientation, as just beside it.
    if (b == 0.0 || a / b > kSqrt3)
    {
        flip = !flip;
        b = 0.5 - b;
    }
    else
        d = a;
    // Both terms are 1 minus 2√3 times the distance to a side. The centre is 1/(2√3), about 0.289,
    // from each side, so the value reaches the bottom of its band exactly there.
    const double e = 1.0 - 2.0 * kSqrt3 * d;
    const double f = 1.0 - (kSqrt3 * b - d) * kSqrt3;
    return 0.5 * (flip ? 1.0 : 0.0) + 0.5 * std::max(e, f);
}

/// Steps 3 to 6 of the one-orientation rhombus, shared with type 5.
double RhombusValue(double b, double a)
{
    // Expects a in [0, kH3] and b in [0, 1.5], for a rhombus with corners (0, 0), (1, 0), (1.5,
    // kH3) and (0.5, kH3). A half turn about its centre (0.75, kH3 / 2) leaves only the lower
    // half, so only the base and one slanting side need measuring.
    if (2.0 * a > kH3)
    {
        b = 1.5 - b;
        a = kH3 - a;
    }
    if (b > 0.75)
        b -= 1.0;
    if (b != 0.0 && a / b > kSqrt3)
    {
        // Left of the slanting side is the next rhombus; a half turn about the middle of that side
        // moves the point into this one. For b = 0 the step can be skipped, since the absolute
        // value below gives the same distance from either side of the line.
        b = 0.5 - b;
        a = kH3 - a;
    }
    return std::max(1.0 - 4.0 * kSqrt3 * a / 3.0, 1.0 - std::fabs(kSqrt3 * b - a) * 2.0 * kSqrt3 / 3.0);
}

// Each row of rhombi is shifted by half a unit against the one below. The second row is moved down
// onto the first by adding 0.5 to b, which may then reach 1.5, the upper limit RhombusValue
// accepts.
double Rhombi(double x, double z)
{
    double a = Mod(z, kSqrt3);
    double b = x - std::floor(x);
    if (a > kH3)
    {
        b += 0.5;
        a -= kH3;
    }
    return RhombusValue(b, a);
}

// The hexagon grid of Hexagons, with each hexagon split into three rhombi. The folds bring the
// point to one rhombus shape for RhombusValue, while l keeps the orientation, 0, 1 or 2, and so
// selects one of three bands a third wide.
double RhombiThreeWays(double x, double z)
{
    double e = Mod(x + 0.5, 3.0);
    const double a = Mod(z, kSqrt3);
    double f, g;
    if (a <= kH3)
    {
        f = 0.0;
        g = a;
    }
    else
    {
        f = 2.0;
        g = kSqrt3 - a;
    }
    if (e > 1.5)
    {
        // Moving the second column onto the first turns the cell upside down, so the two flat
        // orientations 0 and 2 change places along with the coordinate.
        f = 2.0 - f;
        e -= 1.5;
        g = kH3 - g;
    }
    double hh = (e < 0.5 ? 1.0 - e : e) - 0.5;
    double l;
    if (hh == 0.0 || g / hh > kSqrt3)
    {
        l = 1.0;
        const double g0 = g;
        // Turns the point by 60° about the corner at the origin, so the steep rhombus lies like
        // the flat ones. g0 keeps the old coordinate because both new ones depend on it.
        g = 0.5 * g0 - kH3 * hh;
        hh = kH3 * g0 + 0.5 * hh;
    }
    else
        l = (e < 0.5) ? 2.0 - f : f;
    const double m = RhombusValue(hh, g);
    return Clamp(m / 3.0 + l / 3.0, 0.0, 1.0);
}

// A brick 2 long and 1 wide, in the lower half of the value range. u is measured from the middle
// of the long side, w from one long edge, so callers subtract the brick's centre in x but its
// lower edge in z.
inline double HorizontalBrick(double u, double w)
{
    return 0.5 * std::max(std::fabs(2.0 * w - 1.0), Wf(u));
}

// The upright counterpart, in the upper half of the range: here u runs from an edge and w from the
// middle.
inline double VerticalBrick(double u, double w)
{
    return 0.5 + 0.5 * std::max(std::fabs(2.0 * u - 1.0), Wf(w));
}

// A 4 × 4 repeat of eight bricks, each covering two unit cells numbered x + 4z. Each row shifts
// its horizontal brick one cell to the right. A brick cut by the end of the repeat needs two cases
// with centres 4 apart: cell 8 measures from x = 0, cell 11 from x = 4.
double Herringbone(double x, double z)
{
    const double a = Mod(x, 4.0);
    const double c = Mod(z, 4.0);
    switch (CellIndex(a, 4) + 4 * CellIndex(c, 4))
    {
    case 1:
    case 2:
        return HorizontalBrick(a - 2.0, c);
    case 6:
    case 7:
        return HorizontalBrick(a - 3.0, c - 1.0);
    case 8:
        return HorizontalBrick(a, c - 2.0);
    case 11:
        return HorizontalBrick(a - 4.0, c - 2.0);
    case 12:
    case 13:
        return HorizontalBrick(a - 1.0, c - 3.0);
    case 0:
    case 4:
        return VerticalBrick(a, c - 1.0);
    case 3:
        return VerticalBrick(a - 3.0, c);
    case 5:
    case 9:
        return VerticalBrick(a - 1.0, c - 2.0);
    case 10:
    case 14:
        return VerticalBrick(a - 2.0, c - 3.0);
    default: // 15
        return VerticalBrick(a - 3.0, c - 4.0);
    }
}

// The repeat is 1 + √2 wide, the width of an octagon with side 1. a and c are distances from its
// middle, where a tilted square sits; the octagon is centred on the repeat's corners.
double OctagonsAndSquares(double x, double z)
{
    const double q = 2.414213562373095;
    const double a = std::fabs(Mod(z, q) - 1.2071067811865475);
    const double c = std::fabs(Mod(x, q) - 1.2071067811865475);
    const double lo = std::min(a, c);
    const double s = std::max(a, c) + lo;
    if (s < 0.7071067811865476)
        return s / 1.4142135623730951;
    // The octagon's value falls from 1 at the border to a plateau half a unit inside. The plateau
    // is a hair above 0.5, the square's highest value, which keeps the two bands apart.
    return std::max(std::max(1.0 - lo, (2.121320343559643 - s) / 1.4142135623730951), 0.500000000001);
}

// A row of unit squares 1 high alternates with a row of triangles kH3 high. The pattern recurs
// after one such pair shifted by half a unit, so the upper half of the repeat is moved down with
// that shift.
double SquaresAndTriangleRows(double x, double z)
{
    const double cx = std::floor(x);
    double a = Mod(z, 3.732050807568877);
    double d;
    if (a <= 1.8660254037844386)
        d = x - cx;
    else
    {
        d = (x - cx > 0.5) ? x - cx - 0.5 : x - cx + 0.5;
        a -= 1.8660254037844386;
    }
    if (d > 0.5)
        d = 1.0 - d;
    // Puts the boundary between the rows at a = 0: squares lie below it, triangles above. For the
    // squares, e is 0 on the nearer horizontal edge and -0.5 half way up.
    a -= 1.0;
    const double e = (a < -0.5) ? -1.0 - a : a;

    if (a > 0.0)
    {
        double f = kH3 - a;
        bool up;
        if (d == 0.0)
        {
            up = true;
            d = 0.5;
        }
        else if (a / d > kSqrt3)
        {
            up = true;
            d = 0.5 - d;
        }
        else
        {
            up = false;
            f = a;
        }
        return ((up ? 1.0 : 0.0) + std::max(1.0 - 2.0 * kSqrt3 * f, 1.0 - (kSqrt3 * d - f) * kSqrt3)) / 3.0;
    }
    // The cap of 3 gives the square a flat middle from about 0.289 inside. For x = 0.5, z = 0.5
    // both terms reach 3 and the result is 2.0000001 / 3, just above the triangles' bands.
    const double f = std::min(3.0, std::fabs(d) * kTwoSqrt3 + 2.0);
    const double g = std::min(3.0, std::fabs(e) * kTwoSqrt3 + 2.0);
    return (5.0000001 - std::min(f, g)) / 3.0;
}

// Hexagons with side 1 touching at their corners, with triangles in the gaps. Alternate rows are
// shifted by one unit, half the repeat in x. f ≥ kH3 means the point is inside the hexagon's
// slanting sides; the rest belongs to a triangle pointing up or down, depending on the half of the
// row.
double HexagonsAndTriangles(double x, double z)
{
    double d = Mod(x + 0.5, 2.0);
    double a = Mod(z, kTwoSqrt3);
    if (a > kSqrt3)
    {
        d = (d < 1.0) ? d + 1.0 : d - 1.0;
        a -= kSqrt3;
    }
    const double e = (a > kH3) ? kSqrt3 - a : a;
    const double f = (d > 1.0 ? 2.0 - d : d) * kSqrt3 + e;
    const double g = f - kH3;
    const double hh = std::min(kSqrt3 * g + 2.0, 2.0 * kSqrt3 * e + 2.0);
    if (f >= kH3)
        return (5.0 - hh >= 2.0000001) ? (5.0 - hh) / 3.0 : 0.6666667;
    return ((a > kH3 ? 1.0 : 0.0) + std::max(kSqrt3 * g + 1.0, 1.0 - 2.0 * kSqrt3 * e)) / 3.0;
}

// Rows of unit squares, each second row shifted by half a square. Only x needs the shift; z merely
// drops back into its own row.
double ShiftedSquares(double x, double z)
{
    const double a = Mod(z, 2.0);
    const double c = (a > 1.0) ? x + 0.5 : x;
    return std::max(std::fabs(c - std::floor(c) - 0.5) * 2.0, std::fabs((a > 1.0 ? a - 1.0 : a) - 0.5) * 2.0);
}

/// The 3 × 3 repeat of types 11 and 12 at (b, d) in [0, 3].
double FramedSquare(double b, double d)
{
    // A centre square with four 2 × 1 rectangles placed around it like a pinwheel. f is the band:
    // 0 square, 1 horizontal, 2 vertical. m is already scaled to 0 to 1 but l only to 0.5, hence 2
    // · l at the end. At (1.5, 1) the lower rectangle gives (1 + 1) / 3.
    double f, m, l;
    switch (CellIndex(b, 3) + 3 * CellIndex(d, 3))
    {
    case 4: // the square
        f = 0.0;
        m = std::fabs(2.0 * b - 3.0);
        l = std::fabs(d - 1.5);
        break;
    case 1:
    case 2: // horizontal rectangles
        f = 1.0;
        m = Wf(b - 2.0);
        l = std::fabs(d - 0.5);
        break;
    case 6:
    case 7:
        f = 1.0;
        m = Wf(b - 1.0);
        l = std::fabs(d - 2.5);
        break;
    case 5:
    case 8: // vertical rectangles
        f = 2.0;
        m = std::fabs(2.0 * (b - 2.0) - 1.0);
        l = std::max(std::fabs(d - 2.0), 0.5) - 0.5;
        break;
    default: // 0, 3
        f = 2.0;
        m = std::fabs(2.0 * b - 1.0);
        l = std::max(std::fabs(d - 1.0), 0.5) - 0.5;
        break;
    }
    return (std::max(m, 2.0 * l) + f) / 3.0;
}

double FramedSquares(double x, double z)
{
    return FramedSquare(Mod(x, 3.0), Mod(z, 3.0));
}

double FramedSquaresMirrored(double x, double z)
{
    // On the lines where x or z is a multiple of 6 the folded coordinate is
    // 3, the outer edge of the 3 × 3 block: it is evaluated in the block's
    // last row or column, which gives the edge value of the tile there.
    return FramedSquare(std::fabs(Mod(x, 6.0) - 3.0), std::fabs(Mod(z, 6.0) - 3.0));
}

// --------------------------------------------------------------------------
// Types 13 to 24

constexpr double kSqrt2 = 1.4142135623730951;

// Works in coordinates scaled by √2. A square of half-width 1 sits in the middle of each 4 × 4
// repeat, and the frame around it is cut along its diagonals into four trapezoids. splitBySide
// gives each of the four its own band; otherwise opposite ones share one.
double SquaresAndTrapezoids(double x, double z, bool splitBySide)
{
    const double a = Mod(x * kSqrt2, 4.0) - 2.0;
    const double c = Mod(z * kSqrt2, 4.0) - 2.0;
    const double e = std::fabs(a);
    const double f = std::fabs(c);
    const int cell = CellIndex(e, 2) + 2 * CellIndex(f, 2);

    if (!splitBySide)
    {
        // The bands are thirds here: the square lowest, the trapezoids above and below it next,
        // those at its left and right highest.
        if (cell == 0)
            return std::max(2.0 * std::max(e - 0.5, 0.0), 2.0 * std::max(f - 0.5, 0.0)) / 3.0;
        const double ret = (std::fabs(1.5 - e) * 2.0 + 2.0) / 3.0;
        // Twice the distance to the diagonal e = f, the slanting side of the trapezoids, in the
        // same scale as the distances to their parallel sides. With f at most 0.5 in cell 1 a
        // parallel side is always nearer, so the diagonal is left out there.
        const double dg = std::fabs(e - f) * kSqrt2;
        if (cell == 1)
            return (f > 0.5 && (3.0 - dg) / 3.0 > ret) ? (3.0 - dg) / 3.0 : ret;
        const double fz = (std::fabs(1.5 - f) * 2.0 + 1.0) / 3.0;
        const double rz = (2.0 - dg) / 3.0;
        if (cell == 2)
            return (e <= 0.5 || fz >= rz) ? fz : rz;
        return (e > f) ? std::max(ret, (3.0 - dg) / 3.0) : std::max(fz, rz);
    }

    // With five bands the square moves to the top one, and the small excess over 4 keeps it clear
    // of the trapezoid band ending at 4 / 5.
    if (cell == 0)
        return (std::max(2.0 * std::max(e - 0.5, 0.0), 2.0 * std::max(f - 0.5, 0.0)) + 4.000001) / 5.0;
    double hx = std::fabs(1.5 - e) * 2.0;
    // The sign of a or c, lost in e and f, tells which of two opposite trapezoids holds the point:
    // bands 0 and 1 for right and left, 2 and 3 below.
    const double sx = (a < 0.0) ? 1.0 : 0.0;
    const double dl = 1.0 - std::fabs(e - f) * kSqrt2;
    if (cell == 1)
    {
        if (f > 0.5 && dl > hx)
            hx = dl;
        return (sx + hx) / 5.0;
    }
    double hz = std::fabs(1.5 - f) * 2.0;
    const double sz = (c < 0.0) ? 2.0 : 3.0;
    if (cell == 2)
    {
        if (e > 0.5 && dl > hz)
            hz = dl;
        return (sz + hz) / 5.0;
    }
    if (e > f)
        return (sx + (hx < dl ? dl : hx)) / 5.0;
    return (sz + (dl > hz ? dl : hz)) / 5.0;
}

inline double UnitSquare(double u, double w)
{
    return 0.5 * std::max(std::fabs(2.0 * u - 1.0), std::fabs(2.0 * w - 1.0));
}

// A square with side 2, measured from its centre. Its band starts just above 0.5, where the band
// of UnitSquare ends.
inline double LargeSquare(double u, double w)
{
    return 0.5 * std::max(Wf(u), Wf(w)) + 0.50000001;
}

// A 5 × 5 repeat with five unit squares and five squares with side 2, 5 + 20 = 25 cells in all.
// The unit squares step two cells right for each row up. Large squares crossing the end of the
// repeat appear twice with centres 5 apart, as in cells 1 and 21.
double TwoSizesOfSquares(double x, double z)
{
    const double a = Mod(x, 5.0);
    const double c = Mod(z, 5.0);
    switch (CellIndex(a, 5) + 5 * CellIndex(c, 5))
    {
    case 0:
        return UnitSquare(a, c);
    case 7:
        return UnitSquare(a - 2.0, c - 1.0);
    case 14:
        return UnitSquare(a - 4.0, c - 2.0);
    case 16:
        return UnitSquare(a - 1.0, c - 3.0);
    case 23:
        return UnitSquare(a - 3.0, c - 4.0);
    case 1:
    case 2:
        return LargeSquare(a - 2.0, c);
    case 5:
    case 6:
    case 10:
    case 11:
        return LargeSquare(a - 1.0, c - 2.0);
    case 12:
    case 13:
    case 17:
    case 18:
        return LargeSquare(a - 3.0, c - 3.0);
    case 15:
    case 20:
        return LargeSquare(a, c - 4.0);
    case 19:
    case 24:
        return LargeSquare(a - 5.0, c - 4.0);
    case 21:
    case 22:
        return LargeSquare(a - 2.0, c - 5.0);
    default: // 3, 4, 8, 9
        return LargeSquare(a - 4.0, c - 1.0);
    }
}

// Each hexagon is ringed by squares and triangles, all with side 1. Shifts, mirrorings and at most
// one turn bring the point near the hexagon centred at (1.8660254037844386, 1.3660254037844386).
// fx, fz and rot remember what was done, so that sixKinds can still tell the orientations apart.
double HexagonsSquaresTriangles(double x, double z, bool sixKinds)
{
    double e = Mod(x + 0.5, 4.732050807568877);
    double a = Mod(z, 5.464101615137754);
    bool fx = false, fz = false, rot = false;

    if (e > 2.3660254037844384)
    {
        a = (a < 2.732050807568877) ? a + 1.3660254037844386 : a - 1.3660254037844386;
        e -= 2.3660254037844384;
    }
    if (a > 2.732050807568877)
        a -= 2.732050807568877;
    if (a > 1.3660254037844386)
    {
        fx = true;
        a = 2.732050807568877 - a;
    }
    if (e > 1.8660254037844386)
    {
        fz = true;
        e = 3.732050807568877 - e;
    }
    // Points beyond the hexagon's slanting side are turned about its centre, so that the square on
    // that side lands on the one below the hexagon and a single set of edge tests serves both.
    if (e * kSqrt3 + a < 2.8660254037844384 && e < 1.3660254037844386)
    {
        // Turn by 60° about (1.8660254037844386, 1.3660254037844386).
        const double p = e - 1.8660254037844386;
        const double q = a - 1.3660254037844386;
        a = std::fabs(p * kH3 + q * 0.5 + 1.3660254037844386);
        e = p * 0.5 - q * kH3 + 1.8660254037844386;
        rot = true;
        if (e > 1.8660254037844386)
        {
            fz = !fz;
            fx = !fx;
            e = 3.732050807568877 - e;
        }
    }

    if (e * kSqrt3 + a >= 2.8660254037844384 && a >= 0.5)
    {
        // A hexagon.
        const double t = std::min((std::fabs(e - kH3) * kSqrt3 + std::fabs(a - 0.5)) * kSqrt3 - 1.5,
                                  std::fabs(a - 0.5) * 2.0 * kSqrt3);
        // t is 2√3 times the distance to the nearest side, and the value becomes flat once t
        // reaches 1. The hexagon has the top band, a sixth or a third wide.
        if (sixKinds)
            return std::max(6.0 - t, 5.000001) / 6.0;
        return (3.0 - t >= 2.0000001) ? (3.0 - t) / 3.0 : 0.6666667;
    }
    if (a >= 0.5)
        return 0.0; // the plateau in the middle of a square

    const double f = e - 1.3660254037844386;
    if (e > 1.3660254037844386)
    {
        // A square.
        const double g = std::max(std::max(0.0, (a - 0.5) * 2.0 * kSqrt3 + 1.0), std::max(0.0, 1.0 - 2.0 * kSqrt3 * f));
        // With six kinds the squares fill the three lowest bands: 0 if the point was not turned,
        // otherwise 1 or 2 depending on whether the two mirrorings agree.
        if (sixKinds)
            return (g + (rot ? double(fz != fx) + 1.000001 : 0.0)) / 6.0;
        return g / 3.0;
    }
    // A triangle.
    const double g = std::max(2.0 - std::fabs(f) * 2.0 * kSqrt3, (a * kSqrt3 + std::fabs(f)) * kSqrt3 + 0.5);
    // g runs from 1 at the triangle's centre to 2 at its border. Adding 2 or 3 therefore gives the
    // fourth or fifth sixth, between the squares and the hexagon.
    if (sixKinds)
        return (g + (fz != rot ? 2.0 : 3.0)) / 6.0;
    return g / 3.0;
}

inline double HorizontalPair(double u, double w)
{
    return 0.5 * std::max(std::fabs(2.0 * w - 1.0), Wf(u));
}

inline double VerticalPair(double u, double w)
{
    return 0.5 * (std::max(std::fabs(2.0 * u - 1.0), Wf(w)) + 1.0);
}

// Blocks of 2 × 2 cells alternate between two horizontal and two upright bricks. The 4 × 4 repeat
// cuts no brick, so every brick has one case and one centre.
double BasketWeave(double x, double z)
{
    const double a = Mod(x, 4.0);
    const double c = Mod(z, 4.0);
    switch (CellIndex(a, 4) + 4 * CellIndex(c, 4))
    {
    case 2:
    case 3:
        return HorizontalPair(a - 3.0, c);
    case 6:
    case 7:
        return HorizontalPair(a - 3.0, c - 1.0);
    case 8:
    case 9:
        return HorizontalPair(a - 1.0, c - 2.0);
    case 12:
    case 13:
        return HorizontalPair(a - 1.0, c - 3.0);
    case 0:
    case 4:
        return VerticalPair(a, c - 1.0);
    case 1:
    case 5:
        return VerticalPair(a - 1.0, c - 1.0);
    case 10:
    case 14:
        return VerticalPair(a - 2.0, c - 3.0);
    default: // 11, 15
        return VerticalPair(a - 3.0, c - 3.0);
    }
}

// Hexagons, each surrounded by a ring of triangles. A row is three triangle rows high and repeats
// every 7 units, and successive rows are shifted by half a unit; mirrored shifts them the other
// way, giving the mirror image.
double RingedHexagons(double x, double z, bool mirrored)
{
    const double rowHeight = 2.598076211353316;
    const double b = std::floor(z / rowHeight);
    // The row's shift: trunc(trunc(z / h3) / 3), one less below 0.
    std::int64_t n = qel_base::SaturatingCast<std::int64_t>(std::trunc(z / kH3)) / 3;
    if (z < 0.0)
        n -= 1;
    double c = Mod(mirrored ? x - double(n) * 0.5 + 7.0 : double(n) * 0.5 + x + 7.0, 7.0);
    double a = z - b * rowHeight;

    if (!mirrored)
    {
        // These three moves shift the point by whole steps of the hexagon lattice, so that the
        // hexagons of the row share one place. They depend on their order, since each test sees
        // the coordinates the previous one may have changed.
        if (c > 4.5 && a > kSqrt3)
        {
            c -= 4.5;
            a -= kH3;
        }
        if (c > 5.0 && a < kH3)
        {
            c -= 5.0;
            a += kSqrt3;
        }
        if (c > 2.5 && a < kSqrt3)
        {
            c -= 2.5;
            a += kH3;
        }
    }
    else
    {
        if (c > 2.0 && a < kH3)
        {
            c -= 2.0;
            a += kSqrt3;
        }
        if (c > 4.5 && a < kSqrt3)
        {
            c -= 4.5;
            a += kH3;
        }
        if (c > 2.5 && a > kSqrt3)
        {
            c -= 2.5;
            a -= kH3;
        }
    }

    const double k = std::trunc(a / kH3);
    bool up = false;
    // The third triangle row is the upper half of the hexagon centred at (1, √3). It is mirrored
    // onto the lower half, which reverses the triangles' orientation, so up is set.
    if (k == 2.0)
    {
        up = true;
        a = kTwoSqrt3 - a;
    }

    if (k != 0.0 && c <= 2.0 && c * kSqrt3 + a >= kSqrt3 && c * kSqrt3 - a <= kSqrt3)
    {
        const double p = a - kH3;
        const double t = std::min(2.0 * kSqrt3 * p + 2.0, ((c > 1.0 ? 2.0 - c : c) * kSqrt3 + p - kH3) * kSqrt3 + 2.0);
        return std::max(5.0 - t, 2.000001) / 3.0;
    }

    // Outside the hexagon only unit triangles remain, so the point is folded and measured as in
    // Triangles, here with bands a third wide.
    c -= std::floor(c);
    a = Mod(a, kSqrt3);
    if (a > kH3)
    {
        up = !up;
        a = kSqrt3 - a;
    }
    if (c > 0.5)
        c = 1.0 - c;
    bool s;
    double d;
    if (c == 0.0)
    {
        c = 0.5;
        s = !up;
        d = kH3 - a;
    }
    else if (a / c > kSqrt3)
    {
        c = 0.5 - c;
        s = !up;
        d = kH3 - a;
    }
    else
    {
        s = up;
        d = a;
    }
    return ((s ? 1.0 : 0.0) + std::max(1.0 - 2.0 * kSqrt3 * d, 1.0 - (c * kSqrt3 - d) * kSqrt3)) / 3.0;
}

// The mirror lines split the repeat into quarters with side hq. Two perpendicular lines through a
// quarter's centre cut it into four equal pieces, which quarter or half turns bring onto one. f
// numbers the triangle's orientation, 0 to 3, and fa later separates the two kinds of square.
double SquaresAndTriangles(double x, double z)
{
    const double q = 2.732050807568877;
    const double hq = 1.3660254037844386;
    double a = Mod(z, q);
    bool fa = false;
    if (a > hq)
    {
        fa = true;
        a = q - a;
    }
    double b = Mod(x, q);
    bool fb = false;
    if (b > hq)
    {
        fb = true;
        fa = !fa;
        b = q - b;
    }
    const double d = a * 1.4641016151377544 / q + 2.0 * b;
    const double e = 2.0 * kSqrt3 * a - b * 2.5358983848622456 / q;
    const bool bigD = d > kSqrt3;
    const bool bigE = e > kSqrt3;

    double f;
    if (!bigD && !bigE)
        f = fb ? 2.0 : 0.0;
    else if (bigD && !bigE)
    {
        f = fb ? (fa ? 3.0 : 1.0) : (fa ? 1.0 : 3.0);
        const double a0 = a;
        a = hq - b;
        b = a0;
    }
    else if (bigE && !bigD)
    {
        f = fb ? (fa ? 1.0 : 3.0) : (fa ? 3.0 : 1.0);
        const double a0 = a;
        a = b;
        b = hq - a0;
    }
    else
    {
        f = fb ? 0.0 : 2.0;
        a = hq - a;
        b = hq - b;
    }
    // On the triangle's base hh becomes -√3 and the minimum below 0, so the result is exactly the
    // top of the triangle's band, (f + 1) / 6.
    if (b == 0.0)
    {
        a = 0.0;
        b = 0.0;
    }
    const double hh = 2.0 * kSqrt3 * a - kSqrt3 + 2.0 * b;

    // hh is four times the signed distance to the side shared by triangle and square: negative in
    // the triangle, positive in the square. The factor √3 / 2 turns it into 2√3 times the
    // distance, the scale used for the base.
    if (hh < 0.0)
        return (f + 1.0 - std::min(2.0 * kSqrt3 * b, -0.8660254037844387 * hh)) / 6.0;
    const double t = std::min(0.8660254037844387 * hh, 1.0);
    if (fa)
        return std::min(std::max((6.0 - t) / 6.0, 0.8333335000000001), 1.0);
    return std::max(std::min((5.0 - t) / 6.0, 0.8333333333333334), 0.6666668333333333);
}

// Large twelve-sided tiles with triangles in the gaps. After the shift by half a repeat,
// mirrorings reduce the point to a small wedge holding one triangle corner.
double DodecagonsAndTriangles(double x, double z)
{
    double a = Mod(z, 6.464101615137754);
    double b = Mod(x, 3.732050807568877);
    if (a > 3.232050807568877)
    {
        a -= 3.232050807568877;
        b = (b < 1.8660254037844386) ? b + 1.8660254037844386 : b - 1.8660254037844386;
    }
    // Keeps the height before mirroring; it is needed at the end because the two triangle
    // orientations look the same once folded.
    const double a1 = a;
    if (b > 1.8660254037844386)
        b = 3.732050807568877 - b;
    double d = (a > 1.8660254037844386) ? 3.732050807568877 - a : a;
    double e = b - kH3 - 0.5 + d * kSqrt3;
    if (e < 0.0)
    {
        // Mirrors the point across the line e = 0. The mirrored point has the opposite e, so
        // flipping the sign saves computing it again. b0 is kept because both new coordinates need
        // the old b.
        e = -e;
        const double b0 = b;
        b = b0 * 0.5 + 0.6830127018922193 - d * kH3;
        d = 1.1830127018922192 - b0 * kH3 - d * 0.5;
    }
    const double f = (d - kH3 - 0.5 + b * kSqrt3) * kSqrt3;
    if (f < 0.0)
        return ((a1 > 1.8660254037844386 ? 2.0 : 1.0) + std::max(f, -1.0)) / 3.0;
    return (3.0000001 - std::min(std::min(std::min(3.0 * d, kSqrt3 * e), std::min(f, 3.0 * b)), 1.0)) / 3.0;
}

// Dodecagons, hexagons and squares with side 1. After folding, each of d to g and l to o is twice
// the signed distance to one edge line, and their signs decide the tile. The tests build on each
// other: the final return is a square only because everything before it has been ruled out.
double DodecagonsHexagonsSquares(double x, double z, bool fiveKinds)
{
    double a = Mod(z, 8.196152422706632);
    double b = Mod(x, 4.732050807568877);
    if (a > 4.098076211353316)
    {
        b = (b < 2.3660254037844384) ? b + 2.3660254037844384 : b - 2.3660254037844384;
        a -= 4.098076211353316;
    }
    // The coordinates before mirroring show which way a tilted square leans, which the folded ones
    // no longer do.
    const double a0 = a;
    const double b0 = b;
    b = (b > 2.3660254037844384) ? 4.732050807568877 - b : b;
    a = (a > 2.732050807568877) ? 5.464101615137754 - a : a;
    if (b - kH3 - 1.5 + a * kSqrt3 < 0.0)
    {
        const double b1 = b;
        b = b1 * 0.5 + 1.1830127018922192 - a * kH3;
        a = 2.049038105676658 - b1 * kH3 - a * 0.5;
    }
    const double d = b - kH3 - 2.5 + a * kSqrt3;
    const double e = 2.0 * (b - 0.5);
    const double bb = b * kSqrt3;
    const double f = 2.0 * a - kSqrt3;
    const double g = a - 2.598076211353316 - 0.5 + bb;
    const double kinds = fiveKinds ? 5.0 : 3.0;

    if (d >= 0.0 && f >= 0.0 && g >= 0.0 && e >= 0.0)
    {
        const double t = std::min(std::min(std::min(d, f), std::min(g, e)), 1.0);
        return fiveKinds ? (5.000001 - t) / 5.0 : (3.000001 - t) / 3.0;
    }
    const double l = 2.0 * a - kTwoSqrt3 - 1.0;
    if (l >= 0.0)
        return (2.0 - std::min(l, -e)) / kinds;
    const double m = bb - a - kH3 + 0.5;
    const double o = m - 2.0;
    if (m < 0.0)
        return (1.0 - std::min(std::min(-g, -m), std::min(-l, 1.0))) / kinds;
    if (o >= 0.0)
        return (1.0 - std::min(std::min(o, -f), 1.0)) / kinds;
    // With five kinds the tilted squares use the third or fourth band, depending on whether
    // exactly one of the two mirrorings took place. With three kinds they share the second band
    // with the upright squares.
    const double u = fiveKinds ? 3.0 + double((b0 > 2.3660254037844384) != (a0 > 2.732050807568877)) : 2.0;
    return (u - std::min(std::min(m, -d), -o)) / kinds;
}

// --------------------------------------------------------------------------
// Types 25 to 27: Penrose tilings

constexpr double kPhi = 1.618033988749895;
// 1/φ. The constants below are cosines, sines and tangents of the angles in their names in
// degrees; for example kC36 is φ / 2.
constexpr double kInvPhi = 0.6180339887498949;
constexpr double kC36 = 0.8090169943749475;
constexpr double kC72 = 0.30901699437494745;
constexpr double kS36 = 0.5877852522924731;
constexpr double kS72 = 0.9510565162951535;
constexpr double kT36 = 0.7265425280053609;
constexpr double kT54 = 1.3763819204711736;
constexpr double kT18 = 0.32491969623290634;
// Distance from the centre of a regular pentagon with side 1 to its sides, tan(54°) / 2.
constexpr double kAp = 0.6881909602355868;
// Slope of the border for the pentagon tiling. The 6 stands for its six bands: the value falls by
// a whole band, 1/6, within about 0.29 of an edge.
const double kPenroseK = 5.55 * 0.6180339887498949 / 6.0;

/// No finite double needs more subdivision levels than this (its logarithm
/// is below 710); infinite coordinates are held to it.
constexpr std::int64_t kMaxPenroseLevels = 400;

/// Turns (a, b) by a multiple of 72° into the sector within 36° of +x, then
/// mirrors it to b ≥ 0.
inline void Fold(double& a, double& b)
{
    // The radius turns the angle tests into comparisons of a: below r · cos 36° the point is more
    // than 36° off the axis, below -r · cos 72° more than 108°, and it is turned back by 72° or
    // 144°. (0, 1) becomes about (0.951, 0.309), 18° off the axis.
    const double r = std::sqrt(a * a + b * b);
    b = std::fabs(b);
    if (a < r * kC36)
    {
        double s, c;
        if (a < -r * kC72)
        {
            s = kS36;
            c = -kC36;
        }
        else
        {
            s = kS72;
            c = kC72;
        }
        const double a0 = a;
        a = s * b + c * a0;
        b = std::fabs(c * b - s * a0);
    }
}

/// x^e by repeated squaring, e ≥ 0.
inline double IntPower(double x, std::int64_t e)
{
    double result = 1.0;
    while (e > 0)
    {
        // x holds the base raised to the power of two of the current bit, so only set bits are
        // multiplied in: for e = 5 these are x and x^4.
        if ((e & 1) != 0)
            result *= x;
        x *= x;
        e >>= 1;
    }
    return result;
}

/// The number of subdivision levels for a tile size ratio of `base` per
/// level: ceil(logValue / ln(base)), at least 0.
inline std::int64_t Levels(double logValue, double base, std::int64_t& signedLevels)
{
    // The unclamped count is handed back too, because PenroseTwoTiles decides by its sign and
    // parity. A log value of ln 10 with base 2.618 gives ceil(2.39) = 3.
    signedLevels = qel_base::SaturatingCast<std::int64_t>(std::ceil(logValue / std::log(base)));
    return std::min(std::max(signedLevels, std::int64_t(0)), kMaxPenroseLevels);
}

/// Where the pentagon tiling's walk down the subdivision levels stands: the
/// point in the current tile's frame, the tile kind and its mirror flag.
struct PentagonWalk
{
    // The order is also that of the value bands, from Pentagon1 in the lowest sixth to Diamond in
    // the highest. The flag f is read only in the states Pentagon2, Pentagon3, Boat and Diamond;
    // steps into them set it or pass it on deliberately.
    enum State
    {
        Pentagon1,
        Pentagon2,
        Pentagon3,
        Star,
        Boat,
        Diamond
    };
    double a;
    double b;
    State state;
    bool f;
};

/// The value of the tile the walk ends in, one band per tile kind.
inline double PentagonTileValue(const PentagonWalk& w)
{
    // Each tile compares the point with one or two edge lines and clamps to its own sixth, about
    // 1e-6 short of the neighbouring bands. Needs b ≥ 0, and for Pentagon1 a folded point, as
    // PenrosePentagons provides.
    const double a = w.a;
    const double b = w.b;
    switch (w.state)
    {
    case PentagonWalk::Pentagon1:
        return Clamp(0.16666666666666666 - std::fabs(a - kAp) * kPenroseK, 0.0, 0.16666566666666666);
    case PentagonWalk::Pentagon2:
    {
        // Only Pentagon1 is folded by the loop, because this tile's subdivision lacks the fivefold
        // symmetry. v is therefore the coordinate Fold would give for a, leaving the frame as it
        // is.
        const double r = std::sqrt(a * a + b * b);
        const double v = (a >= r * kC36) ? a : (a >= -r * kC72 ? kC72 * a + kS72 * b : -kC36 * a + kS36 * b);
        return Clamp(0.3333333333333333 - std::fabs(v - kAp) * kPenroseK, 0.16666766666666666, 0.33333233333333334);
    }
    case PentagonWalk::Pentagon3:
    {
        const double r = std::sqrt(a * a + b * b);
        const double v = (a >= r * kC36) ? a : (a >= -r * kC72 ? kS72 * b + kC72 * a : kS36 * b - kC36 * a);
        return Clamp(0.5 - std::fabs(v - kAp) * kPenroseK, 0.3333343333333333, 0.499999);
    }
    case PentagonWalk::Star:
        return Clamp(0.6666666666666666 - std::fabs((a - kT54) * kC72 + b * kS72) * kPenroseK, 0.500001,
                     0.6666656666666666);
    case PentagonWalk::Boat:
    {
        // m / 6 is the distance times kPenroseK. The boat's other edges are measured on the
        // reversed and folded point; the nearer edge gives the value.
        const double m = std::fabs(a - 0.1624598481164532) * 5.55 * kInvPhi;
        double p = -a;
        double q = b;
        Fold(p, q);
        const double hh =
            std::max(0.8333333333333334 - std::fabs((p - kT54) * kC72 + q * kS72) * kPenroseK, 0.6666676666666667);
        return std::min(std::max(0.8333333333333334 - m / 6.0, hh), 0.8333323333333333);
    }
    case PentagonWalk::Diamond:
        break;
    }
    // The diamond.
    return Clamp(1.0 - std::fabs((a + 0.5257311121191336) * kC72 - b * kS72) * kPenroseK, 0.8333343333333334, 0.999999);
}

/// One subdivision step from each tile kind into the sub-tile holding the
/// point, with that sub-tile's frame.
inline void StepPentagon1(PentagonWalk& w)
{
    // A step tests which sub-tile holds the point, moves the origin to that sub-tile and scales by
    // φ, so sub-tiles are again measured in the same units. Here only another pentagon or a star
    // can follow.
    const double e = w.a - kAp;
    if (w.b < e * kT54 + 0.5)
    {
        w.a = (e - 0.1624598481164532) * kPhi;
        w.b = w.b * kPhi;
        w.f = false;
        w.state = PentagonWalk::Pentagon2;
    }
    else
    {
        const double a0 = w.a;
        w.a = (a0 * kC36 + w.b * kS36) * kPhi;
        w.b = (w.b * kC36 - a0 * kS36) * kPhi;
        w.state = PentagonWalk::Star;
    }
}

inline void StepPentagon2(PentagonWalk& w)
{
    const double g = std::fabs(w.b * kPhi);
    // f tells which of two subdivisions this pentagon has: without it the parts are Pentagon3 and
    // Diamond, with it Pentagon1, Pentagon2 and Diamond.
    if (!w.f)
    {
        const double l = w.a + 0.8506508083520399;
        if (w.b >= l * kT18)
        {
            const double a0 = w.a;
            w.a = (-(a0 * kC36 + w.b * kS36) - 0.2628655560595668) * kPhi;
            w.b = (w.b * kC36 - a0 * kS36 - 0.8090169943749473) * kPhi;
            w.f = false;
            w.state = PentagonWalk::Pentagon3;
        }
        else
        {
            w.a = (l - kT18) * kPhi;
            w.b = g;
            w.f = false;
            w.state = PentagonWalk::Diamond;
        }
        return;
    }
    const double l = w.a - kT18;
    if (w.b < l * kT54)
    {
        w.a = (w.a - 0.8506508083520399) * kPhi;
        w.b = w.b * kPhi;
        w.state = PentagonWalk::Pentagon1;
    }
    else if (w.b >= l * (-kT18))
    {
        // Another pentagon of this kind, one level down.
        const double a0 = w.a;
        // Neither state nor f is written here, so the next step again uses the subdivision for a
        // set f.
        w.a = (0.5257311121191336 - (a0 * kC72 + w.b * kS72)) * kPhi;
        w.b = std::fabs((a0 * kS72 - w.b * kC72) * kPhi);
    }
    else
    {
        w.a = -w.a * kPhi;
        w.b = g;
        w.f = true;
        w.state = PentagonWalk::Diamond;
    }
}

inline void StepPentagon3(PentagonWalk& w)
{
    const double d = w.b * kPhi;
    if (w.f)
    {
        // With f set a single cut separates Pentagon2 from the boat; without it there are three
        // possible parts. The boat is the fallback in both cases and inherits f unchanged.
        if (w.a > 0.10040570794311365)
        {
            w.a = (w.a - 0.10040570794311365 - 0.42532540417602) * (-kPhi);
            w.b = d;
            w.f = true;
            w.state = PentagonWalk::Pentagon2;
            return;
        }
    }
    else
    {
        if (w.a < -0.2628655560595668)
        {
            const double a0 = w.a;
            w.a = (w.b * kS36 - a0 * kC36 - 0.8506508083520399) * kPhi;
            w.b = (-w.b * kC36 - a0 * kS36) * kPhi;
            w.f = false;
            w.state = PentagonWalk::Pentagon2;
            return;
        }
        if (w.b > (w.a - kT18) * (-kT54))
        {
            // Another pentagon of this kind, one level down.
            const double a0 = w.a;
            w.a = (w.b * kS36 - a0 * kC36 - 0.2628655560595668) * kPhi;
            w.b = std::fabs((w.b * kC36 + a0 * kS36 - 0.8090169943749473) * kPhi);
            return;
        }
    }
    w.a = w.a * kPhi;
    w.b = d;
    w.state = PentagonWalk::Boat;
}

inline void StepStar(PentagonWalk& w)
{
    w.b = w.b * kPhi;
    // Star points near the centre go to a Pentagon1, those in the arms to a Pentagon3, whose axis
    // points back towards the centre, hence the negative factor.
    if (w.a < 0.42532540417602)
    {
        w.a = w.a * kPhi;
        w.state = PentagonWalk::Pentagon1;
    }
    else
    {
        w.a = (w.a - 0.85065080835204) * (-kPhi);
        w.f = true;
        w.state = PentagonWalk::Pentagon3;
    }
}

inline void StepBoat(PentagonWalk& w)
{
    if (w.f && w.a > -0.42532540417602005)
    {
        w.a = -w.a * kPhi;
        w.b = w.b * kPhi;
        w.state = PentagonWalk::Pentagon1;
        return;
    }
    // Without f the point is first turned by 72°, so that one change of frame serves both cases.
    // This may leave b negative; the loop restores b ≥ 0 before the next test.
    if (!w.f)
    {
        const double a0 = w.a;
        w.a = a0 * kC72 - w.b * kS72;
        w.b = w.b * kC72 + a0 * kS72;
    }
    w.a = (w.a + 0.8506508083520399) * kPhi;
    w.b = w.b * kPhi;
    w.f = true;
    w.state = PentagonWalk::Pentagon3;
}

inline void StepDiamond(PentagonWalk& w)
{
    // The diamond is not cut: it lies wholly in one larger pentagon, so scaling is enough and f
    // alone selects the kind.
    w.a = w.a * kPhi;
    w.b = w.b * kPhi;
    if (w.f)
        w.state = PentagonWalk::Pentagon1;
    else
    {
        w.f = true;
        w.state = PentagonWalk::Pentagon3;
    }
}

/// The pentagon tiling: six tile kinds followed down `count` subdivision
/// steps, each step a state with its own test and change of frame.
double PenrosePentagons(double x, double z)
{
    // At the centre the logarithm below would be taken of 0, so the value is fixed there.
    if (std::sqrt(x * x + z * z) <= 1e-10)
        return 1.0;
    double a = x;
    double b = z;
    Fold(a, b);
    std::int64_t n;
    // 2 · a · tan 36° is the side of the pentagon whose edge passes through the point. Each level
    // shrinks by φ^4 = 6.854, and there are enough of them to bring that side to at most 1. For a
    // = 3, b = 0 the side is 4.36, so one level scales a to 0.438.
    const std::int64_t levels = Levels(std::log(2.0 * a * kT36), 6.854101966249685, n);
    const double s = IntPower(0.14589803375031546, levels);

    PentagonWalk w{a * s, b * s, PentagonWalk::Pentagon1, false};
    // Four steps of φ undo one level's factor, so the walk ends at the original scale. With no
    // levels the start pentagon is evaluated directly.
    for (std::int64_t c = 4 * levels;; --c)
    {
        // The tests of the steps assume b ≥ 0, and steps may leave it negative. Only Pentagon1 may
        // also be turned by multiples of 72°.
        w.b = std::fabs(w.b);
        if (w.state == PentagonWalk::Pentagon1)
            Fold(w.a, w.b);
        if (c <= 0)
            return PentagonTileValue(w);
        switch (w.state)
        {
        case PentagonWalk::Pentagon1:
            StepPentagon1(w);
            break;
        case PentagonWalk::Pentagon2:
            StepPentagon2(w);
            break;
        case PentagonWalk::Pentagon3:
            StepPentagon3(w);
            break;
        case PentagonWalk::Star:
            StepStar(w);
            break;
        case PentagonWalk::Boat:
            StepBoat(w);
            break;
        case PentagonWalk::Diamond:
            StepDiamond(w);
            break;
        }
    }
}

/// The kite-and-dart tiling (rhombs false) and the rhomb tiling (true).
double PenroseTwoTiles(double x, double z, bool rhombs)
{
    if (std::sqrt(x * x + z * z) <= 1e-10)
        return 1.0;
    double b = x;
    double c = z;
    Fold(b, c);
    if (rhombs)
    {
        // Rhombs are walked at 1/φ of the scale used for kites and darts.
        b *= 0.6180339887498949;
        c *= 0.6180339887498949;
    }
    std::int64_t n;
    // Picks enough levels of φ² to bring the point inside the start tile's outer edge, the line (a
    // - 1) · sin 72° + b · cos 72° = 0 also measured below. For b = 2, c = 0 that is one level,
    // giving 0.764.
    const std::int64_t levels = Levels(std::log(std::fabs(b * kS72 + c * kC72) / kS72), 2.618033988749895, n);
    const double m = IntPower(0.38196601125010515, levels);
    b *= m;
    c *= m;

    double u, v;
    // An odd number of levels starts from the point turned by 36°, an even number from the point
    // itself. A negative n also means no levels, so its parity must not count.
    if (n <= 0 || (n & 1) == 0)
    {
        u = b;
        v = c;
    }
    else
    {
        u = b * kC36 + c * kS36;
        v = std::fabs(c * kC36 - b * kS36);
    }

    // T0 is the kite (thin rhomb) state, T1 the dart (thick rhomb) state.
    bool second = false;
    // Each step scales by φ, so two steps undo one level's factor of φ².
    std::int64_t count = 2 * levels;
    double a = u;
    b = v;
    for (;;)
    {
        b = std::fabs(b);
        if (!second)
        {
            const double d = a - kInvPhi;
            if (count <= 0)
            {
                const double e = std::fabs((a - 1.0) * kS72 + b * kC72);
                if (rhombs)
                {
                    const double f = std::fabs(d * kS72 - b * kC72) * 5.55 * 0.5;
                    // In the rhomb tiling this state covers parts of both rhomb kinds: the line
                    // through (1/φ, 0) at 72° separates the upper band from the lower one.
                    if (b < d * 3.0776835371752536)
                        return std::max(std::max(1.0 - e * 5.55 * 0.5, 0.500001), 1.0 - f);
                    return std::min(std::max(std::max(0.5 - std::fabs(b) * 5.55 * 0.5, 0.5 - f), 0.0), 0.499999);
                }
                return std::min(
                    std::max(std::max(0.5 - std::fabs(a * kS36 - b * kC36) * 4.46 * 0.5, 0.5 - e * 4.46 * 0.5), 0.0),
                    0.499999);
            }
            --count;
            if (b < d * (-kT36))
            {
                a *= kPhi;
                b *= kPhi;
                second = true;
            }
            else
            {
                // Moves the origin to the tile's corner at distance 1 and 36° off the axis, then
                // turns and scales into a smaller tile of the same kind, so second stays false.
                a -= kC36;
                b -= kS36;
                const double a0 = a;
                a = (-a0 * kC72 - b * kS72) * kPhi;
                b = std::fabs((a0 * kS72 - b * kC72) * kPhi);
            }
        }
        else
        {
            if (count <= 0)
            {
                // In this state rhombs use the lower band and darts the upper one, so the kinds
                // are told apart by value as well as by shape.
                const double g = std::fabs((a - 1.0) * kS36 + b * kC36);
                if (rhombs)
                    return std::min(
                        std::max(std::max(0.5 - std::fabs(a * kS36 - b * kC36) * 5.55 * 0.5, 0.5 - g * 5.55 * 0.5),
                                 0.0),
                        0.499999);
                return std::max(std::max(1.0 - g * 4.46 * 0.5, 0.500001), 1.0 - std::fabs(b) * 4.46 * 0.5);
            }
            --count;
            if (b < (a - kInvPhi) * (-3.0776835371752536))
            {
                const double a0 = a;
                a = (a0 * kC36 + b * kS36) * kPhi;
                b = (b * kC36 - a0 * kS36) * kPhi;
                second = false;
            }
            else
            {
                // The new origin is the tile's tip at (1, 0). The part found there is of the same
                // kind, so second stays true; the other branch keeps the origin and only turns by
                // 36°.
                const double a0 = a;
                a = (b * kS36 - (a0 - 1.0) * kC36) * kPhi;
                b = std::fabs((-b * kC36 - (a0 - 1.0) * kS36) * kPhi);
            }
        }
    }
}

} // namespace

// Several types share a function and differ only in a flag: 13/14, 16/17, 19/20, 23/24 and 26/27.
// Type 1 has no case of its own; it and every number outside 2 to 27, including 0, give the
// squares.
double Tiling_Value(unsigned type, double x, double z)
{
    switch (type)
    {
    case 2:
        return Hexagons(x, z);
    case 3:
        return Triangles(x, z);
    case 4:
        return Rhombi(x, z);
    case 5:
        return RhombiThreeWays(x, z);
    case 6:
        return Herringbone(x, z);
    case 7:
        return OctagonsAndSquares(x, z);
    case 8:
        return SquaresAndTriangleRows(x, z);
    case 9:
        return HexagonsAndTriangles(x, z);
    case 10:
        return ShiftedSquares(x, z);
    case 11:
        return FramedSquares(x, z);
    case 12:
        return FramedSquaresMirrored(x, z);
    case 13:
        return SquaresAndTrapezoids(x, z, false);
    case 14:
        return SquaresAndTrapezoids(x, z, true);
    case 15:
        return TwoSizesOfSquares(x, z);
    case 16:
        return HexagonsSquaresTriangles(x, z, false);
    case 17:
        return HexagonsSquaresTriangles(x, z, true);
    case 18:
        return BasketWeave(x, z);
    case 19:
        return RingedHexagons(x, z, false);
    case 20:
        return RingedHexagons(x, z, true);
    case 21:
        return SquaresAndTriangles(x, z);
    case 22:
        return DodecagonsAndTriangles(x, z);
    case 23:
        return DodecagonsHexagonsSquares(x, z, false);
    case 24:
        return DodecagonsHexagonsSquares(x, z, true);
    case 25:
        return PenrosePentagons(x, z);
    case 26:
        return PenroseTwoTiles(x, z, false);
    case 27:
        return PenroseTwoTiles(x, z, true);
    default:
        return Squares(x, z);
    }
}

// Only x and z enter, so the tiling is constant along y. The result depends on nothing but the
// point and tilingType, and the other arguments are ignored.
double TilingPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return Tiling_Value(tilingType, point.x(), point.z());
}

} // namespace qel
