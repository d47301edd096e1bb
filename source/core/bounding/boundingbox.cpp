// The bounding-box hierarchy: building by cost-driven splits of sorted
// ranges, the priority queue, the single-precision slab test and the
// nearest-first search.
//
// The build and the release walk the tree with explicit stacks rather than
// recursion, so that degenerate input (long chains of uneven splits) cannot
// exhaust the thread's stack.
#include "core/bounding/boundingbox.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/pooledthread.h"
#include "core/bounding/bboxsort.h"
#include "core/bounding/bboxwalk.h"

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/nearesthit.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"
#include "core/shape/triangle.h"

namespace qel
{

namespace
{

inline float Upper(const BoundingBox& box, int axis)
{
    return box.Lower[axis] + box.Size[axis];
}

/// The storage of the search's blocks: a block takes one unit, a group of
/// children kGroupUnits.
struct alignas(16) SearchUnit
{
    unsigned char bytes[16];
};
constexpr std::size_t kGroupUnits = sizeof(BBoxChildGroup) / sizeof(SearchUnit);
static_assert(sizeof(BBoxSearchBlock) == sizeof(SearchUnit), "a block takes one unit");
static_assert(sizeof(BBoxChildGroup) % sizeof(SearchUnit) == 0, "groups take whole units");

inline std::size_t GroupCount(std::uint32_t entries)
{
    return (std::size_t(entries) + 3) / 4;
}

inline std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

constexpr std::uintptr_t kTags = BBoxChildGroup::kTargetBits;

inline double HalfSurfaceArea(double dx, double dy, double dz)
{
    return dx * dy + dx * dz + dy * dz;
}

/// Sort key of a box: twice its centre on the axis, compared in single
/// precision. NaN boxes sort last, so the order stays strict.
inline float CentreKey(const BoundingBox& box, int axis)
{
    const float key = float(2.0 * double(box.Lower[axis]) + double(box.Size[axis]));
    return std::isnan(key) ? std::numeric_limits<float>::infinity() : key;
}

/// The enclosure of boxes added one at a time, for the area tables. The
/// boxes are added in range order, which matters only for NaN corners.
struct Enclosure
{
    BBoxVector3d lo{std::numeric_limits<float>::max()};
    BBoxVector3d hi{-std::numeric_limits<float>::max()};

    void Add(const BoundingBox& b)
    {
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], b.Lower[a]);
            hi[a] = std::max(hi[a], Upper(b, a));
        }
    }
    double HalfArea() const
    {
        return HalfSurfaceArea(double(hi[0]) - lo[0], double(hi[1]) - lo[1], double(hi[2]) - lo[2]);
    }
};

/// The axis of largest extent of boxes [first, last) (boxAt(i) gives box
/// i); ties keep the earlier axis, an empty range answers x.
/// The axis of largest extent of an enclosure; ties keep the earlier axis.
/// The enclosure of a set of boxes decides it whatever order they were
/// added in: std::min and std::max keep the first of equal values and the
/// running value against a NaN, so the order changes at most the sign of a
/// zero corner, which no comparison of extents sees.
int AxisOf(const Enclosure& range)
{
    int axis = 0;
    float extent = range.hi[0] - range.lo[0];
    for (int a = 1; a < 3; ++a)
    {
        if (range.hi[a] - range.lo[a] > extent)
        {
            extent = range.hi[a] - range.lo[a];
            axis = a;
        }
    }
    return axis;
}

template <typename BoxAt> int SplitAxisOf(const BoxAt& boxAt, std::size_t first, std::size_t last)
{
    if (first >= last)
        return 0;
    Enclosure range;
    for (std::size_t i = first; i < last; ++i)
        range.Add(boxAt(i));
    return AxisOf(range);
}

/// The box enclosing boxes [first, last); an empty range gives Lower 2e10
/// and Size -4e10.
template <typename BoxAt> void EncloseRange(BoundingBox& box, const BoxAt& boxAt, std::size_t first, std::size_t last)
{
    BBoxVector3d lo(kBoundHuge), hi(-kBoundHuge);
    for (std::size_t i = first; i < last; ++i)
    {
        const BoundingBox& b = boxAt(i);
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], b.Lower[a]);
            hi[a] = std::max(hi[a], Upper(b, a));
        }
    }
    box.Lower = lo;
    box.Size = hi - lo;
}

} // namespace

// --------------------------------------------------------------------------
// Nodes

BBoxNode* New_BBox_Node(std::size_t children)
{
    // A child count beyond 32 bits would need more memory than exists.
    if (children > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    BBoxNode* node = new BBoxNode();
    node->Infinite = 0;
    node->Block = BBoxNode::kOwnNode;
    node->Search = nullptr;
    node->Entries = std::uint32_t(children);
    node->BBox = BoundingBox{BBoxVector3d(0.0f), BBoxVector3d(0.0f)};
    node->Node.Children = nullptr;
    if (children > 0)
    {
        try
        {
            node->Node.Children = new BBoxNode*[children]();
        }
        catch (...)
        {
            delete node;
            throw;
        }
    }
    return node;
}

void Free_BBox_Hierarchy(BBoxNode* node)
{
    // The root of a packed tree owns the search's blocks, its own first.
    if (node != nullptr && node->Search != nullptr)
        delete[] reinterpret_cast<const SearchUnit*>(node->Search);
    // Nodes in a shared array go with the array (and a pass's child arrays
    // with theirs), once the walk is done.
    std::vector<BBoxNode*> pending, blocks;
    if (node != nullptr)
        pending.push_back(node);
    while (!pending.empty())
    {
        BBoxNode* current = pending.back();
        pending.pop_back();
        if (current->Entries > 0)
        {
            for (std::size_t i = 0; i < current->Entries; ++i)
                if (current->Node.Children[i] != nullptr)
                    pending.push_back(current->Node.Children[i]);
            if (current->Block == BBoxNode::kOwnNode)
                delete[] current->Node.Children;
        }
        if (current->Block == BBoxNode::kBlockHead)
            blocks.push_back(current);
        else if (current->Block == BBoxNode::kOwnNode)
            delete current;
    }
    for (BBoxNode* block : blocks)
    {
        if (block->Entries > 0)
            delete[] block->Node.Children;
        delete[] block;
    }
}

void Free_BBox_Nodes(const std::vector<BBoxNode*>& nodes)
{
    // Last to first: a pass's nodes follow the head of their array, so each
    // is read before its head frees them.
    for (auto at = nodes.rbegin(); at != nodes.rend(); ++at)
    {
        BBoxNode* const node = *at;
        if (node == nullptr)
            continue;
        if (node->Entries == 0)
        {
            if (node->Block == BBoxNode::kOwnNode)
                delete node;
            continue;
        }
        // An inner node of a pass's array goes with its head, which holds
        // the pass's child arrays too.
        if (node->Block == BBoxNode::kInBlock)
            continue;
        delete[] node->Node.Children;
        if (node->Block == BBoxNode::kBlockHead)
            delete[] node;
        else
            delete node;
    }
}

namespace
{

/// Which of an inner node's children are unbounded, as its search block
/// records it.
std::uint32_t UnboundedKind(const BBoxNode& node)
{
    std::uint32_t unbounded = 0;
    for (std::uint32_t k = 0; k < node.Entries; ++k)
        unbounded += node.Node.Children[k]->Infinite ? 1 : 0;
    if (unbounded == 0)
        return BBoxSearchBlock::kNoUnbounded;
    if (unbounded == node.Entries)
        return BBoxSearchBlock::kAllUnbounded;
    if (unbounded == 1 && node.Node.Children[0]->Infinite)
        return BBoxSearchBlock::kFirstUnbounded;
    return BBoxSearchBlock::kSomeUnbounded;
}

/// Whether a node's block keeps its unbounded first child apart from the
/// others (kFirstUnbounded).
inline bool KeepsFirstApart(const BBoxNode& node)
{
    return node.Entries > 1 && node.Node.Children[0]->Infinite &&
           UnboundedKind(node) == BBoxSearchBlock::kFirstUnbounded;
}

/// The object a scene object's leaf stands for: the object itself, a light
/// source's shape, or null for a light without one (and for null).
inline ObjectBase* LeafObject(ObjectBase* object)
{
    if (object == nullptr || !object->HasType(LightSourceType))
        return object;
    const CompoundObject* light = dynamic_cast<const CompoundObject*>(object);
    if (light == nullptr || light->Children.empty())
        return nullptr;
    return light->Children.front();
}

/// The number of threads a build takes: `threads`, or one per processor
/// for 0.
unsigned BuildThreads(unsigned threads)
{
    if (threads != 0)
        return threads;
    // Asked once: every frame of an animation builds a tree.
    static const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
    return machine;
}

/// Runs body(part) for every part from 0 to parts - 1 on up to `threads`
/// threads, this one among them, each taking the next part not yet taken.
/// The first failure stops the parts not yet begun and is thrown here once
/// every thread is done; when threads cannot be started, the ones there are
/// do the work.
template <typename Body> void RunParts(std::size_t parts, unsigned threads, const Body& body)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&]
    {
        for (;;)
        {
            const std::size_t part = next.fetch_add(1, std::memory_order_relaxed);
            if (part >= parts || failed.load(std::memory_order_relaxed))
                return;
            try
            {
                body(part);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock(errorMutex);
                if (!error)
                    error = std::current_exception();
                failed.store(true);
            }
        }
    };
    const std::size_t count = std::min<std::size_t>(std::max(1u, threads), parts);
    // Pooled: a build runs some sixty of these, and an animation one build
    // per frame.
    std::vector<qel_base::PooledThread> helpers(count > 0 ? count - 1 : 0);
    try
    {
        for (qel_base::PooledThread& helper : helpers)
            helper.Start(work);
    }
    catch (...)
    {
        // Fewer threads than asked for.
    }
    work();
    for (qel_base::PooledThread& helper : helpers)
        if (helper.Joinable())
            helper.Join();
    if (error)
        std::rethrow_exception(error);
}

