// Direct illumination: the diffuse, Phong, specular, metallic and
// iridescence terms of a lit sphere against values worked out here from the
// geometry, light from behind, a fading light, the fresnel share of the
// diffuse term, shadowless lights, light groups and the per-hit light
// cache, area illumination, a point at the light's centre,
// the shading of gathered photons, and a small render of a diffuse sphere
// that matches Lambert's law pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/lighting/photons.h"
#include "core/material/interior.h"
#include "core/math/constants.h"
#include "core/render/camera.h"
#include "core/render/lighting_test_util.h"
#include "core/render/tracepixel.h"
#include "core/shape/sphere.h"
#include "pixel_test_support.h"

using lighttest::AddLight;
using lighttest::ExpectColour;
using lighttest::LightTracer;
using lighttest::LitTexture;
using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;
using tracetest::TestScene;

namespace
{

using qel::kPi;

// One type for the setup lambdas, so that a table of cases can hold them whatever they capture.
// LitTexture takes such a function to fill in the finish.
typedef std::function<void(qel::Finish_Struct&)> FinishSetup;

// ---- The lit sphere: a unit sphere at the origin seen from the front, the
// light placed near the mirror direction so that highlights show.

const Vector3d kEye(0.3, 0.2, -5.0);
const Vector3d kLightAt(5.0, 4.0, -8.0);
// The three channels differ, so a term that swapped channels or dropped the light's colour would
// miss its expected value.
const RGBColour kLightColour(1.0f, 0.8f, 0.6f);
// All channels are below 1 because MetallicTint returns 1 for a pigment of 1, which would hide the
// tint. The last two components are 0, which keeps the layer opaque.
const TransColour kPigment(0.9f, 0.5f, 0.2f, 0.0f, 0.0f);

/// The metallic tint of a highlight at the cosine cl.
double MetallicTint(double metallic, double pigment, double cl)
{
    // Without metallic the formula below would also come to 1. Returning here skips the acos,
    // whose NaN for a cosine rounded above 1 would survive a multiplication by 0.
    if (metallic == 0.0)
        return 1.0;
    // The angle is scaled to run from 0 (head on) to 1 (grazing) before the shift, so for cosines
    // from 0 to 1 x stays between -1.12 and -0.12 and the division below never meets 0.
    const double x = std::acos(cl) / (kPi / 2.0) - 1.12;
    // Head on, x is -1.12 and 0.014567225 / 1.2544 cancels the subtracted constant, so k is 0. At
    // grazing, x is -0.12 and k comes to 1. The max removes a tiny negative rest from rounding.
    double k = std::max(0.014567225 / (x * x) - 0.011612903, 0.0);
    // Turned round, the weight is largest head on and fades to 0 at grazing. With metallic 1 and
    // pigment 0.5 the tint is therefore 0.5 at cl = 1 and 1, an untinted highlight, at cl = 0.
    k = (1.0 - std::min(k, 1.0)) * metallic;
    return 1.0 + (pigment - 1.0) * k;
}

/// The colour the eye sees at the sphere for the finish.
RGBColour ExpectedSphereColour(const qel::Finish_Struct& f, const RGBColour& wavelengths)
{
    // This is the direction of the ray, from the eye into the scene, and must equal the direction
    // the test shoots. The vector towards the viewer is its negative, which decides the signs
    // below.
    const Vector3d eye(0.0, 0.0, 1.0);
    // The ray runs parallel to z, so x and y of the hit are those of the eye. The negative root is
    // the near side: z = -sqrt(1 - 0.09 - 0.04), about -0.933.
    const Vector3d p(kEye[0], kEye[1], -std::sqrt(1.0 - kEye[0] * kEye[0] - kEye[1] * kEye[1]));
    const Vector3d n = p; // unit sphere
    const Vector3d l = (kLightAt - p).Normalized();
    // About 0.942 for these constants. It is not clamped, so the light must stay in front of the
    // hit point: pow of a negative base with a fractional brilliance would give NaN.
    const double nl = dot(n, l);

    // The ray direction reflected at the normal, about (0.560, 0.373, -0.740). Its cosine with the
    // light is about 0.998, so even a phong size of 40 leaves most of the highlight.
    const Vector3d mirrored = eye - 2.0 * dot(n, eye) * n;
    const double phong = std::max(dot(l, mirrored), 0.0);
    // Subtracting eye adds the direction towards the viewer, which gives the vector halfway
    // between light and viewer. It is not of unit length, hence the division by its length in both
    // cosines that use it.
    const Vector3d half = (l - eye) * 0.5;
    const double specular = std::max(dot(half, n) / half.length(), 0.0);
    const double halfLight = dot(half, l) / half.length();

    // The path through the film grows with both cosines. A thickness of 0.3 gives (0.933 + 0.942)
    // * 0.3 * 2 pi, about 3.53, which the loop divides by each channel's wavelength, so the
    // channels shift differently.
    const double phase = (std::fabs(dot(eye, n)) + std::fabs(nl)) * f.Irid_Thickness * 2.0 * kPi;
    RGBColour expected;
    for (int c = 0; c < 3; ++c)
    {
        const double pigment = kPigment.colour()[c];
        // Only the diffuse term is multiplied by the pigment. The highlights below take the
        // light's colour and see the pigment only through the metallic tint, phong at the cosine
        // nl and specular at the cosine between light and half vector.
        double v = pigment * f.Diffuse * std::pow(nl, double(f.Brilliance));
        v += f.Phong * std::pow(phong, double(f.Phong_Size)) * MetallicTint(f.Metallic, pigment, nl);
        v +=
            f.Specular * std::pow(specular, double(f.Inverse_Roughness)) * MetallicTint(f.Metallic, pigment, halfLight);
        // Iridescence scales the sum of the terms, so this line must follow all of them. With Irid
        // 0 the factor is 1 and the other cases are unaffected.
        v *= 1.0 + f.Irid * std::cos(phase / wavelengths[c]);
        expected[c] = float(v * kLightColour[c]);
    }
    // No ambient or emitted light is included, so the comparison holds only while the finish and
    // scene under test add none.
    return expected;
}

} // namespace

