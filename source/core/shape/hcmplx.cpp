// The hypercomplex rules and the complex functions of the Julia fractal.
#include "core/shape/hcmplx.h"

#include <cmath>

namespace qel
{

// --------------------------------------------------------------------------
// Complex arithmetic

namespace
{

// Does the arithmetic by which the fractal's march iterates points in the hypercomplex algebra,
// sizes its steps and finds normals. Orbit writes the iterates to the caller's stack, Derivative
// multiplies stored iterates together, and Compute_Normal combines that product with the last
// iterate, so the stack must already hold the orbit of the same point. A hypercomplex number
// splits into two complex halves, which lets the complex function table serve this algebra too.
// Some table functions leave their result unwritten at a pole, so the value the caller passes in
// matters.
inline double Abs(const Cmplx& z)
{
    return std::sqrt(z.x * z.x + z.y * z.y);
}

inline double Arg(const Cmplx& z)
{
    return std::atan2(z.y, z.x);
}

/// z + sqrt(z^2 + k), the argument of the logarithm of acos, asinh and acosh.
inline Cmplx Plus_Root(const Cmplx& z, double k)
{
    Cmplx s;
    Complex_Sqrt(s, Cmplx{z.x * z.x - z.y * z.y + k, 2.0 * z.x * z.y});
    return Cmplx{z.x + s.x, z.y + s.y};
}

} // namespace

void Complex_Sqrt(Cmplx& result, const Cmplx& w)
{
    if (w.x == 0.0 && w.y == 0.0)
    {
        result = Cmplx{0.0, 0.0};
        return;
    }
    // Root of the length and half the angle. The angle lies within -pi to pi, so the root chosen
    // has no negative real part beyond rounding: -4 + 0i has length 4 and angle pi, giving 2i.
    const double magnitude = std::sqrt(Abs(w));
    const double angle = 0.5 * Arg(w);
    result = Cmplx{magnitude * std::cos(angle), magnitude * std::sin(angle)};
}

bool Complex_Div(Cmplx& result, const Cmplx& a, const Cmplx& b)
{
    const double d = b.x * b.x + b.y * b.y;
    // On failure the result stays unwritten, so the caller has to look at the return value.
    if (d == 0.0)
        return false;
    result = Cmplx{(a.x * b.x + a.y * b.y) / d, (a.y * b.x - a.x * b.y) / d};
    return true;
}

void Complex_Mult(Cmplx& result, const Cmplx& a, const Cmplx& b)
{
    // The whole product is built before the assignment, so result may be the same object as a or
    // b.
    result = Cmplx{a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x};
}

// --------------------------------------------------------------------------
// The function table

void Complex_Exp(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    const double e = std::exp(z.x);
    result = Cmplx{e * std::cos(z.y), e * std::sin(z.y)};
}

void Complex_Ln(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    result = Cmplx{std::log(Abs(z)), Arg(z)};
}

void Complex_Sin(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    result = Cmplx{std::sin(z.x) * std::cosh(z.y), std::cos(z.x) * std::sinh(z.y)};
}

void Complex_ASin(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    // -i ln(sqrt(1 - z^2) + iz)
    Cmplx s;
    Complex_Sqrt(s, Cmplx{1.0 - (z.x * z.x - z.y * z.y), -2.0 * z.x * z.y});
    const Cmplx u{s.x - z.y, s.y + z.x};
    // Multiplying ln|u| + i Arg(u) by -i gives Arg(u) - i ln|u|. For z = 1 the root is 0 and u =
    // i, so the result is pi/2.
    result = Cmplx{Arg(u), -std::log(Abs(u))};
}

void Complex_Cos(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    result = Cmplx{std::cos(z.x) * std::cosh(z.y), -std::sin(z.x) * std::sinh(z.y)};
}

void Complex_ACos(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    // -i ln(z + sqrt(z^2 - 1))
    const Cmplx u = Plus_Root(z, -1.0);
    result = Cmplx{Arg(u), -std::log(Abs(u))};
}

void Complex_Tan(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    const double d = std::cos(2.0 * z.x) + std::cosh(2.0 * z.y);
    // Zero only where cosh is 1 and cos is -1, that is at y = 0 and x an odd multiple of pi/2. The
    // result then keeps what the caller had in it.
    if (d == 0.0)
        return;
    result = Cmplx{std::sin(2.0 * z.x) / d, std::sinh(2.0 * z.y) / d};
}

void Complex_ATan(Cmplx& result, const Cmplx& z, const Cmplx& exponent)
{
    const double x = z.x, y = z.y;
    if (x != 0.0 && y == 0.0)
    {
        result = Cmplx{std::atan(x), 0.0};
        return;
    }
    if (x != 0.0)
    {
        // (i/2) ln((1 - iz) / (1 + iz)), the quotient written out.
        const double c = 1.0 - y;
        // With c = 1 - y the divisor 1 + iz is c + ix, and d is its squared length. For z = 1 + i:
        // c = 0, d = 1, f = -1 and e = -2, which gives about 1.017 + 0.402i.
        const double d = c * c + x * x;
        const double f = (c * (1.0 + y) - x * x) / d;
        const double e = (-c * x - x * (1.0 + y)) / d;
        result = Cmplx{-std::atan2(e, f) / 2.0, std::log(std::sqrt(f * f + e * e)) / 2.0};
        return;
    }
    if (y == 0.0)
    {
        result = Cmplx{0.0, 0.0};
        return;
    }
    // atan(iy) = i atanh(y)
    Cmplx t{0.0, 0.0};
    // At y = 1 and y = -1 the call returns without writing t, so its zero start makes the result 0
    // at these poles instead of a value left by the caller.
    Complex_ATanh(t, Cmplx{y, 0.0}, exponent);
    result = Cmplx{-t.y, t.x};
}

void Complex_Sinh(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    result = Cmplx{std::sinh(z.x) * std::cos(z.y), std::cosh(z.x) * std::sin(z.y)};
}

void Complex_ASinh(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    const Cmplx u = Plus_Root(z, 1.0);
    result = Cmplx{std::log(Abs(u)), Arg(u)};
}

void Complex_Cosh(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    result = Cmplx{std::cosh(z.x) * std::cos(z.y), std::sinh(z.x) * std::sin(z.y)};
}

void Complex_ACosh(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    // The same u as in Complex_ACos, but without the factor -i: z = 2 gives u = 2 + sqrt(3), about
    // 3.732, and the result 1.317.
    const Cmplx u = Plus_Root(z, -1.0);
    result = Cmplx{std::log(Abs(u)), Arg(u)};
}

void Complex_Tanh(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    const double d = std::cosh(2.0 * z.x) + std::cos(2.0 * z.y);
    // The poles lie on the imaginary axis, at x = 0 and y an odd multiple of pi/2; the result is
    // left as it was.
    if (d == 0.0)
        return;
    result = Cmplx{std::sinh(2.0 * z.x) / d, std::sin(2.0 * z.y) / d};
}

void Complex_ATanh(Cmplx& result, const Cmplx& z, const Cmplx&)
{
    const double x = z.x, y = z.y;
    if (x == 0.0)
    {
        result = Cmplx{0.0, std::atan(y)};
        return;
    }
    if (y == 0.0)
    {
        if (std::fabs(x) == 1.0)
            return; // a pole
        // Beyond 1 the quotient is negative and its real logarithm undefined, so such x go on to
        // the complex form: x = 2 gives u = -3 and the result 0.549 + 1.571i.
        if (std::fabs(x) < 1.0)
        {
            result = Cmplx{std::log((1.0 + x) / (1.0 - x)) / 2.0, 0.0};
            return;
        }
    }
    // ln((1 + z) / (1 - z)) / 2
    Cmplx u;
    if (!Complex_Div(u, Cmplx{1.0 + x, y}, Cmplx{1.0 - x, -y}))
        return;
    result = Cmplx{std::log(Abs(u)) / 2.0, Arg(u) / 2.0};
}

void Complex_Power(Cmplx& result, const Cmplx& z, const Cmplx& exponent)
{
    // Zero stays zero for every exponent, even 0, while any other z to the power 0 gives 1. The
    // test also keeps the logarithm below from an argument of 0.
    if (z.x == 0.0 && z.y == 0.0)
    {
        result = Cmplx{0.0, 0.0};
        return;
    }
    Cmplx l;
    // z^p is exp(p ln z): for z = i and p = 2, ln z is i pi/2, l is i pi and the result -1.
    Complex_Mult(l, exponent, Cmplx{std::log(Abs(z)), Arg(z)});
    if (l.x < -690.0)
    {
        // Underflows to 0 (also where ln |z| was -inf and the angle lost).
        result = Cmplx{0.0, 0.0};
        return;
    }
    const double magnitude = std::exp(l.x);
    result = Cmplx{magnitude * std::cos(l.y), magnitude * std::sin(l.y)};
}

// The position is the fractal's Function code, which SetUp_Fractal uses as the index, so the order
// must match FunctionCode: exp at 0, pwr at 14.
const ComplexFunction ComplexFunctionTable[kComplexFunctionCount] = {
    Complex_Exp,  Complex_Ln,    Complex_Sin,  Complex_ASin,  Complex_Cos,  Complex_ACos,  Complex_Tan,  Complex_ATan,
    Complex_Sinh, Complex_ASinh, Complex_Cosh, Complex_ACosh, Complex_Tanh, Complex_ATanh, Complex_Power};

// --------------------------------------------------------------------------
// Hypercomplex arithmetic

namespace
{

inline Hypercomplex Entry(const FractalStack& s, int k)
{
    return Hypercomplex{s.x[k], s.y[k], s.z[k], s.w[k]};
}

inline double Norm2(const Hypercomplex& q)
{
    return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
}

inline double Dot(const Hypercomplex& a, const Hypercomplex& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

/// The commutative product: i² = j² = −1, k² = 1, ij = k, ik = −j, jk = −i.
inline Hypercomplex Multiply(const Hypercomplex& a, const Hypercomplex& b)
{
    return Hypercomplex{a.x * b.x - a.y * b.y - a.z * b.z + a.w * b.w, a.x * b.y + a.y * b.x - a.z * b.w - a.w * b.z,
                        a.x * b.z + a.z * b.x - a.y * b.w - a.w * b.y, a.x * b.w + a.w * b.x + a.y * b.z + a.z * b.y};
}

inline void Square(double& x, double& y, double& z, double& w)
{
    const double nx = x * x - y * y - z * z + w * w;
    const double ny = 2.0 * (x * y - z * w);
    const double nz = 2.0 * (x * z - y * w);
    // The new w needs the old x, y and z, so it is stored before they are overwritten; their own
    // new values were taken from the old w above.
    w = 2.0 * (y * z + x * w);
    x = nx;
    y = ny;
    z = nz;
}

/// q_0·q_1···q_(n-1), or q_0 alone for n <= 1.
Hypercomplex Orbit_Product(int n, const FractalStack& s)
{
    Hypercomplex product = Entry(s, 0);
    for (int k = 1; k < n; ++k)
        product = Multiply(product, Entry(s, k));
    return product;
}

} // namespace

void Hypercomplex_Function(Hypercomplex& result, Cmplx& fl, Cmplx& fr, const Hypercomplex& q, ComplexFunction f,
                           const Cmplx& exponent)
{
    // Sums and products of hypercomplex numbers act separately on these two halves, so f can be
    // applied to each and the results joined again. For q = (1, 2, 3, 4) the halves are -3 + 5i
    // and 5 - i; were f the identity, the last line would return 1, 2, 3, 4. Where f writes
    // nothing, fl or fr keeps the caller's earlier value.
    f(fl, Cmplx{q.x - q.w, q.y + q.z}, exponent);
    f(fr, Cmplx{q.x + q.w, q.y - q.z}, exponent);
    result = Hypercomplex{(fr.x + fl.x) / 2.0, (fr.y + fl.y) / 2.0, (fl.y - fr.y) / 2.0, (fr.x - fl.x) / 2.0};
}

int Hypercomplex_Reciprocal(Hypercomplex& result, const Hypercomplex& q)
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    // The product of the squared lengths of the two complex halves. It is zero as soon as one half
    // is, so a number other than zero can lack an inverse: (1, 0, 0, 1) gives 4 * 0. The result is
    // then untouched.
    const double den = ((x + w) * (x + w) + (y - z) * (y - z)) * ((x - w) * (x - w) + (y + z) * (y + z));
    if (den == 0.0)
        return -1;
    const double n = x * x + y * y + z * z + w * w;
    const double a = x * w - y * z;
    // For q = (2, 0, 0, 1): den = 9, n = 5 and a = 2, so the inverse is (2/3, 0, 0, -1/3), and
    // multiplying it by q gives 1.
    result = Hypercomplex{(n * x - 2.0 * w * a) / den, (-n * y - 2.0 * z * a) / den, (-n * z - 2.0 * y * a) / den,
                          (n * w - 2.0 * x * a) / den};
    return 0;
}

// --------------------------------------------------------------------------
// Rules

bool HypercomplexBaseFractalRules::Iterate(const Vector3d& point, const Fractal* fractal,
                                           const FractalStack& stack) const
{
    // The iterates remain in the stack afterwards, which the march relies on when it computes the
    // normal of a hit.
    return Orbit(point, fractal, stack) == 0;
}

bool HypercomplexBaseFractalRules::Iterate_With_Distance(const Vector3d& point, const Fractal* fractal,
                                                         const Vector3d& direction, double& step,
                                                         const FractalStack& stack) const
{
    const int escape = Orbit(point, fractal, stack);
    step = fractal->Precision;
    if (escape == 0)
        return true;

    // Step by |q|^2 over twice the normal's slope along the ray, where the
    // normal faces the ray and the step lies within 1 to 30 precisions.
    Vector3d normal;
    // Entry escape - 1 is the iterate that exceeded the bound and the last one this orbit stored;
    // later entries may belong to another point.
    Compute_Normal(normal, escape - 1, fractal, stack);
    const double d = dot(normal, direction);
    if (d < -1.0e-8)
    {
        const double s = -2.0 * d;
        const double q2 = Norm2(Entry(stack, escape - 1));
        // The bounds are multiplied by s instead of dividing first. With precision 0.05, q2 = 20
        // and d = -50, s is 100 and 5 < 20 < 150 holds, so the step is 0.2. Outside the window the
        // step stays at the precision.
        if (fractal->Precision * s < q2 && q2 < 30.0 * fractal->Precision * s)
            step = q2 / s;
    }
    return false;
}

void HypercomplexBaseFractalRules::Compute_Normal(Vector3d& result, int n, const Fractal* fractal,
                                                  const FractalStack& stack) const
{
    const Hypercomplex d = Derivative(n, fractal, stack);
    // These are i times d and j times d. If d is the change of the iterate per unit of x, they are
    // its changes along y and z with w held fixed, and each dot product with q is half the slope
    // of |q|^2 along that axis.
    const Hypercomplex di{-d.y, d.x, -d.w, d.z};
    const Hypercomplex dj{-d.z, -d.w, d.x, d.y};
    const Hypercomplex q = Entry(stack, n < 0 ? 0 : n);
    result = Vector3d(Dot(q, d), Dot(q, di), Dot(q, dj));
}

int HypercomplexFractalRules::Orbit(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const
{
    return Fractal_Orbit(point, *fractal, stack, Square);
}

Hypercomplex HypercomplexFractalRules::Derivative(int n, const Fractal*, const FractalStack& stack) const
{
    Hypercomplex d = Orbit_Product(n, stack);
    // Every squaring contributes a factor 2q, so n = 3 gives 8 times q_0 q_1 q_2. For n below 1
    // the product is still q_0, hence the factor 2 there as well.
    const double scale = n <= 1 ? 2.0 : std::ldexp(1.0, n);
    return Hypercomplex{scale * d.x, scale * d.y, scale * d.z, scale * d.w};
}

int HypercomplexZ3FractalRules::Orbit(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const
{
    return Fractal_Orbit(point, *fractal, stack, Square);
}

Hypercomplex HypercomplexZ3FractalRules::Derivative(int n, const Fractal*, const FractalStack& stack) const
{
    return Orbit_Product(n, stack);
}

int HypercomplexReciprocalFractalRules::Orbit(const Vector3d& point, const Fractal* fractal,
                                              const FractalStack& stack) const
{
    // An iterate without inverse takes the inverse of the one before (0 at
    // the start of the orbit).
    Hypercomplex inverse{0.0, 0.0, 0.0, 0.0};
    return Fractal_Orbit(point, *fractal, stack,
                         [&inverse](double& x, double& y, double& z, double& w)
                         {
                             // The return value can be ignored because a failed call leaves
                             // inverse unwritten, and it is declared outside the lambda so that it
                             // survives from one iterate to the next.
                             Hypercomplex_Reciprocal(inverse, Hypercomplex{x, y, z, w});
                             x = inverse.x;
                             y = inverse.y;
                             z = inverse.z;
                             w = inverse.w;
                         });
}

Hypercomplex HypercomplexReciprocalFractalRules::Derivative(int n, const Fractal*, const FractalStack& stack) const
{
    // d(1/q) = -1/q^2 at every later iterate.
    Hypercomplex d = Entry(stack, 0);
    Hypercomplex inverse{0.0, 0.0, 0.0, 0.0};
    for (int k = 1; k < n; ++k)
    {
        Hypercomplex_Reciprocal(inverse, Entry(stack, k));
        const Hypercomplex square = Multiply(inverse, inverse);
        d = Multiply(d, Hypercomplex{-square.x, -square.y, -square.z, -square.w});
    }
    return d;
}

int HypercomplexFunctionFractalRules::Orbit(const Vector3d& point, const Fractal* fractal,
                                            const FractalStack& stack) const
{
    const Cmplx exponent{fractal->Exponent[0], fractal->Exponent[1]};
    // Declared outside the lambda so that a half that meets a pole reuses its value from the
    // previous iterate, or 0 at the first.
    Cmplx fl{0.0, 0.0}, fr{0.0, 0.0};
    const ComplexFunction f = mFunction;
    return Fractal_Orbit(point, *fractal, stack,
                         [&](double& x, double& y, double& z, double& w)
                         {
                             Hypercomplex value;
                             Hypercomplex_Function(value, fl, fr, Hypercomplex{x, y, z, w}, f, exponent);
                             x = value.x;
                             y = value.y;
                             z = value.z;
                             w = value.w;
                         });
}

Hypercomplex HypercomplexFunctionFractalRules::Derivative(int n, const Fractal* fractal,
                                                          const FractalStack& stack) const
{
    const Cmplx exponent{fractal->Exponent[0], fractal->Exponent[1]};
    Cmplx fl{0.0, 0.0}, fr{0.0, 0.0};
    Hypercomplex d = Entry(stack, 0);
    for (int k = 1; k < n; ++k)
    {
        Hypercomplex value;
        Hypercomplex_Function(value, fl, fr, Entry(stack, k), mFunction, exponent);
        d = Multiply(d, value);
    }
    return d;
}

} // namespace qel
