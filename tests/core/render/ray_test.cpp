// Rays: construction defaults, kind bits derived from a parent ray, the
// interior stack and its in-hollow-space flag, the stack's capacity, and
// the ray and point conditions.
#include "core/render/ray.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/material/interior.h"
#include "core/shape/shape_test_util.h"

using qel::Ray;
using qel::Vector3d;

// A ray that is given only its ticket, geometry and kind starts with an empty interior stack, and
// an empty stack counts as hollow space.
TEST(Ray, NewRayIsInHollowSpaceAndWhite)
{
    qel::RayTreeState ticket(5, 1.0 / 255);
    const Ray ray(&ticket, Vector3d(1, 2, 3), Vector3d(0, 0, 1), Ray::PrimaryRay, true);
    EXPECT_TRUE(ray.IsHollowRay());
    EXPECT_FALSE(ray.IsSpectralRay());
    EXPECT_FALSE(ray.IsPretraceRay());
    EXPECT_TRUE(ray.IsPrimaryRay() && ray.IsRadiosityRay());
    // A ray whose band was never set keeps this default and is not spectral; no kind argument sets
    // the spectral bit, it comes with SetBand, as the next test shows.
    EXPECT_EQ(ray.GetBand().centre, 555.0f);
    EXPECT_EQ(ray.GetBand().width, 350.0f);
    // The ray holds the caller's pointer, not a copy, so the ticket has to outlive the ray.
    EXPECT_EQ(ray.GetTicket(), &ticket);
    // Origin plus depth times direction: (1, 2, 3) + 2 * (0, 0, 1) = (1, 2, 5).
    EXPECT_EQ(ray.Evaluate(2), Vector3d(1, 2, 5));

    const Ray bare(&ticket, Ray::SubsurfaceRay);
    EXPECT_EQ(bare.Origin, Vector3d());
    EXPECT_TRUE(bare.IsSubsurfaceRay());
}

// Two forms of SetKind are compared: the one taking a parent carries reflection, refraction and
// the parent's flags onward, while the one taking four booleans starts afresh.
TEST(Ray, KindsDerivedFromAParentAccumulateReflectionAndRefraction)
{
    Ray camera(nullptr, Ray::PrimaryRay);
    Ray reflected(nullptr);
    reflected.SetKind(Ray::ReflectionRay, camera);
    EXPECT_TRUE(reflected.IsReflectionRay());
    // The parent's primary bit is not handed down, unlike its reflection bit below.
    EXPECT_FALSE(reflected.IsPrimaryRay() || reflected.IsRefractionRay());

    Ray refracted(nullptr);
    refracted.SetKind(Ray::RefractionRay, reflected);
    EXPECT_TRUE(refracted.IsReflectionRay() && refracted.IsRefractionRay());

    Ray shadowParent(nullptr);
    // The booleans stand for shadow test, photon, radiosity and pretrace, in that order.
    shadowParent.SetKind(Ray::OtherRay, true, true, false, true);
    shadowParent.SetBand(qel::SpectralBand(500, 10));
    Ray child(nullptr);
    child.SetKind(Ray::ReflectionRay, shadowParent);
    EXPECT_TRUE(child.IsShadowTestRay() && child.IsPhotonRay() && child.IsSpectralRay() && child.IsPretraceRay());

    // The child still carries reflection, shadow-test, photon and spectral bits here, so equality
    // with PrimaryBit alone proves that all of them are cleared.
    child.SetKind(Ray::PrimaryRay, false, false, false, false);
    EXPECT_EQ(child.KindFlags(), Ray::PrimaryBit) << "the whole first byte is written, spectral bit included";
    EXPECT_FALSE(child.IsPretraceRay());
}

// One solid interior anywhere in the stack takes the ray out of hollow space, so the flag must be
// right after every push and every erase.
TEST(Ray, InteriorStackTracksHollowSpace)
{
    qel::Interior hollow, solid;
    hollow.Hollow = 1;
    solid.Hollow = 0;

    Ray ray(nullptr);
    ray.PushInterior(&hollow);
    EXPECT_TRUE(ray.IsHollowRay());
    ray.PushInterior(&solid);
    EXPECT_FALSE(ray.IsHollowRay());
    EXPECT_TRUE(ray.ContainsInterior(&solid));

    // The copy has a stack of its own: erasing from it leaves both interiors in the original,
    // which the checks further down rely on.
    Ray copy = ray;
    EXPECT_TRUE(copy.EraseInterior(&solid));
    EXPECT_TRUE(copy.IsHollowRay()) << "removing the solid interior brings it back";
    EXPECT_FALSE(copy.ContainsInterior(&solid));

    EXPECT_TRUE(ray.EraseInterior(&hollow));
    EXPECT_FALSE(ray.IsHollowRay()) << "removing the hollow one keeps it out";
    // Erasing an interior that is no longer there reports false and leaves the stack and the flag
    // as they were.
    EXPECT_FALSE(ray.EraseInterior(&hollow));
    EXPECT_FALSE(ray.IsHollowRay());
    ASSERT_EQ(ray.Interiors().size(), 1u);
    EXPECT_EQ(ray.Interiors()[0], &solid);
}

