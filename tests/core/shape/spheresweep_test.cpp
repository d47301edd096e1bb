// The sphere sweep: a straight capsule with known hits (across, along its
// axis, from inside), the tolerance, the spline segments, the box of every
// kind (a Catmull-Rom curve swings beyond its control points), the inside
// test where no sphere boundary lies on the segment, direct and general
// transformations, the Bernstein pre-test and the set-up errors.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/swept_shape_builders.h"

using qel::Intersection;
using qel::SphereSweep;
using qel::SweepSphere;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using namespace sweptshape;

namespace
{

const std::vector<SweepSphere> kCapsule = {SweepSphere{{-1, 0, 0}, 0.5}, SweepSphere{{1, 0, 0}, 0.5}};

// Depths in rising order, so that the tests need not know in which order the spheres and segments
// of a sweep push their hits.
std::vector<double> Depths(const std::vector<Intersection>& hits)
{
    std::vector<double> depths;
    for (const Intersection& hit : hits)
        depths.push_back(hit.Depth);
    std::sort(depths.begin(), depths.end());
    return depths;
}

} // namespace

TEST(SphereSweep, CapsuleHasKnownHits)
{
    std::unique_ptr<SphereSweep> capsule(MakeSweep(SphereSweep::LinearSpline, kCapsule));
    qel::TraceThreadData thread(nullptr);
    // Along the axis, the ends at x = -1.5 and 1.5 give 3.5 and 6.5 from x = -5. At y = 0.2 the
    // ray cuts the end spheres off centre, where half a chord is sqrt(0.25 - 0.04) = sqrt(0.21),
    // so it enters at 4 - sqrt(0.21) and leaves at 6 + sqrt(0.21).
    const struct
    {
        Vector3d origin, direction;
        std::vector<double> depths;
    } rays[] = {{{0.3, -5, 0}, {0, 1, 0}, {4.5, 5.5}}, // across the middle
                {{-5, 0, 0}, {1, 0, 0}, {3.5, 6.5}},   // along the axis: the spheres at the roots
                {{-5, 0.2, 0}, {1, 0, 0}, {4 - std::sqrt(0.21), 6 + std::sqrt(0.21)}},
                {{0, 0, 0}, {0, 0, 1}, {0.5}}, // from inside: the exit
                {{0, 3, 0}, {1, 0, 0}, {}}};
    for (const auto& r : rays)
    {
        const std::vector<Intersection> hits = AllHits(*capsule, MakeRay(r.origin, r.direction), thread);
        const std::vector<double> depths = Depths(hits);
        // Stops the test on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(depths.size(), r.depths.size()) << r.origin[0] << " " << r.origin[1];
        for (std::size_t i = 0; i < depths.size(); ++i)
            EXPECT_NEAR(depths[i], r.depths[i], 1e-9);
        for (const Intersection& hit : hits)
        {
            // The normal is worked out during the intersection and stored in the hit; Normal must
            // hand back that same vector, hence the exact comparison.
            EXPECT_TRUE(hit.HaveNormal);
            // Normal takes a pointer to a hit it may change, and the hits here are const.
            Intersection copy = hit;
            Vector3d normal;
            capsule->Normal(normal, &copy, &thread);
            EXPECT_EQ(normal, hit.INormal);
        }
    }

    // The exit from the inside lies at depth 0.5, below the raised tolerance, so it no longer
    // counts as a hit.
    capsule->HitTolerance = 1.0;
    EXPECT_TRUE(AllHits(*capsule, MakeRay({0, 0, 0}, {0, 0, 1}), thread).empty());
}

TEST(SphereSweep, SegmentsFollowTheirSpline)
{
    // Four spheres give three linear segments with a joint sphere at each control sphere, but just
    // one Catmull-Rom segment, since that curve needs a neighbour on either side.
    const std::vector<SweepSphere> spheres = {SweepSphere{{0, 0, 0}, 1}, SweepSphere{{1, 0, 0}, 2},
                                              SweepSphere{{2, 1, 0}, 3}, SweepSphere{{3, 0, 0}, 1}};
    std::unique_ptr<SphereSweep> catmull(MakeSweep(SphereSweep::CubicSpline, spheres));
    std::unique_ptr<SphereSweep> bspline(MakeSweep(SphereSweep::BSpline, spheres));
    std::unique_ptr<SphereSweep> linear(MakeSweep(SphereSweep::LinearSpline, spheres));
    EXPECT_EQ(catmull->SweepSegmentCount, 1);
    EXPECT_EQ(linear->SweepSegmentCount, 3);
    EXPECT_EQ(linear->JointSphereCount, 4);

    // Catmull-Rom runs through the inner spheres; the B-spline from the
    // weighted mean of the first three to that of the last three.
    const qel::SweepSegment& c = catmull->SweepSegments[0];
    // At t = 0 just the constant coefficient is left, so the start matches exactly; the end is a
    // sum of coefficients and needs a tolerance.
    EXPECT_EQ(c.EndSpheres[0].Centre, Vector3d(1, 0, 0));
    EXPECT_NEAR((c.EndSpheres[1].Centre - Vector3d(2, 1, 0)).length(), 0.0, 1e-12);
    EXPECT_NEAR(c.EndSpheres[1].Radius, 3.0, 1e-12);
    // The slope at an inner sphere is half the step between its neighbours: ((2, 1, 0) - (0, 0,
    // 0)) / 2 = (1, 0.5, 0).
    EXPECT_NEAR((c.CentreDerivative[0] - Vector3d(1, 0.5, 0)).length(), 0.0, 1e-12);
    const qel::SweepSegment& b = bspline->SweepSegments[0];
    // The weights are 1, 4 and 1 over 6: x is (0 + 4 + 2) / 6 = 1 and y is (0 + 0 + 1) / 6. The
    // radius follows the same rule, (1 + 4 * 2 + 3) / 6 = 2.
    EXPECT_NEAR((b.EndSpheres[0].Centre - Vector3d(1, 1.0 / 6.0, 0)).length(), 0.0, 1e-12);
    EXPECT_NEAR(b.EndSpheres[0].Radius, (1 + 8 + 3) / 6.0, 1e-12);
    // The last joint sphere closes the last segment, so both must have the same radius or the
    // sweep would have a step at its end.
    EXPECT_EQ(catmull->JointSpheres.back().Radius, c.EndSpheres[1].Radius);
}

