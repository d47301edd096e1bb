// The hierarchy walk: the four-box test and the root's one-box test of each
// kind of ray against the one-box test on the awkward boxes and rays (zero
// direction components, NaN and infinite extents, origins on faces), and a
// packed tree searched against the tree as built: the same hits, the same
// counts, the same shape.
#include "core/bounding/bboxwalk.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/bounding/boundingbox.h"
#include "core/shape/box.h"
#include "core/shape/plane.h"
#include "core/shape/shape_test_util.h"
#include "core/shape/sphere.h"
#include "core/shape/triangle.h"

using qel::BBoxNode;
using qel::BBoxVector3d;
using qel::BoundingBox;
using qel::Intersection;
using qel::Vector3d;
using shapetest::MakeRay;

namespace
{

bool SameFloat(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Boxes that stress the slab arithmetic, and random ordinary ones.
std::vector<BoundingBox> TestBoxes()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<BoundingBox> boxes = {
        {BBoxVector3d(-1.0f), BBoxVector3d(2.0f)},
        {BBoxVector3d(0.0f), BBoxVector3d(0.0f)},                           // a point at the origin of some rays
        {BBoxVector3d(-1e10f), BBoxVector3d(2e10f)},                        // the unbounded box
        {BBoxVector3d(1.0f, -1.0f, -1.0f), BBoxVector3d(0.0f, 2.0f, 2.0f)}, // a face at x = 1
        {BBoxVector3d(2e10f), BBoxVector3d(-4e10f)},                        // an empty enclosure
        {BBoxVector3d(nan, 0.0f, 0.0f), BBoxVector3d(1.0f)},
        {BBoxVector3d(0.0f), BBoxVector3d(inf, 1.0f, 1.0f)},
        {BBoxVector3d(-inf, -1.0f, -1.0f), BBoxVector3d(inf, 2.0f, 2.0f)},
        {BBoxVector3d(-1.0f, -1.0f, 5.0f), BBoxVector3d(2.0f, 2.0f, nan)},
    };
    std::mt19937 random(99);
    std::uniform_real_distribution<float> unit(-10.0f, 10.0f);
    for (int i = 0; i < 300; ++i)
        boxes.push_back({BBoxVector3d(unit(random), unit(random), unit(random)),
                         BBoxVector3d(std::abs(unit(random)), std::abs(unit(random)), std::abs(unit(random)))});
    return boxes;
}

std::vector<qel::Ray> TestRays()
{
    std::vector<qel::Ray> rays;
    for (int octant = 0; octant < 8; ++octant)
    {
        const Vector3d d((octant & 4) ? -1 : 1, (octant & 2) ? -0.5 : 0.5, (octant & 1) ? -0.25 : 0.25);
        rays.push_back(MakeRay(Vector3d(0, 0, 0), d));
        rays.push_back(MakeRay(Vector3d(-5, 0.3, 2), d));
    }
    // Zero components, alone and together, from inside, outside and on a face.
    for (const Vector3d& d : {Vector3d(1, 0, 0), Vector3d(0, -1, 0), Vector3d(0, 0, 1), Vector3d(1, 1, 0),
                              Vector3d(0, -1, 1), Vector3d(-1, 0, 1)})
        for (const Vector3d& o : {Vector3d(-5, 0, 0), Vector3d(0, 0, 0), Vector3d(1, 0.5, -1), Vector3d(0.5, 3, 0)})
            rays.push_back(MakeRay(o, d));
    // A component so small that its inverse overflows single precision.
    rays.push_back(qel::Ray(nullptr, Vector3d(-5, 0, 0), Vector3d(1, 1e-300, 0), qel::Ray::OtherRay));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 200; ++i)
        rays.push_back(MakeRay(Vector3d(8 * unit(random), 8 * unit(random), 8 * unit(random)),
                               Vector3d(unit(random), unit(random), unit(random))));
    return rays;
}

