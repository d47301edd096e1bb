// Reflection and refraction: the mirror direction and its correction below
// the real surface, the opaque background of reflected rays, the relative
// indices entering, leaving and crossing nested interiors, rays passed on
// unbent, total internal reflection, the split into wavelength bands, and
// whole traces through a mirror and a glass sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/material/interior.h"
#include "core/material/texture.h"
#include "core/math/spectralcolour.h"
#include "core/render/trace_test_util.h"
#include "core/support/statistics.h"

using qel::Interior;
using qel::Ray;
using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;
using tracetest::TestScene;

namespace
{

/// What one ray handed to TraceOneRay looked like.
struct Recorded
{
    Vector3d origin, direction;
    // The flags are taken while the call is running. alphaBackground belongs to the ticket rather
    // than the ray, and the reflection code puts it back afterwards, so a later look would miss
    // its value.
    bool reflection, refraction, spectral, hollow, continued, alphaBackground;
    qel::SpectralBand band;
    // The interiors the ray is inside, in the ray's own order. The pointers are not owned and are
    // compared by identity, so the test must keep its media alive.
    std::vector<const Interior*> interiors;
};

/// A tracer whose secondary rays are recorded instead of traced; each one
/// adds `answer` and sets `answerTransparency`.
class RecordingTrace : public qel::Trace
{
public:
    using Trace::ComputeReflection;
    using Trace::ComputeRefraction;
    using Trace::Trace;

    // Ends the recursion at the first secondary ray, so the computation under test is seen alone.
    // The colour is added to what the caller passed in, while the transparency is overwritten; the
    // tests choose their starting values with that difference in mind.
    double TraceOneRay(const Ray& ray, RGBColour& colour, float& transparency, float, bool continued, double) override
    {
        Recorded r{ray.Origin,
                   ray.Direction,
                   ray.IsReflectionRay(),
                   ray.IsRefractionRay(),
                   ray.IsSpectralRay(),
                   ray.IsHollowRay(),
                   continued,
                   ray.GetTicket()->alphaBackground,
                   ray.GetBand(),
                   {}};
        for (const Interior* interior : ray.Interiors())
            r.interiors.push_back(interior);
        rays.push_back(r);
        colour += answer;
        transparency = answerTransparency;
        return 1.0;
    }

    // Kept in the order of the calls; the dispersion test relies on this to match ray i with band
    // i.
    std::vector<Recorded> rays;
    RGBColour answer = RGBColour(1.0f);
    // Zero stands for an opaque answer. Tests that follow the transparency back to the caller set
    // another value first.
    float answerTransparency = 0.0f;
};

// Pairs the recording trace with the thread data it needs, reached as recorder.trace and
// recorder.thread.
typedef tracetest::BasicTracer<RecordingTrace> Recorder;

/// An interior of the index, dispersion and sample count.
std::shared_ptr<Interior> Medium(float ior, float dispersion = 1.0f, int samples = 7)
{
    std::shared_ptr<Interior> interior = std::make_shared<Interior>();
    interior->IOR = ior;
    interior->Dispersion = dispersion;
    interior->Disp_Samples = samples;
    return interior;
}

/// A scene of atmosphere index and dispersion 1, as every parsed frame has.
std::shared_ptr<qel::SceneData> Atmosphere()
{
    // The local TestScene ends here, but the returned shared pointer keeps its scene data alive
    // for the recorder.
    TestScene scene;
    scene.data->AtmosphereIOR = 1.0;
    // SceneData itself starts with a dispersion of 0, which would not do as a divisor when
    // dispersions are compared across a surface, so it is set here.
    scene.data->AtmosphereDispersion = 1.0;
    return scene.data;
}

// Reads the counter from the recorder's own thread. The tests build a new recorder for each case,
// so a count covers that case alone.
std::uint64_t Count(Recorder& recorder, qel::IntStatsIndex counter)
{
    return recorder.thread.Stats()[counter].value();
}

// Compares component by component with an absolute tolerance. The tight default suits directions
// computed in double precision; results that depend on float indices need a wider one.
void ExpectVector(const Vector3d& actual, const Vector3d& expected, const char* what, double tolerance = 1e-12)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << ", component " << k;
}