// Each case switches on one term or a small group of them, so a failure names the formula that
// differs. The expected colour and the tracer read the same finish and the same scene wavelengths.
TEST(DirectLight, TermsOfALitSphereMatchTheirFormulas)
{
    struct Case
    {
        const char* what;
        FinishSetup finish;
    };
    const Case cases[] = {
        {"diffuse", [](qel::Finish_Struct& f) { f.Diffuse = 0.7f; }},
        {"diffuse with brilliance",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.7f;
             f.Brilliance = 3.0f;
         }},
        {"phong",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.0f;
             f.Phong = 0.8f;
             f.Phong_Size = 40.0f;
         }},
        {"specular",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.0f;
             f.Specular = 0.6f;
             f.Inverse_Roughness = 20.0f;
         }},
        {"metallic highlights",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.0f;
             f.Phong = 0.5f;
             f.Specular = 0.4f;
             f.Metallic = 1.0f;
         }},
        {"diffuse and both highlights",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.5f;
             f.Phong = 0.3f;
             f.Specular = 0.2f;
         }},
        {"iridescence",
         [](qel::Finish_Struct& f)
         {
             f.Diffuse = 0.7f;
             f.Irid = 0.4f;
             f.Irid_Thickness = 0.3f;
         }},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        qel::Texture_Struct* texture = LitTexture(kPigment, c.finish);
        scene.AddSphere(Vector3d(), 1.0, texture);
        AddLight(scene, kLightAt, kLightColour);
        // The finish is read back from the texture after the setup ran, so fields that a case
        // leaves alone enter the formula with the values the tracer uses.
        const RGBColour expected = ExpectedSphereColour(*texture->Finish, scene.data->IridWavelength);
        LightTracer tracer(scene.data);
        const tracetest::Traced traced = tracer.Shoot(kEye, Vector3d(0, 0, 1));
        ExpectColour(traced.colour, expected, c.what);
        // This checks the case rather than the tracer: if the expected colour were nearly black, a
        // missing term could pass unnoticed.
        EXPECT_GT(expected.Greyscale(), 0.05f) << c.what << ": the term shows";
    }
}

