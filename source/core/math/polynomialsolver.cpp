// Closed-form and Sturm-sequence root finders and the dispatcher that picks
// one of them for a polynomial. Constants and the order of operations are
// kept as the shapes that rely on them expect; see polynomialsolver.h.
#include "core/math/polynomialsolver.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "core/math/constants.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

/// Coefficients, discriminants and remainders below this count as zero.
constexpr double kSmall = 1e-10;
/// Relative convergence of bisection and regula falsi.
constexpr double kRelative = 1e-12;
/// Iterations of each bisection and regula falsi at most.
constexpr int kMaxIterations = 50;
/// The Sturm solver searches (0, kMaxRoot].
constexpr double kMaxRoot = 1e7;

/// One polynomial of a Sturm sequence, lowest power first.
struct Sturm_Polynomial
{
    int order;
    double coef[kMaxPolynomialOrder + 1];
};

/// A whole sequence lives in the solver's stack frame.
struct Sturm_Sequence
{
    Sturm_Polynomial poly[kMaxPolynomialOrder + 1];
    int last; ///< index of the last polynomial
};

double Polynomial_Value(double x, int order, const double* coef)
{
    double f = coef[order];
    for (int i = order - 1; i >= 0; --i)
        f = f * x + coef[i];
    return f;
}

/// r = remainder of u divided by v; returns r's order. Every divisor in a
/// Sturm sequence has a leading coefficient of magnitude 1, so the division
/// needs no scaling: with a leading -1, dividing by v is dividing by the
/// monic -v, whose lower coefficients are those of v negated.
int Polynomial_Remainder(const Sturm_Polynomial& u, const Sturm_Polynomial& v, Sturm_Polynomial& r)
{
    for (int i = 0; i <= u.order; ++i)
        r.coef[i] = u.coef[i];

    if (v.coef[v.order] < 0.0)
    {
        for (int k = u.order - v.order; k >= 0; --k)
            for (int j = v.order + k - 1; j >= k; --j)
                r.coef[j] += r.coef[v.order + k] * v.coef[j - k];
    }
    else
    {
        for (int k = u.order - v.order; k >= 0; --k)
            for (int j = v.order + k - 1; j >= k; --j)
                r.coef[j] -= r.coef[v.order + k] * v.coef[j - k];
    }

    int k = v.order - 1;
    while (k >= 0 && std::fabs(r.coef[k]) < kSmall)
    {
        r.coef[k] = 0.0;
        --k;
    }
    r.order = k < 0 ? 0 : k;
    return r.order;
}

/// Polynomial 0 must be set; fills the rest of the sequence.
void Build_Sturm_Sequence(Sturm_Sequence& seq)
{
    const Sturm_Polynomial& p0 = seq.poly[0];
    Sturm_Polynomial& p1 = seq.poly[1];
    const int n = p0.order;

    // The derivative, scaled to a leading coefficient of magnitude 1.
    p1.order = n - 1;
    const double f = std::fabs(n * p0.coef[n]);
    for (int i = 1; i <= n; ++i)
        p1.coef[i - 1] = (i * p0.coef[i]) / f;

    // Negated remainders, each scaled to a leading coefficient of -1 or 1,
    // until one of order 0 comes. Each remainder is of lower order than its
    // divisor, so the sequence never holds more than order + 1 members
    // (three for order 1).
    int k = 2;
    while (Polynomial_Remainder(seq.poly[k - 2], seq.poly[k - 1], seq.poly[k]) > 0)
    {
        Sturm_Polynomial& p = seq.poly[k];
        const double scale = -std::fabs(p.coef[p.order]);
        for (int i = p.order; i >= 0; --i)
            p.coef[i] /= scale;
        ++k;
    }
    seq.poly[k].coef[0] = -seq.poly[k].coef[0];
    seq.last = k;
}

/// Counts a sign change between neighbours when the earlier value is exactly
/// 0 or the product of the two is negative.
template <typename ValueOf> int Count_Sign_Changes(const Sturm_Sequence& seq, ValueOf value)
{
    int changes = 0;
    double previous = value(seq.poly[0]);
    for (int i = 1; i <= seq.last; ++i)
    {
        const double current = value(seq.poly[i]);
        if (previous == 0.0 || previous * current < 0.0)
            ++changes;
        previous = current;
    }
    return changes;
}

