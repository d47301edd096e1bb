// Helpers for the shape, CSG and hierarchy tests: rays with unit
// directions, collecting every hit of an object, and a scripted test shape
// that pushes given depths, answers Inside from a box, and counts its
// instances and transformations (so that leaks, double frees and repeated
// transformations show).
#ifndef QEL_TESTS_CORE_SHAPE_SHAPE_TEST_UTIL_H
#define QEL_TESTS_CORE_SHAPE_SHAPE_TEST_UTIL_H

#include <vector>

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

namespace shapetest
{

using qel::Vector3d;

/// A ray from `origin` along the normalised `direction`.
inline qel::Ray MakeRay(const Vector3d& origin, const Vector3d& direction, int kind = qel::Ray::OtherRay)
{
    return qel::Ray(nullptr, origin, direction.Normalized(), kind);
}

/// Every hit the object pushes for the ray, in push order.
inline std::vector<qel::Intersection> AllHits(const qel::ObjectBase& object, const qel::Ray& ray,
                                              qel::TraceThreadData& thread, bool* result = nullptr)
{
    qel::IntersectionStack stack;
    const bool found = object.All_Intersections(ray, stack, &thread);
    if (result != nullptr)
        *result = found;
    std::vector<qel::Intersection> hits;
    for (std::size_t i = 0; i < stack.size(); ++i)
        hits.push_back(stack[i]);
    return hits;
}

/// A shape that pushes hits at fixed depths (no depth window), is inside
/// an axis-aligned box, and counts itself and its transformations.
class ScriptedShape : public qel::ObjectBase
{
public:
    static int live;

    std::vector<double> depths;
    Vector3d insideLower{-1.0, -1.0, -1.0}, insideUpper{1.0, 1.0, 1.0};
    int transformations = 0;

    explicit ScriptedShape(std::vector<double> d = {}) : ObjectBase(0), depths(std::move(d)) { ++live; }
    ScriptedShape(const ScriptedShape& other)
        : ObjectBase(other), depths(other.depths), insideLower(other.insideLower), insideUpper(other.insideUpper),
          transformations(0)
    {
        ++live;
    }
    ~ScriptedShape() override { --live; }

    qel::ObjectBase* Copy() override { return new ScriptedShape(*this); }
    bool All_Intersections(const qel::Ray& ray, qel::IntersectionStack& stack, qel::TraceThreadData*) const override
    {
        for (double t : depths)
            stack.push(qel::Intersection(t, ray.Evaluate(t), this));
        return !depths.empty();
    }
    bool Inside(const Vector3d& p, qel::TraceThreadData*) const override
    {
        bool in = true;
        for (int a = 0; a < 3; ++a)
            in = in && p[a] >= insideLower[a] && p[a] <= insideUpper[a];
        return HasFlag(qel::InvertedFlag) ? !in : in;
    }
    void Normal(Vector3d& result, qel::Intersection*, qel::TraceThreadData*) const override
    {
        result = Vector3d(0.0, 0.0, 1.0);
    }
    void Translate(const Vector3d&, const qel::Transform*) override { ++transformations; }
    void Rotate(const Vector3d&, const qel::Transform*) override { ++transformations; }
    void Scale(const Vector3d&, const qel::Transform*) override { ++transformations; }
    void Transform(const qel::Transform*) override { ++transformations; }
    void Compute_BBox() override {}
};

inline int ScriptedShape::live = 0;

} // namespace shapetest

#endif
