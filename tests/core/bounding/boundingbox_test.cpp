// The bounding-box hierarchy: the shape of the trees the cost-driven build
// makes, unbounded objects and lights, the priority queue, the slab test,
// the search limits, agreement with a brute-force search over every object,
// the in-line tests of plain spheres and planes against their virtual ones,
// and degenerate input (many identical boxes); the build against a plain
// one-range-at-a-time rendering of its definition, for any thread count.
#include "core/bounding/boundingbox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/bounding/bboxtree_test_util.h"
#include "core/math/transform.h"
#include "core/shape/box.h"
#include "core/shape/csg.h"
#include "core/shape/plane.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/sphere.h"

using qel::BBoxNode;
using qel::Intersection;
using qel::ObjectBase;
using qel::Vector3d;
using shapetest::MakeRay;

namespace
{

qel::Box* UnitCube(double x, double y = 0, double z = 0)
{
    qel::Box* box = new qel::Box();
    box->Corner1 = Vector3d(x, y, z);
    box->Corner2 = Vector3d(x + 1, y + 1, z + 1);
    box->Compute_BBox();
    return box;
}

qel::Sphere* MakeSphere(const Vector3d& centre, double radius)
{
    qel::Sphere* sphere = new qel::Sphere();
    sphere->Center = centre;
    sphere->Radius = radius;
    sphere->Compute_BBox();
    return sphere;
}

/// A scene object list that frees its objects and the hierarchy built over it.
struct Scene
{
    qel::ObjectList objects;
    BBoxNode* root = nullptr;
    std::size_t finite = 0, infinite = 0, lights = 0;

    ~Scene()
    {
        qel::Free_BBox_Hierarchy(root);
        qel::Free_Objects(objects);
    }
    void Build() { qel::Build_Scene_BBox_Hierarchy(root, objects, finite, infinite, lights); }
};

/// The children's entry counts of a node.
std::vector<std::size_t> ChildEntries(const BBoxNode* node)
{
    std::vector<std::size_t> entries;
    for (std::size_t i = 0; i < node->Entries; ++i)
        entries.push_back(node->Node.Children[i]->Entries);
    return entries;
}

/// A compound object carrying the light-source type bits, with or without
/// a visible shape.
ObjectBase* MakeLight(ObjectBase* shape)
{
    qel::CSGUnion* light = new qel::CSGUnion();
    light->TypeBits = qel::PatchObjectType | qel::CompoundObjectType | qel::LightSourceType;
    if (shape != nullptr)
        light->Children.push_back(shape);
    return light;
}

class BBoxTest : public ::testing::Test
{
protected:
    qel::TraceThreadData thread{nullptr};
    qel::BBoxQueue queue;
};

} // namespace

TEST_F(BBoxTest, TwoClustersBecomeTwoNodesUnderTheRoot)
{
    Scene scene;
    for (double x : {0.0, 1.0, 10.0, 11.0, 12.0})
        scene.objects.push_back(UnitCube(x));
    scene.Build();
    ASSERT_NE(scene.root, nullptr);
    EXPECT_EQ(ChildEntries(scene.root), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(scene.finite, 5u);
    EXPECT_FLOAT_EQ(scene.root->BBox.Size[0], 13.0f);
}

TEST_F(BBoxTest, RangesNoSplitImprovesOrOfFourBecomeOneNode)
{
    struct Case
    {
        std::vector<double> xs;
    } cases[] = {
        {{0, 2, 4, 6, 8}},   // evenly spaced: no split beats (5 - 3) times the whole area
        {{0, 50, 100, 150}}, // four or fewer: never split
        {{7}},
    };
    for (const Case& c : cases)
    {
        Scene scene;
        for (double x : c.xs)
            scene.objects.push_back(UnitCube(x));
        scene.Build();
        ASSERT_NE(scene.root, nullptr);
        EXPECT_EQ(scene.root->Entries, c.xs.size());
        EXPECT_EQ(ChildEntries(scene.root), std::vector<std::size_t>(c.xs.size(), 0)) << "leaves directly below";
        EXPECT_EQ(scene.root->Infinite, 0);
    }
}

TEST_F(BBoxTest, UnboundedObjectsHangUnderChildZeroAndAreAlwaysEntered)
{
    Scene scene;
    qel::Plane* floor = new qel::Plane();
    floor->Flags |= qel::InfiniteFlag;
    scene.objects = {UnitCube(0), floor, UnitCube(5)};
    scene.Build();
    EXPECT_EQ(scene.finite, 2u);
    EXPECT_EQ(scene.infinite, 1u);
    ASSERT_EQ(scene.root->Entries, 3u);
    EXPECT_EQ(scene.root->Infinite, 1);
    const BBoxNode* unbounded = scene.root->Node.Children[0];
    EXPECT_EQ(unbounded->Infinite, 1);
    ASSERT_EQ(unbounded->Entries, 1u);
    EXPECT_EQ(unbounded->Node.Children[0]->Node.Object, floor);

    Intersection best;
    best.Depth = 1e17;
    ASSERT_TRUE(qel::Intersect_BBox_Hierarchy(queue, scene.root, MakeRay(Vector3d(100, 5, 100), Vector3d(0, -1, 0)),
                                              best, &thread));
    EXPECT_EQ(best.Object, floor);
    EXPECT_EQ(best.Depth, 5.0);

    Scene onlyUnbounded;
    qel::Plane* sky = new qel::Plane();
    sky->Flags |= qel::InfiniteFlag;
    onlyUnbounded.objects = {sky};
    onlyUnbounded.Build();
    ASSERT_NE(onlyUnbounded.root, nullptr);
    EXPECT_EQ(onlyUnbounded.root->Infinite, 1);
    EXPECT_EQ(onlyUnbounded.root->Entries, 1u);
    const std::uint64_t tests = thread.Stats()[qel::StatBoundingBoxTests].value();
    best.Depth = 1e17;
    EXPECT_TRUE(qel::Intersect_BBox_Hierarchy(queue, onlyUnbounded.root, MakeRay(Vector3d(0, 3, 0), Vector3d(0, -1, 0)),
                                              best, &thread));
    EXPECT_EQ(thread.Stats()[qel::StatBoundingBoxTests].value(), tests) << "unbounded nodes are never box-tested";

    Scene empty;
    BBoxNode untouched;
    empty.root = &untouched;
    empty.Build();
    EXPECT_EQ(empty.root, &untouched);
    empty.root = nullptr;
}

TEST_F(BBoxTest, LightsStandForTheirShapeOrAreLeftOut)
{
    Scene scene;
    qel::Sphere* bulb = MakeSphere(Vector3d(0, 0, 0), 1);
    scene.objects = {MakeLight(bulb), MakeLight(nullptr), UnitCube(5)};
    scene.Build();
    EXPECT_EQ(scene.lights, 1u);
    EXPECT_EQ(scene.finite, 2u);
    ASSERT_EQ(scene.root->Entries, 2u);
    std::vector<const ObjectBase*> leaves{scene.root->Node.Children[0]->Node.Object,
                                          scene.root->Node.Children[1]->Node.Object};
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), bulb), leaves.end());
}

