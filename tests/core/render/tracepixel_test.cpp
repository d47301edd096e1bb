/*
 * Checks how a pixel position becomes a camera ray, and how camera rays become a pixel's colour.
 * Apart from the check of the jitter table, the tests set up a rig, describe a camera, let the rig
 * make a TracePixel for it and then either ask for a single ray through RayOf or call the pixel to
 * trace a colour. Expected origins and directions are worked out by hand for small images, so that
 * each number can be followed from the pixel position. Several tests ask the same TracePixel more
 * than once, because what it learns about the camera's surroundings on the first ray may be reused
 * by later ones. The mesh tests build their cameras from tiny meshes whose face positions reveal
 * which face was picked.
 */
#include "core/render/tracepixel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/material/noise.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/math/transform.h"
#include "pixel_test_support.h"

using pixeltest::Face;
using pixeltest::FlatFace;
using pixeltest::MakeMesh;
using pixeltest::TracerRig;
using qel::Camera;
using qel::Ray;
using qel::RayTreeState;
using qel::Vector2d;
using qel::Vector3d;

namespace
{

// Sine and cosine of 45 degrees, the angle many of the expected directions are built on.
const double kHalfRoot2 = std::sqrt(0.5);

// Origin and direction carry meaning only when exists is true.
struct CameraRay
{
    bool exists;
    Vector3d origin;
    Vector3d direction;
};

// The position is a pixel's index, not its centre: for the ordinary cameras half a pixel is added,
// so x = 1.5 in an image 4 wide is exactly the middle. The number selects one of several rays of a
// pixel, which matters to mesh cameras.
CameraRay RayOf(qel::TracePixel& pixel, double x, double y, double w, double h, unsigned number = 0)
{
    RayTreeState ticket(5, 1.0 / 255.0);
    Ray ray(&ticket, Ray::PrimaryRay);
    // The values are copied out because the ray points to the local ticket, and both end with this
    // call.
    CameraRay result;
    result.exists = pixel.CreateCameraRay(ray, x, y, w, h, number);
    result.origin = ray.Origin;
    result.direction = ray.Direction;
    return result;
}

// Compares component by component, so a failure names the axis that is off.
void ExpectNear(const Vector3d& actual, const Vector3d& expected, double tolerance, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", component " << i;
}

/// A mesh camera over the given meshes, tables built.
Camera MeshCamera(int distribution, std::vector<qel::Mesh*> meshes, int raysPerPixel = 1)
{
    Camera camera;
    camera.Type = qel::MESH_CAMERA;
    camera.FaceDistribution = distribution;
    camera.RaysPerPixel = raysPerPixel;
    for (qel::Mesh* mesh : meshes)
        camera.Meshes.emplace_back(mesh);
    // The tables are built last, once the distribution and the meshes are in place. Tests that add
    // meshes by hand would have to keep this order.
    camera.BuildMeshTables();
    return camera;
}

/// n flat faces whose centroids sit at (i, y, 0), i = 0 .. n - 1.
qel::Mesh* FaceRow(int n, double y)
{
    // The x coordinate of a ray's origin then tells the index of the chosen face, and y tells its
    // mesh.
    std::vector<Face> faces;
    for (int i = 0; i < n; ++i)
        faces.push_back(FlatFace(Vector3d(i, y, 0)));
    return MakeMesh(faces);
}

/// A face whose corners are its UV points in the plane z = 0.
Face UVFace(const Vector2d& a, const Vector2d& b, const Vector2d& c)
{
    // Because position and UV point agree, the ray origin expected for a pixel is simply its (u,
    // v) with z = 0.
    Face f;
    f.p1 = Vector3d(a[0], a[1], 0);
    f.p2 = Vector3d(b[0], b[1], 0);
    f.p3 = Vector3d(c[0], c[1], 0);
    f.uv1 = a;
    f.uv2 = b;
    f.uv3 = c;
    f.normal = Vector3d(0, 0, -1);
    return f;
}

} // namespace

