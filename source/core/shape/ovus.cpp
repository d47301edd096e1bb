// The ovus: the candidate hits on its two spheres (quadratics) and its band
// (a spindle-torus quartic), the normals stored with the hits, the inside
// test, surface coordinates and the box.
#include "core/shape/ovus.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/math/constants.h"
#include "core/math/polynomialsolver.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/lathe.h"

namespace qel
{

namespace
{

// Traces rays against an egg built from two spheres and a connecting band. A ray is first moved
// into object space and given unit length, then Intersect_Ovus fills six fixed slots with
// distances, and All_Intersections cuts them to their height ranges, attaches normals and pushes
// hits in the caller's space. Normal later reads back what was stored. Transform changes feed the
// matrix and then the box, and both depend on the radii and derived band fields being set
// beforehand.
constexpr double kNone = -100.0;
constexpr double kSmall = 1.0e-10;
constexpr double kSolverEpsilon = 1.0e-4;
// Compared with a difference of squared lengths, so it is not a distance.
constexpr double kBandTolerance = 1.0e-4;

/// The two distances at which the ray meets the sphere about `centre`, when
/// the sphere is not wholly behind the origin.
bool Sphere_Candidates(const Vector3d& P, const Vector3d& d, const Vector3d& centre, double radius, double& near,
                       double& far)
{
    // With unit d, m is the distance along the ray to the point nearest the centre, and disc is
    // the squared half chord. From (0,0,-5) along +z with radius 1: m = 5, l = 25, disc = 1,
    // giving 4 and 6.
    const Vector3d v = P - centre;
    const double m = -dot(v, d);
    const double l = v.lengthSqr();
    const double r2 = radius * radius;
    // Passes when the origin is inside the sphere or the centre lies ahead.
    if (!(r2 > l || m > kSmall))
        return false;
    const double disc = m * m + r2 - l;
    if (!(disc > kSmall))
        return false;
    const double root = std::sqrt(disc);
    near = m - root;
    far = m + root;
    return true;
}

} // namespace

Ovus::Ovus()
    : ObjectBase(SturmOkType), bottom_radius(0.0), top_radius(0.0), horizontal_position(0.0), vertical_position(0.0),
      bottom_vertical(0.0), top_vertical(0.0), connecting_radius(0.0)
{
    ShapeTransform = MakeTransform();
}

ObjectBase* Ovus::Copy()
{
    return new Ovus(*this);
}

void Ovus::Intersect_Ovus(const Vector3d& P, const Vector3d& d, double c[6], TraceThreadData* thread) const
{
    // A negative filler fails the caller's distance test and marks c[4] as free below.
    for (int i = 0; i < 6; ++i)
        c[i] = kNone;
    auto heightAt = [&](double s) { return P[1] + s * d[1]; };

    // The bottom sphere: a ray that meets it twice below the band meets
    // nothing else (the shape is convex).
    int onSpheres = 0;
    if (Sphere_Candidates(P, d, Vector3d(0.0, 0.0, 0.0), bottom_radius, c[0], c[1]))
    {
        // Points behind the origin count too, because the argument is about the whole line
        // crossing a convex surface twice.
        onSpheres = (heightAt(c[0]) < bottom_vertical ? 1 : 0) + (heightAt(c[1]) < bottom_vertical ? 1 : 0);
        if (onSpheres == 2)
            return;
    }

    // The top sphere.
    if (Sphere_Candidates(P, d, Vector3d(0.0, bottom_radius, 0.0), top_radius, c[2], c[3]))
    {
        onSpheres += (heightAt(c[2]) > top_vertical ? 1 : 0) + (heightAt(c[3]) > top_vertical ? 1 : 0);
        // One crossing on each sphere also completes the pair, so the quartic is skipped.
        if (onSpheres > 1)
            return;
    }

    // The band: the spindle torus of the circle about (-H, V) with radius C
    // swept about the y axis.
    const double H = horizontal_position, V = vertical_position, C = connecting_radius;
    const Vector3d p = P - Vector3d(0.0, V, 0.0);
    const double F = dot(p, d);
    const double B = H * H;
    const double G = p.lengthSqr() - B - C * C;
    // Expands (s² + 2Fs + G)² + 4B((p.y + s·d.y)² - C²) = 0, highest power first. The leading 1
    // relies on d having unit length.
    const double coefficients[5] = {1.0, 4.0 * F, 2.0 * (2.0 * (F * F + d[1] * d[1] * B) + G),
                                    4.0 * (2.0 * B * p[1] * d[1] + F * G), 4.0 * B * (p[1] * p[1] - C * C) + G * G};
    double roots[4];
    const int n = Polynomial_Roots(4, coefficients, roots, HasFlag(SturmFlag), kSolverEpsilon, thread->Stats());
    for (int i = n - 1; i >= 0; --i)
    {
        const double s = roots[i];
        const Vector3d q = P + s * d;
        if (!(q[1] > bottom_vertical && q[1] < top_vertical))
            continue;
        const double rho = std::sqrt(q[0] * q[0] + q[2] * q[2]);
        const double dy = q[1] - V, dr = rho + H;
        // Squaring removed the sign of H, so the quartic also yields points with rho - H in place
        // of rho + H. With H = 1, C = 2, dy = 0, rho = 1 gives 4 - 4 = 0 and stays, while rho = 3
        // gives 16 - 4 = 12 and is dropped.
        if (!(std::fabs(dy * dy + dr * dr - C * C) < kBandTolerance))
            continue;
        // A root behind the origin may be overwritten here, since the caller would discard it
        // anyway.
        if (c[4] < 0.0)
            c[4] = s;
        else
            c[5] = s;
    }
}

bool Ovus::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatOvusTests]++;

    Vector3d P = ray.Origin, D = ray.Direction;
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Point(P, ray.Origin, ShapeTransform.get());
        Inverse_Transform_Direction(D, ray.Direction, ShapeTransform.get());
    }
    const double len = D.length();
    // Also rejects a NaN length, before the division.
    if (!(len > 0.0))
        return false;
    const Vector3d d = D / len;

    double candidates[6];
    Intersect_Ovus(P, d, candidates, thread);

    bool found = false;
    for (int i = 0; i < 6; ++i)
    {
        const double s = candidates[i];
        if (!(s > kSmall))
            continue;
        const Vector3d q = P + s * d;
        Vector3d normal;
        if (i < 2)
        {
            // Cuts away the part of the sphere that the band replaces.
            if (!(q[1] < bottom_vertical))
                continue;
            normal = q / bottom_radius;
        }
        else if (i < 4)
        {
            if (!(q[1] > top_vertical))
                continue;
            normal = (q - Vector3d(0.0, bottom_radius, 0.0)) / top_radius;
        }
        else
        {
            const double rho = std::sqrt(q[0] * q[0] + q[2] * q[2]);
            // Stretches the radial part from rho to rho + H, so the normal points away from the
            // circle's centre across the axis. For x = 3, z = 4, H = 5 the factor is 2, giving (6,
            // 8) of length 10. On the axis just the vertical part remains.
            const double outward = rho > 0.0 ? 1.0 + horizontal_position / rho : 0.0;
            normal = Vector3d(q[0] * outward, q[1] - vertical_position, q[2] * outward);
            normal.NormalizeAndGetLength();
        }

        Vector3d point = q;
        if (ShapeTransform != nullptr)
        {
            Transform_Point(point, q, ShapeTransform.get());
            Transform_Normal(normal, normal, ShapeTransform.get());
        }
        // Clipping is tested on the transformed point, not on the object-space q.
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            continue;
        normal.NormalizeAndGetLength();
        // Dividing by len turns the object-space distance back into a depth along the given ray: s
        // = 3 with len = 0.5 is depth 6.
        stack.push(Intersection(s / len, point, normal, this));
        found = true;
    }

    if (found)
        stats[StatOvusSucceeded]++;
    return found;
}

