// The sphere and ellipsoid: line-sphere solution, inside test, normal,
// spherical surface coordinates, box and transformations.
#include "core/shape/sphere.h"

#include <cmath>

#include "core/math/constants.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

// Answers ray, inside, normal and mapping queries for a ball kept in one of two forms, and changes
// form as transformations arrive. While ShapeTransform is null, Center and Radius are world values
// edited in place; once it exists they stay fixed in the shape's own frame and each later change
// is composed into the transform. IsEllipsoid is set together with ShapeTransform and picks the
// path in the ray, inside and normal queries, so the two must agree. Every change ends by
// rebuilding BBox. A hit stores its depth and world point, from which Normal and UVCoord work out
// the rest later.
Sphere::Sphere() : ObjectBase(0), Center(0.0, 0.0, 0.0), Radius(1.0), IsEllipsoid(false) {}

ObjectBase* Sphere::Copy()
{
    return new Sphere(*this);
}

bool Sphere::Intersect_Sphere(const Ray& ray, const Vector3d& center, double radiusSquared, double& depth1,
                              double& depth2)
{
    return Sphere::Solve(ray.Origin, ray.Direction, center, radiusSquared, depth1, depth2);
}

namespace
{

/// Pushes the roots within the depth window that the clipping objects
/// keep, at the hit point on the sphere given in its own frame by
/// `origin`, `direction` and `len` (the world direction's length there).
/// The plain sphere (Ellipsoid false) works in the world frame, where the
/// point needs no transformation and the length is 1, by which a depth
/// divides to itself.
template <bool Ellipsoid>
[[gnu::noinline]] bool PushSphereHits(const Sphere& sphere, const Vector3d& origin, const Vector3d& direction,
                                      double len, const double (&depth)[2], IntersectionStack& stack,
                                      TraceThreadData* thread)
{
    // Counted before the depth window and the clips, so a line that meets the sphere counts even
    // if no hit is pushed.
    thread->Stats()[StatSphereSucceeded]++;

    bool found = false;
    for (double t : depth)
    {
        // For an ellipsoid the window applies to the distance in its own frame, before the
        // division by len. The negated form also drops NaN.
        if (!(t > Sphere::kMinDepth && t < Sphere::kMaxDepth))
            continue;
        Vector3d point = origin + t * direction;
        if (Ellipsoid)
            Transform_Point(point, point, sphere.ShapeTransform.get());
        if (!sphere.ClippingObjects.empty() && !Point_Inside_Clips(point, sphere.ClippingObjects, thread))
            continue;
        // A world step of 1 covers len in the own frame, so dividing restores world depth. With x
        // scaled by 2 and a ray from (-10, 0, 0) along +x, the origin becomes -5 and len 0.5; a
        // unit sphere gives 4 and 6, pushed as 8 and 12.
        stack.emplace(Ellipsoid ? t / len : t, point, &sphere);
        found = true;
    }
    return found;
}

/// The ellipsoid: the line solved in the sphere's own frame, with a unit
/// direction there.
[[gnu::noinline]] bool EllipsoidHits(const Sphere& sphere, const Ray& ray, IntersectionStack& stack,
                                     TraceThreadData* thread)
{
    Vector3d origin, direction;
    Inverse_Transform_Point(origin, ray.Origin, sphere.ShapeTransform.get());
    Inverse_Transform_Direction(direction, ray.Direction, sphere.ShapeTransform.get());
    const double len = direction.length();
    direction /= len;

    double depth[2];
    if (!Sphere::Solve(origin, direction, sphere.Center, sphere.Radius * sphere.Radius, depth[0], depth[1]))
        return false;
    return PushSphereHits<true>(sphere, origin, direction, len, depth, stack, thread);
}

} // namespace

