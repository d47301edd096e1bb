// The ovus: known hits along its axis, a ray through the bottom sphere that
// ends the search, the band joining the spheres smoothly, candidates at the
// origin, stored normals, surface coordinates and the box.
#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/shape/shape_test_util.h"
#include "core/shape/swept_shape_builders.h"

using qel::Intersection;
using qel::Ovus;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;
using namespace sweptshape;

namespace
{

std::vector<Intersection> Sorted(std::vector<Intersection> hits)
{
    std::sort(hits.begin(), hits.end(), [](const Intersection& a, const Intersection& b) { return a.Depth < b.Depth; });
    return hits;
}

} // namespace

TEST(Ovus, AxisRayMeetsTheBottomAndTheTopSphere)
{
    std::unique_ptr<Ovus> ovus(MakeOvus(1.0, 0.5));
    qel::TraceThreadData thread(nullptr);
    std::vector<Intersection> hits = Sorted(AllHits(*ovus, MakeRay({0, -5, 0}, {0, 1, 0}), thread));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].Depth, 4.0, 1e-9);
    EXPECT_NEAR(hits[1].Depth, 6.5, 1e-9);
    for (const Intersection& hit : hits)
        EXPECT_TRUE(hit.HaveNormal);
    EXPECT_NEAR((hits[0].INormal - Vector3d(0, -1, 0)).length(), 0.0, 1e-12);
    EXPECT_NEAR((hits[1].INormal - Vector3d(0, 1, 0)).length(), 0.0, 1e-12);

    // Normal hands back what the hit carries.
    hits[0].INormal = Vector3d(0.6, 0.8, 0);
    Vector3d normal;
    ovus->Normal(normal, &hits[0], &thread);
    EXPECT_EQ(normal, Vector3d(0.6, 0.8, 0));

    // A candidate at the origin is not a hit.
    EXPECT_TRUE(AllHits(*ovus, MakeRay({0, -1, 0}, {0, -1, 0}), thread).empty());
}

TEST(Ovus, TwoHitsLowOnTheBottomSphereEndTheSearch)
{
    std::unique_ptr<Ovus> ovus(MakeOvus(1.0, 0.5));
    qel::TraceThreadData thread(nullptr);
    double candidates[6];
    ovus->Intersect_Ovus(Vector3d(-5, -0.5, 0), Vector3d(1, 0, 0), candidates, &thread);
    EXPECT_NEAR(candidates[0], 5 - std::sqrt(0.75), 1e-12);
    EXPECT_NEAR(candidates[1], 5 + std::sqrt(0.75), 1e-12);
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(candidates[i], -100.0) << i;
}

TEST(Ovus, BandJoinsBothSpheresSmoothly)
{
    // Where the band meets a sphere, both give the same surface and normal.
    for (const auto& radii : {std::pair<double, double>{1.0, 0.5}, {0.8, 1.2}})
    {
        std::unique_ptr<Ovus> o(MakeOvus(radii.first, radii.second));
        const double H = o->horizontal_position, V = o->vertical_position, C = o->connecting_radius;
        for (const double y : {o->bottom_vertical, o->top_vertical})
        {
            // The band's point at height y.
            const double rho = std::sqrt(C * C - (y - V) * (y - V)) - H;
            const Vector3d p(rho, y, 0);
            const Vector3d sphereCentre =
                y == o->bottom_vertical ? Vector3d(0, 0, 0) : Vector3d(0, o->bottom_radius, 0);
            const double sphereRadius = y == o->bottom_vertical ? o->bottom_radius : o->top_radius;
            EXPECT_NEAR((p - sphereCentre).length(), sphereRadius, 1e-9) << radii.first << " " << y;
            const Vector3d bandNormal = Vector3d(rho + H, y - V, 0).Normalized();
            EXPECT_NEAR((bandNormal - (p - sphereCentre).Normalized()).length(), 0.0, 1e-9);
        }
    }
}

TEST(Ovus, SurfaceCoordinatesSeenFromHalfTheTopRadiusUp)
{
    std::unique_ptr<Ovus> ovus(MakeOvus(1.0, 0.5));
    qel::TraceThreadData thread(nullptr);
    const struct
    {
        Vector3d point;
        double u, v;
    } cases[] = {{{0, -1, 0}, 0.0, 0.0}, {{1, 0.25, 0}, 0.0, 0.5}, {{0, 0.25, -1}, 0.75, 0.5}, {{0, 1.5, 0}, 0.0, 1.0}};
    for (const auto& c : cases)
    {
        Intersection hit(1.0, c.point, ovus.get());
        Vector2d uv(-7, -7);
        ovus->UVCoord(uv, &hit, &thread);
        EXPECT_NEAR(uv[0], c.u, 1e-12);
        EXPECT_NEAR(uv[1], c.v, 1e-12);
    }
    // At the centre of that view nothing is written.
    Intersection centre(1.0, Vector3d(0, 0.25, 0), ovus.get());
    Vector2d uv(-7, -7);
    ovus->UVCoord(uv, &centre, &thread);
    EXPECT_EQ(uv, Vector2d(-7, -7));
}

TEST(Ovus, BoxSpansBothSpheres)
{
    std::unique_ptr<Ovus> ovus(MakeOvus(1.0, 0.5));
    const double w = std::max({1.0, ovus->connecting_radius - ovus->horizontal_position, 0.5});
    EXPECT_FLOAT_EQ(ovus->BBox.Lower[1], -1.0f);
    EXPECT_FLOAT_EQ(ovus->BBox.Size[1], 2.5f);
    EXPECT_FLOAT_EQ(ovus->BBox.Lower[0], float(-w));
}
