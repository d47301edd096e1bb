// The nearest-first walk through a bounding-box hierarchy that the scene
// search and the mesh's triangle tree share: the queue, the single-precision
// slab test of each child as the ray meets it, and the counting on the
// "Bounding Box" row.
//
// In a packed tree (Pack_BBox_Hierarchy) the walk goes through the search's
// blocks, so that it touches neither the nodes nor their child arrays, and
// tests four children at a time from their side-by-side boxes in SSE
// registers. Each lane does the float operations of the one-box test in the
// same order, the running maximum and minimum ignore a NaN just as std::max
// and std::min do there, and a box the one-box test leaves early on one
// axis is missed here too (its interval only shrinks on the later axes; an
// exit behind the origin on any axis is the interval's end), so both give
// the same answers and entry depths; the hits are then queued in
// child order, and the queue's order depends on depths and insertion order
// alone, so the nodes come out as they would node by node.
#ifndef QEL_CORE_BOUNDING_BBOXWALK_H
#define QEL_CORE_BOUNDING_BBOXWALK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bounding/boundingbox.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{
namespace bboxwalk
{

constexpr float kHuge = 2.0e10f;          ///< the interval every slab test starts from
constexpr float kBehind = 1.0e-10f;       ///< an exit below this lies behind the origin
constexpr double kInfiniteDepth = -1.0e7; ///< unbounded nodes come first

#if defined(__SSE2__)
// The same limits in four lanes, for the four-box test.
alignas(16) inline constexpr float kLowLanes[4] = {-kHuge, -kHuge, -kHuge, -kHuge};
alignas(16) inline constexpr float kHighLanes[4] = {kHuge, kHuge, kHuge, kHuge};
alignas(16) inline constexpr float kBehindLanes[4] = {kBehind, kBehind, kBehind, kBehind};
#endif

// The ray's preparation for the box tests: the walk's BBoxRayInfo, and the
// objects' own box-test data beside it.
#if defined(__SSE2__)

/// Bit a moved to bit 2 - a, for masks of three axes.
inline constexpr int kAxisBitsReversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};
/// The three bools of a mask of three axes (bit a: bool a), as they lie
/// in memory on this little-endian machine.
inline constexpr std::uint32_t kAxisFlags[8] = {0x000000, 0x000001, 0x000100, 0x000101,
                                                0x010000, 0x010001, 0x010100, 0x010101};
static_assert(sizeof(bool) == 1, "the axis flags are one byte each");

/// The ray's origin and its inverse direction (0 on a zero axis) in lanes
/// 0 to 2, as BBoxRayInfo holds them, for the four-box test's broadcast.
struct RayLanes
{
    __m128 origin;
    __m128 inverse;
};

/// Bit a set where direction component a is not zero (bits 0 to 2, x
/// first), and where it is positive: what picks the scene search's kind of
/// four-box test.
struct DirectionBits
{
    int nonZero;
    int positive;
};

[[gnu::always_inline]] inline DirectionBits DirectionBitsOf(const Ray& ray)
{
    const __m128d zero = _mm_setzero_pd();
    const __m128d directionXY = _mm_loadu_pd(&ray.Direction[0]);
    const __m128d directionZ = _mm_load_sd(&ray.Direction[2]); // upper lane 0, which fails both tests
    return DirectionBits{
        _mm_movemask_pd(_mm_cmpneq_pd(directionXY, zero)) | _mm_movemask_pd(_mm_cmpneq_pd(directionZ, zero)) << 2,
        _mm_movemask_pd(_mm_cmpgt_pd(directionXY, zero)) | _mm_movemask_pd(_mm_cmpgt_pd(directionZ, zero)) << 2};
}

/// PrepareRay's word for a ray whose signs are not known beforehand.
inline constexpr int kSignsUnknown = -2;

