// The escape-time fractal patterns: Mandelbrot and Julia sets of z^n + c for
// the exponents 2 to 33, and the two magnet formulas in their Mandelbrot and
// Julia forms. The point's x and y are the complex number (z is ignored);
// points whose orbit escapes are coloured by the exterior rule, the others by
// the interior rule.
//
// Keywords and the defaults the scene gives them:
//   mandel <max_iteration> [exponent 2..33]
//   julia <re, im>, <max_iteration> [exponent 2..33]
//   magnet 1|2 mandel <max_iteration>
//   magnet 1|2 julia <re, im>, <max_iteration>
//     exterior 1, 1.0 (iteration count / max_iteration)
//     interior 0, 1.0 (the factor)
// The constructors start with the same exterior and interior rules and
// factors, and a julia parameter of (0, 0).
//
// Exterior rules (F the factor, i the iteration of the escape, z the last
// value): 0 F; 1 i / max_iteration; 2 Re z·F; 3 Im z·F; 4 (Re z)²·F;
// 5 (Im z)²·F; 6 |z|·F; 7 (i mod int(F)) / F; 8 (i mod int(F + 1)) / F.
// Interior rules (m the smallest |z|² of the orbit): 0 F; 1 sqrt(m)·F;
// 2 Re z·F; 3 Im z·F; 4 (Re z)²·F; 5 (Im z)²·F; 6 |z|²·F.
#ifndef QEL_CORE_MATERIAL_PATTERN_FRACTAL_H
#define QEL_CORE_MATERIAL_PATTERN_FRACTAL_H

#include <cstdint>

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// z² + juliaParm from z = the point. The Julia classes of the other
/// exponents and the magnets' Julia forms derive from it.
class JuliaPattern : public FractalPattern
{
public:
    JuliaPattern() = default;
    JuliaPattern(const JuliaPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    Vector2d juliaParm; ///< the constant c: real, imaginary
};

/// z³ + juliaParm.
class Julia3Pattern final : public JuliaPattern
{
public:
    Julia3Pattern() = default;
    Julia3Pattern(const Julia3Pattern&) = default;
    /// Takes every field of a Julia pattern of another exponent.
    explicit Julia3Pattern(const JuliaPattern& source) : JuliaPattern(source) {}

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// z⁴ + juliaParm.
class Julia4Pattern final : public JuliaPattern
{
public:
    Julia4Pattern() = default;
    Julia4Pattern(const Julia4Pattern&) = default;
    /// Takes every field of a Julia pattern of another exponent.
    explicit Julia4Pattern(const JuliaPattern& source) : JuliaPattern(source) {}

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// z^exponent + juliaParm, exponent 5 to 33 (an exponent outside the table's
/// 0 to 33 is clamped into it when evaluated).
class JuliaXPattern final : public JuliaPattern
{
public:
    JuliaXPattern() : exponent(0) {}
    JuliaXPattern(const JuliaXPattern&) = default;
    /// Takes every field of a Julia pattern of another exponent; the
    /// exponent starts at 0 for the caller to set.
    explicit JuliaXPattern(const JuliaPattern& source) : JuliaPattern(source), exponent(0) {}

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    std::int32_t exponent;
};

/// z² + c from z = c = the point.
class Mandel2Pattern final : public MandelPattern
{
public:
    Mandel2Pattern() = default;
    Mandel2Pattern(const Mandel2Pattern&) = default;
    /// Takes the fields of any fractal pattern.
    explicit Mandel2Pattern(const FractalPattern& source) : MandelPattern(source) {}

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
};

/// z³ + c.
class Mandel3Pattern final : public MandelPattern
{
public:
    Mandel3Pattern() = default;
    Mandel3Pattern(const Mandel3Pattern&) = default;
    /// Takes the fields of any fractal pattern.
    explicit Mandel3Pattern(const FractalPattern& source) : MandelPattern(source) {}

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// z⁴ + c.
class Mandel4Pattern final : public MandelPattern
{
public:
    Mandel4Pattern() = default;
    Mandel4Pattern(const Mandel4Pattern&) = default;
    /// Takes the fields of any fractal pattern.
    explicit Mandel4Pattern(const FractalPattern& source) : MandelPattern(source) {}

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// z^exponent + c, exponent 5 to 33 (an exponent outside the table's 0 to 33
/// is clamped into it when evaluated).
class MandelXPattern final : public MandelPattern
{
public:
    MandelXPattern() : exponent(0) {}
    MandelXPattern(const MandelXPattern&) = default;
    /// Takes the fields of any fractal pattern; the exponent starts at 0 for
    /// the caller to set.
    explicit MandelXPattern(const FractalPattern& source) : MandelPattern(source), exponent(0) {}

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    std::int32_t exponent;
};

/// Magnet type 1, ((z² + c − 1) / (2z + c − 2))², c the point, z from 0.
class Magnet1MPattern final : public MandelPattern
{
public:
    Magnet1MPattern() = default;
    Magnet1MPattern(const Magnet1MPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// Magnet type 1 with c = juliaParm, z from the point.
class Magnet1JPattern final : public JuliaPattern
{
public:
    Magnet1JPattern() = default;
    Magnet1JPattern(const Magnet1JPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// Magnet type 2, ((z³ + 3(c − 1)z + (c − 1)(c − 2)) /
/// (3z² + 3(c − 2)z + (c − 1)(c − 2) + 1))², c the point, z from 0.
class Magnet2MPattern final : public MandelPattern
{
public:
    Magnet2MPattern() = default;
    Magnet2MPattern(const Magnet2MPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// Magnet type 2 with c = juliaParm, z from the point.
class Magnet2JPattern final : public JuliaPattern
{
public:
    Magnet2JPattern() = default;
    Magnet2JPattern(const Magnet2JPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;
};

/// The largest exponent of z^n + c.
constexpr int kFractalMaxExponent = 33;

/// Row n (0 to 33) of the binomial triangle with the sign of i^k folded in:
/// entry k is C(n, k) × (−1)^floor(k / 2).
const std::int32_t* Binomial_Coefficients_Row(int n);

/// Part of the start-up sequence, which calls it with the other table
/// builders. The binomial table is a compile-time constant, so nothing is
/// left to do; calling it again is harmless.
void Init_Binomial_Coefficients();

} // namespace qel

#endif
