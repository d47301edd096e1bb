// The atmosphere: copies of the fog, rainbow and sky-sphere records,
// constant and ground fog (against the mean density integrated along the
// segment), fog seen by camera and shadow-test rays, rainbows across their
// band and along their arc, the sky sphere over the background in both
// language models, and the shadow-test ray's passage through interiors.
#include "core/render/atmosphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/material/interior.h"
#include "core/material/pattern.h"
#include "core/material/warp.h"
#include "core/render/trace_test_util.h"

using qel::Fog_Layer;
using qel::Rainbow_Data;
using qel::Ray;
using qel::Sky_Sphere_Data;
using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;
using tracetest::TestScene;

namespace
{

/// Exposes the atmosphere steps of the tracer.
class AtmosphereTrace : public qel::Trace
{
public:
    using Trace::ApplyFog;
    using Trace::ApplyRainbow;
    using Trace::ComputeShadowAtmosphere;
    using Trace::Trace;
};

// Shoot sends a whole ray through the scene, while the trace member gives the tests direct access
// to the single steps exposed above.
typedef tracetest::BasicTracer<AtmosphereTrace> Tracer;

/// One coordinate of the point as pattern value.
class AxisPattern final : public qel::ContinuousPattern
{
public:
    explicit AxisPattern(int axis) : mAxis(axis) { waveFrequency = 0.0f; }
    qel::PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& p, const qel::Intersection*, const Ray*, qel::TraceThreadData*) const override
    {
        // Returns the coordinate as it is, without clamping, and ignores the other arguments. A
        // ramp therefore has its end colours at coordinates 0 and 1.
        return p[mAxis];
    }

private:
    // Index of the coordinate, 0 for x, 1 for y and 2 for z; it is not checked.
    int mAxis;
};

/// A pigment running from `low` at 0 to `high` at 1 along the axis.
qel::Pigment_Struct* Ramp(int axis, const TransColour& low, const TransColour& high)
{
    // The pigment is returned as a raw pointer that the caller has to take over. The tests here
    // hand it straight to an owning record.
    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    pigment->Type = qel::GENERIC_PATTERN;
    pigment->pattern = std::make_shared<AxisPattern>(axis);
    std::shared_ptr<qel::ColourBlendMap> map = qel::Create_Colour_Blend_Map();
    // Between the two entries the colours are mixed linearly, so coordinate 0.25 gives three
    // quarters of low and one quarter of high.
    map->Set({{0.0f, low}, {1.0f, high}});
    pigment->Blend_Map = map;
    return pigment;
}

void ExpectColour(const RGBColour& actual, const RGBColour& expected, const std::string& what, float tolerance = 1e-6f)
{
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << ", channel " << k;
}

/// A hit of the given depth along a ray (or the far limit of a ray that
/// hits nothing).
qel::Intersection At(double depth)
{
    // Only the depth is filled in. A test that needs an object sets it afterwards.
    qel::Intersection isect;
    isect.Depth = depth;
    return isect;
}

// About 0.368, the share of light that is left after travelling exactly one fog distance.
const double kE = std::exp(-1.0);

} // namespace

// ---- Records