// The three axes side by side: the same divisions and roundings as one axis
// at a time (each lane is divided and converted on its own, correctly
// rounded), without a branch. Inlined into the scene search, whose set-up
// it is. The per-axis flags are written only when `allFlags` is set or a
// component is zero: the walk reads them only for a bounded root, a tree
// walked node by node or such a ray. When the caller has chosen the walk's
// test already from the direction (DirectionBitsOf), `knownSigns` is its
// BBoxRayInfo::signs, which is not stored again, and what it implies is
// not worked out again either.
[[gnu::always_inline]] inline RayLanes PrepareRay(BBoxRayInfo& info, const Ray& ray, BBoxVector3d& objectInverse,
                                                  int& octant, bool allFlags, int knownSigns = kSignsUnknown)
{
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d directionXY = _mm_loadu_pd(&ray.Direction[0]);
    const __m128d directionZ = _mm_load_sd(&ray.Direction[2]); // upper lane 0
    // float(1 / d) on x, y, z; the fourth lane holds 1.
    const __m128 inverse =
        _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(one, directionXY)), _mm_cvtpd_ps(_mm_div_sd(one, directionZ)));
    const __m128 origins =
        _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(&ray.Origin[0])), _mm_cvtpd_ps(_mm_load_sd(&ray.Origin[2])));
    const __m128d nonZeroXY = _mm_cmpneq_pd(directionXY, zero);
    const __m128d nonZeroZ = _mm_cmpneq_sd(directionZ, zero); // upper lane 0 != 0 fails
    // One lane of all ones per non-zero axis: the low halves of the double masks.
    const __m128 nonZeroMask =
        _mm_shuffle_ps(_mm_castpd_ps(nonZeroXY), _mm_castpd_ps(nonZeroZ), _MM_SHUFFLE(2, 0, 2, 0));
    const bool allNonZero = knownSigns >= 0;
    const int nonZeroBits = allNonZero ? 7 : _mm_movemask_pd(nonZeroXY) | (_mm_movemask_pd(nonZeroZ) & 1) << 2;
    const int positiveBits = allNonZero ? kAxisBitsReversed[knownSigns & 7]
                                        : _mm_movemask_pd(_mm_cmpgt_pd(directionXY, zero)) |
                                              (_mm_movemask_pd(_mm_cmpgt_sd(directionZ, zero)) & 1) << 2;

    const auto store = [](BBoxVector3d& to, __m128 from)
    {
        _mm_storel_pi(reinterpret_cast<__m64*>(&to[0]), from);
        _mm_store_ss(&to[2], _mm_movehl_ps(from, from));
    };
    const __m128 walkInverse = allNonZero ? inverse : _mm_and_ps(inverse, nonZeroMask);
    store(info.origin, origins);
    store(info.invDirection, walkInverse);
    store(objectInverse, inverse);
    if (allFlags || nonZeroBits != 7)
    {
        std::memcpy(info.nonZero, &kAxisFlags[nonZeroBits], 3);
        std::memcpy(info.positive, &kAxisFlags[positiveBits], 3);
    }
    octant = kAxisBitsReversed[_mm_movemask_ps(_mm_cmplt_ps(inverse, _mm_setzero_ps())) & 7];
    if (knownSigns == kSignsUnknown)
        info.signs = nonZeroBits == 7 ? kAxisBitsReversed[positiveBits] : -1;
    return RayLanes{origins, walkInverse};
}

#else

inline void PrepareRay(BBoxRayInfo& info, const Ray& ray, BBoxVector3d& objectInverse, int& octant, bool)
{
    BBoxVector3d& origin = info.origin;
    BBoxVector3d& invDirection = info.invDirection;
    bool* const nonZero = info.nonZero;
    bool* const positive = info.positive;
    octant = 0;
    int allNonZero = 1, bits = 0;
    for (int a = 0; a < 3; ++a)
    {
        const double d = ray.Direction[a];
        const float inverse = float(1.0 / d);
        origin[a] = float(ray.Origin[a]);
        nonZero[a] = d != 0.0;
        positive[a] = d > 0.0; // implies non-zero
        invDirection[a] = nonZero[a] ? inverse : 0.0f;
        objectInverse[a] = inverse;
        octant |= inverse < 0.0f ? 4 >> a : 0;
        allNonZero &= int(nonZero[a]);
        bits |= positive[a] ? 4 >> a : 0;
    }
    info.signs = allNonZero != 0 ? bits : -1;
}

#endif

/// Box tests and successes counted in registers during one walk and added
/// to the thread's "Bounding Box" row when the walk ends, also when it
/// ends by an exception.
class BoxCounts
{
public:
    explicit BoxCounts(TraceThreadData* thread) : mStats(thread->Stats()) {}
    ~BoxCounts()
    {
        mStats[StatBoundingBoxTests] += tests;
        mStats[StatBoundingBoxSucceeded] += hits;
    }
    BoxCounts(const BoxCounts&) = delete;
    BoxCounts& operator=(const BoxCounts&) = delete;

