// The lathe: segment counts per spline kind, known hits of a tube (also
// for rays parallel to the base), the depth window, the early end outside
// CSG, normals on the axis, surface coordinates, shared segments and the
// set-up errors.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/swept_shape_builders.h"

using qel::Intersection;
using qel::Lathe;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using namespace sweptshape;

namespace
{

// Sorts the depths, so that the tests can name the first and last hit without relying on the order
// in which the lathe reports them.
std::vector<double> Depths(const std::vector<Intersection>& hits)
{
    std::vector<double> depths;
    for (const Intersection& hit : hits)
        depths.push_back(hit.Depth);
    std::sort(depths.begin(), depths.end());
    return depths;
}

} // namespace

// For n points the expected counts are n - 1 for linear, n - 2 for quadratic, n - 3 for cubic and
// n / 4 rounded down for Bezier, so 7 Bezier points give one segment and leave three unused. Too
// few points or an unknown kind give zero.
TEST(Lathe, SegmentCountFollowsTheSplineKind)
{
    const struct
    {
        int kind, points, segments;
    } cases[] = {{Lathe::LinearSpline, 5, 4},
                 {Lathe::QuadraticSpline, 5, 3},
                 {Lathe::CubicSpline, 5, 2},
                 {Lathe::BezierSpline, 8, 2},
                 {Lathe::BezierSpline, 7, 1},
                 {Lathe::LinearSpline, 1, 0},
                 {7, 8, 0}};
    for (const auto& c : cases)
    {
        std::vector<Vector2d> points;
        for (int i = 0; i < c.points; ++i)
            points.push_back(Vector2d(1.0 + 0.1 * i, 0.5 * i));
        std::unique_ptr<Lathe> lathe(MakeLathe(c.kind, points));
        EXPECT_EQ(lathe->number, c.segments) << c.kind << " with " << c.points;
        // The spline object must exist even when it holds no segments.
        ASSERT_NE(lathe->spline, nullptr);
        EXPECT_EQ(int(lathe->spline->Segments.size()), c.segments);
    }
}

TEST(Lathe, TubeIsHitWhereItsRadiusIs)
{
    std::unique_ptr<Lathe> tube(MakeLathe(Lathe::LinearSpline, {{1, -1}, {1, 1}}));
    // Marks the tube as a CSG member so that both crossings are reported; outside CSG the search
    // may end after the nearest one.
    tube->TypeBits |= qel::ChildObjectType;
    qel::TraceThreadData thread(nullptr);

    // Parallel to the base (through the radius equation) and oblique.
    const struct
    {
        // Depths are along the unit direction: the oblique ray covers 4 in x to reach the wall at
        // x = -1, hence 4 * sqrt(2). It enters at (-1, -1, 0) and leaves at (1, 1, 0), exactly on
        // the two ends of the segment, so both ends must count as part of it.
        Vector3d origin, direction;
        double first, second;
    } rays[] = {{{-5, 0.3, 0}, {1, 0, 0}, 4, 6}, {{-5, -5, 0}, {1, 1, 0}, std::sqrt(2.0) * 4, std::sqrt(2.0) * 6}};
    for (const auto& r : rays)
    {
        const std::vector<Intersection> hits = AllHits(*tube, MakeRay(r.origin, r.direction), thread);
        const std::vector<double> depths = Depths(hits);
        ASSERT_EQ(depths.size(), 2u);
        EXPECT_NEAR(depths[0], r.first, 1e-9);
        EXPECT_NEAR(depths[1], r.second, 1e-9);
        for (const Intersection& hit : hits)
        {
            EXPECT_EQ(hit.Index1, 0);
            // Value is the position along the segment, from 0 at y = -1 to 1 at y = 1. The level
            // ray at y = 0.3 gives 0.65.
            EXPECT_NEAR(hit.Value, (hit.IPoint[1] + 1) / 2, 1e-9);
        }
    }

    // A hit nearer than 1e-4 is not reported.
    const std::vector<Intersection> close = AllHits(*tube, MakeRay({-1 - 5e-5, 0, 0}, {1, 0, 0}), thread);
    ASSERT_EQ(close.size(), 1u);
    EXPECT_NEAR(close[0].Depth, 2 + 5e-5, 1e-9);
}

TEST(Lathe, OutsideCsgTheSearchEndsBeyondTheNearestHit)
{
    // Two concentric tubes: outside CSG the inner one lies beyond the
    // outer tube's first hit.
    std::unique_ptr<Lathe> tubes(MakeLathe(Lathe::LinearSpline, {{2, -1}, {2, 1}, {1, 1}, {1, -1}}));
    qel::TraceThreadData thread(nullptr);
    // The slight slope keeps the ray from being parallel to the base. y rises by only 0.07 up to x
    // = 2, so the ray stays below the ring that joins the tubes at y = 1 and meets just the two
    // walls, twice each.
    const qel::Ray ray = MakeRay({-5, 0.5, 0.2}, {1, 0.01, 0});
    const std::vector<double> alone = Depths(AllHits(*tubes, ray, thread));
    tubes->TypeBits |= qel::ChildObjectType;
    const std::vector<double> member = Depths(AllHits(*tubes, ray, thread));
    ASSERT_EQ(member.size(), 4u);
    // Must hold before alone[0] is read below.
    ASSERT_FALSE(alone.empty());
    EXPECT_LT(alone.size(), member.size());
    EXPECT_NEAR(alone[0], member[0], 1e-9);
}

