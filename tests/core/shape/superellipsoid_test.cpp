// The superellipsoid: the power helpers, the sphere case (first hit only
// outside CSG, both hits as a CSG member), rays from inside, parallel rays
// outside the cube, boxy and pinched shapes whose hits must lie on the
// surface, roots reported once, normals, the inside test on the surface, the
// box and copies.
#include "core/shape/superellipsoid.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::Superellipsoid;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

class SuperellipsoidTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};
};

/// The exponents <e, n> as the scene language gives them.
void SetExponents(Superellipsoid& s, double e, double n)
{
    s.Exponents = Vector3d(2 / e, e / n, 2 / n);
}

} // namespace

TEST(SuperellipsoidPowers, IntegerPowersAndOverflowFreeSums)
{
    struct Case
    {
        double a, b, expected;
    } powers[] = {{3, 0, 1}, {3, 1, 3}, {3, 2, 9}, {-2, 3, -8}, {2, 4, 16}, {2, 5, 32}, {2, 6, 64}, {4, 0.5, 2}};
    for (const Case& c : powers)
        EXPECT_DOUBLE_EQ(Superellipsoid::Power_Of(c.a, c.b), c.expected) << c.a << "^" << c.b;

    EXPECT_DOUBLE_EQ(Superellipsoid::Power_Sum(3, 4, 2), 5);
    EXPECT_DOUBLE_EQ(Superellipsoid::Power_Sum(4, 3, 2), 5);
    EXPECT_EQ(Superellipsoid::Power_Sum(0, 0, 2), 0);
    EXPECT_EQ(Superellipsoid::Power_Sum(0, 2, 10), 2);
    EXPECT_EQ(Superellipsoid::Power_Sum(1e200, 1e-200, 2), 1e200) << "the outer power is skipped";
    EXPECT_DOUBLE_EQ(Superellipsoid::Power_Sum(1e200, 1e200, 2), 1e200 * std::sqrt(2.0)) << "no overflow";
    EXPECT_DOUBLE_EQ(Superellipsoid::Power_Sum(1e-200, 1e-200, 20), 1e-200 * std::pow(2.0, 0.05)) << "no underflow";
}

TEST_F(SuperellipsoidTest, SphereStopsAtTheFirstHitUnlessInACsg)
{
    Superellipsoid s; // e = n = 1
    std::vector<Intersection> hits = AllHits(s, MakeRay(Vector3d(0, 0, -5), Vector3d(0, 0, 1)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 4, 1e-9);
    EXPECT_EQ(thread.Stats()[qel::StatSuperellipsoidTests].value(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatSuperellipsoidSucceeded].value(), 1u);

    s.TypeBits |= qel::ChildObjectType;
    hits = AllHits(s, MakeRay(Vector3d(0, 0, -5), Vector3d(0, 0, 1)), thread);
    ASSERT_EQ(hits.size(), 2u) << "several planes cross the ray at the centre; no extra hits there";
    EXPECT_NEAR(hits[0].Depth, 4, 1e-9);
    EXPECT_NEAR(hits[1].Depth, 6, 1e-9);

    // Off the axis, and from inside: the search starts at 1e-4.
    hits = AllHits(s, MakeRay(Vector3d(-5, 0.6, 0), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].Depth, 4.2, 1e-9);
    EXPECT_NEAR(hits[1].Depth, 5.8, 1e-9);
    hits = AllHits(s, MakeRay(Vector3d(0, 0, 0), Vector3d(0.6, 0, 0.8)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 1, 1e-9);
    hits = AllHits(s, MakeRay(Vector3d(0, 0, 1 - 5e-5), Vector3d(0, 0, 1)), thread);
    EXPECT_TRUE(hits.empty()) << "a hit within 1e-4 of the origin";
}

TEST_F(SuperellipsoidTest, MissesOutsideTheCube)
{
    Superellipsoid s;
    s.TypeBits |= qel::ChildObjectType;
    struct Case
    {
        Vector3d origin, direction;
    } cases[] = {
        {{-5, 1.02, 0}, {1, 0, 0}}, // parallel to a face, outside the enlarged cube
        {{-5, 0, -1.5}, {1, 0, 0}},
        {{5, 0, 0}, {1, 0, 0}},        // away from it
        {{-5, 0.95, 0.95}, {1, 0, 0}}, // through the cube's corner region, outside the sphere
    };
    for (const Case& c : cases)
        EXPECT_TRUE(AllHits(s, MakeRay(c.origin, c.direction), thread).empty()) << c.origin[1] << ", " << c.origin[2];
    EXPECT_EQ(thread.Stats()[qel::StatSuperellipsoidSucceeded].value(), 0u);
}

TEST_F(SuperellipsoidTest, BoxyAndPinchedShapesHitOnTheirSurface)
{
    // e, n from nearly a cube through the sphere to star-like shapes.
    const double exponents[][2] = {{0.1, 0.1}, {0.25, 1}, {1, 0.3}, {2, 2}, {2.5, 0.5}, {3, 3}};
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const auto& en : exponents)
    {
        Superellipsoid s;
        SetExponents(s, en[0], en[1]);
        s.TypeBits |= qel::ChildObjectType;
        int hitCount = 0;
        for (int r = 0; r < 300; ++r)
        {
            const Vector3d origin(3 * unit(random), 3 * unit(random), 3 * unit(random));
            const Vector3d target(0.7 * unit(random), 0.7 * unit(random), 0.7 * unit(random));
            const qel::Ray ray = MakeRay(origin, target - origin);
            for (const Intersection& hit : AllHits(s, ray, thread))
            {
                ++hitCount;
                EXPECT_LT(std::fabs(s.Superellipsoid_Value(hit.IPoint)), 1e-6)
                    << "e " << en[0] << ", n " << en[1] << ", depth " << hit.Depth;
            }
        }
        EXPECT_GT(hitCount, 0) << "e " << en[0] << ", n " << en[1];
    }

    // The near cube: a ray along x at y = z = 0.5 meets its face at x = −F⁻¹.
    Superellipsoid cube;
    SetExponents(cube, 0.1, 0.1);
    const std::vector<Intersection> hits = AllHits(cube, MakeRay(Vector3d(-5, 0.5, 0.5), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 4.0, 1e-5);
}

TEST_F(SuperellipsoidTest, RootsAreReportedOnceByThePieceTheyLieIn)
{
    // Along this ray the secant probes of a piece whose ends have the same
    // sign run on into the next piece, whose own bracket holds the entry
    // near 3.80393; it must not be reported a second time.
    Superellipsoid s;
    SetExponents(s, 0.5, 2.5);
    s.TypeBits |= qel::ChildObjectType;
    const qel::Ray ray(nullptr, Vector3d(-1.9247042632434068, -2.8980730084636583, -2.254706836753503),
                       Vector3d(0.31487529026747968, 0.77214140294377365, 0.55195217676805231));
    const std::vector<Intersection> hits = AllHits(s, ray, thread);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].Depth, 3.80393, 1e-5);
    EXPECT_NEAR(hits[1].Depth, 4.48392, 1e-5);
    for (const Intersection& hit : hits)
        EXPECT_LT(std::fabs(s.Superellipsoid_Value(hit.IPoint)), 1e-9);
}