/// The units of an inner node's block and groups: a block that keeps its
/// first child apart takes one more unit for that child's target, and
/// groups for the other children only.
inline std::size_t NodeUnits(const BBoxNode& node)
{
    return KeepsFirstApart(node) ? 2 + kGroupUnits * GroupCount(node.Entries - 1)
                                 : 1 + kGroupUnits * GroupCount(node.Entries);
}

/// A child that leaves a tree unpackable: not a tree the builders make, or
/// an element whose address leaves no room for the marks.
inline bool Unpackable(const BBoxNode* child)
{
    return child == nullptr || (child->Entries == 0 && (Address(child->Node.Element) & kTags) != 0);
}

/// The inner nodes of a subtree depth first with an explicit stack (trees
/// can be deep), each before its subtrees, the first child's subtree
/// first, and the units their blocks take; false for an unpackable tree.
bool CollectInner(BBoxNode* top, std::vector<BBoxNode*>& inner, std::size_t& units)
{
    std::vector<BBoxNode*> pending{top};
    units = 0;
    while (!pending.empty())
    {
        BBoxNode* node = pending.back();
        pending.pop_back();
        inner.push_back(node);
        units += NodeUnits(*node);
        // The children lie apart in memory: all of them are fetched at once
        // before the first is read.
        for (std::uint32_t k = 0; k < node->Entries; ++k)
            __builtin_prefetch(node->Node.Children[k]);
        for (std::uint32_t k = node->Entries; k-- > 0;)
        {
            BBoxNode* const child = node->Node.Children[k];
            if (Unpackable(child))
                return false;
            if (child->Entries > 0)
                pending.push_back(child);
        }
    }
    return true;
}

/// Lays out a node's block at `at` and points its Search field there (for
/// its parent's targets); answers where the next block goes.
SearchUnit* PlaceBlock(BBoxNode* node, SearchUnit* at)
{
    const bool apart = KeepsFirstApart(*node);
    SearchUnit* const start = at + (apart ? 2 : 1);
    if (apart)
    {
        new (at + 1) std::uintptr_t(0);
        new (reinterpret_cast<std::uintptr_t*>(at + 1) + 1) std::uintptr_t(0);
    }
    const std::size_t groups = GroupCount(apart ? node->Entries - 1 : node->Entries);
    BBoxChildGroup* const first = new (start) BBoxChildGroup();
    for (std::size_t g = 1; g < groups; ++g)
        new (start + g * kGroupUnits) BBoxChildGroup();
    node->Search = new (at) BBoxSearchBlock{node->Entries, 0, 0, first};
    return start + kGroupUnits * groups;
}

/// Fills the groups of the nodes' blocks from their children, whose blocks
/// are placed.
void FillBlocks(const std::vector<BBoxNode*>& inner)
{
    constexpr std::size_t kAhead = 4;
    for (std::size_t n = 0; n < inner.size(); ++n)
    {
        if (n + kAhead < inner.size())
        {
            const BBoxNode* ahead = inner[n + kAhead];
            for (std::uint32_t k = 0; k < ahead->Entries; ++k)
                __builtin_prefetch(ahead->Node.Children[k]);
        }
        BBoxNode* const node = inner[n];
        BBoxSearchBlock* block = const_cast<BBoxSearchBlock*>(node->Search);
        BBoxChildGroup* groups = const_cast<BBoxChildGroup*>(block->Groups);
        block->InfiniteChild = UnboundedKind(*node);
        if (block->InfiniteChild == BBoxSearchBlock::kNoUnbounded && node->Entries <= 4)
            block->LaneMask = std::uint16_t((1u << node->Entries) - 1);
        // A block that keeps its first child apart has the others from lane 0.
        const std::uint32_t skip = block->InfiniteChild == BBoxSearchBlock::kFirstUnbounded ? 1 : 0;
        for (std::uint32_t k = 0; k < node->Entries; ++k)
        {
            const BBoxNode* child = node->Node.Children[k];
            std::uintptr_t target = child->Entries > 0 ? Address(child->Search)
                                                       : Address(child->Node.Element) | BBoxChildGroup::kLeafTarget;
            if (child->Infinite)
                target |= BBoxChildGroup::kInfiniteTarget;
            if (k < skip)
            {
                *const_cast<std::uintptr_t*>(&block->FirstTarget()) = target;
                if (child->Entries == 1 && UnboundedKind(*child) == BBoxSearchBlock::kAllUnbounded)
                {
                    const BBoxNode* only = child->Node.Children[0];
                    *const_cast<std::uintptr_t*>(&block->OnlyGrandchildTarget()) =
                        (only->Entries > 0 ? Address(only->Search)
                                           : Address(only->Node.Element) | BBoxChildGroup::kLeafTarget) |
                        BBoxChildGroup::kInfiniteTarget;
                }
                continue;
            }
            const std::uint32_t lane = k - skip;
            BBoxChildGroup& group = groups[lane / 4];
            for (int a = 0; a < 3; ++a)
            {
                group.Lower[a][lane % 4] = child->BBox.Lower[a];
                group.Size[a][lane % 4] = child->BBox.Size[a];
            }
            group.Target[lane % 4] = target;
        }
    }
}

/// A subtree that one thread lays out: its inner nodes in their order, and
/// where its blocks begin.
struct PackPart
{
    BBoxNode* top;
    std::vector<BBoxNode*> inner;
    std::size_t units = 0;
    std::size_t offset = 0;
    bool packable = true;
};

/// Scenes of at least this many finite objects set their build up and lay
/// their tree out on several threads.
constexpr std::size_t kParallelLeaves = 16384;

/// The set-up reads the objects in runs of this many.
constexpr std::size_t kSetUpRun = 8192;

/// With more than one thread, the tree is cut into the levels nearest the
/// root and the subtrees below them, down to the first level with at least
/// this many inner nodes.
constexpr std::size_t kPackParts = 256;

} // namespace

