// Iteration and colouring of the escape-time fractal patterns.
//
// An orbit ends when it escapes (|z|² above the bailout, or for the magnets
// also when it has converged on 1) and, so that a value which is not a
// number cannot run the whole iteration and colour the point as bounded,
// when an iterate is not a number: that counts as an escape in the same
// iteration, coloured from the last iterate that still was a number.
#include "core/material/pattern_fractal.h"

#include <algorithm>
#include <cmath>

#include "base/safemath.h"
#include "core/material/blendmap.h"

namespace qel
{

namespace
{

// --------------------------------------------------------------------------
// Binomial table

constexpr int kBinomialEntries = (kFractalMaxExponent + 1) * (kFractalMaxExponent + 2) / 2;

/// Rows 0 to 33 of the binomial triangle one after the other (row n starts
/// at n(n + 1) / 2), each C(n, k) with the sign of i^k folded into the real
/// or imaginary part: negated when k mod 4 is 2 or 3.
struct BinomialTable
{
    std::int32_t entries[kBinomialEntries];

    constexpr BinomialTable() : entries{}
    {
        std::int64_t row[kFractalMaxExponent + 1] = {};
        for (int n = 0; n <= kFractalMaxExponent; ++n)
        {
            // Pascal's rule in place, from the right.
            row[n] = 1;
            for (int k = n - 1; k > 0; --k)
                row[k] += row[k - 1];
            for (int k = 0; k <= n; ++k)
                entries[n * (n + 1) / 2 + k] = std::int32_t((k % 4 >= 2) ? -row[k] : row[k]);
        }
    }
};

constexpr BinomialTable kBinomial{};

static_assert(kBinomialEntries == 595, "rows 0 to 33");
static_assert(kBinomial.entries[33 * 34 / 2 + 16] == 1166803110, "C(33, 16) fits in 32 bits");
static_assert(kBinomial.entries[4 * 5 / 2 + 2] == -6 && kBinomial.entries[4 * 5 / 2 + 3] == -4,
              "the sign of i^k is folded in");

// --------------------------------------------------------------------------
// Complex steps

/// x^e by repeated squaring, e ≥ 0.
inline double IntPower(double x, int e)
{
    double result = 1.0;
    while (e > 0)
    {
        if ((e & 1) != 0)
            result *= x;
        x *= x;
        e >>= 1;
    }
    return result;
}

struct Square
{
    void operator()(double& a, double& b) const
    {
        const double re = a * a - b * b;
        b = 2.0 * a * b;
        a = re;
    }
};

struct Cube
{
    void operator()(double& a, double& b) const
    {
        const double re = a * a * a - 3.0 * a * b * b;
        b = 3.0 * a * a * b - b * b * b;
        a = re;
    }
};

struct FourthPower
{
    void operator()(double& a, double& b) const
    {
        const double a2 = a * a;
        const double b2 = b * b;
        const double re = a2 * a2 - 6.0 * a2 * b2 + b2 * b2;
        b = 4.0 * (a2 * a * b - a * b2 * b);
        a = re;
    }
};

/// z^n by the binomial expansion, the powers of the real and imaginary parts
/// by repeated squaring.
struct GeneralPower
{
    int n;
    const std::int32_t* row; ///< row n of the signed binomial table

