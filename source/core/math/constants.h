// The mathematical constants of the renderer, at double precision. Each is
// the double nearest to its exact value, so code that wrote the same number
// as a literal gets the same bits.
#ifndef QEL_CORE_MATH_CONSTANTS_H
#define QEL_CORE_MATH_CONSTANTS_H

namespace qel
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kHalfPi = kPi / 2.0;
constexpr double kDegreesToRadians = kPi / 180.0;
constexpr double kRadiansToDegrees = 180.0 / kPi;
/// 2 pi / 3 and 4 pi / 3 rounded from their exact values; each is one step
/// above what the same product of kPi gives, and the cubic solver's roots
/// depend on those bits.
constexpr double kTwoThirdsPi = 2.0943951023931957;
constexpr double kFourThirdsPi = 2.0 * kTwoThirdsPi;

static_assert(kTwoPi == 6.283185307179586 && kHalfPi == 1.5707963267948966, "pi multiples must round as written");
static_assert(kFourThirdsPi == 4.188790204786391 && kTwoThirdsPi != 2.0 * kPi / 3.0, "two thirds of pi as written");
static_assert(kDegreesToRadians == 0.017453292519943295 && kRadiansToDegrees == 57.29577951308232,
              "degree factors must round as written");

} // namespace qel

#endif
