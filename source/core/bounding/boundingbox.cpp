// The bounding-box hierarchy: building by cost-driven splits of sorted
// ranges, the priority queue, the single-precision slab test and the
// nearest-first search.
//
// The build and the release walk the tree with explicit stacks rather than
// recursion, so that degenerate input (long chains of uneven splits) cannot
// exhaust the thread's stack.
#include "core/bounding/boundingbox.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/bounding/bboxwalk.h"

#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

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

/// Sort key of a node: twice the centre of its box on the axis, compared in
/// single precision. NaN boxes sort last, so the order stays strict.
inline float CentreKey(const BBoxNode* node, int axis)
{
    const float key = float(2.0 * double(node->BBox.Lower[axis]) + double(node->BBox.Size[axis]));
    return std::isnan(key) ? std::numeric_limits<float>::infinity() : key;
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
    std::vector<BBoxNode*> pending;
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
            delete[] current->Node.Children;
        }
        delete current;
    }
}

void Pack_BBox_Hierarchy(BBoxNode* root)
{
    if (root == nullptr || root->Search != nullptr || root->Entries == 0)
        return;

    // The inner nodes depth first with an explicit stack (trees can be
    // deep), each before its subtrees, the first child's subtree first.
    std::vector<BBoxNode*> inner, pending{root};
    std::size_t units = 0;
    while (!pending.empty())
    {
        BBoxNode* node = pending.back();
        pending.pop_back();
        inner.push_back(node);
        units += 1 + kGroupUnits * GroupCount(node->Entries);
        for (std::uint32_t k = node->Entries; k-- > 0;)
        {
            const BBoxNode* child = node->Node.Children[k];
            // Not a tree the builders make, or an element whose address
            // leaves no room for the marks: left as it is.
            if (child == nullptr || (child->Entries == 0 && (Address(child->Node.Element) & kTags) != 0))
                return;
            if (child->Entries > 0)
                pending.push_back(node->Node.Children[k]);
        }
    }

    // Every inner node's block, in that order. Until the end each node's
    // Search field points at its own block, for its parent's targets.
    SearchUnit* const storage = new SearchUnit[units];
    SearchUnit* next = storage;
    for (BBoxNode* node : inner)
    {
        const std::size_t groups = GroupCount(node->Entries);
        BBoxChildGroup* const first = new (next + 1) BBoxChildGroup();
        for (std::size_t g = 1; g < groups; ++g)
            new (next + 1 + g * kGroupUnits) BBoxChildGroup();
        node->Search = new (next) BBoxSearchBlock{node->Entries, 0, first};
        next += 1 + kGroupUnits * groups;
    }
    for (BBoxNode* node : inner)
    {
        BBoxSearchBlock* block = const_cast<BBoxSearchBlock*>(node->Search);
        BBoxChildGroup* groups = const_cast<BBoxChildGroup*>(block->Groups);
        for (std::uint32_t k = 0; k < node->Entries; ++k)
        {
            const BBoxNode* child = node->Node.Children[k];
            BBoxChildGroup& group = groups[k / 4];
            for (int a = 0; a < 3; ++a)
            {
                group.Lower[a][k % 4] = child->BBox.Lower[a];
                group.Size[a][k % 4] = child->BBox.Size[a];
            }
            std::uintptr_t target = child->Entries > 0 ? Address(child->Search)
                                                        : Address(child->Node.Element) | BBoxChildGroup::kLeafTarget;
            if (child->Infinite)
            {
                target |= BBoxChildGroup::kInfiniteTarget;
                block->InfiniteChild = 1;
            }
            group.Target[k % 4] = target;
        }
    }
    for (BBoxNode* node : inner)
        if (node != root)
            node->Search = nullptr;
}

void Enclose_BBox_Range(BoundingBox& box, const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last)
{
    BBoxVector3d lo(kBoundHuge), hi(-kBoundHuge);
    for (std::size_t i = first; i < last; ++i)
    {
        const BoundingBox& b = nodes[i]->BBox;
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], b.Lower[a]);
            hi[a] = std::max(hi[a], Upper(b, a));
        }
    }
    box.Lower = lo;
    box.Size = hi - lo;
}

