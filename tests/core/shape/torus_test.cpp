// The torus and the spindle torus: the known crossings of a ray through the
// ring (both root finders, near and distant origins), the thick-cylinder
// pre-test and its statistics, normals and surface coordinates, the inside
// test, and the spindle modes with their visible parts, inside regions,
// boxes and preparation.
#include "core/shape/torus.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::SpindleTorus;
using qel::Torus;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

class TorusTest : public ::testing::Test
{
protected:
    // The framework builds a new fixture for each test, so the counters start at zero there and
    // exact counts can be expected. Within one test they keep adding up over the rays traced.
    qel::TraceThreadData thread{nullptr};

    // Reduces the hits to their depths and sorts them, so the expectations can be written from
    // near to far without depending on the order in which the shape reports its crossings.
    std::vector<double> Depths(const qel::ObjectBase& shape, const Vector3d& origin, const Vector3d& direction)
    {
        std::vector<double> depths;
        for (const Intersection& hit : AllHits(shape, MakeRay(origin, direction), thread))
            depths.push_back(hit.Depth);
        std::sort(depths.begin(), depths.end());
        return depths;
    }
};

void ExpectDepths(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                  const char* what)
{
    // A fatal assertion leaves only this helper. That is enough to keep the loop from indexing
    // past the shorter list, but the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", depth " << i;
}

// Stores the radii and nothing else. Whatever is derived from them, such as the box or the
// spindle's tip height, has to be computed afterwards by the caller.
void SetRadii(Torus& t, double major, double minor)
{
    t.MajorRadius = major;
    t.MinorRadius = minor;
}

/// Prepared as the scene builder prepares it.
std::unique_ptr<SpindleTorus> MakeSpindle(double major, double minor, std::uint32_t mode)
{
    std::unique_ptr<SpindleTorus> t(new SpindleTorus());
    SetRadii(*t, major, minor);
    t->SpindleMode = mode;
    // Mode and radii must be set before this call, because the derived values and the result
    // depend on them. The result is dropped here; a test that cares about failure calls Precompute
    // itself.
    t->Precompute();
    t->Compute_BBox();
    return t;
}

} // namespace

TEST_F(TorusTest, RayThroughTheRingCrossesFourTimes)
{
    Torus t;
    SetRadii(t, 2, 0.5);
    t.Compute_BBox();
    for (bool sturm : {false, true})
    {
        // Assigns the whole flag word, so the second pass differs from the first in the root
        // finder alone and must give the same depths.
        t.Flags = sturm ? qel::SturmFlag : 0u;
        // The ring spans radii 1.5 to 2.5 in the plane y = 0. Seen from x = -5 the crossings at
        // -2.5, -1.5, 1.5 and 2.5 lie at depths 2.5, 3.5, 6.5 and 7.5.
        ExpectDepths(Depths(t, Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), {2.5, 3.5, 6.5, 7.5}, 1e-9,
                     sturm ? "sturm" : "closed form");
        // A distant origin is moved closer before the quartic is formed.
        ExpectDepths(Depths(t, Vector3d(-1e5, 0, 0), Vector3d(1, 0, 0)), {1e5 - 2.5, 1e5 - 1.5, 1e5 + 1.5, 1e5 + 2.5},
                     1e-6, "distant origin");
        // At height 0.3 the tube of radius 0.5 is only sqrt(0.25 - 0.09) = 0.4 wide to either side
        // of its centre line, hence 2 ± 0.4 on both sides of the axis.
        ExpectDepths(Depths(t, Vector3d(-5, 0.3, 0), Vector3d(1, 0, 0)),
                     {5 - 2 - 0.4, 5 - 2 + 0.4, 5 + 2 - 0.4, 5 + 2 + 0.4}, 1e-9, "off centre");
        // Falls through the tube centre at x = 2 and crosses one side of the ring only, at y = 0.5
        // and y = -0.5. The quartic has just two real roots here.
        ExpectDepths(Depths(t, Vector3d(2, 5, 0), Vector3d(0, -1, 0)), {4.5, 5.5}, 1e-9, "through the tube");
    }

    const std::vector<Intersection> hits = AllHits(t, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread);
    // Searches for the nearest hit instead of taking the front element, since the order of the
    // hits is not relied upon.
    const auto first = std::min_element(hits.begin(), hits.end(),
                                        [](const Intersection& a, const Intersection& b) { return a.Depth < b.Depth; });
    // Normal takes a pointer to a hit it may change, so it gets a copy and the list stays
    // constant.
    Intersection hit = *first;
    Vector3d n;
    t.Normal(n, &hit, &thread);
    // The nearest hit is at x = -2.5 and its tube centre at x = -2, so the outward normal points
    // along -x.
    EXPECT_NEAR((n - Vector3d(-1, 0, 0)).length(), 0.0, 1e-9);
}

