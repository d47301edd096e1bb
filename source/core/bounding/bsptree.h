// The BSP tree, the second scene accelerator (bounding method 2): the box of
// the scene's finite objects partitioned by axis-aligned planes chosen with
// a surface-area cost model, stored as a flat array of 8-byte nodes. It
// answers the nearest hit of a ray (a front-to-back walk with an explicit
// stack that visits each object at most once) and the objects that may
// contain a point. Unbounded objects are not in the tree; the tracer tests
// them itself.
//
// The tree sees its objects, its progress report and its queries only
// through small interfaces (Objects, Progress, Intersect, Inside); the
// implementations for scene objects follow it here. It is built once per
// scene on the bounding task's thread and then read by every render thread,
// each with its own visited set and functors.
#ifndef QEL_CORE_BOUNDING_BSPTREE_H
#define QEL_CORE_BOUNDING_BSPTREE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/platformbase.h"
#include "core/shape/object.h"

namespace qel
{

class PointObjectCondition;
class TaskControl;

/// The objects a ray walk or a point walk has already handed to its functor:
/// one bit per object index, and the number of bits set. The tracer owns
/// one, sizes it for the scene's object count and clears it before every
/// walk.
class VisitedObjectSet
{
public:
    VisitedObjectSet() : mCount(0) {}
    explicit VisitedObjectSet(std::size_t objectCount) : mCount(0) { Resize(objectCount); }

    /// Makes room for the indices 0 .. objectCount - 1 and clears the set.
    void Resize(std::size_t objectCount);
    /// Removes every index (bits and count).
    void Clear();
    /// Adds the index; false when it was there already.
    bool Insert(std::uint32_t index)
    {
        const std::size_t word = index >> 5;
        if (word >= mBits.size())
            Grow(word + 1);
        const std::uint32_t bit = std::uint32_t(1) << (index & 31u);
        if ((mBits[word] & bit) != 0)
            return false;
        mBits[word] |= bit;
        if (mCount < mTouched.size())
            mTouched[mCount] = std::uint32_t(word);
        ++mCount;
        return true;
    }
    bool Contains(std::uint32_t index) const
    {
        const std::size_t word = index >> 5;
        return word < mBits.size() && (mBits[word] & (std::uint32_t(1) << (index & 31u))) != 0;
    }
    /// The number of indices in the set.
    std::size_t Count() const { return mCount; }

private:
    void Grow(std::size_t words);

    std::vector<std::uint32_t> mBits;
    /// The words of the first insertions since the last Clear (room for a
    /// quarter of the words), so that clearing after a short walk touches
    /// only those; after more insertions Clear empties every word.
    std::vector<std::uint32_t> mTouched;
    std::size_t mCount;
};

class BSPTree
{
public:
    /// The objects the tree is built over, by index.
    class Objects
    {
    public:
        virtual ~Objects() = default;
        virtual std::size_t size() const = 0;
        /// Lower and upper end of the object's box on an axis (0 to 2).
        virtual float GetMin(unsigned int axis, std::uint32_t index) const = 0;
        virtual float GetMax(unsigned int axis, std::uint32_t index) const = 0;
    };

    /// Told the number of nodes made so far, from time to time while the
    /// tree is built.
    class Progress
    {
    public:
        virtual ~Progress() = default;
        virtual void operator()(std::size_t nodes) = 0;
    };

    /// The object test of a ray walk.
    class Intersect
    {
    public:
        virtual ~Intersect() = default;
        /// Whether any object was hit.
        virtual bool Result() const = 0;
        /// Tests one object; may lower maxDepth to the hit found. Answers
        /// Result().
        virtual bool operator()(std::uint32_t index, double& maxDepth) = 0;
    };

    /// The object test of a point walk.
    class Inside
    {
    public:
        virtual ~Inside() = default;
        /// Whether any object contains the point.
        virtual bool Result() const = 0;
        virtual bool operator()(std::uint32_t index) = 0;
    };

    /// One node in two 32-bit words. Split node: first = child index << 3 |
    /// axis << 1 (bit 0 clear), second = the split position (a float); the
    /// first child lies below the plane, the second (at child index + 1)
    /// above. Leaf: first = value << 3 | kind << 1 | 1, where value is the
    /// object index (kinds 1 and 2) or the object count (kind 3); second =
    /// the second object (kind 2) or the start of the run in the lists
    /// (kind 3).
    struct Node
    {
        std::uint32_t first;
        std::uint32_t second;