int Choose_Split_Axis(const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last)
{
    if (first >= last)
        return 0;
    BBoxVector3d lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (std::size_t i = first; i < last; ++i)
    {
        const BoundingBox& b = nodes[i]->BBox;
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], b.Lower[a]);
            hi[a] = std::max(hi[a], Upper(b, a));
        }
    }
    int axis = 0;
    float extent = hi[0] - lo[0];
    for (int a = 1; a < 3; ++a)
    {
        if (hi[a] - lo[a] > extent)
        {
            extent = hi[a] - lo[a];
            axis = a;
        }
    }
    return axis;
}

void Fill_Area_Table(const std::vector<BBoxNode*>& nodes, std::size_t from, std::size_t to, std::vector<double>& areas)
{
    const std::size_t count = (from <= to ? to - from : from - to) + 1;
    areas.resize(count);
    BBoxVector3d lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (std::size_t k = 0; k < count; ++k)
    {
        const BoundingBox& b = nodes[from <= to ? from + k : from - k]->BBox;
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], b.Lower[a]);
            hi[a] = std::max(hi[a], Upper(b, a));
        }
        areas[k] = HalfSurfaceArea(double(hi[0]) - lo[0], double(hi[1]) - lo[1], double(hi[2]) - lo[2]);
    }
}

bool Split_BBox_Range(BBoxNode*& root, std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last)
{
    // Ranges still to do, nearest-first in the order the split produces them
    // (the left part before the right part).
    std::vector<std::pair<std::size_t, std::size_t>> pending;
    pending.emplace_back(first, last);
    std::vector<double> left, right;
    bool splitTop = false;
    bool isTop = true;

    while (!pending.empty())
    {
        const std::size_t lo = pending.back().first;
        const std::size_t hi = pending.back().second;
        pending.pop_back();
        const bool top = isTop;
        isTop = false;
        if (hi <= lo)
            continue;
        const std::size_t len = hi - lo;

        const int axis = Choose_Split_Axis(nodes, lo, hi);
        std::sort(nodes.begin() + std::ptrdiff_t(lo), nodes.begin() + std::ptrdiff_t(hi),
                  [axis](const BBoxNode* a, const BBoxNode* b) { return CentreKey(a, axis) < CentreKey(b, axis); });

        // left[k]: nodes lo .. lo + k; right[k]: nodes lo + k .. hi - 1.
        Fill_Area_Table(nodes, lo, hi - 1, left);
        Fill_Area_Table(nodes, hi - 1, lo, right);
        auto rightArea = [&](std::size_t k) { return right[len - 1 - k]; };

        double bestCost = (double(len) - 3.0) * rightArea(0);
        std::size_t bestSplit = len; // none
        for (std::size_t k = 0; k + 1 < len; ++k)
        {
            const double cost = double(k + 1) * left[k] + double(len - k - 1) * rightArea(k + 1);
            if (cost < bestCost)
            {
                bestCost = cost;
                bestSplit = k;
            }
        }

        if (len > 4 && bestSplit < len)
        {
            if (top)
                splitTop = true;
            pending.emplace_back(lo + bestSplit + 1, hi);
            pending.emplace_back(lo, lo + bestSplit + 1);
            continue;
        }

        BBoxNode* node = New_BBox_Node(len);
        for (std::size_t i = 0; i < len; ++i)
            node->Node.Children[i] = nodes[lo + i];
        Enclose_BBox_Range(node->BBox, nodes, lo, hi);
        try
        {
            nodes.push_back(node);
        }
        catch (...)
        {
            delete[] node->Node.Children;
            delete node;
            throw;
        }
        root = node;
    }
    return !splitTop;
}

void Build_BBox_Hierarchy(BBoxNode*& root, std::size_t finiteCount, std::vector<BBoxNode*>& nodes,
                          std::size_t infiniteCount, const std::vector<BBoxNode*>& infinite)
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
            if (Split_BBox_Range(root, nodes, first, last))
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