bool Ovus::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d q = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(q, point, ShapeTransform.get());

    // Either full ball counts without a height cut; the band's test is needed just between the two
    // cut heights.
    bool inside = q.lengthSqr() < bottom_radius * bottom_radius ||
                  (q - Vector3d(0.0, bottom_radius, 0.0)).lengthSqr() < top_radius * top_radius;
    if (!inside && q[1] > bottom_vertical && q[1] < top_vertical)
    {
        const double dy = q[1] - vertical_position;
        const double dr = std::sqrt(q[0] * q[0] + q[2] * q[2]) + horizontal_position;
        inside = dy * dy + dr * dr < connecting_radius * connecting_radius;
    }
    // Inversion swaps the answer.
    return inside != HasFlag(InvertedFlag);
}

void Ovus::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    result = hit->INormal;
}

void Ovus::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    Vector3d q = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
    q[1] -= top_radius / 2.0;
    const double r = q.length();
    if (r == 0.0)
        return;
    q /= r;
    // The clamp keeps rounding from pushing asin out of its domain. Height 0 maps to 0.5 and
    // height 1 to 1.
    result[1] = std::asin(std::max(-1.0, std::min(1.0, q[1]))) / kPi + 0.5;
    result[0] = Revolution_U(q[0], q[2], q[0] * q[0] + q[2] * q[2]);
}

void Ovus::Translate(const Vector3d&, const qel::Transform* transform)
{
    // The matrix already carries the move, so the vector is unused.
    Transform(transform);
}

void Ovus::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Ovus::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Ovus::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    // The box is rebuilt from the radii and the whole composed matrix, so repeated transforms do
    // not enlarge it step by step.
    Compute_BBox();
}

void Ovus::Compute_BBox()
{
    // The band is widest at its circle's centre height, where rho = C - H.
    const double w = std::max({bottom_radius, connecting_radius - horizontal_position, top_radius});
    BBox.Lower = BBoxVector3d(float(-w), float(-bottom_radius), float(-w));
    // The egg runs from -bottom_radius to bottom_radius + top_radius: radii 1 and 0.5 span -1 to
    // 1.5, a height of 2.5.
    BBox.Size = BBoxVector3d(float(2.0 * w), float(2.0 * bottom_radius + top_radius), float(2.0 * w));
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