void Pack_BBox_Hierarchy(BBoxNode* root, unsigned threads)
{
    if (root == nullptr || root->Search != nullptr || root->Entries == 0)
        return;
    threads = BuildThreads(threads);

    // The layout is that of one depth-first walk, each inner node's block
    // before those of its subtrees: the blocks of a subtree are one run of
    // units. So the levels nearest the root are walked here, and the
    // subtrees below them each by one thread, which also lays them out
    // once their places are known.
    std::size_t depth = 0;
    if (threads > 1)
    {
        std::vector<const BBoxNode*> level{root}, below;
        while (level.size() < kPackParts && depth < 64)
        {
            below.clear();
            for (const BBoxNode* node : level)
                for (std::uint32_t k = 0; k < node->Entries; ++k)
                {
                    const BBoxNode* child = node->Node.Children[k];
                    if (Unpackable(child))
                        return;
                    if (child->Entries > 0)
                        below.push_back(child);
                }
            if (below.empty())
                break;
            level.swap(below);
            ++depth;
        }
        if (level.size() < 2)
            depth = 0;
    }

    // The nodes above `depth` in walk order, with the subtrees at `depth`
    // in their places (null entries of `upper`, in the order of `parts`).
    std::vector<BBoxNode*> upper;
    std::vector<PackPart> parts;
    if (depth == 0)
    {
        parts.emplace_back();
        parts.back().top = root;
        upper.push_back(nullptr);
    }
    else
    {
        std::vector<std::pair<BBoxNode*, std::size_t>> pending{{root, 0}};
        while (!pending.empty())
        {
            BBoxNode* const node = pending.back().first;
            const std::size_t at = pending.back().second;
            pending.pop_back();
            if (at == depth)
            {
                parts.emplace_back();
                parts.back().top = node;
                upper.push_back(nullptr);
                continue;
            }
            upper.push_back(node);
            for (std::uint32_t k = node->Entries; k-- > 0;)
            {
                BBoxNode* const child = node->Node.Children[k];
                if (child->Entries > 0)
                    pending.emplace_back(child, at + 1);
            }
        }
    }

    RunParts(parts.size(), threads,
             [&parts](std::size_t p)
             { parts[p].packable = CollectInner(parts[p].top, parts[p].inner, parts[p].units); });
    std::size_t units = 0;
    std::vector<BBoxNode*> above;
    {
        std::size_t p = 0;
        for (BBoxNode* node : upper)
        {
            if (node == nullptr)
            {
                PackPart& part = parts[p++];
                if (!part.packable)
                    return;
                part.offset = units;
                units += part.units;
            }
            else
            {
                above.push_back(node);
                units += NodeUnits(*node);
            }
        }
    }

    // Every inner node's block in walk order. Until the end each node's
    // Search field points at its own block, for its parent's targets.
    SearchUnit* const storage = new SearchUnit[units];
    {
        SearchUnit* next = storage;
        std::size_t p = 0;
        for (BBoxNode* node : upper)
        {
            if (node == nullptr)
            {
                next += parts[p++].units;
                continue;
            }
            next = PlaceBlock(node, next);
        }
    }
    RunParts(parts.size(), threads,
             [&parts, storage](std::size_t p)
             {
                 PackPart& part = parts[p];
                 SearchUnit* next = storage + part.offset;
                 for (BBoxNode* node : part.inner)
                     next = PlaceBlock(node, next);
                 FillBlocks(part.inner);
                 // The subtree's own top is still a target of a node above.
                 for (std::size_t n = 1; n < part.inner.size(); ++n)
                     part.inner[n]->Search = nullptr;
             });
    FillBlocks(above);
    for (BBoxNode* node : above)
        if (node != root)
            node->Search = nullptr;
    for (PackPart& part : parts)
        if (part.top != root)
            part.top->Search = nullptr;
}

void Enclose_BBox_Range(BoundingBox& box, const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last)
{
    EncloseRange(
        box, [&](std::size_t i) -> const BoundingBox& { return nodes[i]->BBox; }, first, last);
}

int Choose_Split_Axis(const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last)
{
    return SplitAxisOf([&](std::size_t i) -> const BoundingBox& { return nodes[i]->BBox; }, first, last);
}

void Fill_Area_Table(const std::vector<BBoxNode*>& nodes, std::size_t from, std::size_t to, std::vector<double>& areas)
{
    const std::size_t count = (from <= to ? to - from : from - to) + 1;
    areas.resize(count);
    Enclosure enclosure;
    for (std::size_t k = 0; k < count; ++k)
    {
        enclosure.Add(nodes[from <= to ? from + k : from - k]->BBox);
        areas[k] = enclosure.HalfArea();
    }
}

namespace
{

/// A box as its two corners, each in four lanes (the fourth lane 0), as the
/// build's sweeps read it: one load per corner.
struct alignas(16) Corners
{
    float lo[4];
    float hi[4];
};

/// A running enclosure of Corners: the same minima, maxima and areas as
/// Enclosure, lane by lane. MINPS(x, lo) is x < lo ? x : lo and MAXPS(x, hi)
/// is x > hi ? x : hi, which is what std::min(lo, x) and std::max(hi, x)
/// answer for every input, NaN and signed zeros included.
struct Sweep
{
#if defined(__SSE2__)
    __m128 lo, hi;

    explicit Sweep(float start) : lo(_mm_set1_ps(start)), hi(_mm_set1_ps(-start)) {}
    void Add(const Corners& c)
    {
        lo = _mm_min_ps(_mm_load_ps(c.lo), lo);
        hi = _mm_max_ps(_mm_load_ps(c.hi), hi);
    }
    /// HalfSurfaceArea of the extents in double precision, term by term.
    double HalfArea() const
    {
        const __m128d dxy = _mm_sub_pd(_mm_cvtps_pd(hi), _mm_cvtps_pd(lo));
        const __m128d dz = _mm_sub_sd(_mm_cvtps_pd(_mm_movehl_ps(hi, hi)), _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
        const __m128d dy = _mm_unpackhi_pd(dxy, dxy);
        return _mm_cvtsd_f64(_mm_add_sd(_mm_add_sd(_mm_mul_sd(dxy, dy), _mm_mul_sd(dxy, dz)), _mm_mul_sd(dy, dz)));
    }
    void Get(float (&low)[4], float (&high)[4]) const
    {
        _mm_storeu_ps(low, lo);
        _mm_storeu_ps(high, hi);
    }
#else
    float lo[4], hi[4];

    explicit Sweep(float start)
    {
        for (int a = 0; a < 4; ++a)
        {
            lo[a] = start;
            hi[a] = -start;
        }
    }
    void Add(const Corners& c)
    {
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], c.lo[a]);
            hi[a] = std::max(hi[a], c.hi[a]);
        }
    }
    double HalfArea() const
    {
        return HalfSurfaceArea(double(hi[0]) - lo[0], double(hi[1]) - lo[1], double(hi[2]) - lo[2]);
    }
    void Get(float (&low)[4], float (&high)[4]) const
    {
        std::copy(lo, lo + 4, low);
        std::copy(hi, hi + 4, high);
    }
#endif

    int Axis() const
    {
        float low[4], high[4];
        Get(low, high);
        Enclosure e;
        for (int a = 0; a < 3; ++a)
        {
            e.lo[a] = low[a];
            e.hi[a] = high[a];
        }
        return AxisOf(e);
    }
};

