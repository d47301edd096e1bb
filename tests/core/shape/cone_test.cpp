// The cone and cylinder: listed hits with their kinds and order, side and
// end normals, open shapes and the inside tolerance, frames from end points
// (wider end first, equal radii making a cylinder), degenerate end points,
// hits exactly at the rims and ends, and transformations.
#include "core/shape/cone.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/shape/shape_test_util.h"

using qel::Cone;
using qel::Intersection;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

class ConeTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};

    // Returns the hits exactly as Intersect_Cone lists them, unsorted and with their kinds. Four
    // slots suffice because a line meets the side at most twice and each of the two ends at most
    // once.
    std::vector<Cone::ConeHit> List(const Cone& cone, const Vector3d& origin, const Vector3d& direction)
    {
        Cone::ConeHit hits[4];
        const int count = cone.Intersect_Cone(MakeRay(origin, direction), hits, &thread);
        return std::vector<Cone::ConeHit>(hits, hits + count);
    }
};

struct Expected
{
    double depth;
    int kind;
};

// Compares position by position, so the order of the list is part of what is tested. The ASSERT
// leaves only this helper when the sizes differ, and the calling test goes on.
void ExpectList(const std::vector<Cone::ConeHit>& actual, const std::vector<Expected>& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_NEAR(actual[i].depth, expected[i].depth, 1e-12) << what << ", hit " << i;
        EXPECT_EQ(actual[i].kind, expected[i].kind) << what << ", hit " << i;
    }
}

// Builds a cylinder from its end points. The flags, points and radii have to be in place before
// Compute_Cylinder_Data, which derives the frame from them. A new Cone starts closed, so only the
// open variant has to change that flag.
std::unique_ptr<Cone> MakeCylinder(const Vector3d& base, const Vector3d& apex, double radius, bool closed = true)
{
    std::unique_ptr<Cone> c(new Cone());
    c->Flags |= qel::CylinderFlag;
    c->Base = base;
    c->Apex = apex;
    c->ApexRadius = c->BaseRadius = radius;
    if (!closed)
        c->Flags &= ~qel::ClosedFlag;
    c->Compute_Cylinder_Data();
    return c;
}

} // namespace

TEST_F(ConeTest, DefaultConeListsSideBeforeEnd)
{
    Cone cone;
    // The default cone has its tip at the origin and radius 1 at z = 1. At x = 0.5 the ray meets
    // the side at z = 0.5, depth 4.5, and the end at z = 1, depth 4; the side comes first although
    // it is farther. The side equation's other root, z = -0.5, lies beyond the tip and is dropped.
    ExpectList(List(cone, Vector3d(0.5, 0, 5), Vector3d(0, 0, -1)), {{4.5, Cone::HitLateral}, {4, Cone::HitApexEnd}},
               "down through the side");
    EXPECT_EQ(thread.Stats()[qel::StatConeCylinderTests].value(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatConeCylinderSucceeded].value(), 1u);

    std::vector<Intersection> hits = AllHits(cone, MakeRay(Vector3d(0.5, 0, 5), Vector3d(0, 0, -1)), thread);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Index1, Cone::HitLateral);
    EXPECT_EQ(hits[0].Iuv, qel::Vector2d(0, 0));
    Vector3d n;
    cone.Normal(n, &hits[0], &thread);
    // On the side x² + y² = z², so the outward normal is along (x, y, -z), here (0.5, 0, -0.5)
    // scaled to unit length.
    EXPECT_NEAR((n - Vector3d(1, 0, -1) / std::sqrt(2.0)).length(), 0.0, 1e-12);
    cone.Normal(n, &hits[1], &thread);
    EXPECT_EQ(n, Vector3d(0, 0, 1));

    EXPECT_TRUE(List(cone, Vector3d(2, 0, 5), Vector3d(0, 0, -1)).empty());
    // The two successes are the List call and the AllHits call above, both with the ray at x =
    // 0.5.
    EXPECT_EQ(thread.Stats()[qel::StatConeCylinderSucceeded].value(), 2u) << "a miss counts no success";
}