namespace
{

// ---- A flat surface: the plane z = 0 seen from z = -5 along +z, so its
// normal towards the eye is -z; lights at (3, 0, -4) in front and (3, 0, 4)
// behind make a cosine of 0.8.

const Vector3d kPlaneEye(0.0, 0.0, -5.0);
// The eye's ray meets the plane at the origin, 5 units from this light, so the cosine is 4 / 5.
const Vector3d kFront(3.0, 0.0, -4.0);
const Vector3d kBehind(3.0, 0.0, 4.0);
const TransColour kGrey(0.5f, 0.5f, 0.5f, 0.0f, 0.0f);

// Builds a new tracer for each call, so no cached light or counter carries over between cases. The
// tracer is gone on return; a test that needs its statistics must keep its own.
RGBColour ShootPlane(TestScene& scene, qel::QualityFlags quality = 0x7FC)
{
    LightTracer tracer(scene.data, quality);
    return tracer.Shoot(kPlaneEye, Vector3d(0, 0, 1)).colour;
}

} // namespace

TEST(DirectLight, LightFromBehindGivesOnlyTheBackDiffuse)
{
    struct Case
    {
        const char* what;
        Vector3d light;
        float diffuseBack;
        bool doubleIlluminate;
        double expected;
    };
    // The ray hits the plane head on and reflects straight back, so the phong cosine equals the
    // diffuse one, 0.8, and the highlight is 0.8^5, about 0.328.
    const double phong = std::pow(0.8, 5.0);
    // In front this gives 0.24 + 0.328 = 0.568, the highlight not being multiplied by the grey.
    // From behind, a back diffuse of 0.5 gives 0.2, while double illumination uses the front value
    // 0.6 and gives 0.24.
    const Case cases[] = {
        {"in front: diffuse and phong", kFront, 0.0f, false, 0.5 * 0.6 * 0.8 + phong},
        {"behind, no back diffuse", kBehind, 0.0f, false, 0.0},
        {"behind: back diffuse only", kBehind, 0.5f, false, 0.5 * 0.5 * 0.8},
        {"behind, lit on both sides: front diffuse, the highlight faces away", kBehind, 0.0f, true, 0.5 * 0.6 * 0.8},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        qel::Plane* plane = scene.AddPlane(Vector3d(0, 0, 1), 0.0,
                                           LitTexture(kGrey,
                                                      [&](qel::Finish_Struct& f)
                                                      {
                                                          f.Diffuse = 0.6f;
                                                          f.Diffuse_Back = c.diffuseBack;
                                                          f.Phong = 1.0f;
                                                          f.Phong_Size = 5.0f;
                                                      }));
        // The flag is added with |= because AddPlane has already set InfiniteFlag, which must
        // stay.
        if (c.doubleIlluminate)
            plane->Flags |= qel::DoubleIlluminateFlag;
        AddLight(scene, c.light);
        ExpectColour(ShootPlane(scene), RGBColour(float(c.expected)), c.what);
    }
}

TEST(DirectLight, AFadingLightsColourIsScaledByItsFade)
{
    // The light in front is 5 units from the lit point.
    struct Case
    {
        const char* what;
        double fadeDistance, fadePower, fade;
    };
    const Case cases[] = {
        {"no fade", 0.0, 0.0, 1.0},
        {"2 / (1 + (5 / 2.5)^2)", 2.5, 2.0, 0.4},
        {"5^-1 without a fade distance", 0.0, 1.0, 0.2},
    };
    const RGBColour colour(1.0f, 0.5f, 0.25f);
    for (const Case& c : cases)
    {
        TestScene scene;
        scene.AddPlane(Vector3d(0, 0, 1), 0.0, LitTexture(kGrey, [](qel::Finish_Struct& f) { f.Diffuse = 0.6f; }));
        AddLight(scene, kFront, colour,
                 [&](qel::LightSource& l)
                 {
                     l.FadeDistance = c.fadeDistance;
                     l.FadePower = c.fadePower;
                 });
        const double diffuse = 0.5 * 0.6 * 0.8;
        // One factor scales all channels alike: with a fade of 0.4 the diffuse 0.24 becomes 0.096
        // in red, 0.048 in green and 0.024 in blue.
        ExpectColour(ShootPlane(scene), colour * float(diffuse * c.fade), c.what);
    }
}