template <typename Test> void ExpectGroupsAgree(const Test& test, const qel::BBoxRayInfo& info, std::size_t ray)
{
    const std::vector<BoundingBox> boxes = TestBoxes();
    const qel::bboxwalk::GroupRay groupRay(info);
    for (std::size_t first = 0; first + 4 <= boxes.size(); first += 4)
    {
        qel::BBoxChildGroup group;
        for (int k = 0; k < 4; ++k)
            for (int a = 0; a < 3; ++a)
            {
                group.Lower[a][k] = boxes[first + k].Lower[a];
                group.Size[a][k] = boxes[first + k].Size[a];
            }
        float depths[4];
        const int hits = test.Hits(groupRay, group, depths);
        for (int k = 0; k < 4; ++k)
        {
            float depth = 0, rootDepth = 0;
            const bool hit = qel::bboxwalk::SlabHit(info, boxes[first + k], depth);
            ASSERT_EQ((hits >> k) & 1, hit ? 1 : 0) << "ray " << ray << " box " << first + k;
            // The test's own one-box test of a bounded root.
            ASSERT_EQ(test.RootHit(info, boxes[first + k], rootDepth), hit) << "ray " << ray << " box " << first + k;
            if (hit)
            {
                EXPECT_TRUE(SameFloat(depths[k], depth)) << "ray " << ray << " box " << first + k;
                EXPECT_TRUE(SameFloat(rootDepth, depth)) << "ray " << ray << " box " << first + k;
            }
        }
    }
}

/// The leaves and the tree the builder makes from them, without packing.
BBoxNode* BuildUnpacked(const qel::ObjectList& objects)
{
    std::vector<BBoxNode*> finite, infinite;
    for (qel::ObjectBase* object : objects)
    {
        BBoxNode* leaf = qel::New_BBox_Node(0);
        leaf->BBox = object->BBox;
        leaf->Node.Object = object;
        leaf->Infinite = object->HasFlag(qel::InfiniteFlag) ? 1 : 0;
        (leaf->Infinite ? infinite : finite).push_back(leaf);
    }
    BBoxNode* root = nullptr;
    const std::size_t count = finite.size();
    qel::Build_BBox_Hierarchy(root, count, finite, infinite.size(), infinite);
    return root;
}

/// Both trees have the same shape, boxes, flags and leaves.
void ExpectSameTree(const BBoxNode* a, const BBoxNode* b)
{
    ASSERT_EQ(a->Entries, b->Entries);
    EXPECT_EQ(a->Infinite, b->Infinite);
    EXPECT_EQ(a->BBox.Lower, b->BBox.Lower);
    EXPECT_EQ(a->BBox.Size, b->BBox.Size);
    if (a->Entries == 0)
    {
        EXPECT_EQ(a->Node.Object, b->Node.Object);
        return;
    }
    for (std::uint32_t i = 0; i < a->Entries; ++i)
        ExpectSameTree(a->Node.Children[i], b->Node.Children[i]);
}

struct Counts
{
    std::uint64_t boxTests, boxHits, spheres, boxes, triangles, triangleHits, planes;

    bool operator==(const Counts& o) const
    {
        return boxTests == o.boxTests && boxHits == o.boxHits && spheres == o.spheres && boxes == o.boxes &&
               triangles == o.triangles && triangleHits == o.triangleHits && planes == o.planes;
    }
};

Counts Read(qel::TraceThreadData& thread)
{
    const qel::RenderStatistics& s = thread.Stats();
    return {s[qel::StatBoundingBoxTests].value(),   s[qel::StatBoundingBoxSucceeded].value(),
            s[qel::StatSphereTests].value(),        s[qel::StatBoxTests].value(),
            s[qel::StatTriangleTests].value(),      s[qel::StatTriangleSucceeded].value(),
            s[qel::StatPlaneTests].value()};
}

} // namespace

TEST(BBoxWalk, FourBoxTestAnswersAsTheOneBoxTest)
{
    const std::vector<qel::Ray> rays = TestRays();
    for (std::size_t r = 0; r < rays.size(); ++r)
    {
        const qel::BBoxRayInfo info(rays[r]);
        ExpectGroupsAgree(qel::bboxwalk::AnyGroupTest{info}, info, r);
        if (!info.nonZero[0] || !info.nonZero[1] || !info.nonZero[2])
            continue;
        switch ((info.positive[0] ? 4 : 0) | (info.positive[1] ? 2 : 0) | (info.positive[2] ? 1 : 0))
        {
        case 0:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<false, false, false>(), info, r);
            break;
        case 1:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<false, false, true>(), info, r);
            break;
        case 2:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<false, true, false>(), info, r);
            break;
        case 3:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<false, true, true>(), info, r);
            break;
        case 4:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<true, false, false>(), info, r);
            break;
        case 5:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<true, false, true>(), info, r);
            break;
        case 6:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<true, true, false>(), info, r);
            break;
        default:
            ExpectGroupsAgree(qel::bboxwalk::OctantGroupTest<true, true, true>(), info, r);
            break;
        }
    }
}