const qel::Finish_Struct kFinish;
const Vector3d kUp(0.0, 1.0, 0.0);
const Vector3d kDown(0.0, -1.0, 0.0);
// The surface point passed to the direct calls, and also the origin expected of the reflected
// rays.
const Vector3d kHit(0.0, 0.0, 0.0);

} // namespace

// Calls ComputeReflection directly with a layer normal that may differ from the real surface
// normal kUp. The three cases take the three outcomes: the plain mirror direction, the mirror
// about the raw normal, and the direction turned back above the surface.
TEST(Reflection, MirrorsAboutTheLayerNormalAndStaysAboveTheSurface)
{
    struct Case
    {
        const char* what;
        // In the last case the plain mirror direction is about (-0.8275, -0.5614, 0). It lies
        // above the layer's plane but below the real surface, so the expected vector has the same
        // x with y turned to +0.5614. In the second case it is about (0.748, -0.664, 0), below
        // both planes, and is given up altogether.
        Vector3d direction, layerNormal, expected;
    } cases[] = {
        {"flat", Vector3d(0.6, -0.8, 0.0), kUp, Vector3d(0.6, 0.8, 0.0)},
        // The bumped mirror ray points below both planes: mirror about the
        // raw normal instead.
        {"below both", Vector3d(0.98, -0.2, 0.0).Normalized(), Vector3d(0.5, 1.0, 0.0).Normalized(),
         Vector3d(0.98, 0.2, 0.0).Normalized()},
        // Below the real surface only: turned back across it.
        {"below the surface", Vector3d(0.98, -0.2, 0.0).Normalized(), Vector3d(-1.0, -0.2, 0.0).Normalized(),
         Vector3d(-0.8275268188757596, 0.5614261875272348, 0.0)},
    };
    for (const Case& c : cases)
    {
        Recorder recorder(Atmosphere());
        // The alpha background starts switched on, so that both the change during the reflected
        // ray and the return to the old value can be seen.
        qel::RayTreeState ticket(5, 1.0 / 255.0, true);
        // Starts as a refraction ray to show that reflecting adds a ray type without dropping the
        // earlier one.
        Ray ray(&ticket, Vector3d(0.0, 1.0, 0.0), c.direction, Ray::RefractionRay);
        RGBColour colour;
        recorder.trace.ComputeReflection(&kFinish, kHit, ray, c.layerNormal, kUp, colour, 1.0f);

        // An assertion rather than an expectation, because the next line reads the first element.
        ASSERT_EQ(recorder.trace.rays.size(), 1u) << c.what;
        const Recorded& r = recorder.trace.rays[0];
        ExpectVector(r.direction, c.expected, c.what);
        ExpectVector(r.origin, kHit, c.what);
        EXPECT_TRUE(r.reflection) << c.what;
        EXPECT_TRUE(r.refraction) << c.what << ": the path keeps its refraction";
        EXPECT_FALSE(r.alphaBackground) << c.what << ": a reflected background is opaque";
        EXPECT_FALSE(r.continued) << c.what;
        EXPECT_TRUE(ticket.alphaBackground) << c.what << ": restored afterwards";
        EXPECT_EQ(colour, RGBColour(1.0f)) << c.what;
        EXPECT_EQ(Count(recorder, qel::StatReflectedRays), 1u) << c.what;
    }
}

