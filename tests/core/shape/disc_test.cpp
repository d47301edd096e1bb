// The disc: hits with both radii included, the hole, parallel rays and the
// depth window, the half-space inside test, the box, transformations of a
// placed disc, and clipping after the success is counted.
#include "core/shape/disc.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/plane.h"
#include "core/shape/shape_test_util.h"

using qel::Disc;
using qel::Intersection;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// Each test sets up a Disc, calls Build_Disc_Frame to turn its centre, normal and radii into a
// transform and a box, and only then sends rays or points at it. Later changes go through Scale,
// Translate, Rotate or Invert, and the same queries are repeated against values worked out by
// hand.
class DiscTest : public ::testing::Test
{
protected:
    // The test framework constructs a new fixture for each test, so the counters in here start
    // fresh; the exact counts in the clipping test depend on that.
    qel::TraceThreadData thread{nullptr};
};

} // namespace

TEST_F(DiscTest, HitsWithinTheRadiiOnly)
{
    Disc disc;
    // The radii are stored squared: 0.25 means a hole of radius 0.5. The outer radius keeps its
    // default of 1, which the cases below rely on.
    disc.InnerRadiusSquared = 0.25;
    disc.Build_Disc_Frame();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(disc.ShapeTransform->matrix.m[r][c], r == c ? 1.0 : 0.0) << "the default frame is the identity";

    // The directions have length 1, so a depth is a plain distance: from z = 5 to the plane z = 0
    // is 5. The radius test compares squares: x = 1.5 gives 2.25, above 1, and x = 0.2 gives 0.04,
    // below 0.25.
    struct Case
    {
        Vector3d origin, direction;
        double depth; // 0: no hit
    } cases[] = {
        {{0.75, 0, 5}, {0, 0, -1}, 5},    {{1, 0, 5}, {0, 0, -1}, 5}, // exactly at the outer radius
        {{0, 0.5, 5}, {0, 0, -1}, 5},                                 // exactly at the hole radius
        {{1.5, 0, 5}, {0, 0, -1}, 0},                                 // beyond the outer radius
        {{0.2, 0, 5}, {0, 0, -1}, 0},                                 // through the hole
        {{0.75, 0, -2}, {0, 0, 1}, 2},                                // from below
        {{0.75, 0, 5}, {0, 0, 1}, 0},                                 // away from the disc
        {{-5, 0.75, 0.5}, {1, 0, 0}, 0},                              // parallel
        {{0.75, 0, 0}, {0, 0.6, 0.8}, 0}, // the origin on the plane: t = 0 misses the window
    };
    for (const Case& c : cases)
    {
        const std::vector<Intersection> hits = AllHits(disc, MakeRay(c.origin, c.direction), thread);
        if (c.depth == 0)
            EXPECT_TRUE(hits.empty()) << c.origin[0] << ", " << c.origin[1] << ", " << c.origin[2];
        else
        {
            // This has to be an ASSERT, because hits[0] is read next and an empty vector has no
            // such element.
            ASSERT_EQ(hits.size(), 1u) << c.origin[0] << ", " << c.origin[1] << ", " << c.origin[2];
            EXPECT_DOUBLE_EQ(hits[0].Depth, c.depth);
            Vector3d n;
            Intersection hit = hits[0];
            disc.Normal(n, &hit, &thread);
            // The expected normal is +z for the ray from below too, so Normal does not turn it
            // towards the ray.
            EXPECT_EQ(n, Vector3d(0, 0, 1));
        }
    }
}

// Neither radius matters to Inside: (50, -70, -1) counts as inside though it is far beyond the
// rim. A point exactly on the plane is outside, and becomes inside after Invert.
TEST_F(DiscTest, InsideIsTheHalfSpaceBehindTheNormal)
{
    Disc disc;
    disc.InnerRadiusSquared = 0.25;
    disc.Build_Disc_Frame();
    struct Case
    {
        Vector3d point;
        bool inside;
    } cases[] = {
        {{0, 0, -0.1}, true}, {{50, -70, -1}, true}, {{0, 0, 0}, false}, {{0.7, 0, 0}, false}, {{0, 0, 0.1}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(disc.Inside(c.point, &thread), c.inside) << c.point[0] << ", " << c.point[2];
    disc.Invert();
    for (const Case& c : cases)
        EXPECT_EQ(disc.Inside(c.point, &thread), !c.inside) << "inverted, " << c.point[0] << ", " << c.point[2];
}

TEST_F(DiscTest, BoxScalesWithTheFrame)
{
    Disc disc;
    disc.Build_Disc_Frame();
    EXPECT_FLOAT_EQ(disc.BBox.Lower[0], -1.0f);
    EXPECT_FLOAT_EQ(disc.BBox.Size[0], 2.0f);
    // The flat disc gets a box 0.001 thick on either side of its plane; scaling by 2 doubles this
    // to 0.004 in all.
    EXPECT_FLOAT_EQ(disc.BBox.Size[2], 0.002f);

    qel::Transform scale;
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 2, 2));
    disc.Scale(Vector3d(2, 2, 2), &scale);
    EXPECT_FLOAT_EQ(disc.BBox.Size[0], 4.0f);
    EXPECT_FLOAT_EQ(disc.BBox.Size[2], 0.004f);
    // x = 1.9 lies beyond the unscaled radius of 1 but within the scaled one of 2, so the hit
    // shows that the frame was scaled along with the box.
    EXPECT_EQ(AllHits(disc, MakeRay(Vector3d(1.9, 0, 5), Vector3d(0, 0, -1)), thread).size(), 1u);
}

