// The parametric surface: interval bounds of the functions over (u, v)
// rectangles, the depth-first subdivision that finds the nearest hit, the
// parse-time precomputation of the top levels' bounds, and normals from
// forward differences in u and v.
#include "core/shape/parametric.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/exception.h"
#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

/// Node numbers of the subdivision stop growing here (only the precomputed
/// levels, all far below, need exact numbers).
constexpr std::int32_t kMaxNodeNumber = 10000000;

/// Directions closer than this to zero on an axis count as parallel to it.
constexpr double kParallel = 1.0e-10;

/// Depth of "no hit yet".
constexpr double kNoHit = 1.0e17;

inline std::int32_t Child(std::int32_t node)
{
    return node < kMaxNodeNumber / 2 ? 2 * node : kMaxNodeNumber;
}

inline std::int32_t UpperChild(std::int32_t node)
{
    return node < kMaxNodeNumber / 2 ? 2 * node + 1 : kMaxNodeNumber;
}

/// How far the function may exceed the larger end value (or fall below the
/// smaller) along an edge of length `length` between the values p and q.
inline double Edge_Excess(double p, double q, double length, double gradient)
{
    return std::max(0.0, (length - std::fabs(p - q) / gradient) * gradient * 0.5);
}

} // namespace

Parametric::Parametric() : NonsolidObject(PatchObjectType), container(std::make_shared<ContainedByBox>())
{
    BBox.Lower = BBoxVector3d(-1.0f, -1.0f, -1.0f);
    BBox.Size = BBoxVector3d(2.0f, 2.0f, 2.0f);
    ShapeTransform = MakeTransform();
}

Parametric::Parametric(const Parametric& source)
    : NonsolidObject(source), u_min(source.u_min), u_max(source.u_max), v_min(source.v_min), v_max(source.v_max),
      accuracy(source.accuracy), max_gradient(source.max_gradient), container(source.container->Copy()),
      precomputed(source.precomputed), precompute_leaf_start(source.precompute_leaf_start),
      contextSlot(source.contextSlot)
{
    for (int i = 0; i < 3; ++i)
        functions[i].reset(source.functions[i] != nullptr ? source.functions[i]->Clone() : nullptr);
}

Parametric::~Parametric() = default;

ObjectBase* Parametric::Copy()
{
    return new Parametric(*this);
}

void Parametric::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Parametric::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Parametric::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Parametric::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Compose_Transforms(ShapeTransform.get(), transform);
    Compute_BBox();
}

void Parametric::Compute_BBox()
{
    container->Compute_BBox(BBox);
    if (ShapeTransform != nullptr)
        Transform_BBox(BBox, ShapeTransform.get());
}

bool Parametric::Inside(const Vector3d&, TraceThreadData*) const
{
    return false;
}

void Parametric::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    result = hit->Iuv;
}

void Parametric::Evaluate_Interval(GenericScalarFunction* function, GenericFunctionContext* context, double offset,
                                   const Vector2d& lower, const Vector2d& upper, double gradient, double& low,
                                   double& high)
{
    const double a = Evaluate_Function_UV(function, context, Vector2d(lower[0], lower[1])) - offset;
    const double b = Evaluate_Function_UV(function, context, Vector2d(lower[0], upper[1])) - offset;
    const double c = Evaluate_Function_UV(function, context, Vector2d(upper[0], lower[1])) - offset;
    const double d = Evaluate_Function_UV(function, context, Vector2d(upper[0], upper[1])) - offset;

    // Along v on both u edges, then across u between the two edges' bounds.
    const double lengthV = upper[1] - lower[1];
    const double ea = Edge_Excess(a, b, lengthV, gradient);
    const double highA = std::max(a, b) + ea;
    const double lowA = std::min(a, b) - ea;
    const double eb = Edge_Excess(c, d, lengthV, gradient);
    const double highB = std::max(c, d) + eb;
    const double lowB = std::min(c, d) - eb;

    const double lengthU = upper[0] - lower[0];
    high = std::max(highA, highB) + Edge_Excess(highA, highB, lengthU, gradient);
    low = std::min(lowA, lowB) - Edge_Excess(lowA, lowB, lengthU, gradient);
}

