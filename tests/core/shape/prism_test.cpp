// The prism: caps and sides of a square prism with known hits and normals,
// rays parallel to the base, the half-open height range of the inside test,
// sub-curves making a hole, the conic sweep's apex, the parameter direction
// of Bezier segments, degenerate prisms and the set-up errors.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/swept_shape_builders.h"

using qel::Intersection;
using qel::Prism;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using namespace sweptshape;

namespace
{

// Each point is an (x, z) pair. The first point is repeated as the last to close the curve, so the
// five points give four linear segments.
const std::vector<Vector2d> kSquare = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
// Two closed curves in one list: five points for the outer square, then five for the inner one.
// Each repeats its own first point, and that repeat is what ends a sub-curve. The inner square is
// listed in the opposite turning direction.
const std::vector<Vector2d> kSquareWithHole = {{-1, -1},     {1, -1},     {1, 1},     {-1, 1},     {-1, -1},
                                               {-0.5, -0.5}, {-0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}, {-0.5, -0.5}};

// Taken by value, so a temporary from AllHits can be passed straight in. The tests compare hits
// with expected depths by position, so they need nearest-first order, whatever order the shape
// pushed its hits in.
std::vector<Intersection> Sorted(std::vector<Intersection> hits)
{
    std::sort(hits.begin(), hits.end(), [](const Intersection& a, const Intersection& b) { return a.Depth < b.Depth; });
    return hits;
}

// Runs f and hands back the text of a qel_base::Exception. Another exception type passes through
// and fails the test by itself. Callers look for a fragment with find, so the library may put more
// text around the message.
std::string ErrorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const qel_base::Exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Prism, SquarePrismHasKnownHitsAndOutwardNormals)
{
    // The sweep runs from y = -0.5 to y = 1, so the two caps lie at different distances from the
    // origin and cannot be confused.
    std::unique_ptr<Prism> prism(MakePrism(Prism::LinearSpline, Prism::LinearSweep, -0.5, 1, kSquare));
    EXPECT_EQ(prism->number, 4);
    qel::TraceThreadData thread(nullptr);

    // Ray one starts at y = 5 and goes down: the cap at 1 is 4 away, the cap at -0.5 is 5.5 away.
    // Ray two starts at x = -5: the sides at -1 and 1 are 4 and 6 away.
    const struct
    {
        Vector3d origin, direction;
        double depths[2];
        int parts[2];
        Vector3d normals[2];
    } rays[] = {
        {{0.2, 5, 0.3}, {0, -1, 0}, {4, 5.5}, {Prism::UpperCapHit, Prism::LowerCapHit}, {{0, 1, 0}, {0, -1, 0}}},
        {{-5, 0, 0.5}, {1, 0, 0}, {4, 6}, {Prism::SideHit, Prism::SideHit}, {{-1, 0, 0}, {1, 0, 0}}}};
    for (const auto& r : rays)
    {
        std::vector<Intersection> hits = Sorted(AllHits(*prism, MakeRay(r.origin, r.direction), thread));
        // An assertion, not an expectation, because the loop below indexes two elements.
        ASSERT_EQ(hits.size(), 2u);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_NEAR(hits[std::size_t(i)].Depth, r.depths[i], 1e-9);
            EXPECT_EQ(hits[std::size_t(i)].Index1, r.parts[i]);
            Vector3d normal;
            // Normal takes a pointer to a non-const Intersection, which is why hits is not const
            // here. It works from what the intersection recorded, such as the part in Index1.
            prism->Normal(normal, &hits[std::size_t(i)], &thread);
            EXPECT_NEAR((normal - r.normals[i]).length(), 0.0, 1e-12) << i;
        }
    }

    // Parallel to the base: outside the heights nothing, inside only sides.
    EXPECT_TRUE(AllHits(*prism, MakeRay({-5, 1.5, 0}, {1, 0, 0}), thread).empty());
    // This ray runs exactly in the plane of the upper cap. The number of hits is left open; the
    // loop only demands that none is reported as a cap.
    for (const Intersection& hit : AllHits(*prism, MakeRay({-5, 1, 0}, {1, 0, 0}), thread))
        EXPECT_EQ(hit.Index1, Prism::SideHit);

    // Inside includes the lower base plane and excludes the upper one.
    EXPECT_TRUE(prism->Inside(Vector3d(0, -0.5, 0), &thread));
    EXPECT_FALSE(prism->Inside(Vector3d(0, 1, 0), &thread));
    // Height 0 is within range, so only the outline can reject this point: x = 1.1 lies beyond the
    // side at 1.
    EXPECT_FALSE(prism->Inside(Vector3d(1.1, 0, 0), &thread));
}

