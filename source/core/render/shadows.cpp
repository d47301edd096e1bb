// Shadows: the light that reaches a point past opaque and filtering
// objects, a "projected_through" object, and media and fog on the way;
// area lights sampled on their grid of points, subdivided adaptively where
// the shadow changes. Two caches keep the work down: the object that last
// blocked each light completely, and the area grid's samples, which
// neighbouring blocks share.
#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "core/lighting/lightsource.h"
#include "core/material/texture.h"
#include "core/render/scenedata.h"
#include "core/render/shadowfilter.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

/// Sum of the absolute channel differences.
inline double ColourDistance(const qel_base::RGBColour& a, const qel_base::RGBColour& b)
{
    // A sum, not an average, over the channels: greys of 0.5 and 0.54 differ by 0.12, which
    // already exceeds the 0.1 at which an area block is subdivided.
    return double(std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]));
}

/// Marks an area grid entry as not sampled yet.
const qel_base::RGBColour kNotSampled(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);

} // namespace

// Works on a copy, because the filtering changes the ray's kind and moves its origin past each
// object that lets light through.
void Trace::FilterLightByShadows(const LightSource& light, double distance, const Ray& lightRay, const Vector3d& ipoint,
                                 qel_base::RGBColour& lightColour)
{
    Ray shadowRay(lightRay);
    FilterLightByShadowsAlong(light, distance, shadowRay, ipoint, lightColour);
}

// Spares the copy: the caller's own ray comes back with its kind changed and perhaps its origin
// moved, so it must not be relied on afterwards.
void Trace::FilterLightByShadowsAlong(const LightSource& light, double distance, Ray& shadowRay, const Vector3d& ipoint,
                                      qel_base::RGBColour& lightColour)
{
    FilterLightByShadowsInline(light, distance, shadowRay, ipoint, lightColour);
}

Trace::RememberedBlocker::RememberedBlocker(const ObjectBase* blocker) : object(blocker)
{
    // Null has to leave before the typeid below, which throws on a dereferenced null pointer. A
    // bounded or clipped object keeps the initial shape, since the in-line tests look at neither
    // list.
    if (blocker == nullptr || !blocker->BoundingObjects.empty() || !blocker->ClippingObjects.empty())
        return;
    // The exact classes: a derived one may test differently.
    const std::type_info& type = typeid(*blocker);
    // The in-line sphere test solves for one centre and one radius, which cannot describe an
    // ellipsoid.
    if (type == typeid(Sphere))
        shape = static_cast<const Sphere*>(blocker)->IsEllipsoid ? OwnTest : PlainSphere;
    else if (type == typeid(Plane))
        shape = blocker->ShapeTransform == nullptr ? PlainPlane : OwnTest;
    else if (type == typeid(Triangle))
        shape = PlainTriangle;
}

bool Trace::IntersectRememberedBlocker(const RememberedBlocker& blocker, Intersection& isect, const Ray& ray,
                                       double maxDepth, const RayObjectCondition& postcondition)
{
    return IntersectRememberedBlockerInline(blocker, isect, ray, maxDepth, postcondition);
}

// On return, distance is what remains from the ray's moved origin to the light. With the light 10
// away and a filtering pane at 4, it returns 6 and the origin lies on the pane.
void Trace::TestPointShadow(const LightSource& light, double& distance, Ray& shadowRay,
                            qel_base::RGBColour& lightColour)
{
    TestPointShadowInline(light, distance, shadowRay, lightColour);
}

void Trace::SampleAreaLight(const LightSource& light, double& distance, Ray& shadowRay, const Vector3d& ipoint,
                            qel_base::RGBColour& lightColour)
{
    // Grows only when a light with more samples than any before comes.
    lightGrid.assign(std::size_t(light.AreaSamples1) * std::size_t(light.AreaSamples2), kNotSampled);

    Vector3d axis1 = light.AreaAxis1, axis2 = light.AreaAxis2;
    if (light.Orient)
    {
        // A zero offset aims the ray at the light itself; its direction must be set before the
        // axes are oriented by it.
        BuildLightRay(light, distance, shadowRay, ipoint, Vector3d());
        OrientAreaAxes(light, shadowRay.Direction, axis1, axis2);
    }
    // Block bounds are inclusive cell indices, so a light of 5 by 5 samples starts as 0 to 4 on
    // both axes.
    SampleAreaLightBlock(light, distance, shadowRay, ipoint, lightColour, 0, 0, light.AreaSamples1 - 1,
                         light.AreaSamples2 - 1, 0, axis1, axis2);
}