TEST(Lathe, NormalOnTheAxisPointsAlongIt)
{
    // A disc-topped profile: the ray down the axis meets it at the centre.
    std::unique_ptr<Lathe> cup(MakeLathe(Lathe::LinearSpline, {{0, 1}, {1, 1}, {1, -1}}));
    qel::TraceThreadData thread(nullptr);
    std::vector<Intersection> hits = AllHits(*cup, MakeRay({0, 5, 0}, {0, -1, 0}), thread);
    ASSERT_FALSE(hits.empty());
    Vector3d normal;
    cup->Normal(normal, &hits[0], &thread);
    // At the centre x and z are zero, so no radial direction can be derived from the hit point.
    // The result is compared exactly and faces up, against the ray.
    EXPECT_EQ(normal, Vector3d(0, 1, 0));
}

// The first coordinate is the angle about the axis as a fraction of a turn, from +x through +z.
// The second is (segment + t) / segment count: segment 1 at t = 0.5 of two gives 0.75. The last
// row has a point on the axis, which gives angle 0, and t = 1.5, where 2.5 / 2 is limited to 1.
TEST(Lathe, SurfaceCoordinatesGoRoundTheAxisAndAlongTheSegments)
{
    std::unique_ptr<Lathe> lathe(MakeLathe(Lathe::LinearSpline, {{1, 0}, {1, 1}, {1, 2}}));
    qel::TraceThreadData thread(nullptr);
    const struct
    {
        Vector3d point;
        int segment;
        double t, u, v;
    } cases[] = {{{1, 0.5, 0}, 0, 0.5, 0.0, 0.25},
                 {{0, 0.5, 1}, 0, 0.5, 0.25, 0.25},
                 {{-1, 1.5, 0}, 1, 0.5, 0.5, 0.75},
                 {{0, 2, -1}, 1, 1.0, 0.75, 1.0},
                 {{0, 1, 0}, 1, 1.5, 0.0, 1.0}};
    for (const auto& c : cases)
    {
        Intersection hit(1.0, c.point, lathe.get());
        hit.Index1 = c.segment;
        hit.Value = c.t;
        Vector2d uv;
        lathe->UVCoord(uv, &hit, &thread);
        EXPECT_NEAR(uv[0], c.u, 1e-12) << c.point[0] << " " << c.point[2];
        EXPECT_NEAR(uv[1], c.v, 1e-12);
    }
}

TEST(Lathe, CopiesShareTheSegments)
{
    std::unique_ptr<Lathe> lathe(MakeLathe(Lathe::CubicSpline, {{0.5, -1}, {1, 0}, {1.5, 1}, {1, 2}}));
    std::unique_ptr<qel::ObjectBase> copy(lathe->Copy());
    EXPECT_EQ(static_cast<Lathe*>(copy.get())->spline, lathe->spline);
    EXPECT_EQ(lathe->spline.use_count(), 2);
    EXPECT_NE(copy->ShapeTransform.get(), lathe->ShapeTransform.get());
    // Destroys the source first, so the Inside call below works on segments that the copy alone
    // keeps alive. The transforms are separate, so moving one lathe leaves the other in place.
    lathe.reset();
    qel::TraceThreadData thread(nullptr);
    EXPECT_TRUE(copy->Inside(Vector3d(0, 0.5, 1.1), &thread));
}

TEST(Lathe, SetUpRefusesASecondRunAndUnknownKinds)
{
    const std::vector<Vector2d> points = {{1, 0}, {1, 1}, {2, 2}, {1, 3}};
    std::unique_ptr<Lathe> lathe(MakeLathe(Lathe::LinearSpline, points));
    qel::TraceThreadData thread(nullptr);
    try
    {
        lathe->Compute_Lathe(points.data(), &thread);
        // FAIL() records the failure and returns from the test; it does not rely on the handler
        // below, which is there for the expected exception.
        FAIL() << "a second set-up must be refused";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("Lathe segments are already defined."), std::string::npos);
    }

    Lathe unknown;
    // Kind 0 yields no segments. Set-up must then overwrite the 4 in number with 0 and not throw.
    unknown.spline_type = 0;
    unknown.number = 4;
    try
    {
        unknown.Compute_Lathe(points.data(), &thread);
    }
    catch (const qel_base::Exception&)
    {
        FAIL() << "a kind that gives no segment builds an empty lathe";
    }
    EXPECT_EQ(unknown.number, 0);
}
