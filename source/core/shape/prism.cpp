// The prism: segments and sub-curves from the spline points, the even-odd
// test of the plane curve, the ray intersection with the caps and the sides
// of a linear or conic sweep, the inside test and normals.
#include "core/shape/prism.h"
#include "core/shape/sweepcurve.h"
#include "core/shape/sweephits.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "base/exception.h"
#include "core/math/polynomialsolver.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// The same tolerance is applied to coordinate differences, direction components, side coefficients
// and heights near the apex, so changing it shifts all of these tests together.
constexpr double kSmall = 1.0e-10;
// Plane coordinate used by Inside at the apex height of a conic sweep, where dividing by the
// height is impossible. It lies beyond the bounds of any curve of ordinary size, so In_Curve
// answers false.
constexpr double kFarPoint = 1.0e17;

const char* const kTooFew = "Too few points in prism.";
const char* const kTooFewNotClosed = "Too few points in prism. Prism not closed? Control points missing?";

// Decides whether a sub-curve has closed. Each coordinate is compared on its own, so a repeated
// first point may differ by rounding and still count.
inline bool Same_Point(const Vector2d& a, const Vector2d& b)
{
    return std::fabs(a[0] - b[0]) < kSmall && std::fabs(a[1] - b[1]) < kSmall;
}

/// Smallest and largest of the products of [lo, hi] with the two heights.
void Scale_Range(double& lo, double& hi, double h1, double h2)
{
    // All four products are needed because a negative bound or height reverses the order. For [-1,
    // 2] with heights -1 and 3 they are 1, -3, -2 and 6, giving [-3, 6]. They are stored first
    // because lo is overwritten before hi is computed.
    const double p[4] = {lo * h1, lo * h2, hi * h1, hi * h2};
    lo = std::min({p[0], p[1], p[2], p[3]});
    hi = std::max({p[0], p[1], p[2], p[3]});
}

/// Whether the ray's projection (p + s d in the x-z plane) leaves the
/// rectangle no nearer than 1e-10 after meeting it.
bool Projection_Meets_Rectangle(double px, double pz, double dx, double dz, double x0, double z0, double x1, double z1)
{
    // The interval of s inside the rectangle starts unbounded and is cut by one pair of sides per
    // axis. From (0, 0) along (1, 0), a rectangle with x in 2..5 and z in -1..1 leaves near = 2
    // and far = 5.
    double near = -HUGE_VAL, far = HUGE_VAL;
    const double p[2] = {px, pz}, d[2] = {dx, dz}, lo[2] = {x0, z0}, hi[2] = {x1, z1};
    for (int a = 0; a < 2; ++a)
    {
        // A projection nearly parallel to this pair of sides gives no usable quotient. It then
        // either stays between them, leaving the interval unchanged, or misses the rectangle
        // altogether.
        if (std::fabs(d[a]) > kSmall)
        {
            double t1 = (lo[a] - p[a]) / d[a], t2 = (hi[a] - p[a]) / d[a];
            if (t1 > t2)
                std::swap(t1, t2);
            near = std::max(near, t1);
            far = std::min(far, t2);
        }
        else if (p[a] < lo[a] || p[a] > hi[a])
            return false;
    }
    // Testing far rather than near keeps rays that start inside the rectangle, where near is
    // negative.
    return near <= far && far >= kSmall;
}

} // namespace

// The curve stays empty until Compute_Prism runs. That call reads number, spline_type, sweep_type
// and, for a conic sweep, the two heights, so these have to be set before it. The caps are on by
// default through ClosedFlag.
Prism::Prism()
    : ObjectBase(SturmOkType), number(0), spline_type(LinearSpline), sweep_type(LinearSweep), height1(0.0),
      height2(0.0), min_x(0.0), min_z(0.0), max_x(0.0), max_z(0.0), spline(nullptr), curve_min_u(0.0), curve_min_v(0.0),
      curve_max_u(0.0), curve_max_v(0.0)
{
    Flags |= ClosedFlag;
    ShapeTransform = MakeTransform();
}

