// Tests of the participating media along a ray segment: transmittance and
// emission against closed forms, light scattered from a point light, the
// three sampling methods against each other, the lights' reach along the
// ray and the sampling intervals, the sample counts of the variance test,
// shadow-test rays and the fixed-capacity limits.
#include "core/render/mediafunction.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/render/lighting_test_util.h"
#include "core/render/pixel_test_support.h"
#include "core/render/trace_test_util.h"
#include "core/support/statistics.h"

namespace
{

using qel::Vector3d;
using qel_base::RGBColour;

/// A media function whose interval building is open to the tests.
class OpenMediaFunction : public qel::MediaFunction
{
public:
    using MediaFunction::ComputeLitIntervals;
    using MediaFunction::ComputeMediaIntervals;
    using MediaFunction::MediaFunction;
};

/// A post-processed medium of constant density.
qel::Media MakeMedium(const RGBColour& absorption, const RGBColour& emission, const RGBColour& scattering,
                      int method = 1, int intervals = 10, int minSamples = 1, int maxSamples = 1)
{
    qel::Media medium;
    medium.Absorption = absorption;
    medium.Emission = emission;
    medium.Scattering = scattering;
    medium.Sample_Method = std::uint8_t(method);
    medium.Intervals = intervals;
    medium.Min_Samples = minSamples;
    medium.Max_Samples = maxSamples;
    medium.PostProcess();
    return medium;
}

/// The medium with a white plain density pigment: the same values, but no
/// longer of constant density.
qel::Media WithWhiteDensity(qel::Media medium)
{
    medium.Density.push_back(tracetest::PlainPigment(qel_base::TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f)));
    medium.PostProcess();
    return medium;
}

/// A scene (optionally with lights), a tracer and a media function over its
/// thread data; rays run along +x from the origin.
struct MediaRig
{
    tracetest::TestScene scene;
    std::unique_ptr<lighttest::LightTracer> tracer;
    std::unique_ptr<OpenMediaFunction> media;
    qel::RayTreeState ticket{5, 1.0 / 255.0};

    /// Builds the tracer once the scene's lights are in place.
    void Start(qel::QualityFlags flags = 0x7FC)
    {
        tracer.reset(new lighttest::LightTracer(scene.data, flags));
        media.reset(new OpenMediaFunction(&tracer->thread, &tracer->trace, nullptr));
    }

    qel::Ray RayAlongX(bool shadowTest = false)
    {
        qel::Ray ray(&ticket, Vector3d(0.0, 0.0, 0.0), Vector3d(1.0, 0.0, 0.0), qel::Ray::PrimaryRay);
        if (shadowTest)
            ray.SetKind(qel::Ray::OtherRay, true, false, false, false);
        return ray;
    }

    /// The colour and transparency after the media over [0, depth].
    void Apply(const std::vector<qel::Media>& list, double depth, RGBColour& colour, float& transparency,
               bool shadowTest = false)
    {
        const qel::Ray ray = RayAlongX(shadowTest);
        const qel::Intersection isect(depth, ray.Evaluate(depth), nullptr);
        media->AddMediaOfList(list, ray, isect, colour, transparency);
    }

    std::uint64_t Samples() const { return tracer->thread.Stats()[qel::StatMediaSamples].value(); }
    std::uint64_t Intervals() const { return tracer->thread.Stats()[qel::StatMediaIntervals].value(); }
};

TEST(MediaFunction, UniformAbsorptionTransmitsExpOfOpticalDepth)
{
    MediaRig rig;
    rig.Start();
    const RGBColour sigma(0.5f, 1.0f, 2.0f);
    const double d = 3.0;
    RGBColour colour(1.0f, 0.5f, 0.25f);
    float transparency = 0.8f;
    rig.Apply({MakeMedium(sigma, RGBColour(), RGBColour())}, d, colour, transparency);

    RGBColour tr;
    for (int k = 0; k < 3; ++k)
        tr[k] = float(std::exp(-double(sigma[k]) * d));
    EXPECT_NEAR(colour[0], 1.0f * tr[0], 1e-5f);
    EXPECT_NEAR(colour[1], 0.5f * tr[1], 1e-5f);
    EXPECT_NEAR(colour[2], 0.25f * tr[2], 1e-6f);
    EXPECT_NEAR(transparency, 0.8f * (0.297f * tr[0] + 0.589f * tr[1] + 0.114f * tr[2]), 1e-5f);
}

