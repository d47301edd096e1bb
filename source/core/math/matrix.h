// The 4x4 affine matrix of the row-vector convention: a point (x, y, z) is
// the row (x, y, z, 1) multiplied from the left, so the translation sits in
// row 3, and applying A first and then B is the product A·B. Also the 4x4
// inverse by cofactors and the 3x3 inverse that the triangle code uses.
#ifndef QEL_CORE_MATH_MATRIX_H
#define QEL_CORE_MATH_MATRIX_H

namespace qel
{

/// 4 rows of 4 doubles, element [row][column], stored row after row. A plain
/// value: copyable, no invariant (operations that build transforms keep
/// column 3 at (0, 0, 0, 1); matrices given by callers keep what they hold).
struct TransformMatrix
{
    double m[4][4];

    double* operator[](int row) { return m[row]; }
    const double* operator[](int row) const { return m[row]; }
};

/// Sets the identity.
void Matrix_Identity(TransformMatrix& matrix);
/// Sets all 16 elements to 0.
void Matrix_Zero(TransformMatrix& matrix);
/// result[i][j] = source[j][i]; result may be source itself.
void Matrix_Transpose(TransformMatrix& result, const TransformMatrix& source);
/// Transposes in place.
void Matrix_Transpose(TransformMatrix& matrix);
/// result = a·b. The result may be one of the operands.
void Matrix_Multiply(TransformMatrix& result, const TransformMatrix& a, const TransformMatrix& b);
/// a := a·b
void Matrix_Multiply_Into_Left(TransformMatrix& a, const TransformMatrix& b);
/// b := a·b
void Matrix_Multiply_Into_Right(const TransformMatrix& a, TransformMatrix& b);

/// result = inverse of source by cofactors over all 16 elements; result may
/// be source itself. Throws qel_base::Exception "Singular matrix in
/// MInvers." (no error code) when the determinant is exactly 0, leaving
/// result untouched. A NaN determinant does not count as singular.
void MInvers(TransformMatrix& result, const TransformMatrix& source);

/// result = inverse of the 3x3 matrix source (rows of three doubles); true
/// on success. When |determinant| < 1e-10 it returns false and result holds
/// the adjugate, not divided. result may be source itself.
bool Invert3x3(const double source[3][3], double result[3][3]);

} // namespace qel

#endif
