// Flat and smooth triangles: preparation (normal, plane, projection axis,
// corner order), hits on edges and corners and at the ends of the depth
// window, degenerate triangles, transformations, the interpolated unit
// normal (also at the first corner and after transformations), and the
// corner weight used by meshes.
#include "core/shape/triangle.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/math/transform.h"
#include "core/shape/shape_test_util.h"

using qel::Intersection;
using qel::SmoothTriangle;
using qel::Triangle;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

class TriangleTest : public ::testing::Test
{
protected:
    // New for each test, so the statistics begin at zero and then add up over the rays of that
    // test.
    qel::TraceThreadData thread{nullptr};

    // Shoots straight down the z axis direction. For a triangle in the plane z = 0 the depth of a
    // hit therefore equals the starting height, 5 unless given otherwise.
    std::vector<Intersection> Down(const qel::ObjectBase& shape, double x, double y, double z = 5.0)
    {
        return AllHits(shape, MakeRay(Vector3d(x, y, z), Vector3d(0, 0, -1)), thread);
    }
};

// Compares by the length of the difference, so one tolerance covers the three components together.
void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tolerance = 1e-12)
{
    EXPECT_NEAR((actual - expected).length(), 0.0, tolerance)
        << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ") instead of (" << expected[0] << ", "
        << expected[1] << ", " << expected[2] << ")";
}

// Stores the normals as given, without normalizing them. It has to run before Compute_Triangle,
// which checks them against the face and may exchange the first two.
void SetNormals(SmoothTriangle& t, const Vector3d& m1, const Vector3d& m2, const Vector3d& m3)
{
    t.VertexNormal1 = m1;
    t.VertexNormal2 = m2;
    t.VertexNormal3 = m3;
}

} // namespace

TEST_F(TriangleTest, DefaultCornersGiveTheDownwardNormalAndKeepTheirOrder)
{
    Triangle t;
    ASSERT_TRUE(t.Compute_Triangle());
    // The normal follows (Vertex3 - Vertex1) x (Vertex2 - Vertex1), which is y x x = -z for the
    // default corners.
    EXPECT_EQ(t.SurfaceNormal, Vector3d(0, 0, -1));
    EXPECT_EQ(t.Distance, 0.0);
    EXPECT_EQ(t.ProjectionAxis, 2u);
    EXPECT_EQ(t.Vertex1, Vector3d(0, 0, 0));
    EXPECT_EQ(t.Vertex2, Vector3d(1, 0, 0));

    const std::vector<Intersection> hits = Down(t, 0.25, 0.25);
    ASSERT_EQ(hits.size(), 1u);
    // Exact comparison is fine here: 5, 0.25 and 0 are represented exactly in binary.
    EXPECT_EQ(hits[0].Depth, 5.0);
    EXPECT_EQ(hits[0].IPoint, Vector3d(0.25, 0.25, 0));
    EXPECT_EQ(hits[0].Object, &t);
    // The two coordinates add up to 1.5, beyond the edge where they add up to 1. The miss still
    // counts as a test, which is why the counters below read two tests and one success.
    EXPECT_TRUE(Down(t, 0.75, 0.75).empty());
    EXPECT_EQ(thread.Stats()[qel::StatTriangleTests].value(), 2u);
    EXPECT_EQ(thread.Stats()[qel::StatTriangleSucceeded].value(), 1u);

    Vector3d normal;
    Intersection hit = hits[0];
    t.Normal(normal, &hit, &thread);
    EXPECT_EQ(normal, Vector3d(0, 0, -1));
}

TEST_F(TriangleTest, ReversedCornersAreExchangedButKeepTheirNormal)
{
    Triangle t;
    t.Vertex1 = Vector3d(1, 0, 0);
    t.Vertex2 = Vector3d(0, 0, 0);
    ASSERT_TRUE(t.Compute_Triangle());
    // The normal belongs to the corner order as given. The corners are exchanged afterwards, so
    // computing the normal again from the stored order would give the opposite sign.
    EXPECT_EQ(t.SurfaceNormal, Vector3d(0, 0, 1));
    EXPECT_EQ(t.Vertex1, Vector3d(0, 0, 0));
    EXPECT_EQ(t.Vertex2, Vector3d(1, 0, 0));
    EXPECT_EQ(Down(t, 0.25, 0.25).size(), 1u);
    EXPECT_TRUE(Down(t, 0.75, 0.75).empty());
}

