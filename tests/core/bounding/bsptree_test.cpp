// The BSP tree: settings, the leaves and splits of small known inputs, the
// depth limit, statistics and progress calls against the nodes themselves,
// the order and uniqueness of the objects a walk hands out (planes the ray
// or point lies on included), the progress object's once-a-second rule and
// its stop, and nearest hits and inside answers equal to the box hierarchy's
// and to brute force on random scenes.
#include "core/bounding/bsptree.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/bounding/boundingbox.h"
#include "core/render/ray.h"
#include "core/shape/box.h"
#include "core/shape/csg.h"
#include "core/shape/plane.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/sphere.h"
#include "core/support/taskcontrol.h"

using qel::BSPTree;
using qel::Intersection;
using qel::ObjectBase;
using qel::Vector3d;
using shapetest::MakeRay;
typedef BSPTree::Node Node;

namespace
{

/// Objects given directly by their boxes (lower x, y, z, upper x, y, z).
class BoxList : public BSPTree::Objects
{
public:
    // Entries 0 to 2 hold the lower corner and 3 to 5 the upper, so the list keeps the layout that
    // GetMin and GetMax index; an object's number is its position here.
    std::vector<std::array<float, 6>> boxes;

    BoxList(std::initializer_list<std::array<float, 6>> b) : boxes(b) {}
    std::size_t size() const override { return boxes.size(); }
    // Neither lookup checks its arguments: axis must be 0, 1 or 2 and i below size(). GetMax(2, i)
    // reads entry 5, the upper z.
    float GetMin(unsigned int axis, std::uint32_t i) const override { return boxes[i][axis]; }
    float GetMax(unsigned int axis, std::uint32_t i) const override { return boxes[i][axis + 3]; }
};

// Keeps every node count it is given, in call order, so a test can check when the build reported
// as well as what it reported.
struct RecordingProgress : BSPTree::Progress
{
    std::vector<std::size_t> calls;
    void operator()(std::size_t nodes) override { calls.push_back(nodes); }
};

/// Records the objects a ray walk hands out, in order; hits nothing.
struct RecordingIntersect : BSPTree::Intersect
{
    std::vector<std::uint32_t> order;
    bool Result() const override { return false; }
    // Leaves the depth argument unchanged and returns false, so no object handed out here counts
    // as a hit or brings the search limit nearer.
    bool operator()(std::uint32_t index, double&) override
    {
        order.push_back(index);
        return false;
    }
};

/// Records the objects a point walk hands out; accepts them when `accept`.
struct RecordingInside : BSPTree::Inside
{
    bool accept = false;
    std::vector<std::uint32_t> order;
    // With accept false this stays false however many objects arrive, so a walk has no accepted
    // object to stop at; with accept true it turns true from the first one.
    bool Result() const override { return accept && !order.empty(); }
    bool operator()(std::uint32_t index) override
    {
        order.push_back(index);
        return Result();
    }
};

// Named fields for the numbers BSPTree::Build returns through reference arguments, zeroed so that
// each starts from a known value.
struct Stats
{
    std::uint32_t nodes = 0, split = 0, object = 0, empty = 0, maxObjects = 0, maxDepth = 0, aborts = 0;
    float averageObjects = 0, averageDepth = 0, averageAborts = 0, averageAbortObjects = 0;
};

// Runs a build and returns its statistics by value. Without a progress object the calls go to a
// local recorder that is dropped; an exception from the progress object passes through, and then
// no statistics come back.
Stats Build(BSPTree& tree, const BSPTree::Objects& objects, BSPTree::Progress* progress = nullptr)
{
    RecordingProgress ignored;
    Stats s;
    // The results are matched by position alone, and many neighbours share a type, so swapping two
    // of the counts would still compile and would only show as wrong statistics.
    tree.Build(progress != nullptr ? *progress : ignored, objects, s.nodes, s.split, s.object, s.empty, s.maxObjects,
               s.averageObjects, s.maxDepth, s.averageDepth, s.aborts, s.averageAborts, s.averageAbortObjects);
    return s;
}

/// The object indices of a leaf.
std::vector<std::uint32_t> LeafObjects(const BSPTree& tree, const Node& leaf)
{
    // The leaf kind decides how the two words are read: one index in Value(), two indices in
    // Value() and second, or a count in Value() with a start offset in second. An empty leaf falls
    // to the default. Callers pass leaves only, as a split node uses the same bits for its axis.
    switch (leaf.LeafKind())
    {
    case Node::OneObject:
        return {leaf.Value()};
    case Node::TwoObjects:
        return {leaf.Value(), leaf.second};
    case Node::ObjectList:
        // With second 10 and Value() 3, this copies list entries 10, 11 and 12.
        return std::vector<std::uint32_t>(tree.GetLists().begin() + leaf.second,
                                          tree.GetLists().begin() + leaf.second + leaf.Value());
    default:
        return {};
    }
}

// Compute_BBox comes after the centre and radius because the box is worked out from them. The
// caller owns the result; the tests hand it to an object list that Free_Objects releases.
qel::Sphere* MakeSphere(const Vector3d& centre, double radius)
{
    qel::Sphere* sphere = new qel::Sphere();
    sphere->Center = centre;
    sphere->Radius = radius;
    sphere->Compute_BBox();
    return sphere;
}

// Takes the smaller corner first. As with the sphere, the corners must be set before Compute_BBox,
// and the caller owns the box.
qel::Box* MakeBox(const Vector3d& lower, const Vector3d& upper)
{
    qel::Box* box = new qel::Box();
    box->Corner1 = lower;
    box->Corner2 = upper;
    box->Compute_BBox();
    return box;
}

/// A grid of small separated cubes and a few long bars across it: thousands
/// of nodes, list leaves, and objects in several leaves.
BoxList GridWithBars()
{
    // Ends up with 24 * 24 * 3 = 1728 cubes, 6 bars and 8 small plates, 1742 objects in all.
    BoxList objects{};
    // Unit cubes every 3 units leave gaps of 2 between neighbours; the last one on x or y ends at
    // 3 * 23 + 1 = 70.
    for (int x = 0; x < 24; ++x)
        for (int y = 0; y < 24; ++y)
            for (int z = 0; z < 3; ++z)
                objects.boxes.push_back({3.0f * x, 3.0f * y, 3.0f * z, 3.0f * x + 1, 3.0f * y + 1, 3.0f * z + 1});
    // Each bar runs the full 70 units of the grid on x and overlaps the cubes whose y starts at
    // 12k, so planes across x that separate cubes also cut the bars.
    for (int k = 0; k < 6; ++k)
        objects.boxes.push_back({0, 12.0f * k, 0, 70, 12.0f * k + 0.5f, 8});
    // Plates 0.1 thick stacked on z from 0.5 to 7.6, standing in the gap between the cubes that
    // end at 4 and those that start at 6.
    for (int k = 0; k < 8; ++k)
        objects.boxes.push_back({5, 5, 0.5f + k, 5.5f, 5.5f, 0.6f + k});
    return objects;
}

constexpr float kUnit = 1.0f;
// The two cubes agree on y and z and are 9 apart on x, so only a plane across x can separate them.
const std::array<float, 6> kCubeA{0, 0, 0, kUnit, kUnit, kUnit};
const std::array<float, 6> kCubeB{10, 0, 0, 11, kUnit, kUnit};

} // namespace

