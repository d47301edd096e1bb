// The root finders against polynomials whose roots are known: the dispatcher's
// choice of solver and its handling of vanishing leading terms, the closed
// forms' own root order (multiple roots included), and the Sturm solver on
// multiple, nearly equal and out-of-range roots for every degree it takes.
#include "core/math/polynomialsolver.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "core/support/statistics.h"

namespace
{

using Coeffs = std::vector<double>;
using Roots = std::vector<double>;

/// Highest power first: the monic polynomial with these roots.
Coeffs FromRoots(const Roots& roots)
{
    // Starts from the constant 1 and multiplies by (x - r) for each root. Roots 1 and 2 give {1},
    // {1, -1}, then {1, -3, 2}. No roots at all leave the constant 1.
    Coeffs c{1.0};
    for (double r : roots)
    {
        // Each old coefficient feeds two new ones, its own place (times x) and the next (times
        // -r), so the product needs separate storage.
        Coeffs next(c.size() + 1, 0.0);
        for (std::size_t i = 0; i < c.size(); ++i)
        {
            next[i] += c[i];
            next[i + 1] -= c[i] * r;
        }
        c = next;
    }
    return c;
}

/// `zeros` leading zero coefficients in front of `tail`.
Coeffs Padded(std::size_t zeros, const Coeffs& tail)
{
    // The padding raises the nominal order but not the real degree: Padded(34, {2, -4}) has 36
    // coefficients, order 35, and is still 2x - 4.
    Coeffs c(zeros, 0.0);
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
}

/// (x^2 - 3x + 2)(x^33 + 5): two positive roots at the highest degree.
Coeffs Degree35()
{
    // Index i holds the power 35 - i, so 5x^2 - 15x + 10 sits at 33 to 35. The factor x^33 + 5 has
    // one real root, near -1.05, which the Sturm solver leaves out as negative.
    Coeffs c(36, 0.0);
    c[0] = 1;
    c[1] = -3;
    c[2] = 2;
    c[33] = 5;
    c[34] = -15;
    c[35] = 10;
    return c;
}

// Works on its own copy of the coefficients. A common factor leaves the roots unchanged.
Coeffs Scaled(double factor, Coeffs c)
{
    for (double& v : c)
        v *= factor;
    return c;
}

void ExpectRoots(const double* got, int count, const Roots& want, double tolerance, const std::string& what)
{
    // A wrong count ends this helper before unset roots are read. It does not end the calling
    // test, whose loop continues with the next case.
    ASSERT_EQ(count, static_cast<int>(want.size())) << what;
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i]))) << what << ", root " << i;
}

TEST(PolynomialRoots, SolvesTheDegreeThatRemainsWithTheChosenSolver)
{
    struct Case
    {
        const char* name;
        int order;
        Coeffs c;
        bool sturm;
        // Roots closer to zero than this are dropped; 0 switches the dropping off, as the two
        // cubic cases with a root at 1e-6 show.
        double epsilon;
        Roots want; // sorted
        int eliminated;
        double tolerance;
    };
    // Expected sets reveal which solver ran: the closed forms keep the root -1, the Sturm solver
    // reports positive roots only. So the ill-conditioned quartic, whose roots are about +-1e-7
    // and +-3.16e6, must yield just the positive pair although sturm is false. In the first case
    // the 1e-11 term is treated as absent, or a second root near -1e11 would appear. The near-zero
    // discriminant is 4 - 4(1 + 2e-11) = -8e-11, slightly negative, yet counts as a double root
    // reported once.
    const Case cases[] = {
        {"negligible leading term", 2, {1e-11, 1, -2}, false, 0, {2}, 0, 1e-12},
        {"quadratic", 2, {1, -3, 2}, false, 0, {1, 2}, 0, 1e-12},
        {"near-zero discriminant", 2, {1, -2, 1 + 2e-11}, false, 0, {1}, 0, 1e-12},
        {"no real root", 2, {1, 0, 1}, false, 0, {}, 0, 0},
        {"nothing but a constant", 2, {0, 0, 5}, false, 0, {}, 0, 0},
        {"order 0", 0, {7}, false, 0, {}, 0, 0},
        // x^3 - z = 0 along +z from (2, 0, 3): 8 - (3 + t), linear in t.
        {"cubic that is linear along the ray", 3, {0, 0, -1, 5}, true, 1e-4, {5}, 0, 1e-12},
        {"quartic that is quadratic along the ray", 4, {0, 1e-12, 1, -3, 2}, true, 1e-4, {1, 2}, 0, 1e-12},
        {"order 35 that is linear", 35, Padded(34, {2, -4}), false, 1e-4, {2}, 0, 1e-12},
        {"closed-form cubic", 3, FromRoots({-1, 2, 3}), false, 0, {-1, 2, 3}, 0, 1e-12},
        {"Sturm cubic", 3, FromRoots({-1, 2, 3}), true, 0, {2, 3}, 0, 1e-8},
        {"closed-form quartic", 4, FromRoots({-1, 2, 3, 4}), false, 0, {-1, 2, 3, 4}, 0, 1e-9},
        {"Sturm quartic", 4, FromRoots({-1, 2, 3, 4}), true, 0, {2, 3, 4}, 0, 1e-8},
        {"ill-conditioned quartic goes to Sturm", 4, {1, 0, -1e13, 0, 0.1}, false, 0, {1e-7, std::sqrt(1e13)}, 0, 1e-8},
        {"quintic", 5, FromRoots({1, 2, 3, 4, 5}), false, 0, {1, 2, 3, 4, 5}, 0, 1e-8},
        {"cubic root near zero dropped", 3, FromRoots({1, 2, 1e-6}), false, 1e-4, {1, 2}, 1, 1e-5},
        {"cubic root near zero kept without epsilon", 3, FromRoots({1, 2, 1e-6}), false, 0, {1e-6, 1, 2}, 0, 1e-9},
        {"quartic root near zero dropped", 4, FromRoots({1, 2, 3, 1e-7}), true, 1e-4, {1, 2, 3}, 1, 1e-6},
        {"quintic root near zero dropped", 5, FromRoots({1, 2, 3, 4, 1e-8}), false, 1e-4, {1, 2, 3, 4}, 1, 1e-6},
    };
    for (const Case& t : cases)
    {
        // Fresh counters for each case, since the checks below expect absolute counts.
        qel::RenderStatistics stats;
        double roots[qel::kMaxPolynomialOrder];
        const int n = qel::Polynomial_Roots(t.order, t.c.data(), roots, t.sturm, t.epsilon, stats);
        // The closed forms return roots in their own order, so sorting makes the comparison
        // independent of the solver.
        if (n >= 0)
            std::sort(roots, roots + n);
        ExpectRoots(roots, n, t.want, t.tolerance, t.name);
        // Counted once per call, whatever the degree, even for a bare constant.
        EXPECT_EQ(stats[qel::StatRootsTested].value(), 1u) << t.name;
        EXPECT_EQ(stats[qel::StatRootsEliminated].value(), static_cast<unsigned>(t.eliminated)) << t.name;
    }
}