namespace
{

/// Rays from around and inside the scenes below: random ones, some with
/// zero direction components, some starting on the cubes' shared faces.
std::vector<qel::Ray> SearchRays()
{
    std::vector<qel::Ray> rays;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 3000; ++i)
    {
        const Vector3d origin(12 * unit(random) - 1.5, 6 * unit(random) - 1, 12 * unit(random) - 1.5);
        Vector3d direction(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5);
        // Axis-aligned rays through face planes and along edges.
        if (i % 5 == 0)
            direction[i % 3] = 0;
        if (i % 7 == 0)
            direction = Vector3d(i % 2 ? 1 : -1, 0, 0);
        // Origins on the cubes' shared faces.
        rays.push_back(
            MakeRay(i % 11 == 0 ? Vector3d(std::floor(origin[0]), 0.5, std::floor(origin[2])) : origin, direction));
    }
    return rays;
}

/// Both trees give every ray the same hit and the same counts; answers the
/// number of rays that hit.
int ExpectSameSearches(const BBoxNode* packed, const BBoxNode* built)
{
    const std::vector<qel::Ray> rays = SearchRays();
    qel::TraceThreadData packedThread(nullptr), builtThread(nullptr);
    qel::BBoxQueue packedQueue, builtQueue;
    int hits = 0;
    for (std::size_t r = 0; r < rays.size(); ++r)
    {
        Intersection a, b;
        a.Depth = b.Depth = 1e17;
        const bool foundPacked = qel::Intersect_BBox_Hierarchy(packedQueue, packed, rays[r], a, &packedThread);
        const bool foundBuilt = qel::Intersect_BBox_Hierarchy(builtQueue, built, rays[r], b, &builtThread);
        EXPECT_EQ(foundPacked, foundBuilt) << "ray " << r;
        if (foundPacked != foundBuilt)
            return hits;
        if (foundPacked)
        {
            ++hits;
            EXPECT_EQ(a.Object, b.Object) << "ray " << r;
            EXPECT_EQ(a.Depth, b.Depth) << "ray " << r;
        }
        const Counts p = Read(packedThread), q = Read(builtThread);
        EXPECT_EQ(p.boxTests, q.boxTests) << "ray " << r;
        EXPECT_EQ(p.boxHits, q.boxHits) << "ray " << r;
        EXPECT_EQ(p.spheres, q.spheres) << "ray " << r;
        EXPECT_EQ(p.boxes, q.boxes) << "ray " << r;
        EXPECT_EQ(p.triangles, q.triangles) << "ray " << r;
        EXPECT_EQ(p.triangleHits, q.triangleHits) << "ray " << r;
        EXPECT_EQ(p.planes, q.planes) << "ray " << r;
        if (!(p == q))
            return hits;
    }
    return hits;
}

qel::Plane* NewPlane(double height)
{
    qel::Plane* plane = new qel::Plane();
    plane->Distance = -height;
    plane->Flags |= qel::InfiniteFlag;
    return plane;
}

qel::Sphere* NewSphere(const Vector3d& center, double radius)
{
    qel::Sphere* sphere = new qel::Sphere();
    sphere->Center = center;
    sphere->Radius = radius;
    sphere->Compute_BBox();
    return sphere;
}

/// A leaf of the hierarchy for the object.
BBoxNode* NewLeaf(qel::ObjectBase* object)
{
    BBoxNode* leaf = qel::New_BBox_Node(0);
    leaf->BBox = object->BBox;
    leaf->Node.Object = object;
    leaf->Infinite = object->HasFlag(qel::InfiniteFlag) ? 1 : 0;
    return leaf;
}

