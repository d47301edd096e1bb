// The surface of revolution: the fit through its points, the curved part
// and the two discs of a cylinder (closed, open, too small a base), rays
// parallel to the base, surface coordinates of each part, normals and the
// set-up errors.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/swept_shape_builders.h"

using qel::Intersection;
using qel::Sor;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using namespace sweptshape;

namespace
{

/// A cylinder of radius 1 from height 0 to 1 (its outer points only shape
/// the slopes).
const std::vector<Vector2d> kCylinder = {{1, -1}, {1, 0}, {1, 1}, {1, 2}};

// Orders hits by depth, nearest first, so the tests can index them whatever order the shape pushed
// its wall and disc hits in. The list is taken by value and sorted in place, so the caller's hits
// stay as they were.
std::vector<Intersection> Sorted(std::vector<Intersection> hits)
{
    std::sort(hits.begin(), hits.end(), [](const Intersection& a, const Intersection& b) { return a.Depth < b.Depth; });
    return hits;
}

} // namespace

TEST(Sor, FitPassesThroughTheInnerPoints)
{
    // Points are (radius, height) pairs. The inner two, (1, 0) and (2, 1), bound the single
    // segment; the outer two only give the slopes at its ends.
    std::unique_ptr<Sor> sor(MakeSor({{0.5, -1}, {1, 0}, {2, 1}, {1.5, 3}}));
    const qel::SorSegment& seg = sor->spline->Segments[0];
    // A segment holds the squared radius as a cubic in the height, evaluated here by Horner's
    // rule. At height 0 just D is left, which must be 1 * 1; at height 1 the four coefficients add
    // up to 2 * 2 = 4.
    auto r2 = [&](double y) { return ((seg.A * y + seg.B) * y + seg.C) * y + seg.D; };
    EXPECT_NEAR(r2(0), 1.0, 1e-9);
    EXPECT_NEAR(r2(1), 4.0, 1e-9);
    EXPECT_DOUBLE_EQ(sor->height1, 0.0);
    EXPECT_DOUBLE_EQ(sor->height2, 1.0);
    EXPECT_DOUBLE_EQ(sor->base_radius_squared, 1.0);
    EXPECT_DOUBLE_EQ(sor->cap_radius_squared, 4.0);
    // A lower bound and not an exact value, since a cubic may bulge past its end radii between the
    // two heights.
    EXPECT_GE(sor->radius2, 2.0);
}

TEST(Sor, CylinderHasItsWallAndTwoDiscs)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<Sor> closed(MakeSor(kCylinder)), open(MakeSor(kCylinder, true));

    // At half height the ray starts at x = -5 and meets the wall at x = -1 and x = 1, so at depths
    // 4 and 6.
    const std::vector<Intersection> wall = Sorted(AllHits(*closed, MakeRay({-5, 0.5, 0}, {1, 0, 0}), thread));
    ASSERT_EQ(wall.size(), 2u);
    EXPECT_NEAR(wall[0].Depth, 4, 1e-9);
    EXPECT_NEAR(wall[1].Depth, 6, 1e-9);
    EXPECT_EQ(wall[0].Index1, Sor::CurveHit);

    // Down the axis only the discs are met, and no bounding cylinder: the
    // discs alone make the result.
    const std::uint64_t before = thread.Stats()[qel::StatSurfaceOfRevolutionBoundSucceeded];
    // Coming down from y = 5, the ray meets the cap at y = 1 (depth 4) and then the base at y = 0
    // (depth 5).
    const std::vector<Intersection> axis = Sorted(AllHits(*closed, MakeRay({0, 5, 0}, {0, -1, 0}), thread));
    ASSERT_EQ(axis.size(), 2u);
    EXPECT_NEAR(axis[0].Depth, 4, 1e-9);
    EXPECT_EQ(axis[0].Index1, Sor::CapHit);
    EXPECT_NEAR(axis[1].Depth, 5, 1e-9);
    EXPECT_EQ(axis[1].Index1, Sor::BaseHit);
    // The counter is compared with the value saved just before the axis ray, because the same
    // thread data has already counted the wall ray. One ray raises it by one, even though two
    // discs were hit.
    EXPECT_EQ(thread.Stats()[qel::StatSurfaceOfRevolutionBoundSucceeded], before + 1);

    // Without discs the same ray runs through the hollow tube, parallel to the wall, and meets
    // nothing.
    EXPECT_TRUE(AllHits(*open, MakeRay({0, 5, 0}, {0, -1, 0}), thread).empty());

    // Parallel to the base, in the cap's plane: no disc.
    for (const Intersection& hit : AllHits(*closed, MakeRay({-5, 1, 0}, {1, 0, 0}), thread))
        EXPECT_EQ(hit.Index1, Sor::CurveHit);
}