TEST_F(BBoxTest, SlabTestOnParallelAndBackwardRays)
{
    BBoxNode* node = qel::New_BBox_Node(0);
    node->BBox = qel::BoundingBox{qel::BBoxVector3d(-1.0f), qel::BBoxVector3d(2.0f)};
    struct Case
    {
        Vector3d origin, direction;
        bool queued;
        double depth;
    } cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, true, 4},      {{-5, 2, 0}, {1, 0, 0}, false, 0}, // parallel to y and outside its range
        {{-5, 0.9, -0.9}, {1, 0, 0}, true, 4}, // parallel, inside: no limit from y or z
        {{5, 0, 0}, {1, 0, 0}, false, 0},      // entirely behind
        {{0, 0, 0}, {0, 0, 1}, true, -1},      // starts inside: negative depth
    };
    for (const Case& c : cases)
    {
        qel::BBoxQueue q;
        qel::Enqueue_If_Hit(q, node, node->BBox, qel::BBoxRayInfo(MakeRay(c.origin, c.direction)), &thread);
        EXPECT_EQ(!q.Empty(), c.queued) << c.origin[0] << "," << c.origin[1];
        double depth;
        const BBoxNode* got;
        if (q.RemoveMin(depth, got))
        {
            EXPECT_FLOAT_EQ(float(depth), float(c.depth));
        }
    }
    EXPECT_EQ(thread.Stats()[qel::StatBoundingBoxTests].value(), 5u);
    EXPECT_EQ(thread.Stats()[qel::StatBoundingBoxSucceeded].value(), 3u);
    qel::Free_BBox_Hierarchy(node);
}

// The search's ray set-up, done for three axes at once, against the same
// quantities worked out one axis at a time, to the bit: zero and negative
// zero components, a NaN, components whose reciprocal overflows or
// underflows a float, origins beyond the float range.
TEST(BBoxRayInfoTest, SetUpMatchesOneAxisAtATime)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        Vector3d origin, direction;
    } cases[] = {
        {{1, 2, 3}, {0.3, -0.4, 0.5}},     {{-1, 0, 1e40}, {-0.3, 0.4, -0.5}},
        {{0.1, 0.2, 0.3}, {0, 1, 0}},       {{0, 0, 0}, {-0.0, 0.0, -1}},
        {{1, 1, 1}, {1e-300, -1e300, nan}}, {{-1e300, 1e-50, 3}, {1e-40, -1e-40, 0.7}},
        {{2, 3, 4}, {-1, -2, -3}},          {{2, 3, 4}, {nan, nan, 0}},
    };
    const auto bits = [](float f)
    {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    for (const auto& c : cases)
    {
        const qel::Ray ray(nullptr, c.origin, c.direction, qel::Ray::OtherRay);
        qel::BBoxVector3d objectInverse;
        int octant = -1;
        const qel::BBoxRayInfo info(ray, objectInverse, octant);
        const qel::BBoxRayInfo plain(ray);
        int expectedOctant = 0, signs = 0;
        bool allNonZero = true;
        for (int a = 0; a < 3; ++a)
        {
            const double d = c.direction[a];
            const float inverse = float(1.0 / d);
            EXPECT_EQ(bits(info.origin[a]), bits(float(c.origin[a]))) << a;
            EXPECT_EQ(bits(objectInverse[a]), bits(inverse)) << a;
            EXPECT_EQ(bits(info.invDirection[a]), bits(d != 0.0 ? inverse : 0.0f)) << a;
            EXPECT_EQ(info.nonZero[a], d != 0.0) << a;
            EXPECT_EQ(info.positive[a], d > 0.0) << a;
            EXPECT_EQ(bits(plain.origin[a]), bits(info.origin[a])) << a;
            EXPECT_EQ(bits(plain.invDirection[a]), bits(info.invDirection[a])) << a;
            EXPECT_EQ(plain.nonZero[a], info.nonZero[a]) << a;
            EXPECT_EQ(plain.positive[a], info.positive[a]) << a;
            expectedOctant |= inverse < 0.0f ? 4 >> a : 0;
            signs |= d > 0.0 ? 4 >> a : 0;
            allNonZero = allNonZero && d != 0.0;
        }
        EXPECT_EQ(octant, expectedOctant);
        EXPECT_EQ(info.signs, allNonZero ? signs : -1);
        EXPECT_EQ(plain.signs, info.signs);
    }
}

TEST_F(BBoxTest, QueueGivesEntriesNearestFirst)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> depth(-10, 10);
    std::vector<double> inserted;
    for (int i = 0; i < 200; ++i)
    {
        inserted.push_back(i % 17 == 0 ? 1.0 : depth(random));
        queue.Insert(inserted.back(), nullptr);
    }
    std::sort(inserted.begin(), inserted.end());
    double d;
    const BBoxNode* node;
    for (double expected : inserted)
    {
        ASSERT_TRUE(queue.RemoveMin(d, node));
        EXPECT_EQ(d, expected);
    }
    EXPECT_FALSE(queue.RemoveMin(d, node));
    queue.Insert(3, nullptr);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
}

