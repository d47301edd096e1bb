// Subsurface scattering: the dipole formulas against values worked out by
// hand, the albedo tables and their shared pool, and the tracer's shading:
// a translucent sphere lit from behind glows on the side the light does not
// reach, a thick slab reflects what the dipole integrates to, the sample
// counts follow the recursion depth, and nothing comes out NaN or negative.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "core/material/interior.h"
#include "core/math/constants.h"
#include "core/render/lighting_test_util.h"
#include "core/render/subsurface.h"
#include "core/shape/box.h"

using lighttest::AddLight;
using lighttest::LitTexture;
using qel::Vector3d;
using qel_base::RGBColour;
using qel_base::TransColour;
using tracetest::TestScene;

namespace
{

using qel::kPi;

// ---- Formulas

TEST(SubsurfaceFormulas, DiffuseFresnelTermOnBothBranches)
{
    const struct
    {
        double x, expected;
    } cases[] = {
        {0.5, 0.25 - 0.21022410381342863}, // x^2 - x^2.25
        {1.0, 0.0},
        {1.5, 0.08867916915916321}, // y = 1/3: (3 y^4.5 + y) / 4
        {2.0, 0.1581456303681194},  // y = 1/2
    };
    for (const auto& c : cases)
        EXPECT_NEAR(qel::Diffuse_Fresnel_Term(c.x), c.expected, 1e-12) << "x = " << c.x;
}

TEST(SubsurfaceFormulas, FresnelTransmittance)
{
    // Normal incidence into glass reflects ((n - 1) / (n + 1))^2 = 0.04.
    EXPECT_NEAR(qel::FresnelTransmittance(0.0, 1.5), 0.96, 1e-12);
    EXPECT_NEAR(qel::FresnelTransmittance(std::acos(0.8), 1.5), 0.9561052639965517, 1e-12);
    // Equal indices pass everything.
    EXPECT_NEAR(qel::FresnelTransmittance(0.7, 1.0), 1.0, 1e-12);
    // Total internal reflection, and an index ratio below 1 at a grazing
    // angle, transmit nothing.
    EXPECT_EQ(qel::FresnelTransmittance(80.0 * kPi / 180.0, 0.5), 0.0);
    EXPECT_EQ(qel::FresnelTransmittance(kPi / 2.0, 0.9), 0.0);
}

TEST(SubsurfaceFormulas, RefractDirectionFollowsSnellFromEitherSide)
{
    const double s = std::sqrt(0.5);
    const Vector3d incoming(s, 0.0, s);
    for (const Vector3d& normal : {Vector3d(0.0, 0.0, -1.0), Vector3d(0.0, 0.0, 1.0)})
    {
        Vector3d out;
        ASSERT_TRUE(qel::RefractDirection(incoming, normal, 1.0 / 1.5, out));
        EXPECT_NEAR(out[0], s / 1.5, 1e-12);
        EXPECT_NEAR(out[1], 0.0, 1e-12);
        EXPECT_NEAR(out[2], std::sqrt(1.0 - 0.5 / 2.25), 1e-12);
    }

    Vector3d straight;
    ASSERT_TRUE(qel::RefractDirection(Vector3d(0.0, 0.0, 2.0), Vector3d(0.0, 0.0, -3.0), 0.75, straight));
    EXPECT_NEAR(straight[2], 1.0, 1e-12);

    // Leaving glass at 45 degrees is beyond the critical angle.
    Vector3d unused;
    EXPECT_FALSE(qel::RefractDirection(incoming, Vector3d(0.0, 0.0, -1.0), 1.5, unused));
}

TEST(SubsurfaceFormulas, DipoleReflectanceMatchesHandValues)
{
    const Vector3d origin(0.0, 0.0, 0.0);
    const Vector3d up(0.0, 0.0, 1.0);

    // Equal indices (no Fresnel loss, A = 1), 1 mm apart, both cosines 1.
    EXPECT_NEAR(qel::DipoleReflectance(origin, up, up, Vector3d(1.0, 0.0, 0.0), up, up, 1.0, 0.01, 1.0, 1.0),
                0.0378661710964735, 1e-12);

    // Index ratio 1.5, leaving at cosine 0.8, 0.5 units at 2 mm per unit.
    const Vector3d exit(0.6, 0.0, 0.8);
    EXPECT_NEAR(qel::DipoleReflectance(origin, up, exit, Vector3d(0.0, 0.5, 0.0), up, up, 0.5, 0.05, 1.5, 2.0),
                0.013553590388665547, 1e-12);

    // A channel without albedo (infinite coefficients) reflects nothing.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(qel::DipoleReflectance(origin, up, up, Vector3d(1.0, 0.0, 0.0), up, up, inf, inf, 1.3, 10.0), 0.0);
}

// ---- Albedo tables

TEST(SubsurfaceTable, SolvesTheTotalDiffuseReflectance)
{
    const qel::SubsurfaceInterior table(1.3f);
    EXPECT_EQ(table.Entry(0), 0.0f);
    EXPECT_EQ(table.Entry(100), 1.0f);
    // Solved independently by bisection.
    EXPECT_NEAR(table.Entry(50), 0.9491786637556596, 1e-6);
    EXPECT_NEAR(table.Entry(10), 0.5467494722316377, 1e-6);

    const double fdr = qel::Diffuse_Fresnel_Term(1.3);
    const double A = (1.0 + fdr) / (1.0 - fdr);
    for (int k = 1; k < qel::SubsurfaceInterior::kTableSize; ++k)
    {
        EXPECT_GT(table.Entry(k), table.Entry(k - 1)) << "entry " << k;
        if (k == 100)
            break;
        // The solution, rounded to a float: the target lies between the
        // reflectances of the neighbouring floats (R is steep near 1).
        const float a = table.Entry(k);
        const double below = qel::TotalDiffuseReflectance(std::nextafter(a, 0.0f), A);
        const double above = qel::TotalDiffuseReflectance(std::nextafter(a, 2.0f), A);
        EXPECT_LE(below, k / 100.0 + 1e-9) << "entry " << k;
        EXPECT_GE(above, k / 100.0 - 1e-9) << "entry " << k;
    }
}

TEST(SubsurfaceTable, ReducedAlbedoInterpolatesAndKeepsToTheTable)
{
    const qel::SubsurfaceInterior table(1.5f);
    const std::array<double, 3> a = table.ReducedAlbedo(RGBColour(0.505f, 0.2f, 1.0f));
    EXPECT_NEAR(a[0], 0.5 * (table.Entry(50) + table.Entry(51)), 1e-5);
    EXPECT_NEAR(a[1], table.Entry(20), 1e-6);
    EXPECT_EQ(a[2], 1.0);

    // Beyond the table's range: its ends, never a read outside it.
    const std::array<double, 3> outside = table.ReducedAlbedo(RGBColour(-0.5f, 3.0f, std::nanf("")));
    EXPECT_EQ(outside[0], 0.0);
    EXPECT_EQ(outside[1], 1.0);
    EXPECT_EQ(outside[2], 0.0);
}

TEST(SubsurfaceTable, PoolSharesOneTablePerIndex)
{
    const qel::SubsurfaceInteriorPtr a = qel::AcquireSubsurfaceInterior(1.33f);
    const qel::SubsurfaceInteriorPtr b = qel::AcquireSubsurfaceInterior(1.33f);
    const qel::SubsurfaceInteriorPtr c = qel::AcquireSubsurfaceInterior(1.34f);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(c->IOR(), 1.34f);
    EXPECT_EQ(qel::AcquireSubsurfaceInterior(0.0f), qel::AcquireSubsurfaceInterior(-0.0f));
    EXPECT_EQ(qel::AcquireSubsurfaceInterior(std::nanf("")), qel::AcquireSubsurfaceInterior(std::nanf("")));
}

TEST(SubsurfaceTable, NonsensicalIndicesStillGiveATable)
{
    // Building must end (and stay within the table) whatever the index.
    for (float ior : {-1.0f, 0.0f, 1e30f, std::numeric_limits<float>::infinity(), std::nanf("")})
    {
        const qel::SubsurfaceInterior table(ior);
        EXPECT_EQ(table.Entry(0), 0.0f);
        EXPECT_EQ(table.Entry(100), 1.0f);
    }
}

// ---- Shading

/// A tracer whose subsurface steps are open to the tests.
class SubsurfaceTrace : public qel::Trace
{
public:
    using Trace::AddSubsurfaceLight;
    using Trace::SubsurfaceSampleCentre;
    using Trace::Trace;
};

typedef tracetest::BasicTracer<SubsurfaceTrace> Tracer;

/// A subsurface finish (or a plain one) on a plain pigment.
qel::Texture_Struct* TranslucentTexture(const TransColour& pigment, float diffuse, const RGBColour& translucency,
                                        bool subsurface = true)
{
    return LitTexture(pigment,
                      [&](qel::Finish_Struct& f)
                      {
                          f.Diffuse = diffuse;
                          f.Use_Subsurface = subsurface ? 1 : 0;
                          f.Subsurface_Translucency = translucency;
                      });
}

/// Gives the object an interior of the index with its albedo table.
void GiveInterior(qel::ObjectBase* object, float ior)
{
    object->MaterialInterior = std::make_shared<qel::Interior>();
    object->MaterialInterior->IOR = ior;
    object->MaterialInterior->subsurface = qel::AcquireSubsurfaceInterior(ior);
}

/// A unit sphere at the origin, lit only from straight behind (+z) as seen
/// from the eye at z = -5.
struct BacklitSphere
{
    TestScene scene;

