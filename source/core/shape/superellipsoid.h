// The superellipsoid, keyword "superellipsoid" { <e, n> }: default e = n = 1
// (the unit sphere), stored as the exponents (2/e, e/n, 2/n). In its own
// frame, inside the cube from −1 to 1, the surface is F(x, y, z) = 0 with
//   F = ((|x|^p + |y|^p)^(q/p) + |z|^q)^(1/q) − 1,  p = 2/e, q = 2/n,
// and the inside is where F < 1e-10. Placed through its ShapeTransform. The
// ray is cut into pieces at nine fixed planes through the origin and each
// piece is searched numerically; a shape that is not a CSG member stops at
// its nearest hit.
#ifndef QEL_CORE_SHAPE_SUPERELLIPSOID_H
#define QEL_CORE_SHAPE_SUPERELLIPSOID_H

#include "core/shape/object.h"

namespace qel
{

class Superellipsoid : public ObjectBase
{
public:
    /// (2/e, e/n, 2/n); the operations use the first (p) and the third (q).
    Vector3d Exponents;

    Superellipsoid();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// The cube from −1.0001 to 1.0001, transformed.
    void Compute_BBox() override;

    /// F at an object-space point.
    double Superellipsoid_Value(const Vector3d& point) const;

    /// a^b, by multiplication for b exactly 0 to 6.
    static double Power_Of(double a, double b);
    /// (a^c + b^c)^(1/c) for a, b ≥ 0, without overflow.
    static double Power_Sum(double a, double b, double c);

private:
    Superellipsoid(const Superellipsoid&) = default;
    Superellipsoid& operator=(const Superellipsoid&) = delete;

    Vector3d Solve_Hit_Bracketed(double f1, Vector3d p1, double f2, Vector3d p2) const;
    bool Solve_Hit_Touching(const Vector3d& p, const Vector3d& d, double t0, const Vector3d& p0, double f0, double t1,
                            double& depth) const;
};

} // namespace qel

#endif
