// The bicubic patch: flat and curved patches hit where the surface is, with
// per-ray subdivision and with the precomputed tree alike; surface
// coordinates, normals, the depth window, transformations, copies and the
// bounded subdivision.
#include "core/shape/bezier.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/shape_test_util.h"

using qel::BicubicPatch;
using qel::Intersection;
using qel::Vector2d;
using qel::Vector3d;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

/// A patch over [-1, 1]^2 (columns along x, rows along y) whose heights are
/// height(row, column).
std::unique_ptr<BicubicPatch> MakePatch(int type, int uSteps, int vSteps, double flatness,
                                        const std::function<double(int, int)>& height)
{
    // Type, step limits, flatness and control points are all set before the tree is built, because
    // the tree depends on them. A test that changes control points later has to build the tree
    // again.
    std::unique_ptr<BicubicPatch> patch(new BicubicPatch());
    patch->PatchType = type;
    patch->USteps = uSteps;
    patch->VSteps = vSteps;
    patch->Flatness = flatness;
    // The x and y values are -1, -1/3, 1/3 and 1. Such even spacing makes position linear in the
    // parameters, x = 2s - 1 and y = 2t - 1, which is what lets the tests predict surface
    // coordinates from a ray's position.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            patch->ControlPoints[i][j] = Vector3d(-1 + 2.0 * j / 3, -1 + 2.0 * i / 3, height(i, j));
    patch->Build_Subdivision_Tree();
    patch->Compute_BBox();
    return patch;
}

double Flat(int, int)
{
    return 0.0;
}

// The corner heights are 0 and 0.1 along the first row and 0.1 and 0 along the last, so the four
// corners do not lie in one plane and the two triangles of the coarsest patch have different
// normals.
double Bumpy(int i, int j)
{
    static const double h[4][4] = {
        {0, 0.3, -0.2, 0.1}, {0.4, 0.9, 0.6, -0.3}, {-0.2, 0.7, 1.0, 0.2}, {0.1, -0.4, 0.3, 0.0}};
    return h[i][j];
}

/// The surface point of the patch at (s, t).
Vector3d Surface(const BicubicPatch& patch, double s, double t)
{
    // The four cubic Bernstein weights add up to 1 for any x. At x = 0 only the first is nonzero
    // and at x = 1 only the last, so the surface passes through its corner control points.
    auto bernstein = [](int k, double x)
    {
        const double y = 1 - x;
        const double b[4] = {y * y * y, 3 * x * y * y, 3 * x * x * y, x * x * x};
        return b[k];
    };
    Vector3d p(0, 0, 0);
    // Rows are weighted by t and columns by s, matching the layout of MakePatch. Swapping them
    // would mirror the surface across its diagonal and break the comparison with the hits' own
    // parameters.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            p += bernstein(i, t) * bernstein(j, s) * patch.ControlPoints[i][j];
    return p;
}

// Counts the levels below the node, so a lone leaf has depth 0 and each subdivision on the longest
// path adds one. The node is dereferenced at once and must not be null.
int TreeDepth(const qel::BezierTreeNode* node)
{
    if (node->Kind == qel::BezierTreeNode::LeafNode)
        return 0;
    int deepest = 0;
    for (int i = 0; i < node->Count; ++i)
        deepest = std::max(deepest, TreeDepth(node->Children[i].get()));
    return deepest + 1;
}

} // namespace