TEST_F(TriangleTest, EdgesCornersAndTheDepthWindow)
{
    // Every corner order and every projection axis must agree on the same
    // points: the triangle (0,0,0), (1,0,0), (0,1,0) turned onto each axis.
    const Vector3d corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // All six orders, which covers both windings and each corner in each position.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    struct Case
    {
        // A point belongs to the triangle when s >= 0, t >= 0 and s + t <= 1, with the edges and
        // corners included. The misses by 1e-9 check that the borders are not widened.
        double s, t;
        bool hit;
    } cases[] = {
        {0.25, 0.25, true},  {0.5, 0.5, true},         {0.0, 0.0, true},         {1.0, 0.0, true},
        {0.0, 0.5, true},    {0.5, 0.0, true},         {0.5 + 1e-9, 0.5, false}, {-1e-9, 0.5, false},
        {0.5, -1e-9, false}, {1.0 + 1e-9, 0.0, false}, {0.75, 0.75, false},
    };
    for (int axis = 0; axis < 3; ++axis)
        for (const auto& order : orders)
        {
            // Map (s, t, w) onto the coordinates so that w is along `axis`.
            auto place = [axis](double s, double t, double w)
            {
                // The axes are assigned in cyclic order. For axis 2 this gives x = s, y = t, z =
                // w; for axis 0 it gives y = s, z = t, x = w.
                Vector3d v;
                v[(axis + 1) % 3] = s;
                v[(axis + 2) % 3] = t;
                v[axis] = w;
                return v;
            };
            Triangle tri;
            tri.Vertex1 = place(corners[order[0]][0], corners[order[0]][1], 0);
            tri.Vertex2 = place(corners[order[1]][0], corners[order[1]][1], 0);
            tri.Vertex3 = place(corners[order[2]][0], corners[order[2]][1], 0);
            ASSERT_TRUE(tri.Compute_Triangle());
            // The normal lies entirely along this axis, so dropping that coordinate keeps the
            // projected triangle at full size. Dropping another one would flatten it to a line.
            EXPECT_EQ(tri.ProjectionAxis, unsigned(axis));
            // Only one component is set below; the other two must be zero from the default
            // constructor for the ray to be perpendicular to the triangle.
            Vector3d down;
            down[axis] = -1;
            for (const Case& c : cases)
            {
                const auto hits = AllHits(tri, MakeRay(place(c.s, c.t, 3), down), thread);
                EXPECT_EQ(hits.size(), c.hit ? 1u : 0u)
                    << "axis " << axis << " order " << order[0] << order[1] << order[2] << " at " << c.s << ", " << c.t;
            }
        }

    Triangle t;
    ASSERT_TRUE(t.Compute_Triangle());
    struct Window
    {
        // The starting height is also the depth of the hit. Depths from 1e-6 to 1e7 count, with
        // both ends included, and the values just outside are misses.
        double z;
        bool hit;
    } windows[] = {{1e-6, true}, {0.5e-6, false}, {1e7, true}, {1.0000001e7, false}};
    for (const Window& w : windows)
        EXPECT_EQ(Down(t, 0.25, 0.25, w.z).size(), w.hit ? 1u : 0u) << "origin height " << w.z;
    // The line runs right across the triangle, but a ray parallel to the plane has no single
    // crossing depth and is reported as a miss.
    EXPECT_TRUE(AllHits(t, MakeRay(Vector3d(-1, 0.25, 0), Vector3d(1, 0, 0)), thread).empty()) << "in the plane";
    // The plane is crossed at depth -5, before the start of the ray.
    EXPECT_TRUE(AllHits(t, MakeRay(Vector3d(0.25, 0.25, 5), Vector3d(0, 0, 1)), thread).empty()) << "behind";
}