TEST_F(TorusTest, RayThroughTheHoleFailsTheBoundTest)
{
    Torus t;
    SetRadii(t, 2, 0.5);
    // The ray runs down the axis at distance 0, inside the hole of radius 1.5, and so never meets
    // the thick cylinder that encloses the ring.
    EXPECT_TRUE(AllHits(t, MakeRay(Vector3d(0, 5, 0), Vector3d(0, -1, 0)), thread).empty());
    EXPECT_EQ(thread.Stats()[qel::StatTorusTests].value(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatTorusBoundTests].value(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatTorusBoundSucceeded].value(), 0u);
    EXPECT_EQ(thread.Stats()[qel::StatRootsTested].value(), 0u) << "no quartic was solved";

    // The counters are not reset between the two rays. The three checked below were zero after the
    // first one, and they count rays, not crossings: four hits add one success and one solved
    // quartic.
    EXPECT_EQ(AllHits(t, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread).size(), 4u);
    EXPECT_EQ(thread.Stats()[qel::StatTorusBoundSucceeded].value(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatTorusSucceeded].value(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatRootsTested].value(), 1u);
}

TEST(TorusBound, ThickCylinderWallsAndCaps)
{
    // Between radii 1 and 2 and heights −0.5 and 0.5.
    struct Case
    {
        Vector3d origin, direction;
        bool meets;
    } cases[] = {
        {{0, 5, 1.5}, {0, -1, 0}, true},  // the upper cap
        {{0, 5, 0.5}, {0, -1, 0}, false}, // through the hole
        {{0, 5, 2.5}, {0, -1, 0}, false}, // outside
        {{-5, 0, 0}, {1, 0, 0}, true},    // the outer wall
        {{-5, 1, 0}, {1, 0, 0}, false},   // above the solid
        {{0, 0, 0}, {1, 0, 0}, true},     // from the hole: the inner wall
        {{1.5, 0, 0}, {0, 0, 1}, true},   // starting inside
        {{0, 0, 0}, {0, 1, 0}, false},    // up the axis
        {{-5, 3, 0}, {1, -1, 0}, true},
    };
    // The last two arguments are squared radii, so 1 and 2 are passed as 1 and 4. The directions
    // are normalized because the diagonal one has length sqrt(2); that ray reaches the outer wall
    // at (-2, 0, 0), halfway between the caps.
    for (const Case& c : cases)
        EXPECT_EQ(Torus::Test_Thick_Cylinder(c.origin, c.direction.Normalized(), -0.5, 0.5, 1, 4), c.meets)
            << c.origin[0] << ", " << c.origin[1] << ", " << c.origin[2];
}

