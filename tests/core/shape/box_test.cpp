// The box: known hits with their sides, normals and surface coordinates,
// starts inside and on a face, parallel rays, edge ties, transformations,
// inside on a face, clipping, and exits beyond the box routine's range.
#include "core/shape/box.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/shape/plane.h"
#include "core/shape/shape_test_util.h"

using qel::Box;
using qel::Intersection;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// GoogleTest builds a new fixture object for each TEST_F, so the statistics counters in thread
// start afresh in each test and can be compared with absolute numbers.
class BoxTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};
};

} // namespace

// The default box runs from -1 to 1 on each axis, so a ray starting at x = -5 enters at depth 4
// and leaves at depth 6.
TEST_F(BoxTest, RayAlongXHitsBothXFaces)
{
    Box box;
    std::vector<Intersection> hits = AllHits(box, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Depth, 4);
    EXPECT_EQ(hits[0].Index1, Box::BoxSideXMin);
    EXPECT_EQ(hits[0].Iuv, qel::Vector2d(0, 0));
    EXPECT_EQ(hits[1].Depth, 6);
    EXPECT_EQ(hits[1].Index1, Box::BoxSideXMax);

    Vector3d normal;
    box.Normal(normal, &hits[0], &thread);
    EXPECT_EQ(normal, Vector3d(-1, 0, 0));
    // The hit itself carries (0, 0) in Iuv; surface coordinates come only from UVCoord, which
    // needs the side in Index1. The centre of the x-min face gives u = 0.125, the middle of the
    // first quarter of the u range, and v = 0.5.
    qel::Vector2d uv;
    box.UVCoord(uv, &hits[0], &thread);
    EXPECT_DOUBLE_EQ(uv[0], 0.125);
    EXPECT_DOUBLE_EQ(uv[1], 0.5);
    // The counter goes up once for the ray, not once for each of its two hits.
    EXPECT_EQ(thread.Stats()[qel::StatBoxSucceeded].value(), 1u);
}

TEST_F(BoxTest, StartsInsideOnAFaceAndParallelToFaces)
{
    // Each case lists the sides in the order in which the hits must arrive. In the second edge
    // case the entry planes x = -1 and y = -1 are both met at parameter 1, since (-1 + 3) / 2 =
    // (-1 + 5) / 4, and y wins because its direction component is larger. The exit is no tie: y =
    // 1 comes at 1.5, x = 1 at 2.
    Box box;
    struct Case
    {
        Vector3d origin, direction;
        std::vector<int> sides;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 1}, {Box::BoxSideZMax}},                        // inside: exit only
        {{-1, 0, 0}, {1, 0, 0}, {Box::BoxSideXMax}},                       // on a face: exit only
        {{-5, 2, 0}, {1, 0, 0}, {}},                                       // parallel to the y faces, outside
        {{-5, 0.5, 0.5}, {1, 0, 0}, {Box::BoxSideXMin, Box::BoxSideXMax}}, // parallel, inside the slabs
        {{5, 0, 0}, {1, 0, 0}, {}},                                        // behind
        {{-5, -5, 0}, {1, 1, 0}, {Box::BoxSideXMin, Box::BoxSideXMax}},    // edge: x wins the exact tie
        {{-3, -5, 0}, {2, 4, 0}, {Box::BoxSideYMin, Box::BoxSideYMax}},    // edge: y is met more head-on
        {{0, 0, -5}, {0, 0, -1}, {}},
    };
    for (const Case& c : cases)
    {
        const std::vector<Intersection> hits = AllHits(box, MakeRay(c.origin, c.direction), thread);
        // The sizes must agree before the loop runs, because it indexes both hits and c.sides with
        // the same counter.
        ASSERT_EQ(hits.size(), c.sides.size()) << c.origin[0] << "," << c.origin[1] << "," << c.origin[2];
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_EQ(hits[i].Index1, c.sides[i]) << c.origin[0] << "," << c.origin[1];
    }
}