TEST_F(TriangleTest, DegenerateTriangleIsNeverHitAndIgnoresTransformations)
{
    Triangle t;
    t.Vertex3 = Vector3d(2, 0, 0); // collinear
    EXPECT_FALSE(t.Compute_Triangle());
    EXPECT_TRUE(t.HasFlag(qel::DegenerateFlag));
    EXPECT_EQ(t.BBox.Size[0], qel::kBoundHuge) << "the box is not computed";

    // This ray meets the segment on which the three corners lie, so it is the degenerate flag that
    // must turn it away. The ray is still counted as tested.
    EXPECT_TRUE(Down(t, 0.5, 0).empty());
    EXPECT_EQ(thread.Stats()[qel::StatTriangleTests].value(), 1u);

    qel::Transform move, scale, turn;
    qel::Make_Translation_Transform(&move, Vector3d(1, 2, 3));
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 2, 2));
    qel::Make_Rotation_Transform(&turn, Vector3d(0, 0, 90));
    // Each of the four ways to transform has to leave the corners alone; the comparisons below
    // would show a change made by any one of them.
    t.Translate(Vector3d(1, 2, 3), &move);
    t.Scale(Vector3d(2, 2, 2), &scale);
    t.Rotate(Vector3d(0, 0, 90), &turn);
    t.Transform(&move);
    EXPECT_EQ(t.Vertex1, Vector3d(0, 0, 0));
    EXPECT_EQ(t.Vertex2, Vector3d(1, 0, 0));
    EXPECT_EQ(t.Vertex3, Vector3d(2, 0, 0));

    // A transformation that flattens a good triangle makes it degenerate.
    Triangle flat;
    ASSERT_TRUE(flat.Compute_Triangle());
    qel::Transform squash;
    qel::Make_Scaling_Transform(&squash, Vector3d(1, 0, 1));
    // The factor 0 brings the corner (0, 1, 0) down onto (0, 0, 0). No area is left, and the
    // preparation repeated after the transformation has to notice it.
    flat.Transform(&squash);
    EXPECT_TRUE(flat.HasFlag(qel::DegenerateFlag));
}

TEST_F(TriangleTest, PatchHasNoInsideAndIgnoresInversion)
{
    Triangle t;
    ASSERT_TRUE(t.Compute_Triangle());
    // A point on the surface and a point on one side of it are both outside, because a patch
    // encloses no volume.
    EXPECT_FALSE(t.Inside(Vector3d(0.25, 0.25, 0), &thread));
    EXPECT_FALSE(t.Inside(Vector3d(0.25, 0.25, -1), &thread));
    // Inverting a shape without an inside has no meaning, so the same object comes back and its
    // flag stays clear.
    EXPECT_EQ(t.Invert(), &t);
    EXPECT_FALSE(t.HasFlag(qel::InvertedFlag));
    EXPECT_TRUE(t.HasType(qel::PatchObjectType));
    // Nothing is left undefined before the first preparation.
    Triangle fresh;
    EXPECT_EQ(fresh.ProjectionAxis, 1u);
    EXPECT_EQ(fresh.EdgeAxis, 1u);
}

