// The BSP tree: the cost-driven build over sorted split events, the ray and
// point walks, the visited set, and the scene-object, progress and query
// implementations.
#include "core/bounding/bsptree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/exception.h"
#include "core/render/ray.h"
#include "core/shape/box.h"
#include "core/support/taskcontrol.h"

namespace qel
{

namespace
{

// The build only compares sums of these costs, so their ratios matter and not their unit. A leaf
// of n objects costs 150 * n + 1 with the defaults. A setting of exactly 0 selects the default, so
// a true zero cost cannot be asked for.
constexpr float kDefaultObjectIsectCost = 150.0f;
constexpr float kDefaultBaseAccessCost = 1.0f;
constexpr float kDefaultChildAccessCost = 5.0f;
// Stored as 1 + this value and multiplied into the first term of the split cost, so 0.2 makes that
// term 1.2 times as heavy.
constexpr float kDefaultMissChance = 0.2f;
/// Object ranges are widened by this much on both sides before they become
/// split candidates.
constexpr float kEventMargin = 1.0e-5f;
/// Progress is told the node count each time this many more nodes exist.
constexpr std::size_t kProgressNodeStep = 1000;
/// Reports closer together than this (milliseconds) are skipped.
constexpr std::int64_t kProgressInterval = 1000;

// Copies the bit pattern rather than converting the number, so that Node::SplitPosition gets the
// same float back from the integer word.
inline std::uint32_t FloatBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The value must fit in 29 bits, or the shift drops its top bits; Build and MakeLeaf see to that.
// Object 5 in a one-object leaf gives 5 << 3 | 1 << 1 | 1 = 43, and an empty leaf gives 1.
inline std::uint32_t LeafWord(std::uint32_t value, unsigned int kind)
{
    return (value << 3) | (kind << 1) | 1u;
}

} // namespace

// --------------------------------------------------------------------------
// Visited set

void VisitedObjectSet::Resize(std::size_t objectCount)
{
    // Rounded up to whole words: 1000 objects need 1031 / 32 = 32 words, and the record of touched
    // words then has 32 / 4 + 1 = 9 entries.
    const std::size_t words = (objectCount + 31) / 32;
    mBits.assign(words, 0);
    mTouched.assign(words / 4 + 1, 0);
    mCount = 0;
}

void VisitedObjectSet::Clear()
{
    // Insert counts every new index but records its word only while there is room. A count within
    // the record's size therefore means that each set bit lies in a recorded word, and zeroing
    // those words is enough.
    if (mCount <= mTouched.size())
    {
        for (std::size_t i = 0; i < mCount; ++i)
            mBits[mTouched[i]] = 0;
    }
    else
    {
        std::fill(mBits.begin(), mBits.end(), 0u);
    }
    mCount = 0;
}

// Insert calls this for an index beyond the current words. Had 10 insertions gone into a record of
// 9 and the record then grown to 12, Clear would trust an entry that was never written and leave a
// bit set, so an overflowed record keeps its size until the next Resize.
void VisitedObjectSet::Grow(std::size_t words)
{
    // The record of touched words may only grow while it is complete.
    const bool complete = mCount <= mTouched.size();
    mBits.resize(words, 0);
    if (complete)
        mTouched.resize(words / 4 + 1, 0);
}

// --------------------------------------------------------------------------
// Construction and build

BSPTree::BSPTree(unsigned int maxDepth, float objectIsectCost, float baseAccessCost, float childAccessCost,
                 float missChance)
    : mBounds{kBoundHuge, kBoundHuge, kBoundHuge, -kBoundHuge, -kBoundHuge, -kBoundHuge},
      mMaxDepth(maxDepth < 1 || maxDepth > kMaxDepthLimit ? kMaxDepthLimit : maxDepth),
      mObjectIsectCost(objectIsectCost == 0.0f ? kDefaultObjectIsectCost : objectIsectCost),
      mBaseAccessCost(baseAccessCost == 0.0f ? kDefaultBaseAccessCost : baseAccessCost),
      mChildAccessCost(childAccessCost == 0.0f ? kDefaultChildAccessCost : childAccessCost),
      mMissChance(missChance == 0.0f ? 1.0f + kDefaultMissChance : 1.0f + missChance), mLastProgressNodes(0),
      mMaxObjects(0), mMaxDepthReached(0), mAborts(0), mEmptyNodes(0), mObjectNodes(0), mTotalObjects(0),
      mTotalAbortObjects(0), mTotalDepth(0)
{
}

void BSPTree::Build(Progress& progress, const Objects& objects, std::uint32_t& nodes, std::uint32_t& splitNodes,
                    std::uint32_t& objectNodes, std::uint32_t& emptyNodes, std::uint32_t& maxObjects,
                    float& averageObjects, std::uint32_t& maxDepth, float& averageDepth, std::uint32_t& aborts,
                    float& averageAborts, float& averageAbortObjects)
{
    // Start afresh, also when the tree was built before.
    mNodes.clear();
    mLists.clear();
    mTempIndices.clear();
    mLastProgressNodes = 0;
    mMaxObjects = 0;
    mMaxDepthReached = 0;
    mAborts = 0;
    mEmptyNodes = 0;
    mObjectNodes = 0;
    mTotalObjects = 0;
    mTotalAbortObjects = 0;
    mTotalDepth = 0;
    progress(0);

    // The limit covers the count as well as the indices, because a list leaf stores its object
    // count in the same 29 bits. It also leaves room for the extra bit when an event word doubles
    // the index.
    const std::size_t count = objects.size();
    if (count > kMaxIndex)
        throw QEL_EXCEPTION("qel::BSPTree::Build", qel_base::ErrNumericalLimit,
                            std::string("Too many objects for the BSP tree."));

    mTempIndices.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        mTempIndices.push_back(std::uint32_t(i));
    // Sized once for the whole build. A node lists each object once and an object yields two
    // events per axis, so no node needs more than 2 * count; each node overwrites the front part
    // left by the one before.
    for (std::vector<Event>& splits : mSplits)
        splits.resize(2 * count);

    // The box of all objects, in single precision; NaN ends are ignored.
    float lower[3] = {kBoundHuge, kBoundHuge, kBoundHuge};
    float upper[3] = {-kBoundHuge, -kBoundHuge, -kBoundHuge};
    for (std::size_t i = 0; i < count; ++i)
    {
        for (unsigned int a = 0; a < 3; ++a)
        {
            const float mn = objects.GetMin(a, std::uint32_t(i));
            const float mx = objects.GetMax(a, std::uint32_t(i));
            if (mn < lower[a])
                lower[a] = mn;
            if (mx > upper[a])
                upper[a] = mx;
        }
    }
    // With no objects the box stays inverted, lower end above upper end, and the tree is a single
    // empty leaf.
    for (int a = 0; a < 3; ++a)
    {
        mBounds[a] = lower[a];
        mBounds[a + 3] = upper[a];
    }

    try
    {
        // The root must exist before BuildNode runs, since that fills in a slot its caller has
        // already made.
        mNodes.push_back(Node{0, 0});
        BuildNode(progress, objects, 0, 0, count, lower, upper, mMaxDepth);
    }
    catch (...)
    {
        // A half-built node array is not walkable: leave no tree at all.
        mNodes.clear();
        mLists.clear();
        throw;
    }

    // Swapping with an empty vector gives the memory back, which clear() would not do.
    for (std::vector<Event>& splits : mSplits)
        std::vector<Event>().swap(splits);
    progress(mNodes.size());

    nodes = std::uint32_t(mNodes.size());
    objectNodes = mObjectNodes;
    emptyNodes = mEmptyNodes;
    // Every node is a split, an object leaf or an empty leaf, so the splits are what remains: 5
    // nodes with 3 leaves have 2 splits.
    splitNodes = nodes - mObjectNodes - mEmptyNodes;
    maxObjects = mMaxObjects;
    maxDepth = mMaxDepthReached;
    aborts = mAborts;
    // At least 1, because even an empty scene ends in one leaf, so the divisions below have a
    // nonzero divisor.
    const double leaves = double(mObjectNodes) + double(mEmptyNodes);
    averageObjects = float(double(mTotalObjects) / leaves);
    averageDepth = float(double(mTotalDepth) / leaves);
    // The two averages have different bases: aborts are averaged over all leaves, abort objects
    // over the aborted leaves alone.
    if (mAborts > 0)
    {
        averageAborts = float(double(mAborts) / leaves);
        averageAbortObjects = float(double(mTotalAbortObjects) / double(mAborts));
    }
    else
    {
        averageAborts = 0.0f;
        averageAbortObjects = 0.0f;
    }

    mNodes.shrink_to_fit();
    mLists.shrink_to_fit();
    std::vector<std::uint32_t>().swap(mTempIndices);
}

// Fills the slot `node` for the objects in mTempIndices[first, last), then recurses for the two
// children. mTempIndices serves as a stack: a split appends its children's lists, and cuts them
// off again when both subtrees are done. Nodes and lists are passed as indices because both
// vectors may move their storage while the recursion runs.
void BSPTree::BuildNode(Progress& progress, const Objects& objects, std::uint32_t node, std::size_t first,
                        std::size_t last, float lower[3], float upper[3], unsigned int remaining)
{
    const std::size_t count = last - first;
    const std::uint32_t depth = mMaxDepth - remaining;
    mMaxDepthReached = std::max(mMaxDepthReached, depth);

    if (mNodes.size() > mLastProgressNodes + kProgressNodeStep)
    {
        mLastProgressNodes = mNodes.size();
        progress(mNodes.size());
    }

    if (count == 0)
    {
        mNodes[node] = Node{LeafWord(0, Node::EmptyLeaf), 0};
        ++mEmptyNodes;
        mTotalDepth += depth;
        return;
    }
    // A leaf forced by the depth limit counts as an abort, even with one object. A single object
    // above the limit is an ordinary leaf.
    if (remaining == 0 || count == 1)
    {
        MakeLeaf(node, first, last);
        if (remaining == 0)
        {
            ++mAborts;
            mTotalAbortObjects += count;
        }
        mTotalDepth += depth;
        return;
    }

    // Search the cheapest split over the three axes.
    const double extent[3] = {double(upper[0]) - double(lower[0]), double(upper[1]) - double(lower[1]),
                              double(upper[2]) - double(lower[2])};
    // Half the surface area of the node's box; the missing factor of 2 cancels, as only ratios of
    // areas are used.
    const double area = extent[0] * extent[1] + extent[0] * extent[2] + extent[1] * extent[2];
    const double objectCost = mObjectIsectCost;
    const double missChance = mMissChance;
    double bestCost = double(count) * objectCost + double(mBaseAccessCost);
    int bestAxis = -1;
    std::size_t bestEvent = 0;
    std::size_t bestEventCount = 0;

    for (unsigned int a = 0; a < 3; ++a)
    {
        const unsigned int b = (a + 1) % 3, c = (a + 2) % 3;
        // Shares of the box's surface: `cap` for the two faces across the axis, `side` for the
        // four along it, together 1. A 10 x 10 x 10 box gives 1/3 and 2/3. If two extents are zero
        // the area is 0 and the shares are NaN, so no cost compares as lower and the node becomes
        // a leaf.
        const double cap = extent[b] * extent[c] / area;
        const double side = (extent[b] + extent[c]) * extent[a] / area;
        const double childBase = (cap + 1.0) * double(mChildAccessCost) + double(mBaseAccessCost);
        const float lo = lower[a], hi = upper[a];

        std::vector<Event>& events = mSplits[a];
        std::size_t eventCount = 0;
        for (std::size_t k = first; k < last; ++k)
        {
            const std::uint32_t i = mTempIndices[k];
            const float mn = objects.GetMin(a, i) - kEventMargin;
            const float mx = objects.GetMax(a, i) + kEventMargin;
            if (mn < hi && mx > lo)
            {
                events[eventCount++] = Event{i << 1, mn};
                events[eventCount++] = Event{(i << 1) | 1u, mx};
            }
        }
        // The word breaks ties, which puts an object's start before its own end and makes the
        // order independent of how the sort treats equal positions.
        std::sort(events.begin(), events.begin() + std::ptrdiff_t(eventCount),
                  [](const Event& x, const Event& y)
                  { return x.position < y.position || (x.position == y.position && x.word < y.word); });

        // left: ends passed; straddle: started, not ended; right: the rest.
        double left = 0.0, straddle = 0.0, right = double(count);
        for (std::size_t e = 0; e < eventCount; ++e)
        {
            const Event& event = events[e];
            // An end is counted before the cost is taken and a start after it, so at its own plane
            // an ending object is already on the left and a starting one still on the right. The
            // choice of `boundary` below must match this.
            if (event.IsEnd())
            {
                left += 1.0;
                straddle -= 1.0;
            }
            // A plane on the box's face would leave one child with no width and the other as large
            // as this node.
            if (lo < event.position && event.position < hi)
            {
                const double t = (double(event.position) - double(lo)) / extent[a];
                // With the defaults, two objects in a 10 x 10 x 10 box parted at t = 0.5 give (1.2
                // + 1.2) / 3 / 2 + 1/3 + 1/3 = 1.067, times 150 = 160, plus a childBase of 7.67:
                // about 167.7. The unsplit leaf costs 301, so the split wins. Each straddling
                // object adds a full 150, as both children would list it.
                const double cost = ((missChance * left + missChance * right) * cap / 2.0 + straddle + t * side * left +
                                     (1.0 - t) * side * right) *
                                        objectCost +
                                    childBase;
                if (cost < bestCost)
                {
                    bestCost = cost;
                    bestAxis = int(a);
                    bestEvent = e;
                    bestEventCount = eventCount;
                }
            }
            if (!event.IsEnd())
            {
                straddle += 1.0;
                right -= 1.0;
            }
        }
    }

    // No plane was cheaper than testing all objects here. This is a normal end and not counted as
    // an abort.
    if (bestAxis < 0)
    {
        MakeLeaf(node, first, last);
        mTotalDepth += depth;
        return;
    }

    // Split: two children, the lower one at index k.
    const std::size_t k = mNodes.size();
    if (k + 1 > kMaxIndex)
        throw QEL_EXCEPTION("qel::BSPTree::Build", qel_base::ErrNumericalLimit,
                            std::string("Too many nodes for the BSP tree."));
    std::vector<Event>& events = mSplits[bestAxis];
    // Position and event kind must be read before AppendObjects, which reorders the events, and
    // before the recursion, which overwrites them.
    const float s = events[bestEvent].position;
    mNodes.push_back(Node{0, 0});
    mNodes.push_back(Node{0, 0});
    mNodes[node] = Node{(std::uint32_t(k) << 3) | (std::uint32_t(bestAxis) << 1), FloatBits(s)};
    // An end event belongs to the lower side.
    const std::size_t boundary = events[bestEvent].IsEnd() ? bestEvent + 1 : bestEvent;

    // An object with its start before the boundary and its end after it lands in both lists; this
    // is why the walks need a visited set.
    const std::size_t lowStart = mTempIndices.size();
    AppendObjects(events, 0, boundary);
    const std::size_t lowEnd = mTempIndices.size();
    AppendObjects(events, boundary, bestEventCount);
    const std::size_t highEnd = mTempIndices.size();

    // All levels share the two corner arrays, so each changed end is put back before the other
    // child or the caller uses it.
    const float savedUpper = upper[bestAxis];
    upper[bestAxis] = s;
    BuildNode(progress, objects, std::uint32_t(k), lowStart, lowEnd, lower, upper, remaining - 1);
    upper[bestAxis] = savedUpper;

    const float savedLower = lower[bestAxis];
    lower[bestAxis] = s;
    BuildNode(progress, objects, std::uint32_t(k + 1), lowEnd, highEnd, lower, upper, remaining - 1);
    lower[bestAxis] = savedLower;

    mTempIndices.resize(lowStart);
}

void BSPTree::AppendObjects(std::vector<Event>& events, std::size_t from, std::size_t to)
{
    // The position order is given up here. That does no harm, since the two sides are sorted apart
    // and no event crosses the boundary.
    std::sort(events.begin() + std::ptrdiff_t(from), events.begin() + std::ptrdiff_t(to),
              [](const Event& x, const Event& y) { return x.word < y.word; });
    // Both events of an object are adjacent now: list it once.
    std::uint32_t previous = 0;
    // Needed because 0 is a valid object index: without the flag, object 0 at the front would look
    // like a repeat and be left out.
    bool any = false;
    for (std::size_t e = from; e < to; ++e)
    {
        const std::uint32_t object = events[e].Object();
        if (!any || object != previous)
            mTempIndices.push_back(object);
        previous = object;
        any = true;
    }
}

void BSPTree::MakeLeaf(std::uint32_t node, std::size_t first, std::size_t last)
{
    const std::size_t n = last - first;
    ++mObjectNodes;
    mMaxObjects = std::max(mMaxObjects, std::uint32_t(n));
    mTotalObjects += n;
    if (n == 1)
    {
        mNodes[node] = Node{LeafWord(mTempIndices[first], Node::OneObject), 0};
    }
    else if (n == 2)
    {
        mNodes[node] = Node{LeafWord(mTempIndices[first], Node::TwoObjects), mTempIndices[first + 1]};
    }
    else
    {
        // The start of the run is stored in a full 32-bit word, not in 29 bits, so the limit here
        // is wider than kMaxIndex.
        if (mLists.size() + n > std::size_t(UINT32_MAX))
            throw QEL_EXCEPTION("qel::BSPTree::Build", qel_base::ErrNumericalLimit,
                                std::string("Too many object references for the BSP tree."));
        // Written before the insertion, while the size of mLists is still the start of the new
        // run.
        mNodes[node] = Node{LeafWord(std::uint32_t(n), Node::ObjectList), std::uint32_t(mLists.size())};
        mLists.insert(mLists.end(), mTempIndices.begin() + std::ptrdiff_t(first),
                      mTempIndices.begin() + std::ptrdiff_t(last));
    }
}

// --------------------------------------------------------------------------
// Walks

bool BSPTree::TraverseRay(const Ray& ray, Intersect& intersect, VisitedObjectSet& visited, double maxDepth) const
{
    // Follows the ray through the regions in order, keeping the stretch [entry, exit] of the ray
    // inside the current node. The far side of a split waits on the stack with its own stretch.
    const Vector3d& origin = ray.Origin;
    const Vector3d& direction = ray.Direction;
    const double inverse[3] = {1.0 / direction[0], 1.0 / direction[1], 1.0 / direction[2]};

    double depth1, depth2;
    int side1, side2;
    if (mNodes.empty() ||
        !Box::Intersect_Box(ray, nullptr, Vector3d(mBounds[0], mBounds[1], mBounds[2]),
                            Vector3d(mBounds[3], mBounds[4], mBounds[5]), depth1, depth2, side1, side2))
        return false;
    if (depth1 >= maxDepth)
        return intersect.Result();

    struct Pending
    {
        std::uint32_t node;
        float entry;
        float exit;
    };
    // Each split level pushes at most one entry, and there are at most
    // kMaxDepthLimit levels.
    Pending stack[kMaxDepthLimit];
    std::size_t pending = 0;

    std::uint32_t current = 0;
    float entry = float(depth1);
    float exit = float(depth2);
    for (;;)
    {
        const Node& node = mNodes[current];
        if (node.IsLeaf())
        {
            const std::uint32_t value = node.Value();
            switch (node.LeafKind())
            {
            // The functor gets this walk's own maxDepth by reference, so a hit it reports shortens
            // the rest of the walk.
            case Node::OneObject:
                if (visited.Insert(value))
                    intersect(value, maxDepth);
                break;
            case Node::TwoObjects:
                if (visited.Insert(value))
                    intersect(value, maxDepth);
                if (visited.Insert(node.second))
                    intersect(node.second, maxDepth);
                break;
            case Node::ObjectList:
                for (std::uint32_t i = 0; i < value; ++i)
                {
                    const std::uint32_t index = mLists[node.second + i];
                    if (visited.Insert(index))
                        intersect(index, maxDepth);
                }
                break;
            default:
                break;
            }
            if (pending == 0)
                break;
            --pending;
            current = stack[pending].node;
            entry = stack[pending].entry;
            exit = stack[pending].exit;
        }
        else
        {
            const unsigned int axis = node.Axis();
            const float s = node.SplitPosition();
            const float t = float((double(s) - origin[int(axis)]) * inverse[axis]);
            const std::uint32_t lowerChild = node.Value();
            std::uint32_t nearChild = lowerChild, farChild = lowerChild + 1;
            // A ray starting on the plane and heading down has its path in the lower child, which
            // must then be the far one; as the near child its stretch would be cut to length 0.
            if (origin[int(axis)] > double(s) || (t == 0.0f && direction[int(axis)] < 0.0))
                std::swap(nearChild, farChild);

            // A NaN t (a ray lying in the plane) takes the near side only:
            // every object it can meet there is listed on both sides.
            if (!(t >= 0.0f) || t > exit)
            {
                current = nearChild;
            }
            else if (t < entry)
            {
                current = farChild;
            }
            else
            {
                stack[pending++] = Pending{farChild, t, exit};
                exit = t;
                current = nearChild;
            }
        }
        // Pending regions come off the stack nearest first, so once one starts at or beyond
        // maxDepth the others do too. The walk cannot stop at the first hit instead, because an
        // object is tested whole and its hit may lie beyond the current region.
        if (!(double(entry) < maxDepth))
            break;
    }
    return intersect.Result();
}

bool BSPTree::TraversePoint(const Vector3d& point, Inside& inside, VisitedObjectSet& visited, bool stopAtFirst) const
{
    if (mNodes.empty())
        return false;
    for (int a = 0; a < 3; ++a)
        if (point[a] < mBounds[a] || point[a] > mBounds[a + 3])
            return false;

    // A point lies on at most one plane per axis along a path, so the stack
    // stays far below one entry per level; the extra room is for safety.
    std::uint32_t stack[2 * kMaxDepthLimit + 2];
    std::size_t pending = 0;
    stack[pending++] = 0;
    while (pending > 0)
    {
        const Node& node = mNodes[stack[--pending]];
        if (!node.IsLeaf())
        {
            const unsigned int axis = node.Axis();
            const double s = node.SplitPosition();
            const std::uint32_t lowerChild = node.Value();
            // Both tests hold for a point exactly on the plane, so both children are walked.
            if (s >= point[int(axis)])
                stack[pending++] = lowerChild;
            if (point[int(axis)] >= s)
                stack[pending++] = lowerChild + 1;
            continue;
        }

        const std::uint32_t value = node.Value();
        // True ends the walk, which takes a newly seen object, a functor that answers true and
        // stopAtFirst together. Without stopAtFirst all regions holding the point are walked and
        // the answer comes from Result().
        auto visit = [&](std::uint32_t index) { return visited.Insert(index) && inside(index) && stopAtFirst; };
        switch (node.LeafKind())
        {
        case Node::OneObject:
            if (visit(value))
                return true;
            break;
        case Node::TwoObjects:
            if (visit(value) || visit(node.second))
                return true;
            break;
        case Node::ObjectList:
            for (std::uint32_t i = 0; i < value; ++i)
                if (visit(mLists[node.second + i]))
                    return true;
            break;
        default:
            break;
        }
    }
    return inside.Result();
}

// --------------------------------------------------------------------------
// Scene objects and progress

SceneObjects::SceneObjects(const ObjectList& objects) : numLights(0)
{
    // The position in `finite` is the object index the tree stores, so functors must be given this
    // same list in the same order.
    for (ObjectBase* object : objects)
    {
        if (object->HasFlag(InfiniteFlag))
        {
            infinite.push_back(object);
            if (object->HasType(LightSourceType))
                ++numLights;
        }
        else
        {
            finite.push_back(object);
        }
    }
}

BSPProgress::BSPProgress(TaskControl& control, std::int32_t sceneId, std::uint64_t frontendAddress)
    : mControl(control), mSceneId(sceneId), mFrontendAddress(frontendAddress), mTimer(), mLastProgressTime(0)
{
}

void BSPProgress::operator()(std::size_t nodes)
{
    // Counting starts at 0, so nothing is sent in the first second. After a report at 2300 ms, a
    // call at 3300 is skipped and one at 3301 is sent. The final node count is held to the same
    // rule and may go unsent.
    if (ElapsedTime() - mLastProgressTime <= kProgressInterval)
        return;
    mControl.SendBoundingProgress(mSceneId, mFrontendAddress, ElapsedTime(), std::int64_t(nodes));
    mControl.Cooperate();
    // Read again after the cooperation point, so time spent blocked there does not count towards
    // the next interval.
    mLastProgressTime = ElapsedTime();
}

// --------------------------------------------------------------------------
// Queries

BSPIntersectFunctor::BSPIntersectFunctor(Intersection& result, const Ray& ray, const ObjectList& objects,
                                         TraceThreadData* thread)
    : mFound(false), mObjects(objects), mResult(result), mRay(ray), mOctant(0), mThread(thread)
{
    for (int a = 0; a < 3; ++a)
    {
        mOrigin[a] = float(ray.Origin[a]);
        mInverseDirection[a] = float(1.0 / ray.Direction[a]);
    }
    // Must follow the loop, as the octant is derived from the inverse direction filled in there.
    mOctant = BBoxOctant(mInverseDirection);
}

bool BSPIntersectFunctor::operator()(std::uint32_t index, double& maxDepth)
{
    const ObjectBase* object = mObjects[index];
    Intersection hit;
    // The depth already in mResult bounds the search too, so the caller must set it beforehand. Of
    // two hits at equal depth the first one found stays.
    if (Nearest_Intersection_Prepared(&hit, object, mRay, mOctant, mOrigin, mInverseDirection, mThread) &&
        hit.Depth <= maxDepth && hit.Depth < mResult.Depth)
    {
        mResult = hit;
        mFound = true;
        maxDepth = hit.Depth;
    }
    // Tells whether anything has been hit so far, not whether this object was; mFound is not
    // reset, so each query needs a fresh functor.
    return mFound;
}

BSPIntersectCondFunctor::BSPIntersectCondFunctor(Intersection& result, const Ray& ray, const ObjectList& objects,
                                                 TraceThreadData* thread, const RayObjectCondition& preCondition,
                                                 const RayObjectCondition& postCondition)
    : BSPIntersectFunctor(result, ray, objects, thread), mPreCondition(preCondition), mPostCondition(postCondition)
{
}

bool BSPIntersectCondFunctor::operator()(std::uint32_t index, double& maxDepth)
{
    const ObjectBase* object = mObjects[index];
    // There is no hit yet, so the depth handed over is 0.
    if (!mPreCondition(mRay, object, 0.0))
        return mFound;
    Intersection hit;
    // The post-condition goes into the search itself. Checking only the returned hit would lose an
    // object whose nearest hit is refused but whose farther one would be accepted.
    if (Nearest_Intersection_Prepared_Cond(&hit, object, mRay, mOctant, mOrigin, mInverseDirection, mPostCondition,
                                           mThread) &&
        hit.Depth <= maxDepth && hit.Depth < mResult.Depth)
    {
        mResult = hit;
        mFound = true;
        maxDepth = hit.Depth;
    }
    return mFound;
}

BSPInsideCondFunctor::BSPInsideCondFunctor(const Vector3d& point, const ObjectList& objects, TraceThreadData* thread,
                                           const PointObjectCondition& preCondition,
                                           const PointObjectCondition& postCondition)
    : mFound(false), mObjects(objects), mPoint(point), mPreCondition(preCondition), mPostCondition(postCondition),
      mThread(thread)
{
}

bool BSPInsideCondFunctor::operator()(std::uint32_t index)
{
    const ObjectBase* object = mObjects[index];
    // The tests run left to right and stop at the first refusal, so the object's Inside is not
    // called for a point outside its box, and the post-condition sees only objects that contain
    // the point.
    if (mPreCondition(mPoint, object) && BBox_Contains_Point(mPoint, object->BBox) && object->Inside(mPoint, mThread) &&
        mPostCondition(mPoint, object))
        mFound = true;
    return mFound;
}

} // namespace qel