    void operator()(double& a, double& b) const
    {
        double re = IntPower(a, n);
        double im = 0.0;
        for (int k = 1; k <= n; ++k)
        {
            const double term = double(row[k]) * IntPower(a, n - k) * IntPower(b, k);
            if ((k & 1) != 0)
                im += term;
            else
                re += term;
        }
        a = re;
        b = im;
    }
};

/// Iterates z := z^n + c from z, starting the smallest modulus at |z|².
template <typename Power>
double IterateEscape(const FractalPattern& pattern, double zr, double zi, double cr, double ci, const Power& power)
{
    double minModulus = zr * zr + zi * zi;
    for (int i = 0; i < pattern.maxIterations; ++i)
    {
        const double lastR = zr;
        const double lastI = zi;
        power(zr, zi);
        zr += cr;
        zi += ci;
        const double q = zr * zr + zi * zi;
        if (q < minModulus)
            minModulus = q;
        if (!(q <= 4.0))
            return (q > 4.0) ? pattern.ExteriorColour(i, zr, zi) : pattern.ExteriorColour(i, lastR, lastI);
    }
    return pattern.InteriorColour(zr, zi, minModulus);
}

struct Complex
{
    double re, im;
};

inline Complex operator+(Complex a, Complex b)
{
    return Complex{a.re + b.re, a.im + b.im};
}
inline Complex operator-(Complex a, Complex b)
{
    return Complex{a.re - b.re, a.im - b.im};
}
inline Complex operator*(Complex a, Complex b)
{
    return Complex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex operator*(double s, Complex a)
{
    return Complex{s * a.re, s * a.im};
}
/// The plain quotient; a zero denominator is not checked (the result is
/// infinite or not a number and ends the orbit).
inline Complex operator/(Complex p, Complex d)
{
    const double n = d.re * d.re + d.im * d.im;
    return Complex{(p.re * d.re + p.im * d.im) / n, (p.im * d.re - p.re * d.im) / n};
}

struct Magnet1Step
{
    Complex operator()(Complex z, Complex c) const
    {
        const Complex q = (z * z + c - Complex{1.0, 0.0}) / (2.0 * z + c - Complex{2.0, 0.0});
        return q * q;
    }
};

struct Magnet2Step
{
    Complex operator()(Complex z, Complex c) const
    {
        const Complex c1 = c - Complex{1.0, 0.0};
        const Complex c2 = c - Complex{2.0, 0.0};
        const Complex c1c2 = c1 * c2;
        const Complex z2 = z * z;
        const Complex q = (z2 * z + 3.0 * c1 * z + c1c2) / (3.0 * z2 + 3.0 * c2 * z + c1c2 + Complex{1.0, 0.0});
        return q * q;
    }
};

/// Iterates a magnet formula; the orbit escapes above 10000 or when it has
/// come within 0.01 of 1.
template <typename Step>
double IterateMagnet(const FractalPattern& pattern, Complex z, Complex c, double minModulus, const Step& step)
{
    for (int i = 0; i < pattern.maxIterations; ++i)
    {
        const Complex last = z;
        z = step(z, c);
        const double q = z.re * z.re + z.im * z.im;
        if (q < minModulus)
            minModulus = q;
        const double dr = z.re - 1.0;
        const double di = z.im;
        if (q > 10000.0 || dr * dr + di * di < 0.0001)
            return pattern.ExteriorColour(i, z.re, z.im);
        if (std::isnan(q))
            return pattern.ExteriorColour(i, last.re, last.im);
    }
    return pattern.InteriorColour(z.re, z.im, minModulus);
}

/// The exponent of an X class as the table can serve it.
inline GeneralPower PowerOf(std::int32_t exponent)
{
    const int n = std::min(std::max(int(exponent), 0), kFractalMaxExponent);
    return GeneralPower{n, Binomial_Coefficients_Row(n)};
}

} // namespace

// --------------------------------------------------------------------------
// Shared colouring

double FractalPattern::ExteriorColour(int iteration, double re, double im) const
{
    const double f = exteriorFactor;
    switch (exteriorType)
    {
    case 0:
        return f;
    case 1:
        return double(iteration) / double(maxIterations);
    case 2:
        return re * f;
    case 3:
        return im * f;
    case 4:
        return re * re * f;
    case 5:
        return im * im * f;
    case 6:
        return std::sqrt(re * re + im * im) * f;
    case 7:
    case 8:
    {
        // The iteration modulo the integer part of F (of F + 1 for rule 8),
        // divided by F. A modulus or a factor of 0 would divide by zero; such
        // factors give 0, the value the rules take for the smallest factors
        // that work.
        const std::int64_t k = qel_base::SaturatingCast<std::int64_t>(exteriorType == 7 ? f : f + 1.0);
        if (k == 0 || f == 0.0)
            return 0.0;
        return double(std::int64_t(iteration) % k) / f;
    }
    default:
        return 0.0;
    }
}

double FractalPattern::InteriorColour(double re, double im, double minModulus) const
{
    const double f = interiorFactor;
    switch (interiorType)
    {
    case 0:
        return f;
    case 1:
        return std::sqrt(minModulus) * f;
    case 2:
        return re * f;
    case 3:
        return im * f;
    case 4:
        return re * re * f;
    case 5:
        return im * im * f;
    case 6:
        return (re * re + im * im) * f;
    default:
        return 0.0;
    }
}

// --------------------------------------------------------------------------
// Julia forms

double JuliaPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), juliaParm[0], juliaParm[1], Square());
}

double Julia3Pattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), juliaParm[0], juliaParm[1], Cube());
}

double Julia4Pattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), juliaParm[0], juliaParm[1], FourthPower());
}

double JuliaXPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), juliaParm[0], juliaParm[1], PowerOf(exponent));
}

double Magnet1JPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const Complex z{point.x(), point.y()};
    return IterateMagnet(*this, z, Complex{juliaParm[0], juliaParm[1]}, z.re * z.re + z.im * z.im, Magnet1Step());
}

double Magnet2JPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const Complex z{point.x(), point.y()};
    return IterateMagnet(*this, z, Complex{juliaParm[0], juliaParm[1]}, z.re * z.re + z.im * z.im, Magnet2Step());
}

// --------------------------------------------------------------------------
// Mandelbrot forms

double Mandel2Pattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), point.x(), point.y(), Square());
}

ColourBlendMapPtr Mandel2Pattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Mandel);
}

double Mandel3Pattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), point.x(), point.y(), Cube());
}

double Mandel4Pattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), point.x(), point.y(), FourthPower());
}

double MandelXPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateEscape(*this, point.x(), point.y(), point.x(), point.y(), PowerOf(exponent));
}

double Magnet1MPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateMagnet(*this, Complex{0.0, 0.0}, Complex{point.x(), point.y()}, 10000.0, Magnet1Step());
}

double Magnet2MPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    return IterateMagnet(*this, Complex{0.0, 0.0}, Complex{point.x(), point.y()}, 10000.0, Magnet2Step());
}

// --------------------------------------------------------------------------
// Tables

const std::int32_t* Binomial_Coefficients_Row(int n)
{
    return kBinomial.entries + n * (n + 1) / 2;
}

void Init_Binomial_Coefficients() {}

} // namespace qel