TEST(JitterTable, EntriesFollowTheirDefinition)
{
    for (int i = 0; i < 256; ++i)
    {
        // Parity of the set bits of i. It moves the entry by half the range through 512 * p and
        // also adds one unit at the end.
        const int p = __builtin_popcount(unsigned(i)) & 1;
        // For i = 1 the parity is 1 and i ^ 2i is 3, so m = 6 + 512 = 518 and units = 518 * 32 -
        // 16384 + 1 = 193, which is 193 / 32768 or about 0.00589.
        const int m = (2 * (i ^ (2 * i)) + 512 * p) % 1024;
        // The value in units of 1/32768 is exact; round it to millionths,
        // halves away from zero, and read the decimal text as a float.
        const long units = long(m) * 32 - 16384 + p;
        // Integer division truncates toward zero, so one extra bit is kept here and the next line
        // rounds with it. For i = 1 this is 11779, and (11779 + 1) / 2 gives 5890 millionths.
        const long twice = units * 2000000 / 32768; // twice the value in millionths, truncated
        const long millionths = (twice + (twice >= 0 ? 1 : -1)) / 2;
        char text[32];
        // The sign is written separately because the whole part is the fixed text 0, which cannot
        // carry a minus. Entry 3 has -490234 millionths and becomes -0.490234.
        std::snprintf(text, sizeof text, "%s0.%06ld", millionths < 0 ? "-" : "", std::labs(millionths));
        EXPECT_EQ(qel::JitterTable[i], std::strtof(text, nullptr)) << "entry " << i << " (" << text << ")";
        // The range is half open: entry 0 is exactly -0.5, while +0.5 must not occur, so a
        // jittered sample cannot move a full half pixel to the upper side.
        EXPECT_GE(qel::JitterTable[i], -0.5f);
        EXPECT_LT(qel::JitterTable[i], 0.5f);
    }
    // Literal values guard against the formula above and the table being changed together by
    // mistake.
    const float first[8] = {-0.5f, 0.00589f, 0.011749f, -0.490234f, 0.023468f, -0.470703f, -0.480469f, 0.017609f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(qel::JitterTable[i], first[i]) << "entry " << i;
    EXPECT_EQ(qel::JitterTable[255], 0.001953f);
}

TEST(CameraRay, EveryCameraTypeAimsAsItsFormulaSays)
{
    // One row per check: setup changes a default camera, x, y, w and h give the position and image
    // size, and the last two fields hold the expected ray.
    struct Case
    {
        const char* name;
        std::function<void(Camera&)> setup;
        double x, y, w, h;
        Vector3d origin;
        Vector3d direction;
    };
    // The setup functions capture these by reference, so they have to live as long as the table of
    // cases. Right and up vectors of length 1 or 2 keep the expected values simple.
    const Vector3d unitRight(1, 0, 0), tallUp(0, 2, 0), wideRight(2, 0, 0), behind(0, 0, -1);
    // In the first row the pixel centre lies at 0.5 / 4 - 0.5 = -0.375 of the width. Times a right
    // vector of length 1.33 that is -0.49875, and 0.375 upward, so the direction is (-0.49875,
    // 0.375, 1) scaled to length one. The orthographic row shows the same offsets unscaled, as its
    // origin.
    const Case cases[] = {
        {"perspective 4x4, pixel (0, 0)", [](Camera&) {}, 0, 0, 4, 4, Vector3d(0, 0, 0),
         Vector3d(-0.4231291294520982, 0.31814220259556253, 0.8483792069215002)},
        {"perspective 5x5, pixel (2, 2)", [](Camera& c) { c.Direction = Vector3d(0, 0, 2); }, 2, 2, 5, 5,
         Vector3d(0, 0, 0), Vector3d(0, 0, 1)},
        {"orthographic 4x4, pixel (3, 0)", [](Camera& c) { c.Type = qel::ORTHOGRAPHIC_CAMERA; }, 3, 0, 4, 4,
         Vector3d(0.49875, 0.375, 0), Vector3d(0, 0, 1)},
        {"fisheye 180, half radius to the right",
         [&](Camera& c)
         {
             // x = 2.5 lies a quarter of the width right of the centre, which is half the radius
             // of the image circle. Half of the 90 degrees from axis to rim gives 45 degrees.
             c.Type = qel::FISHEYE_CAMERA;
             c.Angle = 180;
             c.Right = unitRight;
         },
         2.5, 1.5, 4, 4, Vector3d(0, 0, 0), Vector3d(kHalfRoot2, 0, kHalfRoot2)},
        {"fisheye, image centre", [](Camera& c) { c.Type = qel::FISHEYE_CAMERA; }, 3.5, 2.5, 8, 6, Vector3d(0, 0, 0),
         Vector3d(0, 0, 1)},
        {"ultra wide angle, vertical angle scaled by up / right",
         [&](Camera& c)
         {
             // y = 0.5 is a quarter of the height above the centre. Up is twice as long as right,
             // which doubles the vertical angle to the 45 degrees expected.
             c.Type = qel::ULTRA_WIDE_ANGLE_CAMERA;
             c.Right = unitRight;
             c.Up = tallUp;
         },
         1.5, 0.5, 4, 4, Vector3d(0, 0, 0), Vector3d(0, kHalfRoot2, kHalfRoot2)},
        {"omnimax, upper part of the dome",
         [&](Camera& c)
         {
             c.Type = qel::OMNIMAX_CAMERA;
             c.Right = unitRight;
         },
         4.5, 0, 10, 10, Vector3d(0, 0, 0), Vector3d(0, 0.9763617644698058, 0.21614278817811)},
        {"omnimax, wider than the lens: horizontal stretch",
         [&](Camera& c)
         {
             c.Type = qel::OMNIMAX_CAMERA;
             c.Right = wideRight;
         },
         5.5, 4.633832, 8, 8, Vector3d(0, 0, 0), Vector3d(0.9038385651224254, 0, 0.4278736357821491)},
        {"panoramic, centre", [](Camera& c) { c.Type = qel::PANORAMIC_CAMERA; }, 1.5, 1.5, 4, 4, Vector3d(0, 0, 0),
         Vector3d(0, 0, 1)},
        {"panoramic, right edge looks along right", [](Camera& c) { c.Type = qel::PANORAMIC_CAMERA; }, 3.5, 1.5, 4, 4,
         Vector3d(0, 0, 0), Vector3d(1, 0, 0)},
        {"panoramic, top edge", [](Camera& c) { c.Type = qel::PANORAMIC_CAMERA; }, 1.5, -0.5, 4, 4, Vector3d(0, 0, 0),
         Vector3d(0, 1, 5e-11)},
        {"panoramic, bottom edge", [](Camera& c) { c.Type = qel::PANORAMIC_CAMERA; }, 1.5, 3.5, 4, 4, Vector3d(0, 0, 0),
         Vector3d(0, -1, 5e-11)},
        {"cylinder 1",
         [&](Camera& c)
         {
             // Horizontally an angle, vertically a plain offset: x = 3.5 is the right edge and
             // turns 45 degrees, y = 0.5 gives 0.25 * 2 = 0.5 upward. The vector (0.7071, 0.5,
             // 0.7071) divided by its length 1.118 is the expected direction.
             c.Type = qel::CYL_1_CAMERA;
             c.Right = unitRight;
             c.Up = tallUp;
         },
         3.5, 0.5, 4, 4, Vector3d(0, 0, 0), Vector3d(0.6324555320336759, 0.4472135954999579, 0.6324555320336759)},
        {"cylinder 2",
         [&](Camera& c)
         {
             // Cylinder 1 with the axes swapped: the top edge turns 45 degrees up, and x = 2.5
             // gives an offset of 0.25 * 2 = 0.5 to the right.
             c.Type = qel::CYL_2_CAMERA;
             c.Right = wideRight;
         },
         2.5, -0.5, 4, 4, Vector3d(0, 0, 0), Vector3d(0.4472135954999579, 0.6324555320336759, 0.6324555320336759)},
        {"cylinder 3",
         [&](Camera& c)
         {
             // The offset along the cylinder's axis now moves the origin instead of tilting the
             // direction: 0.25 * 2 = 0.5 is added to y of the location, and the ray stays level.
             c.Type = qel::CYL_3_CAMERA;
             c.Right = unitRight;
             c.Up = tallUp;
             c.Location = behind;
         },
         3.5, 0.5, 4, 4, Vector3d(0, 0.5, -1), Vector3d(kHalfRoot2, 0, kHalfRoot2)},
        {"cylinder 4",
         [&](Camera& c)
         {
             // The sideways counterpart of cylinder 3: the origin moves 0.5 along right while the
             // angle turns upward.
             c.Type = qel::CYL_4_CAMERA;
             c.Right = wideRight;
             c.Location = behind;
         },
         2.5, -0.5, 4, 4, Vector3d(0.5, 0, -1), Vector3d(0, kHalfRoot2, kHalfRoot2)},
        {"spherical, a quarter turn to the right", [](Camera& c) { c.Type = qel::SPHERICAL_CAMERA; }, 2.5, 1.5, 4, 4,
         Vector3d(0, 0, 0), Vector3d(1, 0, 0)},
        {"spherical, 45 degrees up", [](Camera& c) { c.Type = qel::SPHERICAL_CAMERA; }, 1.5, 0.5, 4, 4,
         Vector3d(0, 0, 0), Vector3d(0, kHalfRoot2, kHalfRoot2)},
    };

    for (const Case& c : cases)
    {
        // A new rig and camera for every row, so no setting or cached state carries over from the
        // row before.
        TracerRig rig;
        Camera camera;
        c.setup(camera);
        const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);
        const CameraRay ray = RayOf(*pixel, c.x, c.y, c.w, c.h);
        ASSERT_TRUE(ray.exists) << c.name;
        ExpectNear(ray.origin, c.origin, 1e-12, std::string(c.name) + ", origin");
        ExpectNear(ray.direction, c.direction, 1e-9, std::string(c.name) + ", direction");
        EXPECT_NEAR(ray.direction.length(), 1.0, 1e-12) << c.name;

        // Later rays (a plain perspective camera takes a shorter way once
        // its interiors are known) are the first one to the last bit.
        const CameraRay again = RayOf(*pixel, c.x, c.y, c.w, c.h);
        ASSERT_TRUE(again.exists) << c.name;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(again.origin[i], ray.origin[i]) << c.name << ", again, origin " << i;
            EXPECT_EQ(again.direction[i], ray.direction[i]) << c.name << ", again, direction " << i;
        }
    }
}