void Parametric::Precompute_Parametric_Values(unsigned flags, std::int32_t depth, GenericFunctionContext* context)
{
    if (depth < kMinPrecomputeDepth || depth > kMaxPrecomputeDepth)
        throw QEL_EXCEPTION("qel::Parametric::Precompute_Parametric_Values", "Precompute: invalid depth");

    const std::size_t count = std::size_t(1) << depth;
    std::shared_ptr<ParametricPrecomputation> record(new (std::nothrow) ParametricPrecomputation);
    if (record == nullptr)
        throw QEL_EXCEPTION("qel::Parametric::Precompute_Parametric_Values",
                            "Cannot allocate memory for parametric precomputation data.");
    record->depth = depth;
    record->flags = std::uint8_t(flags & 7u);
    for (int i = 0; i < 3; ++i)
    {
        if ((record->flags & (1u << i)) == 0)
            continue;
        record->low[i].reset(new (std::nothrow) double[count]);
        record->high[i].reset(new (std::nothrow) double[count]);
        if (record->low[i] == nullptr || record->high[i] == nullptr)
        {
            throw QEL_EXCEPTION("qel::Parametric::Precompute_Parametric_Values",
                                "Cannot allocate memory for parametric precomputation data.");
        }
        record->low[i][0] = record->high[i][0] = 0.0;
    }

    // A repeated precomputation replaces this surface's record (copies keep
    // the one they share).
    precomputed = std::move(record);
    precompute_leaf_start = std::int32_t(1) << (depth - 1);
    Precompute_Node(1, Vector2d(u_min, v_min), Vector2d(u_max, v_max), context);
}

void Parametric::Precompute_Node(std::int32_t node, const Vector2d& lower, const Vector2d& upper,
                                 GenericFunctionContext* context)
{
    // Recursion depth is the precomputation depth, at most 20.
    ParametricPrecomputation& record = *precomputed;
    if (node >= precompute_leaf_start)
    {
        for (int i = 0; i < 3; ++i)
            if ((record.flags & (1u << i)) != 0)
                Evaluate_Interval(functions[i].get(), context, accuracy, lower, upper, max_gradient, record.low[i][node],
                                  record.high[i][node]);
        return;
    }

    Vector2d lowerHalfUpper = upper, upperHalfLower = lower;
    if (upper[1] - lower[1] > upper[0] - lower[0])
    {
        const double middle = (lower[1] + upper[1]) * 0.5;
        lowerHalfUpper[1] = middle;
        upperHalfLower[1] = middle;
    }
    else
    {
        const double middle = (lower[0] + upper[0]) * 0.5;
        lowerHalfUpper[0] = middle;
        upperHalfLower[0] = middle;
    }
    Precompute_Node(2 * node, lower, lowerHalfUpper, context);
    Precompute_Node(2 * node + 1, upperHalfLower, upper, context);
    for (int i = 0; i < 3; ++i)
    {
        if ((record.flags & (1u << i)) == 0)
            continue;
        record.high[i][node] = std::max(record.high[i][2 * node], record.high[i][2 * node + 1]);
        record.low[i][node] = std::min(record.low[i][2 * node], record.low[i][2 * node + 1]);
    }
}