TEST(DirectLight, AFresnelFinishDiffusesOnlyTheLightItsSurfaceTransmits)
{
    // The share a surface of relative index 1.5 lets through at the cosine.
    const auto transmitted = [](double c)
    {
        // The Fresnel reflectance for unpolarised light, subtracted from 1. At c = 1, g is 1.5 and
        // q is 1, so 0.04 is reflected and 0.96 passes; at c = 0.8 about 0.956 passes.
        const double n = 1.5;
        const double g = std::sqrt(c * c + n * n - 1.0);
        const double q = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
        return 1.0 - 0.5 * (g - c) * (g - c) / ((g + c) * (g + c)) * (1.0 + q * q);
    };
    TestScene scene;
    qel::Plane* plane = scene.AddPlane(Vector3d(0, 0, 1), 0.0,
                                       LitTexture(kGrey,
                                                  [](qel::Finish_Struct& f)
                                                  {
                                                      f.Diffuse = 0.6f;
                                                      f.Fresnel = 1;
                                                  }));
    // The index of refraction lives in the interior, so the plane needs one for the fresnel
    // finish. Its value must match n in the lambda above.
    plane->MaterialInterior = std::make_shared<qel::Interior>();
    plane->MaterialInterior->IOR = 1.5f;
    AddLight(scene, kFront);
    // In towards the light at a cosine of 0.8, out towards the eye at 1.
    const double expected = 0.5 * 0.6 * 0.8 * transmitted(0.8) * transmitted(1.0);
    ExpectColour(ShootPlane(scene), RGBColour(float(expected)), "diffuse times both transmitted shares");
}

TEST(DirectLight, ShadowlessLightsLightPastBlockersWithoutHighlights)
{
    for (const bool shadowless : {false, true})
    {
        TestScene scene;
        scene.AddPlane(Vector3d(0, 0, 1), 0.0,
                       LitTexture(kGrey,
                                  [](qel::Finish_Struct& f)
                                  {
                                      f.Diffuse = 0.6f;
                                      f.Phong = 1.0f;
                                      f.Phong_Size = 5.0f;
                                  }));
        // The blocker sits at the midpoint between the lit point and the light, so it cuts the
        // shadow ray. It stays 1 unit clear of the eye's ray along x = 0.
        scene.AddSphere(Vector3d(1.5, 0.0, -2.0), 0.5, LitTexture(kGrey))->Flags |= qel::OpaqueFlag;
        AddLight(scene, kFront, RGBColour(1.0f),
                 [&](qel::LightSource& l)
                 {
                     if (shadowless)
                         l.LightType = qel::ShadowlessLightSource;
                 });
        // The finish has a phong of 1, so a highlight from the shadowless light would add about
        // 0.328 to the expected 0.24 and fail the check.
        ExpectColour(ShootPlane(scene), RGBColour(shadowless ? float(0.5 * 0.6 * 0.8) : 0.0f),
                     shadowless ? "shadowless" : "shadowed");
    }
}

TEST(DirectLight, LightGroupMembersAreLitByTheirGroupAndItsShadowsAreNotCached)
{
    // Two layers, so every light is asked twice per hit: the top one is
    // half opaque and lets the other half of the light through to the
    // opaque one below, which makes the two shares add up to one layer's.
    struct Case
    {
        const char* what;
        bool sceneLight, groupLight, groupOnly;
        double expected;
        std::uint64_t shadowTests;
    };
    const double lit = 0.5 * 0.6 * 0.8; // the group light is twice as bright
    // The group light gives 2 * 0.24 = 0.48, and both lights together 0.72. The scene light's
    // shadow result is reused for the second layer, the group light's is not, so together they
    // cost 1 + 2 = 3 tests.
    const Case cases[] = {
        {"scene light: shadows tested once per hit", true, false, false, lit, 1},
        {"group light: shadows tested for every layer", false, true, true, 2.0 * lit, 2},
        {"a group member ignores the scene's lights", true, true, true, 2.0 * lit, 2},
        {"with the scene's lights", true, true, false, 3.0 * lit, 3},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        // Each layer contributes half: the top one 0.5 * 0.24 by its own opacity, the lower one
        // 0.5 * 0.24 through what the top lets pass, together 0.24.
        qel::Texture_Struct* texture =
            tracetest::Layered(LitTexture(TransColour(0.5f, 0.5f, 0.5f, 0.0f, 0.5f)), LitTexture(kGrey));
        qel::Plane* plane = scene.AddPlane(Vector3d(0, 0, 1), 0.0, texture);
        for (qel::Texture_Struct* layer = texture; layer != nullptr; layer = layer->Next)
            layer->Finish->Diffuse = 0.6f;
        if (c.sceneLight)
            AddLight(scene, kFront);
        if (c.groupLight)
        {
            // The light goes into the scene's objects, which own it, and into the group lists, but
            // not into LightSources, since it must not light as a scene light. Its mirrored
            // position keeps the cosine at 0.8.
            qel::LightSource* light = new qel::LightSource();
            light->Location = Vector3d(-3.0, 0.0, -4.0);
            light->Colour = RGBColour(2.0f);
            light->GroupLight = true;
            light->TypeBits |= qel::LightGroupLightType;
            scene.data->Objects.push_back(light);
            scene.data->LightGroupLightSources.push_back(light);
            plane->GroupLights.push_back(light);
        }
        if (c.groupOnly)
            plane->Flags |= qel::LightGroupUnionFlag;

        LightTracer tracer(scene.data);
        // Shot with a local tracer instead of ShootPlane because the shadow test count is read
        // from its thread data afterwards.
        const tracetest::Traced traced = tracer.Shoot(kPlaneEye, Vector3d(0, 0, 1));
        ExpectColour(traced.colour, RGBColour(float(c.expected)), c.what);
        EXPECT_EQ(tracer.thread.Stats()[qel::StatShadowRayTests].value(), c.shadowTests) << c.what;
    }
}

