// The inverse chi-square function and its special functions: known values,
// the round trip through the complemented incomplete gamma function, the
// refused arguments and the values given at poles and at the domain's ends.
#include "core/math/chi2.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/math/constants.h"

namespace
{

using qel::kPi;

TEST(Chdtri, MatchesKnownThresholds)
{
    struct Case
    {
        double df, y, want;
    };
    // With 2 degrees of freedom the upper tail is exp(-x/2), so y = 0.05 inverts to 2 ln 20, about
    // 5.99. The ends are values, not errors: y = 1 gives 0, and y = 0 gives twice the kChi2MaxNum
    // that the inverse gamma function returns there.
    const Case cases[] = {
        {1, 0.05, 3.841458820694124}, {2, 0.05, 2 * std::log(20.0)}, {4, 1, 0},
        {3, 0, 2 * qel::kChi2MaxNum}, {10, 0.5, 9.341817765591966},
    };
    for (const Case& t : cases)
        EXPECT_NEAR(qel::chdtri(t.df, t.y), t.want, 1e-12 * std::max(1.0, t.want)) << t.df << ", " << t.y;
}

TEST(Chdtri, InvertsTheComplementedDistribution)
{
    for (double df : {1.0, 1.5, 2.0, 7.0, 30.0, 200.0})
        for (double y : {1e-9, 0.01, 0.05, 0.5, 0.95, 0.999999})
        {
            const double x = qel::chdtri(df, y);
            // A chi-square variable with df degrees of freedom is gamma distributed with shape df
            // / 2 at x / 2, hence both halvings. The tolerance stops shrinking at y = 1e-3, so y =
            // 1e-9 is checked to 1e-15 absolute, which is 1e-6 relative.
            EXPECT_NEAR(qel::Incomplete_Gamma_Complement(df * 0.5, x * 0.5), y, 1e-12 * std::max(y, 1e-3))
                << df << ", " << y;
        }
}

TEST(Chdtri, RefusesIllegalValues)
{
    // Each pair breaks one bound: df = 0.5 is too small although 1.0 is accepted above, y must lie
    // in [0, 1], and df may not be negative.
    const std::pair<double, double> refused[] = {{0.5, 0.5}, {2, 1.5}, {2, -0.1}, {-3, 0.5}};
    for (const auto& args : refused)
    {
        try
        {
            qel::chdtri(args.first, args.second);
            ADD_FAILURE() << "accepted " << args.first << ", " << args.second;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), "Illegal values in chdtri().");
            EXPECT_STREQ(e.function(), "qel::chdtri");
            EXPECT_FALSE(e.codevalid());
        }
    }
    // NaN is not among the refused values: it comes back as NaN, without an exception.
    EXPECT_TRUE(std::isnan(qel::chdtri(NAN, 0.5)));
    EXPECT_TRUE(std::isnan(qel::chdtri(2, NAN)));
}

TEST(LogGamma, GivesTheLogarithmAndTheSign)
{
    struct Case
    {
        double x, want;
        int sign;
    };
    // The half-integer values follow from Gamma(x) = Gamma(x + 1) / x: Gamma(-0.5) = -2 sqrt(pi),
    // and dividing by -1.5 gives Gamma(-1.5) = 4 sqrt(pi) / 3, so the sign flips at each step.
    // Near the upper end x (ln x - 1) is about 7e307 for 1e305, but 2.1e308 for 3e305, more than a
    // double holds.
    const Case cases[] = {
        {2.5, 0.2846828704729192, 1},
        {3, std::log(2.0), 1},
        {1, 0, 1},
        {0.5, std::log(std::sqrt(kPi)), 1},
        {-0.5, std::log(2 * std::sqrt(kPi)), -1},
        {-1.5, std::log(4 * std::sqrt(kPi) / 3), 1},
        {-40.5, std::lgamma(-40.5), -1},
        {1e305, std::lgamma(1e305), 1},
        // Poles and overflow.
        {0, qel::kChi2MaxNum, 1},
        {-2, qel::kChi2MaxNum, 1},
        {-1e20, qel::kChi2MaxNum, 1},
        {3e305, qel::kChi2MaxNum, 1},
        {INFINITY, qel::kChi2MaxNum, 1},
        {-INFINITY, qel::kChi2MaxNum, 1},
    };
    for (const Case& t : cases)
    {
        // 0 is neither of the two expected signs, so a path that forgets to set the sign fails,
        // poles included.
        int sign = 0;
        EXPECT_NEAR(qel::Log_Gamma(t.x, sign), t.want, 1e-13 * std::max(1.0, std::fabs(t.want))) << t.x;
        EXPECT_EQ(sign, t.sign) << t.x;
    }
    EXPECT_TRUE(std::isnan(qel::Log_Gamma(NAN)));
}

