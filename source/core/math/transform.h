// A transform is a matrix together with its inverse. Every operation that
// builds or changes one keeps the inverse up to date itself (closed formulas,
// transposes or MInvers); nothing re-inverts a transform later.
//
// Objects, patterns, textures and warps hold their transforms on the heap by
// pointer, and a null pointer means the identity to every user. The
// operations that apply a transform to a point, direction or normal are
// inline: they run on the intersection path of every transformed shape. Each
// reads its whole input before writing, so the result may be the input.
#ifndef QEL_CORE_MATH_TRANSFORM_H
#define QEL_CORE_MATH_TRANSFORM_H

#include <memory>

#include "core/math/matrix.h"
#include "core/math/vector.h"

namespace qel
{

/// The forward matrix and its inverse.
struct Transform
{
    TransformMatrix matrix;
    TransformMatrix inverse;
};

/// A new transform with identity matrix and identity inverse.
Transform* NewTransform();
/// A new copy of both matrices; null gives null.
Transform* DuplicateTransform(const Transform* transform);
/// Frees a transform; null does nothing.
void DeleteTransform(Transform* transform);

/// A transform owned by the one object that holds it; null means the
/// identity, as for the plain pointers above.
typedef std::unique_ptr<Transform> OwnedTransform;
/// A new owned identity transform.
OwnedTransform MakeTransform();
/// An owned copy of both matrices; null gives null.
OwnedTransform CopyTransform(const Transform* transform);

/// Moves by v; the inverse moves by −v.
void Make_Translation_Transform(Transform* result, const Vector3d& v);
/// Scales by s; the inverse by the reciprocals. Zero components are not
/// tested here: callers do that.
void Make_Scaling_Transform(Transform* result, const Vector3d& s);
/// Turns about x, then y, then z by the three angles in degrees; the inverse
/// is built from the transposed rotations.
void Make_Rotation_Transform(Transform* result, const Vector3d& angles);
/// Turns by `angle` radians about `axis`, which is normalised first (a zero
/// axis is used as given); the inverse is the transpose.
void Make_Axis_Rotation_Transform(Transform* result, const Vector3d& axis, double angle);
/// matrix := the 16 values row after row; inverse := MInvers of it, which
/// throws when the matrix is singular (result is then left unchanged).
void Make_Matrix_Transform(Transform* result, const double values[16]);
/// The same from a whole matrix.
void Make_Matrix_Transform(Transform* result, const TransformMatrix& matrix);
/// Places a canonical shape along an axis: scales by (radius, radius,
/// length), turns the z axis onto `direction` and moves to `origin`. When
/// |direction.z| > 0.9999999999, direction.z is overwritten with exactly ±1.
void Make_Frame_Transform(Transform* result, const Vector3d& origin, Vector3d& direction, double radius, double length);
/// a becomes a followed by b: a.matrix := a.matrix·b.matrix,
/// a.inverse := b.inverse·a.inverse.
void Compose_Transforms(Transform* a, const Transform* b);

/// (x, y, z, 1)·matrix
inline void Transform_Point(Vector3d& result, const Vector3d& v, const Transform* t)
{
    const double x = v[0], y = v[1], z = v[2];
    const TransformMatrix& m = t->matrix;
    result[0] = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    result[1] = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    result[2] = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2];
}

/// (x, y, z)·matrix without the translation row
inline void Transform_Direction(Vector3d& result, const Vector3d& v, const Transform* t)
{
    const double x = v[0], y = v[1], z = v[2];
    const TransformMatrix& m = t->matrix;
    result[0] = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0];
    result[1] = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1];
    result[2] = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2];
}

/// (x, y, z, 1)·inverse
inline void Inverse_Transform_Point(Vector3d& result, const Vector3d& v, const Transform* t)
{
    const double x = v[0], y = v[1], z = v[2];
    const TransformMatrix& m = t->inverse;
    result[0] = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    result[1] = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    result[2] = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2];
}

/// (x, y, z)·inverse without the translation row
inline void Inverse_Transform_Direction(Vector3d& result, const Vector3d& v, const Transform* t)
{
    const double x = v[0], y = v[1], z = v[2];
    const TransformMatrix& m = t->inverse;
    result[0] = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0];
    result[1] = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1];
    result[2] = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2];
}

/// The normal times the transposed 3x3 of the inverse; not normalised.
inline void Transform_Normal(Vector3d& result, const Vector3d& n, const Transform* t)
{
    const double x = n[0], y = n[1], z = n[2];
    const TransformMatrix& m = t->inverse;
    result[0] = m.m[0][0] * x + m.m[0][1] * y + m.m[0][2] * z;
    result[1] = m.m[1][0] * x + m.m[1][1] * y + m.m[1][2] * z;
    result[2] = m.m[2][0] * x + m.m[2][1] * y + m.m[2][2] * z;
}

/// The vector times the transposed 3x3 of `m`.
inline void Transform_Transposed(Vector3d& result, const Vector3d& v, const TransformMatrix& m)
{
    const double x = v[0], y = v[1], z = v[2];
    result[0] = m.m[0][0] * x + m.m[0][1] * y + m.m[0][2] * z;
    result[1] = m.m[1][0] * x + m.m[1][1] * y + m.m[1][2] * z;
    result[2] = m.m[2][0] * x + m.m[2][1] * y + m.m[2][2] * z;
}

} // namespace qel

#endif
