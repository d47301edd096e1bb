// The pavement pattern: the square, triangle and hexagon stones at known
// points, the corner and bend options, and the continuity of every
// arrangement (a misplaced cell flag shows up as a step in the value).
#include "core/material/pattern_pavement.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

using qel::Vector3d;

namespace
{

qel::PavementPattern Pavement(int sides, int tiles, int number = 1, int exterior = 0, int interior = 0, int form = 0)
{
    qel::PavementPattern p;
    p.sides = std::uint8_t(sides);
    p.tiles = std::uint8_t(tiles);
    p.number = std::uint8_t(number);
    p.exterior = std::uint8_t(exterior);
    p.interior = std::uint8_t(interior);
    p.form = std::uint8_t(form);
    return p;
}

double Value(const qel::PavementPattern& p, double x, double z)
{
    return p.EvaluateRaw(Vector3d(x, -3.0, z), nullptr, nullptr, nullptr);
}

constexpr double kH3 = 0.8660254037844386;

} // namespace

TEST(PavementPattern, KnownValues)
{
    const qel::PavementPattern squares = Pavement(4, 1);
    EXPECT_EQ(Value(squares, 0.5, 0.5), 0.0);
    EXPECT_NEAR(Value(squares, 0.5, 0.9), 0.8, 1e-12);
    EXPECT_EQ(Value(squares, 3.0, 0.5), 1.0);
    EXPECT_NEAR(Value(squares, -7.5, -2.05), 0.9, 1e-12);

    // Upright dominoes: the two cells of one stone meet at z = 1 (odd rows
    // continue the even rows below them).
    const qel::PavementPattern dominoes = Pavement(4, 2);
    EXPECT_EQ(Value(dominoes, 0.5, 1.0), 0.0);
    EXPECT_EQ(Value(dominoes, 0.5, 2.0), 1.0);

    // Triangles of side 1: 0 at the centre of a triangle, 1 on its edges.
    const qel::PavementPattern triangles = Pavement(3, 1);
    EXPECT_NEAR(Value(triangles, 0.5, 0.28867513459481287), 0.0, 1e-12);
    EXPECT_NEAR(Value(triangles, 0.5, 0.0), 1.0, 1e-12);
    EXPECT_NEAR(Value(triangles, 0.25, kH3 / 2.0), 1.0, 1e-12);
    EXPECT_NEAR(Value(triangles, 1.0, kH3 * 2.0 / 3.0), 0.0, 1e-12); // a downward triangle

    // The default pavement is the triangle one.
    const qel::PavementPattern fresh;
    EXPECT_EQ(Value(fresh, 0.25, kH3 / 2.0), Value(triangles, 0.25, kH3 / 2.0));
    EXPECT_EQ(Value(Pavement(5, 1), 0.5, 0.1), Value(triangles, 0.5, 0.1));
}

TEST(PavementPattern, SingleHexagonsAreHexagonsOfSideOne)
{
    const qel::PavementPattern hexagons = Pavement(6, 1);
    // Centres on the lattice vertices (i + j / 2, j·h3) with i − j divisible
    // by 3; a border edge midpoint lies h3 from a centre, towards the
    // midpoint of the centres' neighbours.
    for (int j = -4; j <= 4; ++j)
        for (int i = -6; i <= 6; ++i)
        {
            if (((i - j) % 3 + 3) % 3 != 0)
                continue;
            const double cx = i + 0.5 * j;
            const double cz = j * kH3;
            EXPECT_NEAR(Value(hexagons, cx, cz), 0.0, 1e-9) << i << ", " << j;
            for (int k = 0; k < 6; ++k)
            {
                // Edge midpoints (towards the next centres) and corners.
                const double edge = (30.0 + 60.0 * k) * 3.141592653589793 / 180.0;
                EXPECT_NEAR(Value(hexagons, cx + kH3 * std::cos(edge), cz + kH3 * std::sin(edge)), 1.0, 1e-9)
                    << i << ", " << j << " edge " << k;
                const double corner = 60.0 * k * 3.141592653589793 / 180.0;
                EXPECT_NEAR(Value(hexagons, cx + 0.6 * std::cos(corner), cz + 0.6 * std::sin(corner)), 0.0, 1e-9)
                    << i << ", " << j << " towards corner " << k;
            }
        }
}