namespace
{

/// The queue's heap as the search defines it (a climb that stops at the
/// top, a descent that prefers the right child on equal depths), to check
/// that entries of equal depth come out of the queue in the same order.
class ReferenceHeap
{
public:
    void Push(double depth, std::uintptr_t item)
    {
        heap.resize(std::max<std::size_t>(heap.size(), count + 2));
        std::size_t n = ++count;
        while (n > 1 && depth < heap[n / 2].first)
        {
            heap[n] = heap[n / 2];
            n /= 2;
        }
        heap[n] = {depth, item};
    }
    bool Pop(double& depth, std::uintptr_t& item)
    {
        if (count == 0)
            return false;
        depth = heap[1].first;
        item = heap[1].second;
        const auto moving = heap[count];
        const std::size_t size = --count;
        std::size_t i = 1;
        while (size > 0 && 2 * i <= size)
        {
            std::size_t child = 2 * i;
            if (child + 1 <= size && heap[child + 1].first <= heap[child].first)
                child += 1;
            if (heap[child].first >= moving.first)
                break;
            heap[i] = heap[child];
            i = child;
        }
        if (size > 0)
            heap[i] = moving;
        return true;
    }

private:
    std::vector<std::pair<double, std::uintptr_t>> heap;
    std::size_t count = 0;
};

/// Pops the next entry from both queues: both give one or neither, with the
/// same item, and with the same depth where `sameDepth` asks for it.
void ExpectSamePop(qel::BBoxQueue& queue, ReferenceHeap& reference, int step, bool sameDepth)
{
    double a = 0, b = 0;
    std::uintptr_t itemA = 0, itemB = 0;
    const bool gotA = queue.Pop(a, itemA);
    ASSERT_EQ(gotA, reference.Pop(b, itemB)) << "step " << step;
    if (gotA)
    {
        ASSERT_EQ(itemA, itemB) << "step " << step;
        if (sameDepth)
        {
            ASSERT_EQ(a, b) << "step " << step;
        }
    }
}

/// Empties both queues, which must give the same items to the end.
void ExpectSameDrain(qel::BBoxQueue& queue, ReferenceHeap& reference)
{
    double a = 0, b = 0;
    std::uintptr_t itemA = 0, itemB = 0;
    while (queue.Pop(a, itemA))
    {
        ASSERT_TRUE(reference.Pop(b, itemB));
        ASSERT_EQ(itemA, itemB);
    }
    EXPECT_FALSE(reference.Pop(b, itemB));
}

} // namespace

TEST_F(BBoxTest, QueueBreaksTiesAsItsHeapDefines)
{
    // Few distinct depths (many ties), the unbounded depth, infinities and
    // a NaN, pushes and pops interleaved, past the queue's first growth.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> depths = {-1e7, 0.0, 1.0, 1.0, 2.5, -inf, inf, std::nan(""), -2.0, 1.0};
    std::mt19937 random(11);
    ReferenceHeap reference;
    std::uintptr_t next = 0;
    for (int step = 0; step < 4000; ++step)
    {
        if (random() % 3 != 0)
        {
            const double depth = depths[random() % depths.size()];
            queue.Push(depth, next);
            reference.Push(depth, next);
            ++next;
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSamePop(queue, reference, step, false));
    }
    ExpectSameDrain(queue, reference);
}

TEST_F(BBoxTest, QueuePushesLanesAsOnePushEach)
{
    // Groups of up to four lanes with many equal depths, pops between
    // them, past several growths: each group must land where one push per
    // lane, in lane order, puts it.
    const float depths[] = {-1e7f, 0.0f, 1.0f, 1.0f, 2.5f, -2.0f, 1.0f, 7.0f};
    std::mt19937 random(5);
    ReferenceHeap reference;
    std::uintptr_t next = 0;
    for (int step = 0; step < 3000; ++step)
    {
        if (random() % 4 != 0)
        {
            float lanes[4];
            std::uintptr_t items[4];
            for (int k = 0; k < 4; ++k)
            {
                lanes[k] = depths[random() % 8];
                items[k] = next++;
            }
            const int met = int(random() % 16);
            queue.PushLanes(met, lanes, items);
            for (int k = 0; k < 4; ++k)
                if ((met >> k) & 1)
                    reference.Push(double(lanes[k]), items[k]);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSamePop(queue, reference, step, true));
    }
    ExpectSameDrain(queue, reference);
}

TEST_F(BBoxTest, QueueTakesAtOnceOnlyWhatPushAndPopWouldLeaveAsItWas)
{
    // Small queues full of equal depths: whenever the queue says an entry
    // may be taken at once, a push and a pop of the reference heap must
    // give that entry back and leave it in a state that drains in the same
    // order as the queue that did neither.
    const double depths[] = {-1e7, 0.0, 1.0, 1.0, 2.5, -2.0, 1.0, 7.0};
    std::mt19937 random(3);
    ReferenceHeap reference;
    std::uintptr_t next = 0;
    int taken = 0, size = 0;
    for (int step = 0; step < 20000; ++step)
    {
        const double depth = depths[random() % 8];
        // Sizes from 0 to about 5.
        const unsigned action = size > 4 ? 3 : random() % 8;
        if (action < 3)
        {
            ++size;
            queue.Push(depth, next);
            reference.Push(depth, next);
            ++next;
        }
        else if (action < 6)
        {
            size = std::max(size - 1, 0);
            ASSERT_NO_FATAL_FAILURE(ExpectSamePop(queue, reference, step, true));
        }
        else if (queue.TakesAtOnce(depth))
        {
            reference.Push(depth, next);
            double d = 0;
            std::uintptr_t item = 0;
            ASSERT_TRUE(reference.Pop(d, item));
            ASSERT_EQ(item, next) << "step " << step;
            ++next;
            ++taken;
        }
        if (step % 50 == 0)
        {
            // Drain copies, to compare the layouts' order now.
            qel::BBoxQueue queueCopy = queue;
            ReferenceHeap referenceCopy = reference;
            ASSERT_NO_FATAL_FAILURE(ExpectSameDrain(queueCopy, referenceCopy));
        }
    }
    EXPECT_GT(taken, 1000);
    ExpectSameDrain(queue, reference);
}