TEST(PolynomialRoots, RefusesOrdersAboveTheLimit)
{
    // 36 zeros and a 1 make a polynomial of order 36 that is really a constant. The refusal thus
    // depends on the order passed in, not on the degree left after dropping zeros; the order 35
    // case above is accepted.
    const Coeffs c = Padded(36, {1});
    double roots[40];
    qel::RenderStatistics stats;
    try
    {
        qel::Polynomial_Roots(36, c.data(), roots, false, 0, stats);
        ADD_FAILURE() << "order 36 accepted";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), qel_base::ErrInvalidParameter);
    }
    // The Sturm solver enforces the limit itself, so calling it without the dispatcher is covered
    // too.
    EXPECT_THROW(qel::Sturm_Roots(36, c.data(), roots), qel_base::Exception);
}

TEST(ClosedForms, GiveTheirRootsInTheirOwnOrder)
{
    using Solver = int (*)(const double*, double*);
    struct Case
    {
        const char* name;
        Solver solve;
        Coeffs c;
        Roots want; // in the solver's order
        double tolerance;
    };
    // Multiple roots are not reported uniformly: a double root appears once from the quadratic but
    // twice from the cubic. The quartic {1, 10, 29, 8, -48} is (x + 4)^2 (x - 1)(x + 3) and lists
    // -4 once, while two double roots give four entries. The cubic with a double root gets the
    // looser 1e-7 because a rounding error e in the coefficients moves such a root by about
    // sqrt(e), near 1e-8 for doubles.
    const Case cases[] = {
        {"quadratic", qel::Quadratic_Roots, {1, -3, 2}, {2, 1}, 1e-12},
        {"quadratic without square term", qel::Quadratic_Roots, {0, 2, -4}, {2}, 0},
        {"quadratic double root", qel::Quadratic_Roots, FromRoots({3, 3}), {3}, 1e-12},
        {"cubic", qel::Cubic_Roots, FromRoots({1, 2, 3}), {1, 3, 2}, 1e-12},
        {"cubic not monic", qel::Cubic_Roots, Scaled(2, FromRoots({1, 2, 3})), {1, 3, 2}, 1e-12},
        {"cubic with one real root", qel::Cubic_Roots, {1, 0, 0, -1}, {1}, 1e-12},
        {"cubic double root", qel::Cubic_Roots, FromRoots({1, 1, 2}), {1, 2, 1}, 1e-7},
        {"cubic triple root", qel::Cubic_Roots, FromRoots({2, 2, 2}), {2, 2, 2}, 1e-12},
        {"cubic nearly equal roots", qel::Cubic_Roots, FromRoots({1, 1.0001, 3}), {1, 3, 1.0001}, 1e-9},
        {"cubic without cube term", qel::Cubic_Roots, {0, 1, -3, 2}, {2, 1}, 1e-12},
        {"quartic", qel::Quartic_Roots, FromRoots({1, 2, 3, 4}), {1, 4, 3, 2}, 1e-12},
        {"quartic double root", qel::Quartic_Roots, {1, 10, 29, 8, -48}, {-4, 1, -3}, 1e-9},
        {"quartic two double roots",
         qel::Quartic_Roots,
         FromRoots({0.5, 0.5, -0.5, -0.5}),
         {-0.5, 0.5, 0.5, -0.5},
         1e-9},
        {"quartic nearly equal roots", qel::Quartic_Roots, FromRoots({1, 1.0001, 3, 4}), {1.0001, 3, 4, 1}, 1e-9},
        {"quartic without real roots", qel::Quartic_Roots, {1, 0, 0, 0, 1}, {}, 0},
        {"quartic without fourth power", qel::Quartic_Roots, Padded(1, FromRoots({1, 2, 3})), {1, 3, 2}, 1e-12},
    };
    for (const Case& t : cases)
    {
        double roots[4];
        // The solver fills the buffer while the arguments are evaluated, so the roots are in place
        // before ExpectRoots reads them.
        ExpectRoots(roots, t.solve(t.c.data(), roots), t.want, t.tolerance, t.name);
    }
}