TEST_F(TriangleTest, TransformationsMoveTheCornersAndTheBox)
{
    Triangle t;
    ASSERT_TRUE(t.Compute_Triangle());
    // The box begins a tiny margin before the corner at 0. Next to a size of 1 that margin
    // disappears in single precision.
    EXPECT_FLOAT_EQ(t.BBox.Lower[0], -1e-10f);
    EXPECT_FLOAT_EQ(t.BBox.Size[0], 1.0f);

    qel::Transform move, scale, turn;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 2));
    t.Translate(Vector3d(0, 0, 2), &move);
    std::vector<Intersection> hits = Down(t, 0.25, 0.25);
    ASSERT_EQ(hits.size(), 1u);
    // From height 5 to the moved plane at z = 2.
    EXPECT_EQ(hits[0].Depth, 3.0);
    EXPECT_FLOAT_EQ(t.BBox.Lower[2], 2.0f);

    qel::Make_Scaling_Transform(&scale, Vector3d(2, 2, 1));
    t.Scale(Vector3d(2, 2, 1), &scale);
    // The legs are now 2 long, so 0.9 + 0.9 = 1.8 lies inside; before the scaling the same ray
    // would have missed.
    EXPECT_EQ(Down(t, 0.9, 0.9).size(), 1u);
    EXPECT_FLOAT_EQ(t.BBox.Size[0], 2.0f);

    qel::Make_Rotation_Transform(&turn, Vector3d(90, 0, 0)); // the plane z = 2 becomes y = -2
    t.Rotate(Vector3d(90, 0, 0), &turn);
    // The turn takes -z to +y, and the projection axis has to change from z to y with it. A stale
    // axis would project the triangle onto a line.
    ExpectNear(t.SurfaceNormal, Vector3d(0, 1, 0));
    EXPECT_EQ(t.ProjectionAxis, 1u);
    hits = AllHits(t, MakeRay(Vector3d(0.5, 5, 0.5), Vector3d(0, -1, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    // From y = 5 down to the plane y = -2. The turn brings in rounding, so the depth is compared
    // with a tolerance.
    EXPECT_NEAR(hits[0].Depth, 7.0, 1e-12);
}

TEST_F(TriangleTest, SmoothNormalBlendsTheVertexNormals)
{
    const Vector3d m1 = Vector3d(0, 0.3, -1).Normalized(), m2 = Vector3d(0.4, 0, -1).Normalized(),
                   m3 = Vector3d(-0.2, -0.2, -1).Normalized();
    SmoothTriangle t;
    SetNormals(t, m1, m2, m3);
    ASSERT_TRUE(t.Compute_Triangle());
    // Along this gradient x + y grows from 0 at Vertex1 to 1 on the opposite edge, which gives the
    // blend its first fraction.
    ExpectNear(t.EdgeGradient, Vector3d(1, 1, 0));
    EXPECT_EQ(t.EdgeAxis, 1u);

    Intersection hit(5.0, Vector3d(0.25, 0.25, 0), &t);
    Vector3d n;
    t.Normal(n, &hit, &thread);
    // The point is 0.5 * Vertex1 + 0.25 * Vertex2 + 0.25 * Vertex3, and the normals are blended
    // with the same weights before the result is normalized.
    ExpectNear(n, (0.5 * m1 + 0.25 * m2 + 0.25 * m3).Normalized());

    hit.IPoint = Vector3d(0.75, 0.25, 0); // on the edge from Vertex2 to Vertex3, a quarter of the way
    t.Normal(n, &hit, &thread);
    // On the edge opposite Vertex1 the first normal has no weight left.
    ExpectNear(n, (0.75 * m2 + 0.25 * m3).Normalized());

    // Normals equal to the face normal shade flat.
    SmoothTriangle flat;
    SetNormals(flat, Vector3d(0, 0, -1), Vector3d(0, 0, -1), Vector3d(0, 0, -1));
    ASSERT_TRUE(flat.Compute_Triangle());
    flat.Normal(n, &hit, &thread);
    ExpectNear(n, Vector3d(0, 0, -1));
}

TEST_F(TriangleTest, SmoothNormalHasUnitLengthEverywhereAndAfterTransformations)
{
    // Vertex normals of any length; at the first corner the stored normal
    // itself is the answer, and it too must come back with unit length.
    SmoothTriangle t;
    SetNormals(t, Vector3d(0, 0, -3), Vector3d(0.2, 0, -0.5), Vector3d(0, 0.4, -2));
    ASSERT_TRUE(t.Compute_Triangle());

    qel::Transform shear;
    // The translation (1, 2, 3) stands in the last row. The upper 3x3 part has the determinant 1 *
    // 3 * 0.2 = 0.6, so the triangle is not flattened and normals can be carried over.
    const double m[16] = {1, 0, 0, 0, 0.5, 3, 0, 0, 0, 0, 0.2, 0, 1, 2, 3, 1};
    qel::Make_Matrix_Transform(&shear, m);

    // The first step checks the triangle as prepared, the second after one transformation. The
    // shear at the end of the second step is followed only by the checks after the loop.
    for (int step = 0; step < 2; ++step)
    {
        // Read again in each step, because the transformation has moved the corners.
        const Vector3d points[] = {t.Vertex1, 0.5 * (t.Vertex1 + t.Vertex2), t.Vertex2, t.Vertex3,
                                   (t.Vertex1 + t.Vertex2 + t.Vertex3) / 3.0};
        for (const Vector3d& p : points)
        {
            Intersection hit(1.0, p, &t);
            Vector3d n;
            t.Normal(n, &hit, &thread);
            EXPECT_NEAR(n.length(), 1.0, 1e-12) << "step " << step << " at " << p[0] << ", " << p[1];
            EXPECT_GT(dot(n, t.SurfaceNormal), 0.0) << "the normals stay on the face's side";
        }
        t.Transform(&shear);
        ASSERT_FALSE(t.HasFlag(qel::DegenerateFlag));
    }
    // The first normal started with length 3. Preparation leaves lengths alone, so it is the
    // transformation that brings the stored normals to unit length.
    EXPECT_NEAR(t.VertexNormal1.length(), 1.0, 1e-12);
    EXPECT_NEAR(t.VertexNormal2.length(), 1.0, 1e-12);

    // Scaling turns the normals by the inverse factors.
    SmoothTriangle s;
    SetNormals(s, Vector3d(1, 0, -1), Vector3d(0, 0, -1), Vector3d(0, 0, -1));
    ASSERT_TRUE(s.Compute_Triangle());
    qel::Transform scale;
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 1, 1));
    s.Scale(Vector3d(2, 1, 1), &scale);
    // Stretching x by 2 halves the x part of the normal, from (1, 0, -1) to (0.5, 0, -1), which
    // keeps it perpendicular to the stretched surface.
    ExpectNear(s.VertexNormal1, Vector3d(0.5, 0, -1).Normalized());
}

