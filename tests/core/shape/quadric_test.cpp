// The quadric: roots and their window, the single root of a ray along a
// paraboloid's axis, inside on the surface, inversion, transformation of
// the coefficients, and the analytic box: the known cases, clipping limits,
// cross terms, and boxes that must contain the whole surface.
#include "core/shape/quadric.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/box.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::Quadric;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// GoogleTest builds a new fixture object for each test, so every test starts with its own thread
// data and its own statistics.
class QuadricTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};
};

// Fills in squares * (x², y², z²) + cross terms + linear * (x, y, z) + constant. Points where the
// sum is zero or negative are inside, so {1, 1, 1} with constant -1 is the solid unit sphere. The
// caller owns the result. No box is computed here.
Quadric* MakeQuadric(Vector3d squares, Vector3d cross, Vector3d linear, double constant)
{
    Quadric* q = new Quadric();
    q->SquareCoeffs = squares;
    q->CrossCoeffs = cross;
    q->LinearCoeffs = linear;
    q->ConstantCoeff = constant;
    return q;
}

// Computes the box starting from limits of ±2e10 on each axis. ClippingObjects narrow these
// limits, so they must be attached before this call.
void BoundWithinParserLimits(Quadric& q)
{
    Vector3d lower(-2e10), upper(2e10);
    q.Compute_Quadric_BBox_Within(lower, upper);
}

// The box stores a lower corner and a size, so the upper bound has to be added up, and the cast
// makes that sum in double. The slack allows for boxes rounded to lower precision than the hit
// points.
bool BoxContains(const qel::BoundingBox& box, const Vector3d& p, double slack = 1e-4)
{
    for (int a = 0; a < 3; ++a)
        if (p[a] < box.Lower[a] - slack || p[a] > double(box.Lower[a]) + box.Size[a] + slack)
            return false;
    return true;
}

} // namespace