    std::uint64_t tests = 0;
    /// Narrower than the tests (a walk meets each box at most once, far
    /// fewer than 2^32), so that the compiler keeps the two counts apart
    /// in plain registers instead of adding them as one pair of lanes.
    std::uint32_t hits = 0;

private:
    RenderStatistics& mStats;
};

/// The slab test of one box, axis by axis: whether the ray meets the box;
/// `depth` receives the entry depth.
inline bool SlabHit(const BBoxRayInfo& info, const BoundingBox& box, float& depth)
{
    float tmin = -kHuge, tmax = kHuge;
    for (int a = 0; a < 3; ++a)
    {
        if (info.nonZero[a])
        {
            const float tLow = (box.Lower[a] - info.origin[a]) * info.invDirection[a];
            const float tHigh = tLow + info.invDirection[a] * box.Size[a];
            const float entry = info.positive[a] ? tLow : tHigh;
            const float exit = info.positive[a] ? tHigh : tLow;
            if (exit < kBehind)
                return false;
            tmin = std::max(tmin, entry);
            tmax = std::min(tmax, exit);
            if (tmin > tmax)
                return false;
        }
        else if (info.origin[a] < box.Lower[a] || info.origin[a] > box.Lower[a] + box.Size[a])
        {
            return false;
        }
    }
    depth = tmin;
    return true;
}

/// SlabHit for a ray whose three direction components are not zero, their
/// signs fixed at compile time: the same operations in the same order.
template <bool PositiveX, bool PositiveY, bool PositiveZ>
[[gnu::always_inline]] inline bool OctantSlabHit(const BBoxRayInfo& info, const BoundingBox& box, float& depth)
{
    constexpr bool positive[3] = {PositiveX, PositiveY, PositiveZ};
    float tmin = -kHuge, tmax = kHuge;
    for (int a = 0; a < 3; ++a)
    {
        const float tLow = (box.Lower[a] - info.origin[a]) * info.invDirection[a];
        const float tHigh = tLow + info.invDirection[a] * box.Size[a];
        const float entry = positive[a] ? tLow : tHigh;
        const float exit = positive[a] ? tHigh : tLow;
        if (exit < kBehind)
            return false;
        tmin = std::max(tmin, entry);
        tmax = std::min(tmax, exit);
        if (tmin > tmax)
            return false;
    }
    depth = tmin;
    return true;
}

/// Queues the node when the ray meets the box; an unbounded node goes in
/// first, untested and uncounted.
inline void Enqueue(BBoxQueue& queue, const BBoxNode* node, const BoundingBox& box, const BBoxRayInfo& info,
                    BoxCounts& counts)
{
    if (node->Infinite)
    {
        queue.Insert(kInfiniteDepth, node);
        return;
    }
    ++counts.tests;
    float depth;
    if (!SlabHit(info, box, depth))
        return;
    ++counts.hits;
    queue.Insert(depth, node);
}

/// Queues every child of an inner node that the ray meets, in order.
inline void EnqueueChildren(BBoxQueue& queue, const BBoxNode* node, const BBoxRayInfo& info, BoxCounts& counts)
{
    BBoxNode* const* children = node->Node.Children;
    for (std::uint32_t i = 0, n = node->Entries; i < n; ++i)
        Enqueue(queue, children[i], children[i]->BBox, info, counts);
}

#if defined(__SSE2__)

/// The ray broadcast to four lanes per axis, for the test of four boxes.
struct GroupRay
{
    __m128 origin[3];
    __m128 inverse[3]; ///< 1 / direction (0 on a zero axis)
    /// kLowLanes, kHighLanes and kBehindLanes, held with the ray: the
    /// compiler, which sees their values, would otherwise build each of
    /// them anew from one float for every four-box test, where the walk
    /// can take them from its frame as operands.
    __m128 low, high, behind;

    /// Reads the six floats with two loads (the inverse direction follows
    /// the origin, and the flags after it stay unused in the last lane).
    explicit GroupRay(const BBoxRayInfo& info)
        : GroupRay(_mm_loadu_ps(&info.origin[0]),      // ox oy oz ix
                   _mm_loadu_ps(&info.invDirection[0])) // ix iy iz -
    {
        static_assert(offsetof(BBoxRayInfo, invDirection) == 3 * sizeof(float) && sizeof(BBoxRayInfo) >= 28,
                      "the ray's six floats lie side by side");
    }