TEST(CameraRay, PositionsACameraCannotSeeHaveNoRay)
{
    // In the fisheye rows the pixel centre is 0.4375 of the width from the middle. That is 0.875
    // of the half width, and times 1.33 about 1.16 radii, outside the image circle.
    const struct
    {
        const char* name;
        int type;
        Vector3d right;
        double x, y, w, h;
    } cases[] = {
        {"fisheye, left margin", qel::FISHEYE_CAMERA, Vector3d(1.33, 0, 0), 0, 2.5, 8, 6},
        {"fisheye, right margin", qel::FISHEYE_CAMERA, Vector3d(1.33, 0, 0), 7, 2.5, 8, 6},
        {"omnimax, below the dome", qel::OMNIMAX_CAMERA, Vector3d(1, 0, 0), 4.5, 9, 10, 10},
        {"omnimax, stretched past the lens", qel::OMNIMAX_CAMERA, Vector3d(2, 0, 0), 7.5, 4.633832, 8, 8},
    };
    for (const auto& c : cases)
    {
        TracerRig rig;
        Camera camera;
        camera.Type = c.type;
        camera.Right = c.right;
        const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);
        EXPECT_FALSE(RayOf(*pixel, c.x, c.y, c.w, c.h).exists) << c.name;

        // Tracing such a position gives transparent black without a ray.
        qel_base::RGBTColour colour(0.5f);
        (*pixel)(c.x, c.y, c.w, c.h, colour);
        EXPECT_EQ(colour, qel_base::RGBTColour(0.0f, 0.0f, 0.0f, 1.0f)) << c.name;
        // The rig is new for each case, so its counter starts at zero.
        EXPECT_EQ(rig.Thread().Stats()[qel::StatRays].value(), 0u) << c.name;
    }
}