TEST(Prism, SecondSubCurveCutsAHole)
{
    std::unique_ptr<Prism> prism(MakePrism(Prism::LinearSpline, Prism::LinearSweep, 0, 1, kSquareWithHole));
    // Ten points less one closing point for each of the two curves leaves eight segments.
    EXPECT_EQ(prism->number, 8);
    qel::TraceThreadData thread(nullptr);
    // The centre is enclosed by both squares and so counts as outside, while x = 0.75 lies between
    // the inner side at 0.5 and the outer one at 1.
    EXPECT_FALSE(prism->Inside(Vector3d(0, 0.5, 0), &thread));
    EXPECT_TRUE(prism->Inside(Vector3d(0.75, 0.5, 0), &thread));
    const std::vector<Intersection> hits = Sorted(AllHits(*prism, MakeRay({-5, 0.5, 0.1}, {1, 0, 0}), thread));
    ASSERT_EQ(hits.size(), 4u);
    // From x = -5 the ray meets x = -1, -0.5, 0.5 and 1 in that order: into the ring, into the
    // hole, into the ring again and out.
    const double depths[4] = {4, 4.5, 5.5, 6};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(hits[std::size_t(i)].Depth, depths[i], 1e-9);
}

TEST(Prism, ConicSweepNarrowsTowardsTheApex)
{
    std::unique_ptr<Prism> cone(MakePrism(Prism::LinearSpline, Prism::ConicSweep, 0, 1, kSquare));
    qel::TraceThreadData thread(nullptr);
    // At height 0.5 the square is half as wide.
    const std::vector<Intersection> side = Sorted(AllHits(*cone, MakeRay({-5, 0.5, 0}, {1, 0, 0}), thread));
    ASSERT_EQ(side.size(), 2u);
    // Half the width at height 0.5 puts the sides at x = -0.5 and 0.5, which are 4.5 and 5.5 from
    // x = -5.
    EXPECT_NEAR(side[0].Depth, 4.5, 1e-9);
    EXPECT_NEAR(side[1].Depth, 5.5, 1e-9);
    // The cap at height 0 is a point: never hit, and y = 0 is outside.
    for (const Intersection& hit : AllHits(*cone, MakeRay({0.01, 5, 0.01}, {0, -1, 0}), thread))
        EXPECT_NE(hit.Index1, Prism::LowerCapHit);
    EXPECT_FALSE(cone->Inside(Vector3d(0, 0, 0), &thread));
    // x = 0.4 is within the half-width of 0.5 at this height.
    EXPECT_TRUE(cone->Inside(Vector3d(0.4, 0.5, 0), &thread));
}

