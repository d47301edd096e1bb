// The shadow filter of one light at a shaded point and the test of one
// shadow ray, as inline bodies: the loop over the lights keeps them inside
// its own (a call less on every shadow ray), and the shadow code calls them
// through its out-of-line members. Included only by the tracer's sources.
#ifndef QEL_CORE_RENDER_SHADOWFILTER_H
#define QEL_CORE_RENDER_SHADOWFILTER_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/lighting/lightsource.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"
#include "core/shape/triangle.h"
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

// The in-line tests of the plain shapes that a remembered blocker may be:
// what the object's own All_Intersections pushes and counts, and the choice
// among those hits that nearesthit::TakeNearestHit makes below `maxDepth`
// (its bound unlimited), the condition asked as often and in the same
// order. Their box tests pass without a word and their bounding list is
// empty, so that IntersectObjectWithin would do nothing else.

/// Whether a hit at `depth` is nearer than the one taken so far
/// (`nearest`, at first the maximum depth) and the condition accepts it.
[[gnu::always_inline]] inline bool TakesHit(const Ray& ray, double depth, double nearest, const ObjectBase& object,
                                            const RayObjectCondition& condition)
{
    return depth < nearest && (ray.IsSubsurfaceRay() || depth >= kMinIsectDepthReturned) &&
           condition(ray, &object, depth);
}

/// The sphere pushes its roots within its depth window, the near one first,
/// so the far one is looked at first; the hit point is the one it pushes.
[[gnu::always_inline]] inline bool NearestPlainSphereHit(const Sphere& sphere, Intersection& isect, const Ray& ray,
                                                         double maxDepth, const RayObjectCondition& condition,
                                                         RenderStatistics& stats)
{
    stats[StatSphereTests]++;
    double depth[2];
    if (!Sphere::Solve(ray.Origin, ray.Direction, sphere.Center, sphere.Radius * sphere.Radius, depth[0], depth[1]))
        return false;
    stats[StatSphereSucceeded]++;
    double nearest = maxDepth;
    bool found = false;
    for (int i = 2; i-- > 0;)
    {
        const double t = depth[i];
        if (t > Sphere::kMinDepth && t < Sphere::kMaxDepth && TakesHit(ray, t, nearest, sphere, condition))
        {
            nearest = t;
            found = true;
        }
    }
    if (!found)
        return false;
    isect = Intersection(nearest, ray.Origin + nearest * ray.Direction, &sphere);
    return true;
}

[[gnu::always_inline]] inline bool NearestPlainPlaneHit(const Plane& plane, Intersection& isect, const Ray& ray,
                                                        double maxDepth, const RayObjectCondition& condition,
                                                        RenderStatistics& stats)
{
    stats[StatPlaneTests]++;
    double depth;
    if (!Plane::Solve(plane.SurfaceNormal, plane.Distance, ray.Origin, ray.Direction, depth))
        return false;
    stats[StatPlaneSucceeded]++;
    if (!TakesHit(ray, depth, maxDepth, plane, condition))
        return false;
    isect = Intersection(depth, ray.Evaluate(depth), &plane);
    return true;
}

[[gnu::always_inline]] inline bool NearestPlainTriangleHit(const Triangle& triangle, Intersection& isect,
                                                           const Ray& ray, double maxDepth,
                                                           const RayObjectCondition& condition, RenderStatistics& stats)
{
    stats[StatTriangleTests]++;
    double depth;
    if (triangle.HasFlag(DegenerateFlag) || !triangle.Intersect_Triangle(ray, depth))
        return false;
    stats[StatTriangleSucceeded]++;
    if (!TakesHit(ray, depth, maxDepth, triangle, condition))
        return false;
    isect = Intersection(depth, ray.Evaluate(depth), &triangle);
    return true;
}

} // namespace shadowfilter

[[gnu::always_inline]] inline bool Trace::IntersectRememberedBlockerInline(const RememberedBlocker& blocker,
                                                                           Intersection& isect, const Ray& ray,
                                                                           double maxDepth,
                                                                           const RayObjectCondition& postcondition)
{
    RenderStatistics& stats = threadData->Stats();
    switch (blocker.shape)
    {
    case RememberedBlocker::PlainSphere:
        return shadowfilter::NearestPlainSphereHit(*static_cast<const Sphere*>(blocker.object), isect, ray, maxDepth,
                                                   postcondition, stats);
    case RememberedBlocker::PlainPlane:
        return shadowfilter::NearestPlainPlaneHit(*static_cast<const Plane*>(blocker.object), isect, ray, maxDepth,
                                                  postcondition, stats);
    case RememberedBlocker::PlainTriangle:
        return shadowfilter::NearestPlainTriangleHit(*static_cast<const Triangle*>(blocker.object), isect, ray,
                                                     maxDepth, postcondition, stats);
    default:
        return IntersectObjectWithin(blocker.object, isect, ray, maxDepth, std::numeric_limits<double>::infinity(),
                                     &postcondition);
    }
}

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
            if (IntersectRememberedBlockerInline(entry, hit, shadowRay, distance - projected, postcondition) &&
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