TEST(BicubicPatch, FlatPatchIsHitWhereItIsWithItsSurfaceCoordinates)
{
    struct Case
    {
        int type, uSteps, vSteps;
        double flatness;
    };
    // Both patch types are tried with zero flatness, where the step limits govern, and with a
    // flatness of 0.1. The first case makes no steps at all.
    const Case cases[] = {{0, 0, 0, 0.0}, {0, 3, 3, 0.0}, {1, 3, 2, 0.0}, {0, 3, 3, 0.1}, {1, 4, 4, 0.1}};
    qel::TraceThreadData thread(nullptr);
    for (const Case& c : cases)
    {
        std::unique_ptr<BicubicPatch> patch = MakePatch(c.type, c.uSteps, c.vSteps, c.flatness, Flat);
        // Expected coordinates follow from the position: (0.3, -0.6) gives u = 1.3 / 2 = 0.65 and
        // v = 0.4 / 2 = 0.2.
        for (const Vector2d& xy : {Vector2d(0.3, -0.6), Vector2d(-0.9, 0.95), Vector2d(0.01, 0.02)})
        {
            const qel::Ray ray = MakeRay(Vector3d(xy[0], xy[1], -2), Vector3d(0, 0, 1));
            const std::vector<Intersection> hits = AllHits(*patch, ray, thread);
            ASSERT_FALSE(hits.empty()) << "type " << c.type;
            // The number of hits is left open and each one is checked instead, so a ray that is
            // reported by more than one triangle still passes if all its hits agree.
            for (const Intersection& hit : hits)
            {
                EXPECT_NEAR(hit.Depth, 2.0, 1e-12);
                Vector2d uv;
                patch->UVCoord(uv, &hit, &thread);
                EXPECT_NEAR(uv[0], (xy[0] + 1) / 2, 1e-12) << "u is s";
                EXPECT_NEAR(uv[1], (xy[1] + 1) / 2, 1e-12) << "v is t";
                // Normal takes a pointer to a non-const intersection, so it is given a copy rather
                // than the const element of the list.
                Intersection copy = hit;
                Vector3d normal;
                patch->Normal(normal, &copy, &thread);
                // Only the axis is fixed by the test; the normal may point either way along z.
                EXPECT_NEAR(std::fabs(normal[2]), 1.0, 1e-12);
            }
        }
        // At x = 1.2 the ray passes beside the patch, whose edge is at x = 1, so the plane of the
        // patch is not enough for a hit.
        EXPECT_TRUE(AllHits(*patch, MakeRay(Vector3d(1.2, 0, -2), Vector3d(0, 0, 1)), thread).empty());
    }
}

TEST(BicubicPatch, CurvedPatchIsHitOnItsSurfaceAlikeWithAndWithoutTree)
{
    qel::TraceThreadData thread(nullptr);
    // The two patches differ only in type: type 0 subdivides for each ray and type 1 searches the
    // tree built in MakePatch. Steps and flatness have to be equal, or the two would produce
    // different triangles.
    std::unique_ptr<BicubicPatch> perRay = MakePatch(0, 4, 4, 0.002, Bumpy);
    std::unique_ptr<BicubicPatch> tree = MakePatch(1, 4, 4, 0.002, Bumpy);
    ASSERT_NE(tree->SubdivisionTree, nullptr);

    // A fixed seed keeps the sequence of random numbers the same from run to run, so a failing ray
    // number can be looked up again.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int hitCount = 0;
    for (int r = 0; r < 1000; ++r)
    {
        // Origins fill a cube of side 6 around the patch, while targets stay inside its outline
        // and close to its heights. Aiming this way gives enough hits, from both sides and at many
        // slants.
        const Vector3d origin(3 * unit(random), 3 * unit(random), 3 * unit(random));
        const Vector3d target(0.9 * unit(random), 0.9 * unit(random), 0.3 * unit(random));
        const qel::Ray ray = MakeRay(origin, target - origin);
        const std::vector<Intersection> a = AllHits(*perRay, ray, thread);
        const std::vector<Intersection> b = AllHits(*tree, ray, thread);
        // Fatal on purpose, since the loop below indexes b by the size of a.
        ASSERT_EQ(a.size(), b.size()) << "ray " << r;
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            ++hitCount;
            // Exact equality, not a tolerance: both searches must reach the same triangles through
            // the same arithmetic and report them in the same order.
            EXPECT_EQ(a[i].Depth, b[i].Depth);
            EXPECT_EQ(a[i].Iuv, b[i].Iuv);
            ASSERT_GE(a[i].Depth, 1e-5);
            EXPECT_NEAR((a[i].IPoint - ray.Evaluate(a[i].Depth)).length(), 0.0, 1e-12);

            // Near the true surface at the hit's own parameters, with
            // nearly its normal.
            const double s = a[i].Iuv[0], t = a[i].Iuv[1];
            // The hit lies on a flat triangle that stands in for a piece of the curved surface, so
            // it can be off by a small distance. The bound of 0.02 allows for that, while the
            // position along the ray is held to 1e-12 above.
            EXPECT_NEAR((a[i].IPoint - Surface(*perRay, s, t)).length(), 0.0, 0.02) << "ray " << r;
            EXPECT_NEAR(a[i].INormal.length(), 1.0, 1e-12);
            // A cosine of 0.98 allows about 11 degrees between the interpolated normal and the
            // true one, in either direction.
            EXPECT_GT(std::fabs(dot(a[i].INormal, perRay->Patch_Normal_At(s, t))), 0.98) << "ray " << r;
        }
    }
    // Guards against an empty success: if the rays missed, the checks inside the loop would not
    // run at all.
    EXPECT_GT(hitCount, 200);
}

