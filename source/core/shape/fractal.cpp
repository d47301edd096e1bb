// The Julia fractal: choice of rules, bounds, the ray march with bisection,
// the inside test, transformation, copy and the per-thread iteration stack.
#include "core/shape/fractal.h"

#include <algorithm>
#include <cmath>

#include "base/exception.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/hcmplx.h"
#include "core/shape/quatern.h"
#include "core/shape/sphere.h"

namespace qel
{

namespace
{

constexpr double kMarchStart = 1.0e-7;     ///< nearest depth of the march
constexpr double kStartNudge = 2.0e-7;     ///< step off a start inside the set
constexpr double kBisectionWidth = 1.0e-7; ///< bisection stops at this width

/// Normalises a normal whose components may be far beyond the range in
/// which their squares are representable (long orbits multiply many
/// iterates): scaled by its largest component first.
void Normalize_Scaled(Vector3d& n)
{
    const double largest = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
    if (largest > 0.0 && std::isfinite(largest))
        n /= largest;
    n.NormalizeAndGetLength();
}

} // namespace

bool FractalRules::Intersect_Bound(const Ray& ray, const Fractal* fractal, double& depthIn, double& depthOut) const
{
    return Sphere::Intersect_Sphere(ray, fractal->Center, fractal->RadiusSquared, depthIn, depthOut);
}

Fractal::Fractal()
    : ObjectBase(0), Center(0.0, 0.0, 0.0), JuliaParameter{1.0, 0.0, 0.0, 0.0}, Slice{0.0, 0.0, 0.0, 1.0},
      SliceDistance(0.0), ExitValue(4.0), IterationLimit(20), Precision(0.05), Algebra(QuaternionAlgebra),
      Function(SqrFunction), Exponent{0.0, 0.0}, RadiusSquared(0.0)
{
}

std::int32_t Fractal::SetUp_Fractal()
{
    std::shared_ptr<const FractalRules> rules;
    switch (Algebra)
    {
    case QuaternionAlgebra:
        if (Function == SqrFunction)
            rules = std::make_shared<JuliaFractalRules>();
        else if (Function == CubeFunction)
            rules = std::make_shared<Z3FractalRules>();
        else
            throw QEL_EXCEPTION("qel::Fractal::SetUp_Fractal",
                                "Illegal function: quaternion only supports sqr and cube");
        break;

    case HypercomplexAlgebra:
        if (Function >= ExpFunction && Function <= PwrFunction)
            rules = std::make_shared<HypercomplexFunctionFractalRules>(ComplexFunctionTable[Function]);
        else if (Function == CubeFunction)
            rules = std::make_shared<HypercomplexZ3FractalRules>();
        else if (Function == ReciprocalFunction)
            rules = std::make_shared<HypercomplexReciprocalFractalRules>();
        else
            rules = std::make_shared<HypercomplexFractalRules>();
        break;

    default:
        throw QEL_EXCEPTION("qel::Fractal::SetUp_Fractal", "Algebra unknown in fractal.");
    }

    Rules = std::move(rules);
    Compute_BBox();
    return IterationLimit;
}

void Fractal::Allocate_Iteration_Stack(TraceThreadData& thread, std::int32_t n)
{
    Free_Iteration_Stack(thread);
    if (n <= 0)
        return;
    const std::size_t size = std::size_t(n) + 1;
    for (std::unique_ptr<double[]>& component : thread.Fractal_IStack)
        component.reset(new double[size]());
    thread.Fractal_IStackSize = size;
}

void Fractal::Free_Iteration_Stack(TraceThreadData& thread)
{
    for (std::unique_ptr<double[]>& component : thread.Fractal_IStack)
        component.reset();
    thread.Fractal_IStackSize = 0;
}

FractalStack Fractal::Thread_Stack(TraceThreadData* thread) const
{
    // Entries 0 to the iteration limit; a thread made before this fractal
    // raised the scene's maximum gets its room now, once.
    const std::size_t needed = std::size_t(std::max<std::int32_t>(IterationLimit, 1)) + 1;
    if (thread->Fractal_IStackSize < needed)
        Allocate_Iteration_Stack(*thread, std::int32_t(needed - 1));
    std::unique_ptr<double[]>* s = thread->Fractal_IStack;
    return FractalStack{s[0].get(), s[1].get(), s[2].get(), s[3].get()};
}

ObjectBase* Fractal::Copy()
{
    return new Fractal(*this);
}

bool Fractal::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatFractalTests]++;
    if (Rules == nullptr)
        return false;

    // The ray in the fractal's own frame with a unit direction; depths there
    // times k are depths along the ray as given.
    Vector3d origin = ray.Origin, direction = ray.Direction;
    double k = 1.0;
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Direction(direction, ray.Direction, ShapeTransform.get());
        const double length2 = direction.lengthSqr();
        if (length2 == 0.0)
            return false;
        if (length2 != 1.0)
        {
            k = 1.0 / std::sqrt(length2);
            direction *= k;
        }
        Inverse_Transform_Point(origin, ray.Origin, ShapeTransform.get());
    }

    double tIn, tOut;
    if (!Rules->Intersect_Bound(Ray(nullptr, origin, direction), this, tIn, tOut) || tOut < kMarchStart)
        return false;

    const FractalStack orbit = Thread_Stack(thread);
    const FractalRules& rules = *Rules;

    // Where the march starts; a start inside the set steps off it first, so
    // that the first change found is where the ray leaves the set.
    double t = std::max(tIn, kMarchStart);
    Vector3d p = origin + t * direction;
    double h;
    bool inside = rules.Iterate_With_Distance(p, this, direction, h, orbit);
    if (inside)
    {
        p += kStartNudge * direction;
        t += kStartNudge;
        if (t > tOut)
            return false;
        inside = rules.Iterate_With_Distance(p, this, direction, h, orbit);
    }
    if (tOut <= t)
        return false;

    bool found = false;
    for (;;)
    {
        h = std::max(h, Precision);
        if (t + h > tOut)
            break;
        const Vector3d next = p + h * direction;
        double nextStep;
        const bool nextInside = rules.Iterate_With_Distance(next, this, direction, nextStep, orbit);
        if (nextInside == inside)
        {
            p = next;
            t += h;
            h = nextStep;
            continue;
        }

        // The surface lies between p and next: halve the interval, keeping
        // q on the side of p, until it is narrow enough.
        Vector3d q = p;
        double tq = t, width = h;
        bool lastTest = nextInside; // the orbit held now is that of `next`
        bool beyond = false;
        while (width > kBisectionWidth)
        {
            width *= 0.5;
            const Vector3d middle = q + width * direction;
            lastTest = rules.Iterate(middle, this, orbit);
            if (lastTest == inside)
            {
                q = middle;
                tq += width;
                if (tq > tOut)
                {
                    beyond = true;
                    break;
                }
            }
        }
        if (beyond)
            break;

        // The orbit of the hit point on the inside side, for the normal.
        if (!inside)
        {
            q += width * direction;
            tq += width;
            rules.Iterate(q, this, orbit);
        }
        else if (lastTest != inside)
        {
            rules.Iterate(q, this, orbit);
        }

        Vector3d world = q;
        Vector3d normal;
        rules.Compute_Normal(normal, IterationLimit, this, orbit);
        if (ShapeTransform != nullptr)
        {
            Transform_Point(world, q, ShapeTransform.get());
            Transform_Normal(normal, normal, ShapeTransform.get());
        }
        if (ClippingObjects.empty() || Point_Inside_Clips(world, ClippingObjects, thread))
        {
            Normalize_Scaled(normal);
            stack.push(Intersection(tq * k, world, normal, this));
            found = true;
            // Alone, only the nearest hit matters; in CSG every one does.
            if (!HasType(ChildObjectType))
                break;
        }

        p = next;
        t += h;
        inside = nextInside;
        h = nextStep;
    }

    if (found)
        stats[StatFractalSucceeded]++;
    return found;
}

bool Fractal::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    if (Rules == nullptr)
        return HasFlag(InvertedFlag);
    Vector3d local = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(local, point, ShapeTransform.get());
    const bool inside = Rules->Iterate(local, this, Thread_Stack(thread));
    return HasFlag(InvertedFlag) ? !inside : inside;
}

void Fractal::Normal(Vector3d& result, Intersection* hit, TraceThreadData*) const
{
    result = hit->INormal;
}

void Fractal::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Fractal::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Fractal::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Fractal::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void Fractal::Compute_BBox()
{
    double radius;
    if (Algebra == HypercomplexAlgebra)
    {
        ExitValue = 16.0;
        radius = 4.0;
    }
    else
    {
        const double* c = JuliaParameter;
        radius = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]) + 1.0 + 1.0e-7;
        radius = std::min(radius, 2.0);
        ExitValue = radius * radius + 1.0e-7;
    }
    RadiusSquared = radius * radius;

    const float r = float(radius);
    BBox.Lower = BBoxVector3d(float(Center[0]) - r, float(Center[1]) - r, float(Center[2]) - r);
    BBox.Size = BBoxVector3d(2.0f * r);
    Transform_BBox(BBox, ShapeTransform.get());
}

} // namespace qel
