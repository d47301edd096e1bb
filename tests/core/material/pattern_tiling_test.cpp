// The tiling pattern: known values of the tilings, the range and the
// continuity of every tiling inside its tiles, the mirror relation of types
// 19 and 20, and the symmetry of the Penrose tilings.
#include "core/material/pattern_tiling.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using qel::Vector3d;

namespace
{

double Tile(unsigned type, double x, double z)
{
    qel::TilingPattern pattern;
    pattern.tilingType = std::uint8_t(type);
    return pattern.EvaluateRaw(Vector3d(x, 17.0, z), nullptr, nullptr, nullptr);
}

/// The number of tile kinds of each tiling (index = tiling number).
constexpr int kKinds[28] = {1, 1, 1, 2, 1, 3, 2, 2, 3, 3, 1, 3, 3, 3, 5, 2, 3, 6, 2, 3, 3, 6, 3, 3, 5, 6, 2, 2};

/// Whether v lies within tol of a band boundary k / kinds.
bool NearBandBoundary(double v, int kinds, double tol)
{
    const double scaled = v * kinds;
    return std::fabs(scaled - std::round(scaled)) <= tol * kinds;
}

} // namespace

TEST(TilingPattern, KnownValues)
{
    struct Case
    {
        const char* name;
        unsigned type;
        double x, z;
        double expected;
    };
    const Case cases[] = {
        {"squares half-way to the edge", 1, 0.25, 0.5, 0.5},
        {"square centre", 1, 0.5, 0.5, 0.0},
        {"square edge", 1, 3.0, 0.5, 1.0},
        {"number 0 is type 1", 0, 0.25, 0.5, 0.5},
        {"number 28 is type 1", 28, 0.25, 0.5, 0.5},
        {"number 255 is type 1", 255, 0.5, 0.5, 0.0},
        {"hexagon centre", 2, 0.5, 0.8660254037844386, 0.0},
        {"octagon-square repeat centre: a square's middle", 7, 1.2071067811865475, 1.2071067811865475, 0.0},
        {"octagon-square repeat corner: an octagon's middle", 7, 0.0, 0.0, 0.500000000001},
        {"middle of a square between triangle rows", 8, 0.5, 0.5, (5.0000001 - 3.0) / 3.0},
        {"shifted squares centre", 10, 0.5, 0.5, 0.0},
        {"shifted squares, shifted row", 10, 0.0, 1.5, 0.0},
        {"framed square's middle", 11, 1.5, 1.5, 0.0},
        {"unit square's centre", 15, 0.5, 0.5, 0.0},
        {"large square's centre", 15, 2.0, 0.0, 0.50000001},
        {"herringbone, horizontal brick's middle", 6, 2.0, 0.5, 0.0},
        {"herringbone, vertical brick's middle", 6, 0.5, 1.0, 0.5},
        {"basket weave, vertical pair's middle", 18, 1.5, 1.0, 0.5},
        {"Penrose pentagons: the origin", 25, 0.0, 0.0, 1.0},
        {"Penrose kites and darts: the origin", 26, 1e-11, 0.0, 1.0},
        {"Penrose rhombs: the origin", 27, 0.0, -1e-11, 1.0},
        {"Penrose pentagons: central pentagon plateau", 25, 0.3, 0.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Tile(c.type, c.x, c.z), c.expected, 1e-12) << c.name;
}

TEST(TilingPattern, SquarePlateauOfTheHexagonSquareTriangleTiling)
{
    // Type 16 holds 0 on a plateau in the middle of its squares.
    int plateau = 0;
    for (double x = 0.0; x < 4.8; x += 0.05)
        for (double z = 0.0; z < 5.5; z += 0.05)
            plateau += Tile(16, x, z) == 0.0;
    EXPECT_GT(plateau, 0);
}

TEST(TilingPattern, TriangleTilingIsContinuousOnTheCellLines)
{
    // x integer with 0 < z < h3 runs through the middle of downward
    // triangles: the value there is the one just beside it.
    for (double x : {-3.0, -1.0, 0.0, 1.0, 2.0, 5.0})
        for (double z : {0.1, 0.3, 0.6, 0.8, 1.0, 1.5})
        {
            const double at = Tile(3, x, z);
            EXPECT_NEAR(at, Tile(3, x + 1e-12, z), 1e-9) << x << ", " << z;
            EXPECT_NEAR(at, Tile(3, x - 1e-12, z), 1e-9) << x << ", " << z;
        }
}

TEST(TilingPattern, MirroredFramedSquaresStayInRangeOnTheRepeatLines)
{
    for (double line : {-12.0, -6.0, 0.0, 6.0, 18.0})
        for (double t : {0.1, 0.5, 1.25, 2.5, 4.0, 5.9})
        {
            EXPECT_LE(Tile(12, line, t), 1.0);
            EXPECT_LE(Tile(12, t, line), 1.0);
            EXPECT_NEAR(Tile(12, line, t), Tile(12, line + 1e-9, t), 1e-6) << line << ", " << t;
            EXPECT_NEAR(Tile(12, t, line), Tile(12, t, line + 1e-9), 1e-6) << line << ", " << t;
        }
}

TEST(TilingPattern, EveryTilingStaysInRangeAndIsContinuousInsideItsKinds)
{
    // Values grow at most about 2√3 per unit inside a tile and meet at the
    // band top on an edge between tiles of one kind, so a short step changes
    // the value by little, except across an edge between different kinds,
    // where both sides sit at a band boundary. A misplaced line or offset in
    // a rule shows up as a jump elsewhere.
    const double step = 2e-4;
    const double slack = 10.0 * step;
    std::mt19937 engine(2024u);
    std::uniform_real_distribution<double> coordinate(-12.0, 12.0);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    for (unsigned type = 1; type <= 27; ++type)
    {
        for (int i = 0; i < 40000; ++i)
        {
            const double x = coordinate(engine);
            const double z = coordinate(engine);
            const double v = Tile(type, x, z);
            ASSERT_GE(v, 0.0) << "type " << type << " at " << x << ", " << z;
            ASSERT_LE(v, 1.0 + 2e-7) << "type " << type << " at " << x << ", " << z;

            const double t = angle(engine);
            const double w = Tile(type, x + step * std::cos(t), z + step * std::sin(t));
            if (std::fabs(v - w) > slack)
            {
                ASSERT_TRUE(NearBandBoundary(v, kKinds[type], slack) && NearBandBoundary(w, kKinds[type], slack))
                    << "type " << type << " jumps from " << v << " to " << w << " at " << x << ", " << z;
            }
        }
    }
}

TEST(TilingPattern, PeriodicTilingsAreContinuousAcrossTheirCellLines)
{
    // The rules cut their repeats along whole x and z, along multiples of
    // h3 in z and along 60° and 120° lines; crossing one inside a tile of
    // one kind leaves the value unchanged.
    const double eps = 1e-9;
    const double kH3 = 0.8660254037844386;
    std::mt19937 engine(31u);
    std::uniform_real_distribution<double> along(-20.0, 20.0);
    std::uniform_int_distribution<int> line(-24, 24);
    std::uniform_int_distribution<int> family(0, 3);
    for (unsigned type = 1; type <= 24; ++type)
        for (int i = 0; i < 20000; ++i)
        {
            const double t = along(engine);
            const int k = line(engine);
            double x, z, nx, nz;
            switch (family(engine))
            {
            case 0: // x whole
                x = k;
                z = t;
                nx = 1.0;
                nz = 0.0;
                break;
            case 1: // z whole
                x = t;
                z = k;
                nx = 0.0;
                nz = 1.0;
                break;
            case 2: // z a multiple of h3
                x = t;
                z = k * kH3;
                nx = 0.0;
                nz = 1.0;
                break;
            default: // 60° through (k / 2, 0)
                x = 0.5 * k + 0.5 * t;
                z = kH3 * t;
                nx = kH3;
                nz = -0.5;
                break;
            }
            const double a = Tile(type, x - eps * nx, z - eps * nz);
            const double b = Tile(type, x + eps * nx, z + eps * nz);
            if (std::fabs(a - b) > 1e-6)
            {
                ASSERT_TRUE(NearBandBoundary(a, kKinds[type], 1e-6) && NearBandBoundary(b, kKinds[type], 1e-6))
                    << "type " << type << " jumps from " << a << " to " << b << " at " << x << ", " << z;
            }
        }
}

TEST(TilingPattern, Type20IsTheMirrorImageOfType19)
{
    std::mt19937 engine(19u);
    std::uniform_real_distribution<double> coordinate(-30.0, 30.0);
    int differ = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const double x = coordinate(engine);
        const double z = coordinate(engine);
        const double a = Tile(20, x, z);
        const double b = Tile(19, -5.0 - x, z);
        if (std::fabs(a - b) > 1e-9)
        {
            ++differ;
            EXPECT_TRUE(NearBandBoundary(a, 3, 1e-6) && NearBandBoundary(b, 3, 1e-6)) << x << ", " << z;
        }
    }
    EXPECT_LT(differ, 5);
}

