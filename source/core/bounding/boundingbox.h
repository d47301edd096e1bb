// The bounding-box hierarchy: a tree of axis-aligned boxes over a scene's
// objects, built bottom-up by a cost-driven splitting of sorted ranges, and
// searched for the nearest hit of a ray by visiting nodes nearest first from
// a priority queue. Unbounded objects hang under one extra child of the root
// that the search always enters. The mesh shape builds and searches its
// triangle hierarchy with the same node type, build step, ray preparation
// and queue.
//
// Built once per scene, then shared read-only by every render thread; each
// thread searches with its own queue.
#ifndef QEL_CORE_BOUNDING_BOUNDINGBOX_H
#define QEL_CORE_BOUNDING_BOUNDINGBOX_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/shape/object.h"

namespace qel
{

struct BBoxSearchBlock;

/// The boxes of four children of a node side by side, one axis after the
/// other, so that the search tests four children at once, and what each
/// child leads to. Lanes past the last child hold zeros.
struct alignas(16) BBoxChildGroup
{
    float Lower[3][4]; ///< [axis][child]
    float Size[3][4];
    /// An inner child's BBoxSearchBlock; a leaf's element (its object or
    /// mesh element) with kLeafTarget set; kInfiniteTarget marks an
    /// unbounded child.
    std::uintptr_t Target[4];

    static constexpr std::uintptr_t kLeafTarget = 1;
    static constexpr std::uintptr_t kInfiniteTarget = 2;
    static constexpr std::uintptr_t kTargetBits = 3;
};

/// The search's form of one inner node of a packed tree: its child count
/// and its children's groups, which follow the block in memory.
struct alignas(16) BBoxSearchBlock
{
    std::uint32_t Entries;
    /// Which children are unbounded (the targets carry kInfiniteTarget
    /// either way): kNoUnbounded, kAllUnbounded (the node over a scene's
    /// unbounded objects), kFirstUnbounded (a scene root over both kinds)
    /// or kSomeUnbounded (any other mixture).
    std::uint16_t InfiniteChild;
    /// For the commonest block, all children bounded and one group, the
    /// lanes in use ((1 << Entries) - 1), so that the walk tells it from
    /// the others with one test; 0 for every other block.
    std::uint16_t LaneMask;
    /// Entries / 4 rounded up; with kFirstUnbounded, the groups hold the
    /// children after the first from lane 0, (Entries - 1) / 4 rounded up.
    const BBoxChildGroup* Groups;

    /// With kFirstUnbounded, the first child's target, which lies in the
    /// unit after the block.
    const std::uintptr_t& FirstTarget() const { return *reinterpret_cast<const std::uintptr_t*>(this + 1); }
    /// With kFirstUnbounded, beside the first child's target: when that
    /// child is a node over one unbounded child alone (a scene's only
    /// unbounded object), that one's target, else 0. Such a node taken at
    /// once hands its child on at once whenever the queue lets it
    /// (BBoxQueue::TakesAtOnce), so the walk may go there directly.
    const std::uintptr_t& OnlyGrandchildTarget() const
    {
        return reinterpret_cast<const std::uintptr_t*>(this + 1)[1];
    }

    static constexpr std::uint16_t kNoUnbounded = 0;
    static constexpr std::uint16_t kAllUnbounded = 1;
    static constexpr std::uint16_t kFirstUnbounded = 2;
    static constexpr std::uint16_t kSomeUnbounded = 3;
};

/// A node of the hierarchy: a leaf (Entries 0) stands for one element, an
/// inner node holds Entries children.
struct BBoxNode
{
    BoundingBox BBox; ///< the element's box, or the enclosure of the children's boxes
    union
    {
        BBoxNode** Children; ///< inner node: Entries child pointers, owned as Block says
        ObjectBase* Object;  ///< scene leaf: the object, not owned
        const void* Element; ///< mesh leaf: the mesh's own element
    } Node;
    /// Root of a packed tree: the search's blocks of all inner nodes, its
    /// own first, in one allocation the root owns; null otherwise.
    const BBoxSearchBlock* Search;
    std::uint32_t Entries; ///< number of children; 0 for a leaf
    std::int16_t Infinite; ///< holds or leads to unbounded objects: entered without a box test
    /// How the node was allocated: kOwnNode on its own (New_BBox_Node), with
    /// a child array of its own; or as one of an array of nodes that one of
    /// them, marked kBlockHead, owns and the others (kInBlock) share. The
    /// nodes of such an array are all leaves, or all inner nodes made by
    /// one build pass, whose child arrays lie in one array too, which the
    /// head's Children starts.
    std::int16_t Block;