TEST_F(DiscTest, PlacedDiscAndTransformations)
{
    Disc disc;
    disc.Center = Vector3d(1, 2, 3);
    disc.SurfaceNormal = Vector3d(0, 1, 0);
    disc.OuterRadiusSquared = 4;
    disc.Build_Disc_Frame();
    EXPECT_NEAR(disc.BBox.Lower[1], 2 - 0.001f, 1e-6);
    EXPECT_NEAR(disc.BBox.Size[0], 4.0f, 1e-5);

    // The ray meets the plane y = 2 at 1.5 from the centre, within the radius of 2, after
    // travelling 10 - 2 = 8. The next ray, at x = 3.5, passes 2.5 from the centre and misses.
    std::vector<Intersection> hits = AllHits(disc, MakeRay(Vector3d(2.5, 10, 3), Vector3d(0, -1, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 8.0, 1e-12);
    EXPECT_TRUE(AllHits(disc, MakeRay(Vector3d(3.5, 10, 3), Vector3d(0, -1, 0)), thread).empty());
    EXPECT_TRUE(disc.Inside(Vector3d(1, 1.9, 3), &thread));

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 3, 0));
    disc.Translate(Vector3d(0, 3, 0), &move);
    EXPECT_EQ(disc.Center, Vector3d(1, 2, 3)) << "the centre is read only when the frame is built";
    EXPECT_NEAR((disc.SurfaceNormal - Vector3d(0, 1, 0)).length(), 0.0, 1e-12);
    // The same ray now meets the plane at y = 5, so the depth drops from 8 to 5 even though Center
    // still holds the old position.
    hits = AllHits(disc, MakeRay(Vector3d(2.5, 10, 3), Vector3d(0, -1, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 5.0, 1e-12);

    qel::Transform turn;
    qel::Make_Rotation_Transform(&turn, Vector3d(0, 0, 90));
    disc.Rotate(Vector3d(0, 0, 90), &turn);
    // The quarter turn about z carries the normal from the y axis to the x axis; fabs accepts
    // either direction of rotation.
    EXPECT_NEAR(std::fabs(disc.SurfaceNormal[0]), 1.0, 1e-12);
    Vector3d n;
    Intersection hit(1.0, Vector3d(0, 0, 0), &disc);
    disc.Normal(n, &hit, &thread);
    EXPECT_NEAR(n.length(), 1.0, 1e-12);

    std::unique_ptr<qel::ObjectBase> copy(disc.Copy());
    // The copy must own a separate transform with equal contents, or moving one disc would move
    // the other.
    EXPECT_NE(copy->ShapeTransform.get(), disc.ShapeTransform.get());
    EXPECT_EQ(copy->ShapeTransform->inverse.m[3][0], disc.ShapeTransform->inverse.m[3][0]);
}

TEST_F(DiscTest, ClippedHitStillCountsItsSuccess)
{
    Disc disc;
    disc.Build_Disc_Frame();
    qel::Plane left; // x ≤ 0 is inside
    left.SurfaceNormal = Vector3d(1, 0, 0);
    left.Distance = 0;
    disc.ClippingObjects.push_back(&left);

    EXPECT_TRUE(AllHits(disc, MakeRay(Vector3d(-0.5, 0, 5), Vector3d(0, 0, -1)), thread).size() == 1u);
    // Starting from true shows that AllHits really wrote the false checked below.
    bool result = true;
    EXPECT_TRUE(AllHits(disc, MakeRay(Vector3d(0.5, 0, 5), Vector3d(0, 0, -1)), thread, &result).empty());
    EXPECT_FALSE(result);
    EXPECT_EQ(thread.Stats()[qel::StatDiscTests].value(), 2u);
    // Both rays meet the unclipped disc, so both count as successes, although the hit at x = 0.5
    // is then clipped away.
    EXPECT_EQ(thread.Stats()[qel::StatDiscSucceeded].value(), 2u);
    // The plane is declared after the disc and so is destroyed first; clearing the list keeps the
    // disc from holding a dangling pointer during its own destruction.
    disc.ClippingObjects.clear();
}
