// The torus and the spindle torus: the thick-cylinder pre-test, the quartic
// in the ray parameter with a distant origin moved closer first, the
// spindle's choice of visible parts and inside regions, normals, surface
// coordinates, boxes and transformations.
#include "core/shape/torus.h"

#include <cmath>
#include <memory>

#include "core/math/constants.h"
#include "core/math/polynomialsolver.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

constexpr double kSmall = 1.0e-10;
constexpr double kBoundMaxDepth = 1.0e7; // of the thick-cylinder test
constexpr double kMinDepth = 1.0e-4;     // world depth window of the hits
constexpr double kMaxDepth = 1.0e7;
constexpr double kSolverEpsilon = 1.0e-4;

/// The point of the circle of tube centres nearest to q (zero on the axis).
inline Vector3d TubeCentre(const Vector3d& q, double majorRadius)
{
    // On the axis every centre is equally near and the division would fail, hence the zero result.
    // With radius 3, the point (0, 1, 6) gives (0, 0, 3).
    const double d = std::sqrt(q[0] * q[0] + q[2] * q[2]);
    if (d > kSmall)
        return Vector3d(majorRadius * q[0] / d, 0.0, majorRadius * q[2] / d);
    return Vector3d(0.0, 0.0, 0.0);
}

} // namespace

// --------------------------------------------------------------------------
// Torus

Torus::Torus() : ObjectBase(SturmOkType), MajorRadius(0.0), MinorRadius(0.0)
{
    ShapeTransform = MakeTransform();
}

ObjectBase* Torus::Copy()
{
    return new Torus(*this);
}

// Looks for a forward crossing with any surface of the hollow cylinder: first the caps as rings,
// then the outer and inner walls. An origin within the material needs no case of its own, because
// the ray must leave through one of these surfaces. It expects d to be a unit vector, so that t is
// a distance.
bool Torus::Test_Thick_Cylinder(const Vector3d& p, const Vector3d& d, double h1, double h2, double innerSqr,
                                double outerSqr)
{
    // A ray this level cannot be divided by d[1]; it keeps its height, so outside the slab it
    // misses.
    if (std::fabs(d[1]) < kSmall)
    {
        if (p[1] < h1 || p[1] > h2)
            return false;
    }
    else
    {
        // The two caps, upper first.
        for (const double h : {h2, h1})
        {
            const double t = (h - p[1]) / d[1];
            if (t > kSmall && t < kBoundMaxDepth)
            {
                const double x = p[0] + t * d[0], z = p[2] + t * d[2];
                const double w = x * x + z * z;
                if (w >= innerSqr && w <= outerSqr)
                    return true;
            }
        }
    }

    // The two walls.
    const double a = d[0] * d[0] + d[2] * d[2];
    // A ray nearly parallel to the axis cannot cross the walls at a usable distance, so the caps
    // have already decided.
    if (a <= kSmall)
        return false;
    // This b is half the usual linear coefficient, so the factors 2 and 4 drop out of the root
    // formula. From (-10, 0, 0) along +x with outer radius 4, b = -10, k = 100 and disc = 16,
    // giving t = 14 and 6.
    const double b = p[0] * d[0] + p[2] * d[2];
    const double k = p[0] * p[0] + p[2] * p[2];
    auto wallHit = [&](double t)
    {
        if (!(t > kSmall && t < kBoundMaxDepth))
            return false;
        const double y = p[1] + t * d[1];
        return y >= h1 && y <= h2;
    };

    double disc = b * b - (k - outerSqr) * a;
    if (disc >= 0.0)
    {
        const double s = std::sqrt(disc);
        if (wallHit((s - b) / a) || wallHit((-b - s) / a))
            return true;
    }
    disc = b * b - (k - innerSqr) * a;
    if (disc < 0.0)
        return false;
    const double s = std::sqrt(disc);
    return wallHit((s - b) / a) || wallHit((-b - s) / a);
}