        enum Kind : unsigned int
        {
            EmptyLeaf = 0,
            OneObject = 1,
            TwoObjects = 2,
            ObjectList = 3
        };

        bool IsLeaf() const { return (first & 1u) != 0; }
        /// Leaf kind (leaves only).
        unsigned int LeafKind() const { return (first >> 1) & 3u; }
        /// Split axis (split nodes only).
        unsigned int Axis() const { return (first >> 1) & 3u; }
        /// The child index, object index or object count.
        std::uint32_t Value() const { return first >> 3; }
        float SplitPosition() const
        {
            float s;
            std::memcpy(&s, &second, sizeof s);
            return s;
        }
    };

    /// The largest depth limit, and the size of the walks' stacks.
    static constexpr unsigned int kMaxDepthLimit = 128;
    /// Object indices, object counts and child indices live in 29 bits.
    static constexpr std::size_t kMaxIndex = (std::size_t(1) << 29) - 1;

    /// Zero settings take their defaults: depth 128 (also for depths above
    /// 128), costs 150, 1 and 5, miss chance 0.2. The miss chance is kept as
    /// 1 + the setting.
    BSPTree(unsigned int maxDepth = 0, float objectIsectCost = 0.0f, float baseAccessCost = 0.0f,
            float childAccessCost = 0.0f, float missChance = 0.0f);
    ~BSPTree() = default;
    BSPTree(const BSPTree&) = delete;
    BSPTree& operator=(const BSPTree&) = delete;

    /// Builds the tree over the objects and gives its statistics. Progress
    /// is told 0 first, the node count whenever 1000 nodes more have been
    /// made, and the final count last; an exception it throws (a stop
    /// request) ends the build and leaves the tree unusable. Throws
    /// (ErrNumericalLimit) when the objects or the nodes outgrow the 29-bit
    /// indices.
    void Build(Progress& progress, const Objects& objects, std::uint32_t& nodes, std::uint32_t& splitNodes,
               std::uint32_t& objectNodes, std::uint32_t& emptyNodes, std::uint32_t& maxObjects, float& averageObjects,
               std::uint32_t& maxDepth, float& averageDepth, std::uint32_t& aborts, float& averageAborts,
               float& averageAbortObjects);

    /// Hands every object the ray may meet before maxDepth to the functor,
    /// nearest region first, each object once (those the visited set does
    /// not hold yet); answers the functor's Result, or false when the ray
    /// misses the tree's box.
    bool TraverseRay(const Ray& ray, Intersect& intersect, VisitedObjectSet& visited,
                     double maxDepth = kMaxIsectDepth) const;
    /// Hands every object whose region holds the point to the functor, each
    /// once; with stopAtFirst, ends at the first object the functor accepts.
    /// Answers the functor's Result, or false for a point outside the box.
    bool TraversePoint(const Vector3d& point, Inside& inside, VisitedObjectSet& visited, bool stopAtFirst) const;

    const std::vector<Node>& GetNodes() const { return mNodes; }
    /// The object indices of the list leaves.
    const std::vector<std::uint32_t>& GetLists() const { return mLists; }
    /// Lower corner (0 to 2) and upper corner (3 to 5) of the objects' box.
    const double* GetBounds() const { return mBounds; }

    unsigned int GetMaxDepth() const { return mMaxDepth; }
    float GetObjectIsectCost() const { return mObjectIsectCost; }
    float GetBaseAccessCost() const { return mBaseAccessCost; }
    float GetChildAccessCost() const { return mChildAccessCost; }
    /// 1 + the miss-chance setting.
    float GetMissChance() const { return mMissChance; }

private:
    /// A split candidate: object index * 2, plus 1 for the end of its range.
    struct Event
    {
        std::uint32_t word;
        float position;

        std::uint32_t Object() const { return word >> 1; }
        bool IsEnd() const { return (word & 1u) != 0; }
    };

    void BuildNode(Progress& progress, const Objects& objects, std::uint32_t node, std::size_t first, std::size_t last,
                   float lower[3], float upper[3], unsigned int remaining);
    void MakeLeaf(std::uint32_t node, std::size_t first, std::size_t last);
    /// Appends the distinct objects of events [from, to) to the index
    /// scratch (the events get sorted by object).
    void AppendObjects(std::vector<Event>& events, std::size_t from, std::size_t to);