TEST(BicubicPatch, WithoutStepsThePatchIsTwoTrianglesThroughItsCorners)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<BicubicPatch> patch = MakePatch(0, 0, 0, 0.0, Bumpy);
    // The corners are taken in order around the patch, so c[0] and c[2] are the ends of the
    // diagonal that both triangles share.
    const Vector3d* c[4] = {&patch->ControlPoints[0][0], &patch->ControlPoints[0][3], &patch->ControlPoints[3][3],
                            &patch->ControlPoints[3][0]};
    const Vector3d n1 = cross(*c[1] - *c[0], *c[2] - *c[0]).Normalized();
    const Vector3d n2 = cross(*c[2] - *c[0], *c[3] - *c[0]).Normalized();
    // The x samples start at -0.9 and the y samples at -0.85, both in steps of 0.3. They therefore
    // never coincide, which keeps the rays off the shared diagonal x = y, where one ray could meet
    // both triangles and spoil the count of exactly one hit.
    for (double x = -0.9; x < 1; x += 0.3)
    {
        for (double y = -0.85; y < 1; y += 0.3)
        {
            const std::vector<Intersection> hits =
                AllHits(*patch, MakeRay(Vector3d(x, y, 5), Vector3d(0, 0, -1)), thread);
            ASSERT_EQ(hits.size(), 1u) << x << ", " << y;
            const Vector3d& p = hits[0].IPoint;
            // Takes the distance to the nearer of the two planes, because the test does not work
            // out which triangle the ray met.
            EXPECT_NEAR(std::min(std::fabs(dot(n1, p - *c[0])), std::fabs(dot(n2, p - *c[0]))), 0.0, 1e-12);
        }
    }
}

TEST(BicubicPatch, HitsNearerThanTheDepthWindowAreDropped)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<BicubicPatch> patch = MakePatch(0, 1, 1, 0.0, Flat);
    // The first ray starts 1e-6 from the patch and is dropped, the second starts 1e-4 away and is
    // kept. The counters then show two tests but one success, so a dropped hit does not count as a
    // success.
    EXPECT_TRUE(AllHits(*patch, MakeRay(Vector3d(0.2, 0.1, -1e-6), Vector3d(0, 0, 1)), thread).empty());
    EXPECT_EQ(AllHits(*patch, MakeRay(Vector3d(0.2, 0.1, -1e-4), Vector3d(0, 0, 1)), thread).size(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatBicubicPatchTests].value(), 2u);
    EXPECT_EQ(thread.Stats()[qel::StatBicubicPatchSucceeded].value(), 1u);
}

TEST(BicubicPatch, CornerUVVectorsAreBlended)
{
    qel::TraceThreadData thread(nullptr);
    std::unique_ptr<BicubicPatch> patch = MakePatch(1, 2, 2, 0.0, Flat);
    // The corners run around the patch in (s, t) as (0, 0), (1, 0), (1, 1), (0, 1). With s = 0.25
    // and t = 0.75 the blend gives u = 2 + 0.25 * 2 = 2.5 and v = 2 + 0.75 * 4 = 5.
    patch->UVCorners[0] = Vector2d(2, 2);
    patch->UVCorners[1] = Vector2d(4, 2);
    patch->UVCorners[2] = Vector2d(4, 6);
    patch->UVCorners[3] = Vector2d(2, 6);
    // (s, t) = (0.25, 0.75): u from 2 to 4, v from 2 to 6.
    const std::vector<Intersection> hits = AllHits(*patch, MakeRay(Vector3d(-0.5, 0.5, -1), Vector3d(0, 0, 1)), thread);
    ASSERT_FALSE(hits.empty());
    EXPECT_NEAR(hits[0].Iuv[0], 2.5, 1e-12);
    EXPECT_NEAR(hits[0].Iuv[1], 5.0, 1e-12);
}

TEST(BicubicPatch, HasNoInsideAndInversionChangesNothing)
{
    std::unique_ptr<BicubicPatch> patch = MakePatch(0, 2, 2, 0.0, Bumpy);
    qel::TraceThreadData thread(nullptr);
    // Invert returns the object to go on using, and here that is the patch itself. The inverted
    // flag stays clear, so Inside keeps answering false instead of turning true everywhere.
    EXPECT_EQ(patch->Invert(), patch.get());
    EXPECT_FALSE(patch->HasFlag(qel::InvertedFlag));
    for (const Vector3d& p : {Vector3d(0, 0, 0), Vector3d(0, 0, -1), Vector3d(0.2, 0.3, 0.5)})
        EXPECT_FALSE(patch->Inside(p, &thread));
}

