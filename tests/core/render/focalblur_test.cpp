// Tests of focal blur: the lens sampling record (aperture patterns, lens
// axes, variance thresholds), the lens jitter of camera rays (they start on
// the lens and meet in the focal plane) and the pixel loop (sharp on the
// focal plane, blurred off it, the batches and the variance stop rule).
#include "core/render/focalblur.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/math/chi2.h"
#include "core/render/camera.h"
#include "core/render/pixel_test_support.h"
#include "core/support/statistics.h"

namespace
{

using pixeltest::TracerRig;
using qel::Camera;
using qel::Vector3d;

/// A perspective camera at the origin looking along +z, one unit of
/// direction, with the focal plane at z = `focus`.
Camera BlurCamera(int samples, double focus = 5.0, double aperture = 0.4, int minSamples = 0)
{
    Camera camera;
    camera.Type = qel::PERSPECTIVE_CAMERA;
    camera.Location = Vector3d(0.0, 0.0, 0.0);
    camera.Direction = Vector3d(0.0, 0.0, 1.0);
    camera.Up = Vector3d(0.0, 1.0, 0.0);
    camera.Right = Vector3d(1.0, 0.0, 0.0);
    camera.FocalDistance = focus;
    camera.Aperture = aperture;
    camera.BlurSamples = samples;
    camera.BlurSamplesMin = minSamples;
    return camera;
}

TEST(FocalBlurSampling, PatternsJitterAndBatchesFollowTheSampleCount)
{
    TracerRig rig;
    struct Row
    {
        int samples;
        double jitter;
        int firstBatch; ///< 0: no batch list
        double firstX, firstY;
    };
    const Row rows[] = {
        {1, 0.5, 0, -0.25, 0.25},
        {4, 0.25, 0, -0.25, 0.25},
        {7, 0.144338, 7, -0.288675, 0.0},
        {8, 0.5 / std::sqrt(8.0), 7, -0.288675, 0.0},
        {19, 0.096225, 7, -0.19245, 0.333333},
        {37, 0.0721688, 7, 0.0, 0.0},
        {50, 0.5 / std::sqrt(50.0), 7, 0.0, 0.0},
    };
    for (const Row& row : rows)
    {
        const qel::FocalBlurSampling blur(BlurCamera(row.samples), &rig.Thread());
        ASSERT_EQ(blur.samplePoints.size(), std::size_t(row.samples)) << row.samples;
        EXPECT_NEAR(blur.sampleJitter, row.jitter, 1e-9) << row.samples;
        if (row.firstBatch == 0)
            EXPECT_EQ(blur.batchSizes, nullptr) << row.samples;
        else
        {
            ASSERT_NE(blur.batchSizes, nullptr) << row.samples;
            EXPECT_EQ(blur.batchSizes[0], row.firstBatch) << row.samples;
        }
        EXPECT_DOUBLE_EQ(blur.samplePoints[0].x(), row.firstX) << row.samples;
        EXPECT_DOUBLE_EQ(blur.samplePoints[0].y(), row.firstY) << row.samples;
        // Every lens point lies within the aperture's square, and those
        // beyond a pattern on its disc.
        for (const qel::Vector2d& p : blur.samplePoints)
        {
            EXPECT_LE(std::fabs(p.x()), 0.5) << row.samples;
            EXPECT_LE(std::fabs(p.y()), 0.5) << row.samples;
        }
        EXPECT_DOUBLE_EQ(blur.focalDistanceScale, 5.0);
    }

    // Eight samples: the seven hexagon points and one more on the disc,
    // away from them.
    const qel::FocalBlurSampling eight(BlurCamera(8), &rig.Thread());
    const qel::Vector2d& extra = eight.samplePoints[7];
    EXPECT_LE(extra.lengthSqr(), 0.25);
    for (int i = 0; i < 7; ++i)
        EXPECT_GT((eight.samplePoints[std::size_t(i)] - extra).length(), 1e-6) << i;
}

TEST(FocalBlurSampling, LensAxesAndVarianceThresholds)
{
    TracerRig rig;
    Camera camera = BlurCamera(10);
    camera.Direction = Vector3d(0.0, 0.0, 2.0);
    camera.Variance = 0.001;
    camera.Confidence = 0.9;
    const qel::FocalBlurSampling blur(camera, &rig.Thread());
    EXPECT_NEAR((blur.xPerp - Vector3d(1.0, 0.0, 0.0)).length(), 0.0, 1e-12);
    EXPECT_NEAR((blur.yPerp - Vector3d(0.0, 1.0, 0.0)).length(), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(blur.focalDistanceScale, 2.5);

    ASSERT_EQ(blur.varianceThresholds.size(), 10u);
    // Scaled so that the threshold of n - 1 samples is the variance.
    EXPECT_NEAR(blur.varianceThresholds[8], 0.001, 1e-12);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(blur.varianceThresholds[i], qel::chdtri(double(i + 1), 0.9) / qel::chdtri(9.0, 0.9) * 0.001, 1e-12);
    for (std::size_t i = 1; i < 10; ++i)
        EXPECT_GT(blur.varianceThresholds[i], blur.varianceThresholds[i - 1]);

    const qel::FocalBlurSampling single(BlurCamera(1), &rig.Thread());
    ASSERT_EQ(single.varianceThresholds.size(), 1u);
    EXPECT_EQ(single.varianceThresholds[0], 0.0);
}

TEST(FocalBlurRays, StartOnTheLensAndMeetInTheFocalPlane)
{
    const int n = 37;
    const double focus = 5.0, aperture = 0.4;
    TracerRig rig;
    const std::unique_ptr<qel::TracePixel> sharp = rig.Pixel(BlurCamera(n, focus, 0.0));
    const std::unique_ptr<qel::TracePixel> blurred = rig.Pixel(BlurCamera(n, focus, aperture));
    qel::RayTreeState ticket(5, 1.0 / 255.0);

    qel::Ray centre(&ticket, qel::Ray::PrimaryRay);
    ASSERT_TRUE(sharp->CreateCameraRay(centre, 1.3, 2.7, 4.0, 4.0, 0));
    const Vector3d focalPoint = centre.Origin + centre.Direction * ((focus - centre.Origin[2]) / centre.Direction[2]);

    const qel::FocalBlurSampling blur(BlurCamera(n, focus, aperture), &rig.Thread());
    const double reach = (0.5 + blur.sampleJitter) * aperture / 2.0;
    double spread = 0.0;
    for (int k = 0; k < n; ++k)
    {
        qel::Ray ray(&ticket, qel::Ray::PrimaryRay);
        ASSERT_TRUE(blurred->CreateCameraRay(ray, 1.3, 2.7, 4.0, 4.0, unsigned(k)));
        EXPECT_NEAR(ray.Direction.length(), 1.0, 1e-12);
        // On the lens: the plane of the camera, within the aperture.
        EXPECT_NEAR(ray.Origin[2], 0.0, 1e-12) << k;
        EXPECT_LE(std::fabs(ray.Origin[0]), reach) << k;
        EXPECT_LE(std::fabs(ray.Origin[1]), reach) << k;
        spread = std::max(spread, ray.Origin.length());

        const Vector3d atFocus = ray.Origin + ray.Direction * ((focus - ray.Origin[2]) / ray.Direction[2]);
        EXPECT_NEAR((atFocus - focalPoint).length(), 0.0, 1e-9) << k;
        // Twice as far the rays part.
        if (ray.Origin.length() > 0.01)
        {
            const Vector3d beyond = ray.Origin + ray.Direction * ((2.0 * focus - ray.Origin[2]) / ray.Direction[2]);
            const Vector3d centreBeyond = centre.Origin + centre.Direction * (2.0 * focus / centre.Direction[2]);
            EXPECT_GT((beyond - centreBeyond).length(), 0.005) << k;
        }
    }
    EXPECT_GT(spread, 0.1 * aperture);
}

/// A white sphere of radius 1 on black at the given distance; pixel (x, y)
/// of a 64 x 64 image through a 1 x 1 view.
qel_base::RGBTColour RenderPixel(const Camera& camera, double sphereDistance, double x, double y,
                                 std::uint64_t* rays = nullptr)
{
    TracerRig rig;
    rig.scene->BoundingMethod = 0;
    rig.scene->BackgroundColour = qel_base::TransColour(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    rig.scene->Objects.push_back(pixeltest::MakeSphere(
        Vector3d(0, 0, sphereDistance), 1.0,
        pixeltest::PlainTexture(qel_base::TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f), qel_base::RGBColour(1.0f))));
    rig.scene->NumberOfFiniteObjects = 1;
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);
    qel_base::RGBTColour colour;
    (*pixel)(x, y, 64.0, 64.0, colour);
    if (rays != nullptr)
        *rays = rig.Thread().Stats()[qel::StatRays].value();
    return colour;
}

TEST(FocalBlurPixel, SharpOnTheFocalPlaneBlurredOffIt)
{
    // The sphere at distance 5 covers |x| < 1 / sqrt(24) of the view: 13.1
    // pixels around the centre. A pixel 3 pixels outside its edge sees it
    // only when the sphere is out of focus.
    const double x = 32.0 + 13.1 + 3.0, y = 32.0;
    const Camera inFocus = BlurCamera(37, 5.0, 1.0, 37);
    const Camera outOfFocus = BlurCamera(37, 1.0, 1.0, 37);
    EXPECT_FLOAT_EQ(RenderPixel(inFocus, 5.0, x, y).red(), 0.0f);
    EXPECT_GT(RenderPixel(outOfFocus, 5.0, x, y).red(), 0.02f);

    // Inside the silhouette the focused sphere is fully white.
    EXPECT_FLOAT_EQ(RenderPixel(inFocus, 5.0, 32.0, 32.0).red(), 1.0f);
}

TEST(FocalBlurPixel, BatchesAndVarianceStopRule)
{
    struct Row
    {
        const char* what;
        int samples, minSamples;
        double focus, x;
        double variance;
        std::uint64_t rays;
    };
    const Row rows[] = {
        // A flat pixel: no variance, the first batch that the minimum allows.
        {"flat, no minimum", 37, 0, 5.0, 32.0, 1e-4, 7},
        {"flat, minimum 20", 37, 20, 5.0, 32.0, 1e-4, 23},
        {"four-point pattern, batches of 4", 6, 0, 5.0, 32.0, 1e-4, 4},
        {"one sample", 1, 0, 5.0, 32.0, 1e-4, 1},
        // On the blurred edge with a variance no mean meets: every sample.
        {"edge, tight variance", 37, 0, 1.0, 32.0 + 13.1, 1e-12, 37},
    };
    for (const Row& row : rows)
    {
        Camera camera = BlurCamera(row.samples, row.focus, 1.0, row.minSamples);
        camera.Variance = row.variance;
        std::uint64_t rays = 0;
        const qel_base::RGBTColour colour = RenderPixel(camera, 5.0, row.x, 32.0, &rays);
        EXPECT_EQ(rays, row.rays) << row.what;
        EXPECT_GE(colour.red(), 0.0f) << row.what;
        EXPECT_LE(colour.red(), 1.0f) << row.what;
    }
}

TEST(FocalBlurPixel, FisheyeOutsideItsCircleIsTransparentBlack)
{
    Camera camera = BlurCamera(8, 5.0, 0.4, 0);
    camera.Type = qel::FISHEYE_CAMERA;
    camera.Angle = 180.0;
    const qel_base::RGBTColour colour = RenderPixel(camera, 5.0, 0.0, 0.0);
    EXPECT_FLOAT_EQ(colour.red(), 0.0f);
    EXPECT_FLOAT_EQ(colour.transm(), 1.0f);
}

} // namespace