TEST_F(BBoxTest, SearchStopsAtTheBestDepth)
{
    Scene scene;
    for (double x : {5.0, 20.0, 40.0, 60.0, 80.0, 100.0})
        scene.objects.push_back(MakeSphere(Vector3d(x, 0, 0), 1));
    scene.Build();
    const qel::Ray ray = MakeRay(Vector3d(0, 0, 0), Vector3d(1, 0, 0));

    Intersection best;
    best.Depth = 10;
    ASSERT_TRUE(qel::Intersect_BBox_Hierarchy(queue, scene.root, ray, best, &thread));
    EXPECT_EQ(best.Depth, 4.0);
    EXPECT_EQ(thread.Stats()[qel::StatSphereTests].value(), 1u) << "boxes beyond the best hit are not opened";

    best = Intersection();
    best.Depth = 3.0;
    EXPECT_FALSE(qel::Intersect_BBox_Hierarchy(queue, scene.root, ray, best, &thread));
    EXPECT_EQ(best.Depth, 3.0);

    qel::NoShadowFlagRayObjectCondition noShadow;
    qel::TrueRayObjectCondition any;
    scene.objects[0]->Flags |= qel::NoShadowFlag;
    best.Depth = 1e17;
    ASSERT_TRUE(qel::Intersect_BBox_Hierarchy_Cond(queue, scene.root, ray, best, noShadow, any, &thread));
    EXPECT_EQ(best.Depth, 19.0) << "the pre-condition skips the first sphere";
    qel::SmallToleranceRayObjectCondition farEnough;
    best.Depth = 1e17;
    ASSERT_TRUE(qel::Intersect_BBox_Hierarchy_Cond(
        queue, scene.root, MakeRay(Vector3d(18.9995, 0, 0), Vector3d(1, 0, 0)), best, any, farEnough, &thread));
    EXPECT_NEAR(best.Depth, 2.0005, 1e-9) << "the post-condition rejects the hit 0.0005 ahead";
}

namespace
{
/// A condition of no known kind that asks another: the search can only
/// call it, so it gives the answers the other condition itself gives.
class AskingCondition : public qel::RayObjectCondition
{
public:
    explicit AskingCondition(const qel::RayObjectCondition& inner) : mInner(inner) {}
    bool operator()(const qel::Ray& ray, const ObjectBase* object, double depth) const override
    {
        return mInner(ray, object, depth);
    }

private:
    const qel::RayObjectCondition& mInner;
};
} // namespace

TEST_F(BBoxTest, KnownConditionsSkipWhatTheConditionsThemselvesSkip)
{
    // Spheres along x with one excluding flag each; rays of every kind that
    // the flags tell apart, from in front of each sphere and from just
    // before a sphere's surface. Every pair of conditions, known to the search or only
    // asked, must find the same hit after the same sphere tests.
    const unsigned flags[] = {qel::NoShadowFlag, qel::NoImageFlag, qel::NoReflectionFlag, qel::NoRadiosityFlag,
                              qel::NoShadowFlag | qel::NoImageFlag, 0};
    Scene scene;
    for (int i = 0; i < 6; ++i)
    {
        scene.objects.push_back(MakeSphere(Vector3d(5.0 + 10 * i, 0, 0), 1));
        scene.objects.back()->Flags |= flags[i];
    }
    scene.Build();

    std::vector<qel::Ray> rays;
    std::vector<Vector3d> origins{Vector3d(3.9995, 0, 0), Vector3d(13.9995, 0, 0.25)};
    for (int i = 0; i < 6; ++i)
        origins.push_back(Vector3d(10.0 * i, 0, 0));
    for (const Vector3d& origin : origins)
    {
        qel::Ray camera = MakeRay(origin, Vector3d(1, 0, 0), qel::Ray::PrimaryRay);
        qel::Ray reflected = MakeRay(origin, Vector3d(1, 0, 0));
        reflected.SetKind(qel::Ray::ReflectionRay, camera);
        qel::Ray refracted = MakeRay(origin, Vector3d(1, 0, 0));
        refracted.SetKind(qel::Ray::RefractionRay, camera);
        qel::Ray both = MakeRay(origin, Vector3d(1, 0, 0));
        both.SetKind(qel::Ray::RefractionRay, reflected);
        qel::Ray radiosity = MakeRay(origin, Vector3d(1, 0, 0));
        radiosity.SetKind(qel::Ray::OtherRay, false, false, true, false);
        qel::Ray photon = MakeRay(origin, Vector3d(1, 0, 0));
        photon.SetKind(qel::Ray::ReflectionRay, false, true, false, false);
        qel::Ray shadow = MakeRay(origin, Vector3d(1, 0, 0));
        shadow.SetKind(qel::Ray::OtherRay, true, false, false, false);
        for (const qel::Ray& ray : {camera, reflected, refracted, both, radiosity, photon, shadow})
            rays.push_back(ray);
    }

    const qel::TrueRayObjectCondition any;
    const qel::NoShadowFlagRayObjectCondition noShadow;
    const qel::SmallToleranceRayObjectCondition farEnough;
    const qel::NoSomethingFlagRayObjectCondition noSomething;
    const qel::RayObjectCondition* conditions[] = {&any, &noShadow, &farEnough, &noSomething};
    for (const qel::RayObjectCondition* pre : conditions)
        for (const qel::RayObjectCondition* post : conditions)
            for (std::size_t r = 0; r < rays.size(); ++r)
            {
                const AskingCondition askPre(*pre), askPost(*post);
                Intersection known, asked;
                known.Depth = asked.Depth = 1e17;
                qel::TraceThreadData knownThread(nullptr), askedThread(nullptr);
                const bool knownFound =
                    qel::Intersect_BBox_Hierarchy_Cond(queue, scene.root, rays[r], known, *pre, *post, &knownThread);
                const bool askedFound = qel::Intersect_BBox_Hierarchy_Cond(queue, scene.root, rays[r], asked, askPre,
                                                                           askPost, &askedThread);
                const std::string where = "pre " + std::to_string(pre->GetKind()) + " post " +
                                          std::to_string(post->GetKind()) + " ray " + std::to_string(r);
                ASSERT_EQ(knownFound, askedFound) << where;
                EXPECT_EQ(known.Depth, asked.Depth) << where;
                EXPECT_EQ(known.Object, asked.Object) << where;
                EXPECT_EQ(knownThread.Stats()[qel::StatSphereTests].value(),
                          askedThread.Stats()[qel::StatSphereTests].value())
                    << where;
            }
}

