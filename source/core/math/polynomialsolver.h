// Real roots of polynomials of degree 1 to 35, for the shapes whose surfaces
// are polynomial in the ray parameter (polynomial surfaces, torus, blob,
// lathe, prism, ...). Closed forms solve degrees 2 to 4; a Sturm-sequence
// solver (bisection with regula falsi) handles any degree and is used where
// the caller asks for it or a quartic is too badly conditioned for the
// closed form. Polynomial_Roots chooses between them.
//
// Coefficients are always given highest power first:
//     c[0] x^n + c[1] x^(n-1) + ... + c[n].
// Every routine is re-entrant and works on its own stack frame only; the only
// shared effect is the calling thread's roots-tested and roots-eliminated
// counters.
#ifndef QEL_CORE_MATH_POLYNOMIALSOLVER_H
#define QEL_CORE_MATH_POLYNOMIALSOLVER_H

namespace qel
{

class RenderStatistics;

/// The largest degree the solvers accept.
constexpr int kMaxPolynomialOrder = 35;

/// The real roots of the polynomial of order `order` (coefficients c[0..order],
/// highest power first), unsorted; returns their number. The roots buffer
/// must have room for `order` values.
///
/// Any order from 0 to 35 may be given together with its full coefficient
/// list: leading coefficients whose magnitude is below 1e-10 are skipped, so
/// a polynomial that loses its top terms (a ray along which a cubic surface
/// becomes linear, say) is solved at the degree that remains. A remaining
/// degree of 1 gives its root -c1/c0; nothing but a constant gives none.
///
/// `useSturm` selects the Sturm solver for degrees 3 and 4; degree 5 and up
/// and badly conditioned quartics always use it. The closed forms give roots
/// of any sign, the Sturm solver only those between 0 and 1e7. With
/// `epsilon` > 0 a root near zero is discarded from degree 3 up: when
/// |c[m] / c[m-1]| < epsilon the constant is dropped and the polynomial
/// divided by x (one roots-eliminated event). Every call counts one
/// roots-tested event. An order above 35 throws qel_base::Exception.
int Polynomial_Roots(int order, const double* c, double* roots, bool useSturm, double epsilon, RenderStatistics& stats);

/// Roots of c[0] x^2 + c[1] x + c[2]: 0, 1 or 2 (a discriminant within 1e-10
/// of zero gives one). c[0] = 0 solves the linear rest.
int Quadratic_Roots(const double* c, double* roots);

/// All real roots of the cubic c[0..3], of any sign: 0 to 3. c[0] = 0 solves
/// the quadratic rest.
int Cubic_Roots(const double* c, double* roots);

/// All real roots of the quartic c[0..4], of any sign, through a resolvent
/// cubic: 0 to 4. c[0] = 0 solves the cubic rest.
int Quartic_Roots(const double* c, double* roots);

/// The distinct real roots between 0 and 1e7 of the polynomial c[0..order],
/// in ascending order; a multiple root is given once, and a root exactly at 0
/// may be given too (callers discard roots that close to the origin anyway).
/// Exactly zero leading coefficients are skipped. An order above 35 throws
/// qel_base::Exception.
int Sturm_Roots(int order, const double* c, double* roots);

/// True when the five coefficients of a quartic span more than twelve orders
/// of magnitude (largest / smallest non-zero > 1e12), so the closed form
/// would lose the small roots.
bool Coefficients_Ill_Conditioned(const double* c);

} // namespace qel

#endif