bool Parametric::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    stats[StatParametricBoundTests]++;
    double t1 = 0.0, t2 = 0.0;
    int side1 = 0, side2 = 0;
    if (!container->Intersect(ray, ShapeTransform.get(), t1, t2, side1, side2))
        return false;
    stats[StatParametricBoundSucceeded]++;
    stats[StatParametricTests]++;

    // Into the surface's own frame; the direction keeps its length so that
    // depths stay depths along the given ray.
    Vector3d P = ray.Origin, D = ray.Direction;
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Point(P, ray.Origin, ShapeTransform.get());
        Inverse_Transform_Direction(D, ray.Direction, ShapeTransform.get());
    }

    // A ray that starts inside the container (a sphere container reports
    // the entry behind the origin) searches from the origin on, never
    // behind it.
    if (t1 == t2 || t1 < 0.0)
        t1 = 0.0;
    t1 += 4.0 * accuracy;
    if (t1 > t2)
        return false;

    GenericFunctionContext* context = Thread_Function_Context(contextSlot, functions[0].get(), thread);
    const ParametricPrecomputation* pre = precomputed.get();
    const std::int32_t precomputedNodes = pre != nullptr ? std::int32_t(1) << pre->depth : 0;

    struct Pending
    {
        Vector2d lower, upper;
        std::int32_t node;
    };
    Pending pending[kPendingRoom];
    int count = 1;
    pending[0] = Pending{Vector2d(u_min, v_min), Vector2d(u_max, v_max), 1};

    double best = kNoHit;
    Vector2d bestUV(0.0, 0.0);

    while (count > 0)
    {
        Pending& R = pending[count - 1];
        const double du = R.upper[0] - R.lower[0];
        const double dv = R.upper[1] - R.lower[1];

        // Intersect the ray's distance intervals of the three axes.
        double intervalLow[3], intervalHigh[3];
        int intervals = 0;
        double candidate = kNoHit;
        double widest = 0.0;
        bool keep = true;
        for (int i = 0; i < 3 && keep; ++i)
        {
            double lo, hi;
            if (R.node < precomputedNodes && (pre->flags & (1u << i)) != 0)
            {
                lo = pre->low[i][R.node];
                hi = pre->high[i][R.node];
            }
            else
                Evaluate_Interval(functions[i].get(), context, accuracy, R.lower, R.upper, max_gradient, lo, hi);

            if (std::fabs(D[i]) < kParallel)
            {
                keep = lo <= P[i] && P[i] <= hi;
                continue;
            }
            double sLow = (lo - P[i]) / D[i];
            double sHigh = (hi - P[i]) / D[i];
            if (sLow > sHigh)
                std::swap(sLow, sHigh);
            if (sLow > t2 || t1 > sHigh || sLow > best)
            {
                keep = false;
                continue;
            }
            for (int j = 0; j < intervals; ++j)
                if (sLow > intervalHigh[j] || sHigh < intervalLow[j])
                    keep = false;
            if (!keep)
                continue;
            intervalLow[intervals] = sLow;
            intervalHigh[intervals] = sHigh;
            ++intervals;
            // The candidate is where the axes' intervals begin to overlap,
            // inside every one of them: the start of a single axis' interval
            // lies far in front of the surface for a ray that meets that
            // axis at a glancing angle.
            candidate = intervals == 1 ? sLow : std::max(candidate, sLow);
            widest = std::max(widest, sHigh - sLow);
        }
        if (!keep)
        {
            --count;
            continue;
        }

        // A rectangle small enough, or one whose distance intervals are, is
        // a leaf; so is one that the full pending list cannot split.
        if (std::min(std::max(du, dv), widest) < accuracy || count == kPendingRoom)
        {
            if (candidate < best && candidate > t1)
            {
                best = candidate;
                bestUV = R.lower;
            }
            --count;
            continue;
        }

        // Split across the longer side; the lower half is taken next.
        const std::int32_t node = R.node;
        Pending lowerHalf = R;
        Pending& upperHalf = R;
        if (dv > du)
        {
            const double middle = (R.lower[1] + R.upper[1]) * 0.5;
            lowerHalf.upper[1] = middle;
            upperHalf.lower[1] = middle;
        }
        else
        {
            const double middle = (R.lower[0] + R.upper[0]) * 0.5;
            lowerHalf.upper[0] = middle;
            upperHalf.lower[0] = middle;
        }
        upperHalf.node = UpperChild(node);
        lowerHalf.node = Child(node);
        pending[count++] = lowerHalf;
    }

    if (best < t2)
    {
        stats[StatParametricSucceeded]++;
        const Vector3d point = ray.Evaluate(best);
        if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
            return false;
        Intersection hit(best, point, this);
        hit.Iuv = bestUV;
        stack.push(hit);
        return true;
    }
    return false;
}

void Parametric::Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const
{
    GenericFunctionContext* context = Thread_Function_Context(contextSlot, functions[0].get(), thread);
    const Vector2d uv = hit->Iuv;
    const double a = accuracy;
    auto point = [&](const Vector2d& at)
    {
        return Vector3d(Evaluate_Function_UV(functions[0].get(), context, at),
                        Evaluate_Function_UV(functions[1].get(), context, at),
                        Evaluate_Function_UV(functions[2].get(), context, at));
    };
    const Vector3d p0 = point(uv);
    const Vector3d pu = point(Vector2d(uv[0] + a, uv[1]));
    const Vector3d pv = point(Vector2d(uv[0], uv[1] + a));
    result = cross(pu - p0, pv - p0);
    if (ShapeTransform != nullptr)
    {
        Vector3d n;
        Transform_Normal(n, result, ShapeTransform.get());
        result = n;
    }
    // A degenerate point of the mapping (a pole, a fold) has no tangent
    // plane: some unit normal keeps the shading finite.
    const double length = result.length();
    if (length > 0.0)
        result /= length;
    else
        result = Vector3d(1.0, 0.0, 0.0);
}

} // namespace qel