TEST(PavementPattern, CornersAndBends)
{
    // Four tiles, pattern 3: cell (1, 0) holds 0x34, the -z edge and the
    // inner corners at (-x, +z) and (+x, +z). Rounded inner corners reach 1
    // at the corner itself.
    const qel::PavementPattern rounded = Pavement(4, 4, 3, 0, 2);
    EXPECT_NEAR(Value(rounded, 1.0 + 1e-12, 1.0 - 1e-12), 1.0, 1e-9);
    EXPECT_NEAR(Value(rounded, 2.0 - 1e-12, 1.0 - 1e-12), 1.0, 1e-9);
    EXPECT_EQ(Value(rounded, 1.5, 0.5), 0.0);

    // Three tiles, pattern 2: cell (2, 0) holds the bend 0x16. Form 3 leaves
    // it to the edges and corners, which with sharp inner corners is the
    // sharp bend; rounded inner corners change it.
    const qel::PavementPattern sharp = Pavement(4, 3, 2, 0, 0, 0);
    const qel::PavementPattern open = Pavement(4, 3, 2, 0, 0, 3);
    const qel::PavementPattern openRounded = Pavement(4, 3, 2, 0, 2, 3);
    const qel::PavementPattern cut = Pavement(4, 3, 2, 0, 0, 1);
    std::mt19937 engine(3u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int differs = 0;
    for (int i = 0; i < 200; ++i)
    {
        const double x = 2.0 + unit(engine);
        const double z = unit(engine);
        EXPECT_DOUBLE_EQ(Value(open, x, z), Value(sharp, x, z));
        differs += Value(openRounded, x, z) != Value(sharp, x, z);
        EXPECT_NEAR(Value(cut, x, z), std::min(std::fabs(2.0 * (x - 2.0) - 2.0 * z + 1.0), 1.0), 1e-12);
    }
    EXPECT_GT(differs, 0);
}

TEST(PavementPattern, EveryArrangementIsContinuousAcrossItsCells)
{
    // Inside a stone the value is a distance term, and on a border every
    // side is at 1, so the value is continuous, also where two cells of one
    // stone meet. A wrong cell flag or cell reduction leaves a step on a
    // cell boundary: the test crosses the grid lines (for squares x and z
    // whole; for triangles z a multiple of h3 and the 60° and 120° lines
    // through the vertices) at random places.
    struct Grid
    {
        int sides, tiles, patterns;
    };
    const Grid grids[] = {{4, 1, 1}, {4, 2, 1}, {4, 3, 2}, {4, 4, 5}, {4, 5, 12}, {4, 6, 35}, {3, 1, 1},
                          {3, 2, 1}, {3, 3, 1}, {3, 4, 3}, {3, 5, 4}, {3, 6, 12}, {6, 1, 1}};
    const double eps = 1e-9;
    std::mt19937 engine(77u);
    std::uniform_real_distribution<double> along(-13.0, 13.0);
    std::uniform_int_distribution<int> line(-12, 12);
    std::uniform_int_distribution<int> direction(0, 2);
    for (const Grid& g : grids)
        for (int number = 1; number <= g.patterns; ++number)
            for (int corners = 0; corners <= 3; ++corners)
            {
                // Sharp, cut and rounded corners and bends, and for squares
                // bends left to the corners (form 3).
                if (corners == 3 && g.sides != 4)
                    continue;
                const qel::PavementPattern p = Pavement(g.sides, g.tiles, number, corners % 3, corners % 3, corners);
                for (int i = 0; i < 600; ++i)
                {
                    // A point on a grid line and the normal of the line.
                    const double t = along(engine);
                    const int k = line(engine);
                    double x, z, nx, nz;
                    const int d = direction(engine);
                    if (g.sides == 4)
                    {
                        x = (d == 0) ? k : t;
                        z = (d == 0) ? t : k;
                        nx = (d == 0) ? 1.0 : 0.0;
                        nz = 1.0 - nx;
                    }
                    else if (d == 0)
                    {
                        x = t;
                        z = k * kH3;
                        nx = 0.0;
                        nz = 1.0;
                    }
                    else
                    {
                        // Through the vertex (k, 0) at 60° (d = 1) or 120°.
                        const double s = (d == 1) ? 0.5 : -0.5;
                        x = k + t * s;
                        z = t * kH3;
                        nx = kH3;
                        nz = -s;
                    }
                    const double v = Value(p, x, z);
                    ASSERT_GE(v, 0.0);
                    ASSERT_LE(v, 1.0);
                    ASSERT_NEAR(Value(p, x - eps * nx, z - eps * nz), Value(p, x + eps * nx, z + eps * nz), 1e-6)
                        << g.sides << " sides, " << g.tiles << " tiles, pattern " << number << ", corners " << corners
                        << " at " << x << ", " << z;
                }
            }
}