TEST_F(BBoxTest, NearestHitMatchesBruteForce)
{
    std::mt19937 random(20240521);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto point = [&](double scale)
    { return Vector3d(scale * (unit(random) - 0.5), scale * (unit(random) - 0.5), scale * (unit(random) - 0.5)); };

    Scene scene;
    for (int i = 0; i < 3000; ++i)
    {
        const Vector3d centre = point(100);
        if (i % 2 == 0)
        {
            scene.objects.push_back(MakeSphere(centre, 0.2 + 2 * unit(random)));
        }
        else
        {
            qel::Box* box = new qel::Box();
            box->Corner1 = centre;
            box->Corner2 = centre + Vector3d(3 * unit(random), 3 * unit(random), 3 * unit(random));
            box->Compute_BBox();
            scene.objects.push_back(box);
        }
    }
    qel::Plane* floor = new qel::Plane();
    floor->Distance = 60;
    floor->Flags |= qel::InfiniteFlag;
    scene.objects.push_back(floor);
    scene.Build();

    int hits = 0;
    for (int r = 0; r < 2000; ++r)
    {
        const qel::Ray ray = MakeRay(point(140), point(2) + Vector3d(1e-3, 0, 0));
        Intersection expected;
        expected.Depth = 1e17;
        bool expectedFound = false;
        for (const ObjectBase* object : scene.objects)
        {
            Intersection hit;
            if (qel::Nearest_Intersection(&hit, object, ray, &thread) && hit.Depth < expected.Depth)
            {
                expected = hit;
                expectedFound = true;
            }
        }
        Intersection best;
        best.Depth = 1e17;
        const bool found = qel::Intersect_BBox_Hierarchy(queue, scene.root, ray, best, &thread);
        ASSERT_EQ(found, expectedFound) << "ray " << r;
        if (found)
        {
            ++hits;
            EXPECT_EQ(best.Object, expected.Object) << "ray " << r;
            EXPECT_EQ(best.Depth, expected.Depth) << "ray " << r;
        }
    }
    EXPECT_GT(hits, 500) << "the rays must meet the scene";
}

namespace
{

/// A sphere and a plane of classes of their own, which the search tests
/// through their virtual calls like any other shape.
struct VirtualSphere : qel::Sphere
{
};
struct VirtualPlane : qel::Plane
{
};

/// A condition that asks another and notes each question: the object's
/// place in its scene and the depth.
class NotingCondition : public qel::RayObjectCondition
{
public:
    NotingCondition(const qel::RayObjectCondition& inner, const std::map<const ObjectBase*, std::size_t>& places)
        : mInner(inner), mPlaces(places)
    {
    }
    bool operator()(const qel::Ray& ray, const ObjectBase* object, double depth) const override
    {
        asked.emplace_back(mPlaces.at(object), depth);
        return mInner(ray, object, depth);
    }
    mutable std::vector<std::pair<std::size_t, double>> asked;

private:
    const qel::RayObjectCondition& mInner;
    const std::map<const ObjectBase*, std::size_t>& mPlaces;
};

/// The same scene twice, with plain spheres and planes in one and their
/// virtual twins in the other; the spheres scaled out of shape, clipped or
/// bounded, the transformed planes and the boxes are alike in both.
struct TwinScenes
{
    Scene plain, twin;
    std::map<const ObjectBase*, std::size_t> places;

    template <typename MakeBoth> void Add(MakeBoth make)
    {
        places[make(plain.objects, false)] = plain.objects.size() - 1;
        places[make(twin.objects, true)] = twin.objects.size() - 1;
    }
};

template <typename Plain, typename Virtual> Plain* New(qel::ObjectList& list, bool isVirtual)
{
    Plain* object = isVirtual ? new Virtual() : new Plain();
    list.push_back(object);
    return object;
}

} // namespace

