// Overflow-checked arithmetic on sizes and the one conversion of outside
// floating-point values to integers.
//
// SafeUnsignedProduct multiplies sizes and counts (image width x height x
// bytes per pixel, file offsets of pixel rows) and throws instead of wrapping
// around. SaturatingCast turns any double - NaN, infinities and values far
// out of range included - into a defined integer, so that no scene value,
// option or file field can cause undefined behaviour when it becomes a count,
// an index or a size.
#ifndef QEL_BASE_SAFEMATH_H
#define QEL_BASE_SAFEMATH_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/exception.h"

namespace qel_base
{

namespace safemath_detail
{

[[noreturn]] inline void ThrowNumericalLimit()
{
    throw QEL_EXCEPTION("qel_base::SafeUnsignedProduct", ErrNumericalLimit);
}

/// A factor as an unsigned 64-bit value; a negative factor cannot be a size
/// and counts as an overflow.
template <typename T> inline std::uint64_t FactorValue(T value)
{
    static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value, "factors are integer sizes");
    if constexpr (std::is_signed<T>::value)
    {
        if (value < 0)
            ThrowNumericalLimit();
    }
    return static_cast<std::uint64_t>(value);
}

template <typename Result> constexpr std::uint64_t ResultLimit()
{
    static_assert(std::is_integral<Result>::value && !std::is_same<Result, bool>::value, "results are integer sizes");
    return static_cast<std::uint64_t>(std::numeric_limits<Result>::max());
}

} // namespace safemath_detail

/// a x b in the type Result (unsigned 64-bit unless named, e.g.
/// SafeUnsignedProduct<std::int64_t>(count, 20)). A factor of 0 gives 0.
/// Throws an Exception with code ErrNumericalLimit (-32) when the product
/// exceeds the largest value of Result or a factor is negative.
template <typename Result = std::uint64_t, typename A, typename B> inline Result SafeUnsignedProduct(A a, B b)
{
    const std::uint64_t ua = safemath_detail::FactorValue(a);
    const std::uint64_t ub = safemath_detail::FactorValue(b);
    if (ua == 0 || ub == 0)
        return 0;
    if (safemath_detail::ResultLimit<Result>() / ub < ua)
        safemath_detail::ThrowNumericalLimit();
    return static_cast<Result>(ua * ub);
}

/// a x b x c in the type Result; the same rules as the two-factor form
/// (the limit is divided by c, then by b, and compared with a).
template <typename Result = std::uint64_t, typename A, typename B, typename C>
inline Result SafeUnsignedProduct(A a, B b, C c)
{
    const std::uint64_t ua = safemath_detail::FactorValue(a);
    const std::uint64_t ub = safemath_detail::FactorValue(b);
    const std::uint64_t uc = safemath_detail::FactorValue(c);
    if (ua == 0 || ub == 0 || uc == 0)
        return 0;
    if (safemath_detail::ResultLimit<Result>() / uc / ub < ua)
        safemath_detail::ThrowNumericalLimit();
    return static_cast<Result>(ua * ub * uc);
}

/// The one conversion of outside double values to an integer type; every
/// scene value, option value and file field that becomes an integer goes
/// through it.
///
///   value                          result
///   NaN                            0
///   +inf, or above the type's max  std::numeric_limits<Int>::max()
///   -inf, or below the type's min  std::numeric_limits<Int>::min()
///                                  (0 for unsigned types)
///   anything else                  the value truncated towards zero,
///                                  as static_cast does (2.5 -> 2, -2.7 -> -2)
///
/// Rounding, where a caller wants it, is done on the double before the call.
template <typename Int> inline Int SaturatingCast(double value)
{
    static_assert(std::is_integral<Int>::value && !std::is_same<Int, bool>::value, "an integer target type");
    using Limits = std::numeric_limits<Int>;
    if (std::isnan(value))
        return 0;
    // 2^digits is the first value above max(); it and -2^digits (= min() for
    // signed types) are exact doubles for every integer type.
    const double above = std::ldexp(1.0, Limits::digits);
    if (value >= above)
        return Limits::max();
    if constexpr (std::is_signed<Int>::value)
    {
        if (value <= -above)
            return Limits::min();
    }
    else
    {
        if (value <= -1.0)
            return 0;
    }
    return static_cast<Int>(value);
}

/// SaturatingCast<std::int32_t>, the common case.
inline std::int32_t SaturateToInt32(double value)
{
    return SaturatingCast<std::int32_t>(value);
}

} // namespace qel_base

#endif
