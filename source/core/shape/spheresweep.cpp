// The sphere sweep: spline segments as polynomials in t, the ray's
// candidate hits on joint spheres, end discs and envelopes, the selection of
// those on the boundary of the union, the inside test, the box and the
// transformations (applied to the control spheres while they keep the
// shape's proportions).
#include "core/shape/spheresweep.h"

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

// Turns a chain of control spheres into segments whose centre and radius are polynomials in t over
// [0, 1], and answers ray and inside queries on the union of the spheres they sweep. Compute must
// run once the control spheres, their count and the spline kind are set, because the queries read
// the segments and joint spheres it builds. A ray query gathers candidates from joints and then
// segments, sorts them by depth, thins them by nesting and confirms each by testing a point on
// either side. Moves edit the control spheres and recompute, until a ShapeTransform exists and
// takes them instead.
constexpr double kSmall = 1.0e-10;
constexpr double kFar = 1.0e7;
constexpr double kAxialSlope = 1.0e-4;
constexpr double kRootEpsilon = 1.0e-10;
constexpr int kSpareHits = 64;
constexpr double kBoundaryStep = 1.0e-4; // of the largest radius

/// Rows k = the coefficient of t^k, columns the four spheres of a segment.
constexpr double kCatmullRom[4][4] = {
    {0.0, 1.0, 0.0, 0.0}, {-0.5, 0.0, 0.5, 0.0}, {1.0, -2.5, 2.0, -0.5}, {-0.5, 1.5, -1.5, 0.5}};
// At t = 0 the weights are 1/6, 2/3, 1/6 and 0, so the curve passes near its control spheres, not
// through them. On [0, 1] the weights are never negative and sum to 1, so centre and radius stay
// within the range of the four spheres.
constexpr double kBSpline[4][4] = {{1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0, 0.0},
                                   {-0.5, 0.0, 0.5, 0.0},
                                   {0.5, -1.0, 0.5, 0.0},
                                   {-1.0 / 6.0, 0.5, -0.5, 1.0 / 6.0}};

/// Polynomials in t as coefficient arrays from the constant term up.
struct Poly
{
    int degree = -1; ///< -1: zero
    // Room for degree 10, the envelope polynomial of a cubic segment; Product does not check this
    // limit.
    double c[11] = {};

    double operator()(double t) const
    {
        double v = 0.0;
        for (int k = degree; k >= 0; --k)
            v = v * t + c[k];
        return v;
    }
};

Poly Derivative(const Poly& p)
{
    Poly d;
    d.degree = p.degree - 1;
    for (int k = 1; k <= p.degree; ++k)
        d.c[k - 1] = double(k) * p.c[k];
    return d;
}

Poly Product(const Poly& a, const Poly& b)
{
    Poly p;
    // A zero factor has degree -1, so adding the degrees would give the product a false one.
    if (a.degree < 0 || b.degree < 0)
        return p;
    p.degree = a.degree + b.degree;
    for (int i = 0; i <= a.degree; ++i)
        for (int j = 0; j <= b.degree; ++j)
            p.c[i + j] += a.c[i] * b.c[j];
    return p;
}

/// a + sign · b
Poly Sum(const Poly& a, const Poly& b, double sign = 1.0)
{
    Poly p;
    p.degree = std::max(a.degree, b.degree);
    for (int k = 0; k <= p.degree; ++k)
        p.c[k] = (k <= a.degree ? a.c[k] : 0.0) + sign * (k <= b.degree ? b.c[k] : 0.0);
    return p;
}

/// The segment's centre and radius at t.
inline void Segment_Sphere(const SweepSegment& seg, double t, Vector3d& centre, double& radius)
{
    centre = Vector3d();
    radius = 0.0;
    // Horner's scheme from the highest power down, for centre and radius together.
    for (int k = seg.CoefficientCount - 1; k >= 0; --k)
    {
        centre = centre * t + seg.CentreCoefficients[k];
        radius = radius * t + seg.RadiusCoefficients[k];
    }
}