int Sturm_Sign_Changes(const Sturm_Sequence& seq, double x)
{
    return Count_Sign_Changes(seq, [x](const Sturm_Polynomial& p) { return Polynomial_Value(x, p.order, p.coef); });
}

/// Roots between zero and infinity: the sign changes of the constant
/// coefficients less those of the leading coefficients.
int Sturm_Root_Count(const Sturm_Sequence& seq)
{
    const int atZero = Count_Sign_Changes(seq, [](const Sturm_Polynomial& p) { return p.coef[0]; });
    const int atInfinity = Count_Sign_Changes(seq, [](const Sturm_Polynomial& p) { return p.coef[p.order]; });
    return atZero - atInfinity;
}

/// Illinois-style regula falsi on [a, b]; false when the ends do not bracket
/// a root or it does not converge.
bool Regula_Falsi(const Sturm_Polynomial& p, double a, double b, double& root)
{
    double fa = Polynomial_Value(a, p.order, p.coef);
    double fb = Polynomial_Value(b, p.order, p.coef);
    if (fa * fb > 0.0)
        return false;
    if (std::fabs(fa) < kSmall)
    {
        root = a;
        return true;
    }
    if (std::fabs(fb) < kSmall)
    {
        root = b;
        return true;
    }

    double last = fa;
    for (int its = 0; its < kMaxIterations; ++its)
    {
        const double x = (fb * a - fa * b) / (fb - fa);
        const double fx = Polynomial_Value(x, p.order, p.coef);
        const double error = std::fabs(x) > kRelative ? std::fabs(fx / x) : std::fabs(fx);
        if (error < kRelative)
        {
            root = x;
            return true;
        }
        if ((fa < 0.0 && fx < 0.0) || (fa >= 0.0 && fx >= 0.0))
        {
            a = x;
            fa = fx;
            if (last * fx > 0.0)
                fb *= 0.5;
        }
        else
        {
            b = x;
            fb = fx;
            if (last * fx > 0.0)
                fa *= 0.5;
        }
        if (std::fabs(b - a) < kRelative)
        {
            root = x;
            return true;
        }
        last = fx;
    }
    return false;
}

/// Separates the atmin - atmax roots in [min, max] and writes them in
/// ascending order; returns how many it wrote.
int Sturm_Bisect(const Sturm_Sequence& seq, double min, double max, int atmin, int atmax, double* roots)
{
    double mid = min;

    if (atmin - atmax == 1)
    {
        if (Regula_Falsi(seq.poly[0], min, max, roots[0]))
            return 1;
        for (int its = 0; its < kMaxIterations; ++its)
        {
            mid = (min + max) * 0.5;
            const int atmid = Sturm_Sign_Changes(seq, mid);
            if (atmid < atmax || atmid > atmin)
                return 0;
            const double width = std::fabs(mid) > kRelative ? (max - min) / mid : max - min;
            if (std::fabs(width) < kRelative)
                break;
            if (atmid == atmin)
                min = mid;
            else
                max = mid;
        }
        roots[0] = mid;
        return 1;
    }

    for (int its = 0; its < kMaxIterations; ++its)
    {
        mid = (min + max) * 0.5;
        const int atmid = Sturm_Sign_Changes(seq, mid);
        if (atmid < atmax || atmid > atmin)
            return 0;
        const double width = std::fabs(mid) > kRelative ? (max - min) / mid : max - min;
        if (std::fabs(width) < kRelative)
            break;
        if (atmid == atmin)
            min = mid;
        else if (atmid == atmax)
            max = mid;
        else
        {
            // Roots on both sides of mid: each half has fewer than this
            // interval, so the recursion is at most order deep.
            const int below = Sturm_Bisect(seq, min, mid, atmin, atmid, roots);
            return below + Sturm_Bisect(seq, mid, max, atmid, atmax, roots + below);
        }
    }
    // Not separated within the precision: report them as one root.
    roots[0] = mid;
    return 1;
}

