/*
 * Checks how a camera starts out, moves, is copied and prepares its mesh lookup tables. The
 * movement tests apply transforms to a default camera and compare points and image vectors with
 * values worked out by hand. The copy and assignment tests compare addresses as well as contents,
 * since a camera owns its normal, bokeh pigment and meshes. The mesh tests fill the mesh list,
 * call BuildMeshTables and then read the running face totals and the bitmaps that mark which faces
 * touch each u or v bucket.
 */
#include "core/render/camera.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/math/transform.h"
#include "pixel_test_support.h"

using qel::Camera;
using qel::Vector2d;
using qel::Vector3d;

namespace
{

// Compares component by component and carries on after a mismatch, so one run reports each wrong
// component. The tolerance leaves room for the rounding of sines and cosines in rotations.
void ExpectNear(const Vector3d& actual, const Vector3d& expected, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << what << " component " << i;
}

/// A mesh camera of distribution 3 over two meshes of one and two faces.
void MakeMeshCamera(Camera& camera)
{
    camera.Type = qel::MESH_CAMERA;
    camera.FaceDistribution = 3;
    camera.Meshes.emplace_back(pixeltest::MakeMesh(
        {pixeltest::FlatFace(Vector3d(0, 0, 0), Vector2d(0.05, 0.05), Vector2d(0.35, 0.05), Vector2d(0.05, 0.25))}));
    camera.Meshes.emplace_back(
        pixeltest::MakeMesh({pixeltest::FlatFace(Vector3d(1, 0, 0)), pixeltest::FlatFace(Vector3d(2, 0, 0))}));
    // Must come after the meshes are added, because the tables are derived from them. The face
    // counts 1 and 2 give the running totals 1 and 3.
    camera.BuildMeshTables();
}

} // namespace

TEST(Camera, DefaultsArePerspectiveAtTheOriginLookingAlongZ)
{
    const Camera c;
    EXPECT_EQ(c.Type, qel::PERSPECTIVE_CAMERA);
    ExpectNear(c.Location, Vector3d(0, 0, 0), "location");
    ExpectNear(c.Direction, Vector3d(0, 0, 1), "direction");
    ExpectNear(c.Up, Vector3d(0, 1, 0), "up");
    ExpectNear(c.Right, Vector3d(1.33, 0, 0), "right");
    ExpectNear(c.Sky, Vector3d(0, 1, 0), "sky");
    ExpectNear(c.LookAt, Vector3d(0, 0, 1), "look_at");
    ExpectNear(c.FocalPoint, Vector3d(0, 0, 1), "focal point");
    // The scalar defaults are compared exactly: they are plain constants, with no arithmetic that
    // could round them.
    EXPECT_EQ(c.FocalDistance, -1.0);
    EXPECT_EQ(c.Aperture, 0.0);
    EXPECT_EQ(c.BlurSamples, 0);
    EXPECT_EQ(c.BlurSamplesMin, 0);
    EXPECT_EQ(c.Confidence, 0.9);
    EXPECT_EQ(c.Variance, 0.0001);
    EXPECT_EQ(c.Angle, 90.0);
    EXPECT_EQ(c.HAngle, 360.0);
    EXPECT_EQ(c.VAngle, 180.0);
    EXPECT_EQ(c.Tnormal, nullptr);
    EXPECT_EQ(c.Bokeh, nullptr);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(c.Trans.matrix.m[i][j], i == j ? 1.0 : 0.0);
            EXPECT_EQ(c.Trans.inverse.m[i][j], i == j ? 1.0 : 0.0);
        }
    EXPECT_EQ(c.FaceDistribution, 0);
    EXPECT_EQ(c.RaysPerPixel, 1);
    EXPECT_FALSE(c.SmoothNormals);
    EXPECT_TRUE(c.Meshes.empty());
    EXPECT_TRUE(c.MeshFaceLimits.empty());
    EXPECT_EQ(c.MaxRayDistance, 0.0);
}

// Location is a point and takes the offset; Direction, Up and Right are vectors and must not, or
// moving a camera would also skew its view.
TEST(Camera, TranslationMovesTheLocationOnly)
{
    Camera c;
    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(1, 2, 3));
    c.Transform(&move);
    ExpectNear(c.Location, Vector3d(1, 2, 3), "location");
    ExpectNear(c.Direction, Vector3d(0, 0, 1), "direction");
    ExpectNear(c.Up, Vector3d(0, 1, 0), "up");
    ExpectNear(c.Right, Vector3d(1.33, 0, 0), "right");

    // Translate adds to the earlier move: (1, 2, 3) + (-1, 0, 1) = (0, 2, 4).
    c.Translate(Vector3d(-1, 0, 1));
    ExpectNear(c.Location, Vector3d(0, 2, 4), "location after Translate");
    ExpectNear(c.Direction, Vector3d(0, 0, 1), "direction after Translate");
}