TEST_F(ConeTest, CylinderListsTheFartherSideRootFirstAndBothEnds)
{
    std::unique_ptr<Cone> c = MakeCylinder(Vector3d(0, 0, 0), Vector3d(0, 0, 1), 1);
    // Callers can't take the first entry as the nearest: the far side root at depth 6 precedes the
    // near one at 4.
    ExpectList(List(*c, Vector3d(-5, 0, 0.5), Vector3d(1, 0, 0)), {{6, Cone::HitLateral}, {4, Cone::HitLateral}},
               "across");
    ExpectList(List(*c, Vector3d(0, 0, 5), Vector3d(0, 0, -1)), {{4, Cone::HitApexEnd}, {5, Cone::HitBaseEnd}},
               "along the axis");
    // Starting at z = 0.5 and going up, the base end lies at depth -0.5, behind the origin, and is
    // left out.
    ExpectList(List(*c, Vector3d(0, 0, 0.5), Vector3d(0, 0, 1)), {{0.5, Cone::HitApexEnd}}, "from inside");

    std::vector<Intersection> hits = AllHits(*c, MakeRay(Vector3d(0, 0, 5), Vector3d(0, 0, -1)), thread);
    ASSERT_EQ(hits.size(), 2u);
    Vector3d n;
    c->Normal(n, &hits[1], &thread);
    EXPECT_EQ(n, Vector3d(0, 0, -1));
    // A hit made by hand is enough for Normal, which needs the point and the kind in Index1. The
    // point satisfies 0.6² + 0.8² = 1, so it lies on the side, and its normal has no z part.
    Intersection side(1.0, Vector3d(0.6, 0.8, 0.3), c.get());
    side.Index1 = Cone::HitLateral;
    c->Normal(n, &side, &thread);
    EXPECT_NEAR((n - Vector3d(0.6, 0.8, 0)).length(), 0.0, 1e-12);
}

TEST_F(ConeTest, OpenShapesHaveNoEndsAndAGrownInside)
{
    std::unique_ptr<Cone> open = MakeCylinder(Vector3d(0, 0, 0), Vector3d(0, 0, 1), 1, false);
    std::unique_ptr<Cone> closed = MakeCylinder(Vector3d(0, 0, 0), Vector3d(0, 0, 1), 1);
    // A ray along the axis passes through the open tube without touching anything, while one
    // across it still meets the side twice.
    EXPECT_TRUE(List(*open, Vector3d(0, 0, 5), Vector3d(0, 0, -1)).empty());
    EXPECT_EQ(List(*open, Vector3d(-5, 0, 0.5), Vector3d(1, 0, 0)).size(), 2u);

    struct Case
    {
        Vector3d point;
        bool openInside, closedInside;
    } cases[] = {
        {{0, 0, 0.5}, true, true}, {{1, 0, 0.5}, true, false},     {{0, 0, 1}, true, false},
        {{0, 0, 0}, true, false},  {{1.01, 0, 0.5}, false, false}, {{0, 0, 1.01}, false, false},
    };
    for (const Case& k : cases)
    {
        EXPECT_EQ(open->Inside(k.point, &thread), k.openInside) << "open, " << k.point[0] << ", " << k.point[2];
        EXPECT_EQ(closed->Inside(k.point, &thread), k.closedInside) << "closed, " << k.point[0] << ", " << k.point[2];
    }
    // Inverting swaps the answers, so the point on the axis is now outside and the one at distance
    // 3 inside.
    closed->Invert();
    EXPECT_FALSE(closed->Inside(Vector3d(0, 0, 0.5), &thread));
    EXPECT_TRUE(closed->Inside(Vector3d(3, 0, 0.5), &thread));

    Cone cone; // the default cone: on its side at z = 0.5 the radius is 0.5
    EXPECT_TRUE(cone.Inside(Vector3d(0.4, 0, 0.5), &thread));
    EXPECT_FALSE(cone.Inside(Vector3d(0.6, 0, 0.5), &thread));
}