TEST(AtmosphereRecords, CopiesOwnTheirPartsAndKeepTheLink)
{
    // A local object that stands for the rest of a fog list. It is declared first and so outlives
    // the layer that points to it.
    Fog_Layer next;
    Fog_Layer fog;
    fog.Type = 2;
    fog.Distance = 3.0;
    fog.Colour = TransColour(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    fog.Turb = std::make_unique<qel::TurbulenceWarp>();
    fog.Turb->octaves = 3;
    fog.Next = &next;
    std::unique_ptr<Fog_Layer> fogCopy(fog.Copy());
    EXPECT_EQ(fogCopy->Type, 2);
    EXPECT_EQ(fogCopy->Distance, 3.0);
    EXPECT_EQ(fogCopy->Colour, fog.Colour);
    ASSERT_NE(fogCopy->Turb, nullptr);
    // Different addresses with equal contents show that the turbulence was duplicated. The link to
    // the next layer, by contrast, is expected to be the same pointer.
    EXPECT_NE(fogCopy->Turb, fog.Turb);
    EXPECT_EQ(fogCopy->Turb->octaves, 3);
    EXPECT_EQ(fogCopy->Next, &next);
    // Cuts the link so that the copy no longer refers to the local layer when it is released.
    fogCopy->Next = nullptr;

    std::unique_ptr<Rainbow_Data> rainbow(new Rainbow_Data());
    rainbow->Width = 0.5;
    rainbow->Pigment.reset(tracetest::PlainPigment(TransColour(1.0f, 0.5f, 0.0f, 0.0f, 0.0f)));
    std::unique_ptr<Rainbow_Data> rainbowCopy(rainbow->Copy());
    EXPECT_EQ(rainbowCopy->Width, 0.5);
    ASSERT_NE(rainbowCopy->Pigment, nullptr);
    EXPECT_NE(rainbowCopy->Pigment, rainbow->Pigment);
    // The original goes away before the copy's pigment is read, so a copy that merely borrowed the
    // pigment would be caught.
    rainbow.reset();
    EXPECT_EQ(rainbowCopy->Pigment->Colour, TransColour(1.0f, 0.5f, 0.0f, 0.0f, 0.0f));

    // Transformations compose after the sky sphere's own.
    std::unique_ptr<Sky_Sphere_Data> sky(new Sky_Sphere_Data());
    sky->Pigments.emplace_back(tracetest::PlainPigment(TransColour(0.5f)));
    sky->Translate(Vector3d(1.0, 0.0, 0.0));
    sky->Scale(Vector3d(2.0, 2.0, 2.0));
    std::unique_ptr<Sky_Sphere_Data> skyCopy(sky->Copy());
    // As with the rainbow, the source is released first, so pigments and transform must belong to
    // the copy.
    sky.reset();
    ASSERT_EQ(skyCopy->Pigments.size(), 1u);
    EXPECT_EQ(skyCopy->Pigments[0]->Colour, TransColour(0.5f));
    ASSERT_NE(skyCopy->Trans, nullptr);
    Vector3d moved;
    qel::Transform_Point(moved, Vector3d(0.0, 0.0, 0.0), skyCopy->Trans.get());
    // The origin moves to x = 1 and is then scaled to x = 2. Scaling first would have left it at
    // 1.
    EXPECT_NEAR(moved[0], 2.0, 1e-12);
}

// ---- Fog

TEST(Fog, AttenuationMatchesTheMeanDensityAlongTheSegment)
{
    // Ground fog of top 0.5 above the plane y = 0, in steps of Alt, against
    // the mean of its density (1 below the top, 1 / (1 + y^2) above it;
    // without a height scale none above) summed along the segment.
    struct Case
    {
        const char* what;
        Vector3d from, to;
        double alt;
    } cases[] = {
        {"below the top", Vector3d(0, -2, 0), Vector3d(3, -1, 0), 1.0},
        {"rising through it", Vector3d(0, -1, 0), Vector3d(0, 3, 4), 2.0},
        {"sinking through it", Vector3d(1, 4, 0), Vector3d(1, 0, 2), 0.5},
        {"above it", Vector3d(0, 1, 0), Vector3d(0, 4, 3), 1.0},
        {"level above it", Vector3d(0, 1.5, 0), Vector3d(5, 1.5, 0), 1.0},
        {"no height scale, crossing", Vector3d(0, -0.5, 0), Vector3d(0, 1.5, 1), 0.0},
        {"no height scale, above", Vector3d(0, 0.7, 0), Vector3d(2, 0.9, 0), 0.0},
        {"no height scale, below", Vector3d(0, -1, 0), Vector3d(2, 0.5, 0), 0.0},
    };
    for (const Case& c : cases)
    {
        Fog_Layer fog;
        fog.Type = 2;
        fog.Distance = 7.0;
        fog.Offset = 0.5;
        fog.Alt = c.alt;
        // The segment is split into a unit direction and a length, because the fog functions take
        // a ray with a start depth and a distance along it.
        const Vector3d span = c.to - c.from;
        const double length = span.length();
        const Ray ray(nullptr, c.from, span / length);

        // The reference value is a midpoint sum: the + 0.5 below samples the middle of each of the
        // 200000 steps. Where the density jumps at the top of the fog, at most about one step is
        // counted wrongly.
        const int steps = 200000;
        double sum = 0.0;
        for (int i = 0; i < steps; ++i)
        {
            // Height above the top of the fog, not above y = 0. In the rising case the end point y
            // = 3 gives h = 2.5, and with a height scale of 2 the density there is 1 / (1 +
            // 1.5625), about 0.39.
            const double h = c.from[1] + span[1] * (i + 0.5) / steps - fog.Offset;
            // The test for a zero height scale comes before the division that it has to prevent.
            sum += h <= 0.0 ? 1.0 : (c.alt == 0.0 ? 0.0 : 1.0 / (1.0 + (h / c.alt) * (h / c.alt)));
        }
        // For the crossing without a height scale, half of the segment lies in the fog: the mean
        // is 0.5, the length about 2.236, and the result exp(-0.5 * 2.236 / 7), about 0.852.
        const double expected = std::exp(-(sum / steps) * length / fog.Distance);
        const double t = qel::Ground_Fog(ray, 0.0, length, fog, 2);
        EXPECT_NEAR(t, expected, 1e-5) << c.what;
    }

    // The ground fog of the plain example: height scale 1, top at 0; a level
    // ray at height 1 sees half the density, one below sees constant fog.
    Fog_Layer ground;
    // The offset is not set, so these checks rely on a default top of 0. At height 1 the density
    // is 1 / (1 + 1) = 0.5, and ten units at distance 10 give exp(-0.5).
    ground.Type = 2;
    ground.Distance = 10.0;
    ground.Alt = 1.0;
    EXPECT_NEAR(qel::Ground_Fog(Ray(nullptr, Vector3d(0, 1, 0), Vector3d(1, 0, 0)), 0.0, 10.0, ground, 2),
                std::exp(-0.5), 1e-12);
    Fog_Layer constant;
    constant.Distance = 10.0;
    // Compared exactly: completely below its top, ground fog has to give the same number as
    // constant fog, not just a close one.
    EXPECT_EQ(qel::Ground_Fog(Ray(nullptr, Vector3d(0, -1, 0), Vector3d(1, 0, 0)), 0.0, 10.0, ground, 2),
              qel::Constant_Fog(Ray(nullptr, Vector3d(0, -1, 0), Vector3d(1, 0, 0)), 0.0, 10.0, constant, 2));
    EXPECT_NEAR(qel::Constant_Fog(Ray(nullptr, Vector3d(), Vector3d(0, 0, 1)), 0.0, 10.0, constant, 2), kE, 1e-15);
}

TEST(Fog, TurbulenceOnlyThinsTheFog)
{
    // With the lattice noise the turbulence is never negative.
    qel::Initialise_Noise_Tables();
    for (int type : {1, 2})
    {
        // The two bounds in the loop would also hold if turbulence had no effect at all. This flag
        // demands a real difference at least once for each fog type.
        bool thinnedSomewhere = false;
        Fog_Layer fog;
        fog.Type = type;
        fog.Distance = 4.0;
        fog.Alt = 1.0;
        // Identical to the plain layer except for the turbulence, so any difference in the results
        // comes from it.
        Fog_Layer turbulent;
        turbulent.Type = type;
        turbulent.Distance = 4.0;
        turbulent.Alt = 1.0;
        turbulent.Turb = std::make_unique<qel::TurbulenceWarp>();
        turbulent.Turb->turbulence = Vector3d(1.3, 0.7, 2.1);
        for (int i = 0; i < 20; ++i)
        {
            // All rays start half a unit below the top of the ground fog. The first one runs level
            // and the later ones climb more and more steeply, which takes in both the full and the
            // thinning density.
            const Ray ray(nullptr, Vector3d(0.37 * i, -0.5, 0.11 * i), Vector3d(1.0, 0.05 * i, 0.3).Normalized());
            const double plain =
                type == 2 ? qel::Ground_Fog(ray, 0.0, 3.0, fog, 1) : qel::Constant_Fog(ray, 0.0, 3.0, fog, 1);
            const double thinned = type == 2 ? qel::Ground_Fog(ray, 0.0, 3.0, turbulent, 1)
                                             : qel::Constant_Fog(ray, 0.0, 3.0, turbulent, 1);
            EXPECT_GE(thinned, plain) << type << " " << i;
            EXPECT_LE(thinned, 1.0) << type << " " << i;
            // The margin keeps a mere rounding difference from counting as thinning.
            thinnedSomewhere = thinnedSomewhere || thinned > plain + 1e-6;
        }
        EXPECT_TRUE(thinnedSomewhere) << type;
    }
}

TEST(Fog, RaysInHollowSpaceTakeTheFogColour)
{
    const TransColour fogColour(0.2f, 0.4f, 0.6f, 0.0f, 0.0f);
    // At the fog distance the white wall keeps e^-1 = 0.368 of its light and the fog fills the
    // remaining 0.632 with its own colour, so red is 0.368 + 0.632 * 0.2 = 0.494. A ray that hits
    // nothing is long enough for the fog to hide everything but its transmit share: 0.3 * 0.5 +
    // 0.7 * 0.2 = 0.29.
    struct Case
    {
        const char* what;
        int type;
        // A distance of 0 switches the layer off, whereas an alt of 0 only removes the fog above
        // its top.
        double distance, alt;
        // In the filtering case the fog adds 0.632 of its colour and tints the wall's 0.368 with
        // the same colour, so a white wall comes out as exactly the fog colour.
        TransColour colour;
        bool hit;         // the white wall at depth 10, else nothing
        double rayHeight; // over the ground fog's top
        RGBColour expected;
        float transparency;
    } cases[] = {
        {"constant, a wall at the fog distance", 1, 10.0, 0.0, fogColour, true, 0.0,
         RGBColour(float(kE + (1 - kE) * 0.2), float(kE + (1 - kE) * 0.4), float(kE + (1 - kE) * 0.6)), 0.0f},
        {"constant, nothing hit", 1, 10.0, 0.0, fogColour, false, 0.0, RGBColour(0.2f, 0.4f, 0.6f), 0.0f},
        {"transmit 0.3 keeps 0.3 of the background", 1, 10.0, 0.0, TransColour(0.2f, 0.4f, 0.6f, 0.0f, 0.3f), false,
         0.0, RGBColour(0.3f * 0.5f + 0.7f * 0.2f, 0.3f * 0.5f + 0.7f * 0.4f, 0.3f * 0.5f + 0.7f * 0.6f), 0.3f},
        {"filtering fog tints what it lets through", 1, 10.0, 0.0, TransColour(1.0f, 0.5f, 0.0f, 1.0f, 0.0f), true, 0.0,
         RGBColour(1.0f, 0.5f, 0.0f), 0.0f},
        {"ground fog below its top", 2, 10.0, 1.0, fogColour, true, -1.0,
         RGBColour(float(kE + (1 - kE) * 0.2), float(kE + (1 - kE) * 0.4), float(kE + (1 - kE) * 0.6)), 0.0f},
        {"ground fog, level at height 1", 2, 10.0, 1.0, fogColour, true, 1.0,
         RGBColour(float(std::exp(-0.5) + (1 - std::exp(-0.5)) * 0.2),
                   float(std::exp(-0.5) + (1 - std::exp(-0.5)) * 0.4),
                   float(std::exp(-0.5) + (1 - std::exp(-0.5)) * 0.6)),
         0.0f},
        {"ground fog without height scale, above it", 2, 10.0, 0.0, fogColour, true, 1.0, RGBColour(1.0f), 0.0f},
        {"a layer without distance", 1, 0.0, 0.0, fogColour, true, 0.0, RGBColour(1.0f), 0.0f},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        // Legacy background: grey, its transmit the transparency.
        scene.data->BackgroundColour = TransColour(0.5f, 0.5f, 0.5f, 0.0f, c.transparency > 0.0f ? 1.0f : 0.0f);
        if (c.hit)
            scene.AddPlane(Vector3d(0, 0, -1), 10.0,
                           tracetest::PlainTexture(TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f)));
        Fog_Layer* fog = new Fog_Layer();
        fog->Type = c.type;
        fog->Distance = c.distance;
        fog->Alt = c.alt;
        fog->Colour = c.colour;
        scene.data->Fog = fog;
        Tracer tracer(scene.data);
        // The ray runs level, so its height over the fog's top, and with it the density, is the
        // same along the whole way.
        const tracetest::Traced traced = tracer.Shoot(Vector3d(0.0, c.rayHeight, 0.0), Vector3d(0, 0, 1));
        ExpectColour(traced.colour, c.expected, c.what, 1e-6f);
        EXPECT_NEAR(traced.transparency, c.transparency, 1e-6f) << c.what;
    }
}