void Trace::SampleAreaLightBlock(const LightSource& light, double& distance, Ray& shadowRay, const Vector3d& ipoint,
                                 qel_base::RGBColour& lightColour, int lo1, int lo2, int hi1, int hi2, int level,
                                 const Vector3d& axis1, const Vector3d& axis2)
{
    // Every corner and sub-block starts from this unfiltered colour; starting from an already
    // shadowed one would apply shadows twice.
    const qel_base::RGBColour incoming = lightColour;
    // The order is (lo, lo), (hi, lo), (lo, hi), (hi, hi), so the comparisons 0-1, 1-3, 3-2 and
    // 2-0 below run along the block's sides, not its diagonals.
    const int corner1[4] = {lo1, hi1, lo1, hi1};
    const int corner2[4] = {lo2, lo2, hi2, hi2};
    qel_base::RGBColour sample[4];

    // The corners; a sample taken before (by a neighbouring block) is
    // taken from the grid.
    RandomTableReader random(UnitRandomDoubleTable(), randomNumberIndex);
    for (int k = 0; k < 4; ++k)
    {
        const std::size_t cell = std::size_t(corner1[k]) * std::size_t(light.AreaSamples2) + std::size_t(corner2[k]);
        // Only the first channel carries the mark, and NaN equals nothing, itself included, so it
        // takes isnan to find it.
        if (!std::isnan(lightGrid[cell][0]))
        {
            sample[k] = lightGrid[cell];
            continue;
        }
        // Each corner gets its own copy, as the test moves the ray's origin.
        Ray sampleRay(shadowRay);
        const Vector3d offset = AreaSampleOffset(light, corner1[k], corner2[k], axis1, axis2, random);
        BuildLightRay(light, distance, sampleRay, ipoint, offset);
        sample[k] = incoming;
        TestPointShadow(light, distance, sampleRay, sample[k]);
        // The stored colour already includes the incoming light. That is valid for later blocks
        // because all of them start from the same incoming colour and the grid is cleared for each
        // new light sampling.
        lightGrid[cell] = sample[k];
    }

    // Corners at most one cell apart on both axes have no unsampled cell between them; this ends
    // the recursion.
    if (hi1 - lo1 > 1 || hi2 - lo2 > 1)
    {
        const bool subdivide = level < light.AdaptiveLevel || ColourDistance(sample[0], sample[1]) > 0.1 ||
                               ColourDistance(sample[1], sample[3]) > 0.1 ||
                               ColourDistance(sample[3], sample[2]) > 0.1 || ColourDistance(sample[2], sample[0]) > 0.1;
        if (subdivide)
        {
            // The halves of each axis: a middle cell belongs to both.
            const int below1 = (lo1 + hi1) / 2, above1 = (lo1 + hi1 + 1) / 2;
            // A range of 0 to 4 splits into 0 to 2 and 2 to 4, 0 to 3 into 0 to 1 and 2 to 3, and
            // 0 to 1 into two single cells.
            const int below2 = (lo2 + hi2) / 2, above2 = (lo2 + hi2 + 1) / 2;
            const int block[4][4] = {{lo1, lo2, below1, below2},
                                     {above1, lo2, hi1, below2},
                                     {lo1, above2, below1, hi2},
                                     {above1, above2, hi1, hi2}};
            for (int k = 0; k < 4; ++k)
            {
                BuildLightRay(light, distance, shadowRay, ipoint, Vector3d());
                // Replaces the corner's sample with the sub-block's mean; the corner itself stays
                // in the grid, where the sub-block finds it.
                sample[k] = incoming;
                SampleAreaLightBlock(light, distance, shadowRay, ipoint, sample[k], block[k][0], block[k][1],
                                     block[k][2], block[k][3], level + 1, axis1, axis2);
            }
        }
    }

    // Each quarter counts equally however finely it was divided: one black corner among three
    // fully lit ones gives 0.75, and a block two levels down weighs 1/16 of the whole.
    lightColour = (sample[0] + sample[1] + sample[2] + sample[3]) * 0.25f;
}