TEST(CameraRay, RaysCarryTheirKindAndPretraceMark)
{
    for (const bool pretrace : {false, true})
    {
        TracerRig rig;
        const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(Camera(), 0x7FC, pretrace);
        for (int round = 0; round < 2; ++round) // the first ray, and one after the interiors are known
        {
            RayTreeState ticket(5, 0.01);
            Ray ray(&ticket, Ray::ReflectionRay);
            // Every mark is set to something other than the expected result, the pretrace flag
            // included, so the checks below pass only if CreateCameraRay overwrites them all.
            ray.SetKind(Ray::ReflectionRay, true, true, true, !pretrace);
            ASSERT_TRUE(pixel->CreateCameraRay(ray, 1, 1, 4, 4, 0));
            EXPECT_EQ(ray.KindFlags(), Ray::PrimaryBit) << "round " << round;
            EXPECT_EQ(ray.IsPretraceRay(), pretrace) << "round " << round;
            // The scene has no objects, so no solid interior surrounds the camera and the ray
            // counts as hollow.
            EXPECT_TRUE(ray.IsHollowRay()) << "round " << round;
        }
    }
}

TEST(CameraRay, CameraNormalPerturbsTheDirection)
{
    qel::Initialise_Noise_Tables();
    TracerRig rig;
    Camera plain;
    Camera bumpy;
    bumpy.Tnormal.reset(qel::Create_Tnormal());
    bumpy.Tnormal->Type = qel::BUMPS_PATTERN;
    bumpy.Tnormal->Amount = 2.0f;
    qel::Post_Tnormal(bumpy.Tnormal.get());
    // Two pixels that differ only in the camera's normal, so any difference between their rays
    // comes from the perturbation.
    const std::unique_ptr<qel::TracePixel> plainPixel = rig.Pixel(plain);
    const std::unique_ptr<qel::TracePixel> bumpyPixel = rig.Pixel(bumpy);

    int differing = 0;
    for (int x = 0; x < 8; ++x)
    {
        const CameraRay a = RayOf(*plainPixel, x, 3, 8, 8);
        const CameraRay b = RayOf(*bumpyPixel, x, 3, 8, 8);
        ASSERT_TRUE(b.exists);
        EXPECT_NEAR(b.direction.length(), 1.0, 1e-12);
        // One clear difference in the row is enough, since a pattern may leave single directions
        // almost as they were.
        if ((a.direction - b.direction).length() > 1e-6)
            ++differing;
    }
    EXPECT_GT(differing, 0);
}