    static constexpr std::int16_t kOwnNode = 0;
    static constexpr std::int16_t kInBlock = 1;
    static constexpr std::int16_t kBlockHead = 2;
};

/// A ray prepared for box tests in single precision.
struct BBoxRayInfo
{
    BBoxVector3d origin;
    BBoxVector3d invDirection; ///< 1 / direction where non-zero, else 0
    bool nonZero[3];
    bool positive[3]; ///< set only where nonZero is
    /// (positive x ? 4 : 0) | (positive y ? 2 : 0) | (positive z ? 1 : 0)
    /// when every component is non-zero, else -1: which four-box test the
    /// walk takes.
    int signs;

    /// Every field unset, for the scene search, which fills them itself
    /// (the per-axis flags only where its walk reads them).
    BBoxRayInfo() = default;
    explicit BBoxRayInfo(const Ray& ray);
    /// The same, also handing out float(1 / direction) on every axis (an
    /// infinity where the component is 0) and its octant (BBoxOctant), what
    /// the objects' own box tests take, so that each component is divided
    /// once.
    BBoxRayInfo(const Ray& ray, BBoxVector3d& objectInverse, int& octant);
};

/// Min-heap of (depth, node) counted from 1 (slot 0 holds no entry); one per
/// tracer, reused for every search. It also lends the scene search the
/// stack for the hits of its objects: a search owns its queue while it
/// runs, and empties the stack after each object.
class BBoxQueue
{
public:
    BBoxQueue() : mHeap(16), mSlots(16), mCount(0) { mHeap[0].depth = -std::numeric_limits<double>::infinity(); }

    /// The scene search's stack for the hits of one object, empty between
    /// objects.
    IntersectionStack& HitStack() { return mHits; }

    void Clear() { mCount = 0; }
    bool Empty() const { return mCount == 0; }

    void Insert(double depth, const BBoxNode* node) { Push(depth, reinterpret_cast<std::uintptr_t>(node)); }

    /// Takes the smallest entry; false when the queue is empty.
    bool RemoveMin(double& depth, const BBoxNode*& node)
    {
        std::uintptr_t item;
        if (!Pop(depth, item))
            return false;
        node = reinterpret_cast<const BBoxNode*>(item);
        return true;
    }

    /// Insert and RemoveMin for any word the caller stands for a node: the
    /// order in which entries come out depends on the depths and the order
    /// of insertion alone. In line, as the walks push once or twice per
    /// ray.
    [[gnu::always_inline]] void Push(double depth, std::uintptr_t item)
    {
        std::uint32_t n = ++mCount;
        if (n >= mSlots)
            Grow();
        Entry* heap = mHeap.data();
        // Slot 0's depth is minus infinity, so the climb stops at the top
        // (at n = 1) without a test of its own.
        while (depth < heap[n / 2].depth)
        {
            heap[n] = heap[n / 2];
            n /= 2;
        }
        heap[n] = Entry{depth, item};
    }

    /// One Push per set bit k of `lanes` (from bit 0 up), of depths[k] and
    /// items[k]: the same entries in the same places, with one check for
    /// room and the count kept in a register. In line: the walks call it
    /// for every group of which the ray meets more than one box.
    [[gnu::always_inline]] void PushLanes(int lanes, const float depths[4], const std::uintptr_t items[4])
    {
        std::uint32_t count = mCount;
        if (count + 4 >= mSlots)
            Grow(); // mSlots is at least 16, so one doubling leaves room for 4
        Entry* heap = mHeap.data();
        while (lanes != 0)
        {
            const int k = __builtin_ctz(unsigned(lanes));
            lanes &= lanes - 1;
            const double depth = depths[k];
            std::uint32_t n = ++count;
            while (depth < heap[n / 2].depth)
            {
                heap[n] = heap[n / 2];
                n /= 2;
            }
            heap[n] = Entry{depth, items[k]};
        }
        mCount = count;
    }

    /// Whether an entry pushed now at `depth` would be the next one Pop
    /// takes, with Pop leaving the entries in use where they were before
    /// the push: then the caller may take the entry at once and do neither. So it is with
    /// up to two entries when the new one lies strictly below the top; with
    /// three, when the top also lies strictly below both its children (on
    /// a tie the descent would put another entry of that depth on top).
    bool TakesAtOnce(double depth) const
    {
        const Entry* heap = mHeap.data();
        switch (mCount)
        {
        case 0:
            return true;
        case 1:
        case 2:
            return depth < heap[1].depth;
        case 3:
            return depth < heap[1].depth && heap[1].depth < heap[2].depth && heap[1].depth < heap[3].depth;
        default:
            return false;
        }
    }