/// G(t) = |p − C(t)|² − r(t)² for the segment, and b(t) = 2 D · (p − C(t))
/// when a direction is given.
Poly Distance_Polynomial(const SweepSegment& seg, const Vector3d& p, const Vector3d* direction, Poly* along)
{
    const int n = seg.CoefficientCount;
    Vector3d w[4];
    for (int k = 0; k < n; ++k)
        w[k] = -seg.CentreCoefficients[k];
    w[0] += p;

    Poly g;
    g.degree = 2 * (n - 1);
    // Mixed terms are met in both orders, which supplies their factor 2: for a straight segment
    // the coefficient of t gathers (0, 1) and (1, 0).
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            g.c[i + j] += dot(w[i], w[j]) - seg.RadiusCoefficients[i] * seg.RadiusCoefficients[j];
    if (direction != nullptr)
    {
        along->degree = n - 1;
        for (int k = 0; k < n; ++k)
            along->c[k] = 2.0 * dot(*direction, w[k]);
    }
    return g;
}

/// Coefficients highest power first, for the solvers.
void Highest_First(const Poly& p, int order, double* out)
{
    // Powers above the polynomial's degree are filled with zeros, so the solver gets order + 1
    // values whatever the degree.
    for (int k = 0; k <= order; ++k)
        out[order - k] = k <= p.degree ? p.c[k] : 0.0;
}

/// The range of a cubic (or lower) over [0, 1].
void Range_On_Unit_Interval(const double* c, int count, double& lo, double& hi)
{
    auto at = [&](double t)
    {
        double v = 0.0;
        for (int k = count - 1; k >= 0; --k)
            v = v * t + c[k];
        return v;
    };
    lo = std::min(at(0.0), at(1.0));
    hi = std::max(at(0.0), at(1.0));
    // An extreme lies at an end or where the slope vanishes. For 4t - 4t² both ends are 0, but the
    // slope 4 - 8t is zero at 0.5 and raises hi to 1.
    const double slope[3] = {count > 3 ? 3.0 * c[3] : 0.0, count > 2 ? 2.0 * c[2] : 0.0, count > 1 ? c[1] : 0.0};
    double roots[2];
    const int n = Quadratic_Roots(slope, roots);
    for (int i = 0; i < n; ++i)
        if (roots[i] > 0.0 && roots[i] < 1.0)
        {
            lo = std::min(lo, at(roots[i]));
            hi = std::max(hi, at(roots[i]));
        }
}

/// Whether the point lies inside some sphere of the segment: where
/// F(t) = |C(t) − p|² − r(t)² is negative for some t in [0, 1]. The least
/// value of F lies at an end or where F' vanishes; F' has simple roots where
/// F only dips below zero, which keeps the test reliable near the surface.
bool Segment_Holds(const SweepSegment& seg, const Vector3d& p, RenderStatistics& stats)
{
    const Poly f = Distance_Polynomial(seg, p, nullptr, nullptr);
    // The ends need no solving and settle many points near a joint.
    if (f(0.0) < 0.0 || f(1.0) < 0.0)
        return true;

    // Bernstein coefficients of one sign: F keeps that sign on [0, 1].
    const int order = f.degree;
    // F has degree 6 at most, from a cubic centre and radius.
    double b[7];
    double binomial = 1.0;
    for (int k = 0; k <= order; ++k)
    {
        b[k] = f.c[k] / binomial;
        binomial = binomial * double(order - k) / double(k + 1);
    }
    bool negative = false;
    // The running sums turn the scaled power coefficients into Bernstein ones. For 1 - t + t² the
    // scaled values 1, -0.5, 1 become 1, 0.5, 0.5 and then 1, 0.5, 1; none is negative, so F
    // cannot be either and no roots are needed.
    for (int i = 1; i <= order; ++i)
        for (int j = order; j >= i; --j)
            b[j] += b[j - 1];
    for (int k = 0; k <= order; ++k)
        negative = negative || b[k] < 0.0;
    if (!negative)
        return false;

    const Poly slope = Derivative(f);
    double coefficients[6], roots[5];
    Highest_First(slope, slope.degree, coefficients);
    const int n = Polynomial_Roots(slope.degree, coefficients, roots, true, 0.0, stats);
    // Both ends were not negative, so a dip below zero must have its lowest point strictly between
    // them, at a root of F'.
    for (int i = 0; i < n; ++i)
        if (roots[i] > 0.0 && roots[i] < 1.0 && f(roots[i]) < 0.0)
            return true;
    return false;
}