TEST_F(TorusTest, SurfaceCoordinatesInsideAndTransformations)
{
    Torus t;
    SetRadii(t, 2, 0.5);
    struct Case
    {
        Vector3d point;
        double u, v;
    } uv[] = {{{2.5, 0, 0}, 0.5, 0.5}, {{0, 0, 2.5}, 0.25, 0.5}, {{2, 0.5, 0}, 0.5, 0.75}, {{1.5, 0, 0}, 0.5, 1.0}};
    // The first coordinate follows the angle about the y axis: 0.5 on +x, 0.25 on +z. The second
    // runs round the tube: 0.5 on the outermost circle, 0.75 on top and 1.0 on the innermost
    // circle.
    for (const Case& c : uv)
    {
        // The hit is made by hand. Its depth of 1.0 is arbitrary and has no part in the expected
        // coordinates.
        Intersection hit(1.0, c.point, &t);
        qel::Vector2d result;
        t.UVCoord(result, &hit, &thread);
        EXPECT_NEAR(result[0], c.u, 1e-12) << c.point[0] << ", " << c.point[1] << ", " << c.point[2];
        EXPECT_NEAR(result[1], c.v, 1e-12) << c.point[0] << ", " << c.point[1] << ", " << c.point[2];
    }

    EXPECT_TRUE(t.Inside(Vector3d(2, 0, 0), &thread));
    // The nearest point of the tube's centre line is (0, 0, -2), 0.4 away and so within the minor
    // radius of 0.5. The point (2, 0.6, 0) below is 0.6 away and falls outside.
    EXPECT_TRUE(t.Inside(Vector3d(0, 0.4, -2), &thread));
    EXPECT_TRUE(t.Inside(Vector3d(2.5, 0, 0), &thread)) << "the surface counts as inside";
    EXPECT_FALSE(t.Inside(Vector3d(0, 0, 0), &thread));
    EXPECT_FALSE(t.Inside(Vector3d(2, 0.6, 0), &thread));

    t.Compute_BBox();
    EXPECT_FLOAT_EQ(t.BBox.Lower[0], -2.5f);
    EXPECT_FLOAT_EQ(t.BBox.Lower[1], -0.5f);
    EXPECT_FLOAT_EQ(t.BBox.Size[1], 1.0f);

    qel::Transform turn, move;
    qel::Make_Rotation_Transform(&turn, Vector3d(90, 0, 0)); // the ring now lies in the x-y plane
    t.Rotate(Vector3d(90, 0, 0), &turn);
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 10));
    t.Translate(Vector3d(0, 0, 10), &move);
    // After the turn the tube's thickness of 1 lies along z, and the move puts it between 9.5 and
    // 10.5. The tolerance allows for the rounding of the turn and of the single-precision box.
    EXPECT_NEAR(t.BBox.Size[2], 1.0f, 1e-5);
    EXPECT_NEAR(t.BBox.Lower[2], 9.5f, 1e-5);
    ExpectDepths(Depths(t, Vector3d(2, 0, 0), Vector3d(0, 0, 1)), {9.5, 10.5}, 1e-9, "down the tube");

    std::unique_ptr<qel::ObjectBase> copy(t.Copy());
    // The copy needs a transformation object of its own; with a shared one, moving either torus
    // could move the other as well.
    EXPECT_NE(copy->ShapeTransform.get(), t.ShapeTransform.get());
    ExpectDepths(Depths(*copy, Vector3d(2, 0, 0), Vector3d(0, 0, 1)), {9.5, 10.5}, 1e-9, "copy");
    t.Invert();
    // The point lies on the centre line of the moved tube, as deep inside as possible, so only the
    // inversion can make it count as outside.
    EXPECT_FALSE(t.Inside(Vector3d(2, 0, 10), &thread));
}

