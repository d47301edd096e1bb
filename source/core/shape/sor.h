// The surface of revolution: a surface about the object's y axis whose
// squared radius is a cubic in the height between consecutive points.
//
//     sor {
//         point count (at least 4), <radius, height>, ...
//         [open]                                      default closed
//         [sturm]                                     default off
//     }
//
// Segment j fits r²(y) = A y³ + B y² + C y + D through points j + 1 and
// j + 2 with slopes taken from their neighbours, so the first and the last
// point only shape the ends. A ray meets a segment where a cubic in the ray
// distance has a root within the segment's heights; unless "open", flat
// discs at the lowest and highest height close the shape. One bounding
// cylinder per segment keeps the solving to the segments the ray can reach.
// Segments and cylinders are shared by copies.
#ifndef QEL_CORE_SHAPE_SOR_H
#define QEL_CORE_SHAPE_SOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bounding/boundingcylinder.h"
#include "core/shape/object.h"

namespace qel
{

/// r²(y) = A y³ + B y² + C y + D over the segment's heights.
struct SorSegment
{
    double A, B, C, D;
};

/// The segments and bounding cylinders of a surface. Built once by
/// Compute_Sor and never changed afterwards, so copies share it and the last
/// copy to go frees it.
struct SorSplineData
{
    std::vector<SorSegment> Segments;
    std::unique_ptr<BCyl> Cylinders;
};

class Sor : public ObjectBase
{
public:
    /// The parts of the surface, the Index1 of its hits.
    enum : std::int32_t
    {
        BaseHit = 1,
        CapHit = 2,
        CurveHit = 3
    };

    std::int32_t number;        ///< segments: the point count minus 3, set before Compute_Sor
    std::shared_ptr<const SorSplineData> spline; ///< null until Compute_Sor
    double height1, height2;    ///< lowest and highest height
    double radius1, radius2;    ///< smallest and largest radius
    double base_radius_squared; ///< of the disc at height1, never negative
    double cap_radius_squared;  ///< of the disc at height2, never negative

    Sor();

    /// Fits the segments to the number + 3 points (radius, height) and
    /// builds their bounding cylinders; throws when the surface already has
    /// segments, for fewer than four points and for points that do not
    /// determine a segment.
    void Compute_Sor(const Vector2d* points, TraceThreadData* thread);

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// u around the axis from +x (0 to 1); v from -1 to 0 on the base, 0 to 1
    /// along the curve and 1 to 2 on the cap.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

protected:
    Sor(const Sor&) = default;
    Sor& operator=(const Sor&) = delete;

private:
    bool Push_Hit(const Ray& ray, double depth, double s, int part, int segment, IntersectionStack& stack,
                  TraceThreadData* thread) const;
};

} // namespace qel

#endif