TEST_F(BBoxTest, PlainSpheresAndPlanesSearchAsTheirVirtualTests)
{
    std::mt19937 random(7031);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto point = [&](double scale)
    { return Vector3d(scale * (unit(random) - 0.5), scale * (unit(random) - 0.5), scale * (unit(random) - 0.5)); };

    TwinScenes scenes;
    qel::Transform shear;
    const double m[16] = {1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1};
    qel::Make_Matrix_Transform(&shear, m);
    for (int i = 0; i < 400; ++i)
    {
        const Vector3d centre = point(40);
        const double radius = 0.3 + 3 * unit(random);
        const int kind = i < 380 ? i % 6 : 6 + i % 2;
        const Vector3d normal = point(2).Normalized();
        const double distance = 30 * (unit(random) - 0.5);
        scenes.Add(
            [&](qel::ObjectList& list, bool isVirtual) -> ObjectBase*
            {
                if (kind >= 6)
                {
                    qel::Plane* plane = New<qel::Plane, VirtualPlane>(list, isVirtual);
                    plane->SurfaceNormal = normal;
                    plane->Distance = distance;
                    if (kind == 7)
                        plane->Transform(&shear);
                    plane->Compute_BBox();
                    plane->Flags |= qel::InfiniteFlag;
                    return plane;
                }
                if (kind == 5)
                {
                    qel::Box* box = new qel::Box();
                    box->Corner1 = centre;
                    box->Corner2 = centre + Vector3d(radius, radius, radius);
                    box->Compute_BBox();
                    list.push_back(box);
                    return box;
                }
                qel::Sphere* sphere = New<qel::Sphere, VirtualSphere>(list, isVirtual);
                sphere->Center = centre;
                sphere->Radius = radius;
                sphere->Compute_BBox();
                if (kind == 2)
                {
                    qel::Transform scale;
                    qel::Make_Scaling_Transform(&scale, Vector3d(1, 0.5, 2));
                    sphere->Scale(Vector3d(1, 0.5, 2), &scale);
                }
                else if (kind == 3)
                {
                    qel::Plane* clip = new qel::Plane();
                    clip->Distance = -centre[1];
                    sphere->ClippingObjects.push_back(clip);
                }
                else if (kind == 4)
                {
                    sphere->BoundingObjects.push_back(MakeSphere(centre, 0.8 * radius));
                }
                return sphere;
            });
        if (i % 50 == 0)
        {
            // An equal sphere right after: the tie goes the same way.
            scenes.Add(
                [&](qel::ObjectList& list, bool isVirtual) -> ObjectBase*
                {
                    qel::Sphere* sphere = New<qel::Sphere, VirtualSphere>(list, isVirtual);
                    sphere->Center = centre;
                    sphere->Radius = radius;
                    sphere->Compute_BBox();
                    return sphere;
                });
        }
    }
    scenes.plain.Build();
    scenes.twin.Build();

    const qel::TrueRayObjectCondition any;
    const qel::NoShadowFlagRayObjectCondition noShadow;
    const qel::SmallToleranceRayObjectCondition farEnough;
    const qel::NoSomethingFlagRayObjectCondition noSomething;
    struct Conditions
    {
        const qel::RayObjectCondition* pre;
        const qel::RayObjectCondition* post;
    } conditions[] = {{nullptr, nullptr}, {&noSomething, &any}, {&noShadow, &farEnough}, {&any, &any}};

    int hits = 0;
    Vector3d lastHit(0, 0, 0);
    for (int r = 0; r < 3000; ++r)
    {
        // Rays from anywhere, and from the last hit point (the nearest
        // depths' tolerances).
        const Vector3d origin = r % 3 == 2 ? lastHit : point(60);
        qel::Ray ray = MakeRay(origin, point(2) + Vector3d(1e-3, 0, 0), qel::Ray::PrimaryRay);
        if (r % 5 == 4)
            ray.SetKind(qel::Ray::SubsurfaceRay, false, false, false, false);
        const Conditions& c = conditions[r % 4];
        Intersection results[2];
        bool found[2];
        std::vector<std::pair<std::size_t, double>> asked[2];
        qel::TraceThreadData plainThread(nullptr), twinThread(nullptr);
        qel::TraceThreadData* threads[2] = {&plainThread, &twinThread};
        for (int s = 0; s < 2; ++s)
        {
            const Scene& scene = s == 0 ? scenes.plain : scenes.twin;
            results[s].Depth = r % 7 == 6 ? 20.0 : 1e17;
            if (c.pre == nullptr)
            {
                found[s] = qel::Intersect_BBox_Hierarchy(queue, scene.root, ray, results[s], threads[s]);
                continue;
            }
            const NotingCondition pre(*c.pre, scenes.places), post(*c.post, scenes.places);
            found[s] = qel::Intersect_BBox_Hierarchy_Cond(queue, scene.root, ray, results[s], pre, post, threads[s]);
            asked[s] = post.asked;
            for (const auto& question : pre.asked)
                asked[s].emplace_back(question.first + 100000, question.second);
        }
        ASSERT_EQ(found[0], found[1]) << "ray " << r;
        EXPECT_EQ(asked[0], asked[1]) << "ray " << r;
        for (int counter = 0; counter < qel::MaxIntStat; ++counter)
        {
            const auto index = qel::IntStatsIndex(counter);
            EXPECT_EQ(plainThread.Stats()[index].value(), twinThread.Stats()[index].value())
                << "ray " << r << " counter " << qel::IntStatKey(index);
        }
        if (!found[0])
            continue;
        ++hits;
        ASSERT_EQ(scenes.places.at(results[0].Object), scenes.places.at(results[1].Object)) << "ray " << r;
        EXPECT_EQ(results[0].Depth, results[1].Depth) << "ray " << r;
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(results[0].IPoint[a], results[1].IPoint[a]) << "ray " << r;
        EXPECT_EQ(results[0].Iuv[0], results[1].Iuv[0]) << "ray " << r;
        EXPECT_EQ(results[0].Iuv[1], results[1].Iuv[1]) << "ray " << r;
        EXPECT_EQ(results[0].HaveNormal, results[1].HaveNormal) << "ray " << r;
        EXPECT_EQ(results[0].Csg, results[1].Csg) << "ray " << r;
        EXPECT_EQ(results[0].ShapeData, results[1].ShapeData) << "ray " << r;
        lastHit = results[0].IPoint;
    }
    EXPECT_GT(hits, 1000) << "the rays must meet the scene";
}

TEST_F(BBoxTest, ManyIdenticalBoxesMakeOneWideNode)
{
    // More children than a 16-bit count holds, and a build that must not
    // recurse per object.
    Scene scene;
    const std::size_t count = 70000;
    for (std::size_t i = 0; i < count; ++i)
        scene.objects.push_back(UnitCube(0));
    scene.Build();
    ASSERT_NE(scene.root, nullptr);
    EXPECT_EQ(scene.root->Entries, count);
    Intersection best;
    best.Depth = 1e17;
    ASSERT_TRUE(qel::Intersect_BBox_Hierarchy(queue, scene.root, MakeRay(Vector3d(-5, 0.5, 0.5), Vector3d(1, 0, 0)),
                                              best, &thread));
    EXPECT_EQ(best.Depth, 5.0);
}

TEST_F(BBoxTest, AxisChoiceAndEnclosureOfEmptyRanges)
{
    std::vector<BBoxNode*> nodes;
    for (int i = 0; i < 2; ++i)
    {
        nodes.push_back(qel::New_BBox_Node(0));
        nodes.back()->BBox = qel::BoundingBox{qel::BBoxVector3d(float(i)), qel::BBoxVector3d(1.0f)};
    }
    EXPECT_EQ(qel::Choose_Split_Axis(nodes, 0, 2), 0) << "ties keep the earlier axis";
    nodes[1]->BBox.Size[2] = 3;
    EXPECT_EQ(qel::Choose_Split_Axis(nodes, 0, 2), 2);
    EXPECT_EQ(qel::Choose_Split_Axis(nodes, 1, 1), 0);
    qel::BoundingBox box;
    qel::Enclose_BBox_Range(box, nodes, 1, 1);
    EXPECT_EQ(box.Lower, qel::BBoxVector3d(2e10f));
    EXPECT_EQ(box.Size, qel::BBoxVector3d(-4e10f));
    for (BBoxNode* node : nodes)
        qel::Free_BBox_Hierarchy(node);
}