TEST(MediaFunction, EmissionOnlyAddsLightAndKeepsTransparency)
{
    MediaRig rig;
    rig.Start();
    RGBColour colour(0.2f, 0.3f, 0.4f);
    float transparency = 0.6f;
    rig.Apply({MakeMedium(RGBColour(), RGBColour(0.1f, 0.2f, 0.3f), RGBColour())}, 2.5, colour, transparency);
    lighttest::ExpectColour(colour, RGBColour(0.2f + 0.25f, 0.3f + 0.5f, 0.4f + 0.75f), "emission");
    EXPECT_FLOAT_EQ(transparency, 0.6f);
}

TEST(MediaFunction, TwoMediaAddTheirOpticalDepths)
{
    MediaRig rig;
    rig.Start();
    RGBColour colour(1.0f);
    float transparency = 1.0f;
    rig.Apply(
        {MakeMedium(RGBColour(0.3f), RGBColour(), RGBColour()), MakeMedium(RGBColour(0.2f), RGBColour(), RGBColour())},
        2.0, colour, transparency);
    EXPECT_NEAR(colour[0], std::exp(-1.0), 1e-5);
    EXPECT_NEAR(transparency, std::exp(-1.0), 1e-5);
}

// A point light reaches the whole segment; without extinction (scattering
// extinction 0) and without fading, every point scatters sc x light, so the
// ray gains exactly sc x light x depth in an isotropic medium.
TEST(MediaFunction, PointLightScattersIntoTheRay)
{
    MediaRig rig;
    lighttest::AddLight(rig.scene, Vector3d(5.0, 3.0, 0.0), RGBColour(2.0f));
    rig.Start();
    qel::Media medium = MakeMedium(RGBColour(), RGBColour(), RGBColour(0.1f, 0.2f, 0.05f), 1, 10, 2, 2);
    medium.sc_ext = 0.0;
    medium.PostProcess();
    RGBColour colour(0.0f);
    float transparency = 1.0f;
    rig.Apply({medium}, 4.0, colour, transparency);
    lighttest::ExpectColour(colour, RGBColour(0.8f, 1.6f, 0.4f), "scattered light", 1e-4f);
    EXPECT_FLOAT_EQ(transparency, 1.0f);

    // A Henyey-Greenstein medium of eccentricity 0 scatters like that too.
    medium.Type = 5;
    medium.Eccentricity = 0.0;
    colour = RGBColour(0.0f);
    rig.Apply({medium}, 4.0, colour, transparency);
    lighttest::ExpectColour(colour, RGBColour(0.8f, 1.6f, 0.4f), "Henyey-Greenstein g = 0", 1e-4f);
}

TEST(MediaFunction, LightWithoutMediaInteractionAddsNothing)
{
    MediaRig rig;
    lighttest::AddLight(rig.scene, Vector3d(5.0, 3.0, 0.0), RGBColour(1.0f),
                        [](qel::LightSource& light) { light.MediaInteraction = false; });
    rig.Start();
    RGBColour colour(0.0f);
    float transparency = 1.0f;
    rig.Apply({MakeMedium(RGBColour(), RGBColour(), RGBColour(0.5f))}, 4.0, colour, transparency);
    lighttest::ExpectColour(colour, RGBColour(0.0f), "no media interaction");
}