/// The half areas of two enclosures at once, each as Sweep::HalfArea forms
/// it.
inline void HalfAreas(const Sweep& a, const Sweep& b, double& areaA, double& areaB)
{
#if defined(__SSE2__)
    const __m128d extentA = _mm_sub_pd(_mm_cvtps_pd(a.hi), _mm_cvtps_pd(a.lo)); // x, y
    const __m128d extentB = _mm_sub_pd(_mm_cvtps_pd(b.hi), _mm_cvtps_pd(b.lo));
    const __m128d dx = _mm_unpacklo_pd(extentA, extentB);
    const __m128d dy = _mm_unpackhi_pd(extentA, extentB);
    const __m128d dz =
        _mm_sub_pd(_mm_cvtps_pd(_mm_unpackhi_ps(a.hi, b.hi)), _mm_cvtps_pd(_mm_unpackhi_ps(a.lo, b.lo)));
    const __m128d area = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dy), _mm_mul_pd(dx, dz)), _mm_mul_pd(dy, dz));
    _mm_storel_pd(&areaA, area);
    _mm_storeh_pd(&areaB, area);
#else
    areaA = a.HalfArea();
    areaB = b.HalfArea();
#endif
}

/// One build pass over nodes [first, last). Every range is handled as the
/// cost-driven definition says: its axis, its sort by centre, its area
/// tables and its split or its node. Each range is sorted as (centre key,
/// index) pairs by bboxsort's step-for-step copy of the standard library's
/// sort, so equal centres end in the same order as ever; the independent
/// halves of large splits, and the independent parts of large sorts, run on
/// further threads.
///
/// The ranges made into nodes are disjoint and cover the pass, and the
/// depth-first order (left part first) that defines the order of the new
/// nodes is the order of their first slots. So each new node is kept at its
/// range's first slot, whichever thread made it, and reading the slots in
/// order gives the nodes in the defined order for any number of threads.
class SplitPass
{
public:
    SplitPass(const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last, unsigned threads)
        : mInput(nodes.data() + first), mCount(last > first ? last - first : 0), mThreads(std::max(1u, threads))
    {
        // Every array is filled before it is read: the ones filled here at
        // once, the others by the steps.
        mSlots.reset(new Slot[mCount]);
        mCorners.reset(new Corners[mCount]);
        mSorted.reset(new Corners[mCount]);
        mKeys.reset(new float[3 * mCount]);
        mRight.reset(new RightOrNode[mCount]);
        mChildren.reset(new BBoxNode*[mCount]);
        // The nodes' boxes are read in runs, on several threads for a
        // long pass, each run with the enclosure of its boxes.
        const std::size_t runs = (mCount + kSetUpRun - 1) / kSetUpRun;
        std::vector<Corners> enclosures(runs);
        RunParts(runs, mCount >= kParallelLeaves ? mThreads : 1,
                 [this, &enclosures](std::size_t r)
                 {
                     const std::size_t from = r * kSetUpRun, to = std::min(mCount, from + kSetUpRun);
                     Sweep all(std::numeric_limits<float>::max());
                     for (std::size_t i = from; i < to; ++i)
                     {
                         mSlots[i] = Slot{0.0f, std::uint32_t(i)};
                         const BoundingBox& box = mInput[i]->BBox;
                         Corners& c = mCorners[i];
                         for (int a = 0; a < 3; ++a)
                         {
                             c.lo[a] = box.Lower[a];
                             c.hi[a] = Upper(box, a);
                             mKeys[std::size_t(a) * mCount + i] = CentreKey(box, a);
                         }
                         c.lo[3] = c.hi[3] = 0.0f;
                         all.Add(c);
                     }
                     all.Get(enclosures[r].lo, enclosures[r].hi);
                 });
        // Only the axis of the whole enclosure is used, which the order the
        // boxes were added in does not change (see AxisOf); the runs'
        // enclosures hold no NaN, which no Add lets in.
        Sweep all(std::numeric_limits<float>::max());
        for (const Corners& enclosure : enclosures)
            all.Add(enclosure);
        mAxis = all.Axis();
    }

    SplitPass(const SplitPass&) = delete;
    SplitPass& operator=(const SplitPass&) = delete;

    /// Runs the pass; true when the whole range became one node (or was
    /// empty).
    bool Run()
    {
        if (mCount == 0)
            return true;
        Work(Range{0, mCount, mAxis});
        if (mError)
            std::rethrow_exception(mError);
        // Unsplit, the range became one node of all its members.
        return IsMade(0) && mRight[0].count == mCount;
    }

    /// Makes the new nodes, all in one array with their child arrays in
    /// another, which the first node owns, and appends them to `nodes` in
    /// their defined order; the last one becomes the root.
    void HandOver(std::vector<BBoxNode*>& nodes, BBoxNode*& root)
    {
        std::size_t made = 0;
        for (std::size_t i = 0; i < mCount; ++i)
            made += IsMade(i) ? 1 : 0;
        if (made == 0)
            return;
        nodes.reserve(nodes.size() + made);
        BBoxNode* const block = new BBoxNode[made];
        BBoxNode** const children = mChildren.release();
        BBoxNode* node = block;
        for (std::size_t i = 0; i < mCount; ++i)
        {
            if (!IsMade(i))
                continue;
            const Corners& box = mSorted[i];
            for (int a = 0; a < 3; ++a)
            {
                node->BBox.Lower[a] = box.lo[a];
                node->BBox.Size[a] = box.hi[a] - box.lo[a];
            }
            node->Node.Children = children + i;
            node->Search = nullptr;
            node->Entries = std::uint32_t(mRight[i].count);
            node->Infinite = 0;
            node->Block = node == block ? BBoxNode::kBlockHead : BBoxNode::kInBlock;
            root = node;
            nodes.push_back(node);
            ++node;
        }
    }

private:
    /// A place in the pass: while its range is worked on, the centre key
    /// and the pass index of the node it holds.
    struct Slot
    {
        float key;
        std::uint32_t index;
    };
    /// Per slot: the half area of the enclosure of the slot and every later
    /// slot of its range while the range is split; once a range is made into
    /// a node, its length, at the range's first slot (whose sorted box is
    /// then the node's box).
    union RightOrNode
    {
        double area;
        std::size_t count;
    };

    /// A range still to be worked on, with the axis it is sorted along.
    struct Range
    {
        std::size_t lo, hi;
        int axis;
    };
    /// What a step made of a range: the place of its split (0 when it became
    /// a node) and the axes of its two parts.
    struct Split
    {
        std::size_t at;
        int leftAxis, rightAxis;
    };

    /// Ranges at least this long fork their right part to a free thread.
    static constexpr std::size_t kForkLength = 4096;
    /// Parts of a sort at least this long may go to a free thread.
    static constexpr std::ptrdiff_t kSortPiece = 4096;

    struct SlotLess
    {
        bool operator()(const Slot& a, const Slot& b) const { return a.key < b.key; }
    };
    /// A sort whose parts other threads may take: the number of parts
    /// handed out and not yet sorted, under mQueueMutex.
    struct SortJob
    {
        std::size_t pending = 0;
    };
    /// A part of a sort at the depth limit its partitions reached.
    struct SortPiece
    {
        Slot* first;
        Slot* last;
        long depth;
        SortJob* job;
    };

    /// A slot whose range was made into a node carries a NaN key, which no
    /// centre key is.
    bool IsMade(std::size_t slot) const { return std::isnan(mSlots[slot].key); }