TEST_F(BoxTest, ScalingReordersCornersAndRotationGivesATransform)
{
    // Corner1 must stay the lower corner on each axis. With a y factor of -3 the corners' y values
    // -1 and 1 become 3 and -3, so Scale has to swap them back into order.
    struct Case
    {
        Vector3d factors, corner1, corner2;
    } cases[] = {
        {{-1, 1, 1}, {-1, -1, -1}, {1, 1, 1}},
        {{2, 1, 1}, {-2, -1, -1}, {2, 1, 1}},
        {{1, -3, 0.5}, {-1, -3, -0.5}, {1, 3, 0.5}},
    };
    for (const Case& c : cases)
    {
        Box box;
        qel::Transform t;
        qel::Make_Scaling_Transform(&t, c.factors);
        box.Scale(c.factors, &t);
        EXPECT_EQ(box.Corner1, c.corner1);
        EXPECT_EQ(box.Corner2, c.corner2);
        // A scaling keeps the faces parallel to the axes, so the corners alone can express it and
        // no shape transform is made.
        EXPECT_EQ(box.ShapeTransform.get(), nullptr);
    }

    Box box;
    qel::Transform turn, move;
    qel::Make_Rotation_Transform(&turn, Vector3d(0, 0, 45));
    // A rotated box can no longer be described by two corners, so from here on the box carries a
    // transform, and later transformations go into it instead of the corners.
    box.Rotate(Vector3d(0, 0, 45), &turn);
    ASSERT_NE(box.ShapeTransform.get(), nullptr);
    qel::Make_Translation_Transform(&move, Vector3d(10, 0, 0));
    box.Translate(Vector3d(10, 0, 0), &move);
    EXPECT_EQ(box.Corner1, Vector3d(-1, -1, -1)) << "the translation composes into the shape transform";
    // Turned by 45 degrees, the box reaches sqrt(2), about 1.414, along x from its centre, so 1.4
    // is just inside. The point offset by (1, 1, 0) would lie on an edge of the unturned box, but
    // here it is 1.414 out along a face normal whose face is at distance 1.
    EXPECT_TRUE(box.Inside(Vector3d(10 + 1.4, 0, 0), &thread));
    EXPECT_FALSE(box.Inside(Vector3d(10 + 1.0, 1.0, 0), &thread));
    EXPECT_NEAR(box.BBox.Lower[0], 10 - std::sqrt(2.0), 1e-6);

    std::vector<Intersection> hits = AllHits(box, MakeRay(Vector3d(0, 0, 0), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].Depth, 10 - std::sqrt(2.0), 1e-12);
    Vector3d normal;
    box.Normal(normal, &hits[0], &thread);
    // The ray runs straight into the turned edge, where rounding may choose either adjoining face.
    // The checks therefore hold for both: the normal has unit length and points against the ray.
    EXPECT_NEAR(normal.length(), 1.0, 1e-12);
    EXPECT_LT(dot(normal, Vector3d(1, 0, 0)), 0.0);
}

TEST_F(BoxTest, FacesAreInsideUnlessInverted)
{
    Box box;
    // This point lies on the x-max and z-min faces at once, so it shows that the bounds are
    // inclusive on both ends.
    EXPECT_TRUE(box.Inside(Vector3d(1, 0.3, -1), &thread));
    EXPECT_FALSE(box.Inside(Vector3d(1.001, 0, 0), &thread));
    // Inversion gives the exact complement: the boundary point that counted as inside now counts
    // as outside.
    box.Invert();
    EXPECT_FALSE(box.Inside(Vector3d(1, 0.3, -1), &thread));
}

TEST_F(BoxTest, ClipRejectingTheEntryLeavesTheExit)
{
    Box box;
    qel::Plane keepPositiveX;
    keepPositiveX.SurfaceNormal = Vector3d(-1, 0, 0); // inside where x > 0
    box.ClippingObjects.push_back(&keepPositiveX);
    // The entry at x = -1 fails the clip and the exit at x = 1 passes, so a rejected first hit
    // must not end the search for the second.
    std::vector<Intersection> hits = AllHits(box, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Index1, Box::BoxSideXMax);
    EXPECT_EQ(thread.Stats()[qel::StatBoxSucceeded].value(), 1u);
    // The plane is a local declared after the box and so is destroyed before it; clearing the list
    // keeps the box from holding a pointer to a dead object.
    box.ClippingObjects.clear();
}