/// The segments whose volumes a ray's line passes through: those that gave
/// candidates and those on either side of a joint sphere that did. Kept
/// on the stack; beyond its room every segment counts.
class SegmentsMet
{
public:
    void Add(int segment, int segmentCount)
    {
        // The first joint has no segment before it and the last none after it, so the caller may
        // pass -1 or segmentCount.
        if (segment < 0 || segment >= segmentCount)
            return;
        for (int i = 0; i < mCount; ++i)
            if (mSegments[i] == segment)
                return;
        // When the list is full the flag makes Hold test every segment, which is slower but leaves
        // none out.
        if (mCount == kRoom)
            mAll = true;
        else
            mSegments[mCount++] = segment;
    }

    /// Whether one of the segments holds the point.
    bool Hold(const std::vector<SweepSegment>& segments, const Vector3d& p, RenderStatistics& stats) const
    {
        if (mAll)
        {
            for (const SweepSegment& seg : segments)
                if (Segment_Holds(seg, p, stats))
                    return true;
            return false;
        }
        for (int i = 0; i < mCount; ++i)
            if (Segment_Holds(segments[std::size_t(mSegments[i])], p, stats))
                return true;
        return false;
    }

private:
    static constexpr int kRoom = 64;
    int mSegments[kRoom];
    int mCount = 0;
    bool mAll = false;
};

} // namespace

int Sweep_Roots_In_Unit_Interval(int order, const double* coefficients, double* roots, double epsilon,
                                 RenderStatistics& stats)
{
    // Bernstein coefficients on [0, 1]: the coefficient of t^k over the
    // binomial (n k) (times a common factor that makes these integers),
    // then n passes of running sums.
    static const double kFactors6[7] = {60, 10, 4, 3, 4, 10, 60};
    // These are 2520 over the binomials of 10: 2520 / 10 = 252, 2520 / 45 = 56, down to 2520 / 252
    // = 10. The common factor is positive, so the signs tested below are unchanged.
    static const double kFactors10[11] = {2520, 252, 56, 21, 12, 10, 12, 21, 56, 252, 2520};
    // Also keeps b within its fixed size.
    if (order < 1 || order > kMaxPolynomialOrder)
        return 0;
    double b[kMaxPolynomialOrder + 1];
    double binomial = 1.0;
    for (int k = 0; k <= order; ++k)
    {
        const double factor = order == 6 ? kFactors6[k] : (order == 10 ? kFactors10[k] : 1.0 / binomial);
        // The input has the highest power first, so the coefficient of t^k sits at order - k.
        b[k] = coefficients[order - k] * factor;
        binomial = binomial * double(order - k) / double(k + 1);
    }
    for (int i = 1; i <= order; ++i)
        for (int j = order; j >= i; --j)
            b[j] += b[j - 1];

    bool allAbove = true, allBelow = true;
    for (int k = 0; k <= order; ++k)
    {
        allAbove = allAbove && b[k] >= 0.0;
        allBelow = allBelow && b[k] <= 0.0;
    }
    // Without a change of sign the polynomial has no zero strictly inside the interval unless it
    // is zero throughout. A zero exactly at an end, and the zero polynomial, also report no roots.
    if (allAbove || allBelow)
        return 0;
    // The solver is not told the interval, so the caller must still drop roots outside [0, 1].
    return Polynomial_Roots(order, coefficients, roots, true, epsilon, stats);
}

SphereSweep::SphereSweep()
    : ObjectBase(0), SplineKind(-1), ControlSphereCount(0), JointSphereCount(0), SweepSegmentCount(0),
      HitTolerance(1.0e-6)
{
}

