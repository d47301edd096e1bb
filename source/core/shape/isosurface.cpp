// The isosurface shape and its box and sphere containers: root search by
// interval subdivision, container caps, normals by forward differences and
// the end-of-render gradient report.
#include "core/shape/isosurface.h"

#include <algorithm>
#include <cmath>

#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/box.h"
#include "core/shape/sphere.h"
#include "core/support/coremessenger.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

// The compare-exchange reloads current when it fails, so the loop ends once value is stored or
// another thread has stored one at least as large. Relaxed order is enough because no other data
// is published through the number. A NaN is never stored, since it compares false.
void AtomicMax(std::atomic<double>& target, double value)
{
    double current = target.load(std::memory_order_relaxed);
    while (value > current && !target.compare_exchange_weak(current, value, std::memory_order_relaxed))
    {
    }
}

// A failed exchange refreshes current, so the sum is formed again from the latest total and no
// thread's contribution is lost.
void AtomicAdd(std::atomic<double>& target, double value)
{
    double current = target.load(std::memory_order_relaxed);
    while (!target.compare_exchange_weak(current, current + value, std::memory_order_relaxed))
    {
    }
}

inline double Evaluate_Function_XYZ(GenericScalarFunction* function, GenericFunctionContext* context,
                                    const Vector3d& point)
{
    return function->Evaluate(context, point);
}

/// The thread's context for the isosurface's function, made on first use.
GenericFunctionContext* ThreadContext(const IsoSurface& iso, TraceThreadData* thread)
{
    return Thread_Function_Context(iso.contextSlot, iso.function.get(), thread);
}

// Brings a container or function normal from own space to world space and gives it unit length;
// with a null transform it only normalises. A zero vector is left as it is, avoiding a division by
// zero.
void FinishNormal(Vector3d& normal, const qel::Transform* transform)
{
    if (transform != nullptr)
    {
        Vector3d n;
        Transform_Normal(n, normal, transform);
        normal = n;
    }
    const double length = normal.length();
    if (length > 0.0)
        normal /= length;
}

} // namespace

// The table belongs to the thread, so no locking is needed, and it keeps ownership of the returned
// context. Growing it moves the unique_ptrs but not the contexts, so pointers handed out earlier
// stay valid. A filled slot is returned without looking at the function argument, so a slot must
// be used by one function and its clones only.
GenericFunctionContext* Thread_Function_Context(std::uint32_t slot, GenericScalarFunction* function,
                                                TraceThreadData* thread)
{
    std::vector<std::unique_ptr<GenericFunctionContext>>& contexts = thread->functionContexts;
    if (slot >= contexts.size())
        contexts.resize(std::size_t(slot) + 1);
    std::unique_ptr<GenericFunctionContext>& context = contexts[slot];
    if (context == nullptr)
        context.reset(function->NewContext(thread));
    return context.get();
}

// ---------------------------------------------------------------- containers

void ContainedByBox::Compute_BBox(BoundingBox& box) const
{
    box.Lower = BBoxVector3d(float(corner1[0]), float(corner1[1]), float(corner1[2]));
    const Vector3d size = corner2 - corner1;
    box.Size = BBoxVector3d(float(size[0]), float(size[1]), float(size[2]));
}

bool ContainedByBox::Intersect(const Ray& ray, const qel::Transform* transform, double& depth1, double& depth2,
                               int& side1, int& side2) const
{
    return Box::Intersect_Box(ray, transform, corner1, corner2, depth1, depth2, side1, side2);
}

bool ContainedByBox::Inside(const Vector3d& p) const
{
    return p[0] >= corner1[0] && p[0] <= corner2[0] && p[1] >= corner1[1] && p[1] <= corner2[1] && p[2] >= corner1[2] &&
           p[2] <= corner2[2];
}

