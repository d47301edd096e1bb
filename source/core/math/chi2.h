// The inverse of the complemented chi-square distribution and the special
// functions under it (incomplete gamma, log-gamma, inverse normal). Media
// sampling and focal blur turn a sample count and a confidence into sampling
// thresholds with qel::chdtri. The special functions come from Boost.Math;
// this unit fixes their behaviour at the edges of their domains: they never
// throw and return 0, 1 or +-kChi2MaxNum where a value does not exist or
// overflows. All of them are pure and may be called from any thread.
#ifndef QEL_CORE_MATH_CHI2_H
#define QEL_CORE_MATH_CHI2_H

namespace qel
{

/// The value returned for overflow and at poles (2^127).
constexpr double kChi2MaxNum = 1.7014118346046923e38;

/// The x at which the complemented chi-square distribution of `df` degrees
/// of freedom equals `y`: Q(x | df) = y. Throws qel_base::Exception
/// "Illegal values in chdtri()." when y is outside [0, 1] or df below 1; a
/// NaN argument gives NaN. y = 1 gives 0; y = 0 gives 2 kChi2MaxNum.
double chdtri(double df, double y);

/// The x with Q(a, x) = y0, Q the regularised upper incomplete gamma
/// function (y0 in [0, 1], a > 0). y0 = 1 gives 0, y0 = 0 gives kChi2MaxNum;
/// arguments outside the domain give NaN.
double Inverse_Incomplete_Gamma_Complement(double a, double y0);

/// The regularised lower incomplete gamma function P(a, x); 0 when x <= 0 or
/// a <= 0.
double Incomplete_Gamma(double a, double x);

/// Q(a, x) = 1 - P(a, x); 1 when x <= 0 or a <= 0.
double Incomplete_Gamma_Complement(double a, double x);

/// ln |Gamma(x)|, with the sign of Gamma(x) (+1 or -1) in `sign`. At the
/// poles (0 and the negative integers) and for |x| beyond 2.556348e305 the
/// result is kChi2MaxNum with sign +1.
double Log_Gamma(double x, int& sign);
double Log_Gamma(double x);

/// The x at which the standard normal distribution function equals y;
/// -kChi2MaxNum for y <= 0 and kChi2MaxNum for y >= 1.
double Inverse_Normal(double y);

/// c[0] x^n + c[1] x^(n-1) + ... + c[n] by Horner's rule.
double Polynomial_Eval(double x, const double* c, int n);
/// x^n + c[0] x^(n-1) + ... + c[n-1]: the leading coefficient 1 is implied.
double Polynomial_Eval_Monic(double x, const double* c, int n);

} // namespace qel

#endif