// The normal and the direction are the same in each case, so whether the ray enters or leaves
// follows from its list of interiors: a surface whose interior is already listed is being left,
// otherwise it is being entered.
TEST(Refraction, RelativeIndexEnteringLeavingAndCrossingInteriors)
{
    const std::shared_ptr<Interior> glass = Medium(1.5f), water = Medium(1.33f);
    // The largest ratio is 1.5, which gives a tangential part of 0.45, well below the limit of 1
    // where total reflection would begin.
    const double sine = 0.3; // small enough for every ratio below
    const Vector3d down(sine, -std::sqrt(1.0 - sine * sine), 0.0);

    struct Case
    {
        const char* what;
        std::vector<Interior*> before;
        Interior* surface;
        // The index on the ray's side over the index beyond. From water into glass it is 1.33 /
        // 1.5, about 0.887, so the tangential part shrinks from 0.3 to about 0.266.
        double ratio;
        std::vector<const Interior*> after;
    } cases[] = {
        {"entering from the air", {}, glass.get(), 1.0 / 1.5, {glass.get()}},
        {"leaving into the air", {glass.get()}, glass.get(), 1.5, {}},
        {"entering glass inside water", {water.get()}, glass.get(), 1.33 / 1.5, {water.get(), glass.get()}},
        {"leaving glass into water", {water.get(), glass.get()}, glass.get(), 1.5 / 1.33, {water.get()}},
    };
    for (const Case& c : cases)
    {
        Recorder recorder(Atmosphere());
        qel::RayTreeState ticket(5, 1.0 / 255.0);
        Ray ray(&ticket, Vector3d(0.0, 1.0, 0.0), down, Ray::PrimaryRay);
        // Pushed from the outermost to the innermost, so the last one is the medium the ray is
        // travelling in.
        ray.PushInteriors(c.before.begin(), c.before.end());
        RGBColour colour;
        // A value no ray could return, so the 0 expected below must have been written by the call.
        float transparency = -1.0f;
        const bool reflected =
            recorder.trace.ComputeRefraction(&kFinish, c.surface, kHit, ray, kUp, kUp, colour, transparency, 1.0f);
        EXPECT_FALSE(reflected) << c.what;

        ASSERT_EQ(recorder.trace.rays.size(), 1u) << c.what;
        const Recorded& r = recorder.trace.rays[0];
        // Snell's law: the tangential part scales by the ratio, the ray stays
        // a unit vector and goes on through the surface.
        EXPECT_NEAR(r.direction[0], c.ratio * sine, 1e-6) << c.what;
        // Held more tightly than the tangential part, whose expected value uses double indices
        // while Medium takes floats: 1.33 has no exact float.
        EXPECT_NEAR(r.direction.length(), 1.0, 1e-12) << c.what;
        EXPECT_LT(r.direction[1], 0.0) << c.what;
        EXPECT_TRUE(r.refraction) << c.what;
        EXPECT_FALSE(r.continued) << c.what;
        EXPECT_FALSE(r.spectral) << c.what;
        // Entering appends the surface's interior and leaving removes it, with the order of the
        // others kept.
        EXPECT_EQ(r.interiors, c.after) << c.what;
        EXPECT_EQ(colour, RGBColour(1.0f)) << c.what;
        EXPECT_EQ(transparency, 0.0f) << c.what;
        EXPECT_EQ(Count(recorder, qel::StatRefractedRays), 1u) << c.what;
    }
}

// When the indices on both sides agree there is nothing to bend, and the ray goes on as a
// continuation counted as transmitted instead of refracted.
TEST(Refraction, SameMediumOnBothSidesPassesTheRayOnUnbent)
{
    const std::shared_ptr<Interior> glass = Medium(1.5f), air = Medium(1.0f), inner = Medium(1.2f);

    struct Case
    {
        const char* what;
        std::vector<Interior*> before;
        Interior* surface;
        // In the second case the ray travels in the inner medium of index 1.2 before and after the
        // glass ends, so the ratio is 1 although glass has an index of 1.5.
        std::vector<const Interior*> after;
    } cases[] = {
        {"an interior like the atmosphere", {}, air.get(), {air.get()}},
        // Leaving an interior that another one overlaps: the inner one still
        // holds the ray.
        {"leaving from below the top", {glass.get(), inner.get()}, glass.get(), {inner.get()}},
    };
    for (const Case& c : cases)
    {
        Recorder recorder(Atmosphere());
        // Neither 0 nor the starting value of 5, so the check shows that the secondary ray's
        // transparency reaches the caller.
        recorder.trace.answerTransparency = 0.25f;
        qel::RayTreeState ticket(5, 1.0 / 255.0);
        const Vector3d direction = Vector3d(0.3, -1.0, 0.2).Normalized();
        Ray ray(&ticket, Vector3d(0.0, 1.0, 0.0), direction, Ray::PrimaryRay);
        ray.PushInteriors(c.before.begin(), c.before.end());
        // Starts away from black on purpose: adding the answer would give 6, while writing it
        // gives 1.
        RGBColour colour(5.0f);
        float transparency = 5.0f;
        EXPECT_FALSE(
            recorder.trace.ComputeRefraction(&kFinish, c.surface, kHit, ray, kUp, kUp, colour, transparency, 1.0f));

        ASSERT_EQ(recorder.trace.rays.size(), 1u) << c.what;
        const Recorded& r = recorder.trace.rays[0];
        ExpectVector(r.direction, direction, c.what);
        EXPECT_TRUE(r.continued) << c.what << ": no trace level used up";
        EXPECT_EQ(r.interiors, c.after) << c.what;
        EXPECT_EQ(colour, RGBColour(1.0f)) << c.what << ": written, not added";
        EXPECT_EQ(transparency, 0.25f) << c.what;
        EXPECT_EQ(Count(recorder, qel::StatTransmittedRays), 1u) << c.what;
        EXPECT_EQ(Count(recorder, qel::StatRefractedRays), 0u) << c.what;
    }
}

