// Polynomial surfaces: the term order and its index, evaluation and gradient
// over power tables, the ray substituted into the polynomial by binomial
// expansion, and the roots handed to the polynomial solver (orders 1 and 2
// solved here directly).
#include "core/shape/poly.h"

#include <cmath>
#include <memory>

#include "base/exception.h"
#include "core/math/polynomialsolver.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// Sizes the fixed stack arrays below. The constructor refuses larger orders, and the free
// functions rely on their callers to keep to it.
constexpr int kMaxOrder = kMaxPolynomialOrder;
constexpr double kMinRoot = 1.0e-4;     // roots at or below this (object space) are dropped
constexpr double kInsideLimit = 1.0e-4; // inside where P is below this
constexpr double kSolverEpsilon = 1.0e-4;

/// Binomial coefficients C(r, m) for 0 ≤ m ≤ r ≤ 35, exact in doubles
/// (the largest, C(35, 17), is below 2^53); 0 where m > r.
struct BinomialTable
{
    double c[kMaxOrder + 1][kMaxOrder + 1];
};

// Builds Pascal's triangle at compile time. Row 0 skips the inner loop, so row -1 is never read,
// and entries with m > r keep the zero from the initialiser.
constexpr BinomialTable MakeBinomialTable()
{
    BinomialTable t{};
    for (int r = 0; r <= kMaxOrder; ++r)
    {
        t.c[r][0] = 1.0;
        for (int m = 1; m <= r; ++m)
            t.c[r][m] = t.c[r - 1][m - 1] + (m < r ? t.c[r - 1][m] : 0.0);
    }
    return t;
}

constexpr BinomialTable kBinomial = MakeBinomialTable();

inline double Binomial(int r, int m)
{
    return m > r ? 0.0 : kBinomial.c[r][m];
}

/// v^0 .. v^n by repeated multiplication.
inline void PowerTable(double v, int n, double* powers)
{
    // Needs room for n + 1 values. The zeroth power is 1 even for v = 0, so terms without that
    // coordinate survive on the axes.
    powers[0] = 1.0;
    for (int i = 1; i <= n; ++i)
        powers[i] = powers[i - 1] * v;
}

} // namespace

// --------------------------------------------------------------------------
// Term order

std::size_t Poly::Coefficient_Count(int order)
{
    // Counts the monomials x^a y^b z^c with a + b + c up to the order; order 2 gives 3·4·5 / 6 =
    // 10.
    const std::size_t n = std::size_t(order);
    return (n + 1) * (n + 2) * (n + 3) / 6;
}

// Terms run with a falling, then b, then c. The sum counts the terms before this one: those with a
// larger a (the i part), those with the same a and a larger b (the j part), then k for larger c.
// For y in order 2, i = 2, j = 1 and k = 1 give 4 + 1 + 1 = 6. The loops that walk the
// coefficients with a running pointer depend on this same order.
std::size_t Poly::Term_Index(int order, int a, int b, int c)
{
    const int i = order - a, j = order - a - b, k = order - a - b - c;
    return std::size_t(Binomial(i, 1) + 2.0 * Binomial(i, 2) + Binomial(i, 3) + Binomial(j, 1) + Binomial(j, 2) + k);
}

// --------------------------------------------------------------------------
// Poly

Poly::Poly(int order) : ObjectBase(SturmOkType), Order(order)
{
    if (order < 1 || order > kMaxOrder)
        throw QEL_EXCEPTION("qel::Poly::Poly", qel_base::ErrInvalidParameter, "Order of poly is out of range.");
    Coeffs.assign(Coefficient_Count(order), 0.0);
    // Created here for every Poly, which is why the other methods use ShapeTransform without a
    // null test.
    ShapeTransform = MakeTransform();
}

ObjectBase* Poly::Copy()
{
    return new Poly(*this);
}

// Terms of lower total degree than Order are allowed. A refused exponent triple leaves the
// coefficients unchanged.
bool Poly::Set_Coefficient(int a, int b, int c, double value)
{
    if (a < 0 || b < 0 || c < 0 || a + b + c > Order)
        return false;
    Coeffs[Term_Index(Order, a, b, c)] = value;
    return true;
}