// Slides a window over the points, turning each position into one polynomial segment with t from 0
// to 1, and gathers the bounds. It works once per prism. BBox is not updated here; Compute_BBox or
// Transform has to follow.
void Prism::Compute_Prism(const Vector2d* points, TraceThreadData* thread)
{
    if (spline != nullptr)
        throw QEL_EXCEPTION("qel::Prism::Compute_Prism", std::string("Prism segments are already defined."));
    const int n = std::max(number, 0);
    if (n > 1 && points == nullptr)
        throw QEL_EXCEPTION("qel::Prism::Compute_Prism", std::string(kTooFew));

    // Without a thread the solver counts go into a local object and are dropped.
    RenderStatistics localStats;
    RenderStatistics& stats = thread != nullptr ? thread->Stats() : localStats;

    auto data = std::make_unique<PrismSplineData>();
    data->Segments.reserve(std::size_t(n));

    // The first on-curve point of the current sub-curve.
    Vector2d first;
    // Quadratic and cubic curves begin at their second point, the first being a control point that
    // only shapes the start. The Bezier case does not use this value.
    if (n > 1)
        first = spline_type == LinearSpline ? points[0] : points[1];

    // The bounds start inverted so that the first segment replaces them.
    double lowU = 2.0e10, lowV = 2.0e10, highU = -2.0e10, highV = -2.0e10;
    int k = 0;
    // k is the first point of the current window. A quadratic or cubic sub-curve that never
    // returns to its start moves the window past the last point and ends in one of the exceptions
    // below.
    while (k < n - 1)
    {
        PrismSegment seg{};
        Vector2d end;
        const Vector2d* candidates[4] = {nullptr, nullptr, nullptr, nullptr};
        bool interior = false;
        int skip = 0;
        switch (spline_type)
        {
        case LinearSpline:
        {
            if (k + 1 >= n)
                throw QEL_EXCEPTION("qel::Prism::Compute_Prism", std::string(kTooFewNotClosed));
            const Vector2d &p0 = points[k], &p1 = points[k + 1];
            seg.C = p1 - p0;
            seg.D = p0;
            end = p1;
            candidates[0] = &p0;
            candidates[1] = &p1;
            skip = 1;
            break;
        }
        case QuadraticSpline:
        {
            if (k + 2 >= n)
                throw QEL_EXCEPTION("qel::Prism::Compute_Prism", std::string(kTooFew));
            const Vector2d &p0 = points[k], &p1 = points[k + 1], &p2 = points[k + 2];
            // The parabola passes through p0 at t = -1, p1 at t = 0 and p2 at t = 1. Just the half
            // from p1 to p2 belongs to the prism.
            seg.B = 0.5 * p0 - p1 + 0.5 * p2;
            seg.C = 0.5 * p2 - 0.5 * p0;
            seg.D = p1;
            end = p2;
            candidates[0] = &p1;
            candidates[1] = &p2;
            // The curve can bulge beyond its two end points between t = 0 and t = 1, so the end
            // points alone would not bound it.
            interior = true;
            skip = 2;
            break;
        }
        case CubicSpline:
        {
            if (k + 3 >= n)
                throw QEL_EXCEPTION("qel::Prism::Compute_Prism", std::string(kTooFew));
            const Vector2d &p0 = points[k], &p1 = points[k + 1], &p2 = points[k + 2], &p3 = points[k + 3];
            // Runs from p1 at t = 0 to p2 at t = 1. The slopes there are half of p2 - p0 and half
            // of p3 - p1, so neighbouring segments, whose windows are one point apart, join
            // without a kink.
            seg.A = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3;
            seg.B = p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3;
            seg.C = 0.5 * p2 - 0.5 * p0;
            seg.D = p1;
            end = p2;
            candidates[0] = &p1;
            candidates[1] = &p2;
            interior = true;
            skip = 3;
            break;
        }
        case BezierSpline:
        {
            if (k + 3 >= n)
                throw QEL_EXCEPTION("qel::Prism::Compute_Prism", std::string(kTooFewNotClosed));
            // Runs from the fourth control point (t = 0) to the first.
            const Vector2d &p0 = points[k], &p1 = points[k + 1], &p2 = points[k + 2], &p3 = points[k + 3];
            seg.A = p0 - 3.0 * p1 + 3.0 * p2 - p3;
            seg.B = 3.0 * p1 - 6.0 * p2 + 3.0 * p3;
            seg.C = 3.0 * p2 - 3.0 * p3;
            seg.D = p3;
            // A Bezier curve stays within the hull of its control points, so the four of them
            // bound it and interior can stay false.
            candidates[0] = &p0;
            candidates[1] = &p1;
            candidates[2] = &p2;
            candidates[3] = &p3;
            break;
        }
        default:
            throw QEL_EXCEPTION("qel::Prism::Compute_Prism", std::string("Unknown spline type in Compute_Prism()."));
        }

        Vector2d low, high;
        Segment_Box(seg.A, seg.B, seg.C, seg.D, candidates, interior, low, high, stats);
        const double u0 = low[0], u1 = high[0], v0 = low[1], v1 = high[1];
        seg.box_min_x = u0;
        seg.box_max_x = u1;
        seg.box_min_z = v0;
        seg.box_max_z = v1;
        // These limits stay in the plane of the curve for In_Curve, whereas the box_ values are
        // scaled by the heights below when the sweep is conic.
        seg.seg_min_v = v0;
        seg.seg_max_u = u1;
        seg.seg_max_v = v1;
        lowU = std::min(lowU, u0);
        highU = std::max(highU, u1);
        lowV = std::min(lowV, v0);
        highV = std::max(highV, v1);
        data->Segments.push_back(seg);

        // A sub-curve that returns to its first point is closed: the next one
        // starts after its last points.
        if (spline_type == BezierSpline)
            k += 3;
        else if (Same_Point(end, first))
        {
            k += skip;
            // Finds the first on-curve point of the next sub-curve. For two linear squares of five
            // points each, the first closes at k = 3; k becomes 4, next is 5, and the increment
            // below starts the new window at 5 as well.
            const int next = k + (spline_type == LinearSpline ? 1 : 2);
            if (next < n)
                first = points[next];
        }
        // Neighbouring windows overlap except after a closed sub-curve or a Bezier segment. Bezier
        // segments share no points, so k advances by four in total.
        k += 1;
    }

    // From here on number counts segments, no longer points.
    number = int(data->Segments.size());
    curve_min_u = min_x = lowU;
    curve_max_u = max_x = highU;
    curve_min_v = min_z = lowV;
    curve_max_v = max_z = highV;

    // A conic sweep has the curve at height 1 and scales it by y at height y, with the apex at the
    // origin. The extremes of a scaled coordinate lie at one of the two heights, so the boxes
    // cover the whole sweep. The curve_ bounds stay unscaled.
    if (sweep_type == ConicSweep)
    {
        for (PrismSegment& seg : data->Segments)
        {
            Scale_Range(seg.box_min_x, seg.box_max_x, height1, height2);
            Scale_Range(seg.box_min_z, seg.box_max_z, height1, height2);
        }
        Scale_Range(min_x, max_x, height1, height2);
        Scale_Range(min_z, max_z, height1, height2);
    }
    // Stored last, so an exception above leaves spline null and the prism still without a curve.
    spline = std::move(data);
}

