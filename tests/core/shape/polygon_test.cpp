// The polygon: its frame, hits and misses, holes by the even-odd rule with
// the edge between outlines left out, the depth window in the own frame,
// degenerate and refused point sets, the box of a flat polygon, the shared
// outline of copies, and transformations.
#include "core/shape/polygon.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::Polygon;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// Checks a flat polygon that is built from a list of 3D points and tested as a 2D outline in its
// own frame. Compute_Polygon derives the normal, the transformation into that frame, the box and
// the shared outline, or marks the shape degenerate or throws. A ray is then brought into the
// frame, met with the plane and accepted by the parity of outline crossings. Set-up has to come
// first and may succeed only once per object, so the tests get a new polygon from MakePolygon.
class PolygonTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};

    // Shoots along −z and reports only whether anything was hit. For a polygon at z = 0 the start
    // height z is also the depth, which the depth window test relies on.
    bool HitsDown(const qel::ObjectBase& shape, double x, double y, double z = 5.0)
    {
        return !AllHits(shape, MakeRay(Vector3d(x, y, z), Vector3d(0, 0, -1)), thread).empty();
    }
};

std::unique_ptr<Polygon> MakePolygon(const std::vector<Vector3d>& points)
{
    std::unique_ptr<Polygon> p(new Polygon());
    p->Compute_Polygon(int(points.size()), points.data());
    return p;
}

// The first point is repeated at the end to close the outline, and this repeat is stored too, so
// PointCount is 5 for four corners.
const std::vector<Vector3d> kUnitSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};

} // namespace

TEST_F(PolygonTest, UnitSquareFrameAndHits)
{
    std::unique_ptr<Polygon> p = MakePolygon(kUnitSquare);
    EXPECT_FALSE(p->HasFlag(qel::DegenerateFlag));
    EXPECT_EQ(p->SurfaceNormal, Vector3d(0, 0, 1));

    // The frame's x axis lies along (1, −1, 0)/√2.
    Vector3d local;
    // Taking the world direction into the frame must give the unit x axis; this pins down the turn
    // within the plane, which the normal alone leaves open.
    qel::Inverse_Transform_Direction(local, Vector3d(1, -1, 0) / std::sqrt(2.0), p->ShapeTransform.get());
    EXPECT_NEAR((local - Vector3d(1, 0, 0)).length(), 0.0, 1e-12);
    ASSERT_NE(p->Outline, nullptr);
    EXPECT_EQ(p->Outline->PointCount, 5);
    EXPECT_EQ(p->Outline.use_count(), 1);

    const std::vector<Intersection> hits = AllHits(*p, MakeRay(Vector3d(0.5, 0.5, 5), Vector3d(0, 0, -1)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 5.0, 1e-12);
    EXPECT_NEAR((hits[0].IPoint - Vector3d(0.5, 0.5, 0)).length(), 0.0, 1e-12);
    EXPECT_FALSE(HitsDown(*p, 1.5, 0.5));
    // The miss at (1.5, 0.5) counts as a test as well, giving two tests and one success.
    EXPECT_EQ(thread.Stats()[qel::StatPolygonTests].value(), 2u);
    EXPECT_EQ(thread.Stats()[qel::StatPolygonSucceeded].value(), 1u);

    Vector3d n;
    Intersection hit = hits[0];
    p->Normal(n, &hit, &thread);
    EXPECT_EQ(n, Vector3d(0, 0, 1));
    // A flat polygon encloses no volume, so even a point behind it is outside, and Invert returns
    // the same object without setting the flag.
    EXPECT_FALSE(p->Inside(Vector3d(0.5, 0.5, -1), &thread));
    EXPECT_EQ(p->Invert(), p.get());
    EXPECT_FALSE(p->HasFlag(qel::InvertedFlag));
}

TEST_F(PolygonTest, InnerOutlineIsAHoleAndTheJoiningEdgeIsNotCounted)
{
    // An outline ends where its first point comes back, and the next point starts another. From
    // (2, 2) a path outwards crosses the hole's outline and the outer one, two crossings, so it is
    // a miss; from (0.5, 2) the total is odd, so it is a hit.
    std::unique_ptr<Polygon> p = MakePolygon({{0, 0, 0},
                                              {4, 0, 0},
                                              {4, 4, 0},
                                              {0, 4, 0},
                                              {0, 0, 0}, // outer
                                              {1, 1, 0},
                                              {3, 1, 0},
                                              {3, 3, 0},
                                              {1, 3, 0},
                                              {1, 1, 0}}); // hole
    struct Case
    {
        double x, y;
        bool hit;
    } cases[] = {
        {2, 2, false},                       // in the hole
        {0.5, 2, true},                      // between the outlines
        {3.5, 3.5, true},  {0.1, 0.5, true}, // the edge from (0, 0) to (1, 1) would cross here if it were counted
        {0.9, 0.95, true},                   // ... and here
        {5, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HitsDown(*p, c.x, c.y), c.hit) << c.x << ", " << c.y;
}

TEST(PolygonOutline, CrossingTestInTheOwnFrame)
{
    // A concave outline (an L) and points on each side of every kind of edge.
    const Vector2d l[] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}};
    struct Case
    {
        double u, v;
        bool inside;
    } cases[] = {
        {0.5, 0.5, true},  {1.5, 0.5, true},   {0.5, 1.5, true},  {1.5, 1.5, false},
        {2.5, 0.5, false}, {-0.5, 0.5, false}, {0.5, 2.5, false}, {1.5, -0.1, false},
    };
    // The count of 7 includes the closing point. The point (1.5, 1.5) lies in the notch of the L,
    // within its bounding square but outside the outline.
    for (const Case& c : cases)
        EXPECT_EQ(Polygon::Point_In_Outline(7, l, c.u, c.v), c.inside) << c.u << ", " << c.v;
    // With a count of zero there is no edge to cross, so the answer is false.
    EXPECT_FALSE(Polygon::Point_In_Outline(0, l, 0.5, 0.5));
}