TEST(BicubicPatch, TransformationsMoveTheControlPointsAndTheTree)
{
    qel::TraceThreadData thread(nullptr);
    // Type 1, so the tree already exists when the transformations arrive. The test does not
    // rebuild it, and the ray at the end finds the surface only if the tree moved along.
    std::unique_ptr<BicubicPatch> patch = MakePatch(1, 3, 3, 0.0, Flat);
    patch->PointWeights.assign(16, 0.5);

    qel::Transform move, turn;
    qel::Make_Translation_Transform(&move, Vector3d(0, 0, 5));
    patch->Translate(Vector3d(0, 0, 5), &move);
    qel::Make_Rotation_Transform(&turn, Vector3d(0, 0, 90));
    patch->Rotate(Vector3d(0, 0, 90), &turn);
    qel::Transform scale;
    qel::Make_Scaling_Transform(&scale, Vector3d(2, 2, 1));
    patch->Scale(Vector3d(2, 2, 1), &scale);
    // The patch keeps no transformation of its own: the control points are changed directly, so
    // rays need no conversion into a local space.
    EXPECT_EQ(patch->ShapeTransform.get(), nullptr);
    // The quarter turn about z maps the square onto itself and the scaling doubles it to [-2, 2],
    // hence a size of 4. Neither step changes the height of 5 set by the translation.
    EXPECT_NEAR(patch->BBox.Lower[2], 5.0f, 1e-6);
    EXPECT_NEAR(patch->BBox.Size[0], 4.0f, 1e-5);

    std::unique_ptr<qel::ObjectBase> copy(qel::Duplicate_Object(patch.get()));
    const BicubicPatch* c = static_cast<const BicubicPatch*>(copy.get());
    ASSERT_NE(c->SubdivisionTree, nullptr);
    EXPECT_NE(c->SubdivisionTree, patch->SubdivisionTree);
    ASSERT_EQ(c->PointWeights.size(), 16u);
    EXPECT_EQ(c->PointWeights[15], 0.5);

    // Both find the moved surface; the point (1.5, 1) lies inside the
    // turned and scaled square of side 4.
    const qel::Ray ray = MakeRay(Vector3d(1.5, 1, 0), Vector3d(0, 0, 1));
    // The original goes before the copy is traced, so a copy that still pointed into the
    // original's tree would be caught. The point (1.5, 1) also lies outside the unscaled square,
    // so an unmoved tree would miss it.
    patch.reset();
    const std::vector<Intersection> hits = AllHits(*copy, ray, thread);
    ASSERT_FALSE(hits.empty());
    EXPECT_NEAR(hits[0].Depth, 5.0, 1e-9);
}

TEST(BicubicPatch, BadTypesAreReportedAtTheFirstRay)
{
    qel::TraceThreadData thread(nullptr);
    // Building the tree and the box accepts the type without complaint, so the error has to come
    // from the intersection below.
    std::unique_ptr<BicubicPatch> patch = MakePatch(-1, 2, 2, 0.0, Flat);
    try
    {
        AllHits(*patch, MakeRay(Vector3d(0, 0, -1), Vector3d(0, 0, 1)), thread);
        ADD_FAILURE() << "no exception";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), "Bad patch type in All_Bicubic_Patch_Intersections.");
    }
}

TEST(BicubicPatch, SubdivisionIsBounded)
{
    // Steps beyond the limit are not made; the result stays right.
    qel::TraceThreadData thread(nullptr);
    // Flatness 0 on a bumpy patch gives no early stop, so only the limit ends the subdivision.
    // Each step adds one level, which is why the tree's depth can be compared with the limit
    // directly.
    std::unique_ptr<BicubicPatch> patch = MakePatch(1, 1000000, 0, 0.0, Bumpy);
    EXPECT_EQ(TreeDepth(patch->SubdivisionTree.get()), BicubicPatch::kMaxSubdivisionSteps);
    std::unique_ptr<BicubicPatch> perRay = MakePatch(0, 1000000, 0, 0.0, Bumpy);
    const qel::Ray ray = MakeRay(Vector3d(0.1, 0.2, 3), Vector3d(0.01, 0.02, -1));
    const std::vector<Intersection> a = AllHits(*patch, ray, thread), b = AllHits(*perRay, ray, thread);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].Depth, b[0].Depth);

    // A patch collapsed to one point is never flat and has no area: no hit.
    std::unique_ptr<BicubicPatch> point = MakePatch(1, 3, 3, 0.5, Flat);
    for (auto& row : point->ControlPoints)
        for (Vector3d& p : row)
            p = Vector3d(0, 0, 0);
    // MakePatch built the tree from the flat square, so it has to be built again after the points
    // are collapsed; otherwise the ray would still meet the old square.
    point->Build_Subdivision_Tree();
    EXPECT_TRUE(AllHits(*point, MakeRay(Vector3d(0, 0, -1), Vector3d(0, 0, 1)), thread).empty());
}