TEST_F(ConeTest, FramesFromEndPointsAndRadii)
{
    // Base radius 1 at z = 2, apex radius 0.5 at z = 0: the wider end
    // becomes the apex and the tip lies at z = −2.
    Cone cone;
    cone.Base = Vector3d(0, 0, 2);
    cone.BaseRadius = 1;
    cone.Apex = Vector3d(0, 0, 0);
    cone.ApexRadius = 0.5;
    // The radius grows by 0.25 per unit of z, which puts the tip 2 below the narrow end and 4
    // below the wide one. BaseHeight is the ratio of the two distances, 2 / 4 = 0.5.
    cone.Compute_Cone_Data();
    EXPECT_EQ(cone.Apex, Vector3d(0, 0, 2));
    EXPECT_EQ(cone.ApexRadius, 1.0);
    EXPECT_EQ(cone.Base, Vector3d(0, 0, 0));
    EXPECT_EQ(cone.BaseRadius, 0.5);
    EXPECT_DOUBLE_EQ(cone.BaseHeight, 0.5);
    EXPECT_FALSE(cone.HasFlag(qel::CylinderFlag));
    EXPECT_NEAR(cone.BBox.Lower[2], 0.0f, 1e-6);
    EXPECT_NEAR(cone.BBox.Size[2], 2.0f, 1e-6);

    // Across at z = 1, where the radius is 0.75; along the axis, both ends.
    std::vector<Intersection> hits = AllHits(cone, MakeRay(Vector3d(-5, 0, 1), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 2u);
    // Taking the minimum and maximum keeps this check free of the order in which the side roots
    // arrive.
    EXPECT_NEAR(std::min(hits[0].Depth, hits[1].Depth), 4.25, 1e-12);
    EXPECT_NEAR(std::max(hits[0].Depth, hits[1].Depth), 5.75, 1e-12);
    ExpectList(List(cone, Vector3d(0.25, 0, 5), Vector3d(0, 0, -1)), {{3, Cone::HitApexEnd}, {5, Cone::HitBaseEnd}},
               "through both ends");
    // At x = 0.6 the ray passes outside the narrow end, whose radius is 0.5, enters through the
    // side at z = 0.4, where the radius is 0.6, and leaves through the wide end.
    EXPECT_TRUE(List(cone, Vector3d(0.6, 0, -5), Vector3d(0, 0, 1)).size() == 2u) << "base end missed, side hit";

    Cone equal;
    equal.Base = Vector3d(1, 1, 1);
    equal.Apex = Vector3d(1, 1, 3);
    equal.BaseRadius = 0.5;
    // Radii this close would put the tip about 1e11 units away, too far for a useful cone frame,
    // so the shape is turned into a cylinder and BaseHeight becomes 0.
    equal.ApexRadius = 0.5 + 1e-11;
    equal.Compute_Cone_Data();
    EXPECT_TRUE(equal.HasFlag(qel::CylinderFlag));
    EXPECT_EQ(equal.BaseHeight, 0.0);
    hits = AllHits(equal, MakeRay(Vector3d(1, -5, 2), Vector3d(0, 1, 0)), thread);
    ASSERT_EQ(hits.size(), 2u);
    // The axis passes through x = 1, y = 1, so the near side is at y = 0.5, depth 5.5. It is the
    // second entry because the farther root is listed first.
    EXPECT_NEAR(hits[1].Depth, 5.5, 1e-9);

    Cone unit;
    unit.Make_Cylinder();
    EXPECT_TRUE(unit.HasFlag(qel::CylinderFlag));
    EXPECT_EQ(unit.BaseRadius, 1.0);
}

TEST(ConeErrors, CoincidentEndPointsThrow)
{
    struct Case
    {
        bool cylinder;
        const char* message;
    } cases[] = {{false, "Degenerate cone/cylinder."}, {true, "Degenerate cylinder, base point = apex point."}};
    for (const Case& c : cases)
    {
        Cone cone;
        // With both end points in one place there is no axis direction from which to build a
        // frame. Each of the two setup functions has to notice this itself and has its own
        // message.
        cone.Apex = cone.Base = Vector3d(1, 2, 3);
        cone.BaseRadius = 0.5;
        try
        {
            if (c.cylinder)
                cone.Compute_Cylinder_Data();
            else
                cone.Compute_Cone_Data();
            ADD_FAILURE() << c.message << " expected";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), c.message);
            // The exception carries only its text; no error code is set.
            EXPECT_FALSE(e.codevalid());
        }
    }
}

