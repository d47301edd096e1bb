// The axis-aligned box: slab intersection with face tracking, inside test,
// face normals, cube-cross surface coordinates, box and transformations.
#include "core/shape/box.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// Used two ways: as the margin within which two face distances count as one edge, and as the
// smallest depth that Intersect_Box accepts for an exit and All_Intersections for an entry.
constexpr double kDepthTolerance = 1.0e-6;
constexpr double kBoxHuge = 2.0e10;   // exits beyond this are reported here
constexpr double kParallel = 1.0e-10; // direction components below this are parallel to the faces

} // namespace

// The bounding box is set by hand to match the unit corners: lower -1 and size 1 - (-1) = 2, since
// BBox holds a size and not an upper corner.
Box::Box() : ObjectBase(0), Corner1(-1.0, -1.0, -1.0), Corner2(1.0, 1.0, 1.0)
{
    BBox.Lower = BBoxVector3d(-1.0f);
    BBox.Size = BBoxVector3d(2.0f);
}

ObjectBase* Box::Copy()
{
    return new Box(*this);
}

// Clips the ray against three pairs of parallel planes, narrowing [tmin, tmax] axis by axis, and
// misses as soon as the interval is empty. Both corners must be ordered, corner1 <= corner2. With
// corners -1 and 1, origin (0, 0, -5) and direction (0, 0, 1), x and y only check the origin, and
// z gives depths 4 and 6 with BoxSideZMin and BoxSideZMax. On a miss the output arguments are left
// untouched.
bool Box::Intersect_Box(const Ray& ray, const qel::Transform* transform, const Vector3d& corner1,
                        const Vector3d& corner2, double& depth1, double& depth2, int& side1, int& side2)
{
    Vector3d p = ray.Origin;
    Vector3d d = ray.Direction;
    if (transform != nullptr)
    {
        // The direction is not normalized after the inverse transform, so a distance found in box
        // space is also valid along the original ray, which All_Intersections relies on when it
        // evaluates the hit point.
        Inverse_Transform_Point(p, ray.Origin, transform);
        Inverse_Transform_Direction(d, ray.Direction, transform);
    }

    // Starting at 0 discards everything behind the origin. If no entry face is met ahead, tmin
    // stays 0 and sideIn stays BoxSideNone, which is the result for a ray starting inside.
    double tmin = 0.0, tmax = kBoxHuge;
    int sideIn = 0, sideOut = 0;
    // The nearest exit face over all axes that constrain the ray, also when
    // it lies beyond kBoxHuge, so that a clamped exit still names its face.
    double nearestExit = HUGE_VAL;
    int nearestExitSide = 0;
    double t;

    // x axis: the first constraint sets the interval directly.
    if (d[0] < -kParallel || d[0] > kParallel)
    {
        const bool negative = d[0] < 0.0;
        const int farSide = negative ? BoxSideXMin : BoxSideXMax;
        const int nearSide = negative ? BoxSideXMax : BoxSideXMin;
        t = ((negative ? corner1[0] : corner2[0]) - p[0]) / d[0];
        // The far plane lies behind the origin, so the whole slab does too.
        if (t < 0.0)
            return false;
        if (t < nearestExit)
        {
            nearestExit = t;
            nearestExitSide = farSide;
        }
        // An exit beyond the limit leaves tmax clamped and sideOut unset; only nearestExitSide
        // remembers the face.
        if (t <= kBoxHuge)
        {
            tmax = t;
            sideOut = farSide;
        }
        t = ((negative ? corner2[0] : corner1[0]) - p[0]) / d[0];
        if (t >= 0.0)
        {
            if (t > tmax)
                return false;
            tmin = t;
            sideIn = nearSide;
        }
    }
    else if (p[0] < corner1[0] || p[0] > corner2[0])
    {
        return false;
    }

    // y and z axes: a face met within 1e-6 of the current end of the interval
    // (an edge) takes that end over only when the ray meets it more head-on.
    for (int a = 1; a < 3; ++a)
    {
        const double da = d[a];
        const double absD = std::fabs(da);
        // A nearly parallel ray never crosses this slab's planes usefully, so the axis only
        // decides whether the origin lies between them; this also avoids dividing by a tiny
        // component.
        if (!(absD > kParallel))
        {
            if (p[a] < corner1[a] || p[a] > corner2[a])
                return false;
            continue;
        }
        const bool negative = da < 0.0;
        // Relies on the side constants running in pairs by axis, lower face first: y gives 3 and
        // 4, z gives 5 and 6.
        const int farSide = negative ? 2 * a + 1 : 2 * a + 2;
        const int nearSide = negative ? 2 * a + 2 : 2 * a + 1;
        // Compares this axis with the axis of the face already recorded. While y is handled that
        // can only be x; for z it may be x or y, and with no face recorded z does not take over.
        auto takesTie = [&](int recorded)
        {
            if (a == 1)
                return absD > std::fabs(d[0]);
            if (recorded == BoxSideXMin || recorded == BoxSideXMax)
                return absD > std::fabs(d[0]);
            if (recorded == BoxSideYMin || recorded == BoxSideYMax)
                return absD > std::fabs(d[1]);
            return false;
        };

        t = ((negative ? corner1[a] : corner2[a]) - p[a]) / da;
        if (t < tmin)
            return false;
        if (t < nearestExit)
        {
            nearestExit = t;
            nearestExitSide = farSide;
        }
        // Only a clearly nearer exit moves tmax. In the tie branch below, the face changes but the
        // depth stays, so the interval cannot drift by tolerances.
        if (t <= tmax - kDepthTolerance)
        {
            tmax = t;
            sideOut = farSide;
        }
        else if (t <= tmax + kDepthTolerance && takesTie(sideOut))
        {
            sideOut = farSide;
        }

        t = ((negative ? corner2[a] : corner1[a]) - p[a]) / da;
        // Mirrors the exit logic for the entry: the latest near plane wins. An entry past tmax
        // means the ray left another slab before reaching this one, so it misses.
        if (t >= tmin + kDepthTolerance)
        {
            if (t > tmax)
                return false;
            tmin = t;
            sideIn = nearSide;
        }
        else if (t >= tmin - kDepthTolerance && takesTie(sideIn))
        {
            sideIn = nearSide;
        }
    }

    // Rejects a box that the ray leaves at its very origin, which keeps a ray starting on a
    // surface from hitting that surface again.
    if (tmax < kDepthTolerance)
        return false;

    if (sideOut == BoxSideNone)
    {
        // Every constraining exit lies beyond kBoxHuge: report the clamped
        // exit on the face the ray really leaves through. A ray that no axis
        // constrains (a zero direction) has no face to leave through.
        if (nearestExitSide == BoxSideNone)
            return false;
        sideOut = nearestExitSide;
    }

    depth1 = tmin;
    depth2 = tmax;
    side1 = sideIn;
    side2 = sideOut;
    return true;
}