void Check_Order(int order, const char* function)
{
    if (order > kMaxPolynomialOrder)
        throw QEL_EXCEPTION(function, qel_base::ErrInvalidParameter,
                            "Polynomial order " + std::to_string(order) + " exceeds the solver's limit of " +
                                std::to_string(kMaxPolynomialOrder) + ".");
}

} // namespace

int Polynomial_Roots(int order, const double* c, double* roots, bool useSturm, double epsilon, RenderStatistics& stats)
{
    stats[StatRootsTested]++;
    Check_Order(order, "qel::Polynomial_Roots");
    if (order < 1)
        return 0;

    // Skip negligible leading coefficients; the constant is never skipped.
    int i = 0;
    while (i < order && std::fabs(c[i]) < kSmall)
        ++i;
    if (i == order)
        return 0;
    const double* w = c + i;
    const int m = order - i;

    switch (m)
    {
    case 1:
        if (w[0] == 0.0)
            return 0;
        roots[0] = -(w[1] / w[0]);
        return 1;

    case 2:
        return Quadratic_Roots(w, roots);

    case 3:
        if (epsilon > 0.0 && w[2] != 0.0 && std::fabs(w[3] / w[2]) < epsilon)
        {
            stats[StatRootsEliminated]++;
            return Quadratic_Roots(w, roots);
        }
        return useSturm ? Sturm_Roots(3, w, roots) : Cubic_Roots(w, roots);

    case 4:
        if (epsilon > 0.0 && w[3] != 0.0 && std::fabs(w[4] / w[3]) < epsilon)
        {
            stats[StatRootsEliminated]++;
            return useSturm ? Sturm_Roots(3, w, roots) : Cubic_Roots(w, roots);
        }
        if (useSturm || Coefficients_Ill_Conditioned(w))
            return Sturm_Roots(4, w, roots);
        return Quartic_Roots(w, roots);

    default:
        if (epsilon > 0.0 && w[m - 1] != 0.0 && std::fabs(w[m] / w[m - 1]) < epsilon)
        {
            stats[StatRootsEliminated]++;
            return Sturm_Roots(m - 1, w, roots);
        }
        return Sturm_Roots(m, w, roots);
    }
}

int Quadratic_Roots(const double* x, double* y)
{
    if (x[0] == 0.0)
    {
        if (x[1] == 0.0)
            return 0;
        y[0] = x[2] / (-x[1]);
        return 1;
    }

    const double b = (-x[1]) / x[0];
    const double c = x[2] / x[0];
    const double d = b * b - c * 4.0;

    if (d > -kSmall && d < kSmall)
    {
        y[0] = b * 0.5;
        return 1;
    }
    if (d < 0.0)
        return 0;

    const double s = std::sqrt(d);
    y[0] = (s + b) * 0.5;
    y[1] = (b - s) * 0.5;
    return 2;
}

int Cubic_Roots(const double* x, double* y)
{
    if (x[0] == 0.0)
        return Quadratic_Roots(x + 1, y);

    double a1 = x[1], a2 = x[2], a3 = x[3];
    if (x[0] != 1.0)
    {
        a1 /= x[0];
        a2 /= x[0];
        a3 /= x[0];
    }

    const double A2 = a1 * a1;
    const double Q = (A2 - a2 * 3.0) / 9.0;
    const double R = ((A2 - a2 * 4.5) * a1 + a3 * 13.5) / 27.0;
    const double an = a1 / 3.0;
    const double Q3 = (Q * Q) * Q;
    const double R2 = R * R;

    if (Q3 - R2 >= 0.0)
    {
        // Three real roots. At a triple root Q and R are both 0, and rounding
        // may put |R| a hair above sqrt(Q3) at a double root: keep the arc
        // cosine's argument in its domain instead of returning NaN.
        const double sq = std::sqrt(Q3);
        const double ratio = sq > 0.0 ? std::clamp(R / sq, -1.0, 1.0) : 0.0;
        const double theta = std::acos(ratio) / 3.0;
        const double s = std::sqrt(std::max(Q, 0.0)) * -2.0;
        y[0] = std::cos(theta) * s - an;
        y[1] = std::cos(theta + kTwoThirdsPi) * s - an;
        y[2] = std::cos(theta + kFourThirdsPi) * s - an;
        return 3;
    }

    // One real root.
    const double t = std::pow(std::sqrt(R2 - Q3) + std::fabs(R), 0.3333333333333333);
    const double v = Q / t + t;
    y[0] = R < 0.0 ? v - an : -v - an;
    return 1;
}

