// The flat disc or annulus, keyword "disc" { centre, normal, radius
// [, hole radius] }: default centre (0, 0, 0), normal (0, 0, 1), radius 1,
// hole radius 0. Held through a ShapeTransform that maps the canonical disc
// (plane z = 0, centred at the origin, normal +z) to world space. Its inside
// is the whole half-space behind the normal, whatever the radii.
#ifndef QEL_CORE_SHAPE_DISC_H
#define QEL_CORE_SHAPE_DISC_H

#include "core/shape/object.h"

namespace qel
{

class Disc : public ObjectBase
{
public:
    Vector3d Center;           ///< world space; read only when the frame is built
    Vector3d SurfaceNormal;    ///< unit, world space
    double InnerRadiusSquared; ///< hole radius squared (0 for a full disc)
    double OuterRadiusSquared;

    Disc();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Behind the disc's plane (the plane itself is outside; inside of an
    /// inverted disc).
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    /// Composes into the frame and turns the normal; Center stays.
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

    /// The frame from Center and SurfaceNormal (radius 1, length 1), then
    /// the box. The scene builder sets the four fields, then calls this.
    void Build_Disc_Frame();
    /// Plane crossing with both radii included; depth strictly within
    /// (1e-6, 1e7) along the caller's ray. No statistics, no clipping.
    bool Intersect_Disc(const Ray& ray, double& depth) const;

private:
    Disc(const Disc&) = default;
    Disc& operator=(const Disc&) = delete;
};

} // namespace qel

#endif