    explicit BacklitSphere(bool subsurfaceFinish = true, bool sceneSubsurface = true)
    {
        scene.data->UseSubsurface = sceneSubsurface;
        scene.data->SubsurfaceSamples[0] = 40;
        scene.data->SubsurfaceSamples[1] = 10;
        qel::Sphere* sphere = scene.AddSphere(Vector3d(0.0, 0.0, 0.0), 1.0,
                                              TranslucentTexture(TransColour(0.9f, 0.8f, 0.6f, 0.0f, 0.0f), 0.9f,
                                                                 RGBColour(8.0f, 6.0f, 4.0f), subsurfaceFinish));
        GiveInterior(sphere, 1.3f);
        AddLight(scene, Vector3d(0.0, 0.0, 10.0));
    }
};

const Vector3d kEye(0.0, 0.0, -5.0);

TEST(SubsurfaceShading, LightEntersOnTheFarSideAndShowsOnTheNearSide)
{
    BacklitSphere withSubsurface;
    Tracer tracer(withSubsurface.scene.data);
    const RGBColour glow = tracer.Shoot(kEye, Vector3d(0.1, 0.05, 1.0)).colour;
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_GT(glow[k], 1e-3f) << "channel " << k;
        EXPECT_TRUE(std::isfinite(glow[k])) << "channel " << k;
    }
    // The longer mean free path and higher albedo of red carry more light.
    EXPECT_GT(glow[0], glow[2]);