    /// One range: sorts it and either answers where it splits, or makes its
    /// node and answers 0.
    Split Step(const Range& range)
    {
        const std::size_t lo = range.lo, hi = range.hi;
        const std::size_t len = hi - lo;
        Slot* const slots = mSlots.get();
        const float* const keys = mKeys.get() + std::size_t(range.axis) * mCount;
        for (std::size_t i = lo; i < hi; ++i)
            slots[i].key = keys[slots[i].index];
        SortSlots(slots + lo, slots + hi);

        // The boxes in their new order, with the areas of the right
        // enclosures on the way; then the left ones while the costs are
        // formed. A range of four or fewer becomes a node whatever the costs.
        Corners* const sorted = mSorted.get();
        const Corners* const corners = mCorners.get();
        RightOrNode* const rightOf = mRight.get();
        if (len > 4)
        {
            // Both sweeps take two slots at a time, whose areas are formed
            // side by side.
            Sweep right(std::numeric_limits<float>::max());
            std::size_t i = hi;
            for (; i - lo >= 2; i -= 2)
            {
                sorted[i - 1] = corners[slots[i - 1].index];
                right.Add(sorted[i - 1]);
                const Sweep first = right;
                sorted[i - 2] = corners[slots[i - 2].index];
                right.Add(sorted[i - 2]);
                HalfAreas(first, right, rightOf[i - 1].area, rightOf[i - 2].area);
            }
            if (i > lo)
            {
                sorted[lo] = corners[slots[lo].index];
                right.Add(sorted[lo]);
                rightOf[lo].area = right.HalfArea();
            }
            double bestCost = (double(len) - 3.0) * rightOf[lo].area;
            std::size_t bestSplit = len; // none
            Sweep left(std::numeric_limits<float>::max()), bestLeft = left;
            std::size_t k = 0;
            for (; k + 2 < len; k += 2)
            {
                left.Add(sorted[lo + k]);
                const Sweep first = left;
                left.Add(sorted[lo + k + 1]);
                double areaFirst, areaSecond;
                HalfAreas(first, left, areaFirst, areaSecond);
                const double costFirst =
                    double(k + 1) * areaFirst + double(len - k - 1) * rightOf[lo + k + 1].area;
                if (costFirst < bestCost)
                {
                    bestCost = costFirst;
                    bestSplit = k;
                    bestLeft = first;
                }
                const double costSecond =
                    double(k + 2) * areaSecond + double(len - k - 2) * rightOf[lo + k + 2].area;
                if (costSecond < bestCost)
                {
                    bestCost = costSecond;
                    bestSplit = k + 1;
                    bestLeft = left;
                }
            }
            for (; k + 1 < len; ++k)
            {
                left.Add(sorted[lo + k]);
                const double cost = double(k + 1) * left.HalfArea() + double(len - k - 1) * rightOf[lo + k + 1].area;
                if (cost < bestCost)
                {
                    bestCost = cost;
                    bestSplit = k;
                    bestLeft = left;
                }
            }
            if (bestSplit < len)
            {
                const std::size_t at = lo + bestSplit + 1;
                // The right part's enclosure, added in the same order as
                // its areas were.
                Sweep rightPart(std::numeric_limits<float>::max());
                for (std::size_t slot = hi; slot-- > at;)
                    rightPart.Add(sorted[slot]);
                return Split{at, bestLeft.Axis(), rightPart.Axis()};
            }
        }
        else
        {
            for (std::size_t i = lo; i < hi; ++i)
                sorted[i] = corners[slots[i].index];
        }

        // The node itself is made when the pass hands its nodes over: here
        // its children, its box (kept in its first sorted slot, which no
        // later step reads) and its length.
        BBoxNode** const children = mChildren.get();
        for (std::size_t i = lo; i < hi; ++i)
            children[i] = mInput[slots[i].index];
        Sweep box(kBoundHuge);
        for (std::size_t i = lo; i < hi; ++i)
            box.Add(sorted[i]);
        Corners& enclosure = sorted[lo];
        box.Get(enclosure.lo, enclosure.hi);
        mRight[lo].count = len;
        slots[lo].key = std::numeric_limits<float>::quiet_NaN();
        return Split{0, 0, 0};
    }

    /// The order of slots by key, as std::sort leaves it. Parts of a long
    /// range go to threads that wait for work while this one sorts the rest
    /// and then waits for them.
    void SortSlots(Slot* first, Slot* last)
    {
        if (last - first < 2 * kSortPiece)
        {
            bboxsort::Sort(first, last, SlotLess());
            return;
        }
        SortJob job;
        SortPart(SortPiece{first, last, bboxsort::DepthLimit(last - first), &job});
        std::unique_lock<std::mutex> lock(mQueueMutex);
        for (;;)
        {
            // Parts of this sort that no other thread took are sorted here.
            const auto mine = std::find_if(mPieces.begin(), mPieces.end(),
                                           [&job](const SortPiece& piece) { return piece.job == &job; });
            if (mine != mPieces.end())
            {
                const SortPiece piece = *mine;
                mPieces.erase(mine);
                lock.unlock();
                SortPart(piece);
                lock.lock();
                --job.pending;
                continue;
            }
            if (job.pending == 0)
                return;
            mQueueReady.wait(lock);
        }
    }

    /// One part of a sort; the parts right of its cuts that are long
    /// enough go to the shared list while a thread waits for work.
    void SortPart(const SortPiece& piece)
    {
        SortJob& job = *piece.job;
        auto handOut = [this, &job](Slot* first, Slot* last, long depth)
        {
            if (last - first < kSortPiece || mWaiting.load(std::memory_order_relaxed) == 0)
                return false;
            {
                const std::lock_guard<std::mutex> lock(mQueueMutex);
                try
                {
                    mPieces.push_back(SortPiece{first, last, depth, &job});
                }
                catch (...)
                {
                    return false; // sorted here after all
                }
                ++job.pending;
            }
            mQueueReady.notify_all();
            return true;
        };
        bboxsort::SortPart(piece.first, piece.last, piece.depth, SlotLess(), handOut);
    }

    /// Works through the range and everything below it, with up to mThreads
    /// threads that take ranges from a shared list; a thread keeps the parts
    /// of its own splits and hands large right parts to the list while
    /// another thread waits for work. Returns once all of
    /// it is done; a failure is kept for Run and stops the other workers.
    void Work(const Range& top)
    {
        const unsigned threads =
            unsigned(std::min<std::size_t>(mThreads, std::max<std::size_t>(1, mCount / kForkLength)));
        mShared.push_back(top);
        std::vector<qel_base::PooledThread> helpers(threads - 1);
        try
        {
            for (qel_base::PooledThread& helper : helpers)
                helper.Start([this] { Worker(); });
        }
        catch (...)
        {
            // Fewer threads than asked for: the ones there are do the work.
        }
        Worker();
        for (qel_base::PooledThread& helper : helpers)
            if (helper.Joinable())
                helper.Join();
    }