bool Sphere::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    thread->Stats()[StatSphereTests]++;
    // The plain sphere's miss, the common answer, needs no more than the
    // solution; the rest is out of line.
    if (IsEllipsoid)
        return EllipsoidHits(*this, ray, stack, thread);
    double depth[2];
    if (!Sphere::Solve(ray.Origin, ray.Direction, Center, Radius * Radius, depth[0], depth[1]))
        return false;
    return PushSphereHits<false>(*this, ray.Origin, ray.Direction, 1.0, depth, stack, thread);
}

bool Sphere::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d p = point;
    if (IsEllipsoid)
        Inverse_Transform_Point(p, point, ShapeTransform.get());
    const double d2 = (Center - p).lengthSqr();
    const double r2 = Radius * Radius;
    // Both comparisons are strict, so a point exactly on the surface is outside in either case.
    return HasFlag(InvertedFlag) ? (d2 > r2) : (d2 < r2);
}

void Sphere::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    if (IsEllipsoid)
    {
        Vector3d local;
        Inverse_Transform_Point(local, hit->IPoint, ShapeTransform.get());
        // In the own frame the offset from the centre is the normal. Transform_Normal may change
        // its length, hence the normalisation afterwards.
        local -= Center;
        Transform_Normal(result, local, ShapeTransform.get());
        result.NormalizeAndGetLength();
    }
    else
    {
        result = (hit->IPoint - Center) / Radius;
    }
}

void Sphere::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    Vector3d p = hit->IPoint;
    Vector3d c = Center;
    if (MappingTransform != nullptr)
    {
        Inverse_Transform_Point(p, hit->IPoint, MappingTransform.get());
        if (ShapeTransform != nullptr)
            Transform_Point(c, Center, ShapeTransform.get());
        // The centre must reach the same frame as the hit point: own frame to world if there is a
        // ShapeTransform, then world to mapping.
        Inverse_Transform_Point(c, c, MappingTransform.get());
    }

    double x = p[0] - c[0], y = p[1] - c[1], z = p[2] - c[2];
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len == 0.0)
        return;
    x /= len;
    y /= len;
    z /= len;

    const double v = std::asin(y) / kPi + 0.5;
    double u = 0.0;
    const double r2 = x * x + z * z;
    // Within about 1e-5 of the poles the angle around the axis is lost in rounding, so u stays 0.
    if (r2 > 1.0e-10)
    {
        const double r = std::sqrt(r2);
        if (z == 0.0)
        {
            u = (x > 0.0) ? 0.0 : 0.5;
        }
        else
        {
            // acos covers only half a turn, so negative z takes the other half: x = 0, z = -1
            // gives a quarter turn, mirrored to three quarters, u = 0.75.
            double theta = std::acos(x / r);
            if (z < 0.0)
                theta = kTwoPi - theta;
            u = theta / kTwoPi;
        }
    }
    result = Vector2d(u, v);
}

void Sphere::Compute_BBox()
{
    for (int a = 0; a < 3; ++a)
    {
        BBox.Lower[a] = float(Center[a] - Radius);
        BBox.Size[a] = float(2.0 * Radius);
    }
    if (ShapeTransform != nullptr)
        Transform_BBox(BBox, ShapeTransform.get());
}

void Sphere::Translate(const Vector3d& vector, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    Center += vector;
    Compute_BBox();
}

void Sphere::Rotate(const Vector3d&, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    Transform_Point(Center, Center, transform);
    Compute_BBox();
}

void Sphere::Scale(const Vector3d& factors, const qel::Transform* transform)
{
    // A mirror such as (-1, 1, 1) counts as non-uniform here.
    const bool uniform = factors[0] == factors[1] && factors[0] == factors[2];
    if (!uniform && ShapeTransform == nullptr)
    {
        ShapeTransform = MakeTransform();
        // Must be set here, because Transform sets it only when it finds no ShapeTransform.
        IsEllipsoid = true;
    }
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    Center *= factors[0];
    // A negative factor mirrors the centre through the origin, but the radius must stay a length.
    Radius *= std::fabs(factors[0]);
    Compute_BBox();
}

void Sphere::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
    {
        ShapeTransform = MakeTransform();
        IsEllipsoid = true;
    }
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

} // namespace qel