void ContainedByBox::Normal(const Vector3d&, const qel::Transform* transform, int side, Vector3d& normal) const
{
    // The codes pair up by axis, low face then high face, and must agree with the side numbers
    // that Box::Intersect_Box reports. A different code leaves the caller's normal untouched.
    switch (side)
    {
    case 1:
        normal = Vector3d(-1.0, 0.0, 0.0);
        break;
    case 2:
        normal = Vector3d(1.0, 0.0, 0.0);
        break;
    case 3:
        normal = Vector3d(0.0, -1.0, 0.0);
        break;
    case 4:
        normal = Vector3d(0.0, 1.0, 0.0);
        break;
    case 5:
        normal = Vector3d(0.0, 0.0, -1.0);
        break;
    case 6:
        normal = Vector3d(0.0, 0.0, 1.0);
        break;
    default:
        return;
    }
    if (transform != nullptr)
        FinishNormal(normal, transform);
}

ContainedByShape* ContainedByBox::Copy() const
{
    return new ContainedByBox(corner1, corner2);
}

void ContainedBySphere::Compute_BBox(BoundingBox& box) const
{
    box.Lower = BBoxVector3d(float(centre[0] - radius), float(centre[1] - radius), float(centre[2] - radius));
    box.Size = BBoxVector3d(float(2.0 * radius), float(2.0 * radius), float(2.0 * radius));
}

// The sphere is tested in own space with a unit direction, so the depths found there must be
// divided by the transformed direction's length to become world depths. With a shape scaled by 2,
// a unit world direction has local length 0.5, and a local depth of 3 becomes 3 / 0.5 = 6. The
// side arguments are not written, so callers must initialise them.
bool ContainedBySphere::Intersect(const Ray& ray, const qel::Transform* transform, double& depth1, double& depth2, int&,
                                  int&) const
{
    if (transform == nullptr)
        return Sphere::Intersect_Sphere(ray, centre, radius * radius, depth1, depth2);
    Ray local(ray);
    Inverse_Transform_Point(local.Origin, ray.Origin, transform);
    Inverse_Transform_Direction(local.Direction, ray.Direction, transform);
    const double length = local.Direction.length();
    local.Direction /= length;
    if (!Sphere::Intersect_Sphere(local, centre, radius * radius, depth1, depth2))
        return false;
    depth1 /= length;
    depth2 /= length;
    return true;
}

bool ContainedBySphere::Inside(const Vector3d& p) const
{
    return (p - centre).lengthSqr() <= radius * radius;
}

void ContainedBySphere::Normal(const Vector3d& point, const qel::Transform* transform, int, Vector3d& normal) const
{
    Vector3d local = point;
    if (transform != nullptr)
        Inverse_Transform_Point(local, point, transform);
    // For a point on the surface, dividing by the radius already gives a unit vector, so
    // normalising is needed only after a transform.
    normal = (local - centre) / radius;
    if (transform != nullptr)
        FinishNormal(normal, transform);
}

ContainedByShape* ContainedBySphere::Copy() const
{
    return new ContainedBySphere(centre, radius);
}

// ---------------------------------------------------------------- the shape

IsoSurface::IsoSurface()
    : ObjectBase(0), container(std::make_shared<ContainedByBox>()),
      statistics(std::make_shared<IsoGradientStatistics>())
{
    // Matches the default container, a box from -1 to 1 on each axis; the box is stored as a lower
    // corner and a size.
    BBox.Lower = BBoxVector3d(-1.0f, -1.0f, -1.0f);
    BBox.Size = BBoxVector3d(2.0f, 2.0f, 2.0f);
    ShapeTransform = MakeTransform();
}

IsoSurface::~IsoSurface() = default;

// The function and container are duplicated, while the statistics and the context slot are shared.
// The two gradient atomics cannot be copied directly, so their current values are loaded; from
// then on each copy tracks its own until SendGradientMessages merges them. Setting is_copy keeps
// the copy from printing a report.
IsoSurface::IsoSurface(const IsoSurface& source)
    : ObjectBase(source), function(source.function != nullptr ? source.function->Clone() : nullptr),
      max_gradient(source.max_gradient.load()), found_gradient(source.found_gradient.load()),
      threshold(source.threshold), accuracy(source.accuracy), max_trace(source.max_trace), capped(source.capped),
      evaluate(source.evaluate), is_copy(true), container(source.container->Copy()), statistics(source.statistics),
      contextSlot(source.contextSlot)
{
    std::copy(source.evaluate_params, source.evaluate_params + 3, evaluate_params);
}