    std::vector<Node> mNodes;
    std::vector<std::uint32_t> mLists;
    std::vector<Event> mSplits[3];
    double mBounds[6];
    unsigned int mMaxDepth;
    float mObjectIsectCost;
    float mBaseAccessCost;
    float mChildAccessCost;
    float mMissChance;
    std::size_t mLastProgressNodes;
    std::uint32_t mMaxObjects;
    std::uint32_t mMaxDepthReached;
    std::uint32_t mAborts;
    std::uint32_t mEmptyNodes;
    std::uint32_t mObjectNodes;
    std::uint64_t mTotalObjects;
    std::uint64_t mTotalAbortObjects;
    std::uint64_t mTotalDepth;
    std::vector<std::uint32_t> mTempIndices;
};

/// The scene's objects as the tree sees them: the finite objects (in list
/// order, indexed from 0) with their boxes; the unbounded ones apart.
class SceneObjects : public BSPTree::Objects
{
public:
    explicit SceneObjects(const ObjectList& objects);

    std::size_t size() const override { return finite.size(); }
    float GetMin(unsigned int axis, std::uint32_t index) const override { return finite[index]->BBox.Lower[int(axis)]; }
    float GetMax(unsigned int axis, std::uint32_t index) const override
    {
        const BoundingBox& box = finite[index]->BBox;
        return box.Lower[int(axis)] + box.Size[int(axis)];
    }

    ObjectList finite;
    /// The objects with InfiniteFlag.
    ObjectList infinite;
    /// The light sources among the unbounded objects.
    std::size_t numLights;
};

/// The BSP build's progress report: at most one a second, each sent to the
/// front end as 'SOut'/'Prog' of class 'BouP' and followed by the task's
/// cooperation point (where a pause blocks and a stop ends the build).
class BSPProgress : public BSPTree::Progress
{
public:
    /// `control` must outlive the progress object.
    BSPProgress(TaskControl& control, std::int32_t sceneId, std::uint64_t frontendAddress);

    void operator()(std::size_t nodes) override;

protected:
    /// Milliseconds of wall-clock time since the object was made.
    virtual std::int64_t ElapsedTime() const { return mTimer.ElapsedWallTime(); }

private:
    TaskControl& mControl;
    std::int32_t mSceneId;
    std::uint64_t mFrontendAddress;
    qel_base::ClockTimer mTimer;
    std::int64_t mLastProgressTime;
};

/// The nearest hit of a ray among the tree's objects, through the prepared
/// nearest-hit search of each object.
class BSPIntersectFunctor : public BSPTree::Intersect
{
public:
    /// The result's Depth bounds the search; the objects are the finite list
    /// the tree was built over.
    BSPIntersectFunctor(Intersection& result, const Ray& ray, const ObjectList& objects, TraceThreadData* thread);

    bool Result() const override { return mFound; }
    bool operator()(std::uint32_t index, double& maxDepth) override;

protected:
    bool mFound;
    const ObjectList& mObjects;
    Intersection& mResult;
    const Ray& mRay;
    BBoxVector3d mOrigin;
    BBoxVector3d mInverseDirection;
    int mOctant;
    TraceThreadData* mThread;
};

/// The same, testing an object only when the pre-condition accepts it and
/// keeping only the hits the post-condition accepts.
class BSPIntersectCondFunctor : public BSPIntersectFunctor
{
public:
    BSPIntersectCondFunctor(Intersection& result, const Ray& ray, const ObjectList& objects, TraceThreadData* thread,
                            const RayObjectCondition& preCondition, const RayObjectCondition& postCondition);

    bool operator()(std::uint32_t index, double& maxDepth) override;

private:
    const RayObjectCondition& mPreCondition;
    const RayObjectCondition& mPostCondition;
};

/// Whether any of the tree's objects contains a point: the first condition,
/// the object's box, its Inside and the second condition must all agree.
class BSPInsideCondFunctor : public BSPTree::Inside
{
public:
    BSPInsideCondFunctor(const Vector3d& point, const ObjectList& objects, TraceThreadData* thread,
                         const PointObjectCondition& preCondition, const PointObjectCondition& postCondition);

    bool Result() const override { return mFound; }
    bool operator()(std::uint32_t index) override;

private:
    bool mFound;
    const ObjectList& mObjects;
    Vector3d mPoint;
    const PointObjectCondition& mPreCondition;
    const PointObjectCondition& mPostCondition;
    TraceThreadData* mThread;
};

} // namespace qel

#endif