TEST(Prism, BezierSegmentRunsFromItsLastControlPointToItsFirst)
{
    // A Bezier segment takes four control points, so eight points make two segments. The second
    // starts at (-1, 0) where the first ended, and ends at (1, 0) where the first began, which
    // closes the curve.
    const std::vector<Vector2d> points = {{1, 0}, {1, 0.5}, {0, 1}, {-1, 0}, {-1, 0}, {-1, -0.5}, {0, -1}, {1, 0}};
    std::unique_ptr<Prism> prism(MakePrism(Prism::BezierSpline, Prism::LinearSweep, 0, 1, points));
    ASSERT_EQ(prism->number, 2);
    const qel::PrismSegment& seg = prism->spline->Segments[0];
    // The segment is a cubic in t with coefficients A to D. At t = 0 only D remains, the last
    // control point; at t = 1 the value is A + B + C + D, the first one.
    EXPECT_EQ(seg.D, Vector2d(-1, 0));
    EXPECT_EQ(seg.A + seg.B + seg.C + seg.D, Vector2d(1, 0));
    // At t = 0 the curve leaves (-1, 0) towards the third control point.
    Intersection hit(1.0, Vector3d(-1, 0.5, 0), prism.get());
    // A hand-made side hit needs the segment number in Index2 and the curve parameter in Value,
    // because Normal derives the tangent from them.
    hit.Index1 = Prism::SideHit;
    hit.Index2 = 0;
    hit.Value = 0.0;
    Vector3d normal;
    qel::TraceThreadData thread(nullptr);
    prism->Normal(normal, &hit, &thread);
    // From (-1, 0) to (0, 1) the tangent is (1, 1) in x and z. (1, 0, -1) is perpendicular to it,
    // as 1 * 1 + 1 * (-1) = 0. If t ran the other way, the tangent would be reversed, so this also
    // pins the direction of t.
    EXPECT_NEAR((normal - Vector3d(1, 0, -1).Normalized()).length(), 0.0, 1e-12);
}

TEST(Prism, DegeneratePrismKeepsItsInsideButIsNeverHit)
{
    std::unique_ptr<Prism> prism(MakePrism(Prism::LinearSpline, Prism::LinearSweep, 0, 1, kSquare));
    // Set after MakePrism, so the segments exist and Inside still has an outline to test against.
    // Without the flag the ray below would meet the sides at depths 4 and 6.
    prism->Flags |= qel::DegenerateFlag;
    qel::TraceThreadData thread(nullptr);
    EXPECT_TRUE(AllHits(*prism, MakeRay({-5, 0.5, 0}, {1, 0, 0}), thread).empty());
    EXPECT_TRUE(prism->Inside(Vector3d(0, 0.5, 0), &thread));
}

TEST(Prism, SetUpAndUnknownKindsAreRefused)
{
    qel::TraceThreadData thread(nullptr);
    // The lists hold five, six and seven points. Seven cannot be split into groups of four for the
    // Bezier case. The last row uses 9, which is none of the spline kinds.
    const struct
    {
        int spline;
        std::vector<Vector2d> points;
        const char* message;
    } cases[] = {{Prism::QuadraticSpline, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, "Too few points in prism."},
                 {Prism::CubicSpline, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}, "Too few points in prism."},
                 {Prism::BezierSpline,
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 0}},
                  "Too few points in prism. Prism not closed? Control points missing?"},
                 {9, {{0, 0}, {1, 0}, {1, 1}}, "Unknown spline type in Compute_Prism()."}};
    for (const auto& c : cases)
        EXPECT_NE(ErrorOf([&] { std::unique_ptr<Prism> p(MakePrism(c.spline, Prism::LinearSweep, 0, 1, c.points)); })
                      .find(c.message),
                  std::string::npos)
            << c.message;

    std::unique_ptr<Prism> prism(MakePrism(Prism::LinearSpline, Prism::LinearSweep, 0, 1, kSquare));
    // MakePrism has already computed the segments, so a second call on the same prism must be
    // refused.
    EXPECT_NE(
        ErrorOf([&] { prism->Compute_Prism(kSquare.data(), &thread); }).find("Prism segments are already defined."),
        std::string::npos);

    // Changed only after set-up has succeeded, so the error has to come from tracing and from
    // Normal, not from construction.
    prism->sweep_type = 3;
    EXPECT_NE(ErrorOf(
                  [&] {
                      AllHits(*prism, MakeRay({-5, 0.5, 0}, {1, 0, 0}), thread);
                  })
                  .find("Unknown sweep type in intersect_prism()."),
              std::string::npos);
    // Built by hand, since tracing this prism throws before it yields a hit.
    Intersection hit(1.0, Vector3d(1, 0.5, 0), prism.get());
    hit.Index1 = Prism::SideHit;
    Vector3d normal;
    EXPECT_NE(ErrorOf([&] { prism->Normal(normal, &hit, &thread); }).find("Unknown sweep type in Prism_Normal()."),
              std::string::npos);
}