TEST(BSPTreeTest, SettingsTakeDefaultsAndLimits)
{
    // A zero picks the default, and a depth of 129 is cut to 128. The miss chance is given as a
    // fraction and read back with 1 added, so 0.5 gives 1.5 and 0 gives 1.2. A negative
    // intersection cost is kept as it is.
    struct Case
    {
        unsigned int depth;
        float isect, base, child, miss;
        unsigned int wantDepth;
        float wantIsect, wantBase, wantChild, wantMiss;
    } cases[] = {
        {0, 0, 0, 0, 0, 128, 150, 1, 5, 1.2f},
        {129, 0, 0, 0, 0.5f, 128, 150, 1, 5, 1.5f},
        {1, 20, 2, 3, 0.1f, 1, 20, 2, 3, 1.1f},
        {128, -1, 0.5f, 7, 0, 128, -1, 0.5f, 7, 1.2f},
    };
    for (const Case& c : cases)
    {
        const BSPTree tree(c.depth, c.isect, c.base, c.child, c.miss);
        EXPECT_EQ(tree.GetMaxDepth(), c.wantDepth) << c.depth;
        EXPECT_EQ(tree.GetObjectIsectCost(), c.wantIsect);
        EXPECT_EQ(tree.GetBaseAccessCost(), c.wantBase);
        EXPECT_EQ(tree.GetChildAccessCost(), c.wantChild);
        EXPECT_FLOAT_EQ(tree.GetMissChance(), c.wantMiss);
    }
}

