// The isosurface: the points where a user function F(x, y, z) equals a
// threshold, cut off by a container (a box or a sphere). Roots along a ray
// are found by recursive interval subdivision pruned with a bound of the
// gradient's length (max_gradient).
#ifndef QEL_CORE_SHAPE_ISOSURFACE_H
#define QEL_CORE_SHAPE_ISOSURFACE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/shape/isosurfacestate.h"
#include "core/shape/object.h"
#include "core/support/customfunction.h"

namespace qel
{

class IsoSurface;
class CoreMessenger;

/// Gradient statistics shared by an isosurface and its copies (every copy
/// adds to them; the last copy to go frees them).
struct IsoGradientStatistics
{
    std::atomic<double> max_gradient_given{0.0};
    std::atomic<double> gradient_found{0.0};
    std::atomic<double> evaluate_max{0.0};
    std::atomic<double> evaluate_count{0.0};
    std::atomic<double> evaluate_sum{0.0};
    std::atomic<double> evaluate_variation{0.0};
};

class ContainedByShape
{
public:
    virtual ~ContainedByShape() = default;
    virtual void Compute_BBox(BoundingBox& box) const = 0;
    virtual bool Intersect(const Ray& ray, const qel::Transform* transform, double& depth1, double& depth2, int& side1,
                           int& side2) const = 0;
    virtual bool Inside(const Vector3d& point) const = 0;
    virtual void Normal(const Vector3d& point, const qel::Transform* transform, int side, Vector3d& normal) const = 0;
    virtual ContainedByShape* Copy() const = 0;
};

class ContainedByBox : public ContainedByShape
{
public:
    Vector3d corner1{-1.0, -1.0, -1.0};
    Vector3d corner2{1.0, 1.0, 1.0};
    ContainedByBox() = default;
    ContainedByBox(const Vector3d& c1, const Vector3d& c2) : corner1(c1), corner2(c2) {}
    void Compute_BBox(BoundingBox& box) const override;
    bool Intersect(const Ray& ray, const qel::Transform* transform, double& depth1, double& depth2, int& side1,
                   int& side2) const override;
    bool Inside(const Vector3d& point) const override;
    void Normal(const Vector3d& point, const qel::Transform* transform, int side, Vector3d& normal) const override;
    ContainedByShape* Copy() const override;
};

class ContainedBySphere : public ContainedByShape
{
public:
    Vector3d centre{0.0, 0.0, 0.0};
    double radius = 1.0;
    ContainedBySphere() = default;
    ContainedBySphere(const Vector3d& c, double r) : centre(c), radius(r) {}
    void Compute_BBox(BoundingBox& box) const override;
    bool Intersect(const Ray& ray, const qel::Transform* transform, double& depth1, double& depth2, int& side1,
                   int& side2) const override;
    bool Inside(const Vector3d& point) const override;
    void Normal(const Vector3d& point, const qel::Transform* transform, int side, Vector3d& normal) const override;
    ContainedByShape* Copy() const override;
};

/// The thread's evaluation context in `slot` of its function-context table,
/// made by `function` on first use (the function-defined shapes keep one
/// slot each, so rendering allocates nothing after the first ray).
GenericFunctionContext* Thread_Function_Context(std::uint32_t slot, GenericScalarFunction* function,
                                                TraceThreadData* thread);

class IsoSurface : public ObjectBase
{
public:
    std::unique_ptr<GenericScalarFunction> function;
    mutable std::atomic<double> max_gradient{1.1};
    mutable std::atomic<double> found_gradient{0.0};
    double threshold = 0.0;
    double accuracy = 0.001;
    double evaluate_params[3] = {0.0, 0.0, 0.0};
    std::int32_t max_trace = 1;
    bool capped = true;
    bool evaluate = false;
    bool is_copy = false;
    std::shared_ptr<ContainedByShape> container;
    std::shared_ptr<IsoGradientStatistics> statistics;
    std::uint32_t contextSlot = 0; ///< the thread context slot of the function

    IsoSurface();
    ~IsoSurface() override;

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;
    void SendShutdownMessages(CoreMessenger& messages) override;

    /// The end-of-render gradient report (the shutdown hook's body).
    void SendGradientMessages(CoreMessenger& messages);

    double Evaluate_Along_Ray(IsoSurfaceThreadState& state, double t) const;
    bool Subdivide_Interval(IsoSurfaceThreadState& state, double ta, double fa, double tb, double fb, double drop,
                            double length, double scale, double& bound) const;
    bool Root_Search(IsoSurfaceThreadState& state, const Vector3d& P, const Vector3d& D, double& t1, double t2,
                     double& bound, bool shadow, TraceThreadData* thread) const;

protected:
    IsoSurface(const IsoSurface& source);
    IsoSurface& operator=(const IsoSurface&) = delete;
};

} // namespace qel

#endif