ObjectBase* IsoSurface::Copy()
{
    return new IsoSurface(*this);
}

void IsoSurface::SendShutdownMessages(CoreMessenger& messages)
{
    SendGradientMessages(messages);
}

// The vector is ignored here and in the next two methods; the matrix alone is applied.
void IsoSurface::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}
void IsoSurface::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}
void IsoSurface::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

// The bounding box is rebuilt from the container through the full composed transform instead of
// transforming the previous box, so repeated rotations do not inflate it.
void IsoSurface::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void IsoSurface::Compute_BBox()
{
    container->Compute_BBox(BBox);
    if (ShapeTransform != nullptr)
        Transform_BBox(BBox, ShapeTransform.get());
}

// The sign makes each search look for a value falling below zero: 1 when approaching from outside,
// -1 when travelling inside. Root_Search must have put the ray in state first, because origin and
// direction hold cached end points at other times.
double IsoSurface::Evaluate_Along_Ray(IsoSurfaceThreadState& state, double t) const
{
    const Vector3d point = state.origin + t * state.direction;
    return (Evaluate_Function_XYZ(function.get(), state.context, point) - threshold) * state.sign;
}

// Finds the first root in ta..tb, leaving its depth in root_depth. Here drop is the most the
// function can change over the interval under the gradient bound, and scale turns a difference of
// end values into a slope per unit of own-space length. Length is measured in ray parameter, as is
// accuracy.
bool IsoSurface::Subdivide_Interval(IsoSurfaceThreadState& state, double ta, double fa, double tb, double fb,
                                    double drop, double length, double scale, double& bound) const
{
    // Recursion depth is bounded by log2(interval / accuracy).
    const double g = std::fabs(fb - fa) * scale;
    AtomicMax(found_gradient, g);
    if (evaluate)
    {
        // A slope too close to the bound raises it with some headroom. With evaluate_params[1] =
        // 1.2, a slope of 10 and a bound of 11, m is 12, so the bound becomes 14.4 and drop is
        // recomputed to match.
        const double m = evaluate_params[1] * g;
        if (m > bound)
        {
            bound = m * evaluate_params[1];
            drop = bound * state.direction_length * length;
        }
    }
    // The interval is now as short as the accuracy asks. A negative far end means the crossing
    // lies within it, and that far end is reported as the root.
    if (length < accuracy)
    {
        if (fb < 0.0)
        {
            state.root_depth = tb;
            return true;
        }
        return false;
    }
    // The lowest value reachable between the ends is (fa + fb - drop) / 2. With both ends at 1 and
    // a drop of 1.5 it is 0.25, so the interval is discarded; with both ends at 0.5 it is -0.25,
    // so it is split.
    if (fa + fb - drop < 0.0)
    {
        length *= 0.5;
        drop *= 0.5;
        scale *= 2.0;
        const double tm = ta + length;
        const double fm = Evaluate_Along_Ray(state, tm);
        state.min_value = std::min(state.min_value, fm);
        // The near half goes first, so the root returned is the one closest to ta.
        if (Subdivide_Interval(state, ta, fa, tm, fm, drop, length, scale, bound))
            return true;
        return Subdivide_Interval(state, tm, fm, tb, fb, drop, length, scale, bound);
    }
    return false;
}

