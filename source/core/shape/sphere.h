// The analytic sphere, keyword "sphere" { centre, radius }: default centre
// (0, 0, 0) and radius 1. Translations, rotations and uniform scalings keep
// it in world space by moving the centre and changing the radius; the first
// non-uniform scaling or general transformation makes it an ellipsoid held
// through its ShapeTransform for good.
#ifndef QEL_CORE_SHAPE_SPHERE_H
#define QEL_CORE_SHAPE_SPHERE_H

#include <cmath>

#include "core/shape/object.h"

namespace qel
{

class Sphere : public ObjectBase
{
public:
    Vector3d Center;  ///< world space for a plain sphere, own frame for an ellipsoid
    double Radius;    ///< in the same space as Center
    bool IsEllipsoid; ///< held through ShapeTransform; never cleared

    Sphere();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// Spherical mapping: u from 0 at +x through +z (0.25), v from 0 at the
    /// -y pole to 1 at the +y pole.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;
    /// Always true: the sphere's own test is as cheap as a box test.
    bool Intersect_BBox(int, const BBoxVector3d&, const BBoxVector3d&, float) const override { return true; }
    bool Intersect_BBox_Ray(const Ray&, float) const override { return true; }

    /// The two depths at which the line meets the sphere (depth1 <= depth2),
    /// without depth window, clipping or statistics. The direction is used
    /// as given: the formulas assume it has unit length.
    static bool Intersect_Sphere(const Ray& ray, const Vector3d& center, double radiusSquared, double& depth1,
                                 double& depth2);

    static constexpr double kMinDepth = 1.0e-6; ///< roots nearer than this are dropped
    static constexpr double kMaxDepth = 1.0e7;  ///< and roots beyond this

    /// The line-sphere solution for an origin, a unit direction, a centre
    /// and a squared radius: false when the line misses, only touches, or
    /// starts on or outside and points away.
    static bool Solve(const Vector3d& origin, const Vector3d& direction, const Vector3d& center, double r2,
                      double& depth1, double& depth2)
    {
        const Vector3d w = center - origin;
        const double q = w.lengthSqr(); // squared distance from the origin to the centre
        const double b = dot(w, direction);
        if (q >= r2 && b < 1.0e-10)
            return false; // on or outside the sphere and pointing away
        const double h2 = r2 - q + b * b;
        if (!(h2 > 1.0e-10))
            return false; // tangent, missing, or NaN
        const double h = std::sqrt(h2);
        depth1 = b - h;
        depth2 = b + h;
        return true;
    }
};

} // namespace qel

#endif