TEST(BSPTreeTest, SmallInputsGiveKnownLeaves)
{
    struct Case
    {
        const char* name;
        BoxList objects;
        // Bit 0 marks a leaf, bits 1 and 2 hold the leaf kind or the split axis, and the rest the
        // value. For "two apart" the words are 8 (split on axis 0, children from index 1), 3 (one
        // object, index 0) and 11 (one object, index 1).
        std::vector<std::uint32_t> nodeWords; ///< first word of each node
        std::uint32_t objectNodes, emptyNodes;
    } cases[] = {
        {"none", BoxList{}, {1u}, 0, 1},
        {"one", BoxList{kCubeA}, {(0u << 3) | (1u << 1) | 1u}, 1, 0},
        {"same box twice", BoxList{kCubeA, kCubeA}, {(0u << 3) | (2u << 1) | 1u}, 1, 0},
        // Split at the end of the first cube (ties with the start of the
        // second keep the first), on x, children at index 1.
        {"two apart", BoxList{kCubeA, kCubeB}, {(1u << 3) | (0u << 1), (0u << 3) | 3u, (1u << 3) | 3u}, 2, 0},
    };
    for (const Case& c : cases)
    {
        BSPTree tree;
        const Stats s = Build(tree, c.objects);
        std::vector<std::uint32_t> words;
        for (const Node& node : tree.GetNodes())
            words.push_back(node.first);
        EXPECT_EQ(words, c.nodeWords) << c.name;
        EXPECT_EQ(s.nodes, c.nodeWords.size()) << c.name;
        EXPECT_EQ(s.object, c.objectNodes) << c.name;
        EXPECT_EQ(s.empty, c.emptyNodes) << c.name;
        // Every node is a split, an object leaf or an empty leaf, so the split count must be what
        // remains: 3 - 2 - 0 = 1 for the two separate cubes.
        EXPECT_EQ(s.split, s.nodes - s.object - s.empty) << c.name;
        EXPECT_EQ(s.aborts, 0u) << c.name;
    }

    BSPTree apart;
    Build(apart, BoxList{kCubeA, kCubeB});
    // The plane lies 1e-5 beyond the first cube's end at 1, so the cube's far face is on the lower
    // side and not on the plane itself.
    EXPECT_EQ(apart.GetNodes()[0].SplitPosition(), 1.0f + 1e-5f);

    BSPTree none;
    const Stats s = Build(none, BoxList{});
    EXPECT_EQ(s.averageObjects, 0.0f);
    // With no objects the bounds stay inside out, lower 2e10 above upper -2e10, so no point can
    // lie between them and both walks below must return without handing anything out.
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_EQ(none.GetBounds()[a], 2e10f);
        EXPECT_EQ(none.GetBounds()[a + 3], -2e10f);
    }
    RecordingIntersect ray;
    RecordingInside point;
    qel::VisitedObjectSet visited(0);
    EXPECT_FALSE(none.TraverseRay(MakeRay(Vector3d(-5, 0, 0), Vector3d(1, 0, 0)), ray, visited));
    EXPECT_FALSE(none.TraversePoint(Vector3d(0, 0, 0), point, visited, false));
    EXPECT_TRUE(ray.order.empty());
    EXPECT_TRUE(point.order.empty());
}