    /// One worker: ranges from the shared list, each with everything below
    /// it, until no range is left anywhere.
    void Worker()
    {
        std::vector<Range> pending;
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock(mQueueMutex);
                ++mWaiting;
                mQueueReady.wait(lock, [this]
                                 { return !mPieces.empty() || !mShared.empty() || mBusy == 0 || mFailed.load(); });
                --mWaiting;
                if (!mPieces.empty())
                {
                    // A part of another thread's sort, which that thread
                    // waits for.
                    const SortPiece piece = mPieces.back();
                    mPieces.pop_back();
                    lock.unlock();
                    SortPart(piece);
                    lock.lock();
                    --piece.job->pending;
                    mQueueReady.notify_all();
                    continue;
                }
                if (mShared.empty() || mFailed.load())
                {
                    mQueueReady.notify_all();
                    return;
                }
                pending.push_back(mShared.back());
                mShared.pop_back();
                ++mBusy;
            }
            try
            {
                while (!pending.empty() && !mFailed.load(std::memory_order_relaxed))
                {
                    // A thread waits for work: it gets the oldest range
                    // still pending here, the largest one as a rule, so
                    // that lopsided splits do not keep work from idle
                    // threads.
                    if (pending.size() > 1 && pending.front().hi - pending.front().lo >= kForkLength &&
                        mWaiting.load(std::memory_order_relaxed) > 0)
                    {
                        const std::lock_guard<std::mutex> lock(mQueueMutex);
                        mShared.push_back(pending.front());
                        pending.erase(pending.begin());
                        mQueueReady.notify_one();
                    }
                    const Range range = pending.back();
                    pending.pop_back();
                    const Split split = Step(range);
                    if (split.at == 0)
                        continue;
                    // The right part goes to a waiting thread when it is
                    // worth one; the left part is done first either way.
                    const Range rightPart{split.at, range.hi, split.rightAxis};
                    if (range.hi - split.at >= kForkLength && split.at - range.lo >= kForkLength &&
                        mWaiting.load(std::memory_order_relaxed) > 0)
                    {
                        const std::lock_guard<std::mutex> lock(mQueueMutex);
                        mShared.push_back(rightPart);
                        mQueueReady.notify_one();
                    }
                    else
                        pending.push_back(rightPart);
                    pending.push_back(Range{range.lo, split.at, split.leftAxis});
                }
            }
            catch (...)
            {
                Fail(std::current_exception());
            }
            pending.clear();
            const std::lock_guard<std::mutex> lock(mQueueMutex);
            if (--mBusy == 0 && mShared.empty())
                mQueueReady.notify_all();
        }
    }

    void Fail(std::exception_ptr error)
    {
        const std::lock_guard<std::mutex> lock(mErrorMutex);
        if (!mError)
            mError = error;
        mFailed.store(true);
        mQueueReady.notify_all();
    }

    BBoxNode* const* mInput;
    const std::size_t mCount;
    const unsigned mThreads;
    /// The axis of largest extent of the whole pass.
    int mAxis = 0;
    std::unique_ptr<Slot[]> mSlots;
    /// Each node's box by its pass index, and its centre keys, all of one
    /// axis after the other.
    std::unique_ptr<Corners[]> mCorners;
    std::unique_ptr<float[]> mKeys;
    /// The boxes in slot order, as the last step over a slot left them.
    std::unique_ptr<Corners[]> mSorted;
    std::unique_ptr<RightOrNode[]> mRight;
    /// The child arrays of the nodes the pass makes, each at its range's
    /// slots; handed over with the nodes.
    std::unique_ptr<BBoxNode*[]> mChildren;
    std::atomic<bool> mFailed{false};
    std::mutex mErrorMutex;
    std::exception_ptr mError;
    // The shared list of ranges, the number of threads working on ranges
    // they took from it, and the number waiting for one.
    std::mutex mQueueMutex;
    std::condition_variable mQueueReady;
    std::vector<Range> mShared;
    /// Parts of sorts handed out, taken before ranges.
    std::vector<SortPiece> mPieces;
    unsigned mBusy = 0;
    std::atomic<unsigned> mWaiting{0};
};

} // namespace

bool Split_BBox_Range(BBoxNode*& root, std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last,
                      unsigned threads)
{
    SplitPass pass(nodes, first, last, BuildThreads(threads));
    const bool done = pass.Run();
    pass.HandOver(nodes, root);
    return done;
}

void Build_BBox_Hierarchy(BBoxNode*& root, std::size_t finiteCount, std::vector<BBoxNode*>& nodes,
                          std::size_t infiniteCount, const std::vector<BBoxNode*>& infinite, unsigned threads)
{
    if (finiteCount > 0)
    {
        nodes.reserve(2 * finiteCount);
        std::size_t first = 0, last = finiteCount;
        for (;;)
        {
            // Each pass groups the nodes the previous pass made, until one
            // node holds the whole remaining range.
            const std::size_t before = nodes.size();
            if (Split_BBox_Range(root, nodes, first, last, threads))
                break;
            first = before;
            last = nodes.size();
        }
    }

    if (infiniteCount == 0)
        return;

    BBoxNode* unbounded = New_BBox_Node(infiniteCount);
    for (std::size_t i = 0; i < infiniteCount; ++i)
        unbounded->Node.Children[i] = infinite[i];
    Enclose_BBox_Range(unbounded->BBox, infinite, 0, infiniteCount);
    unbounded->Infinite = 1;

    if (finiteCount == 0)
    {
        root = unbounded;
        return;
    }

    // The unbounded objects become child 0 of the root.
    BBoxNode** children = new BBoxNode*[root->Entries + 1];
    children[0] = unbounded;
    std::copy(root->Node.Children, root->Node.Children + root->Entries, children + 1);
    delete[] root->Node.Children;
    root->Node.Children = children;
    root->Entries += 1;
    const std::vector<BBoxNode*> all(children, children + root->Entries);
    Enclose_BBox_Range(root->BBox, all, 0, all.size());
    root->Infinite = 1;
}

namespace
{

/// Scene leaves whose object the search tests in line, without the
/// object's virtual calls: a sphere in world space, a plane without a
/// transformation and a flat triangle, none clipped nor bounded by other
/// objects. The mark goes into bits 2 and 3 of the leaf's target, free when
/// the object lies on 16 bytes; the walk clears bits 0 and 1 only, so the
/// search's leaf receives it with the object.
constexpr std::uintptr_t kPlainSphereLeaf = 4;
constexpr std::uintptr_t kPlainPlaneLeaf = 8;
constexpr std::uintptr_t kPlainTriangleLeaf = 12;
constexpr std::uintptr_t kPlainLeafBits = 12;

std::uintptr_t PlainLeafMark(const ObjectBase* object)
{
    if ((Address(object) & kPlainLeafBits) != 0 || !object->BoundingObjects.empty() ||
        !object->ClippingObjects.empty())
        return 0;
    const std::type_info& type = typeid(*object);
    if (type == typeid(Sphere))
        return static_cast<const Sphere*>(object)->IsEllipsoid ? 0 : kPlainSphereLeaf;
    if (type == typeid(Plane))
        return object->ShapeTransform == nullptr ? kPlainPlaneLeaf : 0;
    if (type == typeid(Triangle))
        return kPlainTriangleLeaf;
    return 0;
}

/// Marks the plain leaves of a packed scene tree.
void MarkPlainLeaves(const BBoxNode* root)
{
    if (root == nullptr || root->Search == nullptr)
        return;
    std::vector<const BBoxSearchBlock*> pending{root->Search};
    while (!pending.empty())
    {
        const BBoxSearchBlock* block = pending.back();
        pending.pop_back();
        BBoxChildGroup* const groups = const_cast<BBoxChildGroup*>(block->Groups);
        const std::uint32_t skip = block->InfiniteChild == BBoxSearchBlock::kFirstUnbounded ? 1 : 0;
        for (std::uint32_t k = 0; k < block->Entries; ++k)
        {
            const std::uint32_t lane = k - skip;
            std::uintptr_t& target = k < skip ? *const_cast<std::uintptr_t*>(&block->FirstTarget())
                                              : groups[lane / 4].Target[lane % 4];
            const std::uintptr_t address = target & ~BBoxChildGroup::kTargetBits;
            if ((target & BBoxChildGroup::kLeafTarget) != 0)
                target |= PlainLeafMark(reinterpret_cast<const ObjectBase*>(address));
            else
                pending.push_back(reinterpret_cast<const BBoxSearchBlock*>(address));
        }
        // The copy of the first child's only child's target, marked alike
        // (that child's block marks the original).
        if (skip != 0)
        {
            std::uintptr_t& only = *const_cast<std::uintptr_t*>(&block->OnlyGrandchildTarget());
            if ((only & BBoxChildGroup::kLeafTarget) != 0)
                only |= PlainLeafMark(reinterpret_cast<const ObjectBase*>(only & ~BBoxChildGroup::kTargetBits));
        }
    }
}

} // namespace