// Past the critical angle no refracted direction exists. ComputeRefraction then returns true,
// sends a mirrored ray and leaves the transparency to the caller.
TEST(Refraction, TotalInternalReflectionMirrorsTheRayInside)
{
    // From inside glass at a cosine of 0.5: t^2 = (0.25 - 1) x 2.25 + 1 < 0.
    const std::shared_ptr<Interior> glass = Medium(1.5f);
    Recorder recorder(Atmosphere());
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    // A unit vector going up and out of the glass. Its sine of about 0.866 times 1.5 is about 1.3,
    // more than a refracted ray can have.
    const Vector3d direction(std::sqrt(0.75), 0.5, 0.0);
    Ray ray(&ticket, Vector3d(0.0, -1.0, 0.0), direction, Ray::PrimaryRay);
    // Without this the surface would count as being entered, the ratio would be 1 / 1.5 and the
    // ray would refract.
    ray.PushInterior(glass.get());
    RGBColour colour;
    float transparency = 0.75f;
    // The normal faces the ray, into the glass.
    EXPECT_TRUE(
        recorder.trace.ComputeRefraction(&kFinish, glass.get(), kHit, ray, kDown, kDown, colour, transparency, 1.0f));

    ASSERT_EQ(recorder.trace.rays.size(), 1u);
    const Recorded& r = recorder.trace.rays[0];
    ExpectVector(r.direction, Vector3d(std::sqrt(0.75), -0.5, 0.0), "mirrored");
    EXPECT_TRUE(r.reflection);
    EXPECT_EQ(r.interiors, std::vector<const Interior*>{glass.get()}) << "still inside";
    EXPECT_EQ(colour, RGBColour(1.0f));
    EXPECT_EQ(transparency, 0.75f) << "untouched";
    EXPECT_EQ(Count(recorder, qel::StatInternalReflectedRays), 1u);
    // The one ray is counted twice, as internally reflected and as reflected.
    EXPECT_EQ(Count(recorder, qel::StatReflectedRays), 1u);
    EXPECT_EQ(Count(recorder, qel::StatRefractedRays), 0u);
}