TEST(BSPTreeTest, DepthLimitForcesLeavesAndCountsAborts)
{
    // Two cubes close together and one far off: the root splits between
    // them, and both children are forced leaves, even the single cube.
    BSPTree tree(1);
    // The second box spans 0.2 to 0.8 on x, inside the first, so a plane between x = 1 and x = 10
    // leaves objects 0 and 1 together and object 2 alone.
    const Stats s = Build(tree, BoxList{kCubeA, {0.2f, 0, 0, 0.8f, kUnit, kUnit}, kCubeB});
    ASSERT_EQ(tree.GetNodes().size(), 3u);
    EXPECT_FALSE(tree.GetNodes()[0].IsLeaf());
    EXPECT_EQ(LeafObjects(tree, tree.GetNodes()[1]), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(LeafObjects(tree, tree.GetNodes()[2]), (std::vector<std::uint32_t>{2}));
    // The root is at depth 0 and both children at depth 1, the limit, so both count. They hold two
    // objects and one, which gives the average of 1.5 checked below.
    EXPECT_EQ(s.aborts, 2u);
    EXPECT_EQ(s.maxDepth, 1u);
    EXPECT_EQ(s.maxObjects, 2u);
    EXPECT_FLOAT_EQ(s.averageDepth, 1.0f);
    EXPECT_FLOAT_EQ(s.averageObjects, 1.5f);
    EXPECT_FLOAT_EQ(s.averageAborts, 1.0f);
    EXPECT_FLOAT_EQ(s.averageAbortObjects, 1.5f);
}

TEST(BSPTreeTest, StatisticsAndProgressAgreeWithTheNodes)
{
    const BoxList objects = GridWithBars();
    // The low limit of 20 lets the test compare the abort count with leaves found at that depth,
    // whatever their number turns out to be.
    BSPTree tree(20);
    RecordingProgress progress;
    const Stats s = Build(tree, objects, &progress);

    // Walk the tree: leaf kinds, depths and objects.
    std::uint32_t objectLeaves = 0, emptyLeaves = 0, maxObjects = 0, maxDepth = 0, abortLeaves = 0;
    std::uint64_t totalObjects = 0, totalDepth = 0;
    std::set<std::uint32_t> listed;
    // A stack of node index and depth pairs, starting with the root at index 0; the nodes do not
    // store their depth, so it is carried along here.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{0, 0}};
    while (!pending.empty())
    {
        const auto [index, depth] = pending.back();
        pending.pop_back();
        const Node& node = tree.GetNodes()[index];
        if (!node.IsLeaf())
        {
            // The two children are neighbours, at Value() and Value() + 1. This has to be fatal,
            // because the indices pushed next are used to read the node array without a check.
            ASSERT_LT(node.Value() + 1, tree.GetNodes().size());
            pending.push_back({node.Value(), depth + 1});
            pending.push_back({node.Value() + 1, depth + 1});
            continue;
        }
        const std::vector<std::uint32_t> inLeaf = LeafObjects(tree, node);
        (inLeaf.empty() ? emptyLeaves : objectLeaves)++;
        // An empty leaf at the depth limit is not counted, since there was nothing left in it to
        // divide.
        if (!inLeaf.empty() && depth == tree.GetMaxDepth())
            ++abortLeaves;
        maxObjects = std::max(maxObjects, std::uint32_t(inLeaf.size()));
        maxDepth = std::max(maxDepth, depth);
        totalObjects += inLeaf.size();
        totalDepth += depth;
        listed.insert(inLeaf.begin(), inLeaf.end());
        // A set drops repeats, so a smaller set would mean that the leaf lists the same object
        // twice.
        EXPECT_EQ(std::set<std::uint32_t>(inLeaf.begin(), inLeaf.end()).size(), inLeaf.size()) << "leaf " << index;
    }
    EXPECT_EQ(listed.size(), objects.size()) << "every object is in some leaf";
    EXPECT_EQ(s.nodes, tree.GetNodes().size());
    EXPECT_EQ(s.object, objectLeaves);
    EXPECT_EQ(s.empty, emptyLeaves);
    EXPECT_EQ(s.split, s.nodes - objectLeaves - emptyLeaves);
    EXPECT_EQ(s.maxObjects, maxObjects);
    EXPECT_EQ(s.maxDepth, maxDepth);
    EXPECT_EQ(s.aborts, abortLeaves);
    // The averages are taken over all leaves, empty ones included, and worked out in double before
    // they are narrowed to the float the build returns.
    EXPECT_FLOAT_EQ(s.averageObjects, float(double(totalObjects) / (objectLeaves + emptyLeaves)));
    EXPECT_FLOAT_EQ(s.averageDepth, float(double(totalDepth) / (objectLeaves + emptyLeaves)));
    EXPECT_GT(totalObjects, objects.size()) << "the bars lie in several leaves";

    // Progress: 0 first, then whenever more than 1000 nodes were added since
    // the last report, and the final count last.
    ASSERT_GT(s.nodes, 2000u);
    ASSERT_GE(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls.front(), 0u);
    EXPECT_EQ(progress.calls.back(), s.nodes);
    std::size_t last = 0;
    // The first call and the last are left out: the final count may follow the report before it by
    // any distance.
    for (std::size_t i = 1; i + 1 < progress.calls.size(); ++i)
    {
        // After a report at 1001 the next must fall between 2002 and 2004. The small margin allows
        // for nodes being added more than one at a time.
        EXPECT_GT(progress.calls[i], last + 1000) << "call " << i;
        EXPECT_LE(progress.calls[i], last + 1003) << "reported as soon as the step is passed";
        last = progress.calls[i];
    }
}

TEST(BSPTreeTest, WalksHandOutEachObjectOnceInRegionOrder)
{
    // A long bar across the split between two cubes lies in both children.
    BSPTree tree;
    // The bar is object 2 and shares its x range with both cubes, so only the visited set keeps it
    // from being handed out twice.
    Build(tree, BoxList{kCubeA, kCubeB, {0, 0, 0, 11, kUnit, kUnit}});
    std::size_t leavesWithBar = 0;
    for (const Node& node : tree.GetNodes())
        if (node.IsLeaf())
        {
            const std::vector<std::uint32_t> inLeaf = LeafObjects(tree, node);
            leavesWithBar += std::count(inLeaf.begin(), inLeaf.end(), 2u);
        }
    EXPECT_GE(leavesWithBar, 2u);

    qel::VisitedObjectSet visited(3);
    struct Case
    {
        Vector3d origin, direction;
        // Along +x the lower side offers cube 0 and the bar, then the upper side offers cube 1 and
        // the bar again; the second bar is dropped, leaving 0, 2, 1. The opposite ray gives 1, 2,
        // 0.
        std::vector<std::uint32_t> order;
    } cases[] = {
        {{-5, 0.5, 0.5}, {1, 0, 0}, {0, 2, 1}}, {{20, 0.5, 0.5}, {-1, 0, 0}, {1, 2, 0}},
        {{5, 0.5, -5}, {0, 0, 1}, {2}},   // between the cubes
        {{-5, 5, 0.5}, {1, 0, 0}, {}},    // above the box of all objects
        {{-5, 0.5, 0.5}, {-1, 0, 0}, {}}, // pointing away
    };
    for (const Case& c : cases)
    {
        RecordingIntersect record;
        // One set serves all the cases, so what the ray before met would be passed over here if it
        // were not cleared.
        visited.Clear();
        tree.TraverseRay(MakeRay(c.origin, c.direction), record, visited);
        EXPECT_EQ(record.order, c.order) << c.origin[0] << " " << c.direction[0];
    }

    // Origin on the root's plane: heading down the axis the upper side comes
    // first, heading up the lower side; both are walked.
    BSPTree apart;
    Build(apart, BoxList{kCubeA, kCubeB});
    // Widening the float to double is exact, so the ray origin and the points below lie on the
    // plane itself and not just near it.
    const double s = apart.GetNodes()[0].SplitPosition();
    for (const auto& [dx, order] : {std::pair<double, std::vector<std::uint32_t>>{-1, {1, 0}}, {1, {0, 1}}})
    {
        RecordingIntersect record;
        visited.Clear();
        apart.TraverseRay(qel::Ray(nullptr, Vector3d(s, 0.5, 0.5), Vector3d(dx, 0, 0)), record, visited);
        EXPECT_EQ(record.order, order) << dx;
    }

    // A point on the plane is tested on both sides; outside the box, never.
    RecordingInside onPlane;
    visited.Clear();
    EXPECT_FALSE(apart.TraversePoint(Vector3d(s, 0.5, 0.5), onPlane, visited, false));
    // Compared as sets, because the order in which the two sides are tried for a point is not part
    // of the rule checked here.
    EXPECT_EQ(std::set<std::uint32_t>(onPlane.order.begin(), onPlane.order.end()), (std::set<std::uint32_t>{0, 1}));
    RecordingInside outside;
    visited.Clear();
    // On x the point lies between the cubes and within the bounds; z = 2 is above the upper bound
    // of 1, which puts it outside.
    EXPECT_FALSE(apart.TraversePoint(Vector3d(5, 0.5, 2), outside, visited, false));
    EXPECT_TRUE(outside.order.empty());
    RecordingInside first;
    first.accept = true;
    visited.Clear();
    EXPECT_TRUE(apart.TraversePoint(Vector3d(s, 0.5, 0.5), first, visited, true));
    EXPECT_EQ(first.order.size(), 1u) << "stops at the first accepted object";
}

TEST(VisitedObjectSetTest, InsertsEachIndexOnceUntilCleared)
{
    qel::VisitedObjectSet set(100);
    EXPECT_TRUE(set.Insert(3));
    EXPECT_FALSE(set.Insert(3));
    EXPECT_TRUE(set.Insert(99));
    EXPECT_TRUE(set.Insert(250)) << "an index beyond the size grows the set";
    EXPECT_TRUE(set.Contains(250));
    // The indices 3, 99 and 250 count once each; the refused second insertion of 3 adds nothing.
    EXPECT_EQ(set.Count(), 3u);
    set.Clear();
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_FALSE(set.Contains(3));
    EXPECT_TRUE(set.Insert(3));

    // Clearing after many insertions, or after insertions beyond the size
    // that grew the set, empties every word that was set.
    std::vector<std::uint32_t> many;
    // Gives 214 indices from 0 to 639, spread over the whole range and reaching past both sizes
    // used below.
    for (std::uint32_t i = 0; i < 640; i += 3)
        many.push_back(i);
    const std::pair<std::size_t, std::vector<std::uint32_t>> cases[] = {{64, many}, {3, many}, {64, {0, 40, 3200}}};
    for (const auto& [size, indices] : cases)
    {
        // The set is reused from case to case and index 0 occurs in all three, so anything left
        // over from an earlier case would make Insert return false.
        set.Resize(size);
        for (std::uint32_t i : indices)
            EXPECT_TRUE(set.Insert(i));
        set.Clear();
        for (std::uint32_t i : indices)
            EXPECT_FALSE(set.Contains(i)) << size << ": " << i;
    }
}

TEST(SceneObjectsTest, KeepsUnboundedObjectsApartAndCountsTheirLights)
{
    qel::ObjectList list;
    list.push_back(MakeBox(Vector3d(1, 2, 3), Vector3d(4, 6, 8)));
    qel::Plane* floor = new qel::Plane();
    // The flag is set by hand, and it is what keeps the object out of the finite list; the union
    // below is kept apart in the same way.
    floor->Flags |= qel::InfiniteFlag;
    list.push_back(floor);
    qel::CSGUnion* light = new qel::CSGUnion();
    light->TypeBits |= qel::LightSourceType;
    light->Flags |= qel::InfiniteFlag;
    list.push_back(light);
    list.push_back(MakeSphere(Vector3d(0, 0, 0), 2));

    const qel::SceneObjects objects(list);
    EXPECT_EQ(objects.size(), 2u);
    // Finite objects are numbered anew in list order: the sphere is fourth in the list but has
    // index 1 here, which is why GetMin(0, 1) below gives its lower x, 0 - 2 = -2.
    EXPECT_EQ(objects.finite, (qel::ObjectList{list[0], list[3]}));
    EXPECT_EQ(objects.infinite, (qel::ObjectList{floor, light}));
    EXPECT_EQ(objects.numLights, 1u);
    EXPECT_EQ(objects.GetMin(1, 0), 2.0f);
    EXPECT_EQ(objects.GetMax(2, 0), 8.0f);
    EXPECT_EQ(objects.GetMin(0, 1), -2.0f);
    qel::Free_Objects(list);
}

namespace
{

/// The back end's side of the progress object, recorded.
struct RecordingControl : qel::TaskControl
{
    struct Report
    {
        std::int32_t scene;
        std::uint64_t address;
        std::int64_t elapsed, nodes;
    };
    std::vector<Report> reports;
    int cooperations = 0;
    bool stop = false;

    void SendBoundingProgress(std::int32_t sceneId, std::uint64_t frontendAddress, std::int64_t elapsed,
                              std::int64_t nodes) override
    {
        reports.push_back({sceneId, frontendAddress, elapsed, nodes});
    }
    // Counts the call before throwing, so a stopped call is included. The exception is how a stop
    // request leaves the build that made the progress call.
    void Cooperate() override
    {
        ++cooperations;
        if (stop)
            throw std::runtime_error("stop");
    }
};

/// A progress object on a clock the test sets.
class ScriptedProgress : public qel::BSPProgress
{
public:
    using BSPProgress::BSPProgress;
    std::int64_t now = 0;

protected:
    // Replaces the clock, so the thousand-unit interval can be tested to the exact step without
    // waiting.
    std::int64_t ElapsedTime() const override { return now; }
};

} // namespace

TEST(BSPProgressTest, ReportsAtMostOnceASecondThenCooperates)
{
    RecordingControl control;
    // The address needs more than 32 bits, so a cut to 32 bits on the way to the report would
    // show.
    ScriptedProgress progress(control, 7, 0x1234567890ull);
    struct Step
    {
        std::int64_t now;
        std::size_t nodes;
        // A report needs more than 1000 since the last one, or since the start: 1000 is too early
        // and 1001 reports; then 2001 is exactly 1000 later and waits, and 2002 reports.
        bool reported;
    } steps[] = {
        {0, 0, false},    {500, 10, false},  {1000, 20, false}, // within a second of the start
        {1001, 30, true}, {2001, 40, false}, {2002, 50, true},  {2500, 60, false},
    };
    std::size_t expectedReports = 0;
    for (const Step& step : steps)
    {
        progress.now = step.now;
        progress(step.nodes);
        expectedReports += step.reported ? 1 : 0;
        // Fatal on a mismatch, since reading the last report below needs at least one to be there.
        ASSERT_EQ(control.reports.size(), expectedReports) << "at " << step.now;
        EXPECT_EQ(control.cooperations, int(expectedReports)) << "no cooperation without a report";
        if (step.reported)
        {
            const RecordingControl::Report& r = control.reports.back();
            EXPECT_EQ(r.scene, 7);
            EXPECT_EQ(r.address, 0x1234567890ull);
            EXPECT_EQ(r.elapsed, step.now);
            EXPECT_EQ(r.nodes, std::int64_t(step.nodes));
        }
    }

    // Made just now, the real clock keeps a report back.
    qel::BSPProgress fresh(control, 1, 2);
    fresh(5);
    EXPECT_EQ(control.reports.size(), expectedReports);
}

TEST(BSPProgressTest, StopRequestDuringAReportEndsTheBuild)
{
    RecordingControl control;
    control.stop = true;
    ScriptedProgress progress(control, 1, 2);
    // The time is already past the interval, so the build's very first progress call, with 0
    // nodes, sends a report and then meets the stop.
    progress.now = 5000;
    BSPTree tree;
    EXPECT_THROW(Build(tree, BoxList{kCubeA, kCubeB}, &progress), std::runtime_error);
    ASSERT_EQ(control.reports.size(), 1u);
    EXPECT_EQ(control.reports[0].nodes, 0);

    // Stopped in the middle, the build leaves no tree to walk.
    struct StopSecondTime : BSPTree::Progress
    {
        int calls = 0;
        void operator()(std::size_t) override
        {
            if (++calls == 2)
                throw std::runtime_error("stop");
        }
    } stopping;
    EXPECT_THROW(Build(tree, GridWithBars(), &stopping), std::runtime_error);
    EXPECT_TRUE(tree.GetNodes().empty());
    RecordingIntersect ray;
    RecordingInside point;
    // Room for all 1742 objects. The ray and the point below would both meet the cube at the
    // origin in a finished tree, so empty records show that nothing is walked.
    qel::VisitedObjectSet visited(2000);
    EXPECT_FALSE(tree.TraverseRay(MakeRay(Vector3d(-5, 0.5, 0.5), Vector3d(1, 0, 0)), ray, visited));
    EXPECT_FALSE(tree.TraversePoint(Vector3d(0.5, 0.5, 0.5), point, visited, false));
    EXPECT_TRUE(ray.order.empty() && point.order.empty());
}

namespace
{

/// A random scene of spheres, boxes and thin slabs with two unbounded
/// planes, the BSP tree and the box hierarchy over it, and the brute-force
/// answers to compare them with.
class BSPSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 1500; ++i)
        {
            const Vector3d c = Point(100);
            switch (i % 3)
            {
            case 0:
                objects.push_back(MakeSphere(c, 0.2 + 2 * unit(random)));
                break;
            case 1:
                objects.push_back(MakeBox(c, c + Vector3d(4 * unit(random), 4 * unit(random), 4 * unit(random))));
                break;
            default:
                // Long thin slabs that cross many planes.
                objects.push_back(MakeBox(c, c + Vector3d(40 * unit(random), 0.3, 30 * unit(random))));
                break;
            }
            // As 7 and 3 share no factor, the flag falls on spheres, boxes and slabs alike.
            if (i % 7 == 0)
                objects.back()->Flags |= qel::NoShadowFlag;
        }
        for (double d : {60.0, -70.0})
        {
            qel::Plane* plane = new qel::Plane();
            // The distance stays positive, and the sign of d goes into the normal instead: -70
            // becomes normal (0, -1, 0) with distance 70.
            plane->SurfaceNormal = Vector3d(0, d > 0 ? 1 : -1, 0);
            plane->Distance = d > 0 ? d : -d;
            plane->Flags |= qel::InfiniteFlag;
            objects.push_back(plane);
        }

        // Must follow the last push_back, because it sorts the list as it stands into finite and
        // unbounded objects.
        sceneObjects.reset(new qel::SceneObjects(objects));
        RecordingProgress progress;
        Build(tree, *sceneObjects, &progress);
        std::size_t finite, infinite, lights;
        qel::Build_Scene_BBox_Hierarchy(root, objects, finite, infinite, lights);
        // The tree numbers only the finite objects, so the set needs no room for the planes.
        visited.Resize(sceneObjects->size());
    }
    // Runs even when a test body ends early on a fatal assertion, so the hierarchy and the shapes
    // are released in that case too.
    void TearDown() override
    {
        qel::Free_BBox_Hierarchy(root);
        qel::Free_Objects(objects);
    }

    // Draws from a cube centred on the origin, half of scale to each side: shape positions from
    // Point(100) lie within 50, ray origins from Point(140) within 70.
    Vector3d Point(double scale)
    {
        std::uniform_real_distribution<double> unit(-0.5, 0.5);
        return Vector3d(scale * unit(random), scale * unit(random), scale * unit(random));
    }

    /// Nearest hit through the tree and then the unbounded objects, as the
    /// tracer searches.
    bool TreeHit(const qel::Ray& ray, Intersection& best, const qel::RayObjectCondition* pre = nullptr,
                 const qel::RayObjectCondition* post = nullptr)
    {
        // The set is shared by all searches of the fixture; without clearing it, objects met by
        // the ray before would be skipped and hits lost.
        visited.Clear();
        best = Intersection();
        bool found;
        if (pre != nullptr)
        {
            // The two conditions go together: post is dereferenced whenever pre is given, so a
            // caller must pass both or neither.
            qel::BSPIntersectCondFunctor functor(best, ray, sceneObjects->finite, &thread, *pre, *post);
            found = tree.TraverseRay(ray, functor, visited);
        }
        else
        {
            qel::BSPIntersectFunctor functor(best, ray, sceneObjects->finite, &thread);
            found = tree.TraverseRay(ray, functor, visited);
        }
        // The tree does not hold the unbounded objects, so they are tried one by one against the
        // best hit so far. The strict comparison keeps the earlier hit on equal depths.
        for (const ObjectBase* object : sceneObjects->infinite)
        {
            Intersection hit;
            if ((pre == nullptr || (*pre)(ray, object, 0)) &&
                (post != nullptr ? qel::Nearest_Intersection_Cond(&hit, object, ray, *post, &thread)
                                 : qel::Nearest_Intersection(&hit, object, ray, &thread)) &&
                hit.Depth < best.Depth)
            {
                best = hit;
                found = true;
            }
        }
        return found;
    }

    // The reference answer: tries every object, the planes included, with the same conditions and
    // the same intersection calls that TreeHit uses for unbounded objects, but without any search
    // structure.
    bool BruteForceHit(const qel::Ray& ray, Intersection& best, const qel::RayObjectCondition* pre = nullptr,
                       const qel::RayObjectCondition* post = nullptr)
    {
        best = Intersection();
        bool found = false;
        for (const ObjectBase* object : objects)
        {
            Intersection hit;
            if ((pre == nullptr || (*pre)(ray, object, 0)) &&
                (post != nullptr ? qel::Nearest_Intersection_Cond(&hit, object, ray, *post, &thread)
                                 : qel::Nearest_Intersection(&hit, object, ray, &thread)) &&
                hit.Depth < best.Depth)
            {
                best = hit;
                found = true;
            }
        }
        return found;
    }

    void ExpectSameHits(const qel::Ray& ray, const std::string& what)
    {
        Intersection expected, got, hierarchy;
        const bool expectedFound = BruteForceHit(ray, expected);
        const bool found = TreeHit(ray, got);
        hierarchy.Depth = 1e17;
        const bool hierarchyFound = qel::Intersect_BBox_Hierarchy(queue, root, ray, hierarchy, &thread);
        // A fatal assertion leaves only this function, so the calling test goes on with its next
        // ray.
        ASSERT_EQ(found, expectedFound) << what;
        ASSERT_EQ(found, hierarchyFound) << what;
        if (found)
        {
            ++hits;
            EXPECT_EQ(got.Object, expected.Object) << what;
            // Depths are compared exactly, with no tolerance: all three searches must settle on
            // the same object and the same computed hit.
            EXPECT_EQ(got.Depth, expected.Depth) << what;
            EXPECT_EQ(got.Object, hierarchy.Object) << what;
            EXPECT_EQ(got.Depth, hierarchy.Depth) << what;
        }
    }

    // The fixed seed repeats the scene from run to run, and each test gets its own fixture and so
    // starts from it afresh. Several draws share one argument list, whose evaluation order C++
    // leaves open, so another compiler may build a different scene.
    std::mt19937 random{20240611};
    qel::ObjectList objects;
    std::unique_ptr<qel::SceneObjects> sceneObjects;
    BSPTree tree;
    qel::BBoxNode* root = nullptr;
    qel::BBoxQueue queue;
    qel::VisitedObjectSet visited;
    qel::TraceThreadData thread{nullptr};
    int hits = 0;
};

} // namespace

