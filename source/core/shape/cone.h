// The truncated cone and the cylinder, keywords "cone" { base point, base
// radius, cap point, cap radius [open] } and "cylinder" { base point, cap
// point, radius [open] }: default cone from the tip (0, 0, 0) with radius 0
// to (0, 0, 1) with radius 1, closed. Compute_Cone_Data or
// Compute_Cylinder_Data turns the end points and radii into a ShapeTransform
// of a unit shape: the cylinder x² + y² = 1 for 0 ≤ z ≤ 1, or the cone
// x² + y² = z² for BaseHeight ≤ z ≤ 1. A closed shape has its two end discs;
// each hit records whether it lies on the side or on an end.
#ifndef QEL_CORE_SHAPE_CONE_H
#define QEL_CORE_SHAPE_CONE_H

#include "core/shape/object.h"

namespace qel
{

class Cone : public ObjectBase
{
public:
    /// Where a hit lies, stored in Intersection::Index1.
    enum HitKind
    {
        HitBaseEnd = 1, ///< the end disc at local z = BaseHeight
        HitApexEnd = 2, ///< the end disc at local z = 1
        HitLateral = 3  ///< the side
    };

    /// One listed hit of Intersect_Cone: depth along the caller's ray.
    struct ConeHit
    {
        double depth;
        int kind;
    };

    Vector3d Apex;     ///< after Compute_Cone_Data the wider end, at local z = 1
    Vector3d Base;     ///< at local z = BaseHeight
    double ApexRadius; ///< also the cylinder's radius
    double BaseRadius;
    double BaseHeight; ///< local z of the Base end; 0 for a cylinder

    Cone();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// A closed shape's inside is shrunk by 1e-10, an open one's grown by it.
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

    /// The frame of a cone from Apex, ApexRadius, Base and BaseRadius (the
    /// wider end becomes Apex; radii equal within 1e-10 make a cylinder).
    /// Throws "Degenerate cone/cylinder." for coincident end points.
    void Compute_Cone_Data();
    /// The frame of a cylinder of radius ApexRadius from Base to Apex.
    /// Throws "Degenerate cylinder, base point = apex point." for
    /// coincident end points.
    void Compute_Cylinder_Data();
    /// Makes this a cylinder: CylinderFlag, both radii 1.
    void Make_Cylinder();

    /// Lists up to four hits: the side hits first, then the apex end, then
    /// the base end (not sorted by depth); returns their number. Counts the
    /// test and its success.
    int Intersect_Cone(const Ray& ray, ConeHit hits[4], TraceThreadData* thread) const;

private:
    Cone(const Cone&) = default;
    Cone& operator=(const Cone&) = delete;
};

} // namespace qel

#endif
