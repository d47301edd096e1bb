// Matrix products, transposes, the 4x4 inverse and its singular case, and the
// 3x3 inverse with its near-singular limit.
#include "core/math/matrix.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/exception.h"

using qel::TransformMatrix;

namespace
{

// Fills row by row: value number 6 lands in row 1, column 2. A shorter list leaves the remaining
// elements 0; more than 16 values would write past the last row.
TransformMatrix FromRows(std::initializer_list<double> values)
{
    TransformMatrix m{};
    int k = 0;
    for (double v : values)
    {
        m[k / 4][k % 4] = v;
        ++k;
    }
    return m;
}

// Compares exactly, without tolerance. 0 and -0 count as equal, while a NaN element makes a matrix
// differ even from itself.
bool SameMatrix(const TransformMatrix& a, const TransformMatrix& b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (a[i][j] != b[i][j])
                return false;
    return true;
}

void ExpectIdentity(const TransformMatrix& m, double tolerance)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(m[i][j], i == j ? 1.0 : 0.0, tolerance) << "element " << i << "," << j;
}

// A general matrix (column 3 is not (0, 0, 0, 1)) and its product with the
// second one, worked out by hand.
const TransformMatrix kA = FromRows({1, 2, 0, 1, 0, 1, 3, 0, 2, 0, 1, 1, 1, 1, 0, 2});
const TransformMatrix kB = FromRows({0, 1, 0, 0, 1, 0, 0, 2, 0, 0, 1, 0, 3, 0, 1, 1});
// Row 0 is 1 * (0, 1, 0, 0) + 2 * (1, 0, 0, 2) + 1 * (3, 0, 1, 1) = (5, 1, 1, 5). Small integers
// keep the products free of rounding, which is what permits exact comparison. This must be
// recomputed whenever kA or kB changes.
const TransformMatrix kAB = FromRows({5, 1, 1, 5, 1, 0, 3, 2, 3, 2, 2, 1, 7, 1, 2, 4});

} // namespace

TEST(Matrix, IdentityZeroAndTranspose)
{
    // Starting from kA rather than zeros makes an element that Matrix_Identity leaves unwritten
    // show up.
    TransformMatrix m = kA;
    qel::Matrix_Identity(m);
    ExpectIdentity(m, 0.0);
    qel::Matrix_Zero(m);
    EXPECT_TRUE(SameMatrix(m, TransformMatrix{}));

    TransformMatrix t;
    qel::Matrix_Transpose(t, kA);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(t[i][j], kA[j][i]);
    m = kA;
    // The in-place form has to keep both elements of a mirrored pair before overwriting either;
    // otherwise one half of the matrix would be copied over the other.
    qel::Matrix_Transpose(m);
    EXPECT_TRUE(SameMatrix(m, t));
}

TEST(Matrix, ProductsFollowTheRowVectorOrder)
{
    TransformMatrix r;
    qel::Matrix_Multiply(r, kA, kB);
    EXPECT_TRUE(SameMatrix(r, kAB));
    qel::Matrix_Multiply(r, kB, kA);
    // Checks the test data too: if kA and kB commuted, swapped operands would go unnoticed in the
    // other checks.
    EXPECT_FALSE(SameMatrix(r, kAB)) << "the operands must not commute here";

    TransformMatrix left = kA;
    qel::Matrix_Multiply_Into_Left(left, kB);
    EXPECT_TRUE(SameMatrix(left, kAB));
    TransformMatrix right = kB;
    qel::Matrix_Multiply_Into_Right(kA, right);
    EXPECT_TRUE(SameMatrix(right, kAB));
}

TEST(Matrix, ProductsOfAMatrixWithItself)
{
    TransformMatrix square;
    qel::Matrix_Multiply(square, kA, kA);
    TransformMatrix m = kA;
    // Destination and both operands are the same object, so an element stored too early would be
    // read again as input. The reference square was computed into separate storage.
    qel::Matrix_Multiply(m, m, m);
    EXPECT_TRUE(SameMatrix(m, square));
    m = kA;
    qel::Matrix_Multiply_Into_Left(m, m);
    EXPECT_TRUE(SameMatrix(m, square));
    m = kA;
    qel::Matrix_Multiply_Into_Right(m, m);
    EXPECT_TRUE(SameMatrix(m, square));
}