    // The same finish without subsurface gets no diffuse light from behind.
    BacklitSphere plain(false);
    Tracer plainTracer(plain.scene.data);
    const RGBColour dark = plainTracer.Shoot(kEye, Vector3d(0.1, 0.05, 1.0)).colour;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(dark[k], 0.0f, 1e-6f) << "channel " << k;
}

TEST(SubsurfaceShading, WithoutTheQualityBitNeitherSubsurfaceNorDiffuseLight)
{
    BacklitSphere sphere;
    // Lit from the front, where the diffuse term would show.
    sphere.scene.data->LightSources.front()->Location = Vector3d(0.0, 0.0, -10.0);
    Tracer tracer(sphere.scene.data, 0x7FC & ~qel::kQualitySubsurface);
    const RGBColour c = tracer.Shoot(kEye, Vector3d(0.0, 0.0, 1.0)).colour;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(c[k], 0.0f, 1e-6f) << "channel " << k;
}

/// Where the eye ray meets the scene, with the normal turned towards it, as
/// the shading sees the hit.
qel::Intersection HitSeen(Tracer& tracer, const qel::Ray& ray)
{
    qel::Intersection isect;
    EXPECT_TRUE(tracer.trace.FindNearestIntersection(isect, ray));
    Vector3d n;
    isect.Object->Normal(n, &isect, &tracer.thread);
    if (qel::dot(n, ray.Direction) > 0.0)
        n = -n;
    isect.INormal = n;
    isect.PNormal = n;
    return isect;
}

