// Vector arithmetic, products and normalisation.
#include "core/math/vector.h"

#include <gtest/gtest.h>

using qel::Vector2d;
using qel::Vector3d;

TEST(Vector3d, ComponentsAndIndexShareOneOrder)
{
    Vector3d v(1.0, 2.0, 3.0);
    EXPECT_EQ(v[0], v.x());
    EXPECT_EQ(v[1], v.y());
    EXPECT_EQ(v[2], v.z());
    // Writing through the index must be visible through the named accessor, so both have to reach
    // the same storage.
    v[1] = 7.0;
    EXPECT_EQ(v.y(), 7.0);
    EXPECT_EQ(Vector3d(), Vector3d(0.0, 0.0, 0.0));
    // A single number fills all three components.
    EXPECT_EQ(Vector3d(2.5), Vector3d(2.5, 2.5, 2.5));
}

TEST(Vector3d, ArithmeticIsComponentWise)
{
    // The inputs are small and the divisors powers of two, so the expected literals are exact.
    const Vector3d a(1.0, -2.0, 4.0);
    const Vector3d b(2.0, 4.0, -8.0);
    EXPECT_EQ(a + b, Vector3d(3.0, 2.0, -4.0));
    EXPECT_EQ(a - b, Vector3d(-1.0, -6.0, 12.0));
    EXPECT_EQ(-a, Vector3d(-1.0, 2.0, -4.0));
    // Multiplying two vectors gives a vector, component by component; the scalar product is dot.
    EXPECT_EQ(a * b, Vector3d(2.0, -8.0, -32.0));
    EXPECT_EQ(a / b, Vector3d(0.5, -0.5, -0.5));
    EXPECT_EQ(a * 2.0, Vector3d(2.0, -4.0, 8.0));
    EXPECT_EQ(2.0 * a, Vector3d(2.0, -4.0, 8.0));
    EXPECT_EQ(a / 4.0, Vector3d(0.25, -0.5, 1.0));

    Vector3d c = a;
    c += b;
    EXPECT_EQ(c, a + b);
    c = a;
    c -= b;
    EXPECT_EQ(c, a - b);
    c = a;
    c *= b;
    EXPECT_EQ(c, a * b);
    c = a;
    c /= b;
    EXPECT_EQ(c, a / b);
    c = a;
    c *= 3.0;
    EXPECT_EQ(c, a * 3.0);
    c = a;
    // Thirds are not exact, so this holds only if the compound and the plain operator round alike.
    c /= 3.0;
    EXPECT_EQ(c, a / 3.0);
}

TEST(Vector3d, DotCrossAndLength)
{
    const Vector3d a(1.0, 2.0, 3.0);
    const Vector3d b(-4.0, 5.0, 0.5);
    EXPECT_EQ(dot(a, b), -4.0 + 10.0 + 1.5);
    // Works out to (-14, -12.5, 13).
    EXPECT_EQ(cross(a, b), Vector3d(2.0 * 0.5 - 3.0 * 5.0, 3.0 * -4.0 - 1.0 * 0.5, 1.0 * 5.0 - 2.0 * -4.0));
    EXPECT_EQ(cross(Vector3d(1, 0, 0), Vector3d(0, 1, 0)), Vector3d(0, 0, 1));
    EXPECT_EQ(cross(Vector3d(0, 1, 0), Vector3d(1, 0, 0)), Vector3d(0, 0, -1));
    EXPECT_EQ(Vector3d(2.0, 3.0, 6.0).lengthSqr(), 49.0);
    EXPECT_EQ(Vector3d(2.0, 3.0, 6.0).length(), 7.0);
}

TEST(Vector3d, NormalizeLeavesZeroAloneAndReturnsLength)
{
    struct Case
    {
        Vector3d in;
        Vector3d out;
        double length;
    };
    // The zero vector must not be divided by its length. The tiny one still works because its
    // square, 1e-200, is within the range of a double.
    const Case cases[] = {
        {Vector3d(0, 0, 0), Vector3d(0, 0, 0), 0.0},
        {Vector3d(3, 0, 4), Vector3d(0.6, 0, 0.8), 5.0},
        {Vector3d(0, -2, 0), Vector3d(0, -1, 0), 2.0},
        {Vector3d(1e-100, 0, 0), Vector3d(1, 0, 0), 1e-100},
    };
    for (const Case& c : cases)
    {
        Vector3d v = c.in;
        // Taken before the next call, which changes v itself.
        const Vector3d copy = v.Normalized();
        EXPECT_EQ(v, c.in) << "Normalized changed its source";
        EXPECT_EQ(v.NormalizeAndGetLength(), c.length);
        for (int i = 0; i < 3; ++i)
        {
            // The expected decimals allow a few units of rounding, but both ways of normalising
            // must agree exactly.
            EXPECT_DOUBLE_EQ(v[i], c.out[i]) << "component " << i << " of " << c.in[0];
            EXPECT_EQ(copy[i], v[i]);
        }
    }
}

TEST(Vector2d, ArithmeticDotAndLength)
{
    const Vector2d a(3.0, -4.0);
    const Vector2d b(1.0, 2.0);
    EXPECT_EQ(a.u(), a[0]);
    EXPECT_EQ(a.v(), a[1]);
    EXPECT_EQ(a + b, Vector2d(4.0, -2.0));
    EXPECT_EQ(a - b, Vector2d(2.0, -6.0));
    EXPECT_EQ(-a, Vector2d(-3.0, 4.0));
    EXPECT_EQ(a * b, Vector2d(3.0, -8.0));
    EXPECT_EQ(a / b, Vector2d(3.0, -2.0));
    EXPECT_EQ(a * 0.5, Vector2d(1.5, -2.0));
    EXPECT_EQ(0.5 * a, Vector2d(1.5, -2.0));
    EXPECT_EQ(a / 2.0, Vector2d(1.5, -2.0));
    Vector2d c = a;
    // Each operation is undone by the next: (3, -4) becomes (4, -2), returns, becomes (3, -8),
    // returns, becomes (6, -8) and returns.
    c += b;
    c -= b;
    c *= b;
    c /= b;
    c *= 2.0;
    c /= 2.0;
    EXPECT_EQ(c, a);
    EXPECT_EQ(dot(a, b), -5.0);
    EXPECT_EQ(a.lengthSqr(), 25.0);
    EXPECT_EQ(a.length(), 5.0);
}