TEST_F(TriangleTest, SmoothTriangleWithNormalsOnBothSidesIsDegenerate)
{
    SmoothTriangle t;
    SetNormals(t, Vector3d(0, 0, 1), Vector3d(0, 0, -1), Vector3d(0, 0, 1));
    // Two normals point up and one down, so no choice of side suits all three and a blend could
    // pass through zero.
    EXPECT_FALSE(t.Compute_Triangle());
    EXPECT_TRUE(t.HasFlag(qel::DegenerateFlag));
    EXPECT_FLOAT_EQ(t.BBox.Size[0], 1.0f) << "the box is computed all the same";
    EXPECT_TRUE(Down(t, 0.25, 0.25).empty());

    SmoothTriangle sideways;
    SetNormals(sideways, Vector3d(1, 0, 0), Vector3d(0, 0, 1), Vector3d(0, 0, 1));
    // The first normal is perpendicular to the face normal and lies on neither side. One such
    // normal is enough to refuse the triangle, although the other two agree.
    EXPECT_FALSE(sideways.Compute_Triangle()) << "a normal in the face's plane";

    // Exchanging the corners exchanges their normals too.
    SmoothTriangle swapped;
    SetNormals(swapped, Vector3d(0.1, 0, 1), Vector3d(0, 0.1, 1), Vector3d(0, 0, 1));
    swapped.Vertex1 = Vector3d(1, 0, 0);
    swapped.Vertex2 = Vector3d(0, 0, 0);
    ASSERT_TRUE(swapped.Compute_Triangle());
    EXPECT_EQ(swapped.Vertex1, Vector3d(0, 0, 0));
    // The tilts differ, one in y and one in x, so normals left behind by the exchange would show.
    // The exact comparison also shows that preparation does not normalize them.
    EXPECT_EQ(swapped.VertexNormal1, Vector3d(0, 0.1, 1));
    EXPECT_EQ(swapped.VertexNormal2, Vector3d(0.1, 0, 1));
}

TEST_F(TriangleTest, CopiesAreIndependent)
{
    SmoothTriangle t;
    SetNormals(t, Vector3d(0, 0.2, -1), Vector3d(0, 0, -1), Vector3d(0, 0, -1));
    ASSERT_TRUE(t.Compute_Triangle());
    std::unique_ptr<qel::ObjectBase> copy(t.Copy());
    SmoothTriangle* c = dynamic_cast<SmoothTriangle*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->VertexNormal1, t.VertexNormal1);
    // The prepared values are copied along with the corners, so the copy can be traced without
    // being prepared again.
    EXPECT_EQ(c->EdgeGradient, t.EdgeGradient);
    EXPECT_EQ(c->ProjectionAxis, t.ProjectionAxis);

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 1));
    c->Translate(Vector3d(0, 0, 1), &move);
    // Only the copy was raised to z = 1. The original must still be met at depth 5, the copy at 4.
    EXPECT_EQ(Down(t, 0.25, 0.25)[0].Depth, 5.0);
    EXPECT_EQ(Down(*c, 0.25, 0.25)[0].Depth, 4.0);
}

TEST(SmoothParameter, FractionFromTheCornerToTheOppositeEdge)
{
    const Vector3d a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    struct Case
    {
        // The point x is projected from corner a onto the edge from b to c, and the result is the
        // fraction of that way already covered. For (0.1, 0.2, 0) the line meets the edge at (1/3,
        // 2/3, 0), and 0.1 / (1/3) = 0.3.
        Vector3d a, b, c, x;
        double expected;
    } cases[] = {
        {a, b, c, a, 0.0},
        {a, b, c, {0.25, 0.25, 0}, 0.5},
        {a, b, c, {0.5, 0.5, 0}, 1.0},
        {a, b, c, {1, 0, 0}, 1.0},
        {a, b, c, {0.1, 0.2, 0}, 0.3},
        {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0.5, 0.5}, 0.5}, // only the y-z plane is usable
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0.5, 0, 0}, 0.0},   // B = C: parallel everywhere
    };
    for (const Case& k : cases)
        EXPECT_NEAR(qel::Compute_Smooth_Parameter(k.x, k.a, k.b, k.c), k.expected, 1e-12)
            << k.x[0] << ", " << k.x[1] << ", " << k.x[2];
}