TEST(Sor, BaseOfRadiusUpToOneHundredthHasNoDisc)
{
    // The base radius sits exactly on the limit, so this fixes which side the limit value itself
    // falls on. The ray runs up at x = 0.001, well within 0.01, and would cross a base disc if
    // there were one.
    std::unique_ptr<Sor> sor(MakeSor({{0.01, -1}, {0.01, 0}, {1, 1}, {1, 2}}));
    qel::TraceThreadData thread(nullptr);
    for (const Intersection& hit : AllHits(*sor, MakeRay({0.001, -5, 0}, {0, 1, 0}), thread))
        EXPECT_NE(hit.Index1, Sor::BaseHit);
}

TEST(Sor, SurfaceCoordinatesRunFromBaseOverTheCurveToTheCap)
{
    // Five points make two segments, for heights 0 to 1 and 1 to 2, so the curve's v has to be
    // spread over the whole height and not restart in each segment.
    std::unique_ptr<Sor> sor(MakeSor({{1, -1}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}));
    qel::TraceThreadData thread(nullptr);
    // v runs from -1 at the centre of the base to 0 at its rim, on to 1 at the top of the curve
    // and 2 at the centre of the cap. Height 1.5 of 2 gives 0.75; half way in on the cap gives
    // 1.5. u is the turn about the axis from +x towards +z, and 0 on the axis itself, where there
    // is no angle.
    const struct
    {
        Vector3d point;
        int part, segment;
        double u, v;
    } cases[] = {{{0, 0, 0}, Sor::BaseHit, 0, 0.0, -1.0},    {{0, 0, 1}, Sor::BaseHit, 0, 0.25, 0.0},
                 {{1, 0.5, 0}, Sor::CurveHit, 0, 0.0, 0.25}, {{-1, 1.5, 0}, Sor::CurveHit, 1, 0.5, 0.75},
                 {{0, 2, -0.5}, Sor::CapHit, 0, 0.75, 1.5},  {{0, 2, 0}, Sor::CapHit, 0, 0.0, 2.0}};
    for (const auto& c : cases)
    {
        // The hit is built by hand, so the part and segment that a traced ray would have recorded
        // must be filled in before UVCoord is called.
        Intersection hit(1.0, c.point, sor.get());
        hit.Index1 = c.part;
        hit.Index2 = c.segment;
        Vector2d uv;
        sor->UVCoord(uv, &hit, &thread);
        EXPECT_NEAR(uv[0], c.u, 1e-12) << c.part;
        EXPECT_NEAR(uv[1], c.v, 1e-12) << c.part;
    }
}

TEST(Sor, NormalsPointOutOfEachPart)
{
    std::unique_ptr<Sor> sor(MakeSor(kCylinder));
    qel::TraceThreadData thread(nullptr);
    // The curve's normal is level here because the cylinder's radius does not change with height.
    // The last case passes a part number of 7 and expects the zero vector.
    const struct
    {
        int part;
        Vector3d point, normal;
    } cases[] = {{Sor::BaseHit, {0.2, 0, 0}, {0, -1, 0}},
                 {Sor::CapHit, {0.2, 1, 0}, {0, 1, 0}},
                 {Sor::CurveHit, {0, 0.5, 1}, {0, 0, 1}},
                 {7, {0, 0.5, 1}, {0, 0, 0}}};
    for (const auto& c : cases)
    {
        Intersection hit(1.0, c.point, sor.get());
        hit.Index1 = c.part;
        Vector3d normal;
        sor->Normal(normal, &hit, &thread);
        EXPECT_NEAR((normal - c.normal).length(), 0.0, 1e-12) << c.part;
    }
}

TEST(Sor, SetUpRefusesPointsThatDoNotMakeASegment)
{
    // The first set of heights turns back from 1 to 0. The second repeats height 1 at both inner
    // points, which leaves the fit without a unique solution. The third has one point too few.
    const struct
    {
        std::vector<Vector2d> points;
        const char* message;
    } cases[] = {{{{1, 0}, {1, 1}, {1, 0}, {1, 2}}, "Incorrect point in surface of revolution."},
                 {{{1, 0}, {1, 1}, {1, 1}, {1, 2}}, "Singular matrix in MInvers."},
                 {{{1, 0}, {1, 1}, {1, 2}}, "Surface of revolution must have at least four points."}};
    for (const auto& c : cases)
    {
        try
        {
            // Set-up runs inside MakeSor, so the exception must come from this line. If it returns
            // instead, the failure is recorded and the remaining cases still run.
            std::unique_ptr<Sor> sor(MakeSor(c.points));
            ADD_FAILURE() << c.message;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    std::unique_ptr<Sor> sor(MakeSor(kCylinder));
    qel::TraceThreadData thread(nullptr);
    try
    {
        // MakeSor has already run the set-up, so the segments exist and a second call must throw,
        // even with the same points.
        sor->Compute_Sor(kCylinder.data(), &thread);
        FAIL() << "a second set-up must be refused";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("Surface of revolution segments are already defined."), std::string::npos);
    }
}
