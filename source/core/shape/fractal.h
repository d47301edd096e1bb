// The Julia fractal, keyword "julia_fractal" { <x, y, z, w> julia parameter,
// "quaternion" | "hypercomplex", "sqr" | "cube" | "reciprocal" | "exp" |
// "ln" | "sin" | "asin" | "cos" | "acos" | "tan" | "atan" | "sinh" |
// "asinh" | "cosh" | "acosh" | "tanh" | "atanh" | "pwr" (x, y),
// "max_iteration" n, "precision" p, "slice" <x, y, z, w>, distance }.
// Defaults: julia parameter <1, 0, 0, 0>, quaternion, sqr, max_iteration 20,
// precision 20 (a smallest march step of 0.05), slice <0, 0, 0, 1> at
// distance 0, pwr exponent (0, 0).
//
// The shape is the set of points of a 3-D slice through 4-D space whose
// orbit under q -> F(q) + c stays bounded. An immutable rules object, shared
// by every copy, does the arithmetic of the chosen algebra and function (the
// quaternion rules live in quatern.h, the hypercomplex ones in hcmplx.h).
// Rays march through the bounding sphere with steps from a distance
// estimate and refine every change between outside and inside by bisection.
//
// The orbit of the point being tested is kept in the calling thread's
// iteration stack (TraceThreadData::Fractal_IStack), which the fractal grows
// to its iteration limit on first use; the fractal itself is only read while
// rendering.
#ifndef QEL_CORE_SHAPE_FRACTAL_H
#define QEL_CORE_SHAPE_FRACTAL_H

#include <cstdint>
#include <memory>

#include "core/shape/object.h"

namespace qel
{

class Fractal;

/// The orbit of one point: entry k of the four arrays holds the k-th iterate
/// q_k = (x_k, y_k, z_k, w_k).
struct FractalStack
{
    double* x;
    double* y;
    double* z;
    double* w;
};

/// The arithmetic of one kind of fractal: the iteration map, the escape
/// test, the distance estimate that sizes the march steps, the normal from
/// the stored orbit and the bounding-sphere test. Immutable and shared.
class FractalRules
{
public:
    virtual ~FractalRules() = default;

    /// Unnormalised normal from the orbit entries 0 to n.
    virtual void Compute_Normal(Vector3d& result, int n, const Fractal* fractal, const FractalStack& stack) const = 0;
    /// Whether the point's orbit stays bounded for the iteration limit
    /// (the point is inside); the march step goes to `step`.
    virtual bool Iterate_With_Distance(const Vector3d& point, const Fractal* fractal, const Vector3d& direction,
                                       double& step, const FractalStack& stack) const = 0;
    /// Whether the point is inside.
    virtual bool Iterate(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const = 0;
    /// The entry and exit depths of the ray through the bounding sphere.
    virtual bool Intersect_Bound(const Ray& ray, const Fractal* fractal, double& depthIn, double& depthOut) const;
};

class Fractal : public ObjectBase
{
public:
    /// The codes of Function; 0 to 14 index the complex-function table.
    enum FunctionCode : std::int32_t
    {
        ExpFunction = 0,
        PwrFunction = 14,
        SqrFunction = 15,
        CubeFunction = 16,
        ReciprocalFunction = 17
    };
    enum AlgebraCode : std::int32_t
    {
        QuaternionAlgebra = 0,
        HypercomplexAlgebra = 1
    };

    Vector3d Center;          ///< centre of the bounding sphere
    double JuliaParameter[4]; ///< the constant c (x, y, z, w)
    double Slice[4];          ///< unit normal of the 3-D slice in 4-D space; w not 0
    double SliceDistance;     ///< offset of the slice along Slice
    double ExitValue;         ///< escape bound on |q|^2; set by Compute_BBox
    std::int32_t IterationLimit;
    double Precision; ///< smallest march step
    std::int32_t Algebra;
    std::int32_t Function;
    double Exponent[2];   ///< complex exponent of "pwr"
    double RadiusSquared; ///< of the bounding sphere; set by Compute_BBox
    std::shared_ptr<const FractalRules> Rules;

    Fractal();

    /// Chooses the rules for Algebra and Function and computes the bounds;
    /// returns IterationLimit. Throws "Algebra unknown in fractal." or
    /// "Illegal function: quaternion only supports sqr and cube".
    std::int32_t SetUp_Fractal();

    /// Replaces the thread's iteration stack by four arrays of n + 1 doubles
    /// (none for n <= 0).
    static void Allocate_Iteration_Stack(TraceThreadData& thread, std::int32_t n);
    /// Frees the thread's iteration stack.
    static void Free_Iteration_Stack(TraceThreadData& thread);

    /// A fractal with the same parameters and the same (shared) rules.
    ObjectBase* Copy() override;
    /// The nearest hit only, unless the fractal is a CSG member.
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Whether the point's orbit stays bounded (the bounding sphere is not
    /// consulted).
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// The normal the march stored in the hit.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// Bounding radius, escape bound and the box of the bounding sphere.
    void Compute_BBox() override;

    /// The thread's iteration stack, grown first when it is too short for
    /// this fractal's iteration limit.
    FractalStack Thread_Stack(TraceThreadData* thread) const;

    /// The fourth coordinate of a point of the slice.
    double Slice_Coordinate(const Vector3d& point) const
    {
        return (SliceDistance - point[0] * Slice[0] - point[1] * Slice[1] - point[2] * Slice[2]) / Slice[3];
    }

protected:
    Fractal(const Fractal&) = default;
    Fractal& operator=(const Fractal&) = delete;
};

/// Runs the orbit of a point of the slice through q -> map(q) + c, storing
/// every iterate in the stack. Returns 0 when the orbit stays bounded for the
/// iteration limit, else the iteration i (1 to the limit) at which
/// |q_(i-1)|^2 exceeded the escape bound. The map changes (x, y, z, w) in
/// place.
template <typename Map>
int Fractal_Orbit(const Vector3d& point, const Fractal& fractal, const FractalStack& stack, Map&& map)
{
    double x = point[0], y = point[1], z = point[2], w = fractal.Slice_Coordinate(point);
    const double* c = fractal.JuliaParameter;
    stack.x[0] = x;
    stack.y[0] = y;
    stack.z[0] = z;
    stack.w[0] = w;
    for (int i = 1; i <= fractal.IterationLimit; ++i)
    {
        if (x * x + y * y + z * z + w * w > fractal.ExitValue)
            return i;
        map(x, y, z, w);
        x += c[0];
        y += c[1];
        z += c[2];
        w += c[3];
        stack.x[i] = x;
        stack.y[i] = y;
        stack.z[i] = z;
        stack.w[i] = w;
    }
    return 0;
}

} // namespace qel

#endif