// Fills depths with the quartic's real roots as world-ray depths and returns their number. The
// depth window and the clipping are left to the callers, so entries may be negative or too small.
// Both torus classes use it.
int Torus::Intersect_Torus(const Ray& ray, double depths[4], TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatTorusTests]++;

    const double bigR = MajorRadius, r = MinorRadius;

    Vector3d p, d;
    Inverse_Transform_Point(p, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(d, ray.Direction, ShapeTransform.get());
    // A unit direction makes the leading coefficient of the quartic 1. Roots are then object-space
    // distances, and dividing by len turns them back into depths: with len 0.5, a distance of 3 is
    // depth 6.
    const double len = d.length();
    d /= len;

    stats[StatTorusBoundTests]++;
    // When the tube radius exceeds the major radius there is no hole, and the rings become full
    // discs.
    const double innerSqr = r <= bigR ? (bigR - r) * (bigR - r) : 0.0;
    if (!Test_Thick_Cylinder(p, d, -r, r, innerSqr, (bigR + r) * (bigR + r)))
        return 0;
    stats[StatTorusBoundSucceeded]++;

    // Move a distant origin to within R + 2r of the centre, which keeps the
    // quartic well conditioned.
    double shift = 0.0;
    const double reach = bigR + 2.0 * r;
    if (p.lengthSqr() > reach * reach)
    {
        // No hit is skipped: the surface lies within R + r of the centre, so the moved origin is
        // still at least r away from it.
        shift = p.length() - reach;
        p += shift * d;
    }

    const double c = dot(d, p);
    const double k = p.lengthSqr() - bigR * bigR - r * r;
    const double r2 = bigR * bigR;
    // With m the squared distance from the centre, the surface is (m - R² - r²)² + 4R²(y² - r²) =
    // 0, and along the ray m - R² - r² = t² + 2ct + k. For R = 3, r = 1, origin (-5, 0, 0) and
    // direction +x this gives 1, -20, 130, -300, 189, whose roots are 1, 3, 7 and 9.
    const double coeffs[5] = {1.0, 4.0 * c, 2.0 * k + 4.0 * c * c + 4.0 * r2 * d[1] * d[1],
                              4.0 * (2.0 * r2 * d[1] * p[1] + c * k), k * k + 4.0 * r2 * (p[1] * p[1] - r * r)};

    double roots[4];
    const int count = Polynomial_Roots(4, coeffs, roots, HasFlag(SturmFlag), kSolverEpsilon, stats);
    for (int i = 0; i < count; ++i)
        depths[i] = (shift + roots[count - 1 - i]) / len;

    if (count > 0)
        stats[StatTorusSucceeded]++;
    return count;
}

bool Torus::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    double depths[4];
    const int count = Intersect_Torus(ray, depths, thread);

    bool found = false;
    for (int i = 0; i < count; ++i)
    {
        const double depth = depths[i];
        // Written as a negation so that a NaN depth is dropped too.
        if (!(depth > kMinDepth && depth < kMaxDepth))
            continue;
        const Vector3d point = ray.Evaluate(depth);
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            continue;
        stack.push(Intersection(depth, point, this));
        found = true;
    }
    return found;
}

bool Torus::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d q;
    Inverse_Transform_Point(q, point, ShapeTransform.get());
    // Signed distance from the circle of tube centres, measured across the axis; together with the
    // height it reduces the test to a circle of radius r.
    const double d = std::sqrt(q[0] * q[0] + q[2] * q[2]) - MajorRadius;
    const bool inside = MinorRadius * MinorRadius >= q[1] * q[1] + d * d;
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void Torus::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    Vector3d q;
    Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
    Transform_Normal(result, q - TubeCentre(q, MajorRadius), ShapeTransform.get());
    result.NormalizeAndGetLength();
}

void Torus::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    Vector3d q;
    Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
    // Maps the angle about the axis to 0 to 1, running backwards; v does the same forwards around
    // the tube. The outermost point on +x has u = v = 0.5, and the top of the tube has v = 0.75.
    const double u = 1.0 - (std::atan2(q[2], q[0]) + kPi) / kTwoPi;
    const double v = (std::atan2(q[1], std::sqrt(q[0] * q[0] + q[2] * q[2]) - MajorRadius) + kPi) / kTwoPi;
    result = Vector2d(u, v);
}

void Torus::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Torus::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Torus::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Torus::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    // The radii stay untouched, even for a scaling; the whole change lives in the transform, so
    // the box must be rebuilt from it.
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void Torus::OuterBBox()
{
    const double w = MajorRadius + MinorRadius;
    BBox.Lower = BBoxVector3d(float(-w), float(-MinorRadius), float(-w));
    BBox.Size = BBoxVector3d(float(2.0 * w), float(2.0 * MinorRadius), float(2.0 * w));
    Transform_BBox(BBox, ShapeTransform.get());
}

void Torus::Compute_BBox()
{
    OuterBBox();
}

// --------------------------------------------------------------------------
// SpindleTorus

SpindleTorus::SpindleTorus() : SpindleMode(UnionSpindleMode), SpindleTipHeightSq(0.0) {}

