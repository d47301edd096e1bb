// The discrete tiling patterns: known cells, the geometry of the hexagon and
// triangle tilings, the triangle apex, and entries that stay in range for
// any coordinate.
#include "core/material/pattern_discrete.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/blendmap.h"

using qel::Vector3d;

namespace
{

// Passes null for the three arguments after the point, so the result can depend on nothing but the
// point and the pattern's own fields.
double Eval(const qel::BasicPattern& pattern, double x, double y, double z)
{
    return pattern.Evaluate(Vector3d(x, y, z), nullptr, nullptr, nullptr);
}

/// A brick as constructed: the pattern itself holds the scene's defaults,
/// mortar 0.5 and size (8, 3, 4.5).
std::shared_ptr<qel::BrickPattern> DefaultBrick()
{
    return std::make_shared<qel::BrickPattern>();
}

// The base pointer lets one table mix classes of pattern. The expected entry is a double because
// Evaluate returns one, and exact comparison is sound since the entries are small whole numbers.
struct CellCase
{
    const char* name;
    std::shared_ptr<qel::BasicPattern> pattern;
    Vector3d point;
    double expected;
};

// √3/2 is the height of a triangle of side 1 and also half the row distance of hexagons of side 1,
// so both tilings below build their grids from it.
constexpr double kHalfSqrt3 = 0.8660254037844386;

} // namespace

TEST(DiscretePatterns, KnownCells)
{
    const auto checker = std::make_shared<qel::CheckerPattern>();
    const auto square = std::make_shared<qel::SquarePattern>();
    const auto cubic = std::make_shared<qel::CubicPattern>();
    const auto brick = DefaultBrick();
    // The checker takes the parity of the summed cell numbers: (1.5, 1.5, 1.5) gives 1 + 1 + 1 =
    // 3, which is odd, so entry 1. A coordinate 1e-11 below a whole number already counts as the
    // upper cell. The square entries run around a block of four cells, 0, 1, 2, 3, and y values
    // such as 7 and -7 must not matter. For the brick, y 4.5 lies in the course from 3 to 6, which
    // is shifted by 4, half the brick length, so the joint falls near x 4 there instead of near x
    // 8.
    const CellCase cases[] = {
        {"checker origin", checker, Vector3d(0, 0, 0), 0},
        {"checker nudged into the next cell", checker, Vector3d(1.0 - 1e-11, 0, 0), 1},
        {"checker negative cell", checker, Vector3d(-0.5, 0, 0), 1},
        {"checker just below 0 stays in cell 0", checker, Vector3d(-1e-11, 0, 0), 0},
        {"checker even sum", checker, Vector3d(1.5, 1.5, -0.5), 1},
        {"checker three odd cells", checker, Vector3d(1.5, 1.5, 1.5), 1},
        {"square both even", square, Vector3d(0.5, 7, 0.5), 0},
        {"square x odd", square, Vector3d(1.5, 7, 0.5), 3},
        {"square both odd", square, Vector3d(1.5, -7, 1.5), 2},
        {"square z odd", square, Vector3d(0.5, 0, 1.5), 1},
        {"square floor(-0.5) is odd", square, Vector3d(-0.5, 0, 0.5), 3},
        {"square floor(-1.5) is even", square, Vector3d(-1.5, 0, 0.5), 0},
        {"cubic +x wins the tie with +y", cubic, Vector3d(1, 1, 0), 0},
        {"cubic origin", cubic, Vector3d(0, 0, 0), 0},
        {"cubic -z", cubic, Vector3d(0, 0, -1), 5},
        {"cubic +y", cubic, Vector3d(0, 2, 1), 1},
        {"cubic +z", cubic, Vector3d(0.5, 0, 3), 2},
        {"cubic -x", cubic, Vector3d(-2, 1, 1), 3},
        {"cubic -y", cubic, Vector3d(0, -2, 1), 4},
        {"brick inside a brick", brick, Vector3d(2, 4.5, 2), 1},
        {"brick joint shifted by half a brick", brick, Vector3d(3.75, 4.5, 2), 0},
        {"brick left of the origin", brick, Vector3d(-0.25, 4.5, 2), 1},
        {"brick corner joint", brick, Vector3d(-0.5, -0.5, -0.5), 0},
        {"brick horizontal joint", brick, Vector3d(2, 2.6, 2), 0},
    };
    for (const CellCase& c : cases)
        EXPECT_EQ(c.pattern->Evaluate(c.point, nullptr, nullptr, nullptr), c.expected) << c.name;
}