TEST(SphereSweep, BoxHoldsTheWholeSweep)
{
    const std::vector<SweepSphere> line = {SweepSphere{{0, 0, 0}, 0.5}, SweepSphere{{1, 0, 0}, 0.5},
                                           SweepSphere{{2, 0, 0}, 0.5}, SweepSphere{{3, 0, 0}, 0.5}};
    // All spheres have radius 0.5. The linear and B-spline boxes fit that radius, while the
    // Catmull-Rom box allows twice as much, 1.0, even for a straight row.
    const struct
    {
        int kind;
        float halfHeight;
    } cases[] = {{SphereSweep::LinearSpline, 0.5f}, {SphereSweep::BSpline, 0.5f}, {SphereSweep::CubicSpline, 1.0f}};
    for (const auto& c : cases)
    {
        std::unique_ptr<SphereSweep> sweep(MakeSweep(c.kind, line));
        EXPECT_FLOAT_EQ(sweep->BBox.Lower[1], -c.halfHeight) << c.kind;
        EXPECT_FLOAT_EQ(sweep->BBox.Size[1], 2 * c.halfHeight) << c.kind;
    }

    // A Catmull-Rom curve round a corner swings out beyond its control
    // points by more than their doubled radius.
    std::unique_ptr<SphereSweep> corner(
        MakeSweep(SphereSweep::CubicSpline, {SweepSphere{{0, 0, 0}, 0.05}, SweepSphere{{1, 0, 0}, 0.05},
                                             SweepSphere{{1, 1, 0}, 0.05}, SweepSphere{{0, 1, 0}, 0.05}}));
    // Walks along the curve in 101 steps and checks that the sphere at each one stays within the
    // right side of the box.
    for (int i = 0; i <= 100; ++i)
    {
        const double t = i / 100.0;
        Vector3d centre;
        double radius = 0.0;
        const qel::SweepSegment& seg = corner->SweepSegments[0];
        // Horner's rule from the cubic coefficient down to the constant, for centre and radius
        // together.
        for (int k = 3; k >= 0; --k)
        {
            centre = centre * t + seg.CentreCoefficients[k];
            radius = radius * t + seg.RadiusCoefficients[k];
        }
        // The box is kept in float, so a small allowance is needed when it is compared with
        // doubles.
        EXPECT_LE(centre[0] + radius, corner->BBox.Lower[0] + corner->BBox.Size[0] + 1e-6) << t;
    }
    // 1.1 is the largest control x plus the doubled radius, 1 + 2 * 0.05. At t = 0.5 the curve's
    // centre reaches x = 1.125, and 1.175 with its radius, so a box made from the control points
    // alone would cut it off.
    EXPECT_GT(corner->BBox.Lower[0] + corner->BBox.Size[0], 1.1f);
}

TEST(SphereSweep, PointDeepInsideAShortFatSegmentIsInside)
{
    // No sphere boundary crosses the segment at this point: every sphere of
    // the segment holds it.
    std::unique_ptr<SphereSweep> sweep(
        MakeSweep(SphereSweep::LinearSpline, {SweepSphere{{0, 0, 0}, 2}, SweepSphere{{0.1, 0, 0}, 2}}));
    qel::TraceThreadData thread(nullptr);
    // The point is 0.05 from both centres, far less than the radius of 2, so a test that just
    // looks for boundary crossings would miss it. At y = 2.1 the next point is beyond the radius.
    EXPECT_TRUE(sweep->Inside(Vector3d(0.05, 0, 0), &thread));
    EXPECT_FALSE(sweep->Inside(Vector3d(0.05, 2.1, 0), &thread));
    sweep->Flags |= qel::InvertedFlag;
    EXPECT_FALSE(sweep->Inside(Vector3d(0.05, 0, 0), &thread));
}