TEST(TilingPattern, PenroseTilingsHaveFiveFoldAndMirrorSymmetry)
{
    std::mt19937 engine(5u);
    std::uniform_real_distribution<double> coordinate(-25.0, 25.0);
    const double c72 = std::cos(1.2566370614359172);
    const double s72 = std::sin(1.2566370614359172);
    for (unsigned type = 25; type <= 27; ++type)
    {
        int differ = 0;
        for (int i = 0; i < 2000; ++i)
        {
            const double x = coordinate(engine);
            const double z = coordinate(engine);
            const double v = Tile(type, x, z);
            EXPECT_EQ(Tile(type, x, -z), v) << "type " << type;
            const double turned = Tile(type, c72 * x - s72 * z, s72 * x + c72 * z);
            if (std::fabs(turned - v) > 1e-6)
            {
                ++differ;
                EXPECT_TRUE(NearBandBoundary(v, kKinds[type], 1e-4) && NearBandBoundary(turned, kKinds[type], 1e-4))
                    << "type " << type << " at " << x << ", " << z << ": " << v << " turned " << turned;
            }
        }
        EXPECT_LT(differ, 20) << "type " << type;
    }
}

TEST(TilingPattern, FarAndUndefinedCoordinatesStayDefined)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (unsigned type = 1; type <= 27; ++type)
        for (double c : {1e17, -1e17, 1e300, inf, -inf, std::nan("")})
        {
            // No crash, no endless subdivision; far values are whatever the
            // rules give there.
            Tile(type, c, 0.5);
            Tile(type, 0.5, c);
        }
    const double far = Tile(25, 1e17, 3e16);
    EXPECT_GE(far, 0.0);
    EXPECT_LE(far, 1.0);
}
