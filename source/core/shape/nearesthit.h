// The steps of an object's nearest-hit test that the object searches and
// the box hierarchy's walk share, inline so that the walk tests each leaf
// object without a call of its own: the object's box and bounding
// objects, its hits into a borrowed stack, and the choice of the nearest
// acceptable one.
#ifndef QEL_CORE_SHAPE_NEARESTHIT_H
#define QEL_CORE_SHAPE_NEARESTHIT_H

#include <cstddef>

#include "core/render/ray.h"
#include "core/shape/object.h"

namespace qel
{
namespace nearesthit
{

/// Copies the nearest hit of the stack below `maxDepth` and `bound` that
/// the condition accepts (from kMinIsectDepthReturned on, except for
/// subsurface rays) into `result`; false when there is none.
inline bool TakeNearestHit(Intersection& result, const IntersectionStack& stack, const ObjectBase* object,
                           const Ray& ray, double maxDepth, double bound, const RayObjectCondition* condition)
{
    // Hits at or beyond `bound` could only be taken to be refused by the
    // comparison with it, and the conditions only look, so they are passed
    // over at once: the hit found is the one the full selection takes.
    // The size is read once: the object's routine that filled the stack is
    // out of sight, and each reading divides by the size of a hit.
    const bool subsurface = ray.IsSubsurfaceRay();
    const std::size_t count = stack.size();
    std::size_t taken = count;
    for (std::size_t i = count; i-- > 0;)
    {
        const double depth = stack[i].Depth;
        if (depth < maxDepth && depth < bound && (subsurface || depth >= kMinIsectDepthReturned) &&
            (condition == nullptr || (*condition)(ray, object, depth)))
        {
            taken = i;
            maxDepth = depth;
        }
    }
    if (taken == count)
        return false;
    result = stack[taken];
    return true;
}

/// Empties a borrowed stack when the caller is done with it, also when an
/// object's intersection routine throws.
struct StackEmptier
{
    IntersectionStack& stack;
    ~StackEmptier() { stack.clear(); }
};

/// The object's box test and bounding objects: whether the ray can reach
/// the object at all.
inline bool RayReachesObject(const ObjectBase* object, const Ray& ray, int octant, const BBoxVector3d& origin,
                             const BBoxVector3d& inverseDirection, TraceThreadData* thread)
{
    if (!object->Intersect_BBox(octant, origin, inverseDirection, float(kMaxIsectDepth)))
        return false;
    return object->BoundingObjects.empty() || Ray_Enters_Bounds(ray, object->BoundingObjects, thread);
}

/// Nearer_Intersection_Prepared's body.
inline bool NearerPrepared(Intersection& best, const ObjectBase* object, const Ray& ray, int octant,
                           const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                           const RayObjectCondition* condition, IntersectionStack& stack, TraceThreadData* thread)
{
    if (!RayReachesObject(object, ray, octant, origin, inverseDirection, thread))
        return false;

    const StackEmptier emptier{stack};
    if (!object->All_Intersections(ray, stack, thread))
        return false;
    return TakeNearestHit(best, stack, object, ray, kMaxIsectDepth, best.Depth, condition);
}

} // namespace nearesthit
} // namespace qel

#endif
