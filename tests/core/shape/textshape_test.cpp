// The glyph objects of the text shape: face and side hits with known
// depths and normals, tangent rays, the crossing count at shared end points,
// the inside test, clipping, statistics, copies and boxes; seeded random rays
// whose hits must alternate with the inside test and carry outward normals;
// and the layout of strings with advance widths, kerning, spaces and the
// offset vector.
#include "core/shape/textshape.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/csg.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/truetype.h"
#include "core/shape/truetype_font_builder.h"

using qel::Glyph;
using qel::GlyphContour;
using qel::Intersection;
using qel::TrueType;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// The default makes a pair such as {0, 1} an on-curve point; control points of a quadratic arc are
// written with false.
struct P
{
    double x, y;
    bool on = true;
};

/// A glyph of contours given in em units (UnitsPerEm 1000), with its
/// extents.
Glyph MakeGlyph(const std::vector<std::vector<P>>& contours)
{
    Glyph g;
    g.UnitsPerEm = 1000;
    // The start values lie beyond any outline, so the first point replaces them. The glyph needs
    // at least one point, otherwise they would remain and not fit the 16-bit extents below.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& points : contours)
    {
        GlyphContour c;
        c.Count = std::uint16_t(points.size());
        // The <= with the modulo stores the first point again at the end, while Count stays
        // without the repeat: a square has Count 4 and five stored entries. Each edge can then be
        // read as a pair of neighbours.
        for (std::size_t i = 0; i <= points.size(); ++i)
        {
            const P& p = points[i % points.size()];
            c.Flags.push_back(p.on ? 1 : 0);
            c.X.push_back(p.x);
            c.Y.push_back(p.y);
            // Control points count towards the extents too. A quadratic arc stays within the hull
            // of its points, so the box covers the outline but may be larger: an arc with its apex
            // at 0.5 and its control point at 1 gets YMax 1000.
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        g.Contours.push_back(c);
    }
    g.NumberOfContours = std::int16_t(contours.size());
    // Minima are rounded down and maxima up, so that turning them into whole font units cannot cut
    // off part of the outline. The factor matches UnitsPerEm.
    g.XMin = std::int16_t(std::floor(x0 * 1000));
    g.YMin = std::int16_t(std::floor(y0 * 1000));
    g.XMax = std::int16_t(std::ceil(x1 * 1000));
    g.YMax = std::int16_t(std::ceil(y1 * 1000));
    return g;
}

/// The unit square, clockwise as TrueType draws outer contours.
Glyph Square()
{
    return MakeGlyph({{{0, 0}, {0, 1}, {1, 1}, {1, 0}}});
}

/// A circle of four quadratic arcs about (cx, cy): on-curve points at the
/// four extremes, control points at the corners of the enclosing square;
/// clockwise, or counter-clockwise for a hole.
std::vector<P> Circle(double cx, double cy, double r, bool clockwise = true)
{
    // Four parabolic arcs only approach a circle: half-way along each, the outline lies about 1.06
    // r from the centre. Tests that need exact values therefore use the four extremes.
    std::vector<P> points = {{cx - r, cy},         {cx - r, cy + r, false}, {cx, cy + r}, {cx + r, cy + r, false},
                             {cx + r, cy},         {cx + r, cy - r, false}, {cx, cy - r}, {cx - r, cy - r, false}};
    // Point 0 stays in place and the other seven are reversed. On-curve and control points still
    // alternate, and the contour still begins on the curve.
    if (!clockwise)
        std::reverse(points.begin() + 1, points.end());
    return points;
}

/// An "O": outer ring, and a hole made of an off-curve-only contour (the
/// on-curve points are the midpoints) turned the other way.
Glyph Ring()
{
    // The hole begins at the on-curve point (0.25, 0.5). Between two successive control points the
    // outline passes through their midpoint, here (0.5, 0.25), (0.75, 0.5) and (0.5, 0.75), which
    // makes a round hole of radius about 0.25.
    return MakeGlyph({Circle(0.5, 0.5, 0.5),
                      {{0.25, 0.5}, {0.25, 0.25, false}, {0.75, 0.25, false}, {0.75, 0.75, false}, {0.25, 0.75, false}}});
}

// The object keeps only the pointer, so the glyph has to outlive it; the tests declare the glyph
// first for that reason. The box is computed last because it depends on the glyph and the depth.
std::unique_ptr<TrueType> MakeObject(const Glyph* glyph, double depth)
{
    std::unique_ptr<TrueType> t(new TrueType());
    t->Glyph = glyph;
    t->Depth = depth;
    t->Compute_BBox();
    return t;
}

void Apply(TrueType& t, const qel::Transform& transform)
{
    t.Transform(&transform);
}

// Sorts the hits by depth, so that the tests can index them from near to far without relying on
// the order in which the shape reports them.
std::vector<Intersection> SortedHits(const qel::ObjectBase& object, const Vector3d& origin, const Vector3d& direction,
                                     qel::TraceThreadData& thread)
{
    std::vector<Intersection> hits = AllHits(object, MakeRay(origin, direction), thread);
    std::sort(hits.begin(), hits.end(), [](const Intersection& a, const Intersection& b) { return a.Depth < b.Depth; });
    return hits;
}

void ExpectVector(const Vector3d& actual, const Vector3d& expected, double tolerance, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", component " << i;
}

// GoogleTest builds a new fixture for each test, so the thread data is not shared between tests.
class TextShapeTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};
};

} // namespace