namespace
{

// The build written plainly from its definition: one range at a time,
// depth first with the left part first, every range sorted in place over
// the node pointers by std::sort on the centre key.
namespace reference
{

float Upper(const qel::BoundingBox& box, int a)
{
    return box.Lower[a] + box.Size[a];
}

float Key(const BBoxNode* node, int axis)
{
    const float key = float(2.0 * double(node->BBox.Lower[axis]) + double(node->BBox.Size[axis]));
    return std::isnan(key) ? std::numeric_limits<float>::infinity() : key;
}

int Axis(const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last)
{
    qel::BBoxVector3d lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (std::size_t i = first; i < last; ++i)
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], nodes[i]->BBox.Lower[a]);
            hi[a] = std::max(hi[a], Upper(nodes[i]->BBox, a));
        }
    int axis = 0;
    float extent = hi[0] - lo[0];
    for (int a = 1; a < 3; ++a)
        if (hi[a] - lo[a] > extent)
        {
            extent = hi[a] - lo[a];
            axis = a;
        }
    return axis;
}

/// areas[k]: the enclosure of nodes first .. first + k (step +1) or
/// first - k .. first (step -1).
std::vector<double> Areas(const std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t count, int step)
{
    std::vector<double> areas(count);
    qel::BBoxVector3d lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (std::size_t k = 0; k < count; ++k)
    {
        const qel::BoundingBox& b = nodes[first + std::ptrdiff_t(step) * std::ptrdiff_t(k)]->BBox;
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::min(lo[a], b.Lower[a]);
            hi[a] = std::max(hi[a], Upper(b, a));
        }
        const double dx = double(hi[0]) - lo[0], dy = double(hi[1]) - lo[1], dz = double(hi[2]) - lo[2];
        areas[k] = dx * dy + dx * dz + dy * dz;
    }
    return areas;
}

bool Split(BBoxNode*& root, std::vector<BBoxNode*>& nodes, std::size_t first, std::size_t last)
{
    std::vector<std::pair<std::size_t, std::size_t>> pending{{first, last}};
    bool splitTop = false, isTop = true;
    while (!pending.empty())
    {
        const std::size_t lo = pending.back().first, hi = pending.back().second;
        pending.pop_back();
        const bool top = isTop;
        isTop = false;
        if (hi <= lo)
            continue;
        const std::size_t len = hi - lo;
        const int axis = Axis(nodes, lo, hi);
        std::sort(nodes.begin() + std::ptrdiff_t(lo), nodes.begin() + std::ptrdiff_t(hi),
                  [axis](const BBoxNode* a, const BBoxNode* b) { return Key(a, axis) < Key(b, axis); });
        const std::vector<double> left = Areas(nodes, lo, len, 1);
        const std::vector<double> right = Areas(nodes, hi - 1, len, -1); // right[j]: nodes hi-1-j .. hi-1
        double bestCost = (double(len) - 3.0) * right[len - 1];
        std::size_t bestSplit = len;
        for (std::size_t k = 0; k + 1 < len; ++k)
        {
            const double cost = double(k + 1) * left[k] + double(len - k - 1) * right[len - 2 - k];
            if (cost < bestCost)
            {
                bestCost = cost;
                bestSplit = k;
            }
        }
        if (len > 4 && bestSplit < len)
        {
            splitTop = splitTop || top;
            pending.emplace_back(lo + bestSplit + 1, hi);
            pending.emplace_back(lo, lo + bestSplit + 1);
            continue;
        }
        BBoxNode* node = qel::New_BBox_Node(len);
        for (std::size_t i = 0; i < len; ++i)
            node->Node.Children[i] = nodes[lo + i];
        qel::Enclose_BBox_Range(node->BBox, nodes, lo, hi);
        nodes.push_back(node);
        root = node;
    }
    return !splitTop;
}

BBoxNode* Build(std::vector<BBoxNode*> nodes)
{
    BBoxNode* root = nullptr;
    std::size_t first = 0, last = nodes.size();
    for (;;)
    {
        const std::size_t before = nodes.size();
        if (Split(root, nodes, first, last))
            return root;
        first = before;
        last = nodes.size();
    }
}

} // namespace reference

/// Leaves numbered by their place in `ids`, with boxes from `boxAt`.
struct Leaves
{
    std::vector<std::size_t> ids;
    std::vector<qel::BoundingBox> boxes;

    std::vector<BBoxNode*> Make() const
    {
        std::vector<BBoxNode*> nodes;
        for (std::size_t i = 0; i < boxes.size(); ++i)
        {
            BBoxNode* leaf = qel::New_BBox_Node(0);
            leaf->BBox = boxes[i];
            leaf->Node.Element = &ids[i];
            nodes.push_back(leaf);
        }
        return nodes;
    }
};

std::string Describe(const BBoxNode* root)
{
    return bboxtest::DescribeTree(root, [](const BBoxNode* leaf)
                                  { return *static_cast<const std::size_t*>(leaf->Node.Element); });
}

} // namespace