TEST(MInvers, GeneralMatrixRoundTrip)
{
    const TransformMatrix sources[] = {
        kA,
        kB,
        FromRows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}),
        FromRows({0.3, -1.2, 4.5, 0.1, 2.2, 0.7, -0.4, 0.0, -1.1, 3.3, 0.9, 0.2, 10, -20, 30, 1}),
    };
    for (const TransformMatrix& source : sources)
    {
        TransformMatrix inverse, product;
        qel::MInvers(inverse, source);
        // The inverse is multiplied on both sides, and each product must be the identity within
        // rounding.
        qel::Matrix_Multiply(product, source, inverse);
        ExpectIdentity(product, 1e-12);
        qel::Matrix_Multiply(product, inverse, source);
        ExpectIdentity(product, 1e-12);

        TransformMatrix inPlace = source;
        qel::MInvers(inPlace, inPlace);
        // Exact equality is intended: working in place may not change a single result, so the
        // source must be fully read before it is overwritten.
        EXPECT_TRUE(SameMatrix(inPlace, inverse)) << "in place differs";
    }
}

TEST(MInvers, KnownInverseOfAnAffineMatrix)
{
    // Scale by (2, 4, 8), then move by (1, 2, 3).
    const TransformMatrix m = FromRows({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1});
    TransformMatrix inverse;
    qel::MInvers(inverse, m);
    // The scales are powers of two, so the reciprocals are exact. The last row is the move divided
    // by the scale and negated: -1/2, -2/4, -3/8.
    EXPECT_TRUE(SameMatrix(inverse, FromRows({0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.125, 0, -0.5, -0.5, -0.375, 1})));
}

TEST(MInvers, OnlyAnExactlyZeroDeterminantIsSingular)
{
    const TransformMatrix singular[] = {
        TransformMatrix{},
        FromRows({1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1}), // two rows parallel
        FromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 5, 5, 1}), // a zero scale
    };
    for (const TransformMatrix& source : singular)
    {
        // A recognisable value in the result lets the check after the catch prove that the
        // exception leaves the destination as it was.
        TransformMatrix result = kB;
        try
        {
            qel::MInvers(result, source);
            ADD_FAILURE() << "no exception";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Singular matrix in MInvers.");
            EXPECT_STREQ(e.function(), "qel::MInvers");
            EXPECT_FALSE(e.codevalid());
        }
        EXPECT_TRUE(SameMatrix(result, kB)) << "result touched";
    }

    // Determinant 1e-300 is tiny but not zero.
    TransformMatrix tiny = FromRows({1e-100, 0, 0, 0, 0, 1e-100, 0, 0, 0, 0, 1e-100, 0, 0, 0, 0, 1});
    TransformMatrix inverse;
    EXPECT_NO_THROW(qel::MInvers(inverse, tiny));
    // The cofactor 1e-200 over the determinant 1e-300 gives 1e100. A tolerance around zero in the
    // singularity test would reject this matrix.
    EXPECT_DOUBLE_EQ(inverse[0][0], 1e100);

    // A NaN determinant does not compare equal to 0.
    tiny[1][2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NO_THROW(qel::MInvers(inverse, tiny));
    // The NaN reaches the inverse without any exception, so catching the singular case alone does
    // not guarantee finite elements.
    EXPECT_TRUE(std::isnan(inverse[0][0]));
}

TEST(Invert3x3, InverseAndNearSingularLimit)
{
    const double m[3][3] = {{2, 0, 1}, {1, 1, 0}, {0, 3, 1}}; // determinant 5
    double r[3][3];
    // Fatal on failure, because the loops below read r as the finished inverse.
    ASSERT_TRUE(qel::Invert3x3(m, r));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const double p = m[i][0] * r[0][j] + m[i][1] * r[1][j] + m[i][2] * r[2][j];
            EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-15) << i << "," << j;
        }

    double inPlace[3][3] = {{2, 0, 1}, {1, 1, 0}, {0, 3, 1}};
    ASSERT_TRUE(qel::Invert3x3(inPlace, inPlace));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(inPlace[i][j], r[i][j]);

    // Determinant 1e-12: refused, and the result holds the undivided
    // adjugate, diag(1e-8).
    const double small[3][3] = {{1e-4, 0, 0}, {0, 1e-4, 0}, {0, 0, 1e-4}};
    // The output is written even when the call returns false, so the return value must be checked
    // before the result is used as an inverse.
    EXPECT_FALSE(qel::Invert3x3(small, r));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(r[i][j], i == j ? 1e-8 : 0.0);

    // Just above the limit it still inverts.
    const double justAbove[3][3] = {{1e-5, 0, 0}, {0, 1e-5, 0}, {0, 0, 2}}; // determinant 2e-10
    EXPECT_TRUE(qel::Invert3x3(justAbove, r));
    // The cofactor is 1e-5 * 1e-5 = 1e-10, and 1e-10 / 2e-10 = 0.5. Together with the case above
    // this places the limit between 1e-12 and 2e-10.
    EXPECT_DOUBLE_EQ(r[2][2], 0.5);
}