TEST(SturmRoots, FindsTheDistinctPositiveRootsInAscendingOrder)
{
    struct Case
    {
        const char* name;
        Coeffs c;
        Roots want;
        double tolerance;
    };
    // A multiple root is reported once, unlike in the closed cubic. The root at 2e7 lies outside
    // the search interval, while the dispatcher test still finds one near 3.16e6, so the upper end
    // lies between the two.
    const Case cases[] = {
        {"quartic", FromRoots({4, 2, 1, 3}), {1, 2, 3, 4}, 1e-8},
        {"negative root left out", FromRoots({-1, 2, 3}), {2, 3}, 1e-8},
        {"all roots negative", FromRoots({-1, -2, -3}), {}, 0},
        {"root beyond the search interval", FromRoots({1, 2e7}), {1}, 1e-8},
        {"quintic", FromRoots({1, 2, 3, 4, 5}), {1, 2, 3, 4, 5}, 1e-8},
        {"double root once", FromRoots({2, 2, 5}), {2, 5}, 1e-6},
        {"double and single roots", {1, 10, 29, 8, -48}, {1}, 1e-8},
        {"nearly equal roots", FromRoots({1, 1.0001, 3}), {1, 1.0001, 3}, 1e-8},
        {"ten roots",
         FromRoots({0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5}),
         {0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5},
         1e-8},
        // Its Sturm sequence divides by a remainder two degrees lower than
        // the divisor before it, with a negative leading coefficient.
        {"remainder two degrees down", {1, 0, 0, 1, -10}, {1.6974718808441553}, 1e-8},
        {"degree 35", Degree35(), {1, 2}, 1e-8},
        {"zero leading term", {0, 1, -3}, {3}, 1e-8},
    };
    for (const Case& t : cases)
    {
        double roots[qel::kMaxPolynomialOrder];
        // The order comes from the coefficient count, so the case with a zero leading term is
        // passed as order 2 although it is linear.
        const int order = static_cast<int>(t.c.size()) - 1;
        ExpectRoots(roots, qel::Sturm_Roots(order, t.c.data(), roots), t.want, t.tolerance, t.name);
    }
}

TEST(SturmRoots, SolvesEveryDegreeUpToTheLimit)
{
    for (int n = 1; n <= qel::kMaxPolynomialOrder; ++n)
    {
        Coeffs c(n + 1, 0.0);
        // Builds x^n - 2, whose one positive root is 2^(1/n): 2 for n = 1, about 1.02 for n = 35.
        // Even degrees also have the negative root, which must not be returned.
        c[0] = 1;
        c[n] = -2;
        double roots[qel::kMaxPolynomialOrder];
        ExpectRoots(roots, qel::Sturm_Roots(n, c.data(), roots), {std::pow(2.0, 1.0 / n)}, 1e-8,
                    "x^" + std::to_string(n) + " - 2");
    }
}

TEST(CoefficientsIllConditioned, ComparesTheSpanOfTheNonZeroCoefficients)
{
    struct Case
    {
        // The function takes no length and is meant for quartics, so each case supplies five
        // coefficients.
        Coeffs c;
        bool want;
    };
    // What counts is the largest magnitude over the smallest non-zero one: 1e13 / 0.5 = 2e13 and 1
    // / 1e-13 = 1e13 are too wide, 1e11 is not. Zeros are skipped, or every sparse quartic would
    // be ill-conditioned, and all zeros give false.
    const Case cases[] = {
        {{-1e13, 1, 0.5, 0, 0}, true}, {{1, 0, 0, 0, 1e-13}, true}, {{1, 0, 0, 0, 1e-11}, false},
        {{1, 2, 3, 4, 5}, false},      {{0, 0, 0, 0, 0}, false},
    };
    for (const Case& t : cases)
        EXPECT_EQ(qel::Coefficients_Ill_Conditioned(t.c.data()), t.want) << t.c[0] << " ... " << t.c[4];
}

} // namespace