bool Poly::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    Vector3d p, d;
    Inverse_Transform_Point(p, ray.Origin, ShapeTransform.get());
    Inverse_Transform_Direction(d, ray.Direction, ShapeTransform.get());
    // With d at unit length the roots are object-space distances, so kMinRoot means the same
    // length whatever the transformation. Dividing by len when pushing restores the ray's own
    // depth: with len 2, a root of 6 becomes depth 3.
    const double len = d.length();
    d /= len;

    RenderStatistics& stats = thread->Stats();
    stats[StatQuarticPolyTests]++;

    const double* k = Coeffs.data();
    double roots[kMaxOrder];
    int count = 0;

    if (Order == 1)
    {
        // Order 1 stores x, y, z and the constant in k[0] to k[3]. A nearly zero w means the ray
        // runs along the plane and yields no root.
        const double w = k[0] * d[0] + k[1] * d[1] + k[2] * d[2];
        if (std::fabs(w) >= 1.0e-10)
            roots[count++] = -(k[0] * p[0] + k[1] * p[1] + k[2] * p[2] + k[3]) / w;
    }
    else if (Order == 2)
    {
        // Order 2 stores x², xy, xz, x, y², yz, y, z², z and the constant in k[0] to k[9]. Putting
        // p + t·d into them gives a·t² + b·t + c, where c is the polynomial's value at the ray
        // origin.
        const double a = k[0] * d[0] * d[0] + k[1] * d[0] * d[1] + k[2] * d[0] * d[2] + k[4] * d[1] * d[1] +
                         k[5] * d[1] * d[2] + k[7] * d[2] * d[2];
        const double b = 2.0 * k[0] * p[0] * d[0] + k[1] * (d[0] * p[1] + d[1] * p[0]) +
                         k[2] * (d[0] * p[2] + d[2] * p[0]) + k[3] * d[0] + 2.0 * k[4] * p[1] * d[1] +
                         k[5] * (d[1] * p[2] + d[2] * p[1]) + k[6] * d[1] + 2.0 * k[7] * p[2] * d[2] + k[8] * d[2];
        const double c = Evaluate_Poly(p, 2, k);
        // With no quadratic part along this ray, the equation is linear and dividing by 2a would
        // blow up; if b vanishes as well there is no root.
        if (std::fabs(a) < 1.0e-20)
        {
            if (std::fabs(b) >= 1.0e-20)
                roots[count++] = -c / b;
        }
        else
        {
            const double disc = b * b - 4.0 * a * c;
            if (disc >= 0.0)
            {
                const double s = std::sqrt(disc);
                roots[count++] = (s - b) / (2.0 * a);
                roots[count++] = (-b - s) / (2.0 * a);
            }
        }
    }
    else
    {
        count = Intersect_Poly(p, d, Order, k, HasFlag(SturmFlag), roots, stats);
    }

    // Counts rays with any root, before the tests for distance, repetition and clipping below.
    if (count > 0)
        stats[StatQuarticPolySucceeded]++;

    bool found = false;
    for (int i = 0; i < count; ++i)
    {
        const double r = roots[i];
        if (r <= kMinRoot)
            continue;
        bool repeated = false;
        // Only exactly equal roots are dropped. A tangent ray of order 2 with disc = 0 produces
        // the same value twice, and it is pushed once.
        for (int j = 0; j < i && !repeated; ++j)
            repeated = roots[j] == r;
        if (repeated)
            continue;

        Vector3d point;
        Transform_Point(point, p + r * d, ShapeTransform.get());
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            continue;
        stack.push(Intersection(r / len, point, this));
        found = true;
    }
    return found;
}

bool Poly::Inside(const Vector3d& point, TraceThreadData*) const
{
    Vector3d local;
    Inverse_Transform_Point(local, point, ShapeTransform.get());
    const bool inside = Evaluate_Poly(local, Order, Coeffs.data()) < kInsideLimit;
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void Poly::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    Vector3d local;
    Inverse_Transform_Point(local, hit->IPoint, ShapeTransform.get());
    const Vector3d gradient = Poly_Gradient(local, Order, Coeffs.data());
    Transform_Normal(result, gradient, ShapeTransform.get());
    const double lengthSqr = result.lengthSqr();
    // The gradient vanishes at singular points such as the tip of a cone; a fixed unit vector then
    // avoids dividing by zero.
    if (lengthSqr > 0.0)
        result *= 1.0 / std::sqrt(lengthSqr);
    else
        result = Vector3d(1.0, 0.0, 0.0);
}

