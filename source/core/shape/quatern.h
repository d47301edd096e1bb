// The quaternion rules of the Julia fractal ("quaternion" with "sqr" or
// "cube"): the orbits of q -> q^2 + c and q -> q^3 + c under the Hamilton
// product, the distance estimate from the product of the orbit and the
// normal from the derivative propagated along the stored orbit.
#ifndef QEL_CORE_SHAPE_QUATERN_H
#define QEL_CORE_SHAPE_QUATERN_H

#include "core/shape/fractal.h"

namespace qel
{

/// The common part: the bounding sphere of the fractal.
class QuaternionFractalRules : public FractalRules
{
};

/// q -> q^2 + c.
class JuliaFractalRules : public QuaternionFractalRules
{
public:
    void Compute_Normal(Vector3d& result, int n, const Fractal* fractal, const FractalStack& stack) const override;
    bool Iterate_With_Distance(const Vector3d& point, const Fractal* fractal, const Vector3d& direction, double& step,
                               const FractalStack& stack) const override;
    bool Iterate(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const override;
};

/// q -> q^3 + c.
class Z3FractalRules : public QuaternionFractalRules
{
public:
    void Compute_Normal(Vector3d& result, int n, const Fractal* fractal, const FractalStack& stack) const override;
    bool Iterate_With_Distance(const Vector3d& point, const Fractal* fractal, const Vector3d& direction, double& step,
                               const FractalStack& stack) const override;
    bool Iterate(const Vector3d& point, const Fractal* fractal, const FractalStack& stack) const override;
};

} // namespace qel

#endif