TEST(DiscretePatterns, HexagonsAreThreeColouredRegularHexagons)
{
    const qel::HexagonPattern hexagon;
    // Centres of the hexagons of side 1: columns 1.5 apart along x, rows √3
    // apart along z, every second column shifted by half a row.
    struct Centre
    {
        // The parity test also holds for negative columns, as -3 & 1 is 1. Centre {1, 0} lies at
        // (1.5, √3/2), which is √3 away from {0, 0}, the same distance as between two rows.
        int column, row;
        double x() const { return 1.5 * column; }
        double z() const { return 2.0 * kHalfSqrt3 * row + ((column & 1) != 0 ? kHalfSqrt3 : 0.0); }
    };
    auto colourAt = [&](const Centre& c) { return Eval(hexagon, c.x(), 0.0, c.z()); };

    for (int column = -4; column <= 4; ++column)
        for (int row = -3; row <= 3; ++row)
        {
            const Centre centre{column, row};
            const double colour = colourAt(centre);
            // The whole hexagon (sampled inside its inscribed circle, and
            // just inside its corners) has the centre's colour.
            for (int step = 0; step < 12; ++step)
            {
                // Even steps point at the corners, which lie at distance 1 on multiples of 60°.
                // Odd steps point at the middles of the edges, √3/2 or about 0.866 away, so their
                // radius has to stay below that; 0.82 does.
                const double angle = step * 3.141592653589793 / 6.0;
                const double radius = (step % 2 == 0) ? 0.95 : 0.82;
                EXPECT_EQ(
                    Eval(hexagon, centre.x() + radius * std::cos(angle), 3.0, centre.z() + radius * std::sin(angle)),
                    colour)
                    << "hexagon " << column << ", " << row << " step " << step;
            }
            // The hexagons that share an edge have other colours.
            const Centre up{column, row + 1};
            // This is the upper right neighbour, half a row higher. From an even column it has the
            // same row number, because odd columns are already shifted up; from an odd column the
            // number must grow by one.
            const Centre right{column + 1, (column & 1) != 0 ? row + 1 : row};
            EXPECT_NE(colourAt(up), colour) << column << ", " << row;
            EXPECT_NE(colourAt(right), colour) << column << ", " << row;
        }
    // The checks above compare colours with each other and would still pass if the entries were
    // swapped. This one ties the hexagon at the origin to entry 0.
    EXPECT_EQ(colourAt(Centre{0, 0}), 0.0);
}

TEST(DiscretePatterns, TrianglesAroundEveryVertexTakeAllSixEntries)
{
    const qel::TriangularPattern triangular;
    // Grid vertices (i + j / 2, j √3 / 2); the six triangles around one have
    // their centroids 1/√3 away at 30°, 90°, ... .
    const double toCentroid = 1.0 / std::sqrt(3.0);
    for (int j = -3; j <= 3; ++j)
        for (int i = -4; i <= 4; ++i)
        {
            const double vx = i + 0.5 * j;
            const double vz = j * kHalfSqrt3;
            // A set drops duplicates, so it can equal all six entries after six inserts only if no
            // two triangles around the vertex share a value.
            std::set<double> values;
            for (int t = 0; t < 6; ++t)
            {
                // The triangle between the directions 0° and 60° has its centroid at 30°, the next
                // one at 90°, and so on. For the vertex (0, 0) the first centroid is (0.5, 0.289).
                const double angle = (30.0 + 60.0 * t) * 3.141592653589793 / 180.0;
                const double cx = vx + toCentroid * std::cos(angle);
                const double cz = vz + toCentroid * std::sin(angle);
                const double value = Eval(triangular, cx, 0.0, cz);
                // Each triangle has one value throughout (sampled towards its
                // corners).
                for (int corner = 0; corner < 3; ++corner)
                {
                    // Turning by 180° points from the centroid back to the shared vertex, and
                    // steps of 120° from there reach the other two corners. Corners are 1/√3 or
                    // about 0.577 away, so samples at 0.4 stay inside the triangle.
                    const double towards = angle + 3.141592653589793 + corner * 2.0 * 3.141592653589793 / 3.0;
                    EXPECT_EQ(Eval(triangular, cx + 0.4 * std::cos(towards), 5.0, cz + 0.4 * std::sin(towards)), value)
                        << "vertex " << i << ", " << j << " triangle " << t;
                }
                values.insert(value);
            }
            EXPECT_EQ(values, (std::set<double>{0, 1, 2, 3, 4, 5})) << "vertex " << i << ", " << j;
        }
}