// With a dispersion other than 1 a ray without a band is split into Disp_Samples rays, each bent
// by its own index, and their tinted colours are put together again.
TEST(Refraction, DispersionSplitsTheRayIntoBandsAcrossTheSpectrum)
{
    const std::shared_ptr<Interior> glass = Medium(1.5f, 1.1f, 7);
    const Vector3d direction = Vector3d(0.5, -1.0, 0.0).Normalized();

    Recorder split(Atmosphere());
    split.trace.answerTransparency = 0.5f;
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    const Ray ray(&ticket, Vector3d(0.0, 1.0, 0.0), direction, Ray::PrimaryRay);
    RGBColour colour;
    float transparency = 0.0f;
    EXPECT_FALSE(split.trace.ComputeRefraction(&kFinish, glass.get(), kHit, ray, kUp, kUp, colour, transparency, 1.0f));

    ASSERT_EQ(split.trace.rays.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
    {
        const Recorded& r = split.trace.rays[i];
        EXPECT_TRUE(r.spectral);
        // Seven bands of 50 nm cover 380 to 730 nm, so the centres run from 405 to 705.
        EXPECT_FLOAT_EQ(r.band.centre, 405.0f + 50.0f * float(i)) << i;
        EXPECT_FLOAT_EQ(r.band.width, 50.0f) << i;
        EXPECT_NEAR(r.direction.length(), 1.0, 1e-12) << i;
        // Glass holds shorter wavelengths to a higher index: they bend more
        // towards the normal.
        if (i > 0)
        {
            EXPECT_GT(r.direction[0], split.trace.rays[i - 1].direction[0]) << i;
        }
    }
    // White light comes back as the whole spectrum's colour; the band
    // transparencies are averaged.
    const RGBColour spectrum = qel::Wavelength_Band_Colour(730.0) - qel::Wavelength_Band_Colour(380.0);
    // The sum must match the colour between the outer edges, 405 - 25 = 380 and 705 + 25 = 730, so
    // no part of the range is lost or counted twice.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(colour[k], spectrum[k], 1e-5) << k;
    // Seven answers of 0.5 average to 0.5, where a plain sum would give 3.5.
    EXPECT_NEAR(transparency, 0.5f, 1e-7);

    // A ray that already carries a band is bent for it alone.
    Recorder banded(Atmosphere());
    // A copy, so that the band set next does not touch the ray used for the split.
    Ray spectral(ray);
    spectral.SetBand(qel::SpectralBand(455.0f, 50.0f));
    EXPECT_FALSE(
        banded.trace.ComputeRefraction(&kFinish, glass.get(), kHit, spectral, kUp, kUp, colour, transparency, 1.0f));
    ASSERT_EQ(banded.trace.rays.size(), 1u);
    EXPECT_FLOAT_EQ(banded.trace.rays[0].band.centre, 455.0f);
    // 455 nm is the centre of the second band above, so both ways of reaching that wavelength must
    // bend the ray alike.
    ExpectVector(banded.trace.rays[0].direction, split.trace.rays[1].direction, "the 455 nm band");
    // The colour still holds the spectrum from the split, so a result of exactly 1 also shows that
    // it was overwritten.
    EXPECT_EQ(colour, RGBColour(1.0f)) << "not tinted again";
}

TEST(Refraction, ADispersionThatIsNotPositiveBendsOneRayAsNoDispersion)
{
    // A dispersion of 0 would make the ratio infinite and a negative one
    // would make the band indices NaN: both refract as plain glass does, as
    // photons through such glass do.
    const Vector3d direction = Vector3d(0.5, -1.0, 0.0).Normalized();
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    const Ray ray(&ticket, Vector3d(0.0, 1.0, 0.0), direction, Ray::PrimaryRay);

    // The reference: the same index with Medium's default dispersion of 1, which means none.
    Recorder plain(Atmosphere());
    const std::shared_ptr<Interior> clear = Medium(1.5f);
    RGBColour colour;
    float transparency = 0.0f;
    plain.trace.ComputeRefraction(&kFinish, clear.get(), kHit, ray, kUp, kUp, colour, transparency, 1.0f);
    ASSERT_EQ(plain.trace.rays.size(), 1u);

    for (const float dispersion : {0.0f, -1.1f})
    {
        const std::shared_ptr<Interior> glass = Medium(1.5f, dispersion, 7);
        Recorder recorder(Atmosphere());
        // Both outputs are shared with the reference call, so they are cleared before each run.
        colour = RGBColour();
        transparency = 0.0f;
        recorder.trace.ComputeRefraction(&kFinish, glass.get(), kHit, ray, kUp, kUp, colour, transparency, 1.0f);
        ASSERT_EQ(recorder.trace.rays.size(), 1u) << dispersion;
        // The glass still asks for 7 samples, but the sample count alone must not cause a split.
        EXPECT_FALSE(recorder.trace.rays[0].spectral) << dispersion;
        ExpectVector(recorder.trace.rays[0].direction, plain.trace.rays[0].direction, "bent as without dispersion");
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isfinite(colour[k])) << dispersion;
    }
}

