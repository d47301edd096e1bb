// The plane: ray-plane test, inside test, normal, inversion by negated
// coefficients, box, transformations and the box of its half-space.
#include "core/shape/plane.h"

#include <cmath>

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

Plane::Plane() : ObjectBase(0), SurfaceNormal(0.0, 1.0, 0.0), Distance(0.0) {}

ObjectBase* Plane::Copy()
{
    return new Plane(*this);
}

namespace
{

/// The same for the ray taken into the plane's own frame.
[[gnu::noinline]] bool SolveTransformedPlane(const Plane& plane, const Ray& ray, double& depth)
{
    // The inversely mapped direction is passed on without normalising it. An affine map keeps the
    // ray parameter, so the depth found here also holds for the original ray and All_Intersections
    // can use it in ray.Evaluate. Normalising would need a correction by the length, as Poly does.
    Vector3d origin, direction;
    Inverse_Transform_Point(origin, ray.Origin, plane.ShapeTransform.get());
    Inverse_Transform_Direction(direction, ray.Direction, plane.ShapeTransform.get());
    return Plane::Solve(plane.SurfaceNormal, plane.Distance, origin, direction, depth);
}

} // namespace

bool Plane::Intersect_Plane(const Ray& ray, double& depth, TraceThreadData* thread) const
{
    thread->Stats()[StatPlaneTests]++;
    const bool hit = ShapeTransform != nullptr
                         ? SolveTransformedPlane(*this, ray, depth)
                         : Plane::Solve(SurfaceNormal, Distance, ray.Origin, ray.Direction, depth);
    if (hit)
        thread->Stats()[StatPlaneSucceeded]++;
    return hit;
}

// Pushes at most one hit. The clip test comes after the depth window, so a clipped hit still
// counts as succeeded in the plane statistics.
bool Plane::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    double depth;
    if (!Intersect_Plane(ray, depth, thread))
        return false;
    const Vector3d point = ray.Evaluate(depth);
    if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
        return false;
    stack.emplace(depth, point, this);
    return true;
}

bool Plane::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d p = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(p, point, ShapeTransform.get());
    return dot(SurfaceNormal, p) + Distance < 1.0e-10;
}

void Plane::Normal(Vector3d& result, Intersection*, TraceThreadData*) const
{
    result = SurfaceNormal;
    if (ShapeTransform != nullptr)
    {
        // A general transformation can change the normal's length, hence the renormalisation; the
        // untransformed branch returns SurfaceNormal as stored.
        Transform_Normal(result, result, ShapeTransform.get());
        result.NormalizeAndGetLength();
    }
}

ObjectBase* Plane::Invert()
{
    SurfaceNormal = -SurfaceNormal;
    Distance = -Distance;
    return this;
}

void Plane::Compute_BBox()
{
    BBox = BoundingBox::Unbounded();
    if (!ClippingObjects.empty())
        BBox = ClippingObjects.front()->BBox;
}

void Plane::Translate(const Vector3d& vector, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    // Substituting P - vector into the equation leaves the normal alone and lowers the constant by
    // normal · vector. For normal (0, 1, 0) and Distance 0, a move by (0, 3, 0) gives Distance -3,
    // the plane y = 3.
    Distance -= dot(SurfaceNormal, vector);
    Compute_BBox();
}

void Plane::Rotate(const Vector3d&, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    // A rotation about the origin keeps the plane's distance from it, so only the normal turns.
    Transform_Direction(SurfaceNormal, SurfaceNormal, transform);
    Compute_BBox();
}

void Plane::Scale(const Vector3d& factors, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    // Renormalise the plane equation as a whole.
    SurfaceNormal /= factors;
    // Both coefficients are divided by the same length, which keeps the same set of points.
    // Scaling y = 3 (Distance -3) by 2 in y gives normal (0, 0.5, 0) and length 0.5, then (0, 1,
    // 0) and Distance -6, the plane y = 6. No factor may be zero.
    const double len = SurfaceNormal.length();
    SurfaceNormal /= len;
    Distance /= len;
    Compute_BBox();
}

void Plane::Transform(const qel::Transform* transform)
{
    // Once this exists, the coefficients are in the plane's own frame, so Translate, Rotate and
    // Scale must come through here too.
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void Plane::Half_Space_BBox(const Plane& plane, Vector3d& lower, Vector3d& upper)
{
    Vector3d n = plane.SurfaceNormal;
    double v = -plane.Distance;
    if (plane.ShapeTransform != nullptr)
    {
        const TransformMatrix& m = plane.ShapeTransform->matrix;
        const Vector3d& N = plane.SurfaceNormal;
        for (int i = 0; i < 3; ++i)
            n[i] = m[i][0] * N[0] + m[i][1] * N[1] + m[i][2] * N[2];
        Vector3d q;
        Inverse_Transform_Point(q, n, plane.ShapeTransform.get());
        v = 1.0 - (dot(q, n) + plane.Distance);
    }

    lower = Vector3d(-kBoundHuge / 2);
    upper = Vector3d(kBoundHuge / 2);
    for (int a = 0; a < 3; ++a)
    {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        // Only a normal along one axis limits the box; a slanted half-space is unbounded on every
        // axis. Normal (0, 1, 0) with Distance -3 gives v = 3 and upper y = 3; normal (0, -1, 0)
        // with Distance 3 gives v = -3 and lower y = 3.
        if (std::fabs(n[b]) < 1.0e-10 && std::fabs(n[c]) < 1.0e-10)
        {
            if (n[a] > 0.0)
                upper[a] = v;
            else
                lower[a] = -v;
        }
    }
}

} // namespace qel
