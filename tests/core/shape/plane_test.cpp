// The plane: known hit and normal, parallel and leaving rays, the inclusive
// depth window, inside at and just off the surface, inversion, coefficient
// transformations, the clipped box and the half-space box.
#include "core/shape/plane.h"

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/box.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::Plane;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// Checks an infinite plane stored as a normal n and a distance d: the surface is n·p + d = 0 and
// the inside is where that sum is at most 0. Rays go through AllHits, which returns the accepted
// hits and counts into the fixture's thread, while boxes, insideness and normals are asked of the
// plane directly. GoogleTest builds a new fixture for each test, so counters start afresh and the
// tests need no order.
class PlaneTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};
};

} // namespace

TEST_F(PlaneTest, DepthWindowParallelAndLeavingRays)
{
    Plane plane;
    struct Case
    {
        Vector3d origin, direction;
        bool hit;
        double depth;
    } cases[] = {
        {{0, 5, 0}, {0, -1, 0}, true, 5},       {{0, 1e7, 0}, {0, -1, 0}, true, 1e7}, // the far limit is included
        {{0, 1e-6, 0}, {0, -1, 0}, true, 1e-6},                                       // and the near one
        {{0, 2e7, 0}, {0, -1, 0}, false, 0},    {{0, 5, 0}, {1, 0, 0}, false, 0},     // parallel
        {{0, 0, 0}, {1, 0, 0}, false, 0},                                             // parallel, in the plane
        {{0, 5, 0}, {0, 1, 0}, false, 0},                                             // leaving
    };
    for (const Case& c : cases)
    {
        const std::vector<Intersection> hits = AllHits(plane, MakeRay(c.origin, c.direction), thread);
        ASSERT_EQ(hits.size(), c.hit ? 1u : 0u) << c.origin[1];
        if (c.hit)
        {
            EXPECT_EQ(hits[0].Depth, c.depth);
            Vector3d normal;
            // The hit may be null here because an untransformed plane has the same normal at each
            // point.
            plane.Normal(normal, nullptr, &thread);
            EXPECT_EQ(normal, Vector3d(0, 1, 0));
        }
    }
}

TEST_F(PlaneTest, InsideIncludesThePlaneAndInversionTurnsIt)
{
    Plane plane;
    EXPECT_TRUE(plane.Inside(Vector3d(3, 0, 4), &thread));
    EXPECT_FALSE(plane.Inside(Vector3d(0, 1e-10, 0), &thread));
    EXPECT_FALSE(plane.Inside(Vector3d(0, 1, 0), &thread));

    // Invert works in place and negates the coefficients instead of setting InvertedFlag, so for
    // (0, 1, 0) the sum changes from 1 to −1 and the point becomes inside.
    ASSERT_EQ(plane.Invert(), &plane);
    EXPECT_EQ(plane.SurfaceNormal, Vector3d(0, -1, 0));
    EXPECT_TRUE(plane.Inside(Vector3d(0, 1, 0), &thread));
    EXPECT_FALSE(plane.HasFlag(qel::InvertedFlag));
    plane.Invert();
    EXPECT_EQ(plane.SurfaceNormal, Vector3d(0, 1, 0));
    EXPECT_EQ(plane.Distance, 0.0);
}