TEST(Ray, FullInteriorStackThrowsAndKeepsItsEntries)
{
    qel::Interior interior;
    interior.Hollow = 1;
    Ray ray(nullptr);
    // The stack does not merge duplicates, so pushing the same interior repeatedly is enough to
    // fill it.
    for (std::size_t i = 0; i < qel::RayInteriorVector::capacity(); ++i)
        ray.PushInterior(&interior);
    try
    {
        ray.PushInterior(&interior);
        FAIL() << "the 513th interior fits";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), qel_base::ErrNestingLimit);
        EXPECT_STREQ(e.what(), "Internal limit exceeded in FixedSimpleVector");
    }
    EXPECT_EQ(ray.Interiors().size(), 512u);
}

// Each row pairs one object flag with one kind of ray. An object with NoImageFlag is hidden from
// camera rays, even through refraction, but shows again once the path holds a reflection;
// NoReflectionFlag is the reverse.
TEST(Ray, ObjectConditions)
{
    enum RayKind
    {
        Camera,
        Refracted,
        ReflectedRefracted,
        Reflected,
        Radiosity,
        Photon
    };
    auto make = [](RayKind kind)
    {
        Ray ray(nullptr);
        switch (kind)
        {
        case Camera:
            ray.SetKind(Ray::PrimaryRay, false, false, false, false);
            break;
        case Refracted:
        {
            // The braces keep this local inside its case, since a jump to a later label may not
            // pass its initialisation.
            Ray camera(nullptr, Ray::PrimaryRay);
            ray.SetKind(Ray::RefractionRay, camera);
            break;
        }
        case ReflectedRefracted:
        {
            Ray reflected(nullptr, Ray::ReflectionRay);
            // Refraction is added to the parent's reflection bit, so this ray carries both.
            ray.SetKind(Ray::RefractionRay, reflected);
            break;
        }
        case Reflected:
            ray.SetKind(Ray::ReflectionRay, false, false, false, false);
            break;
        case Radiosity:
            ray.SetKind(Ray::OtherRay, false, false, true, false);
            break;
        case Photon:
            ray.SetKind(Ray::OtherRay, false, true, false, false);
            break;
        }
        return ray;
    };
    struct Case
    {
        unsigned flag;
        RayKind ray;
        bool accepted;
    } cases[] = {
        {qel::NoImageFlag, Camera, false},
        {qel::NoImageFlag, Refracted, false},
        {qel::NoImageFlag, ReflectedRefracted, true},
        {qel::NoImageFlag, Reflected, true},
        {qel::NoReflectionFlag, Reflected, false},
        {qel::NoReflectionFlag, ReflectedRefracted, false},
        {qel::NoReflectionFlag, Camera, true},
        {qel::NoRadiosityFlag, Radiosity, false},
        {qel::NoShadowFlag, Photon, false},
        {qel::NoShadowFlag, Camera, true},
    };
    const qel::NoSomethingFlagRayObjectCondition noSomething;
    for (const Case& c : cases)
    {
        // A fresh object for each row keeps flags from leaking into the next one.
        shapetest::ScriptedShape object;
        object.Flags = c.flag;
        EXPECT_EQ(noSomething(make(c.ray), &object, 1.0), c.accepted) << "flag " << c.flag << " ray " << c.ray;
    }

    shapetest::ScriptedShape plain, noShadow;
    noShadow.Flags = qel::NoShadowFlag;
    const Ray ray(nullptr);
    EXPECT_TRUE(qel::TrueRayObjectCondition()(ray, &noShadow, 0));
    EXPECT_FALSE(qel::NoShadowFlagRayObjectCondition()(ray, &noShadow, 0));
    EXPECT_TRUE(qel::NoShadowFlagRayObjectCondition()(ray, &plain, 0));
    // The comparison is strict: a depth of exactly 0.001 is rejected, 0.0011 passes.
    EXPECT_FALSE(qel::SmallToleranceRayObjectCondition()(ray, &plain, 0.001));
    EXPECT_TRUE(qel::SmallToleranceRayObjectCondition()(ray, &plain, 0.0011));
}

TEST(Ray, PointConditionsCollectInteriors)
{
    shapetest::ScriptedShape empty, filled;
    filled.MaterialInterior = std::make_shared<qel::Interior>();
    const Vector3d p(0, 0, 0);
    EXPECT_TRUE(qel::TruePointObjectCondition()(p, &empty));
    EXPECT_FALSE(qel::HasInteriorPointObjectCondition()(p, &empty));
    EXPECT_TRUE(qel::HasInteriorPointObjectCondition()(p, &filled));
    qel::RayInteriorVector interiors;
    // The condition writes into the caller's vector even though it is const itself, so the vector
    // must outlive it.
    const qel::ContainingInteriorsPointObjectCondition collect(interiors);
    EXPECT_TRUE(collect(p, &filled));
    ASSERT_EQ(interiors.size(), 1u);
    // The vector receives the raw pointer, while the object's shared pointer keeps ownership.
    EXPECT_EQ(interiors[0], filled.MaterialInterior.get());
}