TEST_F(BoxTest, FarExitKeepsTheFaceItLeavesThrough)
{
    // Exits more than 2e10 along the ray are reported at 2e10, on the face
    // the ray really leaves through, so that shading never meets side 0.
    struct Case
    {
        Vector3d corner1, corner2, origin, direction;
        int exitSide;
    } cases[] = {
        {{-1, -1, -1}, {1e11, 1, 1}, {0, 0, 0}, {1, 0, 0}, Box::BoxSideXMax},
        {{-1e11, -1e11, -1e11}, {1e11, 1e11, 1e11}, {0, 0, 0}, {-1, -0.9, 0}, Box::BoxSideXMin},
        {{-1e11, -1e11, -1e11}, {1e11, 1e11, 1e11}, {0, 0, 0}, {0.2, 0.5, 0.9}, Box::BoxSideZMax},
        {{-1e11, -1, -1e11}, {1e11, 1, 1e11}, {0, 0, 0}, {1, 0, 1}, Box::BoxSideXMax},
    };
    for (const Case& c : cases)
    {
        Box box;
        box.Corner1 = c.corner1;
        box.Corner2 = c.corner2;
        std::vector<Intersection> hits = AllHits(box, MakeRay(c.origin, c.direction), thread);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].Depth, 2e10);
        EXPECT_EQ(hits[0].Index1, c.exitSide);
        Vector3d normal;
        qel::Vector2d uv;
        // Normal and UVCoord throw for a side they do not know, so the absence of an exception
        // confirms that a usable side was stored.
        EXPECT_NO_THROW(box.Normal(normal, &hits[0], &thread));
        EXPECT_NO_THROW(box.UVCoord(uv, &hits[0], &thread));
    }

    double d1, d2;
    int s1, s2;
    // The origin lies inside the box, yet with a zero direction no face is ever reached, so the
    // routine has to report a miss rather than return an unset side.
    const qel::Ray still(nullptr, Vector3d(0, 0, 0), Vector3d(0, 0, 0));
    EXPECT_FALSE(Box::Intersect_Box(still, nullptr, Vector3d(-1, -1, -1), Vector3d(1, 1, 1), d1, d2, s1, s2))
        << "a ray that goes nowhere leaves through no face";
}

TEST_F(BoxTest, UnknownSideIsAnError)
{
    Box box;
    Intersection hit(1.0, Vector3d(0, 0, 0), &box);
    // None of these values names one of the six faces.
    for (int side : {0, 7, -1})
    {
        hit.Index1 = side;
        Vector3d normal;
        qel::Vector2d uv;
        // A plain EXPECT_THROW would check only the type; catching by hand also lets the test
        // compare the message and the function name. ADD_FAILURE reports the case in which nothing
        // is thrown.
        try
        {
            box.Normal(normal, &hit, &thread);
            ADD_FAILURE() << "side " << side;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Unknown box side in Box_Normal().");
            EXPECT_STREQ(e.function(), "qel::Box::Normal");
        }
        EXPECT_THROW(box.UVCoord(uv, &hit, &thread), qel_base::Exception);
    }
}

TEST_F(BoxTest, CopyDuplicatesTheTransform)
{
    Box box;
    qel::Transform turn;
    qel::Make_Rotation_Transform(&turn, Vector3d(10, 20, 30));
    box.Transform(&turn);
    // The copy must own a separate transform with the same content, so that moving or deleting one
    // box leaves the other as it was. The equal bounding boxes show that the derived data came
    // along.
    Box* copy = static_cast<Box*>(box.Copy());
    ASSERT_NE(copy->ShapeTransform.get(), nullptr);
    EXPECT_NE(copy->ShapeTransform.get(), box.ShapeTransform.get());
    EXPECT_EQ(copy->BBox.Lower, box.BBox.Lower);
    delete copy;
}