TEST_F(PlaneTest, TransformationsChangeTheCoefficients)
{
    Plane plane;
    qel::Transform t;
    qel::Make_Translation_Transform(&t, Vector3d(0, 3, 0));
    plane.Translate(Vector3d(0, 3, 0), &t);
    EXPECT_EQ(plane.Distance, -3.0);

    Plane y1;
    // This plane lies at y = 1; doubling y takes it to y = 2, so the normal keeps unit length and
    // the distance becomes −2.
    y1.Distance = -1;
    qel::Make_Scaling_Transform(&t, Vector3d(1, 2, 1));
    y1.Scale(Vector3d(1, 2, 1), &t);
    EXPECT_EQ(y1.SurfaceNormal, Vector3d(0, 1, 0));
    EXPECT_EQ(y1.Distance, -2.0);

    Plane turned;
    qel::Make_Rotation_Transform(&t, Vector3d(0, 0, -90));
    turned.Rotate(Vector3d(0, 0, -90), &t);
    EXPECT_NEAR(turned.SurfaceNormal[0], 1.0, 1e-12);
    EXPECT_EQ(turned.ShapeTransform.get(), nullptr);

    // A general transformation keeps the coefficients and transforms rays.
    Plane general;
    qel::Transform shear;
    const double m[16] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1}; // y' = y + 2 plus a shear
    qel::Make_Matrix_Transform(&shear, m);
    // Points multiply the matrix as rows, so (x, y, z) goes to (x + y, y + 2, z) and the surface
    // ends up at y = 2. The point (0, 1.9, 0) maps back to y = −0.1, which is inside.
    general.Transform(&shear);
    std::vector<Intersection> hits = AllHits(general, MakeRay(Vector3d(0, 10, 0), Vector3d(0, -1, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].IPoint[1], 2.0, 1e-12);
    Vector3d normal;
    general.Normal(normal, &hits[0], &thread);
    EXPECT_NEAR(normal.length(), 1.0, 1e-12);
    EXPECT_TRUE(general.Inside(Vector3d(0, 1.9, 0), &thread));
}

TEST_F(PlaneTest, ClippedPlaneTakesTheFirstClipsBox)
{
    Plane plane;
    qel::Box first, second;
    second.Corner2 = Vector3d(5, 5, 5);
    second.Compute_BBox();
    // Order matters: the box comes from the first entry, −1 to 1 on each axis, although the second
    // reaches to 5.
    plane.ClippingObjects = {&first, &second};
    plane.Compute_BBox();
    EXPECT_EQ(plane.BBox.Lower, qel::BBoxVector3d(-1.0f));
    EXPECT_EQ(plane.BBox.Size, qel::BBoxVector3d(2.0f));
    plane.ClippingObjects.clear();
    plane.Compute_BBox();
    EXPECT_EQ(plane.BBox.Size, qel::BBoxVector3d(2e10f));
}

TEST_F(PlaneTest, ClipRejectingTheHitCountsSuccessButReportsNone)
{
    Plane plane;
    qel::Box clip; // contains only points near the origin
    plane.ClippingObjects.push_back(&clip);
    bool result = true;
    // The ray meets the plane at (5, 0, 0), outside the clip's −1 to 1 range. The success counter
    // still rises to 1, so it must be read before the next ray adds to it.
    EXPECT_TRUE(AllHits(plane, MakeRay(Vector3d(5, 5, 0), Vector3d(0, -1, 0)), thread, &result).empty());
    EXPECT_FALSE(result);
    EXPECT_EQ(thread.Stats()[qel::StatPlaneSucceeded].value(), 1u);
    EXPECT_EQ(AllHits(plane, MakeRay(Vector3d(0, 5, 0), Vector3d(0, -1, 0)), thread).size(), 1u);
    // The clip is declared after the plane and destroyed before it, so the pointer is dropped
    // while it is still valid.
    plane.ClippingObjects.clear();
}

TEST_F(PlaneTest, HalfSpaceBoxIsCutOnlyAlongAnAxisNormal)
{
    struct Case
    {
        Vector3d normal;
        double distance;
        Vector3d lower, upper;
    } cases[] = {
        {{0, 0, -1}, 2, {-1e10, -1e10, 2}, {1e10, 1e10, 1e10}},
        {{1, 0, 0}, -3, {-1e10, -1e10, -1e10}, {3, 1e10, 1e10}},
        {{0, 0.6, 0.8}, 0, {-1e10, -1e10, -1e10}, {1e10, 1e10, 1e10}},
    };
    for (const Case& c : cases)
    {
        Plane plane;
        plane.SurfaceNormal = c.normal;
        plane.Distance = c.distance;
        Vector3d lower, upper;
        // The first row means −z + 2 ≤ 0, so z ≥ 2 raises the lower bound; the second means x ≤ 3
        // and cuts the upper one. The slanted normal mixes y and z, so the box keeps its full
        // size.
        Plane::Half_Space_BBox(plane, lower, upper);
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
}
