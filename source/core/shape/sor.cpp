// The surface of revolution: the fit of one cubic r²(y) per segment, the
// ray intersection with the end discs and, through the bounding cylinders,
// one cubic per segment, the inside test, normals and surface coordinates.
#include "core/shape/sor.h"
#include "core/shape/sweephits.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "base/exception.h"
#include "core/bounding/boundingcylinder.h"
#include "core/math/matrix.h"
#include "core/math/polynomialsolver.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/lathe.h"

namespace qel
{

namespace
{

// Builds a solid from a profile turned about the y axis and answers rays, inside tests, normals
// and surface coordinates for it. Compute_Sor must run first: it fits a cubic for the squared
// radius to each segment and stores the cubics with bounding cylinders under the same index. A ray
// is taken into object space, tried against the end discs, then against the cubics of the
// cylinders it crosses. Each hit carries its part and segment number, from which the normal and
// the coordinates are later worked out.
constexpr double kSmall = 1.0e-10;
constexpr double kMinDiscRadiusSquared = 1.0e-4;

// Works on the square of the radius, which may come out negative where the fitted cubic dips below
// the axis; callers have to allow for that.
inline double Radius_Squared(const SorSegment& seg, double y)
{
    return ((seg.A * y + seg.B) * y + seg.C) * y + seg.D;
}

} // namespace

Sor::Sor()
    : ObjectBase(SturmOkType), number(0), spline(nullptr), height1(0.0), height2(0.0), radius1(0.0), radius2(0.0),
      base_radius_squared(0.0), cap_radius_squared(0.0)
{
    // The end discs are part of the shape unless this flag is cleared.
    Flags |= ClosedFlag;
    ShapeTransform = MakeTransform();
}

// Here number counts segments, and number + 3 points are read. Segment j runs from point j + 1 to
// point j + 2, so the first and last points serve just to set slopes. The object's fields are
// written after the loop, so a point rejected there leaves them unchanged.
void Sor::Compute_Sor(const Vector2d* points, TraceThreadData* thread)
{
    if (spline != nullptr)
        throw QEL_EXCEPTION("qel::Sor::Compute_Sor",
                            std::string("Surface of revolution segments are already defined."));
    if (number < 1 || points == nullptr)
        throw QEL_EXCEPTION("qel::Sor::Compute_Sor",
                            std::string("Surface of revolution must have at least four points."));

    // Lets the fit run without thread data; the solver still needs somewhere to count.
    RenderStatistics localStats;
    RenderStatistics& stats = thread != nullptr ? thread->Stats() : localStats;

    const std::size_t segments = std::size_t(number);
    auto data = std::make_unique<SorSplineData>();
    data->Segments.resize(segments);
    std::vector<double> r1(segments), r2(segments), h1(segments), h2(segments);

    double lowRadius = 2.0e10, highRadius = -2.0e10, lowHeight = 2.0e10, highHeight = -2.0e10;
    for (std::size_t j = 0; j < segments; ++j)
    {
        const Vector2d &p0 = points[j], &p1 = points[j + 1], &p2 = points[j + 2], &p3 = points[j + 3];
        // Both differences are divisors in the slopes below.
        if (std::fabs(p2[1] - p0[1]) < kSmall || std::fabs(p3[1] - p1[1]) < kSmall)
            throw QEL_EXCEPTION("qel::Sor::Compute_Sor", std::string("Incorrect point in surface of revolution."));

        // The cubic through (y1, r1²) and (y2, r2²) with the slopes of r²
        // that the neighbouring points give.
        const double y1 = p1[1], y2 = p2[1];
        // The slope of r² is 2·r·dr/dy, with dr/dy taken between the two neighbours. For the
        // points (1, 0), (1, 1), (2, 2), (2, 3), slope1 is 2·1·1/2 = 1 and slope2 is 2·2·1/2 = 2.
        // Adjacent segments compute the same slope at their common point, so the profile joins
        // smoothly.
        const double slope1 = 2.0 * p1[0] * (p2[0] - p0[0]) / (p2[1] - p0[1]);
        const double slope2 = 2.0 * p2[0] * (p3[0] - p1[0]) / (p3[1] - p1[1]);
        TransformMatrix m;
        const double rows[4][4] = {{y1 * y1 * y1, y1 * y1, y1, 1.0},
                                   {y2 * y2 * y2, y2 * y2, y2, 1.0},
                                   {3.0 * y1 * y1, 2.0 * y1, 1.0, 0.0},
                                   {3.0 * y2 * y2, 2.0 * y2, 1.0, 0.0}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = rows[r][c];
        // The rows times (A, B, C, D) equal the four values, so the inverse times the values
        // yields the coefficients. The matrix is inverted in place.
        MInvers(m, m);
        const double values[4] = {p1[0] * p1[0], p2[0] * p2[0], slope1, slope2};
        double coefficients[4];
        for (int r = 0; r < 4; ++r)
        {
            double sum = 0.0;
            for (int c = 0; c < 4; ++c)
                sum += m.m[r][c] * values[c];
            coefficients[r] = std::fabs(sum) < kSmall ? 0.0 : sum;
        }
        SorSegment& seg = data->Segments[j];
        seg.A = coefficients[0];
        seg.B = coefficients[1];
        seg.C = coefficients[2];
        seg.D = coefficients[3];

        // The radius range: the two points and the extremes of r² between
        // them (a dip below zero has radius 0 there).
        double rLow = std::min(p1[0], p2[0]), rHigh = std::max(p1[0], p2[0]);
        // The derivative of the cubic, highest power first. Its roots are the heights where the
        // profile may bulge beyond both end points, which a cylinder fitted to the points alone
        // would cut off.
        const double slope[3] = {3.0 * seg.A, 2.0 * seg.B, seg.C};
        double roots[2];
        const int n = Polynomial_Roots(2, slope, roots, false, 0.0, stats);
        for (int i = 0; i < n; ++i)
        {
            const double y = roots[i];
            if (y >= y1 && y <= y2)
            {
                const double r = std::sqrt(std::max(0.0, Radius_Squared(seg, y)));
                rLow = std::min(rLow, r);
                rHigh = std::max(rHigh, r);
            }
        }
        r1[j] = rLow;
        r2[j] = rHigh;
        h1[j] = y1;
        h2[j] = y2;
        lowRadius = std::min(lowRadius, rLow);
        highRadius = std::max(highRadius, rHigh);
        lowHeight = std::min(lowHeight, y1);
        highHeight = std::max(highHeight, y2);
    }

    // Cylinder j has to belong to segment j, as the ray test, Inside and UVCoord use one index for
    // both.
    data->Cylinders = Create_BCyl(int(segments), r1.data(), r2.data(), h1.data(), h2.data());
    height1 = lowHeight;
    height2 = highHeight;
    radius1 = lowRadius;
    radius2 = highRadius;
    // The discs take their radii from the far end of the last segment and the near end of the
    // first. These match height2 and height1 when the points rise in y.
    cap_radius_squared = std::max(0.0, Radius_Squared(data->Segments.back(), h2.back()));
    base_radius_squared = std::max(0.0, Radius_Squared(data->Segments.front(), h1.front()));
    // Stored last, because a non-null spline is what marks the shape as built.
    spline = std::move(data);
}

ObjectBase* Sor::Copy()
{
    return new Sor(*this); // the segment data stays shared
}

// The part and the segment travel with the hit and come back as Index1 and Index2 in Normal and
// UVCoord.
bool Sor::Push_Hit(const Ray& ray, double depth, double s, int part, int segment, IntersectionStack& stack,
                   TraceThreadData* thread) const
{
    return PushSweepHit(this, ray, depth, part, segment, s, stack, thread);
}

bool Sor::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatSurfaceOfRevolutionTests]++;
    if (spline == nullptr || spline->Segments.empty())
        return false;