TEST(DirectLight, AreaIlluminationLightsFromEverySamplePoint)
{
    // Samples at (+-1, +-1, -4) over the point at the origin: each a quarter
    // of the light at the cosine 4 / sqrt(18); the light's centre is
    // straight in front.
    struct Case
    {
        const char* what;
        bool areaIllumination;
        qel::QualityFlags quality;
        double cosine;
    };
    // Sampling every point gives 0.3 * 0.943, about 0.283, against 0.3 from the centre alone. The
    // last case clears bit 0x8 of the quality flags, which turns area sampling off even though the
    // light asks for area illumination.
    const Case cases[] = {
        {"every sample point", true, 0x7FC, 4.0 / std::sqrt(18.0)},
        {"a point at the centre without it", false, 0x7FC, 1.0},
        {"a point at the centre without area sampling", true, 0x7FC & ~0x8, 1.0},
    };
    for (const Case& c : cases)
    {
        TestScene scene;
        scene.AddPlane(Vector3d(0, 0, 1), 0.0, LitTexture(kGrey, [](qel::Finish_Struct& f) { f.Diffuse = 0.6f; }));
        AddLight(scene, Vector3d(0, 0, -4), RGBColour(1.0f),
                 [&](qel::LightSource& l)
                 {
                     l.SetAreaLight(Vector3d(2, 0, 0), Vector3d(0, 2, 0), 2, 2);
                     l.AreaIllumination = c.areaIllumination;
                 });
        ExpectColour(ShootPlane(scene, c.quality), RGBColour(float(0.5 * 0.6 * c.cosine)), c.what);
    }
}

TEST(DirectLight, PointAtTheLightsCentreGetsNoLight)
{
    TestScene scene;
    qel::Plane* plane = scene.AddPlane(Vector3d(0, 0, 1), 0.0, LitTexture(kGrey));
    qel::LightSource* light = AddLight(scene, Vector3d(), RGBColour(1.0f),
                                       [](qel::LightSource& l)
                                       {
                                           l.FadePower = 2.0; // would be infinite at distance 0
                                       });
    LightTracer tracer(scene.data);
    qel::RayTreeState ticket(5, 1.0 / 255.0);
    ticket.traceLevel = 1;
    const qel::Ray eye(&ticket, kPlaneEye, Vector3d(0, 0, 1), qel::Ray::PrimaryRay);
    RGBColour colour;
    // Called directly, so that the lit point is exactly the light's centre, with no rounding from
    // an intersection. The direction to the light then has length 0 and cannot be normalised.
    tracer.trace.AddOneLight(*light, plane->SurfaceTexture->Finish, Vector3d(), eye, Vector3d(0, 0, -1),
                             RGBColour(0.5f), colour, 1.0, plane, 1.0, 0);
    // An exact comparison: the colour must be untouched, and a NaN from the zero distance would
    // fail here too.
    EXPECT_EQ(colour, RGBColour());
}

// --------------------------------------------------------------------------
// Photons