ObjectBase* Prism::Copy()
{
    return new Prism(*this); // the segment data stays shared
}

// Even-odd test in the plane of the curve; for a conic sweep the caller must first divide by the
// height. In the unit square, the point (0.5, 0.5) meets the side u = 1 at t = 0.5 and the side u
// = 0 is skipped as lying behind it: one crossing, so inside.
bool Prism::In_Curve(double u, double v, TraceThreadData* thread) const
{
    if (spline == nullptr || u < curve_min_u || u > curve_max_u || v < curve_min_v || v > curve_max_v)
        return false;

    // Crossings of the curve on the way from (u, v) towards +u.
    RenderStatistics& stats = thread->Stats();
    const bool sturm = HasFlag(SturmFlag);
    int crossings = 0;
    double roots[3];
    for (const PrismSegment& seg : spline->Segments)
    {
        if (v < seg.seg_min_v || v > seg.seg_max_v || u > seg.seg_max_u)
            continue;
        // The roots are the parameters at which the segment reaches height v. Linear and quadratic
        // segments have zero leading coefficients here, which the solver must accept.
        const double c[4] = {seg.A[1], seg.B[1], seg.C[1], seg.D[1] - v};
        const int n = Polynomial_Roots(3, c, roots, sturm, 0.0, stats);
        for (int i = 0; i < n; ++i)
        {
            const double t = roots[i];
            if (t >= 0.0 && t <= 1.0 && Cubic(seg.A[0], seg.B[0], seg.C[0], seg.D[0], t) - u >= 0.0)
                ++crossings;
        }
    }
    return (crossings & 1) != 0;
}

