// Ray set-up and hit recording shared by the swept shapes (lathe, surface of
// revolution, prism): all three intersect in their own space with a unit
// direction, accept depths in the same range and keep the hit's segment and
// curve parameter for the normal and surface-coordinate look-ups.
#ifndef QEL_CORE_SHAPE_SWEEPHITS_H
#define QEL_CORE_SHAPE_SWEEPHITS_H

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/math/transform.h"
#include "core/math/vector.h"
#include "core/render/ray.h"
#include "core/shape/object.h"
#include "core/support/statistics.h"

namespace qel
{

/// Depth range within which a swept shape records a hit.
constexpr double kSweepMinDepth = 1.0e-4;
constexpr double kSweepMaxDepth = 1.0e7;

/// The ray in the shape's own space: origin P and unit direction d, with
/// len the length of the transformed direction (an object-space distance s
/// is the depth s / len). False when the direction vanishes.
inline bool SweepRayInObjectSpace(const Ray& ray, const Transform* shapeTransform, Vector3d& P, Vector3d& d,
                                  double& len)
{
    P = ray.Origin;
    Vector3d D = ray.Direction;
    if (shapeTransform != nullptr)
    {
        Inverse_Transform_Point(P, ray.Origin, shapeTransform);
        Inverse_Transform_Direction(D, ray.Direction, shapeTransform);
    }
    len = D.length();
    if (!(len > 0.0))
        return false;
    d = D / len;
    return true;
}

/// Pushes a hit of the shape at the depth along the ray when the depth lies
/// in the swept shapes' range and the point inside the shape's clipping
/// objects; true when it was pushed.
inline bool PushSweepHit(const ObjectBase* shape, const Ray& ray, double depth, std::int32_t index1,
                         std::int32_t index2, double value, IntersectionStack& stack, TraceThreadData* thread)
{
    if (!(depth > kSweepMinDepth && depth < kSweepMaxDepth))
        return false;
    const Vector3d point = ray.Evaluate(depth);
    if (!shape->ClippingObjects.empty() && !Point_Inside_Clips(point, shape->ClippingObjects, thread))
        return false;
    Intersection hit(depth, point, shape);
    hit.Index1 = index1;
    hit.Index2 = index2;
    hit.Value = value;
    stack.push(hit);
    return true;
}

/// The quick rejection of a shape of revolution about the y axis: true when
/// the ray (object-space origin P, unit direction d) leaves the slab of
/// heights [height1, height2] or the square of half-width radius2 around the
/// axis, or passes the axis further than radius2. horizontal receives
/// d.x² + d.z², which the intersection goes on to use.
inline bool MissesRevolutionBounds(const Vector3d& P, const Vector3d& d, double height1, double height2,
                                   double radius2, double& horizontal)
{
    if ((d[1] >= 0.0 && P[1] > height2) || (d[1] <= 0.0 && P[1] < height1) || (d[0] >= 0.0 && P[0] > radius2) ||
        (d[0] <= 0.0 && P[0] < -radius2))
        return true;
    horizontal = d[0] * d[0] + d[2] * d[2];
    double axisDistance = std::fabs(P[0] * d[2] - P[2] * d[0]);
    if (horizontal > 0.0)
        axisDistance /= std::sqrt(horizontal);
    return axisDistance > radius2;
}

/// The start of the intersection of a shape of revolution, after its own
/// test was counted: the ray in object space (SweepRayInObjectSpace) and
/// the quick rejection (MissesRevolutionBounds), counted as `boundTests`.
/// False when the ray misses.
inline bool RevolutionRayInBounds(const Ray& ray, const Transform* shapeTransform, double height1, double height2,
                                  double radius2, RenderStatistics& stats, IntStatsIndex boundTests, Vector3d& P,
                                  Vector3d& d, double& len, double& horizontal)
{
    if (!SweepRayInObjectSpace(ray, shapeTransform, P, d, len))
        return false;
    stats[boundTests]++;
    return !MissesRevolutionBounds(P, d, height1, height2, radius2, horizontal);
}

} // namespace qel

#endif