TEST(SubsurfaceShading, SampleCountsFollowTheRecursionDepth)
{
    const Vector3d direction = Vector3d(0.1, 0.05, 1.0).Normalized();
    const auto shade = [&](int multiple, int single, unsigned int depth, unsigned int* depthAfter = nullptr)
    {
        BacklitSphere sphere;
        sphere.scene.data->SubsurfaceSamples[0] = multiple;
        sphere.scene.data->SubsurfaceSamples[1] = single;
        Tracer tracer(sphere.scene.data);
        qel::RayTreeState ticket(5, 1.0 / 255.0);
        ticket.traceLevel = 1;
        ticket.subsurfaceRecursionDepth = depth;
        const qel::Ray ray(&ticket, kEye, direction, qel::Ray::PrimaryRay);
        const qel::Intersection isect = HitSeen(tracer, ray);
        const qel::Texture_Struct* texture = isect.Object->SurfaceTexture.get();
        RGBColour colour;
        tracer.trace.AddSubsurfaceLight(texture->Finish, texture->Pigment->Colour.colour(), isect, ray, colour);
        if (depthAfter != nullptr)
            *depthAfter = ticket.subsurfaceRecursionDepth;
        return colour;
    };

    // Nested once: one sample of each kind, whatever the scene asks for.
    unsigned int after = 0;
    const RGBColour nestedFew = shade(3, 2, 1, &after);
    const RGBColour nestedMany = shade(60, 40, 1);
    EXPECT_EQ(after, 1u) << "the depth is lowered again";
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(nestedFew[k], nestedMany[k]) << "channel " << k;
    EXPECT_GT(nestedFew[0], 0.0f);

    // At the top the scene's counts are used: one and one agree with the
    // nested estimate, more samples give another one.
    const RGBColour topOne = shade(1, 1, 0, &after);
    EXPECT_EQ(after, 0u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(topOne[k], nestedFew[k]) << "channel " << k;
    EXPECT_NE(shade(60, 40, 0)[0], topOne[0]);

    // Deeper than that, nothing.
    const RGBColour deep = shade(60, 40, 2);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(deep[k], 0.0f) << "channel " << k;
}

/// The thick slab 0 <= z <= 10 (100 x 100 units), lit head-on from far
/// away in front by a light of colour 1, seen head-on at its centre.
struct LitSlab
{
    TestScene scene;

    LitSlab(float diffuse, const RGBColour& translucency, int samples)
    {
        scene.data->UseSubsurface = true;
        scene.data->SubsurfaceSamples[0] = samples;
        scene.data->SubsurfaceSamples[1] = 0;
        qel::Box* box = new qel::Box();
        box->Corner1 = Vector3d(-50.0, -50.0, 0.0);
        box->Corner2 = Vector3d(50.0, 50.0, 10.0);
        scene.Add(box, TranslucentTexture(TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f), diffuse, translucency));
        GiveInterior(box, 1.3f);
        AddLight(scene, Vector3d(0.0, 0.0, -1e5));
    }
};

/// Over the surface, the integral of the dipole seen head-on and lit head-on
/// for one channel of the slab.
double DipoleIntegral(double diffuse, double translucency, double mmPerUnit)
{
    const qel::SubsurfaceInterior table(1.3f);
    const double alpha = table.ReducedAlbedo(RGBColour(float(diffuse)))[0];
    const double sigmaS = 1.0 / translucency;
    const double sigmaA = sigmaS / alpha - sigmaS;
    const Vector3d out(0.0, 0.0, -1.0);
    // Over r in scene units on a logarithmic grid, 2 pi r dr in mm^2.
    double sum = 0.0;
    double previousR = 0.0, previousF = 0.0;
    for (int i = 0; i <= 4000; ++i)
    {
        const double r = 1e-5 * std::pow(10.0, i / 4000.0 * 7.0);
        const double f = qel::DipoleReflectance(Vector3d(), out, out, Vector3d(r, 0.0, 0.0), out, out, sigmaS, sigmaA,
                                                1.3, mmPerUnit) *
                         2.0 * kPi * r * mmPerUnit * mmPerUnit;
        sum += 0.5 * (f + previousF) * (r - previousR);
        previousR = r;
        previousF = f;
    }
    return sum;
}