// Searches t1..t2 for one root. On success t1 becomes its depth; on a miss t1 is unchanged, and
// bound may have been altered in either case when evaluate is on.
bool IsoSurface::Root_Search(IsoSurfaceThreadState& state, const Vector3d& P, const Vector3d& D, double& t1, double t2,
                             double& bound, bool shadow, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatIsosurfaceRoots]++;
    state.direction_length = D.length();
    // While the cache is valid, origin and direction hold the end points of the last missed
    // interval, not a ray. If the new end points lie within distance d of them, values are taken
    // to drop by at most d * bound: a minimum of 0.5, a bound of 2 and d = 0.1 leave 0.3, so the
    // search is skipped. The owner check is needed because isosurfaces rendered by one thread
    // share this state.
    if (state.cache_valid && state.cache_owner == this)
    {
        stats[StatIsosurfaceCacheTests]++;
        const double d1 = (P + t1 * D - state.origin).length();
        const double d2 = (P + t2 * D - state.direction).length();
        if (state.min_value - std::max(d1, d2) * bound > 0.0)
        {
            stats[StatIsosurfaceCacheSucceeded]++;
            return false;
        }
    }
    // Overwrites the cached end points, so this must follow the cache test, and the cache is
    // invalid until another miss is recorded.
    state.origin = P;
    state.direction = D;
    state.cache_valid = false;

    double fa = Evaluate_Along_Ray(state, t1);
    state.min_value = fa;
    // An uncapped surface can be entered on its negative side. Flipping the sign makes the search
    // look for the way out.
    if (!capped && fa < 0.0)
    {
        state.sign = -state.sign;
        fa = -fa;
    }
    const double fb = Evaluate_Along_Ray(state, t2);
    state.min_value = std::min(state.min_value, fb);

    const double old = bound;
    // Lets an adaptive bound shrink before the search; Subdivide_Interval raises it again if
    // steeper slopes turn up. With parameters 5 and 0.7 in places 0 and 2, a bound of 10 starts at
    // 7, while one of 5 or less is kept.
    if (evaluate && bound > evaluate_params[0])
        bound *= evaluate_params[2];

    const double length = t2 - t1;
    if (Subdivide_Interval(state, t1, fa, t2, fb, state.direction_length * bound * length, length,
                           1.0 / (state.direction_length * length), bound))
    {
        if (evaluate)
        {
            AtomicMax(statistics->evaluate_variation, std::fabs(bound - old));
            AtomicAdd(statistics->evaluate_count, 1.0);
            AtomicAdd(statistics->evaluate_sum, bound);
            AtomicMax(statistics->evaluate_max, bound);
        }
        t1 = state.root_depth;
        return true;
    }
    // Shadow rays may use the cache but do not fill it.
    if (!shadow)
    {
        state.cache_valid = true;
        state.origin = P + t1 * D;
        state.direction = P + t2 * D;
        state.cache_owner = this;
    }
    return false;
}