TEST_F(ConeTest, ExactRimsAndEndsAreListed)
{
    std::unique_ptr<Cone> c = MakeCylinder(Vector3d(0, 0, 0), Vector3d(0, 0, 1), 1);
    // This ray runs along the side at radius exactly 1. It yields no side root, so the ends must
    // accept their rims or the ray would miss the closed cylinder altogether.
    ExpectList(List(*c, Vector3d(1, 0, 5), Vector3d(0, 0, -1)), {{4, Cone::HitApexEnd}, {5, Cone::HitBaseEnd}},
               "end points at the rim");
    // The height limits of the side are inclusive too: a ray in the plane of either end still gets
    // both side roots.
    ExpectList(List(*c, Vector3d(-5, 0, 1), Vector3d(1, 0, 0)), {{6, Cone::HitLateral}, {4, Cone::HitLateral}},
               "side roots at z = 1");
    ExpectList(List(*c, Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), {{6, Cone::HitLateral}, {4, Cone::HitLateral}},
               "side roots at z = 0");

    Cone cone;             // base end of the default cone: radius 0 at z = 0
    cone.BaseHeight = 0.5; // as if truncated at half height: the base rim has radius 0.5
    // The side and the base end meet at the rim, so the point at z = 0.5 is listed twice at depth
    // 4.5, once for each kind.
    ExpectList(List(cone, Vector3d(0.5, 0, 5), Vector3d(0, 0, -1)),
               {{4.5, Cone::HitLateral}, {4, Cone::HitApexEnd}, {4.5, Cone::HitBaseEnd}}, "base rim");
}

TEST_F(ConeTest, TransformationsComposeIntoTheFrame)
{
    std::unique_ptr<Cone> c = MakeCylinder(Vector3d(0, 0, 0), Vector3d(0, 0, 1), 1);
    qel::Transform scale, turn, move;
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 2, 3));
    // The scaling comes first, while the axis is still z, giving radius 2 and height 3. Applied
    // after the turn, the same factors would stretch the length by 2 instead of 3.
    c->Scale(Vector3d(2, 2, 3), &scale);
    qel::Make_Rotation_Transform(&turn, Vector3d(90, 0, 0)); // the axis now runs along −y
    c->Rotate(Vector3d(90, 0, 0), &turn);
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 10));
    c->Translate(Vector3d(0, 0, 10), &move);

    // The cylinder now covers y from -3 to 0 and x from -2 to 2, around z = 10.
    EXPECT_NEAR(c->BBox.Size[1], 3.0f, 1e-5);
    EXPECT_NEAR(c->BBox.Size[0], 4.0f, 1e-5);
    std::vector<Intersection> hits = AllHits(*c, MakeRay(Vector3d(-5, -1.5, 10), Vector3d(1, 0, 0)), thread);
    ASSERT_EQ(hits.size(), 2u);
    // The ray crosses the axis at mid-length and meets the side at x = -2, depth 3; as the nearer
    // root it comes second.
    EXPECT_NEAR(hits[1].Depth, 3.0, 1e-12);
    Vector3d n;
    c->Normal(n, &hits[1], &thread);
    EXPECT_NEAR((n - Vector3d(-1, 0, 0)).length(), 0.0, 1e-12);
    // The first point is just within the radius and the end at y = 0; the second lies 0.1 beyond
    // that end.
    EXPECT_TRUE(c->Inside(Vector3d(1.9, -0.1, 10), &thread));
    EXPECT_FALSE(c->Inside(Vector3d(0, 0.1, 10), &thread));

    // The copy must have a transform of its own and still give the same hits through it.
    std::unique_ptr<qel::ObjectBase> copy(c->Copy());
    EXPECT_NE(copy->ShapeTransform.get(), c->ShapeTransform.get());
    EXPECT_EQ(AllHits(*copy, MakeRay(Vector3d(-5, -1.5, 10), Vector3d(1, 0, 0)), thread).size(), 2u);
}