TEST(Camera, RotationTurnsTheImageVectorsButNotTheAimingPoints)
{
    Camera c;
    c.Location = Vector3d(0, 0, -5);
    // A quarter turn about y takes +z to +x and +x to -z, so the location (0, 0, -5) lands on (-5,
    // 0, 0) and Right becomes (0, 0, -1.33).
    c.Rotate(Vector3d(0, 90, 0));
    ExpectNear(c.Location, Vector3d(-5, 0, 0), "location");
    ExpectNear(c.Direction, Vector3d(1, 0, 0), "direction");
    ExpectNear(c.Up, Vector3d(0, 1, 0), "up");
    ExpectNear(c.Right, Vector3d(0, 0, -1.33), "right");
    ExpectNear(c.LookAt, Vector3d(0, 0, 1), "look_at");
    ExpectNear(c.Sky, Vector3d(0, 1, 0), "sky");
    ExpectNear(c.FocalPoint, Vector3d(0, 0, 1), "focal point");

    // Scaling acts along the world axes on the already turned vectors. Right now lies along z and
    // takes the factor 4, giving -5.32, while Direction lies along x and takes 2.
    c.Scale(Vector3d(2, 3, 4));
    ExpectNear(c.Location, Vector3d(-10, 0, 0), "scaled location");
    ExpectNear(c.Direction, Vector3d(2, 0, 0), "scaled direction");
    ExpectNear(c.Up, Vector3d(0, 3, 0), "scaled up");
    ExpectNear(c.Right, Vector3d(0, 0, -5.32), "scaled right");
}

TEST(Camera, CopiesOwnTheirNormalTransformBokehAndMeshes)
{
    Camera source;
    source.Tnormal.reset(qel::Create_Tnormal());
    source.Bokeh.reset(qel::Create_Pigment());
    // A marker value that the identity matrix does not have, so a copy that left Trans at its
    // default would show.
    source.Trans.matrix.m[3][0] = 7.0;
    MakeMeshCamera(source);

    {
        // The inner scope destroys the copy before the source is examined again, which would
        // expose a mesh shared between the two and released twice.
        const Camera copy(source);
        // These compare pointers, not contents: different addresses mean that the copy has objects
        // of its own.
        EXPECT_NE(copy.Tnormal, source.Tnormal);
        EXPECT_NE(copy.Bokeh, source.Bokeh);
        EXPECT_EQ(copy.Trans.matrix.m[3][0], 7.0);
        ASSERT_EQ(copy.Meshes.size(), 2u);
        EXPECT_NE(copy.Meshes[0], source.Meshes[0]);
        EXPECT_NE(copy.Meshes[1], source.Meshes[1]);
        EXPECT_EQ(copy.MeshFaceLimits, source.MeshFaceLimits);
        for (int i = 0; i < Camera::kMeshBuckets; ++i)
        {
            EXPECT_EQ(copy.UBuckets[i], source.UBuckets[i]);
            EXPECT_EQ(copy.VBuckets[i], source.VBuckets[i]);
        }
    }

    // The copy is gone; the source's meshes are still whole.
    ASSERT_EQ(source.Meshes.size(), 2u);
    ASSERT_NE(source.Meshes[1]->SharedData, nullptr);
    // A count of one shows that the destroyed copy left no reference to the source's mesh data
    // behind.
    EXPECT_EQ(source.Meshes[1]->SharedData.use_count(), 1);
    EXPECT_EQ(source.Meshes[1]->SharedData->TriangleCount, 2);
    EXPECT_FLOAT_EQ(source.Meshes[1]->SharedData->Vertices[3][0], 1.75f);
}

TEST(Camera, AssignmentReplacesWhatTheTargetOwned)
{
    Camera target;
    target.Bokeh.reset(qel::Create_Pigment());
    target.Tnormal.reset(qel::Create_Tnormal());
    target.Trans.matrix.m[3][0] = 5.0;
    MakeMeshCamera(target);

    const Camera plain;
    // The plain camera has null pointers and empty tables, so anything left in the target
    // afterwards would be its old state.
    target = plain;
    EXPECT_EQ(target.Bokeh, nullptr);
    EXPECT_EQ(target.Tnormal, nullptr);
    EXPECT_TRUE(target.Meshes.empty());
    EXPECT_TRUE(target.MeshFaceLimits.empty());
    EXPECT_TRUE(target.UBuckets[0].empty());
    EXPECT_EQ(target.Trans.matrix.m[3][0], 0.0);
}