int Quartic_Roots(const double* x, double* results)
{
    if (x[0] == 0.0)
        return Cubic_Roots(x + 1, results);

    double c1 = x[1], c2 = x[2], c3 = x[3], c4 = x[4];
    if (x[0] != 1.0)
    {
        c1 /= x[0];
        c2 /= x[0];
        c3 /= x[0];
        c4 /= x[0];
    }

    // The depressed quartic y^4 + p y^2 + q y + r with x = y - c1 / 4.
    const double c12 = c1 * c1;
    const double p = c2 - c12 * 0.375;
    const double q = c12 * 0.125 * c1 - c1 * 0.5 * c2 + c3;
    const double r = c12 * 0.0625 * c2 - c12 * 0.01171875 * c12 - c1 * 0.25 * c3 + c4;

    // Its resolvent cubic.
    const double cubic[4] = {1.0, p * -0.5, -r, r * 0.5 * p - q * 0.125 * q};
    double roots[3];
    if (Cubic_Roots(cubic, roots) == 0)
        return 0;
    const double z = roots[0];

    double d1 = z * 2.0 - p;
    if (d1 < 0.0)
    {
        if (d1 > -kSmall)
            d1 = 0.0;
        else
            return 0;
    }

    double d2;
    if (d1 < kSmall)
    {
        d2 = z * z - r;
        if (d2 < 0.0)
            return 0;
        d2 = std::sqrt(d2);
    }
    else
    {
        d1 = std::sqrt(d1);
        d2 = q * 0.5 / d1;
    }

    // Two quadratic factors.
    const double q1 = d1 * d1;
    const double q2 = c1 * -0.25;
    int count = 0;

    double e = q1 - (z - d2) * 4.0;
    if (e == 0.0)
        results[count++] = q2 - d1 * 0.5;
    else if (e > 0.0)
    {
        const double s = std::sqrt(e);
        results[count++] = q2 - (d1 + s) * 0.5;
        results[count++] = q2 - (d1 - s) * 0.5;
    }

    e = q1 - (z + d2) * 4.0;
    if (e == 0.0)
        results[count++] = q2 + d1 * 0.5;
    else if (e > 0.0)
    {
        const double s = std::sqrt(e);
        results[count++] = (d1 + s) * 0.5 + q2;
        results[count++] = (d1 - s) * 0.5 + q2;
    }

    return count;
}

bool Coefficients_Ill_Conditioned(const double* c)
{
    double biggest = 0.0;
    for (int i = 0; i < 5; ++i)
        biggest = std::max(biggest, std::fabs(c[i]));
    if (biggest == 0.0)
        return false;
    for (int i = 0; i < 5; ++i)
        if (c[i] != 0.0 && std::fabs(biggest / c[i]) > 1e12)
            return true;
    return false;
}

int Sturm_Roots(int order, const double* c, double* roots)
{
    Check_Order(order, "qel::Sturm_Roots");

    // A polynomial handed over with zero leading terms is the polynomial of
    // the degree that remains.
    while (order > 0 && c[0] == 0.0)
    {
        ++c;
        --order;
    }
    if (order < 1)
        return 0;

    Sturm_Sequence seq;
    Sturm_Polynomial& p0 = seq.poly[0];
    p0.order = order;
    for (int k = 0; k <= order; ++k)
        p0.coef[order - k] = c[k] / c[0];

    Build_Sturm_Sequence(seq);

    if (Sturm_Root_Count(seq) == 0)
        return 0;

    const int atmin = Sturm_Sign_Changes(seq, 0.0);
    const int atmax = Sturm_Sign_Changes(seq, kMaxRoot);
    if (atmin == atmax)
        return 0;

    return Sturm_Bisect(seq, 0.0, kMaxRoot, atmin, atmax, roots);
}

} // namespace qel