TEST(Fog, ShadowTestRaysGetNoFogColour)
{
    TestScene scene;
    Fog_Layer* fog = new Fog_Layer();
    fog->Distance = 10.0;
    fog->Colour = TransColour(0.2f, 0.4f, 0.6f, 0.0f, 0.0f);
    // A second layer in the list, twice as thin and filtering, shows that the step walks the whole
    // list and does not stop at the first layer.
    fog->Next = new Fog_Layer();
    fog->Next->Distance = 20.0;
    fog->Next->Colour = TransColour(1.0f, 0.5f, 0.0f, 1.0f, 0.0f);
    scene.data->Fog = fog;
    Tracer tracer(scene.data);

    // The ray keeps a pointer to this state, so the state is declared before the ray and lives
    // longer.
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    Ray shadow(&ticket, Vector3d(), Vector3d(0, 0, 1));
    shadow.SetKind(Ray::OtherRay, true, false, false, false);
    // Blue starts at 0.5 but must end at 0, because the second layer filters with a colour that
    // has no blue.
    RGBColour light(1.0f, 1.0f, 0.5f);
    float transparency = 1.0f;
    tracer.trace.ApplyFog(shadow, At(10.0), light, transparency);
    // Both layers multiply: the first by e^-1, the filtering second one by
    // its colour times e^-0.5.
    const double second = std::exp(-0.5);
    ExpectColour(light, RGBColour(float(kE * second), float(kE * 0.5 * second), 0.0f), "shadow-test ray");
    // The transparency takes the grey value of the second layer's filter colour (1, 0.5, 0), where
    // blue adds nothing: 0.297 + 0.589 * 0.5 = 0.5915. Times e^-1.5 = 0.223 that is about 0.132.
    EXPECT_NEAR(transparency, kE * second * (0.297 + 0.589 * 0.5), 1e-6);
}