// ---- Whole traces

namespace
{

/// An opaque black layer that reflects everything.
qel::Texture_Struct* Mirror()
{
    qel::Texture_Struct* texture = tracetest::PlainTexture(TransColour(0.0f), 0.0f);
    texture->Finish->Reflection_Max = RGBColour(1.0f);
    // With both bounds at 1 the reflection does not vary with the viewing angle.
    texture->Finish->Reflection_Min = RGBColour(1.0f);
    return texture;
}

} // namespace

TEST(Reflection, MirrorShowsWhatLiesInTheMirrorDirection)
{
    TestScene scene;
    scene.AddPlane(kUp, 0.0, Mirror());
    // The camera ray meets the floor at (0, 0, 1) and is mirrored towards
    // the sphere's centre.
    scene.AddSphere(Vector3d(0.0, 2.0, 3.0), 0.5, tracetest::PlainTexture(TransColour(1.0f, 0.0f, 0.0f, 0.0f, 0.0f)));
    tracetest::Tracer tracer(scene.data);
    // The direction need not have unit length. From (0, 0, 1) the mirrored ray runs along (0, 1,
    // 1) and reaches (0, 2, 3), the centre of the red sphere.
    const tracetest::Traced traced = tracer.Shoot(Vector3d(0.0, 1.0, 0.0), Vector3d(0.0, -1.0, 1.0));
    EXPECT_NEAR(traced.colour.red(), 1.0f, 1e-6);
    EXPECT_NEAR(traced.colour.green(), 0.0f, 1e-6);
    EXPECT_EQ(tracer.thread.Stats()[qel::StatReflectedRays].value(), 1u);

    // Without the reflection quality the floor is black.
    tracetest::Tracer plain(scene.data, 0x7FC & ~qel::kQualityReflection);
    EXPECT_EQ(plain.Shoot(Vector3d(0.0, 1.0, 0.0), Vector3d(0.0, -1.0, 1.0)).colour, RGBColour(0.0f));
}

// A ray along the axis meets both surfaces head on and is not bent whatever the index. The picture
// is therefore the same for both cases, and the counter tells which path was taken.
TEST(Refraction, ClearSphereShowsTheBackgroundAlongItsAxis)
{
    struct Case
    {
        float ior;
        qel::IntStatsIndex counter;
    } cases[] = {{1.5f, qel::StatRefractedRays}, {1.0f, qel::StatTransmittedRays}};
    for (const Case& c : cases)
    {
        TestScene scene;
        scene.data->AtmosphereIOR = 1.0;
        scene.data->AtmosphereDispersion = 1.0;
        // An opaque green background, so the final transparency must be 0 even though the sphere
        // lets everything through.
        scene.data->BackgroundColour = TransColour(0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
        qel::Sphere* sphere = scene.AddSphere(Vector3d(0.0, 0.0, 5.0), 1.0,
                                              tracetest::PlainTexture(TransColour(1.0f, 1.0f, 1.0f, 0.0f, 1.0f), 0.0f));
        sphere->MaterialInterior = Medium(c.ior);
        tracetest::Tracer tracer(scene.data);
        const tracetest::Traced traced = tracer.Shoot(Vector3d(0.0, 0.0, 0.0), Vector3d(0.0, 0.0, 1.0));
        EXPECT_NEAR(traced.colour.red(), 0.0f, 1e-6) << c.ior;
        EXPECT_NEAR(traced.colour.green(), 1.0f, 1e-6) << c.ior;
        EXPECT_NEAR(traced.transparency, 0.0f, 1e-6) << c.ior;
        // The depth is that of the first hit, the front of the sphere at 5 - 1 = 4, not of
        // anything seen through it.
        EXPECT_EQ(traced.depth, 4.0) << c.ior;
        EXPECT_EQ(tracer.thread.Stats()[c.counter].value(), 2u) << c.ior << ": in and out";
    }
}
