// Bounding cylinders for the shapes of revolution (lathe, surface of
// revolution): one hollow cylinder around the y axis per segment, the solid
// between an inner and an outer radius and a lower and an upper height. The
// set keeps each distinct radius and height once, so that per ray every
// distinct cylinder wall and height plane is intersected once; each bounding
// cylinder then combines the crossings of its own four surfaces. A ray's
// answer is the list of the cylinders it enters, nearest first.
//
// The set is read only after it is made; the three crossing lists belong to
// the calling render thread (its TraceThreadData).
#ifndef QEL_CORE_BOUNDING_BOUNDINGCYLINDER_H
#define QEL_CORE_BOUNDING_BOUNDINGCYLINDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/vector.h"

namespace qel
{

/// One record of the per-ray scratch lists.
/// - Radius list (one per distinct radius): Count 0 or 2 crossings of that
///   wall, their depths and the heights there.
/// - Height list (one per distinct height): Count 1 when the ray crosses the
///   plane, the depth and the squared distance from the axis there.
/// - Hit list: Count is the cylinder's index, Depths[0] the depth at which
///   the ray enters it (0 when it starts inside).
struct BCylCrossing
{
    std::int32_t Count;
    double Depths[2];
    double Values[2];
};

typedef std::vector<BCylCrossing> BCylCrossingVector;

/// The indices of one bounding cylinder's radii (into RadiiSq) and heights
/// (into Heights).
struct BCylEntry
{
    std::uint32_t InnerRadius;
    std::uint32_t OuterRadius;
    std::uint32_t LowerHeight;
    std::uint32_t UpperHeight;
};

class BCyl
{
public:
    /// A cylinder's surfaces can be crossed up to six times when the ray
    /// passes through its edges (a crossing found both on a wall and on a
    /// plane).
    static constexpr int kMaxCylinderDepths = 6;

    std::int32_t CylinderCount;
    std::uint32_t RadiusCount;   ///< distinct radii
    std::uint32_t HeightCount;   ///< distinct heights
    std::vector<double> RadiiSq; ///< the distinct radii, squared, in the order first met
    std::vector<double> Heights; ///< the distinct heights, in the order first met
    std::vector<BCylEntry> Cylinders;

    BCyl() : CylinderCount(0), RadiusCount(0), HeightCount(0) {}

    /// Fills `hits` with the cylinders the ray (origin and direction in the
    /// shape's own space) enters, nearest first, and answers their number.
    /// The crossing lists are grown when they are shorter than the distinct
    /// radii and heights.
    int Intersect(BCylCrossingVector& hits, BCylCrossingVector& radii, BCylCrossingVector& heights,
                  const Vector3d& origin, const Vector3d& direction) const;
    /// Crossings of every distinct wall and height plane.
    void Intersect_Rings(BCylCrossingVector& radii, BCylCrossingVector& heights, const Vector3d& origin,
                         const Vector3d& direction) const;
    /// The depths at which the ray crosses the surfaces of one cylinder
    /// within their extent, ascending; answers their number.
    int Intersect_Cylinder(const BCylCrossingVector& radii, const BCylCrossingVector& heights, const BCylEntry& entry,
                           double depths[kMaxCylinderDepths]) const;
    /// Inserts before the first entry whose depth is not below the new one.
    static void Insert_Sorted(const BCylCrossing& entry, BCylCrossingVector& hits);
};

/// A set of `count` bounding cylinders from their radii and heights; a
/// negative count throws (ErrInvalidParameter).
std::unique_ptr<BCyl> Create_BCyl(int count, const double* innerRadii, const double* outerRadii,
                                  const double* lowerHeights, const double* upperHeights);

} // namespace qel

#endif
