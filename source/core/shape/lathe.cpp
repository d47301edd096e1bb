// The lathe: segments from the spline points with their radius and height
// ranges, the ray intersection through the bounding cylinders and one
// polynomial per segment, the even-odd inside test, normals and surface
// coordinates.
#include "core/shape/lathe.h"
#include "core/shape/sweepcurve.h"
#include "core/shape/sweephits.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "base/exception.h"
#include "core/bounding/boundingcylinder.h"
#include "core/math/constants.h"
#include "core/math/polynomialsolver.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// Compute_Lathe turns the points into shared, read-only segment data once; from then on the
// queries only read it. A ray is taken into object space and narrowed from bounds to cylinders to
// segments, and the roots that survive become hits through Push_Hit. Normal and UVCoord later work
// from the segment index and curve parameter kept in the hit, so they solve nothing again. Moving
// the object changes only its transform and box, never the segments.
constexpr double kSmall = 1.0e-10;

} // namespace

// The third argument is the squared distance from the axis. For example, x = 0 and z = -1 give an
// arc cosine of a quarter turn, mirrored to three quarters, so the result is 0.75.
double Revolution_U(double x, double z, double rhoSquared)
{
    if (rhoSquared <= kSmall)
        return 0.0;
    if (z == 0.0)
        return x > 0.0 ? 0.0 : 0.5;
    // Rounding can push the quotient slightly past 1 or -1, where acos would return NaN, hence the
    // clamp.
    double a = std::acos(std::max(-1.0, std::min(1.0, x / std::sqrt(rhoSquared))));
    // The arc cosine covers only half a turn, so the sign of z picks the other half.
    if (z < 0.0)
        a = kTwoPi - a;
    return a / kTwoPi;
}

Lathe::Lathe()
    : ObjectBase(SturmOkType), spline_type(LinearSpline), number(0), spline(nullptr), height1(0.0), height2(0.0),
      radius1(0.0), radius2(0.0)
{
    ShapeTransform = MakeTransform();
}