// ---------------------------------------------------------------------------
// Hits

TEST_F(TextShapeTest, RayAlongZMeetsOnlyTheTwoFaces)
{
    const Glyph square = Square();
    qel::Transform scale;
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 3, 4));
    // In the scaled row the ray at (0.6, 1.2) meets the glyph at (0.3, 0.4), and the depth of 0.5
    // becomes 2, so the faces are at distances 2 and 4.
    const struct
    {
        const char* what;
        bool scaled;
        Vector3d origin, direction;
        double near, far;
        Vector3d nearNormal;
    } cases[] = {
        {"from the front", false, {0.3, 0.4, -2}, {0, 0, 1}, 2.0, 2.5, {0, 0, -1}},
        {"from the back", false, {0.3, 0.4, 3}, {0, 0, -1}, 2.5, 3.0, {0, 0, 1}},
        {"scaled, from the front", true, {0.6, 1.2, -2}, {0, 0, 1}, 2.0, 4.0, {0, 0, -1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TrueType> t = MakeObject(&square, 0.5);
        if (c.scaled)
            Apply(*t, scale);
        const std::vector<Intersection> hits = SortedHits(*t, c.origin, c.direction, thread);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_NEAR(hits[0].Depth, c.near, 1e-12);
        EXPECT_NEAR(hits[1].Depth, c.far, 1e-12);
        ExpectVector(hits[0].INormal, c.nearNormal, 1e-12, "near normal");
        ExpectVector(hits[1].INormal, -c.nearNormal, 1e-12, "far normal");
        for (const Intersection& hit : hits)
        {
            EXPECT_TRUE(hit.HaveNormal);
            EXPECT_EQ(hit.Object, t.get());
            ExpectVector(hit.IPoint, c.origin + hit.Depth * c.direction, 1e-12, "point");
            // Exact equality also in the scaled row: the uv pair is the world hit point's x and y
            // and not the position in glyph coordinates.
            EXPECT_EQ(hit.Iuv[0], hit.IPoint[0]);
            EXPECT_EQ(hit.Iuv[1], hit.IPoint[1]);
            Vector3d normal;
            Intersection copy = hit;
            // Normal has to agree with the normal already stored in the hit, so the comparison is
            // exact.
            t->Normal(normal, &copy, &thread);
            EXPECT_EQ(normal[2], hit.INormal[2]);
        }
    }
}

TEST_F(TextShapeTest, RayParallelToTheFacesMeetsOnlyTheSides)
{
    const Glyph square = Square();
    // The slanted ray reaches x = 0 after 1 unit of x, at y = 0.7, and y = 1 after 1.6 units. One
    // unit of x is sqrt(1.25) along the ray, which gives depths sqrt(1.25) and 1.6 * sqrt(1.25) =
    // sqrt(3.2), and it leaves through the top edge.
    const struct
    {
        const char* what;
        Vector3d origin, direction;
        std::vector<double> depths;
        std::vector<Vector3d> normals;
    } cases[] = {
        {"along x", {-1, 0.5, 0.25}, {1, 0, 0}, {1, 2}, {{-1, 0, 0}, {1, 0, 0}}},
        {"along -y", {0.5, 3, 0.25}, {0, -1, 0}, {2, 3}, {{0, 1, 0}, {0, -1, 0}}},
        {"slanted", {-1, 0.2, 0.25}, {1, 0.5, 0}, {std::sqrt(1.25), std::sqrt(3.2)}, {{-1, 0, 0}, {0, 1, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TrueType> t = MakeObject(&square, 0.5);
        const std::vector<Intersection> hits = SortedHits(*t, c.origin, c.direction, thread);
        ASSERT_EQ(hits.size(), c.depths.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_NEAR(hits[i].Depth, c.depths[i], 1e-12) << "hit " << i;
            ExpectVector(hits[i].INormal, c.normals[i], 1e-12, "normal " + std::to_string(i));
        }
    }

    // Through the ring and its hole: the hole's walls face into the hole.
    const Glyph ring = Ring();
    std::unique_ptr<TrueType> t = MakeObject(&ring, 0.5);
    const std::vector<Intersection> hits = SortedHits(*t, Vector3d(-1, 0.45, 0.25), Vector3d(1, 0, 0), thread);
    ASSERT_EQ(hits.size(), 4u);
    // Signs of the normal's x from left to right: outer wall, hole entry, hole exit, outer wall.
    // Normals point out of the material, so at the hole's left wall the normal runs with the ray.
    // Only signs are compared because the walls are curved.
    const double sides[] = {-1, 1, -1, 1};
    for (std::size_t i = 0; i < hits.size(); ++i)
    {
        EXPECT_EQ(hits[i].INormal[0] > 0, sides[i] > 0) << "hit " << i;
        EXPECT_NEAR(hits[i].INormal.length(), 1.0, 1e-12);
        EXPECT_EQ(hits[i].INormal[2], 0.0);
    }
}

TEST_F(TextShapeTest, TangentRaysGrazeNothing)
{
    // One arc from (0, 0) over the control point (0.5, 1) to (1, 0), closed
    // by the base line: its apex is (0.5, 0.5).
    const Glyph hump = MakeGlyph({{{0, 0}, {0.5, 1, false}, {1, 0}}});
    std::unique_ptr<TrueType> t = MakeObject(&hump, 1.0);
    // At y = 0.5 the ray touches the apex and must report nothing, since a single hit would upset
    // the crossing count. At 0.49 it cuts the arc at x of about 0.429 and 0.571, and at 0.51 it
    // passes above.
    const struct
    {
        double y;
        std::size_t hits;
    } cases[] = {{0.5, 0}, {0.49, 2}, {0.51, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(AllHits(*t, MakeRay(Vector3d(-1, c.y, 0.5), Vector3d(1, 0, 0)), thread).size(), c.hits)
            << "y = " << c.y;
}

TEST_F(TextShapeTest, RandomRaysAgreeWithTheInsideTest)
{
    // Seeded rays from outside the box in every direction: the hits come in
    // pairs, the points between them alternate inside and outside, and each
    // normal is unit length and points out of the solid.
    const Glyph ring = Ring();
    const Glyph square = Square();
    // Mixes the kinds of outline piece: straight edges, a single control point between on-curve
    // points, and two control points in a row, (0.9, 0.4) and (0.8, 0.1), with the implied curve
    // point (0.85, 0.25) between them.
    const Glyph mixed = MakeGlyph({{{0, 0}, {0.2, 0.9, false}, {0.5, 1}, {1, 1}, {0.9, 0.4, false}, {0.8, 0.1, false}}});
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    qel::Transform turn;
    qel::Make_Rotation_Transform(&turn, Vector3d(20, -35, 10));
    for (const Glyph* glyph : {&ring, &square, &mixed})
    {
        std::unique_ptr<TrueType> t = MakeObject(glyph, 0.3);
        Apply(*t, turn);
        int rays = 0, hitRays = 0;
        while (rays < 400)
        {
            // Origins lie at distance 3 from the world origin. The glyphs reach at most about 1.45
            // from it, and turning does not change that, so each ray starts outside.
            const Vector3d origin = 3.0 * Vector3d(unit(random), unit(random), unit(random)).Normalized();
            const Vector3d target(0.5 + 0.6 * unit(random), 0.5 + 0.6 * unit(random), 0.15 + 0.4 * unit(random));
            const Vector3d direction = (target - origin).Normalized();
            // Counted before the empty-list check, so that missing rays also bring the loop to its
            // end.
            ++rays;
            const std::vector<Intersection> hits = SortedHits(*t, origin, direction, thread);
            if (hits.empty())
                continue;
            ++hitRays;
            // A ray that starts outside a closed solid and leaves it again crosses the surface an
            // even number of times.
            ASSERT_EQ(hits.size() % 2, 0u) << "ray " << rays;
            for (std::size_t i = 0; i < hits.size(); ++i)
            {
                const Vector3d& n = hits[i].INormal;
                const Vector3d& p = hits[i].IPoint;
                EXPECT_NEAR(n.length(), 1.0, 1e-9);
                EXPECT_FALSE(t->Inside(p + 1e-6 * n, &thread)) << "ray " << rays << ", hit " << i;
                EXPECT_TRUE(t->Inside(p - 1e-6 * n, &thread)) << "ray " << rays << ", hit " << i;
                // The last hit has no successor, and for hits closer than 1e-6 the midpoint would
                // lie too near the surface for a clear answer. Otherwise the ray is inside after
                // hits 0, 2 and so on, and outside after the odd ones.
                if (i + 1 < hits.size() && hits[i + 1].Depth - hits[i].Depth > 1e-6)
                {
                    const Vector3d between = origin + 0.5 * (hits[i].Depth + hits[i + 1].Depth) * direction;
                    EXPECT_EQ(t->Inside(between, &thread), i % 2 == 0) << "ray " << rays << ", after hit " << i;
                }
            }
        }
        EXPECT_GT(hitRays, 50);
    }
}

TEST_F(TextShapeTest, ClippedFirstFaceLeavesTheSecond)
{
    const Glyph square = Square();
    std::unique_ptr<TrueType> t = MakeObject(&square, 1.0);
    // The pointer is kept so that the clip region can be changed for the second half of the test.
    // The region first starts at z = 0.5: the face at z = 0 is dropped and the one at z = 1, depth
    // 2, stays.
    shapetest::ScriptedShape* clip = new shapetest::ScriptedShape();
    clip->insideLower = Vector3d(-10, -10, 0.5);
    clip->insideUpper = Vector3d(10, 10, 10);
    t->ClippingObjects.push_back(clip);

    bool found = false;
    std::vector<Intersection> hits = AllHits(*t, MakeRay(Vector3d(0.5, 0.5, -1), Vector3d(0, 0, 1)), thread, &found);
    EXPECT_TRUE(found);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 2.0, 1e-12);

    // Clipped away entirely: nothing found, and no success counted.
    clip->insideLower = Vector3d(5, 5, 5);
    // Taken after the first ray, which has already counted a success, so the comparison below
    // covers the second ray alone.
    const auto succeeded = thread.Stats()[qel::StatTrueTypeFontSucceeded];
    hits = AllHits(*t, MakeRay(Vector3d(0.5, 0.5, -1), Vector3d(0, 0, 1)), thread, &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(thread.Stats()[qel::StatTrueTypeFontSucceeded], succeeded);
    qel::Free_Objects(t->ClippingObjects);
}

TEST_F(TextShapeTest, CountsTestsAndSuccesses)
{
    const Glyph square = Square();
    std::unique_ptr<TrueType> t = MakeObject(&square, 1.0);
    // Counters are compared with their earlier values. The rays go through the faces, past the
    // glyph and through the sides: three tests and two successes. A success counts once per ray,
    // although each successful ray has two hits.
    const auto tests = thread.Stats()[qel::StatTrueTypeFontTests];
    const auto succeeded = thread.Stats()[qel::StatTrueTypeFontSucceeded];
    AllHits(*t, MakeRay(Vector3d(0.5, 0.5, -1), Vector3d(0, 0, 1)), thread);
    AllHits(*t, MakeRay(Vector3d(5, 5, -1), Vector3d(0, 0, 1)), thread);
    AllHits(*t, MakeRay(Vector3d(-1, 0.5, 0.5), Vector3d(1, 0, 0)), thread);
    EXPECT_EQ(thread.Stats()[qel::StatTrueTypeFontTests], tests + 3);
    EXPECT_EQ(thread.Stats()[qel::StatTrueTypeFontSucceeded], succeeded + 2);
}

// ---------------------------------------------------------------------------
// Outline geometry

TEST(TextShapeGeometry, QuadraticRootsInInterval)
{
    // For a = 1 the root with +sqrt, (3 + 1) / 2 = 2, comes first; for a = -1 the division by a
    // negative number puts 1 first. In the last row the root -1e21 would lie within the wide
    // interval, so the empty result shows that so small a b is taken as zero.
    const struct
    {
        double a, b, c, lo, hi;
        std::vector<double> roots;
    } cases[] = {
        {1, -3, 2, 0, 5, {2, 1}},          // two roots, +sqrt first
        {-1, 3, -2, 0, 5, {1, 2}},         // a < 0 turns the order
        {1, -3, 2, 1.5, 5, {2}},           // one inside the interval
        {1, -3, 2, 0, 1, {1}},             // bounds included
        {1, -2, 1, 0, 5, {}},              // touching root
        {1, 0, 1, -5, 5, {}},              // none
        {1e-21, 2, -1, 0, 1, {0.5}},       // linear
        {0, 2, -4, 0, 1, {}},              // linear, outside
        {0, 1e-21, 1, -1e30, 1e30, {}},    // constant
    };
    for (const auto& c : cases)
    {
        double roots[2];
        const int count = qel::Quadratic_Roots_In_Interval(c.a, c.b, c.c, c.lo, c.hi, roots);
        // The count is asserted before the loop, which then reads only entries that the function
        // has filled.
        ASSERT_EQ(count, int(c.roots.size())) << c.a << " " << c.b << " " << c.c;
        for (int i = 0; i < count; ++i)
            EXPECT_NEAR(roots[i], c.roots[i], 1e-12);
    }
}

TEST(TextShapeGeometry, ContainsPointCountsSharedEndPointsOnce)
{
    // The half-line towards +x from these points runs exactly through the
    // end points where the circle's arcs meet (y = 0.5 and the square's
    // corners at y = 0 and 1 lie on the boundary).
    const Glyph ring = Ring();
    const Glyph circle = MakeGlyph({Circle(0.5, 0.5, 0.5)});
    const Glyph square = Square();
    // An odd number of crossings means inside. From (0.1, 0.5) the half-line meets the ring at x =
    // 0.25, 0.75 and 1, three crossings. From the hole's centre it meets 0.75 and 1. Counting a
    // joint twice or not at all would turn these answers round.
    const struct
    {
        const char* what;
        const Glyph* glyph;
        double x, y;
        bool inside;
    } cases[] = {
        {"circle centre", &circle, 0.5, 0.5, true},
        {"left of the circle", &circle, -1, 0.5, false},
        {"right of the circle", &circle, 2, 0.5, false},
        {"left of the circle's top", &circle, -1, 1.0, false},
        {"left of the circle's bottom", &circle, -1, 0.0, false},
        {"in the circle near the left", &circle, 0.01, 0.5, true},
        {"ring material", &ring, 0.1, 0.5, true},
        {"ring hole", &ring, 0.5, 0.5, false},
        {"square middle", &square, 0.5, 0.5, true},
        {"left of the square", &square, -1, 0.5, false},
        {"above the square", &square, 0.5, 1.5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::Glyph_Contains_Point(c.x, c.y, c.glyph), c.inside) << c.what;
}

TEST_F(TextShapeTest, InsideTheSlabAndInverted)
{
    const Glyph square = Square();
    std::unique_ptr<TrueType> t = MakeObject(&square, 0.5);
    // Points exactly on the faces z = 0 and z = 0.5 count as inside; those beyond either face or
    // outside the outline do not.
    const struct
    {
        Vector3d point;
        bool inside;
    } cases[] = {{{0.5, 0.5, 0.25}, true}, {{0.5, 0.5, 0.0}, true},   {{0.5, 0.5, 0.5}, true},
                 {{0.5, 0.5, -0.1}, false}, {{0.5, 0.5, 0.6}, false}, {{1.5, 0.5, 0.25}, false}};
    for (bool inverted : {false, true})
    {
        // Assigns the whole flag word, so each pass starts from a known state. After the second
        // pass the object is inverted, which is why the Invert call below has to clear the flag.
        t->Flags = inverted ? qel::InvertedFlag : 0u;
        for (const auto& c : cases)
            EXPECT_EQ(t->Inside(c.point, &thread), c.inside != inverted)
                << c.point[0] << " " << c.point[2] << (inverted ? " inverted" : "");
    }
    EXPECT_EQ(t->Invert(), t.get());
    EXPECT_FALSE(t->HasFlag(qel::InvertedFlag));
}

TEST_F(TextShapeTest, CopySharesTheGlyphAndOwnsItsTransform)
{
    const Glyph square = Square();
    std::unique_ptr<TrueType> t = MakeObject(&square, 0.25);
    std::unique_ptr<TrueType> copy(static_cast<TrueType*>(t->Copy()));
    EXPECT_EQ(copy->Glyph, &square);
    EXPECT_EQ(copy->Depth, 0.25);
    ASSERT_NE(copy->ShapeTransform.get(), t->ShapeTransform.get());

    // The original is moved after the copy was made. Both still hit at their own place, so the two
    // do not share a transformation.
    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(10, 0, 0));
    t->Translate(Vector3d(10, 0, 0), &move);
    EXPECT_EQ(AllHits(*copy, MakeRay(Vector3d(0.5, 0.5, -1), Vector3d(0, 0, 1)), thread).size(), 2u);
    EXPECT_EQ(AllHits(*t, MakeRay(Vector3d(10.5, 0.5, -1), Vector3d(0, 0, 1)), thread).size(), 2u);
}

TEST_F(TextShapeTest, BoxHoldsTheGlyphSlab)
{
    Glyph square = Square();
    // Changing the extents without touching the contours shows that the box comes from the
    // extents: -200 and 1000 units give a lower bound of -0.2 and a width of 1.2. In z the slab is
    // widened by 1e-6 on each side.
    square.XMin = -200; // extents in font units
    square.XMax = 1000;
    std::unique_ptr<TrueType> t = MakeObject(&square, 0.5);
    EXPECT_FLOAT_EQ(t->BBox.Lower[0], -0.2f);
    EXPECT_FLOAT_EQ(t->BBox.Size[0], 1.2f);
    EXPECT_FLOAT_EQ(t->BBox.Lower[2], -1e-6f);
    EXPECT_FLOAT_EQ(t->BBox.Size[2], 0.5f + 2e-6f);

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 3));
    t->Translate(Vector3d(0, 0, 3), &move);
    EXPECT_NEAR(t->BBox.Lower[2], 3.0f, 1e-5);
    EXPECT_NEAR(t->BBox.Lower[0], -0.2f, 1e-6);
}

// ---------------------------------------------------------------------------
// Layout

namespace
{

using fonttest::Font;
using fonttest::Rectangle;

/// Glyph 1 'A' (100..600 wide, advance 700, lsb 100), glyph 2 'B' (50..550,
/// advance 600, lsb 50), glyph 3 the space (advance 250).
Font LayoutFont()
{
    Font f;
    f.glyphs.resize(4);
    f.glyphs[0].contours = {Rectangle(0, 0, 500, 700)};
    f.glyphs[1].contours = {Rectangle(100, 0, 600, 700)};
    f.glyphs[1].advance = 700;
    f.glyphs[1].lsb = 100;
    f.glyphs[2].contours = {Rectangle(50, 0, 550, 700)};
    f.glyphs[2].advance = 600;
    f.glyphs[2].lsb = 50;
    f.glyphs[3].advance = 250;
    // Letters map to glyph numbers here; the kerning cases name their pairs by these numbers, so
    // 1, 2 is the pair AB.
    f.cmaps.push_back({3, 1, 4, {{'A', 1}, {'B', 2}, {' ', 3}}});
    return f;
}

class TextLayoutTest : public ::testing::Test
{
protected:
    std::string bytes;
    std::unique_ptr<qel::FontFile> font;
    qel::CSGUnion text;

    // The destructor body runs before the members are destroyed, so the glyph objects are freed
    // while the font is still there.
    ~TextLayoutTest() override { qel::Free_Objects(text.Children); }

    // The encoded font stays in a member because the stream is given a pointer into it. It is
    // declared before font, so it is destroyed after it.
    void Open(const Font& f)
    {
        bytes = fonttest::Build(f);
        std::unique_ptr<qel_base::IStream> stream(
            new qel_base::IMemStream(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        font.reset(new qel::FontFile(u"layout.ttf", std::move(stream), 1));
        qel::ProcessFontFile(font.get());
    }

    void Build(const char16_t* s, const Vector3d& offset = Vector3d(0, 0, 0), double thickness = 0.5)
    {
        qel_base::UCS2String string(s);
        qel::Build_Text_Object(&text, font.get(), string.c_str(), thickness, offset);
    }

    /// Where a child's glyph origin went.
    Vector3d Position(std::size_t child) const
    {
        // The translation is in the fourth row of the matrix. The index goes through at, so a
        // missing child throws and does not read past the list.
        const qel::TransformMatrix& m = text.Children.at(child)->ShapeTransform->matrix;
        return Vector3d(m.m[3][0], m.m[3][1], m.m[3][2]);
    }
};

} // namespace

TEST_F(TextLayoutTest, GlyphsFollowTheirAdvanceWidths)
{
    Open(LayoutFont());
    Build(u"AB AA");
    ASSERT_EQ(text.Children.size(), 5u);
    // The first outline starts at x = 0; the pen then moves by advance -
    // lsb, later characters by their advance, each placed at its lsb.
    ExpectVector(Position(0), Vector3d(-0.1, 0, 0), 1e-12, "A");
    // The pen after the first A is at 0.7 - 0.1 = 0.6. Adding the advances 0.6, 0.25 and 0.7 in
    // turn gives 1.2, 1.45 and 2.15.
    ExpectVector(Position(1), Vector3d(0.6, 0, 0), 1e-12, "B");
    ExpectVector(Position(2), Vector3d(1.2, 0, 0), 1e-12, "space");
    ExpectVector(Position(3), Vector3d(1.45, 0, 0), 1e-12, "second A");
    ExpectVector(Position(4), Vector3d(2.15, 0, 0), 1e-12, "third A");

    std::vector<const TrueType*> glyphs;
    for (qel::ObjectBase* child : text.Children)
    {
        const TrueType* t = dynamic_cast<const TrueType*>(child);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->HasType(qel::ChildObjectType));
        EXPECT_EQ(t->Depth, 0.5);
        glyphs.push_back(t);
    }
    // The space has no contours but still gets a child, so the string yields five objects and not
    // four.
    EXPECT_TRUE(glyphs[2]->Glyph->Contours.empty());
    EXPECT_EQ(glyphs[0]->Glyph, glyphs[3]->Glyph); // one outline per letter
    EXPECT_EQ(text.TypeBits & (qel::PatchObjectType | qel::TexturedObjectType), 0);
    EXPECT_EQ(font->Stream, nullptr) << "the stream is closed for the parser to open again";

    // The first A's outline, 0.5 wide, starts at x = 0.
    qel::TraceThreadData thread(nullptr);
    EXPECT_EQ(AllHits(*text.Children[0], MakeRay(Vector3d(0.01, 0.3, -1), Vector3d(0, 0, 1)), thread).size(), 2u);
    EXPECT_TRUE(AllHits(*text.Children[0], MakeRay(Vector3d(0.51, 0.3, -1), Vector3d(0, 0, 1)), thread).empty());
}

TEST_F(TextLayoutTest, OffsetMovesThePenAfterEveryCharacter)
{
    Open(LayoutFont());
    Build(u"ABA", Vector3d(0.1, 0.2, 0.3));
    ASSERT_EQ(text.Children.size(), 3u);
    ExpectVector(Position(0), Vector3d(-0.1, 0, 0), 1e-12, "A");
    // The first character stays where it was. B is at 0.6 + 0.1 = 0.7, and the next A adds the
    // advance 0.6 and the offset 0.1 to reach 1.4, with y and z moved twice.
    ExpectVector(Position(1), Vector3d(0.7, 0.2, 0.3), 1e-12, "B");
    ExpectVector(Position(2), Vector3d(0.7 + 0.6 + 0.1, 0.4, 0.6), 1e-12, "A");
}

TEST_F(TextLayoutTest, EmptyStringAddsNothing)
{
    Open(LayoutFont());
    Build(u"");
    EXPECT_TRUE(text.Children.empty());
    EXPECT_EQ(font->Stream, nullptr);
}

TEST_F(TextLayoutTest, KerningMovesTheSecondGlyph)
{
    using fonttest::KernSubtable;
    // The first number of a subtable holds flag bits: 1 horizontal, 2 minimum, 4 cross-stream, 8
    // override. Subtables apply in order, so -80 then -20 gives -100, while an override of -30
    // discards the -80. Sums are limited to -1000, one em, unless a minimum entry sets another
    // limit: -1500 then becomes -1200.
    const struct
    {
        const char* what;
        std::vector<KernSubtable> kerns;
        double kx, ky; // font units
    } cases[] = {
        {"no pair", {{1, {{2, 1, -50}}}}, 0, 0},
        {"a pair", {{1, {{1, 2, -80}}}}, -80, 0},
        {"two subtables add up", {{1, {{1, 2, -80}}}, {1, {{1, 2, -20}}}}, -100, 0},
        {"an override replaces the sum", {{1, {{1, 2, -80}}}, {1 | 8, {{1, 2, -30}}}}, -30, 0},
        {"limited to -1 em", {{1, {{1, 2, -1500}}}}, -1000, 0},
        {"a minimum entry moves the limit", {{1 | 2, {{1, 2, -1200}}}, {1, {{1, 2, -1500}}}}, -1200, 0},
        {"cross-stream", {{1 | 4, {{1, 2, 40}}}}, 0, 40},
        {"cross-stream reset", {{1 | 4, {{1, 2, 40}}}, {1 | 4, {{1, 2, -32768}}}}, 0, 0},
        {"not horizontal", {{0, {{1, 2, -80}}}}, 0, 0},
        {"pairs after a larger left glyph are not seen", {{1, {{2, 1, -5}, {1, 2, -80}}}}, 0, 0},
        {"positive", {{1, {{0, 0, 3}, {1, 2, 25}}}}, 25, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Font f = LayoutFont();
        f.kerns = c.kerns;
        // The children of the previous case go before Open replaces its font, and the size check
        // below then counts this case alone.
        qel::Free_Objects(text.Children);
        Open(f);
        Build(u"AB");
        ASSERT_EQ(text.Children.size(), 2u);
        // Kerning adds to the plain position 0.6 of B, converted from font units: -80 gives 0.52
        // and the limit of -1000 gives -0.4. Cross-stream kerning moves B in y instead.
        ExpectVector(Position(1), Vector3d(0.6 + c.kx / 1000, c.ky / 1000, 0), 1e-12, "B");
    }
}

TEST_F(TextLayoutTest, FontErrorsPassThrough)
{
    Font f = LayoutFont();
    f.glyphs[2].components = {{0x0002, 2, 0, 0}}; // 'B' contains itself
    Open(f);
    EXPECT_THROW(Build(u"AB"), qel_base::Exception);
    // The A was already added when reading B threw, so one child remains in the union. The
    // fixture's destructor frees it.
    EXPECT_EQ(text.Children.size(), 1u);
}
