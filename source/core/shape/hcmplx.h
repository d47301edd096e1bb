// The hypercomplex rules of the Julia fractal ("hypercomplex" with "sqr",
// "cube", "reciprocal" or one of the complex functions "exp" to "pwr"), and
// the complex functions themselves.
//
// Hypercomplex numbers x + y·i + z·j + w·k (i² = j² = −1, k² = 1, ij = k)
// multiply commutatively; a complex function f acts on one through its
// duplex form, the pair of complex numbers l = (x − w) + i(y + z) and
// r = (x + w) + i(y − z). The distance estimate comes from the normal, which
// is the derivative of the map along the stored orbit.
#ifndef QEL_CORE_SHAPE_HCMPLX_H
#define QEL_CORE_SHAPE_HCMPLX_H

#include "core/shape/fractal.h"

namespace qel
{

/// A complex number x + iy.
struct Cmplx
{
    double x;
    double y;
};

/// A complex function of the table: result = f(z), with the exponent used
/// by the power function. A function without a result at z (a pole, a
/// branch point) leaves `result` as it was.
typedef void (*ComplexFunction)(Cmplx& result, const Cmplx& z, const Cmplx& exponent);

void Complex_Exp(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_Ln(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_Sin(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_ASin(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_Cos(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_ACos(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_Tan(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_ATan(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_Sinh(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_ASinh(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_Cosh(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_ACosh(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_Tanh(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
void Complex_ATanh(Cmplx& result, const Cmplx& z, const Cmplx& exponent);
/// z^exponent = exp(exponent · ln z); 0 for z = 0 and where it underflows.
void Complex_Power(Cmplx& result, const Cmplx& z, const Cmplx& exponent);

/// The functions by the fractal's function code 0 to 14 ("exp" to "pwr").
constexpr int kComplexFunctionCount = 15;
extern const ComplexFunction ComplexFunctionTable[kComplexFunctionCount];

/// The principal square root, 0 for 0.
void Complex_Sqrt(Cmplx& result, const Cmplx& w);
/// a / b; false (result unchanged) when b is 0.
bool Complex_Div(Cmplx& result, const Cmplx& a, const Cmplx& b);
void Complex_Mult(Cmplx& result, const Cmplx& a, const Cmplx& b);

/// A hypercomplex number (x, y, z, w).
struct Hypercomplex
{
    double x, y, z, w;
};

/// f applied to q through its duplex form. fl and fr carry the values of f
/// at l and r; a function without result keeps the previous ones.
void Hypercomplex_Function(Hypercomplex& result, Cmplx& fl, Cmplx& fr, const Hypercomplex& q, ComplexFunction f,
                           const Cmplx& exponent);
/// The inverse of q; -1 (result unchanged) when q has none, else 0.
int Hypercomplex_Reciprocal(Hypercomplex& result, const Hypercomplex& q);

/// The common part: the hypercomplex distance estimate from the normal.
class HypercomplexBaseFractalRules : public FractalRules
{
public:
    bool Iterate_With_Distance(const Vector3d& point, const Fractal* fractal, const Vector3d& direction, double& step,
                               const FractalStack& stack) const override;
    bool Iterate(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const override;

protected:
    /// The orbit of the class: 0 when bounded, else the escape iteration.
    virtual int Orbit(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const = 0;
    /// The derivative factor D of the map along the orbit entries 0 to n-1.
    virtual Hypercomplex Derivative(int n, const Fractal* fractal, const FractalStack& stack) const = 0;

public:
    /// (<q_n, D>, <q_n, D·i>, <q_n, D·j>) with the class's D.
    void Compute_Normal(Vector3d& result, int n, const Fractal* fractal, const FractalStack& stack) const override;
};

/// q -> q^2 + c.
class HypercomplexFractalRules : public HypercomplexBaseFractalRules
{
protected:
    int Orbit(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const override;
    Hypercomplex Derivative(int n, const Fractal* fractal, const FractalStack& stack) const override;
};

/// "cube": the same orbit as the square (the set is the same); only the
/// normal, and so the march steps, lack the square's factor 2^n.
class HypercomplexZ3FractalRules : public HypercomplexBaseFractalRules
{
protected:
    int Orbit(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const override;
    Hypercomplex Derivative(int n, const Fractal* fractal, const FractalStack& stack) const override;
};

/// q -> 1/q + c.
class HypercomplexReciprocalFractalRules : public HypercomplexBaseFractalRules
{
protected:
    int Orbit(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const override;
    Hypercomplex Derivative(int n, const Fractal* fractal, const FractalStack& stack) const override;
};

/// q -> f(q) + c with a complex function of the table.
class HypercomplexFunctionFractalRules : public HypercomplexBaseFractalRules
{
public:
    explicit HypercomplexFunctionFractalRules(ComplexFunction function) : mFunction(function) {}

protected:
    int Orbit(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const override;
    Hypercomplex Derivative(int n, const Fractal* fractal, const FractalStack& stack) const override;

private:
    ComplexFunction mFunction;
};

} // namespace qel

#endif