TEST(DiscretePatterns, TriangleApexTakesTheValueOfAnAdjacentTriangle)
{
    const qel::TriangularPattern triangular;
    // (0.5, √3/2) is the apex of the upward triangle over [0, 1]; exactly
    // there both edge tests fail. The row above owns the apex, and the apex
    // takes the value of the triangle on its left there.
    const double apex = Eval(triangular, 0.5, 0.0, kHalfSqrt3);
    // The sideways offset is 1000 times the upward one, so the sample lies just above the row line
    // and far below the 60° edges. To the left that is the triangle between 120° and 180° around
    // the apex, to the right the one between 0° and 60°.
    EXPECT_EQ(apex, Eval(triangular, 0.5 - 1e-6, 0.0, kHalfSqrt3 + 1e-9));
    EXPECT_NE(apex, Eval(triangular, 0.5 + 1e-6, 0.0, kHalfSqrt3 + 1e-9));
    // The same in every period.
    EXPECT_EQ(Eval(triangular, 3.5, 0.0, kHalfSqrt3), apex);
    // 3.5 and -2.5 are 0.5 plus and minus 3, so the values repeat after three units along x, on
    // the negative side as well.
    EXPECT_EQ(Eval(triangular, -2.5, 0.0, kHalfSqrt3), apex);
}

TEST(DiscretePatterns, EntriesStayInRangeForAnyCoordinate)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values aim at the limits of floor and of conversion to an integer. For -1e-300 the floor
    // is -1, yet the fraction x - floor(x) rounds to exactly 1.0. At 1e17 neighbouring doubles are
    // 16 apart, so no fraction is left, and 1e300 fits no integer type.
    const double coordinates[] = {0.0, -1e-300, 2.5, -7.25, 1e15, -1e17, 1e17, 1e300, -1e300, inf, -inf, nan};

    const std::vector<std::shared_ptr<qel::DiscretePattern>> patterns = {
        std::make_shared<qel::CheckerPattern>(),    std::make_shared<qel::SquarePattern>(),
        std::make_shared<qel::TriangularPattern>(), std::make_shared<qel::HexagonPattern>(),
        std::make_shared<qel::CubicPattern>(),      DefaultBrick()};
    for (const auto& pattern : patterns)
        for (double x : coordinates)
            for (double z : coordinates)
            {
                const double value = Eval(*pattern, x, 0.5, z);
                // Comparing with the floor rejects fractions and also NaN, which equals nothing.
                // An infinite value equals its own floor but fails one of the two bounds.
                EXPECT_TRUE(value == std::floor(value) && value >= 0.0 &&
                            value < double(pattern->GetDiscreteEntryCount()))
                    << pattern->GetDiscreteEntryCount() << " entries at x " << x << ", z " << z << ": " << value;
            }
}

// Pins the entry counts as plain numbers. The range test above takes its upper limit from the
// pattern itself, so it could not notice a wrong count.
TEST(DiscretePatterns, ClassAnswers)
{
    struct Answer
    {
        std::shared_ptr<qel::BasicPattern> pattern;
        unsigned entries;
        qel::BuiltinColourMap map;
    };
    const Answer answers[] = {
        {std::make_shared<qel::CheckerPattern>(), 2, qel::BuiltinColourMap::Checker},
        {std::make_shared<qel::SquarePattern>(), 4, qel::BuiltinColourMap::Square},
        {std::make_shared<qel::TriangularPattern>(), 6, qel::BuiltinColourMap::Triangular},
        {std::make_shared<qel::HexagonPattern>(), 3, qel::BuiltinColourMap::Hexagon},
        {std::make_shared<qel::CubicPattern>(), 6, qel::BuiltinColourMap::Cubic},
        {std::make_shared<qel::BrickPattern>(), 2, qel::BuiltinColourMap::Brick},
    };
    for (const Answer& a : answers)
    {
        // The cases carry no name of their own, so the name of the colour map tells which class
        // failed.
        EXPECT_EQ(a.pattern->GetDiscreteEntryCount(), a.entries) << qel::Builtin_Colour_Map_Name(a.map);
        EXPECT_EQ(a.pattern->GetDefaultColourMap(), qel::Get_Builtin_Colour_Map(a.map))
            << qel::Builtin_Colour_Map_Name(a.map);
        EXPECT_FALSE(a.pattern->HandlesOwnTurbulence()) << qel::Builtin_Colour_Map_Name(a.map);
    }
}