    // Cheap rejections: the ray leaves the slab of heights or the square
    // around the axis, or passes the axis too far away.
    Vector3d P, d;
    double len, horizontal = 0.0;
    if (!RevolutionRayInBounds(ray, ShapeTransform.get(), height1, height2, radius2, stats, StatSurfaceOfRevolutionBoundTests,
                               P, d, len, horizontal))
        return false;

    // Tracks the nearest accepted hit, measured in s along the object-space direction; s / len
    // converts to the ray's own depth.
    double best = 2.0e10;
    bool found = false;

    // The discs at the lowest and highest height.
    if (HasFlag(ClosedFlag) && std::fabs(d[1]) > kSmall)
    {
        // The condition above has excluded rays parallel to the discs, so the division by d[1]
        // further down is sound.
        const struct
        {
            double radiusSquared, height;
            int part;
        } discs[2] = {{base_radius_squared, height1, BaseHit}, {cap_radius_squared, height2, CapHit}};
        for (const auto& disc : discs)
        {
            // Discs with a radius of 0.01 or less are left out, such as the end of a profile that
            // tapers to the axis.
            if (!(disc.radiusSquared > kMinDiscRadiusSquared))
                continue;
            const double s = (disc.height - P[1]) / d[1];
            const double x = P[0] + s * d[0], z = P[2] + s * d[2];
            // The push comes last in the condition, so a rejected hit changes neither found nor
            // best.
            if (disc.radiusSquared >= x * x + z * z && Push_Hit(ray, s / len, s, disc.part, 0, stack, thread))
            {
                found = true;
                best = std::min(best, s);
            }
        }
    }