    /// The same from the origin and the inverse direction in lanes 0 to 2,
    /// as the ray's preparation holds them before it stores them.
    GroupRay(__m128 o, __m128 i)
    {
        origin[0] = _mm_shuffle_ps(o, o, _MM_SHUFFLE(0, 0, 0, 0));
        origin[1] = _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1));
        origin[2] = _mm_shuffle_ps(o, o, _MM_SHUFFLE(2, 2, 2, 2));
        inverse[0] = _mm_shuffle_ps(i, i, _MM_SHUFFLE(0, 0, 0, 0));
        inverse[1] = _mm_shuffle_ps(i, i, _MM_SHUFFLE(1, 1, 1, 1));
        inverse[2] = _mm_shuffle_ps(i, i, _MM_SHUFFLE(2, 2, 2, 2));
        SetLimits();
    }

private:
    void SetLimits()
    {
        low = _mm_load_ps(kLowLanes);
        high = _mm_load_ps(kHighLanes);
        behind = _mm_load_ps(kBehindLanes);
        // Hides the values from the optimiser (an empty statement).
        __asm__("" : "+x"(low), "+x"(high), "+x"(behind));
    }
};

/// One axis of the four-box test for a non-zero direction component, as
/// the one-box test does it: entry and exit from the slab, and the running
/// interval narrows (a NaN leaves it, so it never holds one).
template <bool Positive>
inline void GroupAxis(const GroupRay& ray, const BBoxChildGroup& group, int a, __m128& tmin, __m128& tmax)
{
    const __m128 low = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(group.Lower[a]), ray.origin[a]), ray.inverse[a]);
    const __m128 high = _mm_add_ps(low, _mm_mul_ps(ray.inverse[a], _mm_load_ps(group.Size[a])));
    const __m128 entry = Positive ? low : high;
    const __m128 exit = Positive ? high : low;
    tmin = _mm_max_ps(entry, tmin);
    tmax = _mm_min_ps(exit, tmax);
}

/// The lanes whose box the ray meets once the three axes have narrowed the
/// interval. The one-box test misses when an exit lies behind the origin
/// or when the interval is empty. The interval's end is the nearest exit
/// that is not a NaN (or 2e10, which is not behind), so an exit lies
/// behind exactly when the end does; and neither end is a NaN, so "end
/// not behind and start not beyond the end" is max(start, 1e-10) <= end.
[[gnu::always_inline]] inline int MetLanes(const GroupRay& ray, __m128 tmin, __m128 tmax)
{
    return _mm_movemask_ps(_mm_cmple_ps(_mm_max_ps(tmin, ray.behind), tmax));
}

/// The four-box test for a ray whose three direction components are not
/// zero, their signs fixed at compile time: bit k of the answer is set
/// when the ray meets box k, whose entry depth goes to depth[k].
template <bool PositiveX, bool PositiveY, bool PositiveZ> struct OctantGroupTest
{
    [[gnu::always_inline]] static int Hits(const GroupRay& ray, const BBoxChildGroup& group, float depth[4])
    {
        __m128 tmin = ray.low;
        __m128 tmax = ray.high;
        GroupAxis<PositiveX>(ray, group, 0, tmin, tmax);
        GroupAxis<PositiveY>(ray, group, 1, tmin, tmax);
        GroupAxis<PositiveZ>(ray, group, 2, tmin, tmax);
        _mm_storeu_ps(depth, tmin);
        return MetLanes(ray, tmin, tmax);
    }

    /// The one-box test of a bounded root.
    [[gnu::always_inline]] static bool RootHit(const BBoxRayInfo& info, const BoundingBox& box, float& depth)
    {
        return OctantSlabHit<PositiveX, PositiveY, PositiveZ>(info, box, depth);
    }
};

/// The same for a ray with a zero direction component: on such an axis the
/// origin must lie within the slab, which sets no limit.
struct AnyGroupTest
{
    const BBoxRayInfo& info;