namespace
{

qel::Photon MakePhoton(std::int8_t theta, std::int8_t phi)
{
    qel::Photon photon{};
    // (1, 0.5, 0): mantissas 128, 64, 0 with the exponent byte 251.
    photon.Colour[0] = 128;
    // The mantissas share one exponent, so 64 against 128 means half the red. The expected green
    // below is therefore 0.5 * scale.
    photon.Colour[1] = 64;
    photon.Colour[2] = 0;
    photon.Colour[3] = 251;
    photon.Theta = theta;
    photon.Phi = phi;
    return photon;
}

} // namespace

TEST(PhotonLight, GatheredPhotonsLightFromTheirDirectionsOverTheGatherDisc)
{
    TestScene scene;
    qel::Plane* plane =
        scene.AddPlane(Vector3d(1, 0, 0), 0.0, LitTexture(kGrey, [](qel::Finish_Struct& f) { f.Diffuse = 1.0f; }));
    const qel::Finish_Struct* finish = plane->SurfaceTexture->Finish;
    LightTracer tracer(scene.data);
    qel::RayTreeState ticket(5, 1.0 / 255.0);

    // Seen from +x, the normal +x: azimuth steps of pi / 127 turn the
    // photons' directions away from it. The compensation undoes the
    // cosine down to 0.1, below which light counts for less.
    const qel::Photon photons[] = {MakePhoton(0, 0), MakePhoton(0, 42), MakePhoton(0, 60), MakePhoton(0, 100)};
    const qel::Photon* gathered[] = {&photons[0], &photons[1], &photons[2], &photons[3]};
    // Steps 0 and 42 (about 60 degrees) have their cosine fully undone and count 1 each. Step 60
    // is about 85 degrees, cosine 0.086, and is divided by the floor 0.1, giving about 0.86. Step
    // 100 adds nothing.
    const double weights = 1.0 + 1.0 + std::cos(60.0 * kPi / 127.0) / 0.1; // the last one comes from behind
    const double radius = 0.5;
    {
        const qel::Ray eye(&ticket, Vector3d(5, 0, 0), Vector3d(-1, 0, 0), qel::Ray::PrimaryRay);
        RGBColour colour;
        tracer.trace.AddGatheredPhotonLight(finish, Vector3d(), eye, Vector3d(1, 0, 0), Vector3d(1, 0, 0),
                                            RGBColour(0.5f), colour, 1.0, plane, 1.0, gathered, 4, radius);
        // The light is spread over the disc's area, pi * 0.25. With weights of about 2.86 the red
        // comes to about 1.82, so the result must not be clamped to 1.
        const double scale = 0.5 * weights / (kPi * radius * radius);
        ExpectColour(colour, RGBColour(float(scale), float(0.5 * scale), 0.0f), "gathered photons");

        RGBColour none;
        // The disc's area would be 0 here, and dividing by it would give infinity or NaN instead
        // of black.
        tracer.trace.AddGatheredPhotonLight(finish, Vector3d(), eye, Vector3d(1, 0, 0), Vector3d(1, 0, 0),
                                            RGBColour(0.5f), none, 1.0, plane, 1.0, gathered, 4, 0.0);
        EXPECT_EQ(none, RGBColour()) << "a gather radius of 0 spreads nothing";
        tracer.trace.AddGatheredPhotonLight(finish, Vector3d(), eye, Vector3d(1, 0, 0), Vector3d(1, 0, 0),
                                            RGBColour(0.5f), none, 1.0, plane, 1.0, gathered, 0, radius);
        EXPECT_EQ(none, RGBColour()) << "no photon, no light";
    }
    {
        // An elevation byte of -128 reads the table entry of -127 (straight
        // along -x): seen from -x it lights like a photon from the normal.
        const qel::Photon odd = MakePhoton(-128, 0);
        // A signed byte reaches -128, one step beyond the -127 to 127 that the angle steps cover
        // symmetrically, so this is the edge value for the table lookup.
        const qel::Photon* one[] = {&odd};
        const qel::Ray eye(&ticket, Vector3d(-5, 0, 0), Vector3d(1, 0, 0), qel::Ray::PrimaryRay);
        RGBColour colour;
        tracer.trace.AddGatheredPhotonLight(finish, Vector3d(), eye, Vector3d(-1, 0, 0), Vector3d(-1, 0, 0),
                                            RGBColour(0.5f), colour, 1.0, plane, 1.0, one, 1, radius);
        const double scale = 0.5 / (kPi * radius * radius);
        ExpectColour(colour, RGBColour(float(scale), float(0.5 * scale), 0.0f), "elevation byte -128");
    }
}