    // These vectors belong to the thread and are refilled by each call, so nothing called from the
    // loop below may reuse them while entries are being read.
    BCylCrossingVector& cylinders = thread->bcylHits;
    const int cylinderCount =
        spline->Cylinders->Intersect(cylinders, thread->bcylRadiusCrossings, thread->bcylHeightCrossings, P, d);
    // A ray can meet a disc without crossing a cylinder, so discs found earlier still count here.
    if (cylinderCount == 0)
    {
        if (found)
        {
            stats[StatSurfaceOfRevolutionBoundSucceeded]++;
            stats[StatSurfaceOfRevolutionSucceeded]++;
        }
        return found;
    }
    stats[StatSurfaceOfRevolutionBoundSucceeded]++;

    const bool sturm = HasFlag(SturmFlag);
    // As a child of another object every crossing is needed, not just the nearest, so the early
    // exit below is disabled.
    const bool reportAll = HasType(ChildObjectType);
    const BCyl& bcyl = *spline->Cylinders;
    const double py = P[1];
    double roots[3];
    for (int j = 0; j < cylinderCount; ++j)
    {
        const BCylCrossing& entry = cylinders[std::size_t(j)];
        // Cylinders entered beyond the nearest hit cannot improve on it. Stopping altogether
        // relies on the crossings arriving in order of entry depth.
        if (!reportAll && entry.Depths[0] > best)
            break;
        // Despite its name, Count serves as the index of the crossed segment.
        const int segment = entry.Count;
        const SorSegment& seg = spline->Segments[std::size_t(segment)];
        const BCylEntry& range = bcyl.Cylinders[std::size_t(segment)];
        const double low = bcyl.Heights[range.LowerHeight], high = bcyl.Heights[range.UpperHeight];

        // r²(P.y + s d.y) − (P.x + s d.x)² − (P.z + s d.z)² = 0.
        const double c[4] = {seg.A * d[1] * d[1] * d[1], d[1] * d[1] * (seg.B + 3.0 * seg.A * py) - horizontal,
                             ((3.0 * seg.A * py + 2.0 * seg.B) * py + seg.C) * d[1] - 2.0 * (P[0] * d[0] + P[2] * d[2]),
                             Radius_Squared(seg, py) - P[0] * P[0] - P[2] * P[2]};
        const int n = Polynomial_Roots(3, c, roots, sturm, 0.0, stats);
        for (int i = n - 1; i >= 0; --i)
        {
            const double s = roots[i];
            const double y = py + s * d[1];
            // A segment's cubic continues beyond its own heights, and roots out there are not on
            // the surface. Both ends are included, so a crossing at a joint is not lost.
            if (!(y >= low && y <= high))
                continue;
            if (Push_Hit(ray, s / len, s, CurveHit, segment, stack, thread))
            {
                found = true;
                best = std::min(best, s);
            }
        }
    }

    if (found)
        stats[StatSurfaceOfRevolutionSucceeded]++;
    return found;
}