void SphereSweep::Compute()
{
    if (SplineKind != LinearSpline && SplineKind != CubicSpline && SplineKind != BSpline)
        throw QEL_EXCEPTION("qel::SphereSweep::Compute", std::string("Invalid type of interpolation."));
    if (ControlSphereCount < 0 || std::size_t(ControlSphereCount) > ControlSpheres.size())
        throw QEL_EXCEPTION("qel::SphereSweep::Compute", qel_base::ErrInvalidParameter,
                            std::string("Sphere sweep with fewer control spheres than its count."));
    // A straight segment uses two neighbouring spheres, a cubic one four. Five control spheres
    // therefore give 4 straight or 2 cubic segments, and the least counts are 2 and 4.
    const int segments = ControlSphereCount - (SplineKind == LinearSpline ? 1 : 3);
    if (segments < 1)
        throw QEL_EXCEPTION("qel::SphereSweep::Compute",
                            std::string("Too few modeling spheres for interpolation type."));

    // All checks come before this point, so a throw leaves earlier segments as they were.
    SweepSegmentCount = segments;
    SweepSegments.assign(std::size_t(segments), SweepSegment());
    for (int i = 0; i < segments; ++i)
    {
        SweepSegment& seg = SweepSegments[std::size_t(i)];
        // The window moves on by one sphere per segment, so neighbouring cubic segments share
        // three control spheres.
        const SweepSphere* s = &ControlSpheres[std::size_t(i)];
        if (SplineKind == LinearSpline)
        {
            seg.CoefficientCount = 2;
            seg.CentreCoefficients[0] = s[0].Centre;
            seg.CentreCoefficients[1] = s[1].Centre - s[0].Centre;
            seg.RadiusCoefficients[0] = s[0].Radius;
            seg.RadiusCoefficients[1] = s[1].Radius - s[0].Radius;
        }
        else
        {
            const double(&m)[4][4] = SplineKind == CubicSpline ? kCatmullRom : kBSpline;
            seg.CoefficientCount = 4;
            for (int k = 0; k < 4; ++k)
            {
                seg.CentreCoefficients[k] = Vector3d();
                seg.RadiusCoefficients[k] = 0.0;
                for (int l = 0; l < 4; ++l)
                {
                    seg.CentreCoefficients[k] += m[k][l] * s[l].Centre;
                    seg.RadiusCoefficients[k] += m[k][l] * s[l].Radius;
                }
            }
        }

        // At t = 0 only the constant term remains, and the slope is the coefficient of t.
        seg.EndSpheres[0].Centre = seg.CentreCoefficients[0];
        seg.EndSpheres[0].Radius = seg.RadiusCoefficients[0];
        seg.CentreDerivative[0] = seg.CentreCoefficients[1];
        seg.RadiusDerivative[0] = seg.RadiusCoefficients[1];
        seg.EndSpheres[1].Centre = Vector3d();
        seg.EndSpheres[1].Radius = 0.0;
        seg.CentreDerivative[1] = Vector3d();
        seg.RadiusDerivative[1] = 0.0;
        // At t = 1 every power is 1, so the value is the sum of the coefficients and the slope the
        // sum of k times coefficient k.
        for (int k = 0; k < seg.CoefficientCount; ++k)
        {
            seg.EndSpheres[1].Centre += seg.CentreCoefficients[k];
            seg.EndSpheres[1].Radius += seg.RadiusCoefficients[k];
            seg.CentreDerivative[1] += double(k) * seg.CentreCoefficients[k];
            seg.RadiusDerivative[1] += double(k) * seg.RadiusCoefficients[k];
        }
    }

    JointSphereCount = segments + 1;
    JointSpheres.resize(std::size_t(JointSphereCount));
    // Neighbouring segments meet in the same sphere, so each start is enough and only the last end
    // is added. Joint j thus lies between segments j - 1 and j, which All_Intersections relies on.
    for (int i = 0; i < segments; ++i)
        JointSpheres[std::size_t(i)] = SweepSegments[std::size_t(i)].EndSpheres[0];
    JointSpheres.back() = SweepSegments.back().EndSpheres[1];
}

ObjectBase* SphereSweep::Copy()
{
    return new SphereSweep(*this);
}

bool SphereSweep::Intersect_Sweep_Sphere(const Vector3d& P, const Vector3d& D, const Vector3d& centre, double radius,
                                         SweepHit hits[2])
{
    const Vector3d v = centre - P;
    const double along = dot(v, D);
    const double distanceSqr = v.lengthSqr();
    const double r2 = radius * radius;
    // On or outside the sphere and pointing away, both hits would lie behind the origin. From
    // inside, the hit behind is kept with a negative depth.
    if (distanceSqr >= r2 && along < kSmall)
        return false;
    const double disc = along * along + r2 - distanceSqr;
    if (!(disc > kSmall))
        return false;
    const double root = std::sqrt(disc);
    // D must have unit length for these depths to hold. A spline radius can turn negative, and the
    // absolute value keeps the normal pointing outwards.
    const double scale = 1.0 / std::fabs(radius);
    for (int i = 0; i < 2; ++i)
    {
        // The entry always comes first. From (-5, 0, 0) along +x to radius 2 at the origin, along
        // is 5, disc is 25 + 4 - 25 = 4, and the depths are 3 and 7.
        const double s = i == 0 ? along - root : along + root;
        hits[i].Depth = s;
        hits[i].Point = P + s * D;
        hits[i].Normal = (hits[i].Point - centre) * scale;
    }
    return true;
}