// --------------------------------------------------------------------------
// A small render

TEST(RenderLambert, DiffuseSphereUnderOnePointLightFollowsLambertsLaw)
{
    constexpr unsigned kWidth = 32, kHeight = 24;
    const Vector3d eyeAt(0.0, 0.0, -4.0), lightAt(-3.0, 4.0, -5.0);
    const double radius = 1.2;
    const RGBColour pigment(0.9f, 0.7f, 0.5f);

    pixeltest::TracerRig rig;
    qel::SceneData& scene = *rig.scene;
    // With no ambient light and a black background, the lamp's diffuse light is all that can reach
    // a pixel, and unlit or missed pixels must come out as 0.
    scene.AmbientLight = RGBColour(0.0f);
    scene.BackgroundColour = TransColour(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    scene.Objects.push_back(pixeltest::MakeSphere(
        Vector3d(), radius,
        LitTexture(TransColour(pigment, 0.0f, 0.0f), [](qel::Finish_Struct& f) { f.Diffuse = 1.0f; })));
    qel::LightSource* light = new qel::LightSource();
    // The light keeps its default colour; the expected values below multiply by the pigment alone
    // and so count on it being white at full strength.
    light->Location = lightAt;
    scene.Objects.push_back(light);
    scene.LightSources.push_back(light);

    qel::Camera camera;
    camera.Location = eyeAt;
    // A width of 4/3 matches the 32 by 24 picture, so pixels are square. The rest of the camera
    // stays at its defaults, which the rays below take to be a view along +z and an up vector of
    // length 1.
    camera.Right = Vector3d(4.0 / 3.0, 0, 0);
    const std::unique_ptr<qel::TracePixel> pixel = rig.Pixel(camera);

    // Clamps to 0..1 and rounds to the nearest 8-bit step, so 0.5 becomes 128. Both sides of the
    // comparison go through it.
    const auto code = [](double linear) { return int(std::floor(255.0 * std::min(std::max(linear, 0.0), 1.0) + 0.5)); };
    int lit = 0;
    for (unsigned j = 0; j < kHeight; ++j)
        for (unsigned i = 0; i < kWidth; ++i)
        {
            // The ray through the pixel's centre, and where it meets the
            // sphere.
            const double u = (i + 0.5) / kWidth - 0.5, v = 0.5 - (j + 0.5) / kHeight;
            // Row 0 is at the top, since v starts near +0.48 and falls with j.
            const Vector3d d = Vector3d(u * 4.0 / 3.0, v, 1.0).Normalized();
            // Distance along the ray to the point nearest the sphere's centre, which is the
            // origin. By Pythagoras, miss2 is then the squared distance between ray and centre;
            // below the squared radius the ray hits.
            const double along = -dot(eyeAt, d);
            const double miss2 = eyeAt.lengthSqr() - along * along;
            double lambert = 0.0;
            if (miss2 < radius * radius)
            {
                // Subtracting the half chord picks the near hit. For a ray straight through the
                // centre, along is 4 and miss2 is 0, so p is at z = -4 + 4 - 1.2 = -1.2.
                const Vector3d p = eyeAt + (along - std::sqrt(radius * radius - miss2)) * d;
                // p / radius is the unit normal. The max turns the side facing away from the light
                // to 0, which needs no shadow test because a sphere cannot shade its own lit side.
                lambert = std::max(dot(p / radius, (lightAt - p).Normalized()), 0.0);
            }
            lit += lambert > 0.0 ? 1 : 0;

            qel_base::RGBTColour colour;
            (*pixel)(i, j, kWidth, kHeight, colour);
            // One step of tolerance absorbs float error that tips a value over a rounding border.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(code(colour[c]), code(pigment[c] * lambert), 1)
                    << "pixel " << i << "," << j << " channel " << c;
        }
    // At least 97 of the 768 pixels must be lit; otherwise a black picture could agree with mostly
    // black expectations.
    EXPECT_GT(lit, int(kWidth * kHeight) / 8) << "the lit side fills part of the picture";
}