// Emission inside an absorbing medium: L = e / s (1 - exp(-s d)). Every
// sampling method approaches it on such a smooth medium.
TEST(MediaFunction, SamplingMethodsAgreeOnSmoothMedium)
{
    const float e = 0.5f, s = 0.8f;
    const double d = 3.0;
    const double expected = e / s * (1.0 - std::exp(-s * d));
    for (int method = 1; method <= 3; ++method)
    {
        MediaRig rig;
        rig.Start();
        // A white density pigment makes the medium count as varying, so the
        // segment is cut into its 10 intervals.
        qel::Media medium = WithWhiteDensity(MakeMedium(RGBColour(s), RGBColour(e), RGBColour(), method, 10, 10, 10));
        medium.Jitter = 0.5;
        RGBColour colour(0.0f);
        float transparency = 1.0f;
        rig.Apply({medium}, d, colour, transparency);
        EXPECT_NEAR(colour[0], expected, 0.02 * expected) << "method " << method;
        EXPECT_NEAR(transparency, std::exp(-s * d), 1e-4) << "method " << method;
    }
}

TEST(MediaFunction, LitIntervalsFollowThePointLightAndTheSpotlightCone)
{
    MediaRig rig;
    // A spotlight 10 above the ray's line at x = 10 pointing down, outer
    // half-angle 30 degrees: its cone meets the line at 10 -+ 10 tan 30.
    lighttest::AddLight(rig.scene, Vector3d(10.0, 10.0, 0.0), RGBColour(1.0f),
                        [](qel::LightSource& light)
                        {
                            light.LightType = qel::SpotLightSource;
                            light.Direction = Vector3d(0.0, -1.0, 0.0);
                            light.Falloff = std::cos(30.0 * M_PI / 180.0);
                        });
    rig.Start();
    const qel::Ray ray = rig.RayAlongX();
    const qel::Intersection isect(20.0, ray.Evaluate(20.0), nullptr);
    qel::LightSourceEntryVector lights;
    qel::LitIntervalVector lit;
    rig.media->ComputeLitIntervals(lights, lit, ray, isect);

    const double half = 10.0 * std::tan(30.0 * M_PI / 180.0);
    ASSERT_EQ(lights.size(), 1u);
    ASSERT_EQ(lit.size(), 3u);
    EXPECT_FALSE(lit[0].lit);
    EXPECT_TRUE(lit[1].lit);
    EXPECT_FALSE(lit[2].lit);
    EXPECT_NEAR(lit[0].s1, 10.0 - half, 1e-9);
    EXPECT_NEAR(lit[1].s0, 10.0 - half, 1e-9);
    EXPECT_NEAR(lit[1].s1, 10.0 + half, 1e-9);
    EXPECT_NEAR(lit[1].ds, 2.0 * half, 1e-9);
    EXPECT_DOUBLE_EQ(lit[2].s1, 20.0);

    // Ratio 0.9 over 10 intervals: the lit stretch gets 8, the unlit ones
    // one each.
    qel::Media sampling = MakeMedium(RGBColour(0.1f), RGBColour(), RGBColour());
    sampling.Ratio = 0.9;
    qel::MediaIntervalVector intervals;
    rig.media->ComputeMediaIntervals(lit, intervals, sampling);
    ASSERT_EQ(intervals.size(), 10u);
    int litCount = 0;
    for (const qel::MediaInterval& interval : intervals)
        litCount += interval.lit ? 1 : 0;
    EXPECT_EQ(litCount, 8);
    EXPECT_FALSE(intervals.front().lit);
    EXPECT_FALSE(intervals.back().lit);
    EXPECT_NEAR(intervals[1].ds, 2.0 * half / 8.0, 1e-9);

    // One interval asked for: one per lit stretch.
    sampling.Intervals = 1;
    intervals.clear();
    rig.media->ComputeMediaIntervals(lit, intervals, sampling);
    EXPECT_EQ(intervals.size(), 3u);

    // A point light as well covers the whole segment with one lit stretch.
    lighttest::AddLight(rig.scene, Vector3d(0.0, 5.0, 0.0));
    rig.Start();
    lights.clear();
    lit.clear();
    rig.media->ComputeLitIntervals(lights, lit, ray, isect);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_TRUE(lit[0].lit);
    EXPECT_DOUBLE_EQ(lit[0].s0, 0.0);
    EXPECT_DOUBLE_EQ(lit[0].s1, 20.0);
}

