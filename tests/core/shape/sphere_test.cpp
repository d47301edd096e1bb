// The sphere and ellipsoid: known hits, the depth window, counting,
// clipping, transformations, inside on the surface and the spherical
// surface coordinates.
#include "core/shape/sphere.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/plane.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::Sphere;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

// GoogleTest builds a new fixture for each test, so the counters start from zero and the tests can
// compare them with absolute numbers.
class SphereTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};

    // Counts rays tried against a sphere, whether or not they hit.
    std::uint64_t Tests() const { return thread.Stats()[qel::StatSphereTests].value(); }
    // Counts rays whose line met the sphere. It can go up when no hit is kept, for example when
    // clipping rejects both points.
    std::uint64_t Successes() const { return thread.Stats()[qel::StatSphereSucceeded].value(); }
};

// Scale takes the factors and the matching matrix, and the two must describe the same scaling: a
// uniform one changes centre and radius, any other goes into the shape's transform.
void ScaleBy(qel::ObjectBase& object, const Vector3d& s)
{
    qel::Transform t;
    qel::Make_Scaling_Transform(&t, s);
    object.Scale(s, &t);
}

} // namespace

TEST_F(SphereTest, RaysThroughOutsideAndInside)
{
    Sphere sphere;
    struct Case
    {
        Vector3d origin, direction;
        std::vector<double> depths;
        bool succeeded;
    } cases[] = {
        {{0, 0, -5}, {0, 0, 1}, {4, 6}, true}, {{0, 0, 0}, {0, 0, 1}, {1}, true}, // from inside only the far hit
        {{0, 0, -5}, {0, 0, -1}, {}, false},                                      // outside, pointing away
        {{0, 1, -5}, {0, 0, 1}, {}, false},                                       // tangent
        {{0, 2, -5}, {0, 0, 1}, {}, false},                                       // miss
    };
    for (const Case& c : cases)
    {
        // The counter adds up over the cases, so each ray is judged by its difference.
        const std::uint64_t before = Successes();
        const std::vector<Intersection> hits = AllHits(sphere, MakeRay(c.origin, c.direction), thread);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // depths by the number of hits.
        ASSERT_EQ(hits.size(), c.depths.size()) << c.origin[1] << "," << c.origin[2];
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            EXPECT_NEAR(hits[i].Depth, c.depths[i], 1e-12);
            EXPECT_EQ(hits[i].Object, &sphere);
            // A new hit carries the x and y of its point as its surface coordinates; the spherical
            // ones come from UVCoord.
            EXPECT_EQ(hits[i].Iuv, qel::Vector2d(hits[i].IPoint[0], hits[i].IPoint[1]));
        }
        EXPECT_EQ(Successes() - before, c.succeeded ? 1u : 0u);
    }
    // One test per case, misses included.
    EXPECT_EQ(Tests(), 5u);
}

TEST_F(SphereTest, RootsAtTheFarLimitAreDropped)
{
    Sphere sphere;
    sphere.Center = Vector3d(0, 0, 1e7 + 1); // roots at exactly 1e7 and 1e7 + 2
    bool result = true;
    // The near root lies exactly on the far limit and is dropped too, so the limit itself is
    // outside the window.
    EXPECT_TRUE(AllHits(sphere, MakeRay(Vector3d(0, 0, 0), Vector3d(0, 0, 1)), thread, &result).empty());
    EXPECT_FALSE(result);
    EXPECT_EQ(Successes(), 1u) << "the line met the sphere";
}

TEST_F(SphereTest, ClipRejectingBothPointsStillCountsSuccess)
{
    Sphere sphere;
    qel::Plane below;
    below.Distance = 0.5; // inside where y < -0.5: both hits lie at y = 0
    // The list keeps the address of the local plane, so the plane must outlive its use here.
    sphere.ClippingObjects.push_back(&below);
    bool result = true;
    EXPECT_TRUE(AllHits(sphere, MakeRay(Vector3d(0, 0, -5), Vector3d(0, 0, 1)), thread, &result).empty());
    EXPECT_FALSE(result);
    EXPECT_EQ(Successes(), 1u);
    // The plane is declared after the sphere and is destroyed first, so the list is emptied while
    // the plane still exists.
    sphere.ClippingObjects.clear();
}

TEST_F(SphereTest, UniformScalingKeepsItPlainOtherwiseItBecomesAnEllipsoid)
{
    struct Case
    {
        Vector3d factors;
        Vector3d center;
        double radius;
        // A factor of -2 mirrors the centre, but the radius grows by its absolute value and stays
        // positive. Unequal factors leave centre and radius alone. NAN compares unequal to
        // everything, so it counts as not uniform.
        bool ellipsoid;
    } cases[] = {
        {{2, 2, 2}, {2, 4, 6}, 2, false},
        {{-2, -2, -2}, {-2, -4, -6}, 2, false},
        {{1, 2, 1}, {1, 2, 3}, 1, true},
        {{1, 1, NAN}, {1, 2, 3}, 1, true},
    };
    for (const Case& c : cases)
    {
        Sphere sphere;
        sphere.Center = Vector3d(1, 2, 3);
        ScaleBy(sphere, c.factors);
        EXPECT_EQ(sphere.Center, c.center);
        EXPECT_EQ(sphere.Radius, c.radius);
        EXPECT_EQ(sphere.IsEllipsoid, c.ellipsoid);
        EXPECT_EQ(sphere.ShapeTransform != nullptr, c.ellipsoid);
    }
}