// Folds the two coordinate polynomials into a single one in t and solves ku u(t) + kv v(t) + k0 =
// 0. The roots may lie outside 0 to 1; the caller filters them. The array needs room for three.
int Prism::Side_Roots(const PrismSegment& seg, double ku, double kv, double k0, double* roots,
                      RenderStatistics& stats) const
{
    const double c[4] = {ku * seg.A[0] + kv * seg.A[1], ku * seg.B[0] + kv * seg.B[1], ku * seg.C[0] + kv * seg.C[1],
                         ku * seg.D[0] + kv * seg.D[1] + k0};
    switch (spline_type)
    {
    case LinearSpline:
        // A straight segment (nearly) parallel to the ray's projection has no single crossing and
        // yields no root.
        if (std::fabs(c[2]) > kSmall)
        {
            roots[0] = -c[3] / c[2];
            return 1;
        }
        return 0;
    case QuadraticSpline:
        // Skipping c[0], which is zero for these segments, passes a true quadratic.
        return Polynomial_Roots(2, c + 1, roots, false, 0.0, stats);
    default:
        return Polynomial_Roots(3, c, roots, HasFlag(SturmFlag), 0.0, stats);
    }
}

bool Prism::Push_Hit(const Ray& ray, double depth, int part, int segment, double t, IntersectionStack& stack,
                     TraceThreadData* thread) const
{
    return PushSweepHit(this, ray, depth, part, segment, t, stack, thread);
}