/// Builds two alike trees with `make`, packs one, and expects both to give
/// at least 1000 rays the same hits and counts; answers the packed root's
/// kind of unbounded child. Frees both trees.
template <class Make>
std::uint32_t ExpectPackedSearchesAsBuilt(const Make& make)
{
    BBoxNode* packed = make();
    BBoxNode* built = make();
    qel::Pack_BBox_Hierarchy(packed);
    std::uint32_t unbounded = qel::BBoxSearchBlock::kNoUnbounded;
    EXPECT_NE(packed->Search, nullptr);
    if (packed->Search != nullptr)
    {
        unbounded = packed->Search->InfiniteChild;
        EXPECT_GE(ExpectSameSearches(packed, built), 1000);
    }
    qel::Free_BBox_Hierarchy(packed);
    qel::Free_BBox_Hierarchy(built);
    return unbounded;
}

} // namespace

TEST(BBoxWalk, PackedTreeSearchesAsTheTreeAsBuilt)
{
    struct Case
    {
        const char* name;
        int cubes;  ///< a cubes x cubes grid of touching unit cubes, spheres and triangles among them
        int planes; ///< unbounded planes
        int minimumHits;
    };
    // Many equal entry depths (so the queue's order among ties shows in the
    // counts); a root whose unbounded child shares its group with few or
    // many others; unbounded objects alone.
    const Case cases[] = {
        {"grid and two planes", 9, 2, 1000},
        {"grid and one plane", 9, 1, 1000},
        {"grid without planes", 9, 0, 500},
        {"one cube and a plane", 1, 1, 500},
        {"two planes alone", 0, 2, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qel::ObjectList objects;
        for (int x = 0; x < c.cubes; ++x)
            for (int z = 0; z < c.cubes; ++z)
            {
                qel::Box* box = new qel::Box();
                box->Corner1 = Vector3d(x, 0, z);
                box->Corner2 = Vector3d(x + 1, 1, z + 1);
                box->Compute_BBox();
                objects.push_back(box);
                if ((x + z) % 3 == 0)
                    objects.push_back(NewSphere(Vector3d(x + 0.5, 1.5, z + 0.5), 0.5));
                // Triangles standing on the cubes' top faces, flat ones
                // and smooth ones (which the search does not test in line).
                if ((x + z) % 3 == 1)
                {
                    const bool smooth = (x + z) % 2 == 0;
                    qel::Triangle* triangle = smooth ? new qel::SmoothTriangle() : new qel::Triangle();
                    triangle->Vertex1 = Vector3d(x, 1, z);
                    triangle->Vertex2 = Vector3d(x + 1, 1, z + 1);
                    triangle->Vertex3 = Vector3d(x + 0.5, 2, z + 0.25 * (x % 4));
                    if (smooth)
                    {
                        auto* s = static_cast<qel::SmoothTriangle*>(triangle);
                        s->VertexNormal1 = s->VertexNormal2 = s->VertexNormal3 = Vector3d(1, 0, -1);
                    }
                    ASSERT_TRUE(triangle->Compute_Triangle());
                    objects.push_back(triangle);
                }
            }
        for (int p = 0; p < c.planes; ++p)
            objects.insert(objects.begin() + long(objects.size() / 2), NewPlane(p == 0 ? -2.0 : 8.0));

        BBoxNode* packed = nullptr;
        std::size_t finite, infinite, lights;
        qel::Build_Scene_BBox_Hierarchy(packed, objects, finite, infinite, lights);
        BBoxNode* built = BuildUnpacked(objects);
        ASSERT_NE(packed->Search, nullptr);
        ASSERT_EQ(built->Search, nullptr);
        ExpectSameTree(packed, built);
        EXPECT_GE(ExpectSameSearches(packed, built), c.minimumHits);

        qel::Free_BBox_Hierarchy(packed);
        qel::Free_BBox_Hierarchy(built);
        qel::Free_Objects(objects);
    }
}

TEST(BBoxWalk, PackedNodeWithUnboundedChildrenAnywhereSearchesAsBuilt)
{
    // No builder puts unbounded children anywhere but first: a root of
    // seven children with planes in the second and sixth places, and a
    // child node that mixes both kinds.
    qel::ObjectList objects = {NewSphere(Vector3d(1, 1, 1), 1),
                               NewPlane(-2.0),
                               NewSphere(Vector3d(4, 1, 1), 1),
                               NewSphere(Vector3d(7, 1, 4), 1.5),
                               NewSphere(Vector3d(1, 2, 8), 1),
                               NewPlane(8.0),
                               NewSphere(Vector3d(9, 1, 9), 0.5),
                               NewSphere(Vector3d(5, 3, 5), 1),
                               NewPlane(3.0)};
    auto make = [&objects]()
    {
        BBoxNode* inner = qel::New_BBox_Node(2);
        inner->Node.Children[0] = NewLeaf(objects[7]);
        inner->Node.Children[1] = NewLeaf(objects[8]);
        inner->BBox = BoundingBox::Unbounded();
        inner->Infinite = 1;
        BBoxNode* root = qel::New_BBox_Node(8);
        for (int k = 0; k < 7; ++k)
            root->Node.Children[k] = NewLeaf(objects[std::size_t(k)]);
        root->Node.Children[7] = inner;
        root->BBox = BoundingBox::Unbounded();
        root->Infinite = 1;
        return root;
    };
    ExpectPackedSearchesAsBuilt(make);
    qel::Free_Objects(objects);
}

TEST(BBoxWalk, PackedRootWithUnboundedFirstChildSearchesAsBuilt)
{
    // A root whose first child is an unbounded leaf and whose others are
    // touching spheres in a row (equal entry depths), fewer than, as many
    // as and more than a group holds.
    for (int spheres : {1, 3, 4, 5, 9})
    {
        SCOPED_TRACE(spheres);
        qel::ObjectList objects = {NewPlane(0.25)};
        for (int i = 0; i < spheres; ++i)
            objects.push_back(NewSphere(Vector3d(1 + i % 5, 0.5 + i / 5, 4), 0.5));
        auto make = [&objects]()
        {
            BBoxNode* root = qel::New_BBox_Node(objects.size());
            for (std::size_t k = 0; k < objects.size(); ++k)
                root->Node.Children[k] = NewLeaf(objects[k]);
            root->BBox = BoundingBox::Unbounded();
            root->Infinite = 1;
            return root;
        };
        EXPECT_EQ(ExpectPackedSearchesAsBuilt(make), qel::BBoxSearchBlock::kFirstUnbounded);
        qel::Free_Objects(objects);
    }
}

TEST(BBoxWalk, PackingALeafOrAPackedTreeChangesNothing)
{
    BBoxNode* leaf = qel::New_BBox_Node(0);
    qel::Pack_BBox_Hierarchy(leaf);
    EXPECT_EQ(leaf->Search, nullptr);
    qel::Free_BBox_Hierarchy(leaf);

    qel::ObjectList objects;
    for (int i = 0; i < 7; ++i)
    {
        qel::Sphere* sphere = new qel::Sphere();
        sphere->Center = Vector3d(3 * i, 0, 0);
        sphere->Compute_BBox();
        objects.push_back(sphere);
    }
    BBoxNode* root = nullptr;
    std::size_t finite, infinite, lights;
    qel::Build_Scene_BBox_Hierarchy(root, objects, finite, infinite, lights);
    ASSERT_NE(root->Search, nullptr);
    const qel::BBoxSearchBlock* const blocks = root->Search;
    qel::Pack_BBox_Hierarchy(root);
    EXPECT_EQ(root->Search, blocks) << "a packed tree is not packed again";
    qel::Free_BBox_Hierarchy(root);
    qel::Free_BBox_Hierarchy(nullptr);
    qel::Free_Objects(objects);
}

namespace
{

/// The packed blocks of a tree as text, in the order they lie in memory
/// (block, the first child's target of a block that keeps it apart, its
/// groups, the next block, ...): counts, unbounded kinds, box bits, and
/// targets as places in the storage or as the leaves' elements.
std::string DescribeLayout(const BBoxNode* root)
{
    std::size_t blocks = 0;
    std::vector<const BBoxNode*> pending{root};
    while (!pending.empty())
    {
        const BBoxNode* node = pending.back();
        pending.pop_back();
        ++blocks;
        for (std::uint32_t k = 0; k < node->Entries; ++k)
            if (node->Node.Children[k]->Entries > 0)
                pending.push_back(node->Node.Children[k]);
    }
    const auto* const base = reinterpret_cast<const unsigned char*>(root->Search);
    auto place = [base](const void* p) { return std::uintptr_t(reinterpret_cast<const unsigned char*>(p) - base); };
    auto describe = [base](std::uintptr_t target)
    {
        const std::uintptr_t tags = target & qel::BBoxChildGroup::kTargetBits;
        const std::uintptr_t rest = target & ~qel::BBoxChildGroup::kTargetBits;
        return ((tags & qel::BBoxChildGroup::kLeafTarget) != 0 || rest == 0
                    ? "e" + std::to_string(rest)
                    : "b" + std::to_string(rest - std::uintptr_t(base))) +
               "/" + std::to_string(tags) + " ";
    };
    std::string out;
    char text[64];
    std::size_t at = 0;
    for (std::size_t b = 0; b < blocks; ++b)
    {
        const auto* block = reinterpret_cast<const qel::BBoxSearchBlock*>(base + at);
        std::snprintf(text, sizeof(text), "[%u %u %u %zx]", block->Entries, unsigned(block->InfiniteChild),
                      unsigned(block->LaneMask), std::size_t(place(block->Groups)));
        out += text;
        at += sizeof(qel::BBoxSearchBlock);
        std::uint32_t grouped = block->Entries;
        if (block->InfiniteChild == qel::BBoxSearchBlock::kFirstUnbounded)
        {
            out += "first " + describe(block->FirstTarget()) + "only " + describe(block->OnlyGrandchildTarget());
            at += sizeof(qel::BBoxSearchBlock);
            grouped -= 1;
        }
        for (std::uint32_t g = 0; g < (grouped + 3) / 4; ++g)
        {
            const auto* group = reinterpret_cast<const qel::BBoxChildGroup*>(base + at);
            std::uint32_t bits[24];
            std::memcpy(bits, group->Lower, sizeof(bits));
            for (std::uint32_t bit : bits)
                out += std::to_string(bit) + " ";
            for (std::uintptr_t target : group->Target)
                out += describe(target);
            at += sizeof(qel::BBoxChildGroup);
        }
    }
    return out;
}

} // namespace

TEST(BBoxWalk, PackedLayoutIsTheSameOnAnyThreadCount)
{
    // Trees large enough to be laid out in parts, with unbounded leaves
    // under the root, a lopsided one, and one too small to be cut.
    struct Case
    {
        const char* name;
        std::size_t count;
        std::size_t unbounded;
        bool lopsided;
    };
    const Case cases[] = {
        {"random with unbounded", 30000, 3, false},
        {"lopsided", 6000, 0, true},
        {"small", 40, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> elements(c.count + c.unbounded);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<BoundingBox> boxes;
        for (std::size_t i = 0; i < c.count; ++i)
        {
            // Lopsided: sizes that double along x, so that every split
            // cuts off a few of the largest.
            const float x = c.lopsided ? std::ldexp(1.0f, int(i % 100)) : 100.0f * unit(random);
            boxes.push_back({BBoxVector3d(x, 100.0f * unit(random), 100.0f * unit(random)),
                             BBoxVector3d(c.lopsided ? x : unit(random), unit(random), unit(random))});
        }
        auto build = [&]()
        {
            std::vector<BBoxNode*> nodes, infinite;
            for (std::size_t i = 0; i < c.count + c.unbounded; ++i)
            {
                BBoxNode* leaf = qel::New_BBox_Node(0);
                leaf->Node.Element = &elements[i];
                if (i < c.count)
                {
                    leaf->BBox = boxes[i];
                    nodes.push_back(leaf);
                }
                else
                {
                    leaf->BBox = BoundingBox::Unbounded();
                    leaf->Infinite = 1;
                    infinite.push_back(leaf);
                }
            }
            BBoxNode* root = nullptr;
            qel::Build_BBox_Hierarchy(root, c.count, nodes, c.unbounded, infinite, 1);
            return root;
        };
        BBoxNode* one = build();
        qel::Pack_BBox_Hierarchy(one, 1);
        ASSERT_NE(one->Search, nullptr);
        const std::string expected = DescribeLayout(one);
        for (unsigned threads : {2u, 3u, 8u})
        {
            BBoxNode* many = build();
            qel::Pack_BBox_Hierarchy(many, threads);
            EXPECT_TRUE(DescribeLayout(many) == expected) << threads << " threads";
            ExpectSameTree(many, one);
            qel::Free_BBox_Hierarchy(many);
        }
        qel::Free_BBox_Hierarchy(one);
    }
}