TEST_F(QuadricTest, UnitSphereRootsAndWindow)
{
    std::unique_ptr<Quadric> sphere(MakeQuadric({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1));
    std::vector<Intersection> hits = AllHits(*sphere, MakeRay(Vector3d(0, 0, -5), Vector3d(0, 0, 1)), thread);
    ASSERT_EQ(hits.size(), 2u);
    // From z = -5 the unit sphere is met at depths 4 and 6. The hits are deliberately not sorted,
    // so the near one is hits[1], and the normal below is taken there, at (0, 0, -1).
    EXPECT_EQ(hits[0].Depth, 6) << "t1 is pushed first whatever the order";
    EXPECT_EQ(hits[1].Depth, 4);
    Vector3d normal;
    sphere->Normal(normal, &hits[1], &thread);
    EXPECT_EQ(normal, Vector3d(0, 0, -1));

    // At y = 1 the ray touches the sphere in a single point, a double root, and that counts as no
    // hit.
    EXPECT_TRUE(AllHits(*sphere, MakeRay(Vector3d(0, 1, -5), Vector3d(0, 0, 1)), thread).empty()) << "tangent";
    // Roots at exactly 1e7 and 1e7 + 2 are both outside the window.
    std::unique_ptr<Quadric> far(MakeQuadric({1, 1, 1}, {0, 0, 0}, {0, 0, -2 * (1e7 + 1)}, (1e7 + 1) * (1e7 + 1) - 1));
    // Starts as true so that the check below proves AllHits wrote false into it.
    bool result = true;
    EXPECT_TRUE(AllHits(*far, MakeRay(Vector3d(0, 0, 0), Vector3d(0, 0, 1)), thread, &result).empty());
    EXPECT_FALSE(result);
    // All three AllHits calls of this test share one thread, so this is a running count. A ray
    // added above could change it.
    EXPECT_EQ(thread.Stats()[qel::StatQuadricSucceeded].value(), 2u);
}

TEST_F(QuadricTest, RayAlongAParaboloidAxisHasOneRoot)
{
    // y = x² + z², met along -y from above.
    std::unique_ptr<Quadric> bowl(MakeQuadric({1, 0, 1}, {0, 0, 0}, {0, -1, 0}, 0));
    // The direction has no x or z part, and y appears only in the linear term, so the t² term
    // vanishes and a linear equation is left. With x = 0.5 the surface is at y = 0.25, and 5 -
    // 0.25 = 4.75.
    std::vector<Intersection> hits = AllHits(*bowl, MakeRay(Vector3d(0.5, 5, 0), Vector3d(0, -1, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_DOUBLE_EQ(hits[0].Depth, 4.75);
}

TEST_F(QuadricTest, InsideOnTheSurfaceAndInversion)
{
    std::unique_ptr<Quadric> sphere(MakeQuadric({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1));
    // Here the quadric evaluates to exactly 0, and zero counts as inside.
    EXPECT_TRUE(sphere->Inside(Vector3d(0, 1, 0), &thread));
    EXPECT_TRUE(sphere->Inside(Vector3d(0.1, 0.2, 0.3), &thread));
    const Intersection hit(1.0, Vector3d(1, 0, 0), sphere.get());
    Vector3d before, after;
    sphere->Normal(before, const_cast<Intersection*>(&hit), &thread);
    // Invert works in place and returns the same object, so the unique_ptr stays the owner.
    ASSERT_EQ(sphere->Invert(), sphere.get());
    EXPECT_FALSE(sphere->Inside(Vector3d(0.1, 0.2, 0.3), &thread));
    sphere->Normal(after, const_cast<Intersection*>(&hit), &thread);
    EXPECT_EQ(after, -before);
    // The quadric's own Normal already comes out turned, as checked above. A caller that negates
    // normals when InvertedFlag is set would turn it back if the flag were set as well.
    EXPECT_FALSE(sphere->HasFlag(qel::InvertedFlag));
}

TEST_F(QuadricTest, TransformationMovesTheSurface)
{
    std::unique_ptr<Quadric> sphere(MakeQuadric({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1));
    // The box is computed before the transformations, so the box checks below depend on it being
    // kept up to date through all three.
    BoundWithinParserLimits(*sphere);
    qel::Transform t, s, r;
    qel::Make_Scaling_Transform(&s, Vector3d(2, 1, 1));
    qel::Make_Rotation_Transform(&r, Vector3d(0, 0, 90));
    qel::Make_Translation_Transform(&t, Vector3d(1, 2, 3));
    // The order matters. Scaling stretches the sphere to semi-axis 2 along x, the quarter turn
    // about z carries that axis to y, and the move comes last so that the centre itself is neither
    // scaled nor turned.
    sphere->Scale(Vector3d(2, 1, 1), &s);
    sphere->Rotate(Vector3d(0, 0, 90), &r);
    sphere->Translate(Vector3d(1, 2, 3), &t);
    // Now an ellipsoid with semi-axis 2 along y, centred at (1, 2, 3).
    EXPECT_TRUE(sphere->Inside(Vector3d(1, 3.9, 3), &thread));
    // The first point gives (1.9 / 2)² = 0.9025, below 1 and so inside. This one gives 0.9² + 0.5²
    // = 1.06, just outside.
    EXPECT_FALSE(sphere->Inside(Vector3d(1.9, 2, 3.5), &thread));
    // The centre is at y = 2 with semi-axis 2, so the box runs from 0 with size 4.
    EXPECT_NEAR(sphere->BBox.Lower[1], 0.0, 1e-5);
    EXPECT_NEAR(sphere->BBox.Size[1], 4.0, 1e-5);
    // The quadric keeps no separate transform; the coefficients carry the whole change.
    EXPECT_EQ(sphere->ShapeTransform.get(), nullptr);
}

TEST_F(QuadricTest, KnownBoxes)
{
    // The expected box is a lower corner and a size. For the shifted ellipsoid, completing the
    // square gives (x - 1)² + 4y² + z² = 4, so the half-axes are 2, 1 and 2: x runs from -1 to 3,
    // y from -1 to 1 and z from -2 to 2.
    struct Case
    {
        const char* name;
        Vector3d squares, cross, linear;
        double constant;
        qel::BoundingBox expected;
        bool computed;
    } cases[] = {
        {"sphere", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1, {qel::BBoxVector3d(-1.0f), qel::BBoxVector3d(2.0f)}, true},
        {"infinite cylinder", {0, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1, qel::BoundingBox::Unbounded(), true},
        {"shifted ellipsoid",
         {1, 4, 1},
         {0, 0, 0},
         {-2, 0, 0},
         -3,
         {qel::BBoxVector3d(-1.0f, -1.0f, -2.0f), qel::BBoxVector3d(4.0f, 2.0f, 4.0f)},
         true},
        {"cross term", {1, 1, 1}, {0.5, 0, 0}, {0, 0, 0}, -1, qel::BoundingBox::Unbounded(), false},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Quadric> q(MakeQuadric(c.squares, c.cross, c.linear, c.constant));
        BoundWithinParserLimits(*q);
        EXPECT_EQ(q->BBox.Lower, c.expected.Lower) << c.name;
        EXPECT_EQ(q->BBox.Size, c.expected.Size) << c.name;
        // BoxComputed tells two unbounded boxes apart. The infinite cylinder was analysed and
        // really has no end, while the cross term, although its surface is bounded, stops the
        // analysis and leaves the limits as they were.
        EXPECT_EQ(q->BoxComputed, c.computed) << c.name;
    }
}

TEST_F(QuadricTest, ClippingObjectsNarrowTheLimits)
{
    // A cylinder of radius 1 along x, so only the clip can bound it in x.
    std::unique_ptr<Quadric> cylinder(MakeQuadric({0, 1, 1}, {0, 0, 0}, {0, 0, 0}, -1));
    qel::Box clip;
    clip.Corner1 = Vector3d(-3, -10, -10);
    clip.Corner2 = Vector3d(5, 10, 10);
    // Must follow the corner assignments, because the quadric reads the clip's extent from its
    // box.
    clip.Compute_BBox();
    cylinder->ClippingObjects.push_back(&clip);
    BoundWithinParserLimits(*cylinder);
    // In x the clip decides, from -3 to 5. In y and z the radius is tighter than the clip's ±10,
    // so the box keeps -1 with size 2.
    EXPECT_EQ(cylinder->BBox.Lower, qel::BBoxVector3d(-3.0f, -1.0f, -1.0f));
    EXPECT_EQ(cylinder->BBox.Size, qel::BBoxVector3d(8.0f, 2.0f, 2.0f));

    // A cross term keeps at most the box of the limits and clips.
    std::unique_ptr<Quadric> tilted(MakeQuadric({0, 1, 1}, {0, 0, 0.3}, {0, 0, 0}, -1));
    tilted->ClippingObjects.push_back(&clip);
    BoundWithinParserLimits(*tilted);
    EXPECT_EQ(tilted->BBox.Lower, qel::BBoxVector3d(-3.0f, -10.0f, -10.0f));
    EXPECT_FALSE(tilted->BoxComputed);
    // The lists hold the address of a local box that the quadrics do not own. They are emptied
    // before the quadrics are destroyed.
    cylinder->ClippingObjects.clear();
    tilted->ClippingObjects.clear();
}

TEST_F(QuadricTest, ComputedBoxesContainTheWholeSurface)
{
    // Surfaces clipped to a region, whose boxes must hold every surface
    // point in it: paraboloids with their vertex off the origin (opening
    // either way), hyperboloids cut short along their axis with a waist wider
    // than 1, and for comparison cylinders, cones and ellipsoids.
    struct Case
    {
        // lower and upper are the corners of the clipping region. The hyperboloid along x is -x² +
        // y² + z² = 4 cut at x = ±1, where its radius is √5, about 2.24. A box taken from the
        // waist of 2 would lose the ends.
        const char* name;
        Vector3d squares, linear;
        double constant;
        Vector3d lower, upper;
    } cases[] = {
        {"paraboloid x = 1 - y² - z²", {0, 1, 1}, {1, 0, 0}, -1, {-6, -6, -6}, {6, 6, 6}},
        {"paraboloid x = y² + z² + 1", {0, 1, 1}, {-1, 0, 0}, 1, {-6, -6, -6}, {6, 6, 6}},
        {"paraboloid y = 2 - x² - z²", {1, 0, 1}, {0, 1, 0}, -2, {-6, -6, -6}, {6, 6, 6}},
        {"paraboloid z = (x-1)² + y² - 3", {1, 1, 0}, {-2, 0, -1}, -2, {-6, -6, -6}, {6, 6, 6}},
        {"hyperboloid along x, waist 2", {-1, 1, 1}, {0, 0, 0}, -4, {-1, -6, -6}, {1, 6, 6}},
        {"hyperboloid along y, waist 2", {1, -1, 1}, {0, 0, 0}, -4, {-6, -1, -6}, {6, 1, 6}},
        {"hyperboloid along z, waist 3", {1, 1, -1}, {0, 0, 0}, -9, {-6, -6, -1}, {6, 6, 1}},
        {"cylinder along z, radius 2", {1, 1, 0}, {0, 0, 0}, -4, {-6, -6, -6}, {6, 6, 6}},
        {"cone along y", {1, -1, 1}, {0, 0, 0}, 0, {-6, -3, -6}, {6, 3, 6}},
        {"ellipsoid", {1, 0.25, 4}, {0, 0, 0}, -4, {-6, -6, -6}, {6, 6, 6}},
        {"sphere of radius 5", {1, 1, 1}, {0, 0, 0}, -25, {-6, -6, -6}, {6, 6, 6}},
    };

    // The fixed seed makes runs repeatable. The generator is shared by all cases, so adding a case
    // also changes the lines used for those after it.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const Case& c : cases)
    {
        qel::Box region;
        region.Corner1 = c.lower;
        region.Corner2 = c.upper;
        region.Compute_BBox();
        std::unique_ptr<Quadric> q(MakeQuadric(c.squares, {0, 0, 0}, c.linear, c.constant));
        q->ClippingObjects.push_back(&region);
        BoundWithinParserLimits(*q);
        // A copy, because Compute_BBox below overwrites the member.
        const qel::BoundingBox parsed = q->BBox;
        q->Compute_BBox();
        EXPECT_EQ(q->BBox.Lower, parsed.Lower) << c.name << ": computing the box again changes nothing";
        EXPECT_EQ(q->BBox.Size, parsed.Size) << c.name;

        // Surface points: the hits along random lines through the region.
        int found = 0;
        for (int i = 0; i < 2000; ++i)
        {
            const Vector3d origin(6 * unit(random), 6 * unit(random), 6 * unit(random));
            const Vector3d direction(unit(random), unit(random), unit(random));
            // The check relies on hits outside the region being left out. The cylinder along z
            // goes on past the region, and a hit at z = 9 would lie outside a box cut at 6.
            for (const Intersection& hit : AllHits(*q, MakeRay(origin, direction), thread))
            {
                ++found;
                ASSERT_TRUE(BoxContains(q->BBox, hit.IPoint))
                    << c.name << ": (" << hit.IPoint[0] << ", " << hit.IPoint[1] << ", " << hit.IPoint[2]
                    << ") outside the box from (" << q->BBox.Lower[0] << ", " << q->BBox.Lower[1] << ", "
                    << q->BBox.Lower[2] << ") size (" << q->BBox.Size[0] << ", " << q->BBox.Size[1] << ", "
                    << q->BBox.Size[2] << ")";
            }
        }
        // Without enough hits the containment check would pass without having tested anything.
        EXPECT_GT(found, 100) << c.name << ": the lines must meet the surface";
        q->ClippingObjects.clear();
    }
}