    [[gnu::always_inline]] int Hits(const GroupRay& ray, const BBoxChildGroup& group, float depth[4]) const
    {
        __m128 tmin = ray.low;
        __m128 tmax = ray.high;
        __m128 miss = _mm_setzero_ps();
        for (int a = 0; a < 3; ++a)
        {
            if (!info.nonZero[a])
            {
                const __m128 lower = _mm_load_ps(group.Lower[a]);
                const __m128 upper = _mm_add_ps(lower, _mm_load_ps(group.Size[a]));
                miss =
                    _mm_or_ps(miss, _mm_or_ps(_mm_cmplt_ps(ray.origin[a], lower), _mm_cmpgt_ps(ray.origin[a], upper)));
            }
            else if (info.positive[a])
            {
                GroupAxis<true>(ray, group, a, tmin, tmax);
            }
            else
            {
                GroupAxis<false>(ray, group, a, tmin, tmax);
            }
        }
        _mm_storeu_ps(depth, tmin);
        return MetLanes(ray, tmin, tmax) & ~_mm_movemask_ps(miss);
    }

    /// The one-box test of a bounded root.
    bool RootHit(const BBoxRayInfo& ray, const BoundingBox& box, float& depth) const
    {
        return SlabHit(ray, box, depth);
    }
};

static_assert(BBoxChildGroup::kInfiniteTarget == 2, "the lane mask of unbounded children shifts the mark");

/// The number of bits set in a four-bit lane mask.
constexpr std::uint32_t kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

/// Queues the lanes of `met` (bit k: lane k), in lane order, at their entry
/// depths.
[[gnu::always_inline]] inline void QueueLanes(BBoxQueue& queue, const BBoxChildGroup& group, int met,
                                              const float depths[4])
{
    if (met != 0)
        queue.PushLanes(met, depths, group.Target);
}

/// Tests the n bounded children held by the groups from `group` on and
/// queues those the ray meets, in order.
template <typename GroupTest>
[[gnu::always_inline]] inline void QueueBoundedChildren(const GroupTest& test, const GroupRay& ray, BBoxQueue& queue,
                                                        const BBoxChildGroup* group, std::uint32_t n, BoxCounts& counts)
{
    counts.tests += n;
    for (std::uint32_t first = 0; first < n; first += 4, ++group)
    {
        float depths[4];
        int met = test.Hits(ray, *group, depths);
        if (n - first < 4)
            met &= (1 << (n - first)) - 1;
        counts.hits += kLanesSet[met];
        QueueLanes(queue, *group, met, depths);
    }
}

/// A scene root's children: the first one unbounded (`first`, its
/// target), the n - 1 others tested, from the groups' lane 0. Answers true
/// when the caller is to go on to the unbounded child at once, without the
/// queue: when the ray meets none of the others and the unbounded child
/// would be the next entry taken (BBoxQueue::TakesAtOnce), or when it meets
/// one of them, not in front of the unbounded child, and the queue was
/// empty (the two entries would leave the queue holding the one that is
/// queued instead).
template <typename GroupTest>
[[gnu::always_inline]] inline bool QueueChildrenAfterUnbounded(const GroupTest& test, const GroupRay& ray,
                                                               BBoxQueue& queue, const BBoxChildGroup* group,
                                                               std::uint32_t n, std::uintptr_t first,
                                                               BoxCounts& counts)
{
    const std::uint32_t bounded = n - 1;
    if (bounded > 4)
    {
        queue.Push(kInfiniteDepth, first);
        QueueBoundedChildren(test, ray, queue, group, bounded, counts);
        return false;
    }
    float depths[4];
    const int met = test.Hits(ray, *group, depths) & ((1 << bounded) - 1);
    counts.tests += bounded;
    counts.hits += kLanesSet[met];
    if (met == 0)
    {
        if (queue.TakesAtOnce(kInfiniteDepth))
            return true;
    }
    else if ((met & (met - 1)) == 0 && queue.Empty())
    {
        const int k = __builtin_ctz(unsigned(met));
        if (double(depths[k]) >= kInfiniteDepth)
        {
            queue.Push(double(depths[k]), group->Target[k]);
            return true;
        }
    }
    queue.Push(kInfiniteDepth, first);
    QueueLanes(queue, *group, met, depths);
    return false;
}

/// Box tests and successes of one call, handed back by value.
struct BoxTally
{
    std::uint64_t tests = 0;
    std::uint64_t hits = 0;
};