int SphereSweep::Intersect_Segment(const Vector3d& P, const Vector3d& D, const SweepSegment& seg, SweepHit* hits,
                                   RenderStatistics& stats) const
{
    // The caller must provide room for 22 hits: two end discs and two for each of up to ten roots.
    int count = 0;

    // The end discs: where the moving sphere's silhouette starts and ends.
    for (int k = 0; k < 2; ++k)
    {
        const Vector3d& c = seg.EndSpheres[k].Centre;
        const double r = seg.EndSpheres[k].Radius;
        const Vector3d& slope = seg.CentreDerivative[k];
        const double facing = dot(slope, D);
        if (!(std::fabs(facing) > kSmall))
            continue;
        // The disc lies where G'(t) = 0 at the end, a plane shifted from the centre when the
        // radius changes. With c at the origin, slope (4, 0, 0), r = 2 and radius slope -1, a ray
        // from (-3, 0, 0) along +x gets s = -(-12 - 2) / 4 = 3.5 and meets the plane at x = 0.5.
        const double s = -(dot(slope, P - c) + r * seg.RadiusDerivative[k]) / facing;
        if (!(s > -kFar && s < kFar))
            continue;
        const Vector3d point = P + s * D;
        if (!((point - c).lengthSqr() < r * r))
            continue;
        hits[count].Depth = s;
        hits[count].Point = point;
        // Outwards from the segment: against the motion at its start, along it at its end.
        hits[count].Normal = (k == 0 ? -slope : slope).Normalized();
        ++count;
    }

    // The envelope: s² + b(t) s + G(t) = 0 together with b'(t) s + G'(t) = 0,
    // that is E(t) = b'² G − b b' G' + G'² = 0.
    Poly b;
    const Poly g = Distance_Polynomial(seg, P, &D, &b);
    const Poly db = Derivative(b), dg = Derivative(g);
    // The second equation gives s = -G' / b'. Put into the first and multiplied by b'², it leaves
    // a polynomial in t alone.
    const Poly e = Sum(Sum(Product(Product(db, db), g), Product(Product(b, db), dg), -1.0), Product(dg, dg));

    const bool linear = seg.CoefficientCount == 2;
    // For a cubic segment b' has degree 2 and G degree 6, so b'² G reaches 10. For a straight one
    // b' is constant and G has degree 2.
    const int order = linear ? 2 : 10;
    double coefficients[11];
    Highest_First(e, order, coefficients);
    double roots[10];
    const int n = linear ? Polynomial_Roots(2, coefficients, roots, false, 0.0, stats)
                         : Sweep_Roots_In_Unit_Interval(10, coefficients, roots, kRootEpsilon, stats);

    for (int i = 0; i < n; ++i)
    {
        const double t = roots[i];
        // Other roots belong to the segment's extension beyond its ends.
        if (!(t >= 0.0 && t <= 1.0))
            continue;
        Vector3d centre;
        double radius;
        Segment_Sphere(seg, t, centre, radius);
        // A straight segment gives the point where the ray touches the
        // envelope, unless the ray runs along it; a curved one gives both
        // hits of the ray with the sphere at t.
        const double slope = db(t);
        // When b' is nearly zero the division below would blow up rounding errors, so such a ray
        // is met with the sphere at t instead.
        if (linear && std::fabs(slope) > kAxialSlope)
        {
            const double s = -dg(t) / slope;
            if (!(s > -kFar && s < kFar))
                continue;
            hits[count].Depth = s;
            hits[count].Point = P + s * D;
            hits[count].Normal = (hits[count].Point - centre).Normalized();
            ++count;
        }
        else if (Intersect_Sweep_Sphere(P, D, centre, radius, hits + count))
            count += 2;
    }
    return count;
}

int SphereSweep::Keep_Union_Boundary_Hits(SweepHit* hits, int count, const Vector3d& direction)
{
    // The hits must be sorted by depth. The first and the last are the outermost and always stay,
    // so up to two need no work.
    if (count <= 2)
        return count;
    int kept = 1;
    // Counts the volumes the ray is in after the first hit. An entry stays only when it comes from
    // outside all of them, an exit only when it leaves the last. Entries at 1 and 2 with exits at
    // 3 and 4 leave just 1 and 4.
    int nesting = 1;
    for (int i = 1; i < count - 1; ++i)
    {
        if (dot(hits[i].Normal, direction) < 0.0)
        {
            // Writing in place is sound because kept never runs ahead of i.
            if (nesting == 0)
                hits[kept++] = hits[i];
            ++nesting;
        }
        else
        {
            if (nesting == 1)
                hits[kept++] = hits[i];
            --nesting;
        }
    }
    hits[kept++] = hits[count - 1];
    return kept;
}