// All results are gathered in locals and stored in the members at the end, so an exception on the
// way leaves the lathe as it was. The caller sets spline_type and number first and computes the
// bounding box afterwards.
void Lathe::Compute_Lathe(const Vector2d* points, TraceThreadData* thread)
{
    if (spline != nullptr)
        throw QEL_EXCEPTION("qel::Lathe::Compute_Lathe", std::string("Lathe segments are already defined."));

    int segments;
    switch (spline_type)
    {
    case LinearSpline:
        segments = number - 1;
        break;
    case QuadraticSpline:
        // A quadratic segment also needs the point before its start, and a cubic one the points on
        // both sides: seven points give five quadratic or four cubic segments.
        segments = number - 2;
        break;
    case CubicSpline:
        segments = number - 3;
        break;
    case BezierSpline:
        // Integer division drops an incomplete last group: ten points give two segments, and the
        // last two points go unused.
        segments = number / 4;
        break;
    default:
        segments = 0;
        break;
    }
    segments = std::max(segments, 0);
    if (segments > 0 && points == nullptr)
        throw QEL_EXCEPTION("qel::Lathe::Compute_Lathe", qel_base::ErrInvalidParameter,
                            std::string("Lathe without points."));

    // Without a thread the counts go into a local record that is thrown away, so the code below
    // needs no null tests.
    RenderStatistics localStats;
    RenderStatistics& stats = thread != nullptr ? thread->Stats() : localStats;

    auto data = std::make_unique<LatheSplineData>();
    data->Segments.resize(std::size_t(segments));
    const std::size_t count = std::size_t(segments);
    std::vector<double> r1(count), r2(count), h1(count), h2(count);

    // The limits start reversed so that the first segment replaces them. With no segments they
    // stay reversed, and the range test in Inside can then accept no point.
    double lowRadius = 2.0e10, highRadius = -2.0e10, lowHeight = 2.0e10, highHeight = -2.0e10;
    for (int i = 0; i < segments; ++i)
    {
        LatheSegment& seg = data->Segments[std::size_t(i)];
        // The end points of the curve, or all control points of a Bezier
        // segment, bound it; quadratic and cubic curves may bulge between.
        const Vector2d* ends[4] = {nullptr, nullptr, nullptr, nullptr};
        bool interior = false;
        switch (spline_type)
        {
        case LinearSpline:
        {
            // A and B are not written here, nor A in the quadratic case. The evaluation and the
            // polynomial degree chosen for rays rely on them being zero.
            const Vector2d &p0 = points[i], &p1 = points[i + 1];
            seg.C = p1 - p0;
            seg.D = p0;
            ends[0] = &p0;
            ends[1] = &p1;
            break;
        }
        case QuadraticSpline:
        {
            const Vector2d &p0 = points[i], &p1 = points[i + 1], &p2 = points[i + 2];
            // The curve is at p1 for t = 0 and at p2 for t = 1, while p0 only shapes the slope at
            // the start. Radii 1, 2, 5 give B = 1, C = 2, D = 2, so r runs from 2 to 5.
            seg.B = 0.5 * p0 - p1 + 0.5 * p2;
            seg.C = 0.5 * p2 - 0.5 * p0;
            seg.D = p1;
            ends[0] = &p1;
            ends[1] = &p2;
            interior = true;
            break;
        }
        case CubicSpline:
        {
            const Vector2d &p0 = points[i], &p1 = points[i + 1], &p2 = points[i + 2], &p3 = points[i + 3];
            // The slope is (p2 - p0) / 2 at the start and (p3 - p1) / 2 at the end. The next
            // segment starts with that same slope, so neighbours join without a crease.
            seg.A = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3;
            seg.B = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
            seg.C = 0.5 * p2 - 0.5 * p0;
            seg.D = p1;
            ends[0] = &p1;
            ends[1] = &p2;
            interior = true;
            break;
        }
        case BezierSpline:
        {
            // Bezier segments share no points, so the curve is continuous only where the input
            // repeats the end point as the next start.
            const Vector2d &p0 = points[4 * i], &p1 = points[4 * i + 1], &p2 = points[4 * i + 2],
                           &p3 = points[4 * i + 3];
            seg.A = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
            seg.B = 3.0 * p0 - 6.0 * p1 + 3.0 * p2;
            seg.C = 3.0 * p1 - 3.0 * p0;
            seg.D = p0;
            ends[0] = &p0;
            ends[1] = &p1;
            ends[2] = &p2;
            ends[3] = &p3;
            // The flag interior stays false because a Bezier curve cannot leave the hull of its
            // four control points.
            break;
        }
        default:
            throw QEL_EXCEPTION("qel::Lathe::Compute_Lathe", std::string("Unknown lathe type in Compute_Lathe()."));
        }

        Vector2d low, high;
        Segment_Box(seg.A, seg.B, seg.C, seg.D, ends, interior, low, high, stats);
        const double rLow = low[0], rHigh = high[0], hLow = low[1], hHigh = high[1];
        r1[std::size_t(i)] = rLow;
        r2[std::size_t(i)] = rHigh;
        h1[std::size_t(i)] = hLow;
        h2[std::size_t(i)] = hHigh;
        lowRadius = std::min(lowRadius, rLow);
        highRadius = std::max(highRadius, rHigh);
        lowHeight = std::min(lowHeight, hLow);
        highHeight = std::max(highHeight, hHigh);
    }

    data->Cylinders = Create_BCyl(segments, r1.data(), r2.data(), h1.data(), h2.data());
    radius1 = lowRadius;
    radius2 = highRadius;
    height1 = lowHeight;
    height2 = highHeight;
    // From here on number counts segments, which is what UVCoord divides by.
    number = segments;
    spline = std::move(data);
}

ObjectBase* Lathe::Copy()
{
    return new Lathe(*this); // the segment data stays shared
}

bool Lathe::Push_Hit(const Ray& ray, double depth, int segment, double t, IntersectionStack& stack,
                     TraceThreadData* thread) const
{
    return PushSweepHit(this, ray, depth, segment, 0, t, stack, thread);
}

