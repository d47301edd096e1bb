// Polynomial surfaces P(x, y, z) = 0 of total degree 2 to 35, keywords
// "poly" { order, <coefficients> }, "cubic" { <20 coefficients> }, "quartic"
// { <35 coefficients> } and "polynomial" { order, xyz(a, b, c): value, ... },
// each accepting "sturm": every coefficient defaults to 0. The inside is
// where P < 1e-4. Placed only through the ShapeTransform; unbounded unless
// clipped (the box is then the first clipping object's).
//
// Coefficients are ordered by descending power of x, then of y, then of z:
// x^n first, the constant last (order 2: x², xy, xz, x, y², yz, y, z², z, 1).
#ifndef QEL_CORE_SHAPE_POLY_H
#define QEL_CORE_SHAPE_POLY_H

#include <cstdint>
#include <vector>

#include "core/shape/object.h"

namespace qel
{

class RenderStatistics;

class Poly : public ObjectBase
{
public:
    std::int32_t Order;         ///< total degree, 2 to 35 (1 also works)
    std::vector<double> Coeffs; ///< (n+1)(n+2)(n+3)/6 entries in term order

    /// All coefficients 0, identity ShapeTransform. Throws for orders
    /// outside 1 to 35.
    explicit Poly(int order);

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// The normalised gradient; (1, 0, 0) where it vanishes.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// The infinite box, or a copy of the first clipping object's box.
    void Compute_BBox() override;
    /// Always true: the box says nothing about an unbounded surface.
    bool Intersect_BBox(int, const BBoxVector3d&, const BBoxVector3d&, float) const override { return true; }
    bool Intersect_BBox_Ray(const Ray&, float) const override { return true; }

    /// Stores the coefficient of x^a·y^b·z^c; false (nothing stored) unless
    /// every power is 0 or more and a + b + c ≤ Order.
    bool Set_Coefficient(int a, int b, int c, double value);

    /// Number of coefficients of a polynomial of the given order.
    static std::size_t Coefficient_Count(int order);
    /// Index of x^a·y^b·z^c in the coefficient list of the given order
    /// (the powers must be valid).
    static std::size_t Term_Index(int order, int a, int b, int c);
};

/// The polynomial's value at a point.
double Evaluate_Poly(const Vector3d& point, int order, const double* coeffs);
/// The polynomial's gradient at a point.
Vector3d Poly_Gradient(const Vector3d& point, int order, const double* coeffs);
/// Substitutes the object-space ray (unit direction) into the polynomial
/// and returns the number of real roots in the ray parameter written to
/// `roots` (room for `order` values). Also a ray along which the polynomial
/// drops to degree 1 finds its root.
int Intersect_Poly(const Vector3d& origin, const Vector3d& direction, int order, const double* coeffs, bool useSturm,
                   double* roots, RenderStatistics& stats);

} // namespace qel

#endif