TEST(InverseNormal, MatchesKnownQuantiles)
{
    // 0.8413... is the normal distribution at 1. Probabilities at or beyond 0 and 1 give the
    // finite limits instead of an exception.
    const std::pair<double, double> cases[] = {
        {0.5, 0},
        {0.975, 1.959963984540054},
        {0.025, -1.959963984540054},
        {0.8413447460685429, 1},
        {1e-10, -6.361340902404056},
        {0, -qel::kChi2MaxNum},
        {-1, -qel::kChi2MaxNum},
        {1, qel::kChi2MaxNum},
        {2, qel::kChi2MaxNum},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(qel::Inverse_Normal(c.first), c.second, 1e-12 * std::max(1.0, std::fabs(c.second))) << c.first;
}

TEST(IncompleteGamma, LowerAndUpperPartsAddUpToOne)
{
    for (double x : {0.01, 0.5, 2.0, 20.0})
    {
        // Two shapes have closed forms to compare with: a = 1 gives 1 - exp(-x), and a = 0.5 gives
        // erf(sqrt(x)).
        EXPECT_NEAR(qel::Incomplete_Gamma(1, x), 1 - std::exp(-x), 1e-15) << x;
        EXPECT_NEAR(qel::Incomplete_Gamma(0.5, x), std::erf(std::sqrt(x)), 1e-15) << x;
        for (double a : {0.5, 3.0, 40.0})
            EXPECT_NEAR(qel::Incomplete_Gamma(a, x) + qel::Incomplete_Gamma_Complement(a, x), 1, 1e-15)
                << a << ", " << x;
    }
    // Outside the domain: nothing below, everything above.
    for (const auto& ax :
         {std::make_pair(2.0, 0.0), std::make_pair(2.0, -1.0), std::make_pair(0.0, 1.0), std::make_pair(-1.0, 1.0)})
    {
        EXPECT_EQ(qel::Incomplete_Gamma(ax.first, ax.second), 0.0);
        EXPECT_EQ(qel::Incomplete_Gamma_Complement(ax.first, ax.second), 1.0);
    }
    EXPECT_EQ(qel::Inverse_Incomplete_Gamma_Complement(2, 1), 0.0);
    EXPECT_EQ(qel::Inverse_Incomplete_Gamma_Complement(2, 0), qel::kChi2MaxNum);
    // A negative shape yields NaN here, whereas chdtri() throws for negative degrees of freedom.
    EXPECT_TRUE(std::isnan(qel::Inverse_Incomplete_Gamma_Complement(-1, 0.5)));
}

TEST(PolynomialEval, UsesHornersRuleWithAndWithoutTheLeadingOne)
{
    // The last argument of the calls is the degree, not the number of coefficients. At x = 3
    // Horner's rule runs (1 * 3 - 3) * 3 + 2 = 2; degree 0 returns c[0] whatever x is.
    const double c[] = {1, -3, 2};
    EXPECT_EQ(qel::Polynomial_Eval(3, c, 2), 2.0);
    EXPECT_EQ(qel::Polynomial_Eval(2, c, 2), 0.0);
    EXPECT_EQ(qel::Polynomial_Eval(5, c, 0), 1.0);
    // x^2 - 3x + 2 with the leading 1 implied.
    EXPECT_EQ(qel::Polynomial_Eval_Monic(3, c + 1, 2), 2.0);
    // Degree 1 reads just c[1]: x - 3 at 5 is 2.
    EXPECT_EQ(qel::Polynomial_Eval_Monic(5, c + 1, 1), 2.0);
}

} // namespace
