// The quaternion rules: the orbits of the square and the cube, their
// distance estimates and their normals.
#include "core/shape/quatern.h"

#include <cmath>

namespace qel
{

namespace
{

// Supplies the arithmetic for two quaternion Julia sets, one for squaring and one for cubing, with
// x as the real part. Each rule hands its power function to the shared orbit routine, which fills
// a stack with the successive values and reports the step of escape, or 0 for none. The distance
// estimate and the normal are then computed from that stack, so an orbit must have been stored
// there before a normal is requested.
struct Quaternion
{
    double x, y, z, w;
};

inline Quaternion Entry(const FractalStack& s, int k)
{
    return Quaternion{s.x[k], s.y[k], s.z[k], s.w[k]};
}

inline double Norm2(const Quaternion& q)
{
    return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
}

/// The Hamilton product a·b.
inline Quaternion Multiply(const Quaternion& a, const Quaternion& b)
{
    return Quaternion{a.x * b.x - a.y * b.y - a.z * b.z - a.w * b.w, a.x * b.y + a.y * b.x + a.z * b.w - a.w * b.z,
                      a.x * b.z - a.y * b.w + a.z * b.x + a.w * b.y, a.x * b.w + a.y * b.z - a.z * b.y + a.w * b.x};
}

// The doubled x is saved first because x is overwritten before the other parts use it. The
// constant is not added here.
inline void Square(double& x, double& y, double& z, double& w)
{
    const double x2 = 2.0 * x;
    x = x * x - y * y - z * z - w * w;
    y *= x2;
    z *= x2;
    w *= x2;
}

// The imaginary parts keep their direction and are merely scaled by s, which must be taken from
// the old x. For (1, 1, 0, 0), v is 1 and s is 2, giving (-2, 2, 0, 0).
inline void Cube(double& x, double& y, double& z, double& w)
{
    const double v = y * y + z * z + w * w;
    const double s = 3.0 * x * x - v;
    x = (x * x - 3.0 * v) * x;
    y *= s;
    z *= s;
    w *= s;
}

/// The step at an escape at iteration i: a^i · sqrt(|q|^2 / |P|^2) ·
/// ln |q|^2 with q = q_(i-1) and P = q_(i-1)···q_1·q_0.
double Distance_Estimate(int i, double a, const FractalStack& s)
{
    // Needs i of at least 1, as entry i - 1 is read. With i = 2, a = 0.5, |q_0|² = 4 and |q_1|² =
    // 16, |P|² is 64 and the step is 0.25 · 0.5 · ln 16, about 0.35.
    Quaternion product = Entry(s, 0);
    for (int k = 1; k < i; ++k)
        product = Multiply(Entry(s, k), product);
    const double q2 = Norm2(Entry(s, i - 1));
    return std::pow(a, i) * std::sqrt(q2 / Norm2(product)) * std::log(q2);
}

/// The normal (q_n · Jx, q_n · Jy, q_n · Jz) from the three tangent columns
/// carried through the orbit by `step` (q_k, column).
template <typename Step> void Tangent_Normal(Vector3d& result, int n, const FractalStack& s, Step step)
{
    // One column for each space axis, starting as the identity; the fourth axis gets none because
    // points have three coordinates.
    Quaternion columns[3] = {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}};
    for (int k = 0; k < n; ++k)
    {
        const Quaternion q = Entry(s, k);
        for (Quaternion& column : columns)
            step(q, column);
    }
    // Entries 0 to n are read, so the stack must hold n + 1 values. The result is not normalised
    // here.
    const Quaternion qn = Entry(s, n < 0 ? 0 : n);
    for (int a = 0; a < 3; ++a)
        result[a] = qn.x * columns[a].x + qn.y * columns[a].y + qn.z * columns[a].z + qn.w * columns[a].w;
}

} // namespace

// --------------------------------------------------------------------------
// Square

bool JuliaFractalRules::Iterate(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const
{
    // An orbit that never escapes marks the point as inside.
    return Fractal_Orbit(point, *fractal, stack, Square) == 0;
}

bool JuliaFractalRules::Iterate_With_Distance(const Vector3d& point, const Fractal* fractal, const Vector3d&,
                                              double& step, const FractalStack& stack) const
{
    const int escape = Fractal_Orbit(point, *fractal, stack, Square);
    if (escape == 0)
    {
        step = fractal->Precision;
        return true;
    }
    // The factor is one over the power of the rule: 0.5 here and a third for the cube.
    step = Distance_Estimate(escape, 0.5, stack);
    return false;
}

void JuliaFractalRules::Compute_Normal(Vector3d& result, int n, const Fractal*, const FractalStack& stack) const
{
    Tangent_Normal(result, n, stack,
                   [](const Quaternion& q, Quaternion& c)
                   {
                       // This is the derivative of the square without its factor 2. Leaving it out
                       // scales all three columns alike, so the normal's length changes but not
                       // its direction.
                       c = Quaternion{q.x * c.x - q.y * c.y - q.z * c.z - q.w * c.w, q.x * c.y + q.y * c.x,
                                      q.x * c.z + q.z * c.x, q.x * c.w + q.w * c.x};
                   });
}

// --------------------------------------------------------------------------
// Cube

bool Z3FractalRules::Iterate(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const
{
    return Fractal_Orbit(point, *fractal, stack, Cube) == 0;
}

bool Z3FractalRules::Iterate_With_Distance(const Vector3d& point, const Fractal* fractal, const Vector3d&, double& step,
                                           const FractalStack& stack) const
{
    const int escape = Fractal_Orbit(point, *fractal, stack, Cube);
    if (escape == 0)
    {
        step = fractal->Precision;
        return true;
    }
    step = Distance_Estimate(escape, 1.0 / 3.0, stack);
    return false;
}

void Z3FractalRules::Compute_Normal(Vector3d& result, int n, const Fractal*, const FractalStack& stack) const
{
    Tangent_Normal(result, n, stack,
                   [](const Quaternion& q, Quaternion& c)
                   {
                       // Here b is the change of v, cc the change of the scale s in Cube, and e is
                       // s itself; the product rule combines them.
                       const double v = q.y * q.y + q.z * q.z + q.w * q.w;
                       const double b = 2.0 * (q.y * c.y + q.z * c.z + q.w * c.w);
                       const double cc = 6.0 * q.x * c.x - b;
                       const double e = 3.0 * q.x * q.x - v;
                       c = Quaternion{3.0 * ((q.x * q.x - v) * c.x - b * q.x), cc * q.y + e * c.y, cc * q.z + e * c.z,
                                      cc * q.w + e * c.w};
                   });
}

} // namespace qel
