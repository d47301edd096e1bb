// The shadow filter of one light at a shaded point and the test of one
// shadow ray, as inline bodies: the loop over the lights keeps them inside
// its own (a call less on every shadow ray), and the shadow code calls them
// through its out-of-line members. Included only by the tracer's sources.
#ifndef QEL_CORE_RENDER_SHADOWFILTER_H
#define QEL_CORE_RENDER_SHADOWFILTER_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/lighting/lightsource.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

namespace shadowfilter
{

/// Depth within which a shadow ray's hits do not count: its own surface,
/// and the light's.
constexpr double kShadowTolerance = 0.001;

inline bool IsBlack(const qel_base::RGBColour& c)
{
    return std::fabs(c[0]) < 1e-10 && std::fabs(c[1]) < 1e-10 && std::fabs(c[2]) < 1e-10;
}

} // namespace shadowfilter

[[gnu::always_inline]] inline void Trace::TestPointShadowInline(const LightSource& light, double& distance,
                                                                Ray& shadowRay, qel_base::RGBColour& lightColour)
{
    RenderStatistics& stats = threadData->Stats();

    // Only light that passes the projected-through object counts; the
    // stretch from its surface to the light is not searched.
    double projected = 0.0;
    if (light.ProjectedThrough != nullptr)
    {
        Intersection through;
        if (!IntersectObject(light.ProjectedThrough.get(), through, shadowRay, kMaxIsectDepth) ||
            !(through.Depth < distance))
        {
            lightColour = qel_base::RGBColour();
            return;
        }
        projected = distance - std::fabs(through.Depth) + shadowfilter::kShadowTolerance;
        if (light.LightType == ShadowlessLightSource)
            return;
    }

    const NoShadowFlagRayObjectCondition precondition;
    const SmallToleranceRayObjectCondition postcondition;

    // Group lights share their indices with the scene's lights: no cache.
    const unsigned int level = shadowRay.GetTicket()->traceLevel;
    const bool cached = !light.GroupLight && light.Index < lightSourceLevel1ShadowCache.size();
    std::vector<RememberedBlocker>& cache = level == 2 ? lightSourceLevel1ShadowCache : lightSourceOtherShadowCache;

    // The object that last blocked this light completely is tried first.
    // Its hit counts only where the search below would count it (beyond the
    // tolerance of both ends and outside the projected stretch): the cache
    // holds whatever an earlier pixel of this thread left in it, so a hit
    // the search ignores would make the picture depend on the order in
    // which the pixels were traced.
    const ObjectBase* remembered = nullptr;
    if (cached)
    {
        const RememberedBlocker& entry = (level == 2 && lightSourceLevel1ShadowCache[light.Index].object != nullptr)
                                             ? lightSourceLevel1ShadowCache[light.Index]
                                             : lightSourceOtherShadowCache[light.Index];
        remembered = entry.object;
        if (remembered != nullptr)
        {
            Intersection hit;
            if (IntersectRememberedBlocker(entry, hit, shadowRay, distance - projected, postcondition) &&
                hit.Depth < distance - shadowfilter::kShadowTolerance && distance - hit.Depth > projected &&
                !hit.Object->HasFlag(NoShadowFlag))
            {
                ComputeShadowFilterColour(light, hit, shadowRay, lightColour);
                if (shadowfilter::IsBlack(lightColour) && hit.Object->HasFlag(OpaqueFlag))
                {
                    stats[StatShadowRayTests]++;
                    stats[StatShadowRaysSucceeded]++;
                    stats[StatShadowCacheHits]++;
                    return;
                }
            }
            else
            {
                remembered = nullptr;
            }
        }
    }

    Intersection hit;
    hit.Depth = distance - projected;
    stats[StatShadowRayTests]++;
    bool first = true;
    while (FindNearestIntersection(hit, shadowRay, precondition, postcondition))
    {
        const ObjectBase* blocker = hit.Csg != nullptr ? hit.Csg : hit.Object;
        if (remembered != nullptr && (blocker == remembered || hit.Object == remembered))
            break; // already applied
        if (hit.Depth >= distance - shadowfilter::kShadowTolerance)
            break; // at or behind the light
        if (distance - hit.Depth <= projected)
            break;
        if (hit.Depth <= shadowfilter::kShadowTolerance)
            break;

        stats[StatShadowRaysSucceeded]++;
        ComputeShadowFilterColour(light, hit, shadowRay, lightColour);

        if (shadowfilter::IsBlack(lightColour) && blocker->HasFlag(OpaqueFlag))
        {
            if (cached && first)
                cache[light.Index] = RememberedBlocker(blocker);
            break;
        }

        // On behind this object.
        distance -= hit.Depth;
        shadowRay.Origin = hit.IPoint;
        hit = Intersection();
        hit.Depth = distance - projected;
        stats[StatShadowRayTests]++;
        first = false;
    }
}

[[gnu::always_inline]] inline void Trace::FilterLightByShadowsInline(const LightSource& light, double distance,
                                                                     Ray& shadowRay, const Vector3d& ipoint,
                                                                     qel_base::RGBColour& lightColour)
{
    // Shadow rays count towards the trace level: beyond it, no light.
    RayTreeState& ticket = *shadowRay.GetTicket();
    if (ticket.traceLevel > ticket.maxTraceLevel)
    {
        lightColour = qel_base::RGBColour();
        return;
    }
    ticket.highestTraceLevel = std::max(ticket.highestTraceLevel, ticket.traceLevel);
    ++ticket.traceLevel;

    // A shadow-test ray and nothing else; it keeps the interiors around it.
    shadowRay.SetKind(Ray::OtherRay, true, false, false, false);
    double shadowDistance = distance;

    if (light.HasAreaGrid() && (qualityFlags & kQualityAreaLights) != 0)
        SampleAreaLight(light, shadowDistance, shadowRay, ipoint, lightColour);
    else
        TestPointShadowInline(light, shadowDistance, shadowRay, lightColour);

    // The media and fog of the rest of the way to the light.
    if (shadowDistance > shadowfilter::kShadowTolerance && light.MediaInteraction && light.MediaAttenuation)
    {
        const Intersection end(shadowDistance, shadowRay.Evaluate(shadowDistance), nullptr);
        ComputeShadowAtmosphere(shadowRay, end, lightColour, true);
    }

    --ticket.traceLevel;
    maxFoundTraceLevel = std::max(maxFoundTraceLevel, ticket.highestTraceLevel);
}

} // namespace qel

#endif