TEST_F(TorusTest, SpindleModesChooseTheVisiblePartsAndTheInside)
{
    // R = 0.5, r = 1: along the x axis the outer surface lies at ±1.5 and
    // the spindle at ±0.5; the point (0, 0.5, 0) is in the spindle region,
    // (1.2, 0, 0) in the tube but not in the spindle.
    struct Case
    {
        std::uint32_t mode;
        std::vector<double> acrossX; // depths from (−5, 0, 0) along +x
        // The first flag belongs to the point (0, 0.5, 0) in the spindle region, the second to
        // (1.2, 0, 0) in the tube.
        bool centreInside, tubeInside;
    } cases[] = {
        {SpindleTorus::UnionSpindleMode, {3.5, 4.5, 5.5, 6.5}, true, true},
        {SpindleTorus::MergeSpindleMode, {3.5, 6.5}, true, true},
        {SpindleTorus::IntersectionSpindleMode, {4.5, 5.5}, true, false},
        {SpindleTorus::DifferenceSpindleMode, {3.5, 4.5, 5.5, 6.5}, false, true},
    };
    // Union and difference show both surfaces and differ only in whether the spindle region is
    // solid. Merge drops the inner crossings at 4.5 and 5.5, and intersection keeps nothing but
    // those.
    for (const Case& c : cases)
    {
        const std::unique_ptr<SpindleTorus> t = MakeSpindle(0.5, 1, c.mode);
        // The tube circle around (0.5, 0) with radius 1 meets the axis at a squared height of 1 -
        // 0.25 = 0.75.
        EXPECT_NEAR(t->SpindleTipHeightSq, 0.75, 1e-15);
        ExpectDepths(Depths(*t, Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), c.acrossX, 1e-9, "across");
        EXPECT_EQ(t->Inside(Vector3d(0, 0.5, 0), &thread), c.centreInside) << "mode " << c.mode << ", spindle";
        EXPECT_EQ(t->Inside(Vector3d(1.2, 0, 0), &thread), c.tubeInside) << "mode " << c.mode << ", tube";
        EXPECT_FALSE(t->Inside(Vector3d(2, 0, 0), &thread)) << "mode " << c.mode;
    }

    // The hits record their part; the spindle's normal points away from the
    // far tube centre.
    const std::unique_ptr<SpindleTorus> t = MakeSpindle(0.5, 1, SpindleTorus::DifferenceSpindleMode);
    std::vector<Intersection> hits = AllHits(*t, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread);
    std::sort(hits.begin(), hits.end(), [](const Intersection& a, const Intersection& b) { return a.Depth < b.Depth; });
    // Fatal, because the loop below reads four elements.
    ASSERT_EQ(hits.size(), 4u);
    // In order of depth the crossings lie at x = -1.5, -0.5, 0.5 and 1.5: outer surface, spindle
    // twice, outer surface.
    const bool onSpindle[] = {false, true, true, false};
    const Vector3d normals[] = {{-1, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(hits[i].HaveLocalPoint);
        EXPECT_EQ(bool(hits[i].SurfaceBit), onSpindle[i]) << "hit " << i;
        Vector3d n;
        t->Normal(n, &hits[i], &thread);
        EXPECT_NEAR((n - normals[i]).length(), 0.0, 1e-9) << "hit " << i;
    }
}

TEST_F(TorusTest, SpindleBoxesAndPreparation)
{
    const std::unique_ptr<SpindleTorus> lens = MakeSpindle(0.5, 1, SpindleTorus::IntersectionSpindleMode);
    // The lens reaches 1 - 0.5 = 0.5 out from the axis and sqrt(0.75) up and down to its tips, so
    // its box is much smaller than that of the whole torus.
    EXPECT_FLOAT_EQ(lens->BBox.Lower[0], -0.5f);
    EXPECT_FLOAT_EQ(lens->BBox.Lower[1], float(-std::sqrt(0.75)));
    EXPECT_FLOAT_EQ(lens->BBox.Size[1], float(2 * std::sqrt(0.75)));
    EXPECT_FLOAT_EQ(lens->BBox.Size[2], 1.0f);

    const std::unique_ptr<SpindleTorus> whole = MakeSpindle(0.5, 1, SpindleTorus::UnionSpindleMode);
    // With the outer surface visible the box extends to 0.5 + 1 = 1.5 sideways and over the full
    // tube height of 2.
    EXPECT_FLOAT_EQ(whole->BBox.Lower[0], -1.5f);
    EXPECT_FLOAT_EQ(whole->BBox.Size[1], 2.0f);

    // The intersection mode on a ring whose tube does not cross the axis.
    SpindleTorus ring;
    SetRadii(ring, 2, 1);
    ring.SpindleMode = SpindleTorus::IntersectionSpindleMode;
    EXPECT_FALSE(ring.Precompute());
    ring.Compute_BBox();
    // Without a spindle there is nothing to bound, and the box keeps its huge size.
    EXPECT_EQ(ring.BBox.Size[0], qel::kBoundHuge);
    // The ring itself would be crossed at depths 2, 4, 6 and 8, but this mode shows only the
    // spindle, and there is none.
    EXPECT_TRUE(AllHits(ring, MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), thread).empty());

    std::unique_ptr<qel::ObjectBase> copy(lens->Copy());
    SpindleTorus* c = dynamic_cast<SpindleTorus*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SpindleMode, lens->SpindleMode);
    // Prepared values travel with the copy, so it can be used without another call of Precompute.
    EXPECT_EQ(c->SpindleTipHeightSq, lens->SpindleTipHeightSq);
    EXPECT_TRUE(c->HasType(qel::SturmOkType));
}