void Build_Scene_BBox_Hierarchy(BBoxNode*& root, const ObjectList& objects, std::size_t& finiteCount,
                                std::size_t& infiniteCount, std::size_t& lightCount, unsigned threads)
{
    finiteCount = 0;
    infiniteCount = 0;
    lightCount = 0;
    if (objects.empty())
        return;

    BBoxNode* const previousRoot = root;
    std::vector<BBoxNode*> nodes, infinite;
    nodes.reserve(2 * objects.size());
    // Every leaf in one array, which the first leaf owns; a place for every
    // object.
    BBoxNode* const leaves = new BBoxNode[objects.size()]();
    try
    {
        // The objects lie scattered in memory, so reading them is what the
        // set-up costs: runs of them are read on several threads for a
        // large scene. The leaf of object i is made at place i - first,
        // where the first object that makes one is `first`; the places of
        // objects that make none stay unused (zeroed), and the leaves'
        // places make no difference to the tree.
        const std::size_t count = objects.size();
        std::size_t first = 0;
        while (first < count && LeafObject(objects[first]) == nullptr)
            ++first;
        if (first == count)
        {
            delete[] leaves;
            return;
        }
        leaves[0].Block = BBoxNode::kBlockHead;
        const std::size_t runs = (count - first + kSetUpRun - 1) / kSetUpRun;
        struct Run
        {
            std::size_t finite = 0, infinite = 0, lights = 0;
        };
        std::vector<Run> made(runs);
        // Per place: no leaf, a finite leaf or an unbounded one.
        constexpr unsigned char kNoLeaf = 0, kFiniteLeaf = 1, kInfiniteLeaf = 2;
        std::vector<unsigned char> kinds(count - first, kNoLeaf);
        const unsigned setUpThreads = count >= kParallelLeaves ? BuildThreads(threads) : 1;
        auto runOf = [first, count](std::size_t r)
        { return std::make_pair(first + r * kSetUpRun, std::min(count, first + (r + 1) * kSetUpRun)); };
        RunParts(runs, setUpThreads,
                 [&objects, &made, &kinds, &runOf, leaves, first, count](std::size_t r)
                 {
                     const auto range = runOf(r);
                     Run& run = made[r];
                     // The fields read of each object are fetched a few
                     // objects ahead.
                     constexpr std::size_t kAhead = 16;
                     for (std::size_t i = range.first; i < range.second; ++i)
                     {
                         if (i + kAhead < count && objects[i + kAhead] != nullptr)
                         {
                             const ObjectBase* ahead = objects[i + kAhead];
                             __builtin_prefetch(&ahead->TypeBits);
                             __builtin_prefetch(&ahead->BBox);
                             __builtin_prefetch(&ahead->Flags);
                         }
                         ObjectBase* const object = LeafObject(objects[i]);
                         if (object == nullptr)
                             continue;
                         if (object != objects[i])
                             ++run.lights;
                         BBoxNode* const leaf = &leaves[i - first];
                         leaf->BBox = object->BBox;
                         leaf->Node.Object = object;
                         leaf->Search = nullptr;
                         leaf->Entries = 0;
                         if (i != first)
                             leaf->Block = BBoxNode::kInBlock;
                         leaf->Infinite = object->HasFlag(InfiniteFlag) ? 1 : 0;
                         ++(leaf->Infinite ? run.infinite : run.finite);
                         kinds[i - first] = leaf->Infinite ? kInfiniteLeaf : kFiniteLeaf;
                     }
                 });
        // The finite and the unbounded leaves, each in object order, from
        // the kinds the runs noted.
        for (const Run& run : made)
        {
            finiteCount += run.finite;
            infiniteCount += run.infinite;
            lightCount += run.lights;
        }
        nodes.resize(finiteCount);
        infinite.resize(infiniteCount);
        BBoxNode** toFinite = nodes.data();
        BBoxNode** toInfinite = infinite.data();
        for (std::size_t i = 0; i < count - first; ++i)
        {
            if (kinds[i] == kFiniteLeaf)
                *toFinite++ = &leaves[i];
            else if (kinds[i] == kInfiniteLeaf)
                *toInfinite++ = &leaves[i];
        }
        Build_BBox_Hierarchy(root, finiteCount, nodes, infiniteCount, infinite, threads);
    }
    catch (...)
    {
        // The inner nodes made so far, then the leaves.
        Free_BBox_Nodes(nodes);
        delete[] leaves;
        root = previousRoot;
        throw;
    }
    // Children side by side for the search; a small tree is laid out
    // sooner than threads start.
    Pack_BBox_Hierarchy(root, finiteCount >= kParallelLeaves ? threads : 1);
    MarkPlainLeaves(root);
}

// --------------------------------------------------------------------------
// Search

BBoxRayInfo::BBoxRayInfo(const Ray& ray)
{
    int allNonZero = 1, bits = 0;
    for (int a = 0; a < 3; ++a)
    {
        const double d = ray.Direction[a];
        origin[a] = float(ray.Origin[a]);
        nonZero[a] = d != 0.0;
        positive[a] = d > 0.0; // implies non-zero
        invDirection[a] = nonZero[a] ? float(1.0 / d) : 0.0f;
        allNonZero &= int(nonZero[a]);
        bits |= positive[a] ? 4 >> a : 0;
    }
    signs = allNonZero != 0 ? bits : -1;
}

// The ray's preparation lies in bboxwalk.h, in line for the mesh's walks too.
using bboxwalk::PrepareRay;
#if defined(__SSE2__)
using bboxwalk::DirectionBits;
using bboxwalk::DirectionBitsOf;
using bboxwalk::kSignsUnknown;
using bboxwalk::RayLanes;
#endif

BBoxRayInfo::BBoxRayInfo(const Ray& ray, BBoxVector3d& objectInverse, int& octant)
{
    PrepareRay(*this, ray, objectInverse, octant, true);
}

void Enqueue_If_Hit(BBoxQueue& queue, const BBoxNode* node, const BoundingBox& box, const BBoxRayInfo& info,
                    TraceThreadData* thread)
{
    bboxwalk::BoxCounts counts(thread);
    bboxwalk::Enqueue(queue, node, box, info, counts);
}

namespace
{

/// A bit above every object flag, set in the flags a leaf compares with a
/// condition's: a condition whose flags hold it is asked about every
/// object.
constexpr std::uint64_t kAskAlways = std::uint64_t(1) << 32;

/// By RayObjectCondition::Kind: the object flags without any of which the
/// condition accepts an object and each of its hits, so that it need not
/// be asked; kAskAlways for the conditions that may reject any object.
constexpr std::uint64_t kAskFlags[] = {
    kAskAlways,   // OtherCondition
    0,            // TrueCondition
    NoShadowFlag, // NoShadowFlagCondition
    kAskAlways,   // SmallToleranceCondition: looks at the depth
    NoImageFlag | NoReflectionFlag | NoRadiosityFlag | NoShadowFlag, // NoSomethingFlagCondition
};
static_assert(RayObjectCondition::NoSomethingFlagCondition == 4, "one entry per kind");

/// The conditions of a search without any: they accept every object and
/// hit, so that they are never asked (kAskFlags), and the search takes
/// its conditions as never null.
const TrueRayObjectCondition kAcceptAll;

inline std::uint64_t AskFlags(const RayObjectCondition* condition)
{
    return kAskFlags[condition->GetKind()];
}

/// Whether a hit at `depth` replaces the nearest one taken so far, by the
/// rule of nearesthit::TakeNearestHit (the condition asked last and only
/// then).
inline bool TakesPlainHit(const Ray& ray, const Intersection& best, double depth, double nearest,
                          const ObjectBase& object, const RayObjectCondition* condition)
{
    return depth < nearest && depth < best.Depth && (ray.IsSubsurfaceRay() || depth >= kMinIsectDepthReturned) &&
           (condition == nullptr || (*condition)(ray, &object, depth));
}

/// A plain sphere's test with the answer and the counts of its
/// All_Intersections and the choice among its hits, the condition asked as
/// often and in the same order: the far root, which its stack holds on
/// top, is looked at first. Its arguments are the search's own, so that
/// the search's leaf need not lie in memory for it.
bool NearerPlainSphere(const Sphere& sphere, const Ray& ray, Intersection& best, const RayObjectCondition* condition,
                       TraceThreadData* thread)
{
    RenderStatistics& stats = thread->Stats();
    stats[StatSphereTests]++;
    double depth[2];
    if (!Sphere::Solve(ray.Origin, ray.Direction, sphere.Center, sphere.Radius * sphere.Radius, depth[0], depth[1]))
        return false;
    stats[StatSphereSucceeded]++;
    double nearest = kMaxIsectDepth;
    for (int i = 2; i-- > 0;)
    {
        const double t = depth[i];
        if (t > Sphere::kMinDepth && t < Sphere::kMaxDepth && TakesPlainHit(ray, best, t, nearest, sphere, condition))
            nearest = t;
    }
    if (nearest == kMaxIsectDepth)
        return false;
    best = Intersection(nearest, ray.Origin + nearest * ray.Direction, &sphere);
    return true;
}

/// The same for a plain plane.
bool NearerPlainPlane(const Plane& plane, const Ray& ray, Intersection& best, const RayObjectCondition* condition,
                      TraceThreadData* thread)
{
    RenderStatistics& stats = thread->Stats();
    stats[StatPlaneTests]++;
    double depth;
    if (!Plane::Solve(plane.SurfaceNormal, plane.Distance, ray.Origin, ray.Direction, depth))
        return false;
    stats[StatPlaneSucceeded]++;
    if (!TakesPlainHit(ray, best, depth, kMaxIsectDepth, plane, condition))
        return false;
    best = Intersection(depth, ray.Evaluate(depth), &plane);
    return true;
}

/// The same for a plain flat triangle, whose box test always passes.
bool NearerPlainTriangle(const Triangle& triangle, const Ray& ray, Intersection& best,
                         const RayObjectCondition* condition, TraceThreadData* thread)
{
    RenderStatistics& stats = thread->Stats();
    stats[StatTriangleTests]++;
    double depth;
    if (triangle.HasFlag(DegenerateFlag) || !triangle.Intersect_Triangle(ray, depth))
        return false;
    stats[StatTriangleSucceeded]++;
    if (!TakesPlainHit(ray, best, depth, kMaxIsectDepth, triangle, condition))
        return false;
    best = Intersection(depth, ray.Evaluate(depth), &triangle);
    return true;
}

/// The test of one leaf object of a scene search, which lies in the
/// search's own frame: the ray's box-test data it hands on stay where the
/// preparation put them.
struct SceneLeaf
{
    const Ray& ray;
    Intersection& best;
    const RayObjectCondition* preCondition;
    const RayObjectCondition* postCondition;
    IntersectionStack& stack;
    TraceThreadData* thread;
    const BBoxVector3d& origin;
    const BBoxVector3d& objectInverse;
    int octant;
    bool found;
    std::uint64_t preAsk;  ///< AskFlags(preCondition)
    std::uint64_t postAsk; ///< AskFlags(postCondition)