TEST(MediaFunction, UnlitConstantSegmentIsOneIntervalElseIntervalsParts)
{
    MediaRig rig;
    rig.Start();
    qel::LitIntervalVector lit;
    lit.push_back(qel::LitInterval{false, 0.0, 5.0, 5.0, 0, 0});
    qel::Media constant = MakeMedium(RGBColour(0.1f), RGBColour(), RGBColour(), 1, 7);
    qel::MediaIntervalVector intervals;
    rig.media->ComputeMediaIntervals(lit, intervals, constant);
    EXPECT_EQ(intervals.size(), 1u);

    // Not constant (a density pigment): Intervals parts.
    const qel::Media varying = WithWhiteDensity(constant);
    intervals.clear();
    rig.media->ComputeMediaIntervals(lit, intervals, varying);
    ASSERT_EQ(intervals.size(), 7u);
    EXPECT_DOUBLE_EQ(intervals.back().s1, 5.0);
}

TEST(MediaFunction, VarianceTestStopsBetweenMinAndMaxSamples)
{
    struct Row
    {
        const char* what;
        RGBColour absorption, emission;
        double variance;
        std::uint64_t perInterval;
    };
    const Row rows[] = {
        // Constant light in every sample: no variance, the minimum suffices.
        {"constant emission", RGBColour(), RGBColour(0.5f), 1.0 / 128.0, 10},
        // Light that varies along the interval under a threshold no
        // variance meets: the maximum.
        {"unreachable threshold", RGBColour(3.0f), RGBColour(1.0f), 1e-30, 100},
    };
    for (const Row& row : rows)
    {
        MediaRig rig;
        rig.Start();
        qel::Media medium;
        medium.Absorption = row.absorption;
        medium.Emission = row.emission;
        medium.Intervals = 4;
        medium.Min_Samples = 10;
        medium.Max_Samples = 100;
        medium.Variance = row.variance;
        medium.PostProcess();
        RGBColour colour(0.0f);
        float transparency = 1.0f;
        rig.Apply({medium}, 2.0, colour, transparency);
        // A constant medium on an unlit segment is one interval.
        EXPECT_EQ(rig.Intervals(), 1u) << row.what;
        EXPECT_EQ(rig.Samples(), row.perInterval) << row.what;
    }
}

TEST(MediaFunction, AdaptiveSamplerUsesHalfTheMinimumSubintervals)
{
    MediaRig rig;
    rig.Start();
    qel::Media medium = MakeMedium(RGBColour(0.2f), RGBColour(0.4f), RGBColour(), 3, 1, 10, 10);
    medium.AA_Level = 1; // no refinement: two samples per sub-interval plus the first
    RGBColour colour(0.0f);
    float transparency = 1.0f;
    rig.Apply({medium}, 2.0, colour, transparency);
    EXPECT_EQ(rig.Intervals(), 1u);
    EXPECT_EQ(rig.Samples(), 1u + 5u * 2u);
}

TEST(MediaFunction, ShadowRays)
{
    MediaRig rig;
    rig.Start();
    // Nothing absorbs: the shadow ray passes unchanged and takes no sample.
    RGBColour colour(0.7f);
    float transparency = 0.9f;
    rig.Apply({MakeMedium(RGBColour(), RGBColour(1.0f), RGBColour())}, 3.0, colour, transparency, true);
    lighttest::ExpectColour(colour, RGBColour(0.7f), "no extinction");
    EXPECT_FLOAT_EQ(transparency, 0.9f);
    EXPECT_EQ(rig.Samples(), 0u);

    // Constant densities with extinction: one sample per interval, no
    // emission added.
    qel::Media medium = MakeMedium(RGBColour(0.5f), RGBColour(1.0f), RGBColour(), 2, 5, 4, 8);
    const qel::Media withDensity = WithWhiteDensity(medium);
    colour = RGBColour(1.0f);
    transparency = 1.0f;
    rig.Apply({withDensity}, 2.0, colour, transparency, true);
    EXPECT_EQ(rig.Samples(), 5u);
    EXPECT_NEAR(colour[0], std::exp(-1.0), 1e-5);
    EXPECT_NEAR(transparency, std::exp(-1.0), 1e-5);
}