bool IsoSurface::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatIsosurfaceContainerTests]++;
    int side1 = 0, side2 = 0;
    double bound = max_gradient.load(std::memory_order_relaxed);
    double t1 = 0.0, t2 = 0.0;
    if (!container->Intersect(ray, ShapeTransform.get(), t1, t2, side1, side2))
        return false;
    stats[StatIsosurfaceContainerSucceeded]++;
    // A negative entry depth means the ray starts inside the container, so the search begins at
    // its origin.
    if (t1 < 0.0)
        t1 = 0.0;

    Vector3d P = ray.Origin, D = ray.Direction;
    // D is deliberately not normalised: the same t then gives the matching point in own and world
    // space, and roots need no conversion to world depths.
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Point(P, ray.Origin, ShapeTransform.get());
        Inverse_Transform_Direction(D, ray.Direction, ShapeTransform.get());
    }
    IsoSurfaceThreadState& state = thread->isosurfaceState;
    state.context = ThreadContext(*this, thread);
    state.sign = 1;
    const std::size_t stackStart = stack.size();
    // Counts against max_trace. An entry cap uses up one, so with max_trace 1 a ray that hits the
    // cap searches for no further root.
    std::int32_t first = 0;

    auto push = [&](double depth, std::int32_t index1, std::int32_t index2)
    {
        const Vector3d point = ray.Evaluate(depth);
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            return false;
        Intersection hit(depth, point, this);
        hit.Index1 = index1;
        hit.Index2 = index2;
        stack.push(hit);
        return true;
    };
    auto value = [&](double t) { return Evaluate_Function_XYZ(function.get(), state.context, P + t * D) - threshold; };

    if (capped)
    {
        // Caps are hit where the container's surface lies in the negative region. After an entry
        // cap the ray is inside the solid, so the sign flips to search for the exit.
        const double v = value(t1);
        if (t1 > accuracy)
        {
            if (v < 0.0 && push(t1, 1, side1))
            {
                first = 1;
                state.sign = -state.sign;
            }
        }
        else
        {
            // The ray starts at or near the surface, or inside. Starting a little further on
            // avoids finding the surface it just left: with accuracy 0.001 and a bound of 1.1, a
            // value under 0.0044 moves the start to 0.005.
            if (v < 4.0 * accuracy * bound)
            {
                t1 = 5.0 * accuracy;
                if (value(t1) < 0.0)
                    state.sign = -1;
            }
            if (value(t2) < 0.0)
                push(t2, 1, side2);
        }
    }

    t2 = std::min(t2, 2.0e10);
    t1 = std::min(t1, t2);
    // Nothing is left to search, so caps pushed by this call are removed, while hits pushed
    // earlier by others stay on the stack.
    if (t2 - t1 < accuracy)
    {
        while (stack.size() > stackStart)
            stack.pop();
        return false;
    }

    stats[StatIsosurfaceTests]++;
    // In effect this serves uncapped surfaces, as the capped branch has already dealt with starts
    // this close. A clearly negative value is left to Root_Search, which flips the sign itself.
    if (t1 < accuracy && state.sign == 1)
    {
        if (std::fabs(value(t1)) < 4.0 * accuracy * bound)
        {
            t1 = 5.0 * accuracy;
            if (value(t1) < 0.0)
                state.sign = -1;
        }
    }

    const bool shadow = ray.IsShadowTestRay();
    while (first < max_trace)
    {
        if (!Root_Search(state, P, D, t1, t2, bound, shadow, thread))
            break;
        // The result of push is ignored, so a root removed by clipping still counts as a crossing:
        // it flips the sign and uses up one of max_trace.
        push(t1, 0, 0);
        // Steps off the root just found so that the next search does not return it again.
        t1 += 5.0 * accuracy;
        if (t2 - t1 < accuracy)
            break;
        state.sign = -state.sign;
        ++first;
    }

    const bool found = stack.size() > stackStart;
    if (found)
        stats[StatIsosurfaceSucceeded]++;
    // Hands the raised bound on to later rays; AtomicMax means a shrunken one never lowers the
    // stored value.
    if (evaluate)
        AtomicMax(max_gradient, bound);
    return found;
}

void IsoSurface::Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const
{
    // A nonzero Index1 marks a cap hit, whose normal comes from the container, with Index2 as the
    // side.
    if (hit->Index1 != 0)
    {
        container->Normal(hit->IPoint, ShapeTransform.get(), hit->Index2, result);
        return;
    }
    Vector3d Q = hit->IPoint;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(Q, hit->IPoint, ShapeTransform.get());
    GenericFunctionContext* context = ThreadContext(*this, thread);
    const double f0 = Evaluate_Function_XYZ(function.get(), context, Q);
    const double a = accuracy;
    // Forward differences with the accuracy as step. Dividing by the step is unnecessary because
    // only the direction matters.
    result = Vector3d(Evaluate_Function_XYZ(function.get(), context, Q + Vector3d(a, 0.0, 0.0)) - f0,
                      Evaluate_Function_XYZ(function.get(), context, Q + Vector3d(0.0, a, 0.0)) - f0,
                      Evaluate_Function_XYZ(function.get(), context, Q + Vector3d(0.0, 0.0, a)) - f0);
    // Where all three differences vanish there is no direction to normalise, so the x axis stands
    // in.
    if (result[0] == 0.0 && result[1] == 0.0 && result[2] == 0.0)
        result = Vector3d(1.0, 0.0, 0.0);
    result /= result.length();
    if (ShapeTransform != nullptr)
        FinishNormal(result, ShapeTransform.get());
}