bool SphereSweep::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatSphereSweepTests]++;
    if (SweepSegments.empty())
        return false;

    Vector3d P = ray.Origin, D = ray.Direction;
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Point(P, ray.Origin, ShapeTransform.get());
        Inverse_Transform_Direction(D, ray.Direction, ShapeTransform.get());
    }
    const double len = D.length();
    if (!(len > 0.0))
        return false;
    D /= len;

    // The candidates go to this thread's list, which only grows.
    std::vector<SweepHit>& list = thread->sweepHits;
    // Three segments with four joints give 6 + 8 + 64 = 78 places. The list may be longer from an
    // earlier call, so count alone tells which entries are valid.
    const std::size_t capacity = 2 * SweepSegments.size() + 2 * JointSpheres.size() + kSpareHits;
    if (list.size() < capacity)
        list.resize(capacity);
    SweepHit* hits = list.data();
    std::size_t count = 0;

    const int segmentCount = int(SweepSegments.size());
    SegmentsMet met;
    double largestRadius = 0.0;
    SweepHit found[kMaxSegmentHits];
    for (std::size_t j = 0; j < JointSpheres.size(); ++j)
    {
        const SweepSphere& joint = JointSpheres[j];
        largestRadius = std::max(largestRadius, std::fabs(joint.Radius));
        if (count + 2 > capacity || !Intersect_Sweep_Sphere(P, D, joint.Centre, joint.Radius, found))
            continue;
        met.Add(int(j) - 1, segmentCount);
        met.Add(int(j), segmentCount);
        // Hits behind the origin stay for now: the nesting count needs the entry of a volume in
        // which the ray starts.
        for (int i = 0; i < 2; ++i)
            if (found[i].Depth > -kFar && found[i].Depth < kFar)
                hits[count++] = found[i];
    }
    for (int i = 0; i < segmentCount; ++i)
    {
        const int n = Intersect_Segment(P, D, SweepSegments[std::size_t(i)], found, stats);
        // A segment's hits are added all together or not at all.
        if (n == 0 || count + std::size_t(n) > capacity)
            continue;
        met.Add(i, segmentCount);
        std::copy(found, found + n, hits + count);
        count += std::size_t(n);
    }
    if (count == 0)
        return false;

    // The nesting count reads the hits in the order the ray meets them.
    std::sort(hits, hits + count, [](const SweepHit& a, const SweepHit& b) { return a.Depth < b.Depth; });
    const int kept = Keep_Union_Boundary_Hits(hits, int(count), D);

    // Where an envelope folds back inside its own segment's volume the
    // nesting count above can keep a candidate inside the union: a hit
    // counts only where the ray really enters or leaves the sweep. The step
    // across it stays clear of the envelope roots' precision.
    const double step = kBoundaryStep * std::max(largestRadius, kSmall);
    bool pushed = false;
    for (int i = 0; i < kept; ++i)
    {
        SweepHit hit = hits[i];
        // Depth goes back to the units of the given ray, while the point stays in the own frame,
        // where the segments are, until the test below is done.
        hit.Depth /= len;
        // Only now may hits behind or at the origin go, since the nesting count is finished.
        if (!(hit.Depth > HitTolerance))
            continue;
        // The same answer on both sides means the ray crosses no boundary here.
        if (met.Hold(SweepSegments, hit.Point - step * D, stats) ==
            met.Hold(SweepSegments, hit.Point + step * D, stats))
            continue;
        if (ShapeTransform != nullptr)
        {
            Transform_Point(hit.Point, hit.Point, ShapeTransform.get());
            Transform_Normal(hit.Normal, hit.Normal, ShapeTransform.get());
            hit.Normal.NormalizeAndGetLength();
        }
        // Clipping objects are tested with the world point, so this must follow the
        // transformation.
        if (!ClippingObjects.empty() && !Point_Inside_Clips(hit.Point, ClippingObjects, thread))
            continue;
        stack.push(Intersection(hit.Depth, hit.Point, hit.Normal, this));
        pushed = true;
    }
    if (pushed)
        stats[StatSphereSweepSucceeded]++;
    return pushed;
}