// Takes the ray into object space, rejects it by bounds, then tests the caps and each segment's
// side. Hits are pushed in that order, not sorted by depth.
bool Prism::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    if (HasFlag(DegenerateFlag))
        return false;
    RenderStatistics& stats = thread->Stats();
    stats[StatPrismTests]++;
    if (spline == nullptr)
        return false;

    Vector3d P, d;
    double len;
    if (!SweepRayInObjectSpace(ray, ShapeTransform.get(), P, d, len))
        return false;

    stats[StatPrismBoundTests]++;
    // Rejects a ray that starts beyond a bound and moves away from it or parallel to it. It is no
    // full box test: a ray heading towards the bounds passes even if it will miss them.
    if ((d[0] >= 0.0 && P[0] > max_x) || (d[0] <= 0.0 && P[0] < min_x) || (d[2] >= 0.0 && P[2] > max_z) ||
        (d[2] <= 0.0 && P[2] < min_z))
        return false;
    stats[StatPrismBoundSucceeded]++;

    auto outsideRectangle = [&](const PrismSegment& seg)
    {
        return (d[0] >= 0.0 && P[0] > seg.box_max_x) || (d[0] <= 0.0 && P[0] < seg.box_min_x) ||
               (d[2] >= 0.0 && P[2] > seg.box_max_z) || (d[2] <= 0.0 && P[2] < seg.box_min_z);
    };
    const bool conic = sweep_type == ConicSweep;
    if (sweep_type != LinearSweep && !conic)
        throw QEL_EXCEPTION("qel::Prism::All_Intersections", std::string("Unknown sweep type in intersect_prism()."));
    // A horizontal ray cannot reach a cap and keeps its height, so outside the height range it
    // misses everything. This also protects the division by d[1] below.
    const bool flat = std::fabs(d[1]) < kSmall;
    if (flat && (P[1] < height1 || P[1] > height2))
        return false;
    const bool sides = std::fabs(d[0]) > kSmall || std::fabs(d[2]) > kSmall;

    bool found = false;
    double roots[3];

    // The caps, upper first.
    if (!flat && HasFlag(ClosedFlag))
    {
        const struct
        {
            double height;
            int part;
        } caps[2] = {{height2, UpperCapHit}, {height1, LowerCapHit}};
        for (const auto& cap : caps)
        {
            // At height 0 the cap of a conic sweep shrinks to the apex and has no area, and the
            // division by its height would fail.
            if (conic && !(std::fabs(cap.height) > kSmall))
                continue;
            const double s = (cap.height - P[1]) / d[1];
            if (!(s > kSweepMinDepth && s < kSweepMaxDepth))
                continue;
            double u = P[0] + s * d[0], v = P[2] + s * d[2];
            if (conic)
            {
                // Brings the point back to the curve's own size: on a cap at height 2, the point
                // (3, 1) is tested as (1.5, 0.5).
                u /= cap.height;
                v /= cap.height;
            }
            // Dividing by len turns the object-space parameter into the depth along the original
            // ray. The segment and t are zero because Normal does not use them for caps.
            if (In_Curve(u, v, thread) && Push_Hit(ray, s / len, cap.part, 0, 0.0, stack, thread))
                found = true;
        }
    }

    if (sides)
    {
        const bool fineTest = spline_type == CubicSpline || spline_type == BezierSpline;
        // The side equation k0 + ku u(t) + kv v(t) = 0: the curve point lies
        // on the ray's projection (linear sweep) or in the plane through the
        // apex and the ray (conic sweep).
        double ku, kv, k0;
        if (conic)
        {
            // These are the components of the negated cross product of P and d, the normal of that
            // plane, applied to the curve point (u, 1, v).
            ku = P[2] * d[1] - P[1] * d[2];
            kv = P[1] * d[0] - P[0] * d[1];
            k0 = P[0] * d[2] - P[2] * d[0];
        }
        else
        {
            // This is d[2] (u - P[0]) - d[0] (v - P[2]) = 0 multiplied out. For P = (0, 0, 0.5)
            // and d = (1, 0, 0) it reduces to v = 0.5.
            ku = d[2];
            kv = -d[0];
            k0 = d[0] * P[2] - d[2] * P[0];
        }

        for (std::size_t i = 0; i < spline->Segments.size(); ++i)
        {
            const PrismSegment& seg = spline->Segments[i];
            if (!conic)
                stats[StatPrismBoundTests]++;
            if (outsideRectangle(seg))
                continue;
            if (!conic)
            {
                // The extra test can spare a cubic solve; linear and quadratic segments go
                // straight to Side_Roots.
                if (fineTest && !Projection_Meets_Rectangle(P[0], P[2], d[0], d[2], seg.box_min_x, seg.box_min_z,
                                                            seg.box_max_x, seg.box_max_z))
                    continue;
                stats[StatPrismBoundSucceeded]++;
            }

            const int n = Side_Roots(seg, ku, kv, k0, roots, stats);
            for (int r = 0; r < n; ++r)
            {
                const double t = roots[r];
                if (!(t >= 0.0 && t <= 1.0))
                    continue;
                const double u = Cubic(seg.A[0], seg.B[0], seg.C[0], seg.D[0], t);
                const double v = Cubic(seg.A[1], seg.B[1], seg.C[1], seg.D[1], t);
                double s;
                if (conic)
                {
                    // On the side, x = u y. Putting the ray into this gives s (d[0] - d[1] u) =
                    // P[1] u - P[0]. When that factor vanishes, the same equation in z and v is
                    // used, and if both vanish the root is dropped.
                    double e = d[0] - d[1] * u;
                    if (std::fabs(e) > kSmall)
                        s = (P[1] * u - P[0]) / e;
                    else
                    {
                        e = d[2] - d[1] * v;
                        if (!(std::fabs(e) > kSmall))
                            continue;
                        s = (P[1] * v - P[2]) / e;
                    }
                }
                else
                    s = std::fabs(d[0]) > kSmall ? (u - P[0]) / d[0] : (v - P[2]) / d[2];
                // The side equation ignores the extent of the sweep, so the height is checked
                // here, with both ends included.
                const double y = P[1] + s * d[1];
                if (y >= height1 && y <= height2 && Push_Hit(ray, s / len, SideHit, int(i), t, stack, thread))
                    found = true;
            }
        }
    }

    if (found)
        stats[StatPrismSucceeded]++;
    return found;
}