TEST_F(BSPSceneTest, NearestHitEqualsBoxHierarchyAndBruteForce)
{
    for (int r = 0; r < 1500; ++r)
        ExpectSameHits(MakeRay(Point(140), Point(2) + Vector3d(1e-3, 0, 0)), "random ray " + std::to_string(r));

    // Rays parallel to the axes, and rays lying in split planes (their
    // direction has no component across the plane).
    int inPlane = 0;
    for (std::size_t n = 0; n < tree.GetNodes().size() && inPlane < 800; ++n)
    {
        // Only split nodes at every third index are used, up to 800 of them, which spreads the
        // rays over more of the tree for the same number of searches.
        const Node& node = tree.GetNodes()[n];
        if (node.IsLeaf() || n % 3 != 0)
            continue;
        const int axis = int(node.Axis());
        Vector3d origin = Point(140), direction = Point(2);
        // The origin is put exactly on the plane and the direction gets no component across it, so
        // the whole ray stays in the plane and neither side can be ruled out by its direction.
        origin[axis] = node.SplitPosition();
        direction[axis] = 0.0;
        ExpectSameHits(MakeRay(origin, direction), "ray in the plane of node " + std::to_string(n));
        Vector3d along(0, 0, 0);
        // Picks the next axis, wrapping from 2 to 0, which always lies in the plane. The indices
        // are multiples of 3, so the sign alternates: 0 goes up, 3 down, 6 up.
        along[(axis + 1) % 3] = n % 2 == 0 ? 1.0 : -1.0;
        ExpectSameHits(MakeRay(origin, along), "axis ray in the plane of node " + std::to_string(n));
        ++inPlane;
    }
    // Guards against a loop that passes because it found hardly any planes to test.
    EXPECT_GT(inPlane, 100);
    EXPECT_GT(hits, 1000) << "the rays must meet the scene";

    // With conditions: objects without shadows skipped, near hits rejected.
    qel::NoShadowFlagRayObjectCondition noShadow;
    qel::SmallToleranceRayObjectCondition farEnough;
    for (int r = 0; r < 500; ++r)
    {
        const qel::Ray ray = MakeRay(Point(140), Point(2) + Vector3d(0, 1e-3, 0));
        Intersection expected, got;
        const bool expectedFound = BruteForceHit(ray, expected, &noShadow, &farEnough);
        ASSERT_EQ(TreeHit(ray, got, &noShadow, &farEnough), expectedFound) << r;
        if (expectedFound)
        {
            EXPECT_EQ(got.Object, expected.Object) << r;
            EXPECT_EQ(got.Depth, expected.Depth) << r;
            EXPECT_FALSE(got.Object->HasFlag(qel::NoShadowFlag));
        }
    }

    // A search limited to a depth short of the nearest hit finds nothing.
    for (int found = 0, r = 0; found < 50 && r < 1000; ++r)
    {
        const qel::Ray ray = MakeRay(Point(140), Point(2) + Vector3d(0, 0, 1e-3));
        Intersection nearest;
        // When a plane is nearest, the tree would find nothing nearer even without a limit, so
        // such rays would prove nothing and are passed over, as are misses.
        if (!BruteForceHit(ray, nearest) || nearest.Object->HasFlag(qel::InfiniteFlag))
            continue;
        ++found;
        Intersection limited;
        // A nearest hit at 40 gives a limit of 39.96. The limit reaches the search both through
        // the functor's starting hit and as the last argument of the walk.
        limited.Depth = nearest.Depth * 0.999;
        qel::BSPIntersectFunctor functor(limited, ray, sceneObjects->finite, &thread);
        visited.Clear();
        EXPECT_FALSE(tree.TraverseRay(ray, functor, visited, limited.Depth)) << r;
    }
}