TEST(BBoxBuild, SameTreeAsTheDefinitionForAnyThreadCount)
{
    // Scenes rich in equal centres (boxes on a coarse grid, the two
    // triangles of every cell of a height field, identical boxes), a few
    // plain random ones, and boxes with NaN corners.
    std::mt19937 random(20261227);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto grid = [&](int steps) { return float(std::uniform_int_distribution<int>(0, steps - 1)(random)) * 0.5f; };
    const struct
    {
        const char* kind;
        std::size_t count;
    } cases[] = {{"grid", 1},     {"grid", 4},     {"grid", 5},      {"grid", 37},        {"grid", 900},
                 {"grid", 20000}, {"field", 2000}, {"field", 30000}, {"random", 700},     {"random", 15000},
                 {"same", 3000},  {"nan", 300},    {"nan", 20000},   {"flat grid", 9000}, {"one axis", 10000}};
    for (const auto& c : cases)
    {
        Leaves leaves;
        const int side = int(std::sqrt(double(c.count) / 2.0)) + 1;
        for (std::size_t i = 0; i < c.count; ++i)
        {
            qel::BoundingBox box{qel::BBoxVector3d(0.0f), qel::BBoxVector3d(1.0f)};
            const std::string kind = c.kind;
            if (kind == "grid" || kind == "nan")
            {
                box.Lower = qel::BBoxVector3d(grid(8), grid(8), grid(8));
                box.Size = qel::BBoxVector3d(grid(3), grid(3), grid(3));
                if (kind == "nan" && i % 7 == 3)
                    box.Lower[int(i % 3)] = std::numeric_limits<float>::quiet_NaN();
            }
            else if (kind == "field")
            {
                // Cell (x, z) of a height field: both its triangles share
                // the cell's extent in x and z.
                const std::size_t cell = i / 2;
                box.Lower = qel::BBoxVector3d(float(cell % std::size_t(side)) * 0.25f, float(uniform(0, 1)),
                                              float(cell / std::size_t(side)) * 0.25f);
                box.Size = qel::BBoxVector3d(0.25f, float(uniform(0, 0.1)), 0.25f);
            }
            else if (kind == "random")
            {
                box.Lower = qel::BBoxVector3d(float(uniform(0, 100)), float(uniform(0, 100)), float(uniform(0, 100)));
                box.Size = qel::BBoxVector3d(float(uniform(0, 2)), float(uniform(0, 2)), float(uniform(0, 2)));
            }
            else if (kind == "flat grid")
            {
                box.Lower = qel::BBoxVector3d(grid(40), 0.0f, grid(40));
                box.Size = qel::BBoxVector3d(0.5f, 0.0f, 0.5f);
            }
            else if (kind == "one axis")
            {
                box.Lower = qel::BBoxVector3d(grid(60), 0.0f, 0.0f);
            }
            leaves.ids.push_back(i);
            leaves.boxes.push_back(box);
        }

        BBoxNode* expectedRoot = reference::Build(leaves.Make());
        const std::string expected = Describe(expectedRoot);
        qel::Free_BBox_Hierarchy(expectedRoot);
        for (unsigned threads : {1u, 2u, 3u, 8u})
        {
            std::vector<BBoxNode*> nodes = leaves.Make();
            BBoxNode* root = nullptr;
            qel::Build_BBox_Hierarchy(root, nodes.size(), nodes, 0, {}, threads);
            const std::string built = Describe(root);
            const std::size_t at = std::size_t(
                std::mismatch(built.begin(), built.end(), expected.begin(), expected.end()).first - built.begin());
            EXPECT_EQ(built.size(), expected.size()) << c.kind << " " << c.count << " on " << threads << " threads";
            EXPECT_EQ(at, expected.size()) << c.kind << " " << c.count << " on " << threads
                                           << " threads: first difference at \"" << built.substr(at, 60) << "\"";
            qel::Free_BBox_Hierarchy(root);
        }
    }
}

TEST(BBoxBuild, CleanUpOfABuildsArrayFreesEveryNodeOnce)
{
    // What a failed build's caller does with the array: the leaves and the
    // inner nodes of every pass, shared arrays included, each freed once
    // (the sanitizer build sees leaks and double frees).
    for (std::size_t count : {std::size_t(1), std::size_t(6), std::size_t(5000)})
    {
        Leaves leaves;
        for (std::size_t i = 0; i < count; ++i)
        {
            leaves.ids.push_back(i);
            leaves.boxes.push_back(
                qel::BoundingBox{qel::BBoxVector3d(float(i % 71), float(i % 13), 0.0f), qel::BBoxVector3d(1.0f)});
        }
        std::vector<BBoxNode*> nodes = leaves.Make();
        BBoxNode* root = nullptr;
        qel::Build_BBox_Hierarchy(root, nodes.size(), nodes, 0, {}, 2);
        EXPECT_EQ(nodes.back(), root);
        qel::Free_BBox_Nodes(nodes);
    }
}

TEST(BBoxBuild, SceneSetUpGivesTheSameTreeOnAnyThreadCount)
{
    // A scene large enough to be set up on several threads, with unbounded
    // objects and lights with and without a shape scattered through it, so
    // that the runs it is read in hold different numbers of leaves.
    Scene scene;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 100.0);
    std::size_t planes = 0, bulbs = 0;
    for (std::size_t i = 0; i < 40000; ++i)
    {
        const Vector3d at(unit(random), unit(random), unit(random));
        if (i < 3 || i % 997 == 5 || (i >= 8192 && i < 8192 + 300))
            scene.objects.push_back(MakeLight(nullptr));
        else if (i % 1499 == 7)
        {
            scene.objects.push_back(MakeLight(MakeSphere(at, 0.5)));
            ++bulbs;
        }
        else if (i % 5003 == 11)
        {
            qel::Plane* plane = new qel::Plane();
            plane->Compute_BBox();
            plane->Flags |= qel::InfiniteFlag;
            scene.objects.push_back(plane);
            ++planes;
        }
        else
            scene.objects.push_back(MakeSphere(at, 0.25));
    }

    // The tree over the same leaves made one object at a time, in order.
    std::map<const ObjectBase*, std::size_t> names;
    std::vector<BBoxNode*> nodes, infinite;
    for (ObjectBase* object : scene.objects)
    {
        if (object->HasType(qel::LightSourceType))
        {
            const auto* light = dynamic_cast<const qel::CompoundObject*>(object);
            if (light->Children.empty())
                continue;
            object = light->Children.front();
        }
        BBoxNode* leaf = qel::New_BBox_Node(0);
        leaf->BBox = object->BBox;
        leaf->Node.Object = object;
        leaf->Infinite = object->HasFlag(qel::InfiniteFlag) ? 1 : 0;
        (leaf->Infinite ? infinite : nodes).push_back(leaf);
        names.emplace(object, names.size());
    }
    ASSERT_EQ(infinite.size(), planes);
    const std::size_t finite = nodes.size();
    BBoxNode* expectedRoot = nullptr;
    qel::Build_BBox_Hierarchy(expectedRoot, nodes.size(), nodes, infinite.size(), infinite, 1);
    auto describe = [&names](const BBoxNode* root)
    { return bboxtest::DescribeTree(root, [&names](const BBoxNode* leaf) { return names.at(leaf->Node.Object); }); };
    const std::string expected = describe(expectedRoot);
    qel::Free_BBox_Hierarchy(expectedRoot);

    for (unsigned threads : {1u, 2u, 8u})
    {
        BBoxNode* root = nullptr;
        std::size_t finiteCount = 0, infiniteCount = 0, lightCount = 0;
        qel::Build_Scene_BBox_Hierarchy(root, scene.objects, finiteCount, infiniteCount, lightCount, threads);
        EXPECT_EQ(finiteCount, finite) << threads << " threads";
        EXPECT_EQ(infiniteCount, planes) << threads << " threads";
        EXPECT_EQ(lightCount, bulbs) << threads << " threads";
        EXPECT_TRUE(describe(root) == expected) << threads << " threads";
        qel::Free_BBox_Hierarchy(root);
    }
}