bool Prism::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    Vector3d q = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(q, point, ShapeTransform.get());
    bool inside = false;
    // The lower height belongs to the prism and the upper does not, so of two prisms stacked at a
    // common height just one claims a point there. ClosedFlag plays no part: a prism without caps
    // still has an inside.
    if (q[1] >= height1 && q[1] < height2)
    {
        double u = q[0], v = q[2];
        if (sweep_type == ConicSweep)
        {
            if (std::fabs(q[1]) > kSmall)
            {
                u /= q[1];
                v /= q[1];
            }
            else
                u = v = kFarPoint;
        }
        inside = In_Curve(u, v, thread);
    }
    return HasFlag(InvertedFlag) ? !inside : inside;
}

// Index1 tells the part that was hit; for a side, Index2 is the segment and Value its t. The
// result is a unit vector in world space.
void Prism::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    // Caps face away from the prism: the tracer tells hits from inside by
    // the normal.
    Vector3d n(0.0, hit->Index1 == LowerCapHit ? -1.0 : 1.0, 0.0);
    if (hit->Index1 == SideHit && spline != nullptr && hit->Index2 >= 0 &&
        std::size_t(hit->Index2) < spline->Segments.size())
    {
        const PrismSegment& seg = spline->Segments[std::size_t(hit->Index2)];
        const double t = hit->Value;
        // (du, dv) is the curve's tangent, and (dv, -du) is perpendicular to it. Which way it
        // points depends on the direction in which the curve runs.
        const double du = Cubic_Slope(seg.A[0], seg.B[0], seg.C[0], t);
        const double dv = Cubic_Slope(seg.A[1], seg.B[1], seg.C[1], t);
        if (sweep_type == LinearSweep)
            n = Vector3d(dv, 0.0, -du);
        else if (sweep_type == ConicSweep)
        {
            Vector3d q = hit->IPoint;
            if (ShapeTransform != nullptr)
                Inverse_Transform_Point(q, hit->IPoint, ShapeTransform.get());
            // Below the apex the curve is turned half round, and with it
            // the side's orientation.
            if (std::fabs(q[1]) > kSmall)
            {
                // The y component makes the normal perpendicular to the line from the apex to the
                // hit as well as to the curve's tangent. Closer to the apex than the tolerance,
                // the division is avoided and n stays (0, 1, 0).
                n = Vector3d(dv, -(q[0] * dv - q[2] * du) / q[1], -du);
                if (q[1] < 0.0)
                    n = -n;
            }
        }
        else
            throw QEL_EXCEPTION("qel::Prism::Normal", std::string("Unknown sweep type in Prism_Normal()."));
    }
    if (ShapeTransform != nullptr)
        Transform_Normal(n, n, ShapeTransform.get());
    n.NormalizeAndGetLength();
    result = n;
}

// The vector is ignored because the matrix already contains the move; Rotate and Scale treat their
// arguments the same way.
void Prism::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Prism::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Prism::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

// Only the placement changes. Curve, heights and bounds stay in object space, so segment data
// shared with copies is left untouched.
void Prism::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

// Starts again from the object-space bounds each time, so repeated rotations do not inflate the
// box. For a conic sweep min_x to max_z already cover both heights.
void Prism::Compute_BBox()
{
    BBox.Lower = BBoxVector3d(float(min_x), float(height1), float(min_z));
    BBox.Size = BBoxVector3d(float(max_x - min_x), float(height2 - height1), float(max_z - min_z));
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