    bool Pop(double& depth, std::uintptr_t& item)
    {
        if (mCount == 0)
            return false;
        Entry* heap = mHeap.data();
        depth = heap[1].depth;
        item = heap[1].item;

        const Entry moving = heap[mCount];
        const std::uint32_t size = --mCount; // entries 1 .. size
        if (size == 0)
            return true;

        std::uint32_t i = 1;
        while (2 * i <= size)
        {
            std::uint32_t child = 2 * i;
            if (child + 1 <= size && heap[child + 1].depth <= heap[child].depth)
                child += 1;
            if (heap[child].depth >= moving.depth)
                break;
            heap[i] = heap[child];
            i = child;
        }
        heap[i] = moving;
        return true;
    }

private:
    struct Entry
    {
        double depth;
        std::uintptr_t item;
    };
    /// Slots 1 .. mCount in use, always larger than mCount; slot 0 holds
    /// no entry, only the depth minus infinity.
    std::vector<Entry> mHeap;
    /// mHeap.size(), kept apart so that a push reads one word. The count
    /// is narrower than the entries' words, so that storing an entry does
    /// not oblige the compiler to read it again.
    std::uint32_t mSlots;
    std::uint32_t mCount;
    IntersectionStack mHits;

    void Grow()
    {
        mHeap.resize(2 * mHeap.size());
        mSlots = std::uint32_t(mHeap.size());
    }
};

/// Makes one leaf per scene object (a light source stands for its shape and
/// is counted in `lights`; a light without a shape is left out) and builds
/// the tree. With no objects at all, `root` is not touched.
///
/// The builds use up to `threads` threads (0: one per processor); the tree
/// is the same for every thread count.
void Build_Scene_BBox_Hierarchy(BBoxNode*& root, const ObjectList& objects, std::size_t& finiteCount,
                                std::size_t& infiniteCount, std::size_t& lightCount, unsigned threads = 0);
/// Builds the tree over prepared leaves: `nodes` holds the finite leaves
/// (and receives every inner node made), `infinite` the unbounded ones.
void Build_BBox_Hierarchy(BBoxNode*& root, std::size_t finiteCount, std::vector<BBoxNode*>& nodes,
                          std::size_t infiniteCount, const std::vector<BBoxNode*>& infinite, unsigned threads = 0);
/// One build pass over nodes [first, last): sorts and splits the range by
/// cost and appends one node per unsplit range, in depth-first order with
/// the left part first (the last one made becomes the root); answers true
/// when the whole range became a single node.
bool Split_BBox_Range(BBoxNode*& root, std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last,
                      unsigned threads = 0);
/// The axis (0 to 2) along which the nodes' boxes extend furthest; ties keep
/// the earlier axis.
int Choose_Split_Axis(const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last);
/// areas[k] = half surface area of the box enclosing nodes from .. from + k
/// (from <= to), or nodes from - k .. from when walking down (from > to);
/// the table has |to - from| + 1 entries.
void Fill_Area_Table(const std::vector<BBoxNode*>& nodes, std::size_t from, std::size_t to, std::vector<double>& areas);
/// The box enclosing nodes [first, last); an empty range gives Lower 2e10,
/// Size -4e10.
void Enclose_BBox_Range(BoundingBox& box, const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last);
/// A zeroed node with room for that many children (none for 0).
BBoxNode* New_BBox_Node(std::size_t children);
/// Gives every inner node of a built tree its children's boxes side by side
/// in groups of four, all in one block (each node's groups before those of
/// its subtrees), for the search. Nothing else changes. A tree that is already packed, and a lone
/// leaf, stay as they are. Large subtrees are laid out on up to `threads`
/// threads (0: one per processor); the layout is the same for every count.
void Pack_BBox_Hierarchy(BBoxNode* root, unsigned threads = 1);
/// Frees a node, its descendants and their child arrays, never the
/// objects; null does nothing.
void Free_BBox_Hierarchy(BBoxNode* node);
/// Frees the nodes that a failed build leaves in its array, each once (not
/// their descendants): inner nodes with their child arrays, and leaves of
/// their own; leaves in a shared array stay with the array's owner. The
/// array holds the nodes in the order the build appended them.
void Free_BBox_Nodes(const std::vector<BBoxNode*>& nodes);

/// Queues the node when the ray meets its box (counted on the "Bounding
/// Box" row); an Infinite node is queued at -1e7 untested.
void Enqueue_If_Hit(BBoxQueue& queue, const BBoxNode* node, const BoundingBox& box, const BBoxRayInfo& info,
                    TraceThreadData* thread);
/// Nearest hit in the hierarchy nearer than best.Depth (set by the caller
/// to the largest depth of interest); answers whether best was replaced.
bool Intersect_BBox_Hierarchy(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                              TraceThreadData* thread);
/// The same, searching a leaf only when preCondition(ray, object, 0)
/// holds, and keeping only hits that postCondition accepts.
bool Intersect_BBox_Hierarchy_Cond(BBoxQueue& queue, const BBoxNode* root, const Ray& ray, Intersection& best,
                                   const RayObjectCondition& preCondition, const RayObjectCondition& postCondition,
                                   TraceThreadData* thread);

} // namespace qel

#endif