TEST(SphereSweep, DirectTransformationsChangeTheControlSpheres)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<SphereSweep> sweep(MakeSweep(SphereSweep::LinearSpline, kCapsule));
    // The order matters: the centre goes from (-1, 0, 0) to (-1, 1, 0) and is then scaled by -2 to
    // (2, -2, 0). The radius grows from 0.5 to 1.
    Move(*sweep, Vector3d(0, 1, 0));
    ScaleBy(*sweep, Vector3d(-2, -2, -2));
    EXPECT_EQ(sweep->ShapeTransform.get(), nullptr);
    EXPECT_EQ(sweep->ControlSpheres[0].Centre, Vector3d(2, -2, 0));
    EXPECT_DOUBLE_EQ(sweep->ControlSpheres[0].Radius, 1.0) << "a radius stays a length";
    // The segments are derived from the control spheres and must be computed again after a change,
    // or rays would still meet the old shape.
    EXPECT_EQ(sweep->SweepSegments[0].EndSpheres[0].Centre, Vector3d(2, -2, 0));
    EXPECT_TRUE(sweep->Inside(Vector3d(0, -2, 0.9), &thread));
    // The axis now lies at y = -2 with radius 1, so the box starts at -3.
    EXPECT_FLOAT_EQ(sweep->BBox.Lower[1], -3.0f);

    // Unequal factors would turn the spheres into ellipsoids, so this scaling goes into the
    // shape's transform and the control spheres keep their values.
    ScaleBy(*sweep, Vector3d(1, 3, 1));
    ASSERT_NE(sweep->ShapeTransform.get(), nullptr);
    EXPECT_EQ(sweep->ControlSpheres[0].Centre, Vector3d(2, -2, 0));
    // The y range -3 to -1 is stretched to -9 to -3. Taken back, -8.5 becomes about -2.83, which
    // is inside. A ray from y = -20 therefore enters at depth 11 and leaves at 17.
    EXPECT_TRUE(sweep->Inside(Vector3d(0, -8.5, 0), &thread));
    EXPECT_FLOAT_EQ(sweep->BBox.Lower[1], -9.0f);
    const std::vector<double> depths = Depths(AllHits(*sweep, MakeRay({0, -20, 0}, {0, 1, 0}), thread));
    ASSERT_EQ(depths.size(), 2u);
    EXPECT_NEAR(depths[0], 11, 1e-9);
    EXPECT_NEAR(depths[1], 17, 1e-9);

    std::unique_ptr<qel::ObjectBase> copy(sweep->Copy());
    EXPECT_NE(copy->ShapeTransform.get(), sweep->ShapeTransform.get());
    // The copy does the same arithmetic on its own transform, so the depths must agree exactly.
    EXPECT_EQ(Depths(AllHits(*copy, MakeRay({0, -20, 0}, {0, 1, 0}), thread)), depths);
}

TEST(SphereSweep, BernsteinSignsSkipTheSolverWithoutRootInTheUnitInterval)
{
    qel::RenderStatistics stats;
    double roots[10];
    // (t + 1)^6: positive on [0, 1].
    const double positive[7] = {1, 6, 15, 20, 15, 6, 1};
    EXPECT_EQ(qel::Sweep_Roots_In_Unit_Interval(6, positive, roots, 1e-10, stats), 0);
    EXPECT_EQ(stats[qel::StatRootsTested], 0u);

    // (t - 0.5)(t + 1)^5: one root in [0, 1].
    const double oneRoot[7] = {1, 4.5, 7.5, 5, 0, -1.5, -0.5};
    const int n = qel::Sweep_Roots_In_Unit_Interval(6, oneRoot, roots, 1e-10, stats);
    EXPECT_EQ(stats[qel::StatRootsTested], 1u);
    ASSERT_EQ(n, 1);
    EXPECT_NEAR(roots[0], 0.5, 1e-6);
}

TEST(SphereSweep, SetUpRefusesUnknownKindsAndTooFewSpheres)
{
    // The unknown kind comes with four spheres, enough for a spline, so that the kind alone is at
    // fault. The other two cases are one sphere short: a linear sweep needs two, a B-spline four.
    const struct
    {
        int kind;
        std::size_t spheres;
        const char* message;
    } cases[] = {{-1, 4, "Invalid type of interpolation."},
                 {SphereSweep::LinearSpline, 1, "Too few modeling spheres for interpolation type."},
                 {SphereSweep::BSpline, 3, "Too few modeling spheres for interpolation type."}};
    for (const auto& c : cases)
    {
        std::vector<SweepSphere> spheres(c.spheres, SweepSphere{{0, 0, 0}, 1});
        try
        {
            // MakeSweep must throw here. If it returns, the failure is recorded and the loop goes
            // on with the next case.
            std::unique_ptr<SphereSweep> sweep(MakeSweep(c.kind, spheres));
            ADD_FAILURE() << c.message;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}