/// Children with unbounded ones in any other places (no builder makes
/// such a node): each lane's mark read from its target. The counts come
/// back as the answer, so that the walk's own stay in registers.
template <typename GroupTest>
[[gnu::noinline]] BoxTally QueueMixedChildren(const GroupTest& test, const BBoxRayInfo& info, BBoxQueue& queue,
                                              const BBoxChildGroup* group, std::uint32_t n)
{
    BoxTally counts;
    // Its own copy of the broadcast ray, so that the walk's stays in
    // registers.
    const GroupRay ray(info);
    for (std::uint32_t first = 0; first < n; first += 4, ++group)
    {
        const std::uint32_t lanes = std::min<std::uint32_t>(n - first, 4);
        // The lanes whose target carries the unbounded mark (empty lanes
        // hold 0).
        const int unbounded = int(((group->Target[0] & BBoxChildGroup::kInfiniteTarget) >> 1) |
                                  (group->Target[1] & BBoxChildGroup::kInfiniteTarget) |
                                  ((group->Target[2] & BBoxChildGroup::kInfiniteTarget) << 1) |
                                  ((group->Target[3] & BBoxChildGroup::kInfiniteTarget) << 2));
        const int all = (1 << lanes) - 1;
        float depths[4];
        const int met = unbounded == all ? 0 : test.Hits(ray, *group, depths) & all & ~unbounded;
        counts.tests += lanes - kLanesSet[unbounded];
        counts.hits += kLanesSet[met];
        for (int queued = met | unbounded; queued != 0; queued &= queued - 1)
        {
            const int k = __builtin_ctz(unsigned(queued));
            queue.Push((unbounded & (1 << k)) != 0 ? kInfiniteDepth : double(depths[k]), group->Target[k]);
        }
    }
    return counts;
}

/// The walk through a packed tree's search blocks with one kind of
/// four-box test and the ray broadcast for it. The queue holds the targets
/// of the groups; a leaf's target goes to `leaf(element, limit)`. Always
/// in line, so that a caller that prepares the ray itself keeps the whole
/// search in one frame.
template <typename GroupTest, typename Leaf>
[[gnu::always_inline]] inline void WalkBlocksWith(const GroupTest& test, const GroupRay& ray, BBoxQueue& queue,
                                                  const BBoxNode* root, const BBoxRayInfo& info,
                                                  TraceThreadData* thread, double& limit, Leaf& leaf)
{
    BoxCounts counts(thread);
    queue.Clear();

    // The root would be the queue's only entry, so it is taken at once.
    double depth = kInfiniteDepth;
    std::uintptr_t target = reinterpret_cast<std::uintptr_t>(root->Search);
    if (!root->Infinite)
    {
        ++counts.tests;
        float entry;
        if (!test.RootHit(info, root->BBox, entry))
            return;
        ++counts.hits;
        depth = entry;
    }

    // A block that would queue a single entry which the next pop would take
    // at once, leaving the queue as it was (BBoxQueue::TakesAtOnce), goes
    // on to that entry without the queue.
    for (;;)
    {
        if (depth > limit)
            break;
        if ((target & BBoxChildGroup::kLeafTarget) != 0)
        {
            leaf(reinterpret_cast<const void*>(target & ~BBoxChildGroup::kTargetBits), limit);
        }
        else
        {
            const BBoxSearchBlock* block =
                reinterpret_cast<const BBoxSearchBlock*>(target & ~BBoxChildGroup::kTargetBits);
            const std::uint32_t n = block->Entries;
            const BBoxChildGroup* group = block->Groups;
            // Unbounded children go in untested and uncounted, in their place
            // among the others.
            if (const std::uint32_t lanes = block->LaneMask; lanes != 0)
            {
                // One group, all bounded.
                float depths[4];
                const int met = test.Hits(ray, *group, depths) & int(lanes);
                counts.tests += n;
                counts.hits += kLanesSet[met];
                if (met != 0 && (met & (met - 1)) == 0)
                {
                    const int k = __builtin_ctz(unsigned(met));
                    if (queue.TakesAtOnce(double(depths[k])))
                    {
                        depth = double(depths[k]);
                        target = group->Target[k];
                        continue;
                    }
                }
                QueueLanes(queue, *group, met, depths);
            }
            else if (block->InfiniteChild == BBoxSearchBlock::kFirstUnbounded)
            {
                const std::uintptr_t first = block->FirstTarget();
                if (QueueChildrenAfterUnbounded(test, ray, queue, group, n, first, counts))
                {
                    depth = kInfiniteDepth;
                    target = first;
                    // A first child over one unbounded child alone would
                    // hand it on at once when the queue lets it (as
                    // kAllUnbounded below does): straight there instead.
                    // Beyond the limit the walk ends either way.
                    if (const std::uintptr_t only = block->OnlyGrandchildTarget();
                        only != 0 && queue.TakesAtOnce(kInfiniteDepth))
                        target = only;
                    continue;
                }
            }
            else if (block->InfiniteChild == BBoxSearchBlock::kAllUnbounded)
            {
                if (n == 1 && queue.TakesAtOnce(kInfiniteDepth))
                {
                    depth = kInfiniteDepth;
                    target = group->Target[0];
                    continue;
                }
                for (std::uint32_t k = 0; k < n; ++k)
                    queue.Push(kInfiniteDepth, group[k / 4].Target[k % 4]);
            }
            else if (block->InfiniteChild == BBoxSearchBlock::kNoUnbounded)
            {
                QueueBoundedChildren(test, ray, queue, group, n, counts);
            }
            else
            {
                const BoxTally mixed = QueueMixedChildren(test, info, queue, group, n);
                counts.tests += mixed.tests;
                counts.hits += mixed.hits;
            }
        }
        if (!queue.Pop(depth, target))
            break;
    }
}