// ---- Rainbow

namespace
{

/// A direction at `across` radians from the antisolar direction +z, turned
/// `along` radians from up (+y) towards right (+x).
Vector3d RainbowDirection(double across, double along)
{
    // The result has unit length for any pair of angles. At across = 0 it is +z whatever the value
    // of along.
    return Vector3d(std::sin(across) * std::sin(along), std::sin(across) * std::cos(along), std::cos(across));
}

} // namespace

TEST(Rainbow, ColoursItsBandAndFadesAlongItsArc)
{
    TestScene scene;
    Rainbow_Data* rainbow = new Rainbow_Data();
    // The rainbow's up direction is not set, so the cases rely on its default agreeing with the +y
    // used by RainbowDirection.
    rainbow->Antisolar = Vector3d(0, 0, 1);
    rainbow->Angle = 0.2;
    rainbow->Width = 0.5;
    rainbow->ArcAngle = 1.5;
    // Up to 1.0 radian from the top the band has full strength, and over the next 0.5 it fades to
    // nothing at the arc's end, 1.5. An along of 1.25 is therefore exactly halfway.
    rainbow->FalloffAngle = 1.0;
    rainbow->FalloffWidth = 0.5;
    // The ramp runs along x, the coordinate that carries the position across the band: index 0.25
    // gives 0.75 red and 0.25 blue.
    rainbow->Pigment.reset(Ramp(0, TransColour(1.0f, 0.0f, 0.0f, 0.0f, 0.0f), TransColour(0.0f, 0.0f, 1.0f, 0.0f, 0.0f)));
    scene.data->Rainbow = rainbow;
    Tracer tracer(scene.data);

    struct Case
    {
        const char* what;
        // Position across the band, 0 at its start and 1 at its end. An index within 5e-11 of the
        // end already counts as outside.
        double index, along, depth;
        RGBColour expected;
        float transparency;
    } cases[] = {
        // Against the sky the band's colour replaces what lies behind.
        {"near the start of the band", 0.001, 0.3, 2e10, RGBColour(0.999f, 0.0f, 0.001f), 0.0f},
        {"a quarter across", 0.25, 0.3, 2e10, RGBColour(0.75f, 0.0f, 0.25f), 0.0f},
        {"just past the end", 0.99999999995, 0.3, 2e10, RGBColour(0.5f), 0.5f},
        {"before the start", -0.01, 0.3, 2e10, RGBColour(0.5f), 0.5f},
        // At ordinary depths the fade distance leaves the colour nearly as
        // it was.
        {"a near hit", 0.25, 0.3, 10.0, RGBColour(0.5f), 0.0f},
        // Halfway through the falloff the arc shows half of the band.
        {"in the falloff", 0.25, 1.25, 2e10, RGBColour(0.5f * 0.5f + 0.5f * 0.75f, 0.25f, 0.25f + 0.5f * 0.25f), 0.0f},
        {"beyond the arc", 0.25, 1.6, 2e10, RGBColour(0.5f), 0.5f},
    };
    for (const Case& c : cases)
    {
        qel::RayTreeState ticket(5, 1.0 / 255.0);
        // Turns the index back into an angle from the antisolar direction: 0.25 becomes 0.2 + 0.25
        // * 0.5 = 0.325 radians.
        const double across = rainbow->Angle + c.index * rainbow->Width;
        const Ray ray(&ticket, Vector3d(), RainbowDirection(across, c.along));
        // Starting both values at 0.5 makes an untouched ray easy to tell from a coloured one.
        RGBColour colour(0.5f);
        float transparency = 0.5f;
        tracer.trace.ApplyRainbow(ray, At(c.depth), colour, transparency);
        ExpectColour(colour, c.expected, c.what, 1e-5f);
        // The transparency drops to 0 in the falloff and for the near hit too, although the colour
        // there changes only by half or hardly at all.
        EXPECT_NEAR(transparency, c.transparency, 1e-6f) << c.what;
    }
}

