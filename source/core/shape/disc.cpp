// The disc: plane crossing and radius window in the disc's own frame, the
// half-space inside test, the box and the transformations.
#include "core/shape/disc.h"

#include <cmath>
#include <memory>

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// Tests rays against a flat ring by carrying them through the inverse of ShapeTransform into a
// frame where the ring lies in z = 0 around the origin. Intersect_Disc does the geometry there;
// All_Intersections wraps it with statistics and clipping and pushes at most one hit. The
// world-space normal is held beside the matrix, so Transform has to update both and then rebuild
// the box.
constexpr double kParallel = 1.0e-10;
constexpr double kMinDepth = 1.0e-6;
constexpr double kMaxDepth = 1.0e7;
constexpr double kHalfThickness = 0.001; // the box's half thickness in the disc's frame

/// The box of a disc of radius r in its own frame.
BoundingBox FrameBox(double r)
{
    // The second corner is a size, not a position: r = 1 gives x from -1 to 1 and z from -0.001 to
    // 0.001.
    return BoundingBox{BBoxVector3d(float(-r), float(-r), float(-kHalfThickness)),
                       BBoxVector3d(float(2.0 * r), float(2.0 * r), float(2.0 * kHalfThickness))};
}

} // namespace

Disc::Disc()
    : ObjectBase(0), Center(0.0, 0.0, 0.0), SurfaceNormal(0.0, 0.0, 1.0), InnerRadiusSquared(0.0),
      OuterRadiusSquared(1.0)
{
    ShapeTransform = MakeTransform();
    BBox = FrameBox(1.0);
}

ObjectBase* Disc::Copy()
{
    return new Disc(*this);
}

void Disc::Build_Disc_Frame()
{
    // The matrix leaves the radii out; Intersect_Disc and FrameBox apply them in frame units.
    Make_Frame_Transform(ShapeTransform.get(), Center, SurfaceNormal, 1.0, 1.0);
    Compute_BBox();
}

bool Disc::Intersect_Disc(const Ray& ray, double& depth) const
{
    Vector3d o, d;
    Inverse_Transform_Point(o, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(d, ray.Direction, ShapeTransform.get());
    const double len = d.length();
    // With a unit direction, d[2] is the cosine to the axis, so the parallel test does not depend
    // on the length of the ray or the scale of the disc.
    d /= len;

    if (std::fabs(d[2]) <= kParallel)
        return false;
    const double t = -o[2] / d[2];
    if (t < 0.0)
        return false;

    const double x = o[0] + t * d[0];
    const double y = o[1] + t * d[1];
    const double r2 = x * x + y * y;
    if (r2 < InnerRadiusSquared || r2 > OuterRadiusSquared)
        return false;

    // Back to the caller's units: a disc scaled by 2 shortens a unit direction to 0.5, so t = 3
    // becomes depth 6.
    depth = t / len;
    return depth > kMinDepth && depth < kMaxDepth;
}

bool Disc::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatDiscTests]++;

    double depth;
    if (!Intersect_Disc(ray, depth))
        return false;

    // Counted before clipping, so a hit that is clipped away still counts.
    stats[StatDiscSucceeded]++;

    const Vector3d point = ray.Evaluate(depth);
    if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
        return false;
    stack.push(Intersection(depth, point, this));
    return true;
}

bool Disc::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d local;
    Inverse_Transform_Point(local, point, ShapeTransform.get());
    return HasFlag(InvertedFlag) ? local[2] >= 0.0 : local[2] < 0.0;
}

void Disc::Normal(Vector3d& result, Intersection*, TraceThreadData*) const
{
    result = SurfaceNormal;
}

void Disc::Compute_BBox()
{
    // Starts again from the frame's box, since transforming the previous world box would enlarge
    // it with every rotation.
    BBox = FrameBox(std::sqrt(OuterRadiusSquared));
    Transform_BBox(BBox, ShapeTransform.get());
}

void Disc::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Disc::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Disc::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Disc::Transform(const qel::Transform* transform)
{
    Transform_Normal(SurfaceNormal, SurfaceNormal, transform);
    // Scaling can change the length, and Normal hands this field out as it is.
    SurfaceNormal.NormalizeAndGetLength();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

} // namespace qel