// The container is tested first, which spares a function evaluation for points outside it. A value
// equal to the threshold counts as inside, and InvertedFlag reverses every outcome.
bool IsoSurface::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    Vector3d Q = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(Q, point, ShapeTransform.get());
    const bool inverted = (Flags & InvertedFlag) != 0;
    if (!container->Inside(Q))
        return inverted;
    if (Evaluate_Function_XYZ(function.get(), ThreadContext(*this, thread), Q) - threshold > 0.0)
        return inverted;
    return !inverted;
}

// Each copy merges its own figures into the shared statistics, but only the original prints. The
// report therefore covers the copies whose call came before the original's.
void IsoSurface::SendGradientMessages(CoreMessenger& messages)
{
    AtomicMax(statistics->gradient_found, found_gradient.load());
    AtomicMax(statistics->max_gradient_given, max_gradient.load());
    if (is_copy || function == nullptr)
        return;
    const FunctionSourceInfo* source = function->GetSourceInfo();
    if (source == nullptr)
        return;
    const auto file = source->filename;
    const std::int64_t line = std::int64_t(source->fileLine);
    const std::int64_t position = std::int64_t(source->fileOffset);
    if (evaluate)
    {
        const double emax = statistics->evaluate_max.load();
        const double evar = statistics->evaluate_variation.load();
        // Reports when the starting parameters exceed what was measured. With a maximum of 10 and
        // a variation of 2, that means evaluate_params[0] above 10 or evaluate_params[1] above 10
        // / 8 = 1.25.
        if (evaluate_params[0] > emax || evaluate_params[1] > emax / std::max(1e-10, emax - evar))
        {
            // Keeps the average defined when no root was recorded.
            const double count = std::max(statistics->evaluate_count.load(), 1.0);
            statistics->evaluate_count = count;
            messages.SendByKind(CoreMessenger::Info, file, line, 0, position,
                                "Evaluate found a maximum gradient of %0.3f and an average\n"
                                "gradient of %0.3f. The maximum gradient variation was %0.3f.\n",
                                double(float(emax)), double(float(statistics->evaluate_sum.load() / count)),
                                double(float(evar)));
        }
        return;
    }
    const double g = statistics->gradient_found.load();
    const double m = statistics->max_gradient_given.load();
    // Written as a negation so that NaN also ends here, along with a gradient that was never
    // measured.
    if (!(g > 1e-10 && m > 1e-10))
        return;
    const double r = std::fabs(m / g);
    const double d = m - g;
    // Both ratio and difference matter, with tighter limits when the given value is below 10.
    // Given 4 and found 5, r = 0.8 and d = -1 warn of holes; given 5 and found 3, r = 1.67 and d =
    // 2 suggest a lower setting for speed.
    if ((r <= 0.9 && d <= -0.5) || ((r <= 0.95 || d <= -0.1) && m < 10.0))
        messages.SendByKind(CoreMessenger::Warning, file, line, 0, position,
                            "The maximum gradient found was %0.3f, but max_gradient of the\n"
                            "isosurface was set to %0.3f. The isosurface may contain holes!\n"
                            "Adjust max_gradient to get a proper rendering of the isosurface.",
                            double(float(g)), double(float(m)));
    else if (d >= 10.0 || (r >= 1.1 && d >= 0.5))
        messages.SendByKind(CoreMessenger::Warning, file, line, 0, position,
                            "The maximum gradient found was %0.3f, but max_gradient of\n"
                            "the isosurface was set to %0.3f. Adjust max_gradient to\n"
                            "get a faster rendering of the isosurface.",
                            double(float(g)), double(float(m)));
}

} // namespace qel
