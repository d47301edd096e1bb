// The lathe: a plane curve of (radius, height) points revolved about the
// object's y axis.
//
//     lathe {
//         [linear_spline | quadratic_spline | cubic_spline | bezier_spline]   default linear_spline
//         point count, <radius, height>, ...
//         [sturm]                                                              default off
//     }
//
// The points become cubic segments in a parameter t from 0 to 1 (linear: one
// segment per pair of points; quadratic and cubic: curves from the second to
// the last but one point; Bezier: four points per segment). A ray meets the
// surface of a segment where a polynomial in t of degree 2, 4 or 6 has a
// root in [0, 1]; one bounding cylinder per segment keeps the solving to the
// segments the ray can reach. The inside is the even-odd rule along a ray
// away from the axis. Segments and cylinders are shared by copies.
#ifndef QEL_CORE_SHAPE_LATHE_H
#define QEL_CORE_SHAPE_LATHE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bounding/boundingcylinder.h"
#include "core/shape/object.h"

namespace qel
{

/// One segment: radius r(t) = A.x t³ + B.x t² + C.x t + D.x and height h(t)
/// the same with the y components, for t in [0, 1].
struct LatheSegment
{
    Vector2d A, B, C, D;
};

/// The segments and bounding cylinders of a lathe. Built once by
/// Compute_Lathe and never changed afterwards, so copies share it and the
/// last copy to go frees it.
struct LatheSplineData
{
    std::vector<LatheSegment> Segments;
    std::unique_ptr<BCyl> Cylinders;
};

class Lathe : public ObjectBase
{
public:
    enum : std::int32_t
    {
        LinearSpline = 1,
        QuadraticSpline = 2,
        CubicSpline = 3,
        BezierSpline = 4
    };

    std::int32_t spline_type; ///< LinearSpline to BezierSpline
    /// The number of points given to Compute_Lathe, which replaces it by the
    /// number of segments.
    std::int32_t number;
    std::shared_ptr<const LatheSplineData> spline; ///< null until Compute_Lathe
    double height1, height2; ///< lowest and highest height of the segments
    double radius1, radius2; ///< smallest and largest radius of the segments

    Lathe();

    /// Builds the segments, their ranges and bounding cylinders from the
    /// `number` points (radius, height); throws when the lathe already has
    /// segments or the spline kind is unknown.
    void Compute_Lathe(const Vector2d* points, TraceThreadData* thread);

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// u around the axis from +x, v along the segments, both 0 to 1.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

protected:
    Lathe(const Lathe&) = default;
    Lathe& operator=(const Lathe&) = delete;

private:
    /// Pushes the hit at `depth` along the ray (when 1e-4 < depth < 1e7 and
    /// the clipping objects accept it); answers whether it did.
    bool Push_Hit(const Ray& ray, double depth, int segment, double t, IntersectionStack& stack,
                  TraceThreadData* thread) const;
};

/// The angle about the y axis of the point (x, z) at distance rho from it,
/// from +x towards +z, as a fraction of a turn (0 on the axis).
double Revolution_U(double x, double z, double rhoSquared);

} // namespace qel

#endif