    [[gnu::always_inline]] void operator()(const void* element, double& depthLimit)
    {
        const std::uintptr_t word = reinterpret_cast<std::uintptr_t>(element);
        const ObjectBase* object = reinterpret_cast<const ObjectBase*>(word & ~kPlainLeafBits);
        // The conditions are asked only where they may reject: their
        // answers are the same, without a call for most objects.
        const std::uint64_t flags = std::uint64_t(object->Flags) | kAskAlways;
        if ((flags & preAsk) != 0 && !(*preCondition)(ray, object, 0.0))
            return;
        const RayObjectCondition* const post = (flags & postAsk) != 0 ? postCondition : nullptr;
        const std::uintptr_t mark = word & kPlainLeafBits;
        bool nearer;
        if (mark == kPlainSphereLeaf)
            nearer = NearerPlainSphere(*static_cast<const Sphere*>(object), ray, best, post, thread);
        else if (mark == kPlainPlaneLeaf)
            nearer = NearerPlainPlane(*static_cast<const Plane*>(object), ray, best, post, thread);
        else if (mark == kPlainTriangleLeaf)
            nearer = NearerPlainTriangle(*static_cast<const Triangle*>(object), ray, best, post, thread);
        else
            nearer = nearesthit::NearerPrepared(best, object, ray, octant, origin, objectInverse, post, stack, thread);
        if (nearer)
        {
            found = true;
            depthLimit = best.Depth;
        }
    }
};

#if defined(__SSE2__)

/// The search of a packed tree with the four-box test that `Signs` chooses
/// (BBoxRayInfo::signs; -1 for a ray with a zero direction component):
/// the ray's preparation, the leaf and the walk in one frame.
template <int Signs>
[[gnu::noinline]] bool SearchPacked(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                                    const RayObjectCondition* preCondition, const RayObjectCondition* postCondition,
                                    TraceThreadData* thread)
{
    // The boxes' ray and the objects' own box-test data, prepared once.
    // Without a zero direction component both inverse directions are the
    // same, and the objects take the walk's.
    BBoxRayInfo info;
    BBoxVector3d ownInverse;
    BBoxVector3d& objectInverse = Signs >= 0 ? info.invDirection : ownInverse;
    int octant;
    const RayLanes lanes = PrepareRay(info, ray, objectInverse, octant, !root->Infinite, Signs);

    // One stack serves every object the search tests: the queue's, which
    // no other search uses while this one runs.
    SceneLeaf leaf{
        ray,         best,          preCondition, postCondition, queue.HitStack(),       thread,
        info.origin, objectInverse, octant,       false,         AskFlags(preCondition), AskFlags(postCondition)};
    double limit = best.Depth;
    const bboxwalk::GroupRay groupRay(lanes.origin, lanes.inverse);
    if constexpr (Signs < 0)
        bboxwalk::WalkBlocksWith(bboxwalk::AnyGroupTest{info}, groupRay, queue, root, info, thread, limit, leaf);
    else
        bboxwalk::WalkBlocksWith(bboxwalk::OctantGroupTest<(Signs & 4) != 0, (Signs & 2) != 0, (Signs & 1) != 0>(),
                                 groupRay, queue, root, info, thread, limit, leaf);
    return leaf.found;
}

#endif

/// A tree walked node by node (not packed, or without SSE2).
[[gnu::noinline]] bool SearchNodes(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                                   const RayObjectCondition* preCondition, const RayObjectCondition* postCondition,
                                   TraceThreadData* thread)
{
    // The boxes' ray and the objects' own box-test data, prepared once.
    BBoxVector3d objectInverse;
    int octant;
    BBoxRayInfo info;
    PrepareRay(info, ray, objectInverse, octant, true);

    SceneLeaf leaf{
        ray,         best,          preCondition, postCondition, queue.HitStack(),       thread,
        info.origin, objectInverse, octant,       false,         AskFlags(preCondition), AskFlags(postCondition)};
    double limit = best.Depth;
    bboxwalk::WalkNodes(queue, root, info, thread, limit, leaf);
    return leaf.found;
}

[[gnu::always_inline]] inline bool SearchHierarchy(BBoxQueue& queue, const BBoxNode* root, const Ray& ray,
                                                   Intersection& best, const RayObjectCondition* preCondition,
                                                   const RayObjectCondition* postCondition, TraceThreadData* thread)
{
    if (root == nullptr)
        return false;
#if defined(__SSE2__)
    if (root->Search != nullptr)
    {
        // By the positive components (bit 0: x) of a ray without a zero one.
        static constexpr decltype(&SearchPacked<0>) kOctantSearches[8] = {
            SearchPacked<0>, SearchPacked<4>, SearchPacked<2>, SearchPacked<6>,
            SearchPacked<1>, SearchPacked<5>, SearchPacked<3>, SearchPacked<7>};
        const DirectionBits bits = DirectionBitsOf(ray);
        if (bits.nonZero != 7)
            return SearchPacked<-1>(queue, root, ray, best, preCondition, postCondition, thread);
        return kOctantSearches[bits.positive](queue, root, ray, best, preCondition, postCondition, thread);
    }
#endif
    return SearchNodes(queue, root, ray, best, preCondition, postCondition, thread);
}

} // namespace

bool Intersect_BBox_Hierarchy(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                              TraceThreadData* thread)
{
    return SearchHierarchy(queue, root, ray, best, &kAcceptAll, &kAcceptAll, thread);
}

bool Intersect_BBox_Hierarchy_Cond(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                                   const RayObjectCondition& preCondition, const RayObjectCondition& postCondition,
                                   TraceThreadData* thread)
{
    return SearchHierarchy(queue, root, ray, best, &preCondition, &postCondition, thread);
}

} // namespace qel