TEST(Rainbow, IndexZeroIsColouredAndDisabledRainbowsAreSkipped)
{
    struct Case
    {
        const char* what;
        // Zero in either field turns the rainbow off, and the step has to return before it uses
        // them.
        double distance, width;
        bool pigment;
        bool coloured;
    } cases[] = {
        {"a working rainbow", 1e7, 1.0, true, true},
        {"no distance", 0.0, 1.0, true, false},
        {"no width", 1e7, 0.0, true, false},
        {"no colour map", 1e7, 1.0, false, false},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        Rainbow_Data* rainbow = new Rainbow_Data();
        rainbow->Antisolar = Vector3d(0, 0, 1);
        rainbow->Distance = c.distance;
        rainbow->Width = c.width;
        if (c.pigment)
            rainbow->Pigment.reset(tracetest::PlainPigment(TransColour(0.0f, 1.0f, 0.0f, 0.0f, 0.0f)));
        scene.data->Rainbow = rainbow;
        Tracer tracer(scene.data);
        // Along the antisolar direction itself: index exactly 0.
        const tracetest::Traced traced = tracer.Shoot(Vector3d(), Vector3d(0, 0, 1));
        // A skipped rainbow leaves the black background of the test scene.
        EXPECT_EQ(traced.colour, c.coloured ? RGBColour(0.0f, 1.0f, 0.0f) : RGBColour(0.0f)) << c.what;
    }
}