bool Lathe::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatLatheTests]++;
    if (spline == nullptr || spline->Segments.empty())
        return false;

    // Cheap rejections: the ray leaves the slab of heights or the square
    // around the axis, or passes the axis too far away.
    Vector3d P, d;
    double len, horizontal = 0.0;
    if (!RevolutionRayInBounds(ray, ShapeTransform.get(), height1, height2, radius2, stats, StatLatheBoundTests, P, d, len,
                               horizontal))
        return false;

    // The crossings live in the thread's buffers and are read throughout the loop below, so
    // nothing called from that loop may refill them.
    BCylCrossingVector& cylinders = thread->bcylHits;
    const int cylinderCount =
        spline->Cylinders->Intersect(cylinders, thread->bcylRadiusCrossings, thread->bcylHeightCrossings, P, d);
    if (cylinderCount == 0)
        return false;
    stats[StatLatheBoundSucceeded]++;

    const double k = P[0] * d[0] + P[2] * d[2];
    const double b = horizontal;
    const double g = d[1] * d[1];
    const double rhoSquared = P[0] * P[0] + P[2] * P[2];
    // Squaring height and radius doubles the degree of the curve: 1, 2 or 3 becomes 2, 4 or 6.
    const int order = spline_type == LinearSpline ? 2 : (spline_type == QuadraticSpline ? 4 : 6);
    const bool sturm = HasFlag(SturmFlag);
    const bool reportAll = HasType(ChildObjectType);

    // This is the nearest accepted depth along the unit object-space direction, the same measure
    // as the cylinder depths, and not the ray depth given to Push_Hit.
    double best = 2.0e10;
    bool found = false;
    double roots[6];
    for (int j = 0; j < cylinderCount; ++j)
    {
        const BCylCrossing& entry = cylinders[std::size_t(j)];
        // With a hit at 5, a cylinder entered at 6 cannot hold a nearer one. Stopping here, rather
        // than skipping the entry, relies on the crossings being ordered by entry depth. A child
        // object needs all its hits and so never stops early.
        if (!reportAll && entry.Depths[0] > best)
            break;
        const int segment = entry.Count;
        const LatheSegment& seg = spline->Segments[std::size_t(segment)];

        // b u(t)² + 2 d.y k u(t) + g (P.x² + P.z² − r(t)²) with u = h − P.y,
        // from the powers of t upwards.
        const double u[4] = {seg.D[1] - P[1], seg.C[1], seg.B[1], seg.A[1]};
        const double r[4] = {seg.D[0], seg.C[0], seg.B[0], seg.A[0]};
        // This comes from putting s = u / d.y into the squared distance from the axis at depth s,
        // setting it equal to r² and multiplying by d.y², which avoids the division.
        double power[7] = {g * rhoSquared, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int p = 0; p < 4; ++p)
        {
            power[p] += 2.0 * d[1] * k * u[p];
            for (int q = 0; q < 4; ++q)
                power[p + q] += b * u[p] * u[q] - g * r[p] * r[q];
        }
        double c[7];
        // The solver takes the highest power first, so the order is reversed.
        for (int p = 0; p <= order; ++p)
            c[order - p] = power[p];

        const int n = Polynomial_Roots(order, c, roots, sturm, 0.0, stats);
        for (int i = n - 1; i >= 0; --i)
        {
            const double t = roots[i];
            // Written as a negated range test, this also drops a NaN root.
            if (!(t >= 0.0 && t <= 1.0))
                continue;
            // For a level ray the polynomial shrinks to b u², whose roots are where the curve has
            // the ray's height. Depth cannot then be found by dividing by d.y.
            if (std::fabs(d[1]) > kSmall)
            {
                const double height = Cubic(seg.A[1], seg.B[1], seg.C[1], seg.D[1], t) - P[1];
                // Dividing by len turns an object-space depth into one along the original ray:
                // with len 0.5, a depth of 3 becomes 6.
                if (Push_Hit(ray, height / (d[1] * len), segment, t, stack, thread))
                {
                    found = true;
                    best = std::min(best, height / d[1]);
                }
            }
            else
            {
                // A ray parallel to the base: where it meets the circle of
                // the curve's radius.
                const double radius = Cubic(seg.A[0], seg.B[0], seg.C[0], seg.D[0], t);
                const double circle[3] = {b, 2.0 * k, rhoSquared - radius * radius};
                double s[2];
                const int m = Polynomial_Roots(2, circle, s, false, 0.0, stats);
                for (int q = 0; q < m; ++q)
                {
                    if (Push_Hit(ray, s[q] / len, segment, t, stack, thread))
                    {
                        found = true;
                        best = std::min(best, s[q]);
                    }
                }
            }
        }
    }

    if (found)
        stats[StatLatheSucceeded]++;
    return found;
}