TEST(Camera, SelfAssignmentKeepsEverything)
{
    Camera c;
    c.Bokeh.reset(qel::Create_Pigment());
    c.Bokeh->Type = qel::PLAIN_PATTERN;
    c.Bokeh->Colour = qel_base::TransColour(0.5f, 0.25f, 0.125f, 0.0f, 0.0f);
    c.Angle = 45.0;
    MakeMeshCamera(c);
    // Addresses noted beforehand show whether the assignment kept the objects or replaced them
    // with equal ones.
    const qel::Pigment_Struct* const bokeh = c.Bokeh.get();
    const qel::Mesh* const first = c.Meshes[0].get();

    Camera& alias = c;
    c = alias;

    EXPECT_EQ(c.Bokeh.get(), bokeh);
    // Reads through the pointer, so the pigment must still be alive as well as at the same
    // address.
    EXPECT_EQ(c.Bokeh->Colour.red(), 0.5f);
    EXPECT_EQ(c.Angle, 45.0);
    ASSERT_EQ(c.Meshes.size(), 2u);
    EXPECT_EQ(c.Meshes[0].get(), first);
    EXPECT_EQ(c.Meshes[0]->SharedData->TriangleCount, 1);
}

TEST(Camera, MeshTablesHoldRunningTotalsAndUVBuckets)
{
    Camera c;
    MakeMeshCamera(c);
    EXPECT_EQ(c.MeshFaceLimits, (std::vector<int>{1, 3}));
    // The first mesh's only face spans u 0.05 .. 0.35 and v 0.05 .. 0.25.
    for (int i = 0; i < Camera::kMeshBuckets; ++i)
    {
        ASSERT_EQ(c.UBuckets[i].size(), 1u);
        ASSERT_EQ(c.VBuckets[i].size(), 1u);
        // Buckets are 0.1 wide and face 0 is bit 0. The u range 0.05 to 0.35 touches buckets 0 to
        // 3, the v range up to 0.25 only 0 to 2.
        EXPECT_EQ(c.UBuckets[i][0], i <= 3 ? 1u : 0u) << "u bucket " << i;
        EXPECT_EQ(c.VBuckets[i][0], i <= 2 ? 1u : 0u) << "v bucket " << i;
    }
}

TEST(Camera, UVOutsideTheUnitSquareStaysInTheEdgeBuckets)
{
    Camera c;
    c.Type = qel::MESH_CAMERA;
    c.FaceDistribution = 3;
    std::vector<pixeltest::Face> faces;
    // 33 faces, so that the bitmaps take two words; the last one reaches
    // beyond the unit square on both sides.
    for (int i = 0; i < 32; ++i)
        faces.push_back(
            pixeltest::FlatFace(Vector3d(i, 0, 0), Vector2d(0.55, 0.55), Vector2d(0.58, 0.55), Vector2d(0.55, 0.58)));
    faces.push_back(
        pixeltest::FlatFace(Vector3d(40, 0, 0), Vector2d(-0.75, -2.0), Vector2d(1.5, -0.2), Vector2d(-0.2, 3.0)));
    c.Meshes.emplace_back(pixeltest::MakeMesh(faces));
    c.BuildMeshTables();

    for (int i = 0; i < Camera::kMeshBuckets; ++i)
    {
        ASSERT_EQ(c.UBuckets[i].size(), 2u);
        // Faces 0 to 31 fill the first word and lie within u 0.55 to 0.58, so all 32 bits are set
        // in bucket 5 and none elsewhere.
        EXPECT_EQ(c.UBuckets[i][0], i == 5 ? 0xFFFFFFFFu : 0u) << "u bucket " << i;
        // Face 32 is bit 0 of the second word. Its range, held to the edges, runs from bucket 0 to
        // bucket 9 and so marks every bucket.
        EXPECT_EQ(c.UBuckets[i][1], 1u) << "u bucket " << i;
        EXPECT_EQ(c.VBuckets[i][1], 1u) << "v bucket " << i;
    }
}

TEST(Camera, BucketIndexIsHeldToTheTenBuckets)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        // Converting NaN, an infinity or a value beyond the range of int to an integer is
        // undefined in C++, so the limits have to be applied before the conversion. For example
        // 0.55 falls in bucket 5, 7.0 is held to 9, and NaN goes to 0.
        double c;
        int bucket;
    } cases[] = {{0.0, 0},   {0.05, 0}, {0.1, 1},   {0.55, 5}, {0.95, 9}, {1.0, 9}, {7.0, 9},
                 {-0.05, 0}, {-0.5, 0}, {-3e12, 0}, {inf, 9},  {-inf, 0}, {nan, 0}};
    for (const auto& row : cases)
        EXPECT_EQ(Camera::MeshBucketIndex(row.c), row.bucket) << "c = " << row.c;
}