TEST(CameraRay, UnknownCameraTypeFails)
{
    TracerRig rig;
    Camera camera;
    camera.Type = 13;
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);
    try
    {
        RayOf(*pixel, 0, 0, 4, 4);
        // FAIL returns from the test, so reaching it means that the call did not throw.
        FAIL() << "no exception";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Unknown camera type in CreateCameraRay().");
        // The std::string makes this a comparison of the text, whatever type function() returns.
        EXPECT_EQ(e.function(), std::string("qel::TracePixel::CreateCameraRay"));
    }
}

TEST(TracePixel, NoRaysPerPixelGivesTransparentBlackWithoutTracing)
{
    TracerRig rig;
    Camera camera;
    camera.RaysPerPixel = 0;
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);
    qel_base::RGBTColour colour(0.25f);
    (*pixel)(1, 1, 4, 4, colour);
    EXPECT_EQ(colour, qel_base::RGBTColour(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(rig.Thread().Stats()[qel::StatRays].value(), 0u);
}

TEST(TracePixel, WithoutACameraItUsesTheScenesCamera)
{
    // The scene's camera is filled in before the pixel is constructed with a null camera. The type
    // and the z of -3 differ from the defaults, so the expected origin can only come from this
    // camera.
    TracerRig rig;
    rig.scene->ParsedCamera.Type = qel::ORTHOGRAPHIC_CAMERA;
    rig.scene->ParsedCamera.Location = Vector3d(0, 0, -3);
    qel::TracePixel pixel(rig.scene, nullptr, &rig.Thread(), 5, 0.01, 0x7FC, rig.cooperate, rig.media, rig.radiosity);
    const CameraRay ray = RayOf(pixel, 3, 0, 4, 4);
    ASSERT_TRUE(ray.exists);
    ExpectNear(ray.origin, Vector3d(0.49875, 0.375, -3), 1e-12, "origin");
}

TEST(TracePixel, PixelIsTheMeanOfItsCameraRays)
{
    // Two meshes facing the camera: ray 0 starts in front of the red
    // sphere, ray 1 in open space, whose background is blue.
    TracerRig rig;
    rig.scene->BoundingMethod = 0;
    rig.scene->BackgroundColour = qel_base::TransColour(0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    rig.scene->Objects.push_back(pixeltest::MakeSphere(
        Vector3d(0, 0, 5), 1.0,
        pixeltest::PlainTexture(qel_base::TransColour(1.0f, 0.0f, 0.0f, 0.0f, 0.0f), qel_base::RGBColour(1.0f))));
    // Has to agree with the object list, which holds just the sphere.
    rig.scene->NumberOfFiniteObjects = 1;

    Face facingSphere = FlatFace(Vector3d(0, 0, 0));
    facingSphere.normal = Vector3d(0, 0, 1);
    // This face points along +z like the first one, despite its name. Only its place differs: at x
    // = 5 its ray passes the sphere of radius 1 around x = 0 and meets the background.
    Face facingAway = FlatFace(Vector3d(5, 0, 0));
    facingAway.normal = Vector3d(0, 0, 1);
    // With distribution 0 and two rays per pixel, ray 0 uses the first mesh and ray 1 the second.
    // The mean of red (1, 0, 0) and blue (0, 0, 1) is (0.5, 0, 0.5).
    const Camera camera = MeshCamera(0, {MakeMesh({facingSphere}), MakeMesh({facingAway})}, 2);
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);

    qel_base::RGBTColour colour;
    (*pixel)(0, 0, 1, 1, colour);
    EXPECT_FLOAT_EQ(colour.red(), 0.5f);
    EXPECT_FLOAT_EQ(colour.green(), 0.0f);
    EXPECT_FLOAT_EQ(colour.blue(), 0.5f);
    EXPECT_FLOAT_EQ(colour.transm(), 0.0f);
    EXPECT_EQ(rig.Thread().Stats()[qel::StatRays].value(), 2u);
}

TEST(MeshCamera, DistributionZeroGivesEachRayNumberItsOwnMesh)
{
    TracerRig rig;
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(MeshCamera(0, {FaceRow(4, 0), FaceRow(2, 10)}, 2));
    // The face index is y * width + x, so pixel (0, 1) of a 2 by 2 image asks for face 2. The
    // first mesh has four faces and provides it, the second has only two and gives no ray. Ray
    // number 2 has no mesh at all.
    const struct
    {
        double x, y;
        unsigned number;
        bool exists;
        Vector3d origin;
    } cases[] = {
        {0, 0, 0, true, Vector3d(0, 0, 0)}, {1, 0, 0, true, Vector3d(1, 0, 0)}, {1, 0, 1, true, Vector3d(1, 10, 0)},
        {0, 1, 0, true, Vector3d(2, 0, 0)}, {1, 1, 0, true, Vector3d(3, 0, 0)}, {0, 1, 1, false, Vector3d()},
        {1, 1, 1, false, Vector3d()},       {0, 0, 2, false, Vector3d()},
    };
    for (const auto& c : cases)
    {
        const CameraRay ray = RayOf(*pixel, c.x, c.y, 2, 2, c.number);
        ASSERT_EQ(ray.exists, c.exists) << c.x << "," << c.y << " ray " << c.number;
        if (c.exists)
        {
            ExpectNear(ray.origin, c.origin, 1e-6, "origin");
            ExpectNear(ray.direction, Vector3d(0, 0, -1), 1e-12, "direction");
        }
    }
}

TEST(MeshCamera, DistributionOneRunsThroughTheMeshesInOrder)
{
    TracerRig rig;
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(MeshCamera(1, {FaceRow(1, 0), FaceRow(2, 10)}, 2));
    // The pixel index counts on through the faces of all meshes: index 0 is the only face of the
    // first mesh, 1 and 2 are the faces of the second, and 3 is past the end. The last row expects
    // nothing for ray number 1, even though the camera asks for two rays per pixel.
    const struct
    {
        double x, y;
        unsigned number;
        bool exists;
        Vector3d origin;
    } cases[] = {
        {0, 0, 0, true, Vector3d(0, 0, 0)}, {1, 0, 0, true, Vector3d(0, 10, 0)}, {0, 1, 0, true, Vector3d(1, 10, 0)},
        {1, 1, 0, false, Vector3d()},       {0, 0, 1, false, Vector3d()},
    };
    for (const auto& c : cases)
    {
        const CameraRay ray = RayOf(*pixel, c.x, c.y, 2, 2, c.number);
        ASSERT_EQ(ray.exists, c.exists) << c.x << "," << c.y << " ray " << c.number;
        if (c.exists)
            ExpectNear(ray.origin, c.origin, 1e-6, "origin");
    }
}

TEST(MeshCamera, DistributionTwoShowsEachMeshInItsOwnStrip)
{
    TracerRig rig;
    // Two meshes of two faces side by side; with an odd width the column
    // left over at the right shows nothing.
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(MeshCamera(2, {FaceRow(2, 0), FaceRow(2, 10)}));
    // Width 4 gives two strips of 2 columns, so column 2 is column 0 of the second mesh. Width 5
    // also gives strips of 5 / 2 = 2 columns, and column 4 would belong to a third mesh that does
    // not exist.
    const struct
    {
        double x, w;
        bool exists;
        Vector3d origin;
    } cases[] = {
        {0, 4, true, Vector3d(0, 0, 0)},  {1, 4, true, Vector3d(1, 0, 0)}, {2, 4, true, Vector3d(0, 10, 0)},
        {3, 4, true, Vector3d(1, 10, 0)}, {1, 5, true, Vector3d(1, 0, 0)}, {2, 5, true, Vector3d(0, 10, 0)},
        {3, 5, true, Vector3d(1, 10, 0)}, {4, 5, false, Vector3d()},
    };
    for (const auto& c : cases)
    {
        const CameraRay ray = RayOf(*pixel, c.x, 0, c.w, 1);
        ASSERT_EQ(ray.exists, c.exists) << "column " << c.x << " of " << c.w;
        if (c.exists)
            ExpectNear(ray.origin, c.origin, 1e-6, "origin");
    }
}

TEST(MeshCamera, DistributionThreeFindsTheFaceAroundThePixelsUV)
{
    TracerRig rig;
    // Two faces covering the unit square, corners at their UV points.
    const std::unique_ptr<qel::TracePixel> pixel =
        rig.Pixel(MeshCamera(3, {MakeMesh({UVFace(Vector2d(0, 0), Vector2d(1, 0), Vector2d(0, 1)),
                                           UVFace(Vector2d(1, 0), Vector2d(1, 1), Vector2d(0, 1))})}));
    // The UV point of a pixel is its top-left corner: u = i / W, v = 1 - j / H
    // (the top row and the right column held inside the image).
    const struct
    {
        double x, y;
        Vector3d origin;
    } cases[] = {
        {0, 3, Vector3d(0, 0.25, 0)},
        {1, 1, Vector3d(0.25, 0.75, 0)},
        {2, 2, Vector3d(0.5, 0.5, 0)},
        {3, 0, Vector3d(0.625, 0.875, 0)},
    };
    for (const auto& c : cases)
    {
        const CameraRay ray = RayOf(*pixel, c.x, c.y, 4, 4);
        ASSERT_TRUE(ray.exists) << c.x << "," << c.y;
        ExpectNear(ray.origin, c.origin, 1e-6, "origin");
        ExpectNear(ray.direction, Vector3d(0, 0, -1), 1e-12, "direction");
    }
}

TEST(MeshCamera, DistributionThreeEdgeSamplesStayInTheFirstBucket)
{
    TracerRig rig;
    // One face reaching far beyond the unit square. A sample left of a
    // small image has u below 0, which must not index a bucket below 0.
    const std::unique_ptr<qel::TracePixel> pixel =
        rig.Pixel(MeshCamera(3, {MakeMesh({UVFace(Vector2d(-1, -1), Vector2d(3, -1), Vector2d(-1, 3))})}));
    // u = -0.4 / 2 = -0.2. The top row is held at y = 0.5, so v = 1 - 0.5 / 2 = 0.75.
    const CameraRay ray = RayOf(*pixel, -0.4, 0, 2, 2);
    ASSERT_TRUE(ray.exists);
    ExpectNear(ray.origin, Vector3d(-0.2, 0.75, 0), 1e-6, "origin");

    // A mesh without faces has no ray anywhere.
    const std::unique_ptr<qel::TracePixel> empty = rig.Pixel(MeshCamera(3, {MakeMesh({})}));
    EXPECT_FALSE(RayOf(*empty, 0, 0, 2, 2).exists);
}

TEST(MeshCamera, SmoothNormalsInterpolateTheVertexNormals)
{
    TracerRig rig;
    Face face = UVFace(Vector2d(0, 0), Vector2d(1, 0), Vector2d(0, 1));
    face.smooth = true;
    face.n1 = Vector3d(0, 0, -1);
    face.n2 = Vector3d(1, 0, -1);
    face.n3 = Vector3d(0, 1, -1);
    Camera camera = MeshCamera(3, {MakeMesh({face})});
    // Set after the tables were built, which is enough because the option only affects the
    // direction of the ray.
    camera.SmoothNormals = true;
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);
    // (u, v) = (0, 0.25): three quarters of the first corner's normal and a
    // quarter of the third's.
    const CameraRay ray = RayOf(*pixel, 0, 3, 4, 4);
    ASSERT_TRUE(ray.exists);
    ExpectNear(ray.direction, Vector3d(0, 0.24253562503633297, -0.9701425001453319), 1e-7, "direction");
}

