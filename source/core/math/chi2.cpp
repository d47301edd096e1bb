// The inverse chi-square function and its special functions, on top of
// Boost.Math with a policy that reports domain errors, poles and overflow as
// values instead of exceptions; see chi2.h.
#include "core/math/chi2.h"

#include <cmath>
#include <limits>
#include <string>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "base/exception.h"

namespace qel
{

namespace
{

namespace bmp = boost::math::policies;

/// Errors become values: NaN outside the domain, infinity on overflow.
typedef bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                    bmp::overflow_error<bmp::ignore_error>, bmp::evaluation_error<bmp::ignore_error>,
                    bmp::rounding_error<bmp::ignore_error>>
    QuietPolicy;

/// Beyond this |x| the log-gamma is reported as kChi2MaxNum.
constexpr double kMaxLogGammaArgument = 2.556348e305;

double Overflow_To_MaxNum(double value)
{
    if (value == std::numeric_limits<double>::infinity())
        return kChi2MaxNum;
    if (value == -std::numeric_limits<double>::infinity())
        return -kChi2MaxNum;
    return value;
}

} // namespace

double chdtri(double df, double y)
{
    if (y < 0.0 || y > 1.0 || df < 1.0)
        throw QEL_EXCEPTION("qel::chdtri", std::string("Illegal values in chdtri()."));
    return 2.0 * Inverse_Incomplete_Gamma_Complement(df * 0.5, y);
}

double Inverse_Incomplete_Gamma_Complement(double a, double y0)
{
    // Q(a, x) falls from 1 at x = 0 towards 0 as x grows without bound.
    if (a > 0.0 && y0 == 0.0)
        return kChi2MaxNum;
    if (a > 0.0 && y0 == 1.0)
        return 0.0;
    return Overflow_To_MaxNum(boost::math::gamma_q_inv(a, y0, QuietPolicy()));
}

double Incomplete_Gamma(double a, double x)
{
    if (x <= 0.0 || a <= 0.0)
        return 0.0;
    return boost::math::gamma_p(a, x, QuietPolicy());
}

double Incomplete_Gamma_Complement(double a, double x)
{
    if (x <= 0.0 || a <= 0.0)
        return 1.0;
    return boost::math::gamma_q(a, x, QuietPolicy());
}

double Log_Gamma(double x, int& sign)
{
    sign = 1;
    if (std::isnan(x))
        return x;
    // Poles at 0 and the negative integers (every double beyond 2^52 in
    // magnitude is an integer, so this also covers the far negative side).
    if (x <= 0.0 && x == std::floor(x))
        return kChi2MaxNum;
    if (x > kMaxLogGammaArgument)
        return kChi2MaxNum;
    int s = 1;
    const double result = boost::math::lgamma(x, &s, QuietPolicy());
    sign = s < 0 ? -1 : 1;
    return Overflow_To_MaxNum(result);
}

double Log_Gamma(double x)
{
    int sign;
    return Log_Gamma(x, sign);
}

double Inverse_Normal(double y)
{
    if (y <= 0.0)
        return -kChi2MaxNum;
    if (y >= 1.0)
        return kChi2MaxNum;
    if (std::isnan(y))
        return y;
    return boost::math::quantile(boost::math::normal_distribution<double, QuietPolicy>(), y);
}

double Polynomial_Eval(double x, const double* c, int n)
{
    double y = c[0];
    for (int i = 1; i <= n; ++i)
        y = y * x + c[i];
    return y;
}

double Polynomial_Eval_Monic(double x, const double* c, int n)
{
    double y = x + c[0];
    for (int i = 1; i < n; ++i)
        y = y * x + c[i];
    return y;
}

} // namespace qel