bool SphereSweep::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    Vector3d p = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(p, point, ShapeTransform.get());

    RenderStatistics& stats = thread->Stats();
    bool inside = false;
    // One segment holding the point is enough for the union. Before Compute there are none, and
    // every point is outside, or inside when inverted.
    for (const SweepSegment& seg : SweepSegments)
        if (Segment_Holds(seg, p, stats))
        {
            inside = true;
            break;
        }
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void SphereSweep::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    // Stored when the hit was pushed, already in world space and of unit length; the segment and t
    // it came from are not kept.
    result = hit->INormal;
}

void SphereSweep::Translate(const Vector3d& vector, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    for (SweepSphere& s : ControlSpheres)
        s.Centre += vector;
    // The segments are derived from the control spheres and must follow them. If there are none
    // yet, a later Compute will use the moved spheres.
    if (!SweepSegments.empty())
        Compute();
    Compute_BBox();
}

void SphereSweep::Rotate(const Vector3d&, const qel::Transform* transform)
{
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    // The rotation is about the world origin, so a centre turns like a direction and the radii do
    // not change.
    for (SweepSphere& s : ControlSpheres)
        Transform_Direction(s.Centre, s.Centre, transform);
    if (!SweepSegments.empty())
        Compute();
    Compute_BBox();
}

void SphereSweep::Scale(const Vector3d& factors, const qel::Transform* transform)
{
    // Unequal factors would make the spheres ellipsoids, which a single radius cannot describe.
    if (ShapeTransform == nullptr && (factors[0] != factors[1] || factors[0] != factors[2]))
        ShapeTransform = MakeTransform();
    if (ShapeTransform != nullptr)
    {
        Transform(transform);
        return;
    }
    // A mirroring factor moves the centres; radii stay lengths.
    const double factor = factors[0];
    for (SweepSphere& s : ControlSpheres)
    {
        s.Centre *= factor;
        s.Radius *= std::fabs(factor);
    }
    if (!SweepSegments.empty())
        Compute();
    Compute_BBox();
}

void SphereSweep::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    // From here on the control spheres stay fixed in the own frame and every later move is
    // composed here.
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void SphereSweep::Compute_BBox()
{
    Vector3d lower(2.0e10), upper(-2.0e10);
    // A Catmull-Rom radius can rise above those of its control spheres, hence the wider margin;
    // the other two kinds only average them.
    const double radiusFactor = SplineKind == CubicSpline ? 2.0 : 1.0;
    // The box may be built before Compute has checked the count, so neither a negative nor an
    // excessive one may be used here.
    const std::size_t n = std::min(ControlSpheres.size(), std::size_t(std::max(ControlSphereCount, 0)));
    for (std::size_t i = 0; i < n; ++i)
    {
        const SweepSphere& s = ControlSpheres[i];
        const double r = radiusFactor * std::fabs(s.Radius);
        for (int a = 0; a < 3; ++a)
        {
            lower[a] = std::min(lower[a], s.Centre[a] - r);
            upper[a] = std::max(upper[a], s.Centre[a] + r);
        }
    }
    // A Catmull-Rom curve may swing beyond its control spheres: the box also
    // holds every segment's own extent.
    for (const SweepSegment& seg : SweepSegments)
    {
        double rLow, rHigh;
        Range_On_Unit_Interval(seg.RadiusCoefficients, seg.CoefficientCount, rLow, rHigh);
        // The size of a negative radius counts as well, as in the ray test.
        const double r = std::max(std::fabs(rLow), std::fabs(rHigh));
        for (int a = 0; a < 3; ++a)
        {
            double c[4];
            for (int k = 0; k < seg.CoefficientCount; ++k)
                c[k] = seg.CentreCoefficients[k][a];
            double lo, hi;
            Range_On_Unit_Interval(c, seg.CoefficientCount, lo, hi);
            // Centre and radius ranges are combined as if their extremes fell at the same t, so
            // the box may be too large but not too small: a lowest centre of -1 with a largest
            // radius of 2 gives -3.
            lower[a] = std::min(lower[a], lo - r);
            upper[a] = std::max(upper[a], hi + r);
        }
    }
    BBox.Lower = BBoxVector3d(float(lower[0]), float(lower[1]), float(lower[2]));
    BBox.Size = BBoxVector3d(float(upper[0] - lower[0]), float(upper[1] - lower[1]), float(upper[2] - lower[2]));
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