TEST(MeshCamera, LocationOffsetsDirectionReversesAndTheMeshTransformApplies)
{
    TracerRig rig;
    Camera camera = MeshCamera(0, {FaceRow(1, 0)});
    // For a mesh camera the z of the location is a distance along the face normal, and a negative
    // z of the direction turns the ray round. The normal is (0, 0, -1), so 0.1 along it puts the
    // origin at z = -0.1.
    camera.Location = Vector3d(0, 0, 0.1);
    camera.Direction = Vector3d(0, 0, -1);
    const std::unique_ptr<qel::TracePixel> reversed = rig.Pixel(camera);
    CameraRay ray = RayOf(*reversed, 0, 0, 1, 1);
    ASSERT_TRUE(ray.exists);
    ExpectNear(ray.origin, Vector3d(0, 0, -0.1), 1e-6, "origin 0.1 along the face normal");
    ExpectNear(ray.direction, Vector3d(0, 0, 1), 1e-12, "reversed direction");

    qel::Transform move;
    qel::Make_Translation_Transform(&move, Vector3d(1, 2, 3));
    // The tables are not rebuilt after this move, and the ray must still follow the mesh: z is 3
    // from the translation less 0.1 along the normal, which is 2.9.
    camera.Meshes[0]->Transform(&move);
    camera.Direction = Vector3d(0, 0, 1);
    const std::unique_ptr<qel::TracePixel> moved = rig.Pixel(camera);
    ray = RayOf(*moved, 0, 0, 1, 1);
    ASSERT_TRUE(ray.exists);
    ExpectNear(ray.origin, Vector3d(1, 2, 2.9), 1e-6, "moved origin");
    ExpectNear(ray.direction, Vector3d(0, 0, -1), 1e-12, "direction");
}