ObjectBase* SpindleTorus::Copy()
{
    return new SpindleTorus(*this);
}

bool SpindleTorus::Precompute()
{
    // The tube circle meets the axis where y² = r² - R². R = 3 and r = 5 give 16, so the tips are
    // at y = ±4; a negative value means the tube never reaches the axis. Intersection and normal
    // code read this field, so it must be current before rendering.
    SpindleTipHeightSq = MinorRadius * MinorRadius - MajorRadius * MajorRadius;
    return SpindleTipHeightSq >= 0.0;
}

bool SpindleTorus::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    double depths[4];
    const int count = Intersect_Torus(ray, depths, thread);

    bool found = false;
    for (int i = 0; i < count; ++i)
    {
        const double depth = depths[i];
        if (!(depth > kMinDepth && depth < kMaxDepth))
            continue;
        const Vector3d point = ray.Evaluate(depth);
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            continue;

        Vector3d q;
        Inverse_Transform_Point(q, point, ShapeTransform.get());
        // On the spindle, the squared distance from the centre is below the squared tip height; on
        // the outer part it is not. For R = 3, r = 5 the equators lie at 2 and 8, so 4 and 64 are
        // compared with 16.
        const bool onSpindle = SpindleTipHeightSq > q.lengthSqr();
        if (!(SpindleMode & (onSpindle ? ShowSpindleSurface : ShowOuterSurface)))
            continue;

        Intersection hit(depth, point, this);
        hit.LocalPoint = q;
        hit.HaveLocalPoint = 1;
        hit.SurfaceBit = onSpindle ? 1 : 0;
        stack.push(hit);
        found = true;
    }
    return found;
}

bool SpindleTorus::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d q;
    Inverse_Transform_Point(q, point, ShapeTransform.get());
    const double r2 = MinorRadius * MinorRadius;
    const double d = std::sqrt(q[0] * q[0] + q[2] * q[2]);
    const double y2 = q[1] * q[1];

    bool inside = false;
    if (r2 >= (d - MajorRadius) * (d - MajorRadius) + y2)
    {
        if (!(SpindleMode & SpindleDecidesInside))
            inside = true;
        else
        {
            // Measured to the tube centre on the far side of the axis: a point in the spindle lies
            // within both circles of the cross-section.
            const bool inSpindle = r2 >= (MajorRadius + d) * (MajorRadius + d) + y2;
            // With the counting bit set only the spindle is inside, otherwise only the rest of the
            // tube. For R = 3, r = 5 the centre of the torus is inside just when the bit is set.
            inside = ((SpindleMode & SpindleCountsInside) != 0) == inSpindle;
        }
    }
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void SpindleTorus::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    if (!hit->HaveLocalPoint)
    {
        // A hit that did not come from All_Intersections: derive what it
        // would have recorded.
        Inverse_Transform_Point(hit->LocalPoint, hit->IPoint, ShapeTransform.get());
        hit->HaveLocalPoint = 1;
        hit->SurfaceBit = SpindleTipHeightSq > hit->LocalPoint.lengthSqr() ? 1 : 0;
    }
    const Vector3d& q = hit->LocalPoint;
    const Vector3d m = TubeCentre(q, MajorRadius);
    // Spindle points belong to the circle centred across the axis, at -m, hence the plus sign. For
    // R = 3, r = 5 the point (2, 0, 0) gives (5, 0, 0), pointing away from the axis.
    Transform_Normal(result, hit->SurfaceBit ? q + m : q - m, ShapeTransform.get());
    result.NormalizeAndGetLength();
}

void SpindleTorus::Compute_BBox()
{
    // The spindle lies within the outer surface, so this box also covers it.
    if (SpindleMode & ShowOuterSurface)
    {
        OuterBBox();
        return;
    }

    // Worked out again here, so the box does not depend on an earlier Precompute.
    SpindleTipHeightSq = MinorRadius * MinorRadius - MajorRadius * MajorRadius;
    if (SpindleTipHeightSq >= 0.0)
    {
        const double h = std::sqrt(SpindleTipHeightSq);
        const double w = MinorRadius - MajorRadius;
        BBox.Lower = BBoxVector3d(float(-w), float(-h), float(-w));
        BBox.Size = BBoxVector3d(float(2.0 * w), float(2.0 * h), float(2.0 * w));
        Transform_BBox(BBox, ShapeTransform.get());
    }
    else
    {
        BBox = BoundingBox::Unbounded();
    }
}

} // namespace qel