TEST_F(BSPSceneTest, InsideAnswersEqualBruteForce)
{
    const qel::TruePointObjectCondition any;
    const qel::HasInteriorPointObjectCondition hasInterior;
    int inside = 0;
    for (int p = 0; p < 3000; ++p)
    {
        const Vector3d point = Point(110);
        bool expected = false;
        // Only finite objects are asked, as the tree holds no others; the box is tested first, and
        // an object counts only if both tests accept the point.
        for (const ObjectBase* object : sceneObjects->finite)
            expected = expected || (qel::BBox_Contains_Point(point, object->BBox) && object->Inside(point, &thread));
        inside += expected ? 1 : 0;

        // Stopping early may change how many objects are tried, but not the answer.
        for (bool stopAtFirst : {false, true})
        {
            qel::BSPInsideCondFunctor functor(point, sceneObjects->finite, &thread, any, any);
            // Both walks use the same point, so without clearing the second would be offered none
            // of the objects the first had met.
            visited.Clear();
            EXPECT_EQ(tree.TraversePoint(point, functor, visited, stopAtFirst), expected) << p;
        }
        // No shape in the fixture is given an interior, so this condition must turn down objects
        // that do contain the point.
        qel::BSPInsideCondFunctor none(point, sceneObjects->finite, &thread, any, hasInterior);
        visited.Clear();
        EXPECT_FALSE(tree.TraversePoint(point, none, visited, false)) << "no object has an interior";
    }
    // Makes sure that enough points fell inside something for the agreement above to mean more
    // than a row of equal misses.
    EXPECT_GT(inside, 100);
}