// Pushes up to two hits, entry first, and returns true only if at least one survives. Clipping is
// tested for each end separately, so a clipped entry can still leave a valid exit.
bool Box::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    thread->Stats()[StatBoxTests]++;

    double depth[2];
    int side[2];
    if (!Intersect_Box(ray, ShapeTransform.get(), Corner1, Corner2, depth[0], depth[1], side[0], side[1]))
        return false;

    bool found = false;
    for (int i = 0; i < 2; ++i)
    {
        // A ray starting inside (or on a face) yields only its exit.
        if (i == 0 && !(depth[0] > kDepthTolerance))
            continue;
        const Vector3d point = ray.Evaluate(depth[i]);
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            continue;
        Intersection& hit = stack.emplace(depth[i], point, this);
        hit.Iuv = Vector2d(0.0, 0.0);
        // Normal and UVCoord choose their face from this index, not from the hit point, which
        // would be ambiguous at edges.
        hit.Index1 = side[i];
        found = true;
    }

    if (found)
        thread->Stats()[StatBoxSucceeded]++;
    return found;
}

// The faces belong to the box, so a point exactly on one is inside, or outside when InvertedFlag
// is set.
bool Box::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d p = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(p, point, ShapeTransform.get());
    const bool outside = p[0] < Corner1[0] || p[0] > Corner2[0] || p[1] < Corner1[1] || p[1] > Corner2[1] ||
                         p[2] < Corner1[2] || p[2] > Corner2[2];
    return HasFlag(InvertedFlag) ? outside : !outside;
}

