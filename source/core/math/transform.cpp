// Building, copying and composing transforms: the translations, scalings,
// rotations, given matrices and axis frames that the parser and the shapes
// make, each with its inverse formed at the same time.
#include "core/math/transform.h"

#include <cmath>

#include "core/math/constants.h"

namespace qel
{

Transform* NewTransform()
{
    Transform* t = new Transform;
    Matrix_Identity(t->matrix);
    Matrix_Identity(t->inverse);
    return t;
}

Transform* DuplicateTransform(const Transform* transform)
{
    if (transform == nullptr)
        return nullptr;
    return new Transform(*transform);
}

void DeleteTransform(Transform* transform)
{
    delete transform;
}

OwnedTransform MakeTransform()
{
    // The unique_ptr frees with plain delete, which matches the new in NewTransform.
    return OwnedTransform(NewTransform());
}

OwnedTransform CopyTransform(const Transform* transform)
{
    return OwnedTransform(DuplicateTransform(transform));
}

void Make_Translation_Transform(Transform* result, const Vector3d& v)
{
    Matrix_Identity(result->matrix);
    // Points are row vectors multiplied from the left, so the translation sits in row 3, where
    // Transform_Point adds it.
    result->matrix.m[3][0] = v[0];
    result->matrix.m[3][1] = v[1];
    result->matrix.m[3][2] = v[2];

    Matrix_Identity(result->inverse);
    result->inverse.m[3][0] = -v[0];
    result->inverse.m[3][1] = -v[1];
    result->inverse.m[3][2] = -v[2];
}

void Make_Scaling_Transform(Transform* result, const Vector3d& s)
{
    Matrix_Identity(result->matrix);
    result->matrix.m[0][0] = s[0];
    result->matrix.m[1][1] = s[1];
    result->matrix.m[2][2] = s[2];

    Matrix_Identity(result->inverse);
    // A scaling is diagonal, so its inverse needs only the reciprocals: a factor of 2 pairs with
    // 0.5.
    result->inverse.m[0][0] = 1.0 / s[0];
    result->inverse.m[1][1] = 1.0 / s[1];
    result->inverse.m[2][2] = 1.0 / s[2];
}

void Make_Rotation_Transform(Transform* result, const Vector3d& angles)
{
    const double a = angles[0] * kDegreesToRadians;
    const double b = angles[1] * kDegreesToRadians;
    const double c = angles[2] * kDegreesToRadians;
    TransformMatrix r, rt;

    // About x.
    Matrix_Identity(result->matrix);
    const double cosa = std::cos(a), sina = std::sin(a);
    // Row 1 is the image of the y axis: at 90 degrees it becomes (0, 0, 1), so a positive angle
    // turns y towards z.
    result->matrix.m[1][1] = cosa;
    result->matrix.m[1][2] = sina;
    result->matrix.m[2][1] = -sina;
    result->matrix.m[2][2] = cosa;
    Matrix_Transpose(result->inverse, result->matrix);

    // Then about y.
    Matrix_Identity(r);
    const double cosb = std::cos(b), sinb = std::sin(b);
    r.m[0][0] = cosb;
    r.m[0][2] = -sinb;
    r.m[2][0] = sinb;
    r.m[2][2] = cosb;
    // Multiplying on the right of the matrix applies this turn after the one about x. The inverse
    // has to undo the turns in the opposite order, so the transposed step goes on the left of the
    // inverse.
    Matrix_Multiply_Into_Left(result->matrix, r);
    Matrix_Transpose(rt, r);
    Matrix_Multiply_Into_Right(rt, result->inverse);

    // Then about z.
    Matrix_Identity(r);
    const double cosc = std::cos(c), sinc = std::sin(c);
    r.m[0][0] = cosc;
    r.m[0][1] = sinc;
    r.m[1][0] = -sinc;
    r.m[1][1] = cosc;
    Matrix_Multiply_Into_Left(result->matrix, r);
    Matrix_Transpose(rt, r);
    Matrix_Multiply_Into_Right(rt, result->inverse);
}

void Make_Axis_Rotation_Transform(Transform* result, const Vector3d& axis, double angle)
{
    Vector3d u = axis;
    // The formulas below give a rotation only for an axis of length 1, and only then is the
    // transpose the inverse.
    u.NormalizeAndGetLength();
    const double x = u[0], y = u[1], z = u[2];
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1.0 - c;

    TransformMatrix& m = result->matrix;
    Matrix_Identity(m);
    // Each diagonal term blends from 1 at angle 0 towards the squared axis component. For the z
    // axis the upper 2x2 block becomes (c, s) and (-s, c), the same sense of turn as in
    // Make_Rotation_Transform.
    m.m[0][0] = (1.0 - x * x) * c + x * x;
    m.m[0][1] = z * s + x * y * t;
    m.m[0][2] = x * z * t - y * s;
    m.m[1][0] = x * y * t - z * s;
    m.m[1][1] = (1.0 - y * y) * c + y * y;
    m.m[1][2] = x * s + y * z * t;
    m.m[2][0] = y * s + x * z * t;
    m.m[2][1] = y * z * t - x * s;
    m.m[2][2] = (1.0 - z * z) * c + z * z;

    Matrix_Transpose(result->inverse, m);
}

void Make_Matrix_Transform(Transform* result, const TransformMatrix& matrix)
{
    // Inverted first, so that a singular matrix leaves result as it was.
    TransformMatrix inverse;
    MInvers(inverse, matrix);
    result->matrix = matrix;
    result->inverse = inverse;
}

void Make_Matrix_Transform(Transform* result, const double values[16])
{
    TransformMatrix m;
    // Four values fill each row, so values[12] to values[14] are the translation. The point and
    // direction operations read only the first three columns.
    m.m[0][0] = values[0];
    m.m[0][1] = values[1];
    m.m[0][2] = values[2];
    m.m[0][3] = values[3];
    m.m[1][0] = values[4];
    m.m[1][1] = values[5];
    m.m[1][2] = values[6];
    m.m[1][3] = values[7];
    m.m[2][0] = values[8];
    m.m[2][1] = values[9];
    m.m[2][2] = values[10];
    m.m[2][3] = values[11];
    m.m[3][0] = values[12];
    m.m[3][1] = values[13];
    m.m[3][2] = values[14];
    m.m[3][3] = values[15];
    Make_Matrix_Transform(result, m);
}

void Make_Frame_Transform(Transform* result, const Vector3d& origin, Vector3d& direction, double radius, double length)
{
    // Scale the canonical shape.
    Matrix_Identity(result->matrix);
    // The canonical shape has radius 1 and runs one unit along z. Scaling must come first, while
    // the shape's axis still lies on z; after the turn these factors would act along the wrong
    // directions.
    result->matrix.m[0][0] = radius;
    result->matrix.m[1][1] = radius;
    result->matrix.m[2][2] = length;
    Matrix_Identity(result->inverse);
    result->inverse.m[0][0] = 1.0 / radius;
    result->inverse.m[1][1] = 1.0 / radius;
    result->inverse.m[2][2] = 1.0 / length;

    // Turn z onto the direction. Nearly along z the cross product with z
    // vanishes, so turn about x instead (by 0 or 180 degrees).
    Vector3d axis;
    // `direction` is expected to have length 1, since its z component is used as the cosine of the
    // turning angle.
    if (std::fabs(direction[2]) > 0.9999999999)
    {
        axis = Vector3d(1.0, 0.0, 0.0);
        // Snapping to exactly 1 or -1 keeps acos within its domain when rounding has pushed the
        // component slightly past 1. The caller sees the change, because `direction` is passed by
        // reference.
        direction[2] = direction[2] < 0.0 ? -1.0 : 1.0;
    }
    else
        axis = Vector3d(-direction[1], direction[0], 0.0);

    Transform step;
    // The axis is the cross product of z and the direction, and the angle is the one between them.
    // For direction (1, 0, 0) this is a quarter turn about y, which takes z to x.
    Make_Axis_Rotation_Transform(&step, axis, std::acos(direction[2]));
    Compose_Transforms(result, &step);

    // Move to the origin.
    Make_Translation_Transform(&step, origin);
    Compose_Transforms(result, &step);
}

void Compose_Transforms(Transform* a, const Transform* b)
{
    // The inverse takes its factors in reverse order, because the last operation must be undone
    // first. Moving by 1 and then scaling by 2 takes 0 to 2; the inverse halves 2 to 1 and then
    // moves back to 0.
    Matrix_Multiply_Into_Left(a->matrix, b->matrix);
    Matrix_Multiply_Into_Right(b->inverse, a->inverse);
}

} // namespace qel
