/*
 * Probes two arithmetic helpers at the edges of their ranges. SafeUnsignedProduct multiplies two
 * or three factors and throws when a factor is negative or the product does not fit the result
 * type. SaturatingCast turns a double into an integer without throwing: it drops the fraction,
 * clamps to the target's range and makes zero of NaN. Many inputs come in pairs, the last value
 * that fits and the first that does not.
 */
#include "base/safemath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>

#include "base/exception.h"

using qel_base::SafeUnsignedProduct;
using qel_base::SaturatingCast;

namespace
{

// The code of the exception that `f` throws, or 0 when it throws none.
int ThrownCode(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const qel_base::Exception& e)
    {
        // Also ties the exception to its source, so the same code thrown by another function would
        // not go unnoticed. Other exception types are not caught here and fail the test.
        EXPECT_STREQ(e.function(), "qel_base::SafeUnsignedProduct");
        return e.code();
    }
    return 0;
}

} // namespace

TEST(SafeUnsignedProduct, ProductsThatFit)
{
    const std::uint32_t max32 = 4294967295u;
    EXPECT_EQ(SafeUnsignedProduct(0u, max32, max32), 0u);
    // The first two factors alone give 18446744065119617025, which still fits in 64 bits, so the
    // zero is reached without an overflow.
    EXPECT_EQ(SafeUnsignedProduct(max32, max32, 0u), 0u);
    EXPECT_EQ(SafeUnsignedProduct(65536u, 65536u, 4u), 17179869184u);
    EXPECT_EQ(SafeUnsignedProduct(max32, max32), 18446744065119617025u);
    // The result is 15 below the unsigned maximum. Raising the first factor by one adds 20 and
    // overflows, which is the matching case in the next test.
    EXPECT_EQ(SafeUnsignedProduct(std::uint64_t(922337203685477580u), 1u, 20u), 18446744073709551600u);
    // The signed counterpart: 7 below the maximum, so here too one more in the first factor is too
    // much.
    EXPECT_EQ(SafeUnsignedProduct<std::int64_t>(std::int64_t(461168601842738790), 20), 9223372036854775800);
    // The largest equal factors whose product fits in a signed 64-bit value.
    EXPECT_EQ(SafeUnsignedProduct<std::int64_t>(3037000499u, 3037000499u), 9223372030926249001);
}

TEST(SafeUnsignedProduct, OverflowAndNegativeFactorsThrowNumericalLimit)
{
    const std::uint32_t max32 = 4294967295u;
    // In the first case two factors fit and only the third overflows, so one check on the first
    // pair would not do. 3037000500 squared is 9223372037000250000, just above the signed maximum.
    // The shifted one is 2 to the power 63, too large for the signed type even when multiplied by
    // 1. 65536 squared is one more than 32 bits hold.
    const std::function<void()> cases[] = {
        [&] { SafeUnsignedProduct(max32, max32, 2u); },
        [&] { SafeUnsignedProduct(std::uint64_t(922337203685477581u), 1u, 20u); },
        [] { SafeUnsignedProduct<std::int64_t>(std::int64_t(461168601842738791), 20); },
        [] { SafeUnsignedProduct<std::int64_t>(3037000500u, 3037000500u); },
        [] { SafeUnsignedProduct<std::int64_t>(std::uint64_t(1) << 63, 1); },
        [] { SafeUnsignedProduct<std::uint32_t>(65536u, 65536u); },
        [] { SafeUnsignedProduct(-1, 5); },
        [] { SafeUnsignedProduct(3, 5, -2); },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ThrownCode(cases[i]), qel_base::ErrNumericalLimit) << "case " << i;
}

TEST(SaturatingCast, Int32Table)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    const struct
    {
        // Fractions are cut toward zero, so -2.7 gives -2 and -0.5 gives 0. Just outside the
        // range, 2147483647.9 and -2147483648.9 end at the limits whether they are cut or clamped.
        double in;
        std::int32_t out;
    } cases[] = {
        {std::nan(""), 0},    {inf, max},
        {-inf, min},          {1e20, max},
        {-1e20, min},         {2.5, 2},
        {-2.7, -2},           {-0.5, 0},
        {2147483647.0, max},  {2147483647.9, max},
        {2147483648.0, max},  {-2147483648.0, min},
        {-2147483649.0, min}, {-2147483648.9, min},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel_base::SaturateToInt32(c.in), c.out) << "input " << c.in;
}

TEST(SaturatingCast, OtherIntegerTypes)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A double holds 2 to the power 63 exactly, but not the signed maximum one below it, which
    // rounds up to the same value. A range test that lets equality through would therefore convert
    // a value that does not fit.
    const double two63 = 9223372036854775808.0;
    EXPECT_EQ(SaturatingCast<std::int64_t>(two63), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(SaturatingCast<std::int64_t>(-two63), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(SaturatingCast<std::int64_t>(-1e300), std::numeric_limits<std::int64_t>::min());
    // The literal is already rounded to the even neighbour ending in 992 before the call, since
    // doubles of this size are two apart.
    EXPECT_EQ(SaturatingCast<std::int64_t>(9007199254740993.0), 9007199254740992);
    EXPECT_EQ(SaturatingCast<std::uint64_t>(2 * two63), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(SaturatingCast<std::uint64_t>(two63), std::uint64_t(1) << 63);
    EXPECT_EQ(SaturatingCast<std::uint32_t>(-1.0), 0u);
    // Cutting the fraction gives zero, which is in range, so this agrees with the clamped -1.0
    // above.
    EXPECT_EQ(SaturatingCast<std::uint32_t>(-0.9), 0u);
    EXPECT_EQ(SaturatingCast<std::uint32_t>(-inf), 0u);
    EXPECT_EQ(SaturatingCast<std::uint32_t>(4294967295.5), 4294967295u);
    EXPECT_EQ(SaturatingCast<std::uint32_t>(std::nan("")), 0u);
    // Narrow types clamp as well; wrapping round would give 44 here.
    EXPECT_EQ(SaturatingCast<std::uint8_t>(300.0), 255);
    EXPECT_EQ(SaturatingCast<std::int16_t>(-40000.0), -32768);
    EXPECT_EQ(SaturatingCast<std::int16_t>(123.99), 123);
}
