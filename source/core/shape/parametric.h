// The parametric surface: the points (x(u, v), y(u, v), z(u, v)) of three
// user functions over a rectangle of (u, v), cut off by a box or sphere
// container. It has no inside. Rays are met by a depth-first subdivision of
// the (u, v) rectangle pruned with bounds of the functions derived from the
// corner values and max_gradient; the bounds of the top levels of the
// subdivision may be computed once at parse time and are shared by copies.
//
//     parametric { x(u,v), y(u,v), z(u,v)  <u1, v1>, <u2, v2>
//                  [precompute depth [x] [y] [z]]      (depth default 1)
//                  [accuracy float]                    (default 0.001)
//                  [max_gradient float]                (default 1.0)
//                  [contained_by { box {...} | sphere {...} }]  (box -1..1) }
#ifndef QEL_CORE_SHAPE_PARAMETRIC_H
#define QEL_CORE_SHAPE_PARAMETRIC_H

#include <cstdint>
#include <memory>

#include "core/shape/isosurface.h"
#include "core/shape/object.h"
#include "core/support/customfunction.h"

namespace qel
{

/// Bounds of the functions over the top levels of the (u, v) subdivision,
/// shared by a surface and its copies; the last copy to go frees them.
/// Node 1 is the whole rectangle; node n has the children 2n and 2n + 1,
/// the lower and upper halves of n split across its longer side (v when it
/// is strictly longer than u). Index 0 of the arrays is unused.
struct ParametricPrecomputation
{
    std::int32_t depth = 0;                ///< 1..20
    std::uint8_t flags = 0;                ///< bit 1 x, 2 y, 4 z
    std::unique_ptr<double[]> low[3];  ///< 2^depth values each, for the functions in `flags`
    std::unique_ptr<double[]> high[3]; ///< likewise
};

class Parametric : public NonsolidObject
{
public:
    /// Precomputation depths the parser may ask for.
    static constexpr std::int32_t kMinPrecomputeDepth = 1;
    static constexpr std::int32_t kMaxPrecomputeDepth = 20;
    /// Rectangles the subdivision keeps pending at once.
    static constexpr int kPendingRoom = 32;

    std::unique_ptr<GenericScalarFunction> functions[3]; ///< x, y, z of (u, v)
    double u_min = 0.0, u_max = 0.0;
    double v_min = 0.0, v_max = 0.0;
    /// Smallest rectangle or distance interval still divided; also the step
    /// of the normal's differences and the offset of every corner value.
    double accuracy = 0.001;
    double max_gradient = 1.0;
    std::shared_ptr<ContainedByShape> container;
    /// Shared by copies. Not const: Precompute_Parametric_Values fills a new
    /// record after making it this surface's own.
    std::shared_ptr<ParametricPrecomputation> precomputed;
    std::int32_t precompute_leaf_start = 0;          ///< 2^(depth - 1)
    std::uint32_t contextSlot = 0;                   ///< the thread context slot of the functions

    Parametric();
    ~Parametric() override;

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

    /// Computes the bounds of the functions named in `flags` (bit 1 x, 2 y,
    /// 4 z) over the top `depth` levels of the subdivision, evaluating in
    /// `context`. Throws for a depth outside 1..20 and when memory runs out.
    void Precompute_Parametric_Values(unsigned flags, std::int32_t depth, GenericFunctionContext* context);

    /// Bounds [low, high] of `function` over the rectangle (ua, va)..(ub, vb)
    /// from its corner values less `offset` and the gradient bound.
    static void Evaluate_Interval(GenericScalarFunction* function, GenericFunctionContext* context, double offset,
                                  const Vector2d& lower, const Vector2d& upper, double gradient, double& low,
                                  double& high);

protected:
    Parametric(const Parametric& source);
    Parametric& operator=(const Parametric&) = delete;

private:
    void Precompute_Node(std::int32_t node, const Vector2d& lower, const Vector2d& upper,
                         GenericFunctionContext* context);
};

/// F(u, v): the function's argument protocol with u and v.
inline double Evaluate_Function_UV(GenericScalarFunction* function, GenericFunctionContext* context, const Vector2d& uv)
{
    return function->Evaluate(context, uv);
}

} // namespace qel

#endif