// Multiplies the light by what the hit object lets through, or sets it to black. The cheap
// decisions come first, and textures are evaluated only for an object that may filter.
void Trace::ComputeShadowFilterColour(const LightSource& light, Intersection& isect, Ray& shadowRay,
                                      qel_base::RGBColour& lightColour)
{
    const ObjectBase* object = isect.Object;

    // Light refracted by a photon target reaches the surface through the
    // photon map instead.
    if (sceneData->Photons.Enabled && sceneData->SurfacePhotonMap.Count > 0 && !threadData->photonCollectOff &&
        object->HasFlag(PhotonTargetFlag) && !object->HasFlag(PhotonRefractionOffFlag) &&
        !light.HasFlag(PhotonRefractionOffFlag) &&
        (object->HasFlag(PhotonRefractionOnFlag) || light.HasFlag(PhotonRefractionOnFlag)))
    {
        // A refraction-off flag on either the object or the light overrules a refraction-on flag
        // on the other.
        lightColour = qel_base::RGBColour();
        return;
    }

    if ((qualityFlags & kQualityShadows) == 0)
        return;

    if (object->HasFlag(OpaqueFlag))
    {
        // Black light from an opaque blocker is also what lets the point test stop and remember
        // that blocker.
        lightColour = qel_base::RGBColour();
        return;
    }

    // The normal, turned to face the shadow ray.
    Vector3d rawNormal;
    object->Normal(rawNormal, &isect, threadData);
    if (object->HasFlag(InvertedFlag))
        rawNormal = -rawNormal;
    bool insideHit = false;
    if (dot(rawNormal, shadowRay.Direction) > 0.0)
    {
        rawNormal = -rawNormal;
        // Selects the inside texture further down, if the object has one.
        insideHit = true;
    }
    isect.INormal = rawNormal;
    isect.PNormal = rawNormal;

    Vector3d tpoint = isect.IPoint;
    if (object->HasFlag(UVMappingFlag))
    {
        Vector2d uv;
        object->UVCoord(uv, &isect, threadData);
        isect.Iuv = uv;
        tpoint = Vector3d(uv[0], uv[1], 0.0);
    }

    // Takes a colour cache of its own for this evaluation; every way out from here on must lower
    // the index again.
    ++lightColourCacheIndex;
    // Index 20 with 20 caches grows the list to 30, each new one as large as the first.
    if (lightColourCacheIndex >= int(lightColourCache.size()))
        lightColourCache.resize(std::size_t(lightColourCacheIndex) + 10,
                                LightColourCache(lightColourCache.front().size()));

    WeightedTextureVector textures;
    if (object->HasFlag(MultiTextureFlag))
    {
        object->Determine_Textures(&isect, insideHit, textures, threadData);
    }
    else if (object->SurfaceTexture == nullptr)
    {
        if (!object->HasFlag(CutawayTexturesFlag))
        {
            // An object without a texture does not filter.
            --lightColourCacheIndex;
            return;
        }
        object->Determine_Textures(&isect, insideHit, textures, threadData);
    }
    else
    {
        textures.push_back(WeightedTexture(1.0f, (insideHit && object->InsideTexture != nullptr)
                                                     ? object->InsideTexture.get()
                                                     : object->SurfaceTexture.get()));
    }

    const double bailout = shadowRay.GetTicket()->adcBailout;
    qel_base::RGBColour filter;
    for (const WeightedTexture& entry : textures)
    {
        // Layers too faint to matter are skipped and add nothing to the filter.
        if (entry.weight < bailout || entry.texture == nullptr)
            continue;
        qel_base::RGBColour entryColour;
        float entryTransparency = 0.0f;
        ComputeWeightedTextureColour(entryColour, entryTransparency, entry.texture, tpoint, rawNormal, shadowRay, 0.0f,
                                     isect, true, false);
        filter += entryColour * entry.weight;
    }

    --lightColourCacheIndex;

    // The mean of the channels decides: at a bailout of 1/255, about 0.0039, a filter of 0.003 in
    // each channel counts as full shadow.
    if ((std::fabs(filter[0]) + std::fabs(filter[1]) + std::fabs(filter[2])) / 3.0 < bailout)
    {
        lightColour = qel_base::RGBColour();
        return;
    }

    // The media inside the objects the shadow ray runs through.
    if ((qualityFlags & kQualityMedia) != 0 && !shadowRay.Interiors().empty() && shadowRay.IsHollowRay())
    {
        float scratch = 0.0f;
        media.AddMediaOfInteriors(shadowRay.Interiors(), shadowRay, isect, filter, scratch);
    }

    // Filters multiply along the way: two panes that each pass half leave a quarter of the light.
    lightColour *= filter;

    // Covers only the stretch from the ray's present origin to this hit; the point test then moves
    // the origin here before it searches on.
    ComputeShadowAtmosphere(shadowRay, isect, lightColour, light.MediaInteraction && light.MediaAttenuation);
}

} // namespace qel