TEST_F(PolygonTest, RaysInThePlaneAndTheDepthWindow)
{
    std::unique_ptr<Polygon> p = MakePolygon(kUnitSquare);
    // This ray runs through the square within its own plane, and such a ray reports no hit.
    EXPECT_TRUE(AllHits(*p, MakeRay(Vector3d(-1, 0.5, 0), Vector3d(1, 0, 0)), thread).empty());
    EXPECT_TRUE(HitsDown(*p, 0.5, 0.5, 1e-8)) << "the lower bound itself passes";
    EXPECT_FALSE(HitsDown(*p, 0.5, 0.5, 0.9e-8));
    EXPECT_TRUE(HitsDown(*p, 0.5, 0.5, 1e7));
    EXPECT_FALSE(HitsDown(*p, 0.5, 0.5, 1.0001e7));
}

TEST_F(PolygonTest, FlatBoxIsWidenedAndFollowsTransformations)
{
    std::unique_ptr<Polygon> p = MakePolygon({{0, 0, 3}, {2, 0, 3}, {2, 1, 3}, {0, 0, 3}});
    // A box without thickness is widened by 0.001 to each side, so z = 3 gives a range of 2.999 to
    // 3.001.
    EXPECT_FLOAT_EQ(p->BBox.Lower[2], 3.0f - 0.001f);
    EXPECT_FLOAT_EQ(p->BBox.Size[2], 0.002f);
    EXPECT_NEAR(p->BBox.Lower[0], 0.0f, 1e-6);
    EXPECT_NEAR(p->BBox.Size[0], 2.0f, 1e-6);

    qel::Transform turn, move;
    qel::Make_Rotation_Transform(&turn, Vector3d(90, 0, 0));
    // The quarter turn about x takes (x, y, z) to (x, −z, y), so the triangle moves from z = 3 to
    // y = −3. The box is widened along y afterwards, not along z.
    p->Rotate(Vector3d(90, 0, 0), &turn);
    EXPECT_NEAR(std::fabs(p->SurfaceNormal[1]), 1.0, 1e-12);
    EXPECT_NEAR(p->BBox.Size[1], 0.002f, 1e-6) << "now flat along y";

    qel::Make_Translation_Transform(&move, Vector3d(10, 0, 0));
    p->Translate(Vector3d(10, 0, 0), &move);
    EXPECT_NEAR(p->BBox.Lower[0], 10.0f, 1e-5);
    // The corners are now (10, −3, 0), (12, −3, 0) and (12, −3, 1).
    const std::vector<Intersection> hits = AllHits(*p, MakeRay(Vector3d(11.5, 5, 0.25), Vector3d(0, -1, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 8.0, 1e-12);
    EXPECT_TRUE(AllHits(*p, MakeRay(Vector3d(10.5, 5, 0.75), Vector3d(0, -1, 0)), thread).empty());
}

TEST_F(PolygonTest, PointsOffThePlaneMakeItDegenerate)
{
    // The fourth point lies 0.5 above the plane of the other corners. Set-up does not throw for
    // this but sets the flag, and rays then miss.
    std::unique_ptr<Polygon> p = MakePolygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5}, {0, 0, 0}});
    EXPECT_TRUE(p->HasFlag(qel::DegenerateFlag));
    EXPECT_FALSE(HitsDown(*p, 0.5, 0.5));
    EXPECT_EQ(thread.Stats()[qel::StatPolygonTests].value(), 0u) << "a degenerate polygon counts no test";

    // Nearly collinear points leave usable (if meaningless) axes.
    std::unique_ptr<Polygon> thin = MakePolygon({{0, 0, 0}, {1, 0, 0}, {2, 1e-7, 0}});
    EXPECT_TRUE(thin->HasFlag(qel::DegenerateFlag));
}