TEST(SubsurfaceShading, ThickSlabReflectsWhatTheDipoleIntegratesTo)
{
    LitSlab slab(0.8f, RGBColour(1.0f, 2.0f, 4.0f), 4000);
    Tracer tracer(slab.scene.data);
    const RGBColour c = tracer.Shoot(Vector3d(0.0, 0.0, -5.0), Vector3d(0.0, 0.0, 1.0)).colour;
    const double translucency[3] = {1.0, 2.0, 4.0};
    for (int k = 0; k < 3; ++k)
    {
        const double expected = DipoleIntegral(0.8, translucency[k], slab.scene.data->MmPerUnit);
        // Energy: no more than the light that falls on the surface.
        EXPECT_GT(expected, 0.1);
        EXPECT_LT(expected, 1.0);
        EXPECT_NEAR(c[k], expected, 0.1 * expected) << "channel " << k;
    }
}

TEST(SubsurfaceShading, ThinSlabSamplesFromItsMiddle)
{
    TestScene scene;
    scene.data->UseSubsurface = true;
    qel::Box* box = new qel::Box();
    box->Corner1 = Vector3d(-5.0, -5.0, 0.0);
    box->Corner2 = Vector3d(5.0, 5.0, 0.02);
    scene.Add(box, TranslucentTexture(TransColour(1.0f, 1.0f, 1.0f, 0.0f, 0.0f), 0.9f, RGBColour(10.0f)));
    GiveInterior(box, 1.3f);
    Tracer tracer(scene.data);

    qel::RayTreeState ticket(5, 1.0 / 255.0);
    const qel::Ray ray(&ticket, Vector3d(0.3, 0.2, -5.0), Vector3d(0.0, 0.0, 1.0), qel::Ray::PrimaryRay);
    const qel::Intersection isect = HitSeen(tracer, ray);

    // Two mean free paths (1 unit) reach through the slab: its middle.
    const Vector3d thin = tracer.trace.SubsurfaceSampleCentre(isect, -ray.Direction, 0.5, ray);
    EXPECT_NEAR(thin[2], 0.01, 1e-9);
    EXPECT_NEAR(thin[0], 0.3, 1e-12);
    // A short mean free path stays at that depth below the surface.
    const Vector3d deep = tracer.trace.SubsurfaceSampleCentre(isect, -ray.Direction, 0.004, ray);
    EXPECT_NEAR(deep[2], 0.004, 1e-9);
}

TEST(SubsurfaceShading, ColoursStayFiniteAndNonNegative)
{
    // Edge cases of the material: no albedo in a channel, no mean free path,
    // reflectance above 1, extreme mean free paths; seen from several sides.
    const struct
    {
        TransColour pigment;
        RGBColour translucency;
    } materials[] = {
        {TransColour(0.0f, 0.5f, 1.0f, 0.0f, 0.0f), RGBColour(5.0f)},
        {TransColour(0.8f, 0.8f, 0.8f, 0.0f, 0.0f), RGBColour(0.0f, 3.0f, -2.0f)},
        {TransColour(2.0f, 1.5f, 0.7f, 0.0f, 0.0f), RGBColour(5.0f)},
        {TransColour(0.7f, 0.7f, 0.7f, 0.0f, 0.0f), RGBColour(1e-6f, 1e6f, 3.0f)},
    };
    // And scene scales of no meaning.
    for (double mmPerUnit : {10.0, 0.0, -5.0})
        for (const auto& m : materials)
        {
            TestScene scene;
            scene.data->UseSubsurface = true;
            scene.data->MmPerUnit = mmPerUnit;
            scene.data->SubsurfaceSamples[0] = 8;
            scene.data->SubsurfaceSamples[1] = 4;
            qel::Sphere* sphere =
                scene.AddSphere(Vector3d(0.0, 0.0, 0.0), 1.0, TranslucentTexture(m.pigment, 1.0f, m.translucency));
            GiveInterior(sphere, 1.5f);
            AddLight(scene, Vector3d(3.0, 4.0, 5.0));
            AddLight(scene, Vector3d(-4.0, 1.0, -6.0));
            Tracer tracer(scene.data);
            for (const Vector3d& d : {Vector3d(0.0, 0.0, 1.0), Vector3d(0.15, -0.1, 1.0), Vector3d(0.19, 0.0, 1.0)})
            {
                const RGBColour c = tracer.Shoot(kEye, d).colour;
                for (int k = 0; k < 3; ++k)
                {
                    EXPECT_TRUE(std::isfinite(c[k])) << "channel " << k;
                    EXPECT_GE(c[k], 0.0f) << "channel " << k;
                }
            }
        }
}

} // namespace
