// Matrix products, transposes and inverses, written out element by element:
// no loops over elements and no heap, since transforms are composed for every
// object, texture and pattern the parser builds.
#include "core/math/matrix.h"

#include <cmath>

#include "base/exception.h"

namespace qel
{

namespace
{

/// out = row · b, where row is one row of four doubles. The row is read
/// completely before out is written, so out may be that row.
inline void MultiplyRow(double* out, const double* row, const TransformMatrix& b)
{
    const double r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
    out[0] = r0 * b.m[0][0] + r1 * b.m[1][0] + r2 * b.m[2][0] + r3 * b.m[3][0];
    out[1] = r0 * b.m[0][1] + r1 * b.m[1][1] + r2 * b.m[2][1] + r3 * b.m[3][1];
    out[2] = r0 * b.m[0][2] + r1 * b.m[1][2] + r2 * b.m[2][2] + r3 * b.m[3][2];
    out[3] = r0 * b.m[0][3] + r1 * b.m[1][3] + r2 * b.m[2][3] + r3 * b.m[3][3];
}

/// Column j of b := a · (column j of b). The column is read completely
/// before it is written.
inline void MultiplyColumn(const TransformMatrix& a, TransformMatrix& b, int j)
{
    const double c0 = b.m[0][j], c1 = b.m[1][j], c2 = b.m[2][j], c3 = b.m[3][j];
    b.m[0][j] = a.m[0][0] * c0 + a.m[0][1] * c1 + a.m[0][2] * c2 + a.m[0][3] * c3;
    b.m[1][j] = a.m[1][0] * c0 + a.m[1][1] * c1 + a.m[1][2] * c2 + a.m[1][3] * c3;
    b.m[2][j] = a.m[2][0] * c0 + a.m[2][1] * c1 + a.m[2][2] * c2 + a.m[2][3] * c3;
    b.m[3][j] = a.m[3][0] * c0 + a.m[3][1] * c1 + a.m[3][2] * c2 + a.m[3][3] * c3;
}

} // namespace

void Matrix_Identity(TransformMatrix& matrix)
{
    Matrix_Zero(matrix);
    matrix.m[0][0] = 1.0;
    matrix.m[1][1] = 1.0;
    matrix.m[2][2] = 1.0;
    matrix.m[3][3] = 1.0;
}

void Matrix_Zero(TransformMatrix& matrix)
{
    matrix = TransformMatrix{};
}

void Matrix_Transpose(TransformMatrix& result, const TransformMatrix& source)
{
    const TransformMatrix s = source;
    result.m[0][0] = s.m[0][0];
    result.m[0][1] = s.m[1][0];
    result.m[0][2] = s.m[2][0];
    result.m[0][3] = s.m[3][0];
    result.m[1][0] = s.m[0][1];
    result.m[1][1] = s.m[1][1];
    result.m[1][2] = s.m[2][1];
    result.m[1][3] = s.m[3][1];
    result.m[2][0] = s.m[0][2];
    result.m[2][1] = s.m[1][2];
    result.m[2][2] = s.m[2][2];
    result.m[2][3] = s.m[3][2];
    result.m[3][0] = s.m[0][3];
    result.m[3][1] = s.m[1][3];
    result.m[3][2] = s.m[2][3];
    result.m[3][3] = s.m[3][3];
}

void Matrix_Transpose(TransformMatrix& matrix)
{
    Matrix_Transpose(matrix, matrix);
}

void Matrix_Multiply(TransformMatrix& result, const TransformMatrix& a, const TransformMatrix& b)
{
    // Formed in a local so that result may alias either operand.
    TransformMatrix r;
    MultiplyRow(r.m[0], a.m[0], b);
    MultiplyRow(r.m[1], a.m[1], b);
    MultiplyRow(r.m[2], a.m[2], b);
    MultiplyRow(r.m[3], a.m[3], b);
    result = r;
}

void Matrix_Multiply_Into_Left(TransformMatrix& a, const TransformMatrix& b)
{
    if (&a == &b)
    {
        // Row by row in place would read rows of b already overwritten.
        const TransformMatrix copy = b;
        Matrix_Multiply_Into_Left(a, copy);
        return;
    }
    MultiplyRow(a.m[0], a.m[0], b);
    MultiplyRow(a.m[1], a.m[1], b);
    MultiplyRow(a.m[2], a.m[2], b);
    MultiplyRow(a.m[3], a.m[3], b);
}

void Matrix_Multiply_Into_Right(const TransformMatrix& a, TransformMatrix& b)
{
    if (&a == &b)
    {
        // Column by column in place would read columns of a already
        // overwritten.
        const TransformMatrix copy = a;
        Matrix_Multiply_Into_Right(copy, b);
        return;
    }
    MultiplyColumn(a, b, 0);
    MultiplyColumn(a, b, 1);
    MultiplyColumn(a, b, 2);
    MultiplyColumn(a, b, 3);
}

void MInvers(TransformMatrix& result, const TransformMatrix& source)
{
    // Read all 16 elements first, so that result may be source.
    const double m00 = source.m[0][0], m01 = source.m[0][1], m02 = source.m[0][2], m03 = source.m[0][3];
    const double m10 = source.m[1][0], m11 = source.m[1][1], m12 = source.m[1][2], m13 = source.m[1][3];
    const double m20 = source.m[2][0], m21 = source.m[2][1], m22 = source.m[2][2], m23 = source.m[2][3];
    const double m30 = source.m[3][0], m31 = source.m[3][1], m32 = source.m[3][2], m33 = source.m[3][3];

    // 2x2 determinants of rows 2 and 3 (columns p, q): the minors of rows 0
    // and 1 are expanded over them.
    const double s01 = m20 * m31 - m21 * m30;
    const double s02 = m20 * m32 - m22 * m30;
    const double s03 = m20 * m33 - m23 * m30;
    const double s12 = m21 * m32 - m22 * m31;
    const double s13 = m21 * m33 - m23 * m31;
    const double s23 = m22 * m33 - m23 * m32;

    // Minors of row 0 (rows 1 to 3 without column j) and the determinant by
    // expansion along row 0.
    const double n00 = m11 * s23 - m12 * s13 + m13 * s12;
    const double n01 = m10 * s23 - m12 * s03 + m13 * s02;
    const double n02 = m10 * s13 - m11 * s03 + m13 * s01;
    const double n03 = m10 * s12 - m11 * s02 + m12 * s01;

    const double det = m00 * n00 - m01 * n01 + m02 * n02 - m03 * n03;
    if (det == 0.0)
        throw QEL_EXCEPTION("qel::MInvers", std::string("Singular matrix in MInvers."));

    // Minors of row 1 (rows 0, 2, 3), expanded along their row 0.
    const double n10 = m01 * s23 - m02 * s13 + m03 * s12;
    const double n11 = m00 * s23 - m02 * s03 + m03 * s02;
    const double n12 = m00 * s13 - m01 * s03 + m03 * s01;
    const double n13 = m00 * s12 - m01 * s02 + m02 * s01;

    // 2x2 determinants of rows 0 and 1: the minors of rows 2 and 3 are
    // expanded along their last row over them.
    const double t01 = m00 * m11 - m01 * m10;
    const double t02 = m00 * m12 - m02 * m10;
    const double t03 = m00 * m13 - m03 * m10;
    const double t12 = m01 * m12 - m02 * m11;
    const double t13 = m01 * m13 - m03 * m11;
    const double t23 = m02 * m13 - m03 * m12;

    // Minors of row 2 (rows 0, 1, 3) and of row 3 (rows 0, 1, 2).
    const double n20 = m31 * t23 - m32 * t13 + m33 * t12;
    const double n21 = m30 * t23 - m32 * t03 + m33 * t02;
    const double n22 = m30 * t13 - m31 * t03 + m33 * t01;
    const double n23 = m30 * t12 - m31 * t02 + m32 * t01;
    const double n30 = m21 * t23 - m22 * t13 + m23 * t12;
    const double n31 = m20 * t23 - m22 * t03 + m23 * t02;
    const double n32 = m20 * t13 - m21 * t03 + m23 * t01;
    const double n33 = m20 * t12 - m21 * t02 + m22 * t01;

    // result[i][j] = (-1)^(i+j) · minor(j, i) / det
    result.m[0][0] = n00 / det;
    result.m[0][1] = -n10 / det;
    result.m[0][2] = n20 / det;
    result.m[0][3] = -n30 / det;
    result.m[1][0] = -n01 / det;
    result.m[1][1] = n11 / det;
    result.m[1][2] = -n21 / det;
    result.m[1][3] = n31 / det;
    result.m[2][0] = n02 / det;
    result.m[2][1] = -n12 / det;
    result.m[2][2] = n22 / det;
    result.m[2][3] = -n32 / det;
    result.m[3][0] = -n03 / det;
    result.m[3][1] = n13 / det;
    result.m[3][2] = -n23 / det;
    result.m[3][3] = n33 / det;
}

bool Invert3x3(const double source[3][3], double result[3][3])
{
    // Read all nine elements first, so that result may be source.
    const double a = source[0][0], b = source[0][1], c = source[0][2];
    const double d = source[1][0], e = source[1][1], f = source[1][2];
    const double g = source[2][0], h = source[2][1], i = source[2][2];

    // The adjugate: result[r][s] is the cofactor of source element [s][r].
    result[0][0] = e * i - f * h;
    result[0][1] = c * h - b * i;
    result[0][2] = b * f - c * e;
    result[1][0] = f * g - d * i;
    result[1][1] = a * i - c * g;
    result[1][2] = c * d - a * f;
    result[2][0] = d * h - e * g;
    result[2][1] = b * g - a * h;
    result[2][2] = a * e - b * d;

    // The determinant by the rule of Sarrus.
    const double det = a * e * i + b * f * g + c * d * h - c * e * g - a * f * h - b * d * i;
    if (std::fabs(det) < 1e-10)
        return false;

    const double inv = 1.0 / det;
    result[0][0] *= inv;
    result[0][1] *= inv;
    result[0][2] *= inv;
    result[1][0] *= inv;
    result[1][1] *= inv;
    result[1][2] *= inv;
    result[2][0] *= inv;
    result[2][1] *= inv;
    result[2][2] *= inv;
    return true;
}

} // namespace qel
