// The prism: closed plane curves in the object's x-z plane swept along y
// between two heights.
//
//     prism {
//         [linear_spline | quadratic_spline | cubic_spline | bezier_spline]   default linear_spline
//         [linear_sweep | conic_sweep]                                         default linear_sweep
//         height1, height2, point count, <x, z>, ...
//         [open]                                                               default closed
//         [sturm]                                                              default off
//     }
//
// The points become segments of a cubic in t from 0 to 1; several closed
// sub-curves in one list make holes (even-odd rule). A linear sweep keeps
// the curve's size; a conic sweep scales it by the height y, so that the
// prism is a cone with its apex at the origin. Unless "open", the curve
// closes the prism at both heights. The segments are shared by copies.
#ifndef QEL_CORE_SHAPE_PRISM_H
#define QEL_CORE_SHAPE_PRISM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/shape/object.h"

namespace qel
{

class RenderStatistics;

/// One segment: u(t) = A.x t³ + B.x t² + C.x t + D.x (along x) and v(t) the
/// same with the y components (along z), for t in [0, 1].
struct PrismSegment
{
    /// The segment's rectangle in x and z (for a conic sweep over the whole
    /// height range).
    double box_min_x, box_min_z, box_max_x, box_max_z;
    /// Its smallest v, largest u and largest v in curve coordinates.
    double seg_min_v, seg_max_u, seg_max_v;
    Vector2d A, B, C, D;
};

/// The segments of a prism. Built once by Compute_Prism and never changed
/// afterwards, so copies share them and the last copy to go frees them.
struct PrismSplineData
{
    std::vector<PrismSegment> Segments;
};

class Prism : public ObjectBase
{
public:
    enum : std::int32_t
    {
        LinearSpline = 1,
        QuadraticSpline = 2,
        CubicSpline = 3,
        BezierSpline = 4
    };
    enum : std::int32_t
    {
        LinearSweep = 1,
        ConicSweep = 2
    };
    /// The parts of the prism, the Index1 of its hits.
    enum : std::int32_t
    {
        LowerCapHit = 1,
        UpperCapHit = 2,
        SideHit = 3
    };

    /// The number of points given to Compute_Prism, which replaces it by the
    /// number of segments.
    std::int32_t number;
    std::int32_t spline_type;
    std::int32_t sweep_type;
    double height1, height2;                                   ///< the sweep's lower and upper end
    double min_x, min_z, max_x, max_z;                         ///< extent in x and z over the height range
    std::shared_ptr<const PrismSplineData> spline;             ///< null until Compute_Prism
    double curve_min_u, curve_min_v, curve_max_u, curve_max_v; ///< extent of the plane curve

    Prism();

    /// Builds the segments from the `number` points (x, z); throws when the
    /// prism already has segments, for too few points and for an unknown
    /// spline kind.
    void Compute_Prism(const Vector2d* points, TraceThreadData* thread);

    ObjectBase* Copy() override;
    /// Nothing for a prism that its parser could not close (DegenerateFlag).
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

    /// Whether the point (u, v) of the plane lies inside the curve.
    bool In_Curve(double u, double v, TraceThreadData* thread) const;

protected:
    Prism(const Prism&) = default;
    Prism& operator=(const Prism&) = delete;

private:
    bool Push_Hit(const Ray& ray, double depth, int part, int segment, double t, IntersectionStack& stack,
                  TraceThreadData* thread) const;
    /// The roots of k0 + ku u(t) + kv v(t) = 0 for the segment, solved at
    /// the spline kind's degree; returns their number.
    int Side_Roots(const PrismSegment& seg, double ku, double kv, double k0, double* roots,
                   RenderStatistics& stats) const;
};

} // namespace qel

#endif
