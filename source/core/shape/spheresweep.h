// The sphere sweep: the volume swept by a sphere whose centre and radius
// follow a spline through control spheres.
//
//     sphere_sweep {
//         linear_spline | cubic_spline | b_spline        no default
//         sphere count, <centre>, radius, ...
//         [tolerance T]                                   default 1e-6
//     }
//
// "linear_spline" joins consecutive spheres by straight segments;
// "cubic_spline" is a Catmull-Rom curve through the second to the last but
// one sphere; "b_spline" a uniform cubic B-spline. A ray is intersected with
// the spheres at the segment joints, with the end discs of every segment and
// with the envelope of every segment's moving sphere; of all these candidates
// along the ray only those on the boundary of the union are kept.
#ifndef QEL_CORE_SHAPE_SPHERESWEEP_H
#define QEL_CORE_SHAPE_SPHERESWEEP_H

#include <cstdint>
#include <vector>

#include "core/shape/object.h"

namespace qel
{

class RenderStatistics;

struct SweepSphere
{
    Vector3d Centre;
    double Radius = 0.0;
};

/// One spline segment for t in [0, 1]: centre Σ CentreCoefficients[k] t^k
/// and radius Σ RadiusCoefficients[k] t^k, k below CoefficientCount.
struct SweepSegment
{
    SweepSphere EndSpheres[2];     ///< at t = 0 and t = 1
    Vector3d CentreDerivative[2];  ///< dC/dt at t = 0 and t = 1
    double RadiusDerivative[2];    ///< dr/dt at t = 0 and t = 1
    std::int32_t CoefficientCount; ///< 2 (linear) or 4
    Vector3d CentreCoefficients[4];
    double RadiusCoefficients[4];
};

/// A candidate hit while one ray is intersected.
struct SweepHit
{
    double Depth;
    Vector3d Point;
    Vector3d Normal;
};

class SphereSweep : public ObjectBase
{
public:
    enum : std::int32_t
    {
        LinearSpline = 0,
        CubicSpline = 1, ///< Catmull-Rom
        BSpline = 2
    };

    /// The most candidate hits of one segment: two end discs and the two
    /// sphere hits at each of up to ten envelope roots.
    static constexpr int kMaxSegmentHits = 22;

    std::int32_t SplineKind;
    std::int32_t ControlSphereCount;
    std::vector<SweepSphere> ControlSpheres; ///< as given (after direct transformations)
    std::int32_t JointSphereCount;
    std::vector<SweepSphere> JointSpheres; ///< at the start of every segment and the end of the last
    std::int32_t SweepSegmentCount;
    std::vector<SweepSegment> SweepSegments;
    double HitTolerance; ///< hits must lie beyond this depth

    SphereSweep();

    /// The segments and joint spheres from the control spheres; throws for
    /// an unknown spline kind and for too few control spheres.
    void Compute();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// The normal stored with the hit.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

    /// The hits of the ray P + s D (unit D) with one segment's end discs and
    /// envelope; returns their number (at most kMaxSegmentHits).
    int Intersect_Segment(const Vector3d& P, const Vector3d& D, const SweepSegment& segment, SweepHit* hits,
                          RenderStatistics& stats) const;
    /// The two hits of the ray with a sphere, behind the origin too; false
    /// when it misses or the sphere lies behind the origin.
    static bool Intersect_Sweep_Sphere(const Vector3d& P, const Vector3d& D, const Vector3d& centre, double radius,
                                       SweepHit hits[2]);
    /// Keeps, of the candidates sorted by depth, those on the boundary of the
    /// union; returns the number kept (moved to the front).
    static int Keep_Union_Boundary_Hits(SweepHit* hits, int count, const Vector3d& direction);

protected:
    SphereSweep(const SphereSweep&) = default;
    SphereSweep& operator=(const SphereSweep&) = delete;
};

/// The roots in [0, 1] candidates of the polynomial of order 6 or 10
/// (coefficients highest first): none when its Bernstein coefficients on
/// [0, 1] share one sign, else the Sturm solver's roots.
int Sweep_Roots_In_Unit_Interval(int order, const double* coefficients, double* roots, double epsilon,
                                 RenderStatistics& stats);

} // namespace qel

#endif