TEST_F(SuperellipsoidTest, NormalsInsideAndBox)
{
    Superellipsoid s;
    struct Case
    {
        Vector3d point, normal;
    } cases[] = {
        {{0.6, 0.8, 0}, {0.6, 0.8, 0}}, {{0.8, 0.6, 0}, {0.8, 0.6, 0}}, {{1, 0, 0}, {1, 0, 0}},
        {{0, 0, 1}, {0, 0, 1}},         {{0, 0, -1}, {0, 0, -1}},       {{0, 0.6, -0.8}, {0, 0.6, -0.8}},
    };
    for (const Case& c : cases)
    {
        Intersection hit(1.0, c.point, &s);
        Vector3d n;
        s.Normal(n, &hit, &thread);
        EXPECT_NEAR((n - c.normal).length(), 0.0, 1e-12) << c.point[0] << ", " << c.point[1] << ", " << c.point[2];
    }

    EXPECT_TRUE(s.Inside(Vector3d(1, 0, 0), &thread)) << "F is exactly 0 on the surface";
    EXPECT_TRUE(s.Inside(Vector3d(0.5, 0.5, 0.5), &thread));
    EXPECT_FALSE(s.Inside(Vector3d(0.7, 0.7, 0.3), &thread));
    s.Invert();
    EXPECT_FALSE(s.Inside(Vector3d(0.5, 0.5, 0.5), &thread));

    Superellipsoid placed;
    placed.Compute_BBox();
    EXPECT_FLOAT_EQ(placed.BBox.Lower[0], -1.0001f);
    EXPECT_FLOAT_EQ(placed.BBox.Size[0], 2.0002f);
    qel::Transform scale, move;
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 1, 1));
    placed.Scale(Vector3d(2, 1, 1), &scale);
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 5));
    placed.Translate(Vector3d(0, 0, 5), &move);
    EXPECT_NEAR(placed.BBox.Size[0], 4.0004f, 1e-5);
    EXPECT_NEAR(placed.BBox.Lower[2], 5 - 1.0001f, 1e-5);

    std::unique_ptr<qel::ObjectBase> copy(placed.Copy());
    EXPECT_NE(copy->ShapeTransform.get(), placed.ShapeTransform.get());
    const std::vector<Intersection> hits = AllHits(*copy, MakeRay(Vector3d(-5, 0, 5), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 3, 1e-9);
    Vector3d n;
    Intersection hit = hits[0];
    copy->Normal(n, &hit, &thread);
    EXPECT_NEAR((n - Vector3d(-1, 0, 0)).length(), 0.0, 1e-9);
}