/// The walk through a packed tree's search blocks with one kind of
/// four-box test.
template <typename GroupTest, typename Leaf>
void WalkBlocks(const GroupTest& test, BBoxQueue& queue, const BBoxNode* root, const BBoxRayInfo& info,
                TraceThreadData* thread, double& limit, Leaf& leaf)
{
    WalkBlocksWith(test, GroupRay(info), queue, root, info, thread, limit, leaf);
}

#endif

/// The walk through a tree as built, node by node with the one-box test.
template <typename Leaf>
void WalkNodes(BBoxQueue& queue, const BBoxNode* root, const BBoxRayInfo& info, TraceThreadData* thread, double& limit,
               Leaf& leaf)
{
    BoxCounts counts(thread);
    queue.Clear();
    Enqueue(queue, root, root->BBox, info, counts);
    double depth;
    const BBoxNode* node;
    while (queue.RemoveMin(depth, node))
    {
        if (depth > limit)
            break;
        if (node->Entries > 0)
            EnqueueChildren(queue, node, info, counts);
        else
            leaf(node->Node.Element, limit);
    }
}

/// Walks the tree nearest box first: takes the smallest queued entry until
/// the queue is empty or the entry lies beyond `limit`; an inner node
/// queues its children that the ray meets, in order, and a leaf goes to
/// `leaf(element, limit)`, which may lower the limit. The element is the
/// leaf's object or mesh element (the pointer in its Node).
template <typename Leaf>
void Walk(BBoxQueue& queue, const BBoxNode* root, const BBoxRayInfo& info, TraceThreadData* thread, double& limit,
          Leaf&& leaf)
{
#if defined(__SSE2__)
    if (root->Search != nullptr)
    {
        switch (info.signs)
        {
        case -1:
            return WalkBlocks(AnyGroupTest{info}, queue, root, info, thread, limit, leaf);
        case 0:
            return WalkBlocks(OctantGroupTest<false, false, false>(), queue, root, info, thread, limit, leaf);
        case 1:
            return WalkBlocks(OctantGroupTest<false, false, true>(), queue, root, info, thread, limit, leaf);
        case 2:
            return WalkBlocks(OctantGroupTest<false, true, false>(), queue, root, info, thread, limit, leaf);
        case 3:
            return WalkBlocks(OctantGroupTest<false, true, true>(), queue, root, info, thread, limit, leaf);
        case 4:
            return WalkBlocks(OctantGroupTest<true, false, false>(), queue, root, info, thread, limit, leaf);
        case 5:
            return WalkBlocks(OctantGroupTest<true, false, true>(), queue, root, info, thread, limit, leaf);
        case 6:
            return WalkBlocks(OctantGroupTest<true, true, false>(), queue, root, info, thread, limit, leaf);
        default:
            return WalkBlocks(OctantGroupTest<true, true, true>(), queue, root, info, thread, limit, leaf);
        }
    }
#endif
    WalkNodes(queue, root, info, thread, limit, leaf);
}

} // namespace bboxwalk
} // namespace qel

#endif
