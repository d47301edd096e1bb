// The general second-degree surface, keyword "quadric" { <A, B, C>,
// <Dxy, Dxz, Dyz>, <Ex, Ey, Ez>, K }:
//   A·x² + B·y² + C·z² + Dxy·x·y + Dxz·x·z + Dyz·y·z + Ex·x + Ey·y + Ez·z + K = 0,
// inside where the left side is zero or negative; default A = B = C = 1,
// cross and linear terms 0, K = 1. Held in world space: transformations act
// on the ten coefficients, so a quadric never has a ShapeTransform. Its box
// is computed analytically for axis-aligned ellipsoids, cylinders, cones,
// hyperboloids of one sheet and paraboloids within given limits.
#ifndef QEL_CORE_SHAPE_QUADRIC_H
#define QEL_CORE_SHAPE_QUADRIC_H

#include "core/shape/object.h"

namespace qel
{

class Quadric : public ObjectBase
{
public:
    Vector3d SquareCoeffs; ///< A, B, C
    Vector3d CrossCoeffs;  ///< Dxy, Dxz, Dyz
    Vector3d LinearCoeffs; ///< Ex, Ey, Ez
    double ConstantCoeff;  ///< K
    /// The bounding computation has replaced BBox by a box of its own (the
    /// parser then drops an explicit bounding object).
    bool BoxComputed;

    Quadric();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// The value at the point is zero or negative (the surface is inside).
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// The normalised gradient; (1, 0, 0) where the gradient vanishes.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    /// Transforms the coefficient matrix, then the existing box.
    void Transform(const qel::Transform* transform) override;
    /// Negates all ten coefficients; InvertedFlag stays.
    ObjectBase* Invert() override;
    /// The bounding computation within the limits the parser uses, +-2e10.
    void Compute_BBox() override;

    /// Narrows BBox to the quadric's extent within [lower, upper] and its
    /// non-inverted clipping objects, when that is smaller than the present
    /// box. Both limits are changed (narrowed and shifted); pass copies.
    void Compute_Quadric_BBox_Within(Vector3d& lower, Vector3d& upper);

    /// The coefficients as the upper-triangular 4x4 matrix Q (p·Q·pᵀ = 0 for
    /// the row (x, y, z, 1)), and back.
    void Quadric_To_Matrix(TransformMatrix& matrix) const;
    void Matrix_To_Quadric(const TransformMatrix& matrix);
};

} // namespace qel

#endif