// ---- Sky sphere and background

TEST(SkySphere, LayersOverTheBackgroundInBothModels)
{
    // The last two numbers of a colour are filter and transmit: a filter tints what passes through
    // with the layer's colour, and transmit lets it pass unchanged.
    const TransColour transparentBlack(0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const TransColour grey(0.1f, 0.2f, 0.3f, 0.0f, 0.0f);
    const TransColour opaque(0.2f, 0.4f, 0.6f, 0.0f, 0.0f);
    const TransColour clear(0.2f, 0.4f, 0.6f, 0.0f, 1.0f);
    const TransColour filtering(1.0f, 0.0f, 0.0f, 0.5f, 0.0f);
    const TransColour halfClearBlue(0.0f, 0.0f, 1.0f, 0.0f, 0.5f);
    // Scales what a layer itself adds: (0.2, 0.4, 0.6) becomes (0.2, 0.2, 1.2), and the blue above
    // 1 is not clipped. Light that merely passes through is not scaled, so the legacy filtering
    // case gives 0.5 * 0.1 = 0.05 and 1.0 * 0.2 = 0.2.
    const RGBColour emission(1.0f, 0.5f, 2.0f);

    struct Case
    {
        const char* what;
        bool current, alpha;
        TransColour background;
        std::vector<TransColour> layers; // the first on top
        RGBColour colour;
        // With two layers the blue one leaves 0.5 and the red one passes half of that in red
        // alone. Red weighs 0.297 in the grey value, hence 0.297 * 0.25, about 0.074.
        float transparency;
    } cases[] = {
        {"opaque layer", true, true, transparentBlack, {opaque}, RGBColour(0.2f, 0.2f, 1.2f), 0.0f},
        {"clear layer shows the background", true, false, grey, {clear}, RGBColour(0.1f, 0.2f, 0.3f), 0.0f},
        {"clear layer, transparent background", true, true, transparentBlack, {clear}, RGBColour(0.0f), 1.0f},
        // Taken from the last listed up: the blue one adds half of itself and
        // lets half through to the red one, which adds half of that.
        {"two layers",
         true,
         true,
         transparentBlack,
         {filtering, halfClearBlue},
         RGBColour(0.25f, 0.0f, 1.0f),
         float(0.297 * 0.25)},
        {"legacy, alpha", false, true, grey, {opaque}, RGBColour(0.0f), 1.0f},
        {"legacy, opaque layer", false, false, grey, {opaque}, RGBColour(0.2f, 0.2f, 1.2f), 0.0f},
        {"legacy, clear layer",
         false,
         false,
         TransColour(0.1f, 0.2f, 0.3f, 0.0f, 0.5f),
         {clear},
         RGBColour(0.1f, 0.2f, 0.3f),
         0.5f},
        {"legacy, filtering layer",
         false,
         false,
         grey,
         {TransColour(0.5f, 1.0f, 0.0f, 1.0f, 0.0f)},
         RGBColour(0.05f, 0.2f, 0.0f),
         0.0f},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        // This flag alone selects the model, since the version number below is the same in all
        // cases. In the legacy model with output alpha the sky sphere is left out, and the result
        // is black and fully transparent.
        scene.data->LanguageVersionSet = c.current;
        scene.data->LanguageVersion = 370;
        scene.data->OutputAlpha = c.alpha;
        scene.data->BackgroundColour = c.background;
        Sky_Sphere_Data* sky = new Sky_Sphere_Data();
        sky->Emission = emission;
        for (const TransColour& layer : c.layers)
            sky->Pigments.emplace_back(tracetest::PlainPigment(layer));
        scene.data->SkySphere.reset(sky);
        Tracer tracer(scene.data);
        const tracetest::Traced traced = tracer.Shoot(Vector3d(), Vector3d(0, 0, 1));
        ExpectColour(traced.colour, c.colour, c.what);
        EXPECT_NEAR(traced.transparency, c.transparency, 1e-6f) << c.what;
    }
}

TEST(SkySphere, IsLookedUpAtTheDirectionInItsOwnFrame)
{
    // Black at the horizon and below, white straight up.
    struct Case
    {
        const char* what;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*place)(Sky_Sphere_Data&);
        Vector3d direction;
        float grey;
    } cases[] = {
        {"up", [](Sky_Sphere_Data&) {}, Vector3d(0, 1, 0), 1.0f},
        {"horizon", [](Sky_Sphere_Data&) {}, Vector3d(1, 0, 0), 0.0f},
        {"turned over", [](Sky_Sphere_Data& s) { s.Rotate(Vector3d(180, 0, 0)); }, Vector3d(0, -1, 0), 1.0f},
        // The direction is moved as a point: the horizon looks half way up.
        {"moved down", [](Sky_Sphere_Data& s) { s.Translate(Vector3d(0, -0.5, 0)); }, Vector3d(1, 0, 0), 0.5f},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        Sky_Sphere_Data* sky = new Sky_Sphere_Data();
        sky->Pigments.emplace_back(Ramp(1, TransColour(0.0f), TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f)));
        // The direction goes through the inverse of this placement. Moved down by 0.5, the horizon
        // (1, 0, 0) is looked up at (1, 0.5, 0), which gives grey 0.5. Normalising it again would
        // give 0.447, so the moved direction has to be used as it is.
        c.place(*sky);
        scene.data->SkySphere.reset(sky);
        Tracer tracer(scene.data);
        const tracetest::Traced traced = tracer.Shoot(Vector3d(), c.direction);
        ExpectColour(traced.colour, RGBColour(c.grey), c.what, 1e-6f);
    }
}