// Before the shape is built no point is inside, or every point is if the object is inverted.
bool Sor::Inside(const Vector3d& point, TraceThreadData*) const
{
    bool inside = false;
    if (spline != nullptr)
    {
        Vector3d q = point;
        if (ShapeTransform != nullptr)
            Inverse_Transform_Point(q, point, ShapeTransform.get());
        const double rhoSquared = q[0] * q[0] + q[2] * q[2];
        if (q[1] >= height1 && q[1] <= height2 && rhoSquared <= radius2 * radius2)
        {
            const BCyl& bcyl = *spline->Cylinders;
            for (std::size_t i = 0; i < spline->Segments.size(); ++i)
            {
                const BCylEntry& range = bcyl.Cylinders[i];
                if (q[1] >= bcyl.Heights[range.LowerHeight] && q[1] <= bcyl.Heights[range.UpperHeight])
                {
                    // Comparing squares avoids a root and also copes with a negative r², which no
                    // squared distance can reach. The first segment covering the height decides.
                    inside = rhoSquared <= Radius_Squared(spline->Segments[i], q[1]);
                    break;
                }
            }
        }
    }
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void Sor::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    Vector3d n;
    switch (hit->Index1)
    {
    case BaseHit:
        n = Vector3d(0.0, -1.0, 0.0);
        break;
    case CapHit:
        n = Vector3d(0.0, 1.0, 0.0);
        break;
    case CurveHit:
        if (spline != nullptr && hit->Index2 >= 0 && std::size_t(hit->Index2) < spline->Segments.size())
        {
            Vector3d q = hit->IPoint;
            if (ShapeTransform != nullptr)
                Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
            const SorSegment& seg = spline->Segments[std::size_t(hit->Index2)];
            // Half the gradient of x² + z² - r²(y). With r² = y, the point (1, 1, 0) gives (1,
            // -0.5, 0), which leans downwards because the shape widens upwards.
            n = Vector3d(q[0], -0.5 * ((3.0 * seg.A * q[1] + 2.0 * seg.B) * q[1] + seg.C), q[2]);
        }
        break;
    default:
        break;
    }
    if (ShapeTransform != nullptr)
        Transform_Normal(n, n, ShapeTransform.get());
    // Normalised after the transform, since scaling can change the length.
    n.NormalizeAndGetLength();
    result = n;
}

// The second coordinate runs along the whole outline: from -1 at the centre of the base to 0 at
// its rim, from 0 to 1 up the curve, then from 1 at the cap's rim to 2 at its centre.
void Sor::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    Vector3d q = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
    const double rhoSquared = q[0] * q[0] + q[2] * q[2];
    const double rho = std::sqrt(rhoSquared);
    result[0] = Revolution_U(q[0], q[2], rhoSquared);

    switch (hit->Index1)
    {
    case BaseHit:
        // A disc without radius would cause a division by zero; the second coordinate is then left
        // as the caller passed it.
        if (base_radius_squared > 0.0)
            result[1] = rho / std::sqrt(base_radius_squared) - 1.0;
        break;
    case CapHit:
        if (cap_radius_squared > 0.0)
            result[1] = 2.0 - rho / std::sqrt(cap_radius_squared);
        break;
    case CurveHit:
        if (spline != nullptr && number > 0 && hit->Index2 >= 0 && std::size_t(hit->Index2) < spline->Segments.size())
        {
            const BCyl& bcyl = *spline->Cylinders;
            const BCylEntry& range = bcyl.Cylinders[std::size_t(hit->Index2)];
            const double low = bcyl.Heights[range.LowerHeight], high = bcyl.Heights[range.UpperHeight];
            // Each segment gets an equal share whatever its height. Halfway up the segment with
            // index 2 of 4, the value is 2.5 / 4 = 0.625.
            result[1] = (double(hit->Index2) + (q[1] - low) / (high - low)) / double(number);
        }
        break;
    default:
        break;
    }
}

// The vector is ignored because the transform already contains it, as in Rotate and Scale.
void Sor::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Sor::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Sor::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Sor::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    // The segments stay in object space, so copies can go on sharing them. The box is rebuilt
    // afterwards from the composed transform, which keeps it from growing looser with each step.
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

// Encloses the cylinder of the largest radius between the two heights, then transforms that box.
// The values come from Compute_Sor, so before it the box has no size.
void Sor::Compute_BBox()
{
    BBox.Lower = BBoxVector3d(float(-radius2), float(height1), float(-radius2));
    BBox.Size = BBoxVector3d(float(2.0 * radius2), float(height2 - height1), float(2.0 * radius2));
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