TEST(PolygonErrors, CoincidentCollinearAndRepeatedSetUpThrow)
{
    const std::vector<Vector3d> coincident = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    const std::vector<Vector3d> collinear = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}};
    for (const auto* points : {&coincident, &collinear})
    {
        // A new object for each list keeps the error for a repeated set-up from standing in for
        // the expected one, as EXPECT_THROW looks only at the type.
        Polygon p;
        EXPECT_THROW(p.Compute_Polygon(int(points->size()), points->data()), qel_base::Exception);
    }

    Polygon p;
    p.Compute_Polygon(int(kUnitSquare.size()), kUnitSquare.data());
    // The message is checked as well as the type, hence the explicit catch; FAIL is reached only
    // if nothing was thrown.
    try
    {
        p.Compute_Polygon(int(kUnitSquare.size()), kUnitSquare.data());
        FAIL() << "a second set-up must throw";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Polygon data already computed.");
    }
}

TEST_F(PolygonTest, CopiesShareTheOutlineUntilTheLastIsGone)
{
    // Raw pointers let the test choose the order of destruction: the original goes first, and the
    // copy must still find its outline.
    Polygon* original = MakePolygon(kUnitSquare).release();
    qel::ObjectBase* copy = original->Copy();
    EXPECT_EQ(static_cast<Polygon*>(copy)->Outline, original->Outline);
    EXPECT_EQ(original->Outline.use_count(), 2);
    // Only the outline is shared; the transformation belongs to each object.
    EXPECT_NE(copy->ShapeTransform.get(), original->ShapeTransform.get());

    delete original;
    EXPECT_EQ(static_cast<Polygon*>(copy)->Outline.use_count(), 1);
    EXPECT_TRUE(HitsDown(*copy, 0.5, 0.5));
    delete copy; // the outline is freed once (the sanitizers would see more)
}