// The parameter is the scene's bounding method. Each way of searching for the objects around a
// point has to find the same interiors.
class CameraInteriors : public ::testing::TestWithParam<int>
{
protected:
    /// Spheres around the origin, solid and hollow with interiors, one
    /// without interior, and a far one; the plane y = -5 with an interior
    /// (the origin is outside its half-space); the bounding structure of the
    /// parameter's method.
    void BuildScene(TracerRig& rig)
    {
        qel::SceneData& scene = *rig.scene;
        solid = pixeltest::MakeSphere(Vector3d(0, 0, 0), 2.0);
        pixeltest::GiveInterior(solid, false);
        hollow = pixeltest::MakeSphere(Vector3d(0.5, 0, 0), 3.0);
        pixeltest::GiveInterior(hollow, true);
        qel::ObjectBase* bare = pixeltest::MakeSphere(Vector3d(0, 0, 0), 4.0);
        far = pixeltest::MakeSphere(Vector3d(-1, 0, -5), 0.6);
        pixeltest::GiveInterior(far, false);
        qel::ObjectBase* ground = pixeltest::MakePlane(Vector3d(0, 1, 0), 5.0);
        pixeltest::GiveInterior(ground, false);
        // The four spheres come before the plane, in line with the finite count of 4 set next.
        scene.Objects = {solid, hollow, bare, far, ground};
        scene.NumberOfFiniteObjects = 4;
        scene.BoundingMethod = GetParam();
        // Method 0 needs no structure. The other two are built from the finished object list, so
        // objects must not be added after this point.
        if (GetParam() == 1)
        {
            std::size_t finite = 0, infinite = 0, lights = 0;
            qel::Build_Scene_BBox_Hierarchy(scene.BoundingSlabs, scene.Objects, finite, infinite, lights);
        }
        else if (GetParam() == 2)
        {
            struct : qel::BSPTree::Progress
            {
                void operator()(std::size_t) override {}
            } progress;
            qel::SceneObjects objects(scene.Objects);
            scene.BSPTree = std::make_unique<qel::BSPTree>();
            // These only take the figures that Build reports, which the tests do not look at.
            std::uint32_t u[7];
            float f[4];
            scene.BSPTree->Build(progress, objects, u[0], u[1], u[2], u[3], u[4], f[0], u[5], f[1], u[6], f[2], f[3]);
        }
    }

