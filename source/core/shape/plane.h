// The infinite plane, keyword "plane" { normal, distance }: the points P with
// SurfaceNormal · P + Distance = 0, inside where the left side is negative;
// default normal (0, 1, 0) and distance 0. Translations, rotations and axis
// scalings change the two coefficients; a general transformation gives the
// plane a ShapeTransform. A plane keeps the unbounded box unless clipped.
#ifndef QEL_CORE_SHAPE_PLANE_H
#define QEL_CORE_SHAPE_PLANE_H

#include <cmath>

#include "core/shape/object.h"

namespace qel
{

class Plane : public ObjectBase
{
public:
    Vector3d SurfaceNormal; ///< points out of the inside
    double Distance;        ///< the constant of the plane equation

    Plane();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Points on the plane count as inside; inversion negates the
    /// coefficients instead of setting InvertedFlag.
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// Negates SurfaceNormal and Distance; InvertedFlag stays.
    ObjectBase* Invert() override;
    /// The unbounded box, or the box of the first clipping object.
    void Compute_BBox() override;
    bool Intersect_BBox(int, const BBoxVector3d&, const BBoxVector3d&, float) const override { return true; }
    bool Intersect_BBox_Ray(const Ray&, float) const override { return true; }

    /// The ray-plane test with its statistics: the depth (written in any
    /// case) and whether it lies in [1e-6, 1e7].
    bool Intersect_Plane(const Ray& ray, double& depth, TraceThreadData* thread) const;

    /// The axis-aligned box of the plane's inside: infinite except on an
    /// axis along which the normal points.
    static void Half_Space_BBox(const Plane& plane, Vector3d& lower, Vector3d& upper);

    static constexpr double kParallel = 1.0e-10; ///< |normal · direction| below this misses
    static constexpr double kMinDepth = 1.0e-6;  ///< the depth window of a hit
    static constexpr double kMaxDepth = 1.0e7;

    /// The depth at which the line through `origin` along `direction` meets
    /// the plane of `normal` and `distance` (written unless parallel), and
    /// whether it lies within the depth window.
    static bool Solve(const Vector3d& normal, double distance, const Vector3d& origin, const Vector3d& direction,
                      double& depth)
    {
        const double e = dot(normal, direction);
        if (std::fabs(e) < kParallel)
            return false; // parallel, also when the ray runs in the plane
        depth = -(dot(normal, origin) + distance) / e;
        return depth >= kMinDepth && depth <= kMaxDepth;
    }
};

} // namespace qel

#endif