void Poly::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Poly::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Poly::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Poly::Transform(const qel::Transform* transform)
{
    // Translations, rotations and scalings all end here, so the coefficients stay in object space
    // and only the transform changes.
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void Poly::Compute_BBox()
{
    if (!ClippingObjects.empty() && ClippingObjects.front() != nullptr)
        BBox = ClippingObjects.front()->BBox;
    else
        BBox = BoundingBox::Unbounded();
}

// --------------------------------------------------------------------------
// Evaluation

double Evaluate_Poly(const Vector3d& point, int order, const double* coeffs)
{
    double px[kMaxOrder + 1], py[kMaxOrder + 1], pz[kMaxOrder + 1];
    PowerTable(point[0], order, px);
    PowerTable(point[1], order, py);
    PowerTable(point[2], order, pz);

    double sum = 0.0;
    // Advances in step with the three loops, in Term_Index order, and must move on for zero
    // coefficients too.
    const double* k = coeffs;
    for (int a = order; a >= 0; --a)
        for (int b = order - a; b >= 0; --b)
            for (int c = order - a - b; c >= 0; --c, ++k)
                if (*k != 0.0)
                    sum += *k * px[a] * py[b] * pz[c];
    return sum;
}

Vector3d Poly_Gradient(const Vector3d& point, int order, const double* k)
{
    const double x = point[0], y = point[1], z = point[2];
    if (order == 1)
        return Vector3d(k[0], k[1], k[2]);
    // The partial derivatives of the ten quadratic terms written out; the constant k[9] has none.
    if (order == 2)
        return Vector3d(2.0 * k[0] * x + k[1] * y + k[2] * z + k[3], k[1] * x + 2.0 * k[4] * y + k[5] * z + k[6],
                        k[2] * x + k[5] * y + 2.0 * k[7] * z + k[8]);

    double px[kMaxOrder + 1], py[kMaxOrder + 1], pz[kMaxOrder + 1];
    PowerTable(x, order, px);
    PowerTable(y, order, py);
    PowerTable(z, order, pz);

    Vector3d g(0.0, 0.0, 0.0);
    for (int a = order; a >= 0; --a)
        for (int b = order - a; b >= 0; --b)
            for (int c = order - a - b; c >= 0; --c, ++k)
            {
                const double value = *k;
                if (value == 0.0)
                    continue;
                // These guards drop terms whose derivative is zero and keep the index a - 1, b - 1
                // or c - 1 from going below 0.
                if (a >= 1)
                    g[0] += value * a * px[a - 1] * py[b] * pz[c];
                if (b >= 1)
                    g[1] += value * b * px[a] * py[b - 1] * pz[c];
                if (c >= 1)
                    g[2] += value * c * px[a] * py[b] * pz[c - 1];
            }
    return g;
}

// Returns the number of values of t written to roots, which needs room for as many as the order.
// Direction need not have unit length; t is measured in multiples of it.
int Intersect_Poly(const Vector3d& origin, const Vector3d& direction, int order, const double* coeffs, bool useSturm,
                   double* roots, RenderStatistics& stats)
{
    const int n = order;

    // Binomial expansions of (P + t·D)^a per axis, lowest power of t first:
    // expansion[axis][a][m] = C(a, m)·P^(a−m)·D^m.
    double expansion[3][kMaxOrder + 1][kMaxOrder + 1];
    // Row a holds the coefficients of the a-th power of one coordinate along the ray. For P = 3, D
    // = 2 and a = 2 they are 9, 12 and 4, that is 9 + 12t + 4t².
    for (int axis = 0; axis < 3; ++axis)
    {
        double pp[kMaxOrder + 1], pd[kMaxOrder + 1];
        PowerTable(origin[axis], n, pp);
        PowerTable(direction[axis], n, pd);
        for (int a = 0; a <= n; ++a)
            for (int m = 0; m <= a; ++m)
                expansion[axis][a][m] = kBinomial.c[a][m] * pp[a - m] * pd[m];
    }

    // R(t) = Σ_a X_a(t)·Σ_b Y_b(t)·Σ_c k·Z_c(t), nested so that every
    // product is formed once per (a, b) and once per a; zero coefficients
    // are skipped.
    double r[kMaxOrder + 1] = {};
    const double* k = coeffs;
    for (int a = n; a >= 0; --a)
    {
        const int restA = n - a;
        double ya[kMaxOrder + 1] = {};
        bool anyA = false;
        for (int b = restA; b >= 0; --b)
        {
            const int restB = restA - b;
            double zb[kMaxOrder + 1] = {};
            bool anyB = false;
            for (int c = restB; c >= 0; --c, ++k)
            {
                const double value = *k;
                if (value == 0.0)
                    continue;
                anyB = true;
                const double* ez = expansion[2][c];
                for (int m = 0; m <= c; ++m)
                    zb[m] += value * ez[m];
            }
            // Skipping is harmless to the walk, since the c loop has already moved k past this
            // whole group.
            if (!anyB)
                continue;
            anyA = true;
            const double* ey = expansion[1][b];
            // Multiplies two polynomials in t. Here i + m reaches at most b + restB = restA, and
            // in the product over a below at most a + restA = n, so the arrays cannot overflow.
            for (int i = 0; i <= b; ++i)
                for (int m = 0; m <= restB; ++m)
                    ya[i + m] += ey[i] * zb[m];
        }
        if (!anyA)
            continue;
        const double* ex = expansion[0][a];
        for (int i = 0; i <= a; ++i)
            for (int m = 0; m <= restA; ++m)
                r[i + m] += ex[i] * ya[m];
    }

    // Highest power first, without the leading terms that vanish along this
    // ray; what remains may be of any degree down to 1.
    double c[kMaxOrder + 1];
    for (int i = 0; i <= n; ++i)
        c[i] = r[n - i];
    // Only exact zeros are stripped. For order 4 along z, with no z⁴ or z³ contribution, first
    // becomes 2 and a quadratic goes to the solver.
    int first = 0;
    while (first < n && c[first] == 0.0)
        ++first;
    const int degree = n - first;
    // The polynomial is constant along this ray, so no crossing can be located, even if that
    // constant is zero.
    if (degree < 1)
        return 0;
    return Polynomial_Roots(degree, c + first, roots, useSturm, kSolverEpsilon, stats);
}

} // namespace qel