    // Null until BuildScene has run; the tests use them to name the interiors they expect.
    qel::ObjectBase* solid = nullptr;
    qel::ObjectBase* hollow = nullptr;
    qel::ObjectBase* far = nullptr;
};

TEST_P(CameraInteriors, EveryObjectAroundTheCameraPutsItsInteriorOnTheRay)
{
    TracerRig rig;
    BuildScene(rig);
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(Camera());
    // The first ray searches for the surrounding interiors, the second may reuse the result, and
    // both must carry the same two.
    for (int round = 0; round < 2; ++round)
    {
        RayTreeState ticket(5, 0.01);
        Ray ray(&ticket, Ray::PrimaryRay);
        ASSERT_TRUE(pixel->CreateCameraRay(ray, round, 1, 4, 4, 0));
        // The origin lies inside the solid and the hollow sphere. The sphere of radius 4 also
        // surrounds it but has no interior to add, and the far sphere is about 5.1 away.
        ASSERT_EQ(ray.Interiors().size(), 2u) << "round " << round;
        EXPECT_TRUE(ray.ContainsInterior(solid->MaterialInterior.get()));
        EXPECT_TRUE(ray.ContainsInterior(hollow->MaterialInterior.get()));
        // One solid interior is enough to make the ray not hollow, even with a hollow one beside
        // it.
        EXPECT_FALSE(ray.IsHollowRay());
    }
}

TEST_P(CameraInteriors, OrthographicRaysSearchFromTheirOwnOrigins)
{
    TracerRig rig;
    BuildScene(rig);
    Camera camera;
    camera.Type = qel::ORTHOGRAPHIC_CAMERA;
    camera.Location = Vector3d(0, 0, -5);
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);
    // The left pixel's origin lies in the far sphere, the right one's not.
    const struct
    {
        double x;
        std::size_t interiors;
    } sequence[] = {{0, 1}, {3, 0}, {0, 1}};
    for (const auto& step : sequence)
    {
        RayTreeState ticket(5, 0.01);
        Ray ray(&ticket, Ray::PrimaryRay);
        ASSERT_TRUE(pixel->CreateCameraRay(ray, step.x, 0, 4, 1, 0));
        ASSERT_EQ(ray.Interiors().size(), step.interiors) << "pixel " << step.x;
        if (step.interiors > 0)
        {
            EXPECT_TRUE(ray.ContainsInterior(far->MaterialInterior.get()));
        }
    }
}

// GoogleTest needs names that are unique and made of letters, digits or underscores, so the
// methods get words in place of their numbers.
INSTANTIATE_TEST_SUITE_P(BoundingMethods, CameraInteriors, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& method)
                         {
                             return method.param == 0   ? std::string("List")
                                    : method.param == 1 ? std::string("BoxHierarchy")
                                                        : std::string("BSPTree");
                         });