void Build_Scene_BBox_Hierarchy(BBoxNode*& root, const ObjectList& objects, std::size_t& finiteCount,
                                std::size_t& infiniteCount, std::size_t& lightCount)
{
    finiteCount = 0;
    infiniteCount = 0;
    lightCount = 0;

    // The objects the hierarchy holds: a light source stands for its shape.
    std::vector<ObjectBase*> members;
    members.reserve(objects.size());
    for (ObjectBase* object : objects)
    {
        if (object == nullptr)
            continue;
        if (object->HasType(LightSourceType))
        {
            const CompoundObject* light = dynamic_cast<const CompoundObject*>(object);
            if (light == nullptr || light->Children.empty() || light->Children.front() == nullptr)
                continue;
            object = light->Children.front();
            ++lightCount;
        }
        members.push_back(object);
        if (object->HasFlag(InfiniteFlag))
            ++infiniteCount;
        else
            ++finiteCount;
    }

    if (finiteCount == 0 && infiniteCount == 0)
        return;

    BBoxNode* const previousRoot = root;
    std::vector<BBoxNode*> nodes, infinite;
    nodes.reserve(2 * finiteCount);
    infinite.reserve(infiniteCount);
    try
    {
        for (ObjectBase* object : members)
        {
            BBoxNode* leaf = New_BBox_Node(0);
            leaf->BBox = object->BBox;
            leaf->Node.Object = object;
            if (object->HasFlag(InfiniteFlag))
            {
                leaf->Infinite = 1;
                infinite.push_back(leaf);
            }
            else
            {
                nodes.push_back(leaf);
            }
        }
        Build_BBox_Hierarchy(root, finiteCount, nodes, infiniteCount, infinite);
    }
    catch (...)
    {
        for (BBoxNode* node : nodes)
        {
            if (node->Entries > 0)
                delete[] node->Node.Children;
            delete node;
        }
        for (BBoxNode* node : infinite)
            delete node;
        root = previousRoot;
        throw;
    }
    // Children side by side for the search.
    Pack_BBox_Hierarchy(root);
}

// --------------------------------------------------------------------------
// Search

BBoxRayInfo::BBoxRayInfo(const Ray& ray)
{
    BBoxVector3d objectInverse;
    *this = BBoxRayInfo(ray, objectInverse);
}

BBoxRayInfo::BBoxRayInfo(const Ray& ray, BBoxVector3d& objectInverse)
{
    for (int a = 0; a < 3; ++a)
    {
        const double d = ray.Direction[a];
        const float inverse = float(1.0 / d);
        origin[a] = float(ray.Origin[a]);
        nonZero[a] = d != 0.0;
        positive[a] = d > 0.0; // implies non-zero
        invDirection[a] = nonZero[a] ? inverse : 0.0f;
        objectInverse[a] = inverse;
    }
}

void Enqueue_If_Hit(BBoxQueue& queue, const BBoxNode* node, const BoundingBox& box, const BBoxRayInfo& info,
                    TraceThreadData* thread)
{
    bboxwalk::BoxCounts counts(thread);
    bboxwalk::Enqueue(queue, node, box, info, counts);
}

namespace
{

bool SearchHierarchy(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                     const RayObjectCondition* preCondition, const RayObjectCondition* postCondition,
                     TraceThreadData* thread)
{
    if (root == nullptr)
        return false;

    // The boxes' ray and the objects' own box-test data, prepared once.
    BBoxVector3d objectInverse;
    const BBoxRayInfo info(ray, objectInverse);
    const int octant = BBoxOctant(objectInverse);

    // One stack serves every object the search tests.
    PooledIntersectionStack stack(thread->stackPool);
    bool found = false;
    double limit = best.Depth;
    bboxwalk::Walk(queue, root, info, thread, limit,
                   [&](const void* element, double& depthLimit)
                   {
                       const ObjectBase* object = static_cast<const ObjectBase*>(element);
                       if (preCondition != nullptr && !(*preCondition)(ray, object, 0.0))
                           return;
                       if (Nearer_Intersection_Prepared(best, object, ray, octant, info.origin, objectInverse,
                                                        postCondition, *stack, thread))
                       {
                           found = true;
                           depthLimit = best.Depth;
                       }
                   });
    return found;
}

} // namespace

bool Intersect_BBox_Hierarchy(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                              TraceThreadData* thread)
{
    return SearchHierarchy(queue, root, ray, best, nullptr, nullptr, thread);
}

bool Intersect_BBox_Hierarchy_Cond(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                                   const RayObjectCondition& preCondition, const RayObjectCondition& postCondition,
                                   TraceThreadData* thread)
{
    return SearchHierarchy(queue, root, ray, best, &preCondition, &postCondition, thread);
}

} // namespace qel