bool Lathe::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    bool inside = false;
    if (spline != nullptr)
    {
        Vector3d q = point;
        if (ShapeTransform != nullptr)
            Inverse_Transform_Point(q, point, ShapeTransform.get());
        const double rho = std::sqrt(q[0] * q[0] + q[2] * q[2]);
        // Points outside the overall ranges skip the root solving and keep inside false.
        if (q[1] >= height1 && q[1] <= height2 && rho >= radius1 && rho <= radius2)
        {
            // Crossings of the curve on the way from the point away from the
            // axis at the point's height.
            RenderStatistics& stats = thread->Stats();
            const bool sturm = HasFlag(SturmFlag);
            const BCyl& bcyl = *spline->Cylinders;
            int crossings = 0;
            double roots[3];
            for (std::size_t i = 0; i < spline->Segments.size(); ++i)
            {
                // Cylinder entry i must belong to segment i, the order in which Compute_Lathe
                // passed the ranges.
                const BCylEntry& entry = bcyl.Cylinders[i];
                if (q[1] < bcyl.Heights[entry.LowerHeight] - kSmall || q[1] > bcyl.Heights[entry.UpperHeight] + kSmall)
                    continue;
                const LatheSegment& seg = spline->Segments[i];
                const double c[4] = {seg.A[1], seg.B[1], seg.C[1], seg.D[1] - q[1]};
                const int n = Polynomial_Roots(3, c, roots, sturm, 0.0, stats);
                for (int j = 0; j < n; ++j)
                {
                    const double t = roots[j];
                    // If the curve has radii 1 and 3 at this height, a point at radius 2 counts
                    // one crossing and is inside, while one at 3.5 counts none.
                    if (t >= 0.0 && t <= 1.0 && Cubic(seg.A[0], seg.B[0], seg.C[0], seg.D[0], t) - rho >= 0.0)
                        ++crossings;
                }
            }
            inside = (crossings & 1) != 0;
        }
    }
    // Inversion also applies to the early outcomes, so an inverted lathe without segments contains
    // every point.
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void Lathe::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    Vector3d q = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
    const double rhoSquared = q[0] * q[0] + q[2] * q[2];

    // On the axis the radial direction is undefined, so the y axis serves as the normal there and
    // also when the hit names no valid segment.
    Vector3d n(0.0, 1.0, 0.0);
    if (rhoSquared > kSmall && spline != nullptr && hit->Index1 >= 0 &&
        std::size_t(hit->Index1) < spline->Segments.size())
    {
        const LatheSegment& seg = spline->Segments[std::size_t(hit->Index1)];
        const double t = hit->Value;
        const double slopeH = Cubic_Slope(seg.A[1], seg.B[1], seg.C[1], t);
        const double slopeR = Cubic_Slope(seg.A[0], seg.B[0], seg.C[0], t);
        // The curve's tangent (r', h') has the perpendicular (h', -r'). Turning it to the hit's
        // angle and multiplying by the distance from the axis gives this vector without a
        // division. Its side depends on the direction in which the points run.
        n = Vector3d(q[0] * slopeH, -std::sqrt(rhoSquared) * slopeR, q[2] * slopeH);
    }
    if (ShapeTransform != nullptr)
        Transform_Normal(n, n, ShapeTransform.get());
    // Normalizing comes last because the transform can change the length.
    n.NormalizeAndGetLength();
    result = n;
}

void Lathe::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    Vector3d q = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
    const double u = Revolution_U(q[0], q[2], q[0] * q[0] + q[2] * q[2]);
    double v = 0.0;
    // Each segment gets an equal share of v whatever its length: segment 2 of 4 at t = 0.5 gives
    // 0.625.
    if (number > 0)
        v = std::min(1.0, (double(hit->Index1) + hit->Value) / double(number));
    result = Vector2d(u, v);
}

// The vector is ignored here, as in Rotate and Scale, because the transform already holds the
// whole change.
void Lathe::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Lathe::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Lathe::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Lathe::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    // The box is rebuilt from the object-space ranges under the combined transform, so repeated
    // moves do not enlarge it step by step.
    Compute_BBox();
}

void Lathe::Compute_BBox()
{
    // The outer radius alone sets the width: radius 3 and heights 0 to 2 give the corner (-3, 0,
    // -3) and the size (6, 2, 6) before the transform.
    BBox.Lower = BBoxVector3d(float(-radius2), float(height1), float(-radius2));
    BBox.Size = BBoxVector3d(float(2.0 * radius2), float(height2 - height1), float(2.0 * radius2));
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