// ---- Shadow-test rays

TEST(ShadowAtmosphere, DimsByTheAtmosphereAndCrossesInteriors)
{
    TestScene scene;
    Fog_Layer* fog = new Fog_Layer();
    fog->Distance = 10.0;
    fog->Colour = TransColour(0.2f, 0.4f, 0.6f, 0.0f, 0.0f);
    scene.data->Fog = fog;
    // Centre 10 and radius 1 put the near surface at depth 9, the depth of the hit built by hand
    // below.
    qel::Sphere* ball = scene.AddSphere(Vector3d(0, 0, 10), 1.0);
    ball->MaterialInterior = std::make_shared<qel::Interior>();
    Tracer tracer(scene.data);

    qel::RayTreeState ticket(5, 1.0 / 255.0);
    Ray shadow(&ticket, Vector3d(), Vector3d(0, 0, 1));
    shadow.SetKind(Ray::OtherRay, true, false, false, false);
    qel::Intersection hit = At(9.0);
    hit.Object = ball;

    // Entering: dimmed by the atmosphere on the way and now inside.
    RGBColour light(1.0f);
    // The last argument asks for the atmosphere on the way to the hit: 9 units at fog distance 10
    // leave exp(-0.9), about 0.407. The fog's own colour is not added to a shadow-test ray.
    tracer.trace.ComputeShadowAtmosphere(shadow, hit, light, true);
    ExpectColour(light, RGBColour(float(std::exp(-0.9))), "entering");
    EXPECT_EQ(tracer.media.ofList, 1);
    // The same hit works as a switch: a ray that is not yet in the interior enters it, and one
    // that already contains it leaves it, as the next call shows.
    EXPECT_TRUE(shadow.ContainsInterior(ball->MaterialInterior.get()));

    // Leaving without atmosphere: the light is kept, the ray is out again.
    tracer.trace.ComputeShadowAtmosphere(shadow, hit, light, false);
    ExpectColour(light, RGBColour(float(std::exp(-0.9))), "leaving");
    // The count stays at 1, so without the atmosphere the media step for the surroundings is not
    // run again.
    EXPECT_EQ(tracer.media.ofList, 1);
    EXPECT_TRUE(shadow.Interiors().empty());

    // Light that is already out changes nothing, not even the ray.
    RGBColour dark(0.0f);
    tracer.trace.ComputeShadowAtmosphere(shadow, hit, dark, true);
    EXPECT_EQ(dark, RGBColour(0.0f));
    // The ray would have entered the ball again if the call had gone on, so an empty list shows
    // that it returned early.
    EXPECT_TRUE(shadow.Interiors().empty());
    EXPECT_EQ(tracer.media.ofList, 1);
}