void Box::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    switch (hit->Index1)
    {
    case BoxSideXMin:
        result = Vector3d(-1.0, 0.0, 0.0);
        break;
    case BoxSideXMax:
        result = Vector3d(1.0, 0.0, 0.0);
        break;
    case BoxSideYMin:
        result = Vector3d(0.0, -1.0, 0.0);
        break;
    case BoxSideYMax:
        result = Vector3d(0.0, 1.0, 0.0);
        break;
    case BoxSideZMin:
        result = Vector3d(0.0, 0.0, -1.0);
        break;
    case BoxSideZMax:
        result = Vector3d(0.0, 0.0, 1.0);
        break;
    default:
        throw QEL_EXCEPTION("qel::Box::Normal", std::string("Unknown box side in Box_Normal()."));
    }
    if (ShapeTransform != nullptr)
    {
        Transform_Normal(result, result, ShapeTransform.get());
        // The transform may scale the normal, so its length is restored; the untransformed axis
        // normals are already of unit length.
        result.NormalizeAndGetLength();
    }
}

void Box::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    Vector3d p = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(p, hit->IPoint, ShapeTransform.get());

    // Position as a fraction of the box extent, 0 at Corner1 and 1 at Corner2, taken in box space
    // so that the mapping follows the transform.
    const double x = (p[0] - Corner1[0]) / (Corner2[0] - Corner1[0]);
    const double y = (p[1] - Corner1[1]) / (Corner2[1] - Corner1[1]);
    const double z = (p[2] - Corner1[2]) / (Corner2[2] - Corner1[2]);
    const double third = 0.3333333333333333;

    // The map is four columns by three rows: the x and z faces fill the middle row in the order
    // XMin, ZMax, XMax, ZMin, and the y faces sit below and above ZMax. The centre of ZMax, x = y
    // = 0.5, maps to (0.375, 0.5). Mirrored terms such as 0.75 - z / 4 make neighbouring faces in
    // the row agree along their shared edge.
    switch (hit->Index1)
    {
    case BoxSideXMin:
        result = Vector2d(z / 4.0, y / 3.0 + third);
        break;
    case BoxSideXMax:
        result = Vector2d(0.75 - z / 4.0, y / 3.0 + third);
        break;
    case BoxSideYMin:
        result = Vector2d(x / 4.0 + 0.25, z / 3.0);
        break;
    case BoxSideYMax:
        result = Vector2d(x / 4.0 + 0.25, 1.0 - z / 3.0);
        break;
    case BoxSideZMin:
        result = Vector2d(1.0 - x / 4.0, y / 3.0 + third);
        break;
    case BoxSideZMax:
        result = Vector2d(x / 4.0 + 0.25, y / 3.0 + third);
        break;
    default:
        throw QEL_EXCEPTION("qel::Box::UVCoord", std::string("Unknown box side in Box_Normal()."));
    }
}

// Starts again from the corners each time, so repeated transformations do not enlarge an already
// enlarged box.
void Box::Compute_BBox()
{
    for (int a = 0; a < 3; ++a)
    {
        BBox.Lower[a] = float(Corner1[a]);
        BBox.Size[a] = float(Corner2[a] - Corner1[a]);
    }
    if (ShapeTransform != nullptr)
        Transform_BBox(BBox, ShapeTransform.get());
}

void Box::Translate(const Vector3d& vector, const qel::Transform* transform)
{
    // The corners are in the space before ShapeTransform, so once a transform exists later changes
    // must be composed onto it; until then moving the corners is enough and keeps intersection
    // cheaper.
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    Corner1 += vector;
    Corner2 += vector;
    Compute_BBox();
}

// Rotated faces are in general no longer axis-aligned, so the corners cannot absorb this and a
// transform is always used.
void Box::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Box::Scale(const Vector3d& factors, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    Corner1 *= factors;
    Corner2 *= factors;
    // A negative factor reverses the corner order, which the slab and inside tests depend on: -1
    // and 3 scaled by -2 become 2 and -6, swapped to -6 and 2.
    for (int a = 0; a < 3; ++a)
        if (Corner1[a] > Corner2[a])
            std::swap(Corner1[a], Corner2[a]);
    Compute_BBox();
}

// The transform is created on first use, and its presence switches Translate and Scale over to
// this path for good.
void Box::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

} // namespace qel