TEST(MediaFunction, InteriorMediaInStackOrder)
{
    MediaRig rig;
    rig.Start();
    qel::Interior first, second;
    first.media.push_back(MakeMedium(RGBColour(0.25f), RGBColour(), RGBColour()));
    second.media.push_back(MakeMedium(RGBColour(0.25f), RGBColour(), RGBColour()));
    qel::Ray ray = rig.RayAlongX();
    qel::RayInteriorVector interiors;
    interiors.push_back(&first);
    interiors.push_back(&second);
    const qel::Intersection isect(2.0, ray.Evaluate(2.0), nullptr);
    RGBColour colour(1.0f);
    float transparency = 1.0f;
    rig.media->AddMediaOfInteriors(interiors, ray, isect, colour, transparency);
    EXPECT_NEAR(colour[0], std::exp(-1.0), 1e-5);

    // An empty interior stack changes nothing.
    colour = RGBColour(1.0f);
    rig.media->AddMediaOfInteriors(qel::RayInteriorVector(), ray, isect, colour, transparency);
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
}

TEST(MediaFunction, FixedCapacityLimitsThrow)
{
    MediaRig rig;
    rig.Start();
    // More sampling intervals than 256.
    RGBColour colour(1.0f);
    float transparency = 1.0f;
    const qel::Media many = WithWhiteDensity(MakeMedium(RGBColour(0.1f), RGBColour(), RGBColour(), 1, 300));
    EXPECT_THROW(rig.Apply({many}, 2.0, colour, transparency), qel_base::Exception);

    // More media than 256.
    const std::vector<qel::Media> crowd(257, MakeMedium(RGBColour(0.1f), RGBColour(), RGBColour()));
    EXPECT_THROW(rig.Apply(crowd, 2.0, colour, transparency), qel_base::Exception);
}

/// A pixel tracer whose media function is the thread's own, as a render
/// task has them.
struct MediaPixelRig
{
    explicit MediaPixelRig(const std::shared_ptr<qel::SceneData>& sceneIn)
        : scene(sceneIn), thread(scene), media(&thread, &pixel, nullptr),
          pixel(scene, &camera, &thread, scene->MaxTraceLevel, scene->AdcBailout, 0x7FC, cooperate, media, radiosity)
    {
        thread.qualityFlags = 0x7FC;
    }

    std::shared_ptr<qel::SceneData> scene;
    qel::Camera camera; // at the origin looking along +z
    pixeltest::NoCooperation cooperate;
    qel::Trace::RadiosityFunctor radiosity;
    qel::TraceThreadData thread;
    qel::MediaFunction media;
    qel::TracePixel pixel;
};

// Through the tracer: the atmosphere dims the white sphere 4 units away.
TEST(MediaFunction, TracerAppliesAtmosphereMedia)
{
    const float sigma = 0.25f;
    const std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    scene->BoundingMethod = 0;
    scene->Objects.push_back(pixeltest::MakeSphere(
        Vector3d(0, 0, 5), 1.0,
        pixeltest::PlainTexture(qel_base::TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f), RGBColour(1.0f))));
    scene->NumberOfFiniteObjects = 1;
    scene->AtmosphereMedia.push_back(MakeMedium(RGBColour(sigma), RGBColour(), RGBColour()));
    MediaPixelRig rig(scene);
    qel_base::RGBTColour colour;
    rig.pixel(0.0, 0.0, 1.0, 1.0, colour);
    EXPECT_NEAR(colour.red(), std::exp(-sigma * 4.0), 1e-4);
}

} // namespace