TEST_F(SphereTest, EllipsoidHitsNormalAndLaterTranslation)
{
    Sphere sphere;
    // The unit sphere now reaches from x = -2 to x = 2, so a ray from x = -5 meets it at depths 3
    // and 7. These are lengths along the original ray, not in the space of the unscaled sphere.
    ScaleBy(sphere, Vector3d(2, 1, 1));
    std::vector<Intersection> hits = AllHits(sphere, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].Depth, 3, 1e-12);
    EXPECT_NEAR(hits[1].Depth, 7, 1e-12);
    Vector3d normal;
    sphere.Normal(normal, &hits[0], &thread);
    EXPECT_NEAR(normal[0], -1, 1e-12);
    EXPECT_NEAR(normal.length(), 1, 1e-12);
    // The box stores its lower corner and its size, not an upper corner: -2 and 4 stand for the
    // range -2 to 2.
    EXPECT_FLOAT_EQ(sphere.BBox.Lower[0], -2.0f);
    EXPECT_FLOAT_EQ(sphere.BBox.Size[0], 4.0f);

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 10));
    sphere.Translate(Vector3d(0, 0, 10), &move);
    EXPECT_EQ(sphere.Center, Vector3d(0, 0, 0)) << "the translation composes into the shape transform";
    // Taken back through the transform, the point becomes (0.95, 0, 0), inside the unit sphere.
    // The next one becomes (0, 1.1, 0), outside it.
    EXPECT_TRUE(sphere.Inside(Vector3d(1.9, 0, 10), &thread));
    EXPECT_FALSE(sphere.Inside(Vector3d(0, 1.1, 10), &thread));

    // The caller owns the copy, which must have a transform of its own: with a shared one,
    // changing or deleting either sphere would affect the other.
    Sphere* copy = static_cast<Sphere*>(sphere.Copy());
    EXPECT_TRUE(copy->IsEllipsoid);
    EXPECT_NE(copy->ShapeTransform.get(), sphere.ShapeTransform.get());
    EXPECT_TRUE(copy->Inside(Vector3d(1.9, 0, 10), &thread));
    delete copy;
}

TEST_F(SphereTest, SurfacePointIsOutsideTheSphereAndItsInverse)
{
    Sphere sphere;
    // The distance is exactly 1, equal to the radius. Such a point belongs to neither the sphere
    // nor its inverse, so inverting is not a plain negation on the surface.
    const Vector3d onSurface(0, 1, 0);
    EXPECT_FALSE(sphere.Inside(onSurface, &thread));
    EXPECT_TRUE(sphere.Inside(Vector3d(0, 0.5, 0), &thread));
    sphere.Invert();
    EXPECT_FALSE(sphere.Inside(onSurface, &thread));
    EXPECT_TRUE(sphere.Inside(Vector3d(0, 2, 0), &thread));
}

TEST_F(SphereTest, SphericalSurfaceCoordinates)
{
    Sphere sphere;
    // A centre away from the origin shows that the coordinates depend on the offset from the
    // centre, not on the point itself.
    sphere.Center = Vector3d(3, 4, 5);
    struct Case
    {
        Vector3d offset;
        // u is the turn about the y axis from +x towards +z, so +z is a quarter, 0.25. v rises
        // from 0 at the lowest point over 0.5 at the equator to 1 at the top; at both poles u is
        // 0.
        double u, v;
    } cases[] = {
        {{1, 0, 0}, 0, 0.5},     {{0, 0, 1}, 0.25, 0.5}, {{-1, 0, 0}, 0.5, 0.5},
        {{0, 0, -1}, 0.75, 0.5}, {{0, 1, 0}, 0, 1},      {{0, -1, 0}, 0, 0},
    };
    for (const Case& c : cases)
    {
        const Intersection hit(1.0, sphere.Center + c.offset, &sphere);
        qel::Vector2d uv;
        sphere.UVCoord(uv, &hit, &thread);
        EXPECT_NEAR(uv[0], c.u, 1e-12) << c.offset[0] << c.offset[1] << c.offset[2];
        EXPECT_NEAR(uv[1], c.v, 1e-12);
    }
    // The centre gives no direction, so UVCoord must leave its output alone. The values 7 and 8
    // cannot come from a real result and would show a write.
    qel::Vector2d untouched(7, 8);
    const Intersection atCentre(1.0, sphere.Center, &sphere);
    sphere.UVCoord(untouched, &atCentre, &thread);
    EXPECT_EQ(untouched, qel::Vector2d(7, 8));
}

TEST_F(SphereTest, StaticIntersectionHasNoWindowAndNoStatistics)
{
    // The function takes the squared radius, so 4.0 means a radius of 2. Both roots come back
    // through the references, the nearer first, and the one behind the origin is kept.
    double d1, d2;
    ASSERT_TRUE(
        Sphere::Intersect_Sphere(MakeRay(Vector3d(0, 0, 0), Vector3d(0, 0, 1)), Vector3d(0, 0, 0), 4.0, d1, d2));
    EXPECT_EQ(d1, -2.0);
    EXPECT_EQ(d2, 2.0);
    EXPECT_EQ(Tests(), 0u);
}
